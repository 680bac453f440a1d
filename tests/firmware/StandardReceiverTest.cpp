// lrzsz's rx, a standard XMODEM receiver, takes our upload over a pty: it asks with "C"
// by itself and acknowledges the first EOT.
#include "support/BuildPaths.h"
#include "support/UploadTestSupport.h"

#include "firmware/ReceiverLine.h"
#include "support/RxPeer.h"

namespace firmware::test {
namespace {

TEST(StandardReceiver, RxReceivesTheImagePaddedWithFFAndItsEndingCountsAsDone) {
    TempDir dir;
    RxLine rxLine;
    ReceiverLine line(testing_support::runtimeDir());
    ASSERT_TRUE(line.loadSerialLibrary());
    line.setPortName(rxLine.hostPath());
    ASSERT_TRUE(line.openAt(115200));
    UploadController controller(line);
    const ClosesFirst closes{line};
    const auto image = makeImage(3 * 1024 + 100);
    ASSERT_TRUE(controller.begin(writeFile(dir, "image.bin", image)));
    // Started only now, so that its first "C" finds the upload waiting.
    const std::string output = dir / "received.bin";
    Rx rx(rxLine.rxSide(), output);
    ASSERT_TRUE(rx.spawned()) << "lrzsz's rx is needed";
    ASSERT_TRUE(controller.waitUntilFinished(kLong));
    const UploadStatus s = controller.status();
    EXPECT_EQ(s.phase, UploadPhase::done);
    EXPECT_EQ(s.blocksAcked, 4u);
    EXPECT_EQ(rx.wait(), 0);
    EXPECT_EQ(readFile(output), padded(image));
}

} // namespace
} // namespace firmware::test
