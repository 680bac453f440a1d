// The firmware loader: "C" requests, XMODEM-1K blocks, both EOT endings, bad blocks, the
// image file, the restart with a new version, and the loader's fault switches.
#include "SimTestSupport.h"
#include "XmodemReceiver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qsim::test {
namespace {

constexpr char ACK = 0x06, NAK = 0x15, EOT = 0x04, CAN = 0x18;

// Builds one XMODEM-1K block of 3 + 1024 + 2 = 1029 bytes. Shorter data is filled up with 0xFF,
// which later shows in the image file, and longer data is cut at 1024 bytes.
std::string block(std::uint8_t number, std::string data) {
    data.resize(1024, '\xFF');
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    auto crc = crc16Xmodem(bytes);
    // The third byte is the complement of the block number, so block 1 is sent as 0x01 0xFE and
    // the two always add up to 255.
    std::string b = {'\x02', static_cast<char>(number), static_cast<char>(255 - number)};
    b += data;
    // The high byte of the CRC goes first, as XMODEM sends it.
    b += static_cast<char>(crc >> 8);
    b += static_cast<char>(crc & 0xFF);
    return b;
}

// 0xFF and the protocol bytes inside the data must pass through untouched.
std::string payload(std::size_t size, const std::string& head = "") {
    std::string s = head;
    for (std::size_t i = 0; s.size() < size; ++i) {
        // 37 is odd, so 256 steps in a row give each byte value once: i = 0 gives 0xFF, i = 1
        // gives 292 & 0xFF = 0x24.
        s += static_cast<char>((i * 37 + 0xFF) & 0xFF);
    }
    return s;
}

// A test calls start() first, since sim and host are empty until then, sets its faults or options,
// and then calls toLoader() to bring the module to the point where it asks for blocks.
class Loader : public ::testing::Test {
protected:
    void start(Config c = {}) {
        if (c.ports.empty()) {
            c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
        }
        c.imageDir = dir.path();
        sim = std::make_unique<RunningSim>(std::move(c));
        host = std::make_unique<RfcHost>(sim->rfcPort(0));
        ASSERT_TRUE(host->notice([](const RfcHost::Notice& n) { return n.command == 107; }));
        host->setBaud(9600);
    }
    // Needs the module switched off, because the way into the loader starts with the banner after
    // power on. It ends with the host at 115200 baud and the loader asking for data.
    void toLoader() {
        // A test may come here a second time with the host still at 115200 from the first run,
        // where it could not read the banner.
        host->setBaud(9600);
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_NO_FATAL_FAILURE(bannerToConfig(*host));
        ASSERT_NO_FATAL_FAILURE(configToGo(*host));
        host->setBaud(115200);
        ASSERT_EQ(host->atCommand("AT"), "AT\r\nOK\r\n");
        host->send("at**flash\r");
        ASSERT_EQ(host->expect("OK\r\n"), "at**flash\r\nOK\r\n");
        ASSERT_TRUE(host->expect("C"));
        ASSERT_TRUE(host->expect("C")) << "the loader asks again";
        host->clear();
    }
    // Sends and returns the loader's one-byte answer, or 0 when none came.
    char exchange(const std::string& bytes, Ms timeout = kWait) {
        host->send(bytes);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Short slices let the answer return soon after it arrives instead of after the whole
            // timeout. Other bytes, such as further C requests, are skipped.
            auto got = host->collect(Ms(20));
            for (char c : got) {
                if (c == ACK || c == NAK) {
                    return c;
                }
            }
        }
        // 0 is neither ACK nor NAK, so a test can expect silence by comparing with it.
        return 0;
    }
    // A file that does not exist reads as an empty string, so a missing image fails the comparison
    // instead of throwing.
    std::string image() {
        std::ifstream f(dir / "quenta-sim-m1.img", std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    // Members are destroyed in reverse order: the host goes first, then the simulator, and the
    // directory it writes to last.
    TempDir dir;
    std::unique_ptr<RunningSim> sim;
    std::unique_ptr<RfcHost> host;
};

TEST_F(Loader, UploadWithMarkerRestartsWithTheNewFirmware) {
    start();
    toLoader();
    const std::string data = payload(1500, "NwF@4.30 test image");
    EXPECT_EQ(exchange(block(1, data.substr(0, 1024))), ACK);
    // The second block holds the remaining 476 bytes and 548 bytes of filler, so the image is 2048
    // bytes long, not 1500.
    EXPECT_EQ(exchange(block(2, data.substr(1024))), ACK);
    EXPECT_EQ(exchange(std::string(1, EOT)), NAK) << "the first EOT is refused";
    EXPECT_EQ(exchange(std::string(1, EOT)), ACK);
    EXPECT_TRUE(sim->statusHas("firmware=4.30"));
    std::string padded = data;
    padded.resize(2048, '\xFF');
    EXPECT_EQ(image(), padded);
    // The module starts again: banner at 9600, and i99 names the new version.
    host->setBaud(9600);
    ASSERT_TRUE(host->expect("configurator +++\r\n"));
    host->send(kEscape);
    ASSERT_TRUE(host->expect("#"));
    // No br was set since the restart, so go leaves the module at 9600 and not at the 115200 of
    // the first run.
    host->send("go\r");
    ASSERT_TRUE(host->expect("go\r\n"));
    host->setBaud(9600);
    EXPECT_EQ(host->atCommand("ATi99"), "ATi99\r\n4.30\r\nOK\r\n");
}

TEST_F(Loader, StandardEndingAcksTheFirstEot) {
    start();
    ASSERT_EQ(sim->call("eot ack"), "ok");
    toLoader();
    EXPECT_EQ(exchange(block(1, "NwF@")), ACK);
    EXPECT_EQ(exchange(std::string(1, EOT)), ACK);
    // The marker here carries no version, and the module then reports 4.22, one step above its
    // former 4.21.
    EXPECT_TRUE(sim->statusHas("firmware=4.22"));
}

TEST_F(Loader, BadAndOutOfOrderBlocksAreRefused) {
    start();
    toLoader();
    std::string badCrc = block(1, "NwF@");
    // One flipped bit in the last CRC byte leaves number, complement and data intact, so only the
    // checksum can cause the refusal.
    badCrc.back() ^= 0x01;
    std::string badComplement = block(1, "NwF@");
    badComplement[2] = 0x00;
    struct Case {
        const char* what;
        std::string bytes;
        char answer;
    };
    // All rows go to the same loader, so their order is part of the test. Nothing is stored until
    // block 1 is accepted. Its repeat is acknowledged but not stored again, block 3 is refused
    // because 2 is due, and 2 then fits. The half block sends 500 of 1029 bytes, so its NAK can
    // come only once the loader gives up waiting.
    const Case cases[] = {
        {"bad CRC", badCrc, NAK},
        {"bad complement", badComplement, NAK},
        {"block 2 before 1", block(2, "x"), NAK},
        {"half a block, then silence", block(1, "NwF@").substr(0, 500), NAK},
        {"block 1", block(1, "NwF@"), ACK},
        {"block 1 again (lost ACK)", block(1, "NwF@"), ACK},
        {"block 3 after 1", block(3, "x"), NAK},
        {"block 2", block(2, "y"), ACK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(c.bytes), c.answer) << c.what;
    }
    EXPECT_EQ(exchange(std::string(1, EOT)), NAK);
    EXPECT_EQ(exchange(std::string(1, EOT)), ACK);
    EXPECT_EQ(image().size(), 2048u) << "the repeated block is kept once";
    auto t = sim->transcript();
    EXPECT_NE(t.find("bad CRC -> NAK"), std::string::npos);
    EXPECT_NE(t.find("out of order"), std::string::npos);
}

TEST_F(Loader, ImageWithoutMarkerLeavesTheModuleInItsLoader) {
    start();
    toLoader();
    EXPECT_EQ(exchange(block(1, "no marker here")), ACK);
    EXPECT_EQ(exchange(std::string(1, EOT)), NAK);
    EXPECT_EQ(exchange(std::string(1, EOT)), ACK);
    EXPECT_TRUE(host->expect("C")) << "asking for the next attempt";
    EXPECT_TRUE(sim->statusHas("loader=stuck"));
    // Power does not cure it: the loader comes up at once, at its own rate, without banner.
    ASSERT_EQ(sim->call("power off"), "ok");
    // Drops the requests from before the power was cut, so the CC found below comes from the new
    // start.
    host->clear();
    ASSERT_EQ(sim->call("power on"), "ok");
    auto got = host->expect("CC");
    ASSERT_TRUE(got);
    // expect() returns the text up to the match, so this also covers anything sent ahead of the
    // first request.
    EXPECT_EQ(got->find("configurator"), std::string::npos);
}

TEST_F(Loader, CancelFromTheSenderRestartsTheOldFirmware) {
    start();
    toLoader();
    EXPECT_EQ(exchange(block(1, "NwF@")), ACK);
    host->send(std::string{CAN, CAN});
    // Waits until the loader has taken the cancel before the host changes its rate, so the restart
    // banner finds the host at 9600.
    ASSERT_TRUE(sim->transcriptHas("transfer cancelled"));
    host->setBaud(9600);
    // The version is still 4.21, although a block with the marker had already been acknowledged.
    EXPECT_TRUE(host->expect("firmware 4.21\r\nconfigurator +++\r\n"));
}

TEST_F(Loader, FaultNakEveryBlockOrEveryNth) {
    start();
    ASSERT_EQ(sim->call("fault nak 1"), "ok");
    toLoader();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(exchange(block(1, "NwF@")), NAK) << i;
    }
    ASSERT_EQ(sim->call("power off"), "ok");
    ASSERT_EQ(sim->call("fault nak 2"), "ok");
    host->clear();
    toLoader();
    const char expected[] = {ACK, NAK, ACK, NAK, ACK};
    // A refused block is sent again under its own number. With every second arrival refused, the
    // five arrivals are 1 taken, 2 refused, 2 taken, 3 refused, 3 taken.
    const std::uint8_t numbers[] = {1, 2, 2, 3, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(exchange(block(numbers[i], "NwF@")), expected[i]) << i;
    }
}

TEST_F(Loader, FaultSilenceDuringTheUpload) {
    start();
    ASSERT_EQ(sim->call("fault upload-silence 1"), "ok");
    toLoader();
    EXPECT_EQ(exchange(block(1, "NwF@")), ACK);
    // Silence has to be waited out in full, so these two calls use shorter limits than the
    // default.
    EXPECT_EQ(exchange(block(2, "x"), Ms(1500)), 0);
    EXPECT_EQ(exchange(std::string(1, EOT), Ms(500)), 0);
}

TEST_F(Loader, FaultLoaderAnswersLate) {
    start();
    ASSERT_EQ(sim->call("fault loader-delay 2"), "ok");
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(host->expect("configurator +++\r\n"));
    host->send(kEscape);
    ASSERT_TRUE(host->expect("#"));
    host->send("go\r");
    ASSERT_TRUE(host->expect("go\r\n"));
    // Sent while still at 9600, because no br was set before go. The host moves to 115200 only
    // afterwards, to hear the loader.
    host->send("at**flash\r");
    ASSERT_TRUE(host->expect("OK\r\n"));
    host->setBaud(115200);
    // Listens for one of the two seconds of delay, which leaves a margin before the first request
    // is due.
    EXPECT_EQ(host->collect(Ms(1000)).find('C'), std::string::npos);
    EXPECT_TRUE(host->expect("CC", Ms(4000)));
}

TEST_F(Loader, FaultNewFirmwareThatDoesNotStartUntilThePowerIsCycled) {
    start();
    ASSERT_EQ(sim->call("fault no-restart on"), "ok");
    toLoader();
    // Exactly one block long, so the image has no filler and can be compared with the data
    // directly.
    const std::string data = payload(1024, "NwF@4.30 test image");
    EXPECT_EQ(exchange(block(1, data)), ACK);
    EXPECT_EQ(exchange(std::string(1, EOT)), NAK);
    EXPECT_EQ(exchange(std::string(1, EOT)), ACK);
    EXPECT_EQ(image(), data) << "the image is written all the same";
    EXPECT_TRUE(sim->statusHas("firmware=4.30"));
    EXPECT_TRUE(sim->statusHas("power=on mode=booting"));
    EXPECT_TRUE(sim->statusHas("dsr=on"));
    // Neither at the banner's rate nor at the loader's does it say a word.
    for (const int baud : {9600, 115200}) {
        host->setBaud(baud);
        host->send(kEscape);
        host->send("AT\r");
        EXPECT_EQ(host->collect(Ms(1500)), "") << baud;
    }
    EXPECT_EQ(sim->transcript().find("loader: restarting"), std::string::npos);
    // Switched off and on, it starts the firmware it was given.
    ASSERT_EQ(sim->call("power off"), "ok");
    // Set while the module is off, so the host is already at the banner's rate when power returns.
    host->setBaud(9600);
    host->clear();
    ASSERT_EQ(sim->call("power on"), "ok");
    EXPECT_TRUE(host->expect("firmware 4.30\r\nconfigurator +++\r\n"));
}

TEST(LoaderOverPty, UploadsThroughAPty) {
    TempDir dir;
    Config c;
    c.ports.push_back({Port::Kind::pty, dir / "tty"});
    c.imageDir = dir.path();
    RunningSim sim(std::move(c));
    PtyHost host(dir / "tty", 115200);
    // The simulator must have noticed the host before power on, or the banner could go out with
    // nobody listening.
    ASSERT_TRUE(sim.transcriptHas("host opened the port"));
    ASSERT_EQ(sim.call("power on"), "ok");
    host.setSpeed(9600);
    ASSERT_NO_FATAL_FAILURE(bannerToConfig(host));
    ASSERT_NO_FATAL_FAILURE(configToGo(host));
    host.setSpeed(115200);
    host.send("at**flash\r");
    ASSERT_TRUE(host.expect("CC"));
    host.send(block(1, payload(1024, "NwF@")));
    EXPECT_TRUE(host.expect(std::string(1, ACK)));
    host.send(std::string(1, EOT));
    EXPECT_TRUE(host.expect(std::string(1, NAK)));
    host.send(std::string(1, EOT));
    EXPECT_TRUE(host.expect(std::string(1, ACK)));
    EXPECT_TRUE(sim.statusHas("firmware=4.22"));
}

// With pacing the blocks reach the loader in slices at the line's rate, and whole.
TEST(LoaderOverPty, APacedUploadArrivesWholeAndTakesItsLineTime) {
    TempDir dir;
    Config c;
    c.ports.push_back({Port::Kind::pty, dir / "tty"});
    c.imageDir = dir.path();
    c.pace = true;
    RunningSim sim(std::move(c));
    PtyHost host(dir / "tty", 9600);
    ASSERT_TRUE(sim.transcriptHas("host opened the port"));
    ASSERT_EQ(sim.call("power on"), "ok");
    ASSERT_TRUE(host.expect("configurator +++\r\n"));
    host.send(kEscape);
    ASSERT_TRUE(host.expect("#"));
    // Sets the working rate to 115200 baud, so that the upload command after go is understood at
    // that speed.
    ASSERT_EQ(host.confCommand("br=8"), "br=8\r\n#");
    host.send("go\r");
    ASSERT_TRUE(host.expect("go\r\n"));
    host.setSpeed(115200);
    host.send("at**flash\r");
    ASSERT_TRUE(host.expect("CC"));
    host.clear();
    const std::string data = payload(2048, "NwF@4.31 paced");
    for (std::uint8_t n = 1; n <= 2; ++n) {
        // Taken before sending, so the measured time covers the whole block on the line and the
        // answer.
        const auto sent = std::chrono::steady_clock::now();
        host.send(block(n, data.substr((n - 1) * 1024u, 1024)));
        ASSERT_TRUE(host.expect(std::string(1, ACK))) << "block " << int(n);
        // 1029 characters of 10 bits at 115200 baud.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, Ms(1029 * 10 * 1000 / 115200));
    }
    host.send(std::string(1, EOT));
    EXPECT_TRUE(host.expect(std::string(1, NAK)));
    host.send(std::string(1, EOT));
    EXPECT_TRUE(host.expect(std::string(1, ACK)));
    EXPECT_TRUE(sim.statusHas("firmware=4.31"));
    std::ifstream f(dir / "quenta-sim-m1.img", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), data);
}

} // namespace
} // namespace qsim::test
