// quentacfg-cli as users and scripts run it: the real binary, the real library beside it and
// the simulator behind a pty or an RFC 2217 port.
#include "CliRunner.h"
#include "support/HoldingProcess.h"
#include "support/SimRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using qsim::test::Ms;
using qsim::test::RunningSim;
using qsim::test::TempDir;
using namespace cli_test;

using Line = qsim::test::PortKind;

// The simulator with one module in one port, switched on when a host opens the port.
class Bench {
public:
    explicit Bench(Line line = Line::rfc2217, qsim::ModuleDescription module = {},
                   bool autoPower = true, Ms window = Ms(3000)) {
        qsim::Config c = qsim::test::onePort(line, dir, {module});
        c.autoPower = autoPower;
        c.window = window;
        sim = std::make_unique<RunningSim>(std::move(c));
    }
    CliRun cli(std::vector<std::string> args, RunOptions options = {}) {
        options.env.push_back("SERWIRE_PORTS=" + (dir / "ports").string());
        return runCli(args, options);
    }
    std::string status() { return sim->call("status"); }
    std::string ptySlave() {
        const std::string s = status();
        const auto at = s.find("slave=");
        return s.substr(at + 6, s.find(' ', at) - at - 6);
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

TEST(Cli, IdentifyPrintsTypeAddressInfoAndSerialSettings) {
    Bench bench(Line::pty);
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "type     QuentaX (1)")) << run.out;
    EXPECT_TRUE(contains(run.out, "address  0012F3C0DE01"));
    EXPECT_TRUE(contains(run.out, "info i99 4.21"));
    EXPECT_TRUE(contains(run.out, "br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=1 cdsr=1 cdtr=0 "
                                  "cmds=0"));
    EXPECT_TRUE(contains(run.err, "waiting up to 60 s"));
    EXPECT_TRUE(contains(run.err, "identified a QuentaX"));
}

TEST(Cli, IdentifyAsJsonOverTheNetwork) {
    qsim::ModuleDescription k2;
    k2.kind = qsim::DeviceKind::K2;
    Bench bench(Line::rfc2217, k2);
    const CliRun run = bench.cli({"identify", "--port", "COM5", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"port\":\"COM5\",\"type\":3,\"typeName\":\"QuentaK2\",\"address\":"
              "\"0012F3C0DE01\",\"info\":{\"i\":\"QuentaK2 Bluetooth serial module\",\"i99\":"
              "\"5.02\",\"i77\":\"Build 2210 2007-06-21\",\"i4\":\"HW QK2 rev A\",\"i6\":\"BT "
              "2.0+EDR class 2 SPP\"},\"serial\":{\"br\":4,\"dbits\":8,\"sbits\":1,\"prty\":0,"
              "\"flc\":0,\"ccts\":1,\"cdcd\":1,\"cdsr\":1,\"cdtr\":0,\"cmds\":0}}\n");
    // The module switched on shows as DSR over the network port.
    EXPECT_TRUE(contains(run.err, "switched on"));
}

TEST(Cli, SetWritesBluetoothAndSerialSettingsAndSavesThem) {
    Bench bench;
    const std::string trace = bench.dir / "trace";
    const CliRun run = bench.cli({"set", "--port", "COM5", "br=8", "flc=3", "bname=Lab-1",
                                  "pin=7294:1234", "--trace", trace});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "written and saved: bname=Lab-1 pin=**** br=8 flc=3"));
    const std::string status = bench.status();
    EXPECT_TRUE(contains(status, "saved br=8 dbits=8 sbits=1 prty=0 flc=3")) << status;
    EXPECT_TRUE(contains(status, "bname=Lab-1 bpin=1234")) << status;
    // The trace has both programs' lines, and the PIN in none of them. Only the text after
    // the tick column counts: the clock itself passes 1234 now and then.
    std::ifstream file(trace);
    std::string programs;
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        programs += line.substr(0, colon) + ' ';
        const std::string text = line.substr(std::min(line.size(), colon + 1 + 10));
        EXPECT_FALSE(contains(text, "1234")) << line;
    }
    EXPECT_TRUE(contains(programs, "quentacfg"));
    EXPECT_TRUE(contains(programs, "serwire"));
    EXPECT_FALSE(contains(run.err + run.out, "1234"));
}

TEST(Cli, SetNamesEveryFailedCommand) {
    Bench bench;
    // prty 5 is no parity the module knows; the faults touch nothing identification needs.
    ASSERT_EQ(bench.sim->call("fault error save bname"), "ok");
    const CliRun run = bench.cli({"set", "--port", "COM5", "bname=Lab-1", "prty=5", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "refused or did not answer: bname, prty, save")) << run.err;
    EXPECT_EQ(run.out, "{\"port\":\"COM5\",\"ok\":false,\"failed\":[\"bname\",\"prty\",\"save\"],"
                       "\"kept\":[\"prty\"],\"saved\":false}\n");
}

// Identification left its working values (br 8, cdcd 0, cdsr 0) in the module: a refused
// value must leave the earlier saved one, and nothing the user did not ask for is saved.
TEST(Cli, ARefusedSerialValueKeepsTheSavedOne) {
    for (const char* refused : {"br=999", "cdcd=7"}) {
        SCOPED_TRACE(refused);
        Bench bench;
        const std::string word = std::string(refused).substr(0, std::string(refused).find('='));
        const CliRun run = bench.cli({"set", "--port", "COM5", refused, "flc=3", "--json"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "refused or did not answer: " + word)) << run.err;
        EXPECT_TRUE(contains(run.err, word + " kept its earlier saved value")) << run.err;
        EXPECT_TRUE(contains(run.out, "\"kept\":[\"" + word + "\"],\"saved\":true")) << run.out;
        const std::string status = bench.status();
        EXPECT_TRUE(
            contains(status, "saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=1 cdcd=1 cdsr=1"))
            << status;
    }
}

// A start-up whose cause is known ends at once, naming it, instead of waiting out --wait.
TEST(Cli, AFailedStartUpEndsAtOnceWithItsCause) {
    struct Case {
        const char* fault;
        const char* said;
    };
    const Case cases[] = {
        {"fault error dbits", "answered a command of its start-up with an error"},
        {"fault no-prompt on", "did not answer the escape with its configuration prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench bench;
        ASSERT_EQ(bench.sim->call(c.fault), "ok");
        const CliRun run = bench.cli({"identify", "--port", "COM5", "--wait", "100"});
        EXPECT_EQ(run.status, 7);
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        EXPECT_TRUE(contains(run.err, "Switch the module off and on again")) << run.err;
    }
}

TEST(Cli, ALostPortEndsTheWaitWithThatCause) {
    for (const Line line : {Line::pty, Line::rfc2217}) {
        Bench bench(line);
        // The engine pauses after the banner before it answers: the line goes meanwhile.
        std::jthread unplug([&] {
            if (bench.sim->transcriptHas("> banner"))
                bench.sim->call("drop");
        });
        const CliRun run = bench.cli({"identify", "--port", "COM5", "--wait", "100"});
        EXPECT_EQ(run.status, 12) << run.err;
        EXPECT_TRUE(contains(run.err, "COM5: the port went away: the adapter was unplugged or the "
                                      "network port closed"))
            << run.err;
    }
}

TEST(Cli, FactoryResetRestoresTheFactorySettings) {
    Bench bench;
    ASSERT_EQ(bench.sim->call("set saved bname Old-Name"), "ok");
    const CliRun run = bench.cli({"factory-reset", "--port", "COM5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "factory settings restored"));
    EXPECT_TRUE(contains(bench.status(), "saved br=4")); // and the name with it:
    EXPECT_TRUE(contains(bench.status(), "bname=QuentaX-DE01"));
}

TEST(Cli, NoModuleWithinTheWait) {
    struct Case {
        bool alreadyOn;
        const char* message;
    };
    const Case cases[] = {
        {false, "no module was identified within 2 s"},
        {true, "switched on but did not start up within 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Bench bench(Line::rfc2217, {}, false, Ms(200));
        if (c.alreadyOn) {
            // On before the host came, and past its banner.
            ASSERT_EQ(bench.sim->call("power on"), "ok");
            ASSERT_TRUE(bench.sim->statusHas("mode=at"));
        }
        const CliRun run = bench.cli({"identify", "--port", "COM5", "--wait", "2"});
        EXPECT_EQ(run.status, 7);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Cli, AnUnsupportedModuleIsNamedByItsOwnText) {
    qsim::ModuleDescription other;
    other.kind = qsim::DeviceKind::Unsupported;
    Bench bench(Line::rfc2217, other);
    const CliRun run = bench.cli({"identify", "--port", "COM5", "--json"});
    EXPECT_EQ(run.status, 8);
    EXPECT_TRUE(contains(run.err, "not supported; it identifies itself as \"SPP-Link Bluetooth "
                                  "serial adapter\""))
        << run.err;
    EXPECT_TRUE(contains(run.out, "\"type\":0"));
}

TEST(Cli, ABusyPortNamesTheProgramHoldingIt) {
    Bench bench(Line::pty);
    const int fd = ::open((bench.dir / "ttyQ0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    ::close(fd);
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(contains(run.err, "is in use by")) << run.err;
    EXPECT_TRUE(contains(run.err, "(pid " + std::to_string(::getpid()) + ")")) << run.err;
}

TEST(Cli, APortAProgramHoldsWithoutALockNamesThatProgram) {
    Bench bench(Line::pty);
    const testing_support::HoldingProcess cat(bench.dir / "ttyQ0");
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_TRUE(contains(run.err, "is in use by cat (pid " + std::to_string(cat.pid()) + ")"))
        << run.err;
}

TEST(Cli, AMissingPermissionNamesTheDialoutGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    Bench bench(Line::pty);
    const CliRun run =
        bench.cli({"identify", "--port", bench.ptySlave()}, {.env = {}, .uid = 65534});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_TRUE(contains(run.err, "dialout")) << run.err;
    EXPECT_TRUE(contains(run.err, "sudo adduser $USER dialout")) << run.err;
}

TEST(Cli, ProblemsBeforeAnyModuleIsReached) {
    TempDir lonely;
    const std::string copy = lonely / "quentacfg-cli";
    std::filesystem::copy_file(kCli, copy);
    struct Case {
        std::vector<std::string> args;
        std::string binary;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"identify", "--port", "COM5"}, copy, 3, "libserwire.so is missing or incomplete"},
        {{"identify", "--port", "COM60"}, kCli, 6, "There is no port COM60 (/dev/ttyACM11)"},
        {{"identify"}, kCli, 2, "--port is missing"},
        {{"set", "--port", "COM5", "colour=red"}, kCli, 2, "unknown setting 'colour'"},
        {{"set", "--port", "COM5", "br=fast"}, kCli, 2, "br wants a number"},
        {{"set", "--port", "COM5", "pin=1234"}, kCli, 2, "pin wants OLD:NEW"},
        {{"set", "--port", "COM5"}, kCli, 2, "at least one WORD=VALUE"},
        {{"identify", "--port", "COM5", "--wait", "0"}, kCli, 2, "--wait wants seconds"},
        {{"flash"}, kCli, 2, "--port is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun run = runCli(c.args, {.env = {}, .uid = std::nullopt, .binary = c.binary});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
}

TEST(Cli, HelpDocumentsTheExitStatus) {
    const CliRun run = runCli({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* line : {"0  done", "1  the module refused", "4  the port is in use",
                             "5  no permission", "7  no module", "8  the module is not"})
        EXPECT_TRUE(contains(run.out, line)) << line;
}

TEST(Cli, PortsListsThePortMap) {
    Bench bench;
    const CliRun run = bench.cli({"ports", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "{\"name\":\"COM5\",\"friendlyName\":")) << run.out;
}

} // namespace

TEST(Cli, ThePortMapIsReadAsTheLibraryReadsIt) {
    TempDir dir;
    const std::string map = dir / "ports";
    std::ofstream(map) << "COM65 = /nonexistent/ttyQQ   # the bench's adapter\n";
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string mapFile;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {map, {"There is no port COM65 (/nonexistent/ttyQQ)."}},
        {fifo,
         {"The port map " + fifo + " was ignored: it is not a regular file.",
          "There is no port COM65."}},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli({"identify", "--port", "COM65"},
                                  {.env = {"SERWIRE_PORTS=" + c.mapFile}, .uid = std::nullopt});
        EXPECT_EQ(run.status, 6) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
    }
}
