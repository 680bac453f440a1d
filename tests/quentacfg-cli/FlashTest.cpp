// quentacfg-cli flash as users and scripts run it: the real binary and library, the
// simulator's module loader behind a pty, and lrzsz's rx for --raw.
#include "CliRunner.h"
#include "support/RxPeer.h"
#include "support/UploadTestSupport.h"

#include <sys/wait.h>

namespace firmware::test {
namespace {

using cli_test::CliRun;
using cli_test::contains;

// Runs the program to its end with the given port map, collecting both outputs.
CliRun runCli(const std::vector<std::string>& args, const std::string& portMap) {
    cli_test::RunOptions options;
    options.env = {"SERWIRE_PORTS=" + portMap};
    return cli_test::runCli(args, options);
}

// The module running normally, without the engine of SimModule: the program opens the port.
class FlashBench : public UploadSim {
public:
    explicit FlashBench(const std::vector<std::string>& setup = {}) {
        EXPECT_EQ(sim->call("set saved br 8"), "ok");
        for (const auto& command : setup)
            EXPECT_EQ(sim->call(command), "ok") << command;
        EXPECT_EQ(sim->call("power on"), "ok");
        EXPECT_TRUE(sim->statusHas("mode=at line=115200"));
    }
    CliRun flash(std::vector<std::string> args) {
        args.insert(args.begin(), "flash");
        return runCli(args, dir / "ports");
    }
};

TEST(Flash, UploadsIntoTheModuleWithPlainProgressLinesAndAJsonResult) {
    FlashBench bench;
    const auto image = makeImage(20 * 1024 + 5);
    const std::string file = writeFile(bench.dir, "fw.bin", image);
    const CliRun run = bench.flash({"--port", "COM5", "--json", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: the loader is ready; sending 20485 bytes in 21 blocks"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: 100.0 %  20485/20485 bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: firmware uploaded: 20485 bytes in 21 blocks")) << run.err;
    EXPECT_FALSE(contains(run.err, "\r")) << "no bar when standard error is no terminal";
    EXPECT_TRUE(contains(run.out, R"("ok":true,"result":"done","bytes":20485,"ackedBytes":20485)"))
        << run.out;
    ASSERT_TRUE(bench.sim->transcriptHas("restarting with firmware 4.30"));
    EXPECT_EQ(readFile(bench.dir / "quenta-sim-m1.img"), padded(image));
}

TEST(Flash, EachFailureHasItsMessageAndExitStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> setup;
        std::vector<uint8_t> image;
        std::vector<std::string> args; // before the file
        int status;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"no marker",
         {},
         makeImage(3000, false),
         {"--port", "COM5"},
         9,
         {"the marker NwF@ is missing", "Nothing was sent to the module"}},
        {"too big", {}, makeImage(524289), {"--port", "COM5"}, 9, {"larger than 524288 bytes"}},
        {"no such port", {}, makeImage(100), {"--port", "/dev/nonexistent-tty"}, 6, {}},
        {"a block rejected eleven times",
         {"fault nak 1"},
         makeImage(3000),
         {"--port", "COM5"},
         11,
         {"the transfer failed after 0 of 3 blocks", "rejected a block 11 times",
          "not usable until an upload succeeds", "a retry starts again at block 1"}},
        {"a loader that never answers",
         {"fault loader-delay 30"},
         makeImage(3000),
         {"--port", "COM5"},
         10,
         {"did not answer within 10 s", "nothing was sent"}},
        {"bad command line", {}, makeImage(100), {"--baud", "fast"}, 2, {"--baud wants"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashBench bench(c.setup);
        std::vector<std::string> args = c.args;
        args.push_back(writeFile(bench.dir, "fw.bin", c.image));
        const CliRun run = bench.flash(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
        if (c.status == 9) {
            EXPECT_FALSE(bench.sim->transcriptHas("host opened the port", Ms(0)));
        }
    }
}

TEST(Flash, ALostPortEndsTheUploadAtOnceWithThatCause) {
    FlashBench bench;
    const std::string file = writeFile(bench.dir, "fw.bin", makeImage(200 * 1024));
    std::jthread unplug([&] {
        if (bench.sim->transcriptHas("block 2", kLong))
            bench.sim->call("drop");
    });
    const CliRun run = bench.flash({"--port", "COM5", "--json", file});
    EXPECT_EQ(run.status, 12) << run.err;
    EXPECT_TRUE(contains(run.err, "the port went away: the adapter was unplugged or the network "
                                  "port closed"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "the upload stopped after")) << run.err;
    EXPECT_TRUE(contains(run.out, R"("ok":false,"result":"port-lost")")) << run.out;
}

TEST(Flash, RawUploadsIntoRx) {
    TempDir dir;
    const auto image = makeImage(5000);
    const std::string file = writeFile(dir, "fw.bin", image);
    const std::string output = dir / "received.bin";
    RxLine rxLine;
    Rx rx(rxLine.rxSide(), output);
    ASSERT_TRUE(rx.spawned()) << "lrzsz's rx is needed";
    const CliRun run =
        runCli({"flash", "--port", rxLine.hostPath(), "--raw", "--wait", "30", file}, dir / "none");
    ::unsetenv("SERWIRE_PORTS");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "firmware uploaded: 5000 bytes in 5 blocks")) << run.err;
    EXPECT_EQ(rx.wait(), 0);
    EXPECT_EQ(readFile(output), padded(image));
}

} // namespace
} // namespace firmware::test
