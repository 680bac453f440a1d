// Which files are taken as firmware images, and reading them block by block.
#include "support/UploadTestSupport.h"

#include <sys/stat.h>

namespace firmware::test {
namespace {

TEST(FirmwareFile, AcceptsImagesOfOneTo512KiBWithTheMarkerAnywhere) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The marker takes the last four bytes, offsets 524284 to 524287, so a search that stops one
    // position early misses it.
    std::vector<uint8_t> atEnd(524288, 0x00);
    std::copy(FirmwareFile::marker.begin(), FirmwareFile::marker.end(), atEnd.end() - 4);
    // In the last case 4E 77 is followed by 4E instead of 46. The search has to take that third
    // byte as a possible new beginning; going on behind it would miss the marker at offset 2.
    const Case cases[] = {
        {"marker alone", {0x4E, 0x77, 0x46, 0x40}},
        {"1500 bytes", makeImage(1500)},
        {"exactly 524288 bytes, marker at the very end", atEnd},
        {"marker after a partial one", {0x4E, 0x77, 0x4E, 0x77, 0x46, 0x40, 0x00}},
    };
    for (const auto& c : cases) {
        FirmwareFile file;
        EXPECT_TRUE(file.load(writeFile(dir, "image", c.bytes))) << c.what;
        EXPECT_EQ(file.size(), c.bytes.size()) << c.what;
        EXPECT_EQ(file.problem(), FileProblem::none) << c.what;
        EXPECT_TRUE(
            std::equal(c.bytes.begin(), c.bytes.end(), file.image().begin(), file.image().end()))
            << c.what;
    }
}

TEST(FirmwareFile, RefusesWhatIsNoImageAndSaysWhy) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    // Opening a pipe for reading normally blocks until a writer comes, and none comes here, so
    // load has to return without waiting for one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        FileProblem problem;
    };
    // The path below a plain file fails with another system error (ENOTDIR, not ENOENT) and still
    // counts as missing. 524289 is one byte over the limit, and the cut file ends after three of
    // the marker's four bytes.
    const Case cases[] = {
        {"missing", dir / "nothing-here", FileProblem::missing},
        {"below a file", writeFile(dir, "plain", makeImage(10)) + "/x", FileProblem::missing},
        {"directory", dir.path(), FileProblem::notAFile},
        {"named pipe without a writer", fifo, FileProblem::notAFile},
        {"device", "/dev/null", FileProblem::notAFile},
        {"empty", writeFile(dir, "empty", {}), FileProblem::empty},
        {"524289 bytes", writeFile(dir, "big", makeImage(524289)), FileProblem::tooBig},
        {"no marker", writeFile(dir, "plain2", makeImage(4096, false)), FileProblem::noMarker},
        {"marker cut short at the end", writeFile(dir, "cut", {0x00, 0x4E, 0x77, 0x46}),
         FileProblem::noMarker},
    };
    for (const auto& c : cases) {
        FirmwareFile file;
        EXPECT_FALSE(file.load(c.path)) << c.what;
        EXPECT_EQ(file.problem(), c.problem) << c.what;
        // A refused file leaves the object as if nothing had been loaded: closed, size 0, and
        // nothing to read.
        EXPECT_FALSE(file.isOpen()) << c.what;
        EXPECT_EQ(file.size(), 0u) << c.what;
        uint8_t buffer[16];
        EXPECT_EQ(file.read(buffer), 0u) << c.what;
    }
}

TEST(FirmwareFile, ReadsInPiecesUpToTheEndAndForgetsARefusedFile) {
    TempDir dir;
    const auto image = makeImage(2500);
    FirmwareFile file;
    ASSERT_TRUE(file.load(writeFile(dir, "image", image)));
    std::vector<uint8_t> got;
    std::vector<uint32_t> counts;
    std::array<uint8_t, 1024> buffer{};
    // read returns how many bytes it delivered, and 0 at the end. Only the first n bytes of the
    // buffer are taken, because the last piece is short: 2500 - 2 * 1024 = 452.
    for (uint32_t n; (n = file.read(buffer)) != 0;) {
        counts.push_back(n);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(got, image);
    EXPECT_EQ(file.bytesRead(), 2500u);
    // A second load that fails leaves no part of the first one behind.
    EXPECT_FALSE(file.load(dir / "missing"));
    EXPECT_EQ(file.read(buffer), 0u);
}

} // namespace
} // namespace firmware::test
