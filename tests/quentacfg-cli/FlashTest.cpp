// quentacfg-cli flash as users and scripts run it: the real binary and library, the
// simulator's module loader behind a pty, and lrzsz's rx for --raw.
#include "CliProcess.h"
#include "CliRunner.h"
#include "support/Eventually.h"
#include "support/RxPeer.h"
#include "support/UploadTestSupport.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/wait.h>

namespace firmware::test {
namespace {

using cli_test::CliProcess;
using cli_test::CliRun;
using cli_test::contains;
using qsim::test::RunningSim;

// Runs the program to its end with the given port map, collecting both outputs.
CliRun runCli(const std::vector<std::string>& args, const std::string& portMap) {
    cli_test::RunOptions options;
    options.env = {"SERWIRE_PORTS=" + portMap};
    return cli_test::runCli(args, options);
}

enum class Line { pty, rfc2217 };

struct BenchSetup {
    Line line = Line::pty;
    std::vector<std::string> commands; // control commands before the module is switched on
    bool powerOn = true;               // and running normally at 115200 baud
    qsim::ModuleDescription module = {};
    std::string state; // the simulator's saved state, as its state file has it
    Ms window{3000};   // the module's banner window after power-on

    BenchSetup& over(Line l) {
        line = l;
        return *this;
    }
    BenchSetup& with(std::string command) {
        commands.push_back(std::move(command));
        return *this;
    }
    BenchSetup& switchedOff() {
        powerOn = false;
        return *this;
    }
    BenchSetup& of(qsim::ModuleDescription m) {
        module = std::move(m);
        return *this;
    }
    BenchSetup& saved(std::string s) {
        state = std::move(s);
        return *this;
    }
    BenchSetup& windowOf(Ms w) {
        window = w;
        return *this;
    }
};

// The simulator's module on one port, without the engine of SimModule: the program opens
// the port. The banner window is long enough for an identification after power-on.
class FlashBench {
public:
    explicit FlashBench(const BenchSetup& setup = {}) {
        qsim::Config c;
        if (setup.line == Line::pty)
            c.ports.push_back({qsim::Port::Kind::pty, dir / "ttyQ0"});
        else
            c.ports.push_back({qsim::Port::Kind::rfc2217, "127.0.0.1:0"});
        c.modules = {setup.module};
        c.window = setup.window;
        c.portMapFile = dir / "ports";
        c.imageDir = dir.path();
        if (!setup.state.empty()) {
            c.stateFile = dir / "state";
            std::ofstream(c.stateFile) << setup.state;
        }
        sim = std::make_unique<RunningSim>(c);
        EXPECT_EQ(sim->call("set saved br 8"), "ok");
        for (const auto& command : setup.commands)
            EXPECT_EQ(sim->call(command), "ok") << command;
        if (setup.powerOn)
            powerOn();
    }
    ~FlashBench() { ::unsetenv("SERWIRE_PORTS"); }
    void powerOn() {
        EXPECT_EQ(sim->call("power on"), "ok");
        EXPECT_TRUE(sim->statusHas("mode=at line=115200", kLong));
    }
    std::vector<std::string> flashArgs(std::vector<std::string> args) {
        args.insert(args.begin(), "flash");
        return args;
    }
    cli_test::RunOptions options() {
        cli_test::RunOptions o;
        o.env = {"SERWIRE_PORTS=" + (dir / "ports").string()};
        return o;
    }
    CliRun flash(std::vector<std::string> args) {
        return cli_test::runCli(flashArgs(std::move(args)), options());
    }
    // The program runs while the test acts on what it says.
    std::unique_ptr<CliProcess> start(std::vector<std::string> args) {
        return std::make_unique<CliProcess>(flashArgs(std::move(args)), options());
    }
    std::vector<uint8_t> received() { return readFile(dir / "quenta-sim-m1.img"); }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

TEST(Flash, UploadsIntoARunningModuleAndReadsItsNewVersionBack) {
    FlashBench bench;
    const auto image = makeImage(20 * 1024 + 5);
    const std::string file = writeFile(bench.dir, "fw.bin", image);
    const CliRun run = bench.flash({"--port", "COM5", "--json", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: found a QuentaX in normal operation at 115200 baud, "
                                  "firmware 4.21"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: the loader is ready; sending 20485 bytes in 21 blocks"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: 100.0 %  20485/20485 bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: firmware uploaded: 20485 bytes in 21 blocks")) << run.err;
    EXPECT_TRUE(contains(run.err, "COM5: the module runs firmware 4.30 (it had 4.21)")) << run.err;
    EXPECT_FALSE(contains(run.err, "\r")) << "no bar when standard error is no terminal";
    EXPECT_TRUE(contains(run.out, R"("ok":true,"result":"done","bytes":20485,"ackedBytes":20485)"))
        << run.out;
    EXPECT_TRUE(
        contains(run.out, R"("typeName":"QuentaX","firmwareBefore":"4.21","firmware":"4.30"})"))
        << run.out;
    ASSERT_TRUE(bench.sim->transcriptHas("restarting with firmware 4.30"));
    EXPECT_EQ(bench.received(), padded(image));
}

// The module is off when flash starts and is switched on when flash asks for it; over the
// network port its DSR shows, over a pty only its banner does.
TEST(Flash, FindsAModuleSwitchedOnWhileItWaits) {
    for (const Line line : {Line::rfc2217, Line::pty}) {
        SCOPED_TRACE(line == Line::pty ? "pty" : "rfc2217");
        FlashBench bench(BenchSetup().over(line).switchedOff());
        const auto image = makeImage(3000);
        const std::string file = writeFile(bench.dir, "fw.bin", image);
        auto cli = bench.start({"--port", "COM5", file});
        ASSERT_TRUE(cli->waitForErr("s for the module: switch it on now")) << cli->err();
        EXPECT_EQ(bench.sim->call("power on"), "ok");
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 0) << run.err;
        if (line == Line::rfc2217) {
            EXPECT_TRUE(contains(run.err, "the module is switched on, waiting for it to start up"))
                << run.err;
        }
        EXPECT_TRUE(contains(run.err, "identified a QuentaX, firmware 4.21")) << run.err;
        EXPECT_TRUE(contains(run.err, "the module runs firmware 4.30 (it had 4.21)")) << run.err;
        EXPECT_EQ(bench.received(), padded(image));
    }
}

// The module is switched on while flash still probes at 115200 baud, as a user does who
// starts flash and then reaches for the switch: its 9600-baud banner goes by there, and
// flash takes it into its configuration mode all the same. Each moment is one of the
// probes: the first opening, the line at 115200, the opening for a waiting loader.
TEST(Flash, AModuleSwitchedOnDuringAProbeIsFoundAsItStarts) {
    struct Moment {
        const char* what;
        std::function<bool(RunningSim&)> reached;
    };
    auto opened = [](int times) {
        return [times](RunningSim& sim) {
            const std::string t = sim.transcript();
            int n = 0;
            for (auto at = t.find("host opened the port"); at != std::string::npos;
                 at = t.find("host opened the port", at + 1))
                ++n;
            return n >= times;
        };
    };
    const Moment moments[] = {
        {"as the port first opens", opened(1)},
        {"with the line at 115200",
         [](RunningSim& sim) {
             return contains(sim.call("status"), "baud=115200");
         }},
        {"as the port opens for a waiting loader", opened(2)},
    };
    for (const Line line : {Line::rfc2217, Line::pty}) {
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(line == Line::pty ? "pty, " : "rfc2217, ") + m.what);
            // A window long enough that only a banner taken for unheard can fail the test.
            FlashBench bench(BenchSetup().over(line).switchedOff().windowOf(Ms(10000)));
            const auto image = makeImage(3000);
            const std::string file = writeFile(bench.dir, "fw.bin", image);
            auto cli = bench.start({"--port", "COM5", "--wait", "20", file});
            ASSERT_TRUE(testing_support::eventually([&] { return m.reached(*bench.sim); }));
            EXPECT_EQ(bench.sim->call("power on"), "ok");
            const CliRun run = cli->finish();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(contains(run.err, "did not start up")) << run.err;
            EXPECT_TRUE(contains(run.err, "identified a QuentaX, firmware 4.21")) << run.err;
            EXPECT_EQ(bench.received(), padded(image));
        }
    }
}

// identify and set listen for the banner from the moment the port opens.
TEST(SwitchedOnAsThePortOpens, IdentifyAndSetHearTheBanner) {
    for (const Line line : {Line::rfc2217, Line::pty}) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"identify"}, std::vector<std::string>{"set", "bpsm=1"}}) {
            SCOPED_TRACE(std::string(line == Line::pty ? "pty, " : "rfc2217, ") + command[0]);
            FlashBench bench(BenchSetup().over(line).switchedOff());
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--port", "COM5", "--wait", "20"});
            auto cli = std::make_unique<CliProcess>(args, bench.options());
            ASSERT_TRUE(bench.sim->transcriptHas("host opened the port"));
            EXPECT_EQ(bench.sim->call("power on"), "ok");
            const CliRun run = cli->finish();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(contains(run.err, "identified a QuentaX")) << run.err;
            EXPECT_FALSE(contains(run.err, "did not start up")) << run.err;
        }
    }
}

// On before flash started, at a rate it cannot be reached at: DSR tells, and flash says so
// while it still waits, so that the switch off and on comes in time.
TEST(Flash, AModuleThatWasOnAlreadyIsToldToBeSwitchedOffAndOn) {
    FlashBench bench(BenchSetup().over(Line::rfc2217).with("set saved br 4").switchedOff());
    EXPECT_EQ(bench.sim->call("power on"), "ok");
    ASSERT_TRUE(bench.sim->statusHas("mode=at line=9600", kLong));
    const std::string file = writeFile(bench.dir, "fw.bin", makeImage(3000));
    auto cli = bench.start({"--port", "COM5", "--wait", "120", file});
    ASSERT_TRUE(cli->waitForErr("Switch it off and on again now")) << cli->err();
    EXPECT_TRUE(contains(cli->err(), "it was on before")) << cli->err();
    EXPECT_EQ(bench.sim->call("power off"), "ok");
    EXPECT_EQ(bench.sim->call("power on"), "ok");
    const CliRun run = cli->finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "identified a QuentaX")) << run.err;
    EXPECT_TRUE(contains(run.err, "the module runs firmware 4.30")) << run.err;
}

TEST(Flash, AModuleOfAnotherFamilyIsRefusedBeforeAnythingIsSent) {
    qsim::ModuleDescription other;
    other.kind = qsim::DeviceKind::unsupported;
    other.info = "Acme BT-9 serial adapter";
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "switched on while flash waits");
        BenchSetup setup = BenchSetup().of(other);
        if (!running)
            setup.switchedOff();
        FlashBench bench(setup);
        const std::string file = writeFile(bench.dir, "fw.bin", makeImage(3000));
        auto cli = bench.start({"--port", "COM5", "--json", file});
        if (!running) {
            ASSERT_TRUE(cli->waitForErr("switch it on now")) << cli->err();
            EXPECT_EQ(bench.sim->call("power on"), "ok");
        }
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 8) << run.err;
        EXPECT_TRUE(contains(run.err, "not supported; it identifies itself as \"Acme BT-9 serial "
                                      "adapter\". Nothing was sent."))
            << run.err;
        EXPECT_TRUE(contains(run.out, R"("ok":false,"result":"unsupported")")) << run.out;
        EXPECT_FALSE(bench.sim->transcriptHas("loader started", Ms(0)));
    }
}

TEST(Flash, EachFailureHasItsMessageAndExitStatus) {
    struct Case {
        const char* what;
        BenchSetup setup;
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
         BenchSetup().with("fault nak 1"),
         makeImage(3000),
         {"--port", "COM5"},
         11,
         {"the transfer failed after 0 of 3 blocks", "rejected a block 11 times",
          "not usable until an upload succeeds", "a retry starts again at block 1",
          "switch the module off and on, then run flash again"}},
        {"a loader that never answers",
         BenchSetup().with("fault loader-delay 30"),
         makeImage(3000),
         {"--port", "COM5"},
         10,
         {"did not answer within 10 s", "nothing was sent", "may wait in it",
          "Switch the module off and on, then run flash again"}},
        {"no module switched on",
         BenchSetup().switchedOff(),
         makeImage(3000),
         {"--port", "COM5", "--wait", "1"},
         7,
         {"no module was found within 1 s, so nothing was sent"}},
        {"bad command line", {}, makeImage(100), {"--baud", "fast"}, 2, {"--baud wants"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashBench bench(c.setup);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        args.push_back(writeFile(bench.dir, "fw.bin", c.image));
        const CliRun run = bench.flash(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
        // The same failure for a script: one object with its status, a reason and the words.
        const cli_test::Json result = cli_test::onlyObject(run.out);
        EXPECT_EQ(result.value("rc", -1), c.status) << run.out;
        EXPECT_EQ(result.value("ok", true), false) << run.out;
        EXPECT_FALSE(result.value("reason", "").empty()) << run.out;
        EXPECT_FALSE(result.value("message", "").empty()) << run.out;
        EXPECT_FALSE(contains(run.err, "keeps its firmware")) << run.err;
        if (c.status == 9) {
            EXPECT_FALSE(bench.sim->transcriptHas("host opened the port", Ms(0)));
        }
    }
}

// Ctrl-C or SIGTERM at each moment of a flash: the user hears what became of the module and
// what to do, a loader that may be listening hears the protocol's abort, and the next flash
// finds the module and succeeds. The faults hold the moment long enough for the signal: the
// loader stops answering after three blocks, or is slow to start.
TEST(Flash, ASignalStopsTheFlashCleanlyAndTheNextFlashSucceeds) {
    struct Case {
        const char* what;
        int signal;
        BenchSetup setup;
        std::string moment; // said by flash when the signal is sent
        std::vector<std::string> said;
        bool aborted;       // the loader heard CAN CAN
        std::string healed; // the control command that ends the fault
    };
    const std::string stopped = "the receiver was told to stop (CAN CAN)";
    const std::string what = "switch the module off and on, then run flash again";
    const Case cases[] = {
        {"Ctrl-C while the blocks go",
         SIGINT,
         BenchSetup().with("fault upload-silence 3"),
         "3072/10240 bytes",
         {"COM5: stopping (Ctrl-C)",
          "interrupted after 3 of 10 blocks: the upload was stopped and " + stopped,
          "It is not known whether the module's firmware is now incomplete", what},
         true,
         "fault upload-silence off"},
        {"SIGTERM while the blocks go",
         SIGTERM,
         BenchSetup().with("fault upload-silence 3"),
         "3072/10240 bytes",
         {"COM5: stopping (SIGTERM)", "interrupted after 3 of 10 blocks", what},
         true,
         "fault upload-silence off"},
        {"Ctrl-C while the loader starts",
         SIGINT,
         BenchSetup().with("fault loader-delay 30"),
         "loader start sent",
         {"interrupted while the module's loader was starting: no block was sent, and " + stopped,
          what},
         true,
         "fault loader-delay 0"},
        {"Ctrl-C while flash waits for the module to be switched on",
         SIGINT,
         BenchSetup().switchedOff(),
         "switch it on now",
         {"interrupted: nothing was sent to the module"},
         false,
         "power on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlashBench bench(c.setup);
        const auto image = makeImage(10 * 1024);
        const std::string file = writeFile(bench.dir, "fw.bin", image);
        auto cli = bench.start({"--port", "COM5", "--json", file});
        ASSERT_TRUE(cli->waitForErr(c.moment)) << cli->err();
        cli->signal(c.signal);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 13) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
        EXPECT_FALSE(contains(run.err, "keeps its firmware")) << run.err;
        EXPECT_TRUE(contains(run.out, R"("ok":false,"result":"interrupted")")) << run.out;
        EXPECT_TRUE(contains(run.out, R"("rc":13)")) << run.out;
        EXPECT_TRUE(bench.sim->transcriptHas("host closed the port"));
        EXPECT_EQ(bench.sim->transcriptHas("CAN CAN: transfer cancelled by the sender",
                                           c.aborted ? kLong : Ms(0)),
                  c.aborted);

        // An aborted loader restarts the module, which is then found where it runs.
        EXPECT_EQ(bench.sim->call(c.healed), "ok");
        EXPECT_TRUE(bench.sim->statusHas("mode=at line=115200", kLong));
        const CliRun again = bench.flash({"--port", "COM5", file});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(contains(again.err, "the module runs firmware 4.30")) << again.err;
        EXPECT_EQ(bench.received(), padded(image));
    }
}

// A module whose last upload did not finish starts in its loader and asks for an image:
// flash finds it there and sends the image, although its type cannot be asked.
TEST(Flash, AModuleLeftInItsLoaderTakesTheNextFlash) {
    FlashBench bench(BenchSetup().saved("[m1]\nloader=stuck\n").switchedOff());
    EXPECT_EQ(bench.sim->call("power on"), "ok");
    ASSERT_TRUE(bench.sim->statusHas("mode=loader"));
    const auto image = makeImage(5000);
    const std::string file = writeFile(bench.dir, "fw.bin", image);
    const CliRun run = bench.flash({"--port", "COM5", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "the module's loader is waiting for an image")) << run.err;
    EXPECT_TRUE(contains(run.err, "firmware uploaded: 5000 bytes in 5 blocks")) << run.err;
    EXPECT_TRUE(contains(run.err, "the module runs firmware 4.30")) << run.err;
    EXPECT_EQ(bench.received(), padded(image));
    EXPECT_TRUE(bench.sim->statusHas("loader=ok"));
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

// Any receiver takes any file: the module's image marker is not asked for.
TEST(Flash, RawUploadsIntoRx) {
    for (const bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "a module image" : "a file without the image marker");
        TempDir dir;
        const auto image = makeImage(5000, marker);
        const std::string file = writeFile(dir, "fw.bin", image);
        const std::string output = dir / "received.bin";
        RxLine rxLine;
        Rx rx(rxLine.rxSide(), output);
        ASSERT_TRUE(rx.spawned()) << "lrzsz's rx is needed";
        const CliRun run = runCli(
            {"flash", "--port", rxLine.hostPath(), "--raw", "--wait", "30", file}, dir / "none");
        ::unsetenv("SERWIRE_PORTS");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "firmware uploaded: 5000 bytes in 5 blocks")) << run.err;
        EXPECT_EQ(rx.wait(), 0);
        EXPECT_EQ(readFile(output), padded(image));
    }
}

// With --raw nothing is known of the receiver until it asks: stopped before that, nothing
// was sent to it.
TEST(Flash, RawStoppedBeforeTheReceiverAsksSendsNothing) {
    TempDir dir;
    const std::string file = writeFile(dir, "fw.bin", makeImage(5000));
    ScriptedReceiver peer([](const ScriptedReceiver::Arrival&) { return std::string(1, 0x06); });
    CliProcess cli({"flash", "--port", peer.path(), "--raw", "--wait", "120", file});
    ASSERT_TRUE(cli.waitForErr("s for the receiver to ask for data")) << cli.err();
    cli.signal(SIGINT);
    const CliRun run = cli.finish();
    EXPECT_EQ(run.status, 13) << run.err;
    EXPECT_TRUE(
        contains(run.err, "interrupted before the receiver asked for data: nothing was sent"))
        << run.err;
    EXPECT_TRUE(peer.arrivals().empty());
}

TEST(Flash, HelpDocumentsTheInterruptionAndItsExitStatus) {
    const CliRun run = cli_test::runCli({"flash", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, "13 interrupted (Ctrl-C, SIGTERM or a closed terminal)"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "CAN CAN")) << run.out;
}

} // namespace
} // namespace firmware::test
