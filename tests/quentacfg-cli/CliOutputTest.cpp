// What quentacfg-cli writes: one JSON object per outcome, failures included; module text as
// proper UTF-8 in JSON and with its control bytes escaped on a terminal; each line in one
// write(); and the --log record.
#include "CliBench.h"
#include "support/HoldingProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

using namespace cli_test;

TEST(CliOutput, EveryFailureIsOneJsonObjectWithItsReason) {
    struct Case {
        const char* reason;
        int rc;
        std::function<CliRun()> run;
        const char* message;
    };
    const Case cases[] = {
        {"no-such-port", 6,
         [] {
             return runCli({"identify", "-p", "COM60", "--json"});
         },
         "There is no port COM60"},
        {"port-busy", 4,
         [] {
             Bench bench(Line::pty);
             const testing_support::HoldingProcess cat(bench.dir / "ttyQ0");
             return bench.cli({"set", "-p", "COM5", "--json", "br=8"});
         },
         "is in use by cat (pid "},
        {"no-module", 7,
         [] {
             Bench bench(Line::rfc2217, {}, false, Ms(200));
             return bench.cli({"factory-reset", "-p", "COM5", "--json", "--wait", "1"});
         },
         "no module was identified within 1 s"},
        {"startup-failed", 7,
         [] {
             Bench bench;
             bench.sim->call("fault error dbits");
             return bench.cli({"identify", "-p", "COM5", "--json"});
         },
         "answered a command of its start-up with an error"},
        {"unsupported-module", 8,
         [] {
             qsim::ModuleDescription other;
             other.kind = qsim::DeviceKind::unsupported;
             Bench bench(Line::rfc2217, other);
             return bench.cli({"identify", "-p", "COM5", "--json"});
         },
         "this module is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const CliRun run = c.run();
        EXPECT_EQ(run.status, c.rc) << run.err;
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["ok"], false) << run.out;
        EXPECT_EQ(out["rc"], c.rc) << run.out;
        EXPECT_EQ(out["reason"], c.reason) << run.out;
        const std::string message = out.value("message", "");
        EXPECT_TRUE(contains(message, c.message)) << run.out;
        // The same words as the person at the terminal reads.
        EXPECT_TRUE(contains(run.err, message)) << run.err;
    }
}

// A module's name in UTF-8 with a screen-clearing sequence and a lone CSI byte, and a remote
// address with a Latin-1 byte and a BEL.
TEST(CliOutput, ModuleTextIsUtf8InJsonAndEscapedOnTheTerminal) {
    struct Case {
        bool json;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {true, {}},
        {false,
         {"\nname              L\xc3\xa4"
          "b\\x1b[2J\\u009b\n",
          "\nremote address    R\xc3\xa4\\x07x\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? "json" : "text");
        Bench bench;
        ASSERT_EQ(bench.sim->call("set saved bname L\xc3\xa4"
                                  "b\x1b[2J\x9b"),
                  "ok");
        ASSERT_EQ(bench.sim->call("set saved brad R\xe4\x07x"), "ok");
        std::vector<std::string> args{"identify", "-p", "COM5"};
        if (c.json)
            args.emplace_back("--json");
        const CliRun run = bench.cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(contains(run.out, "\x1b")) << "no ESC reaches the terminal";
        EXPECT_FALSE(contains(run.out, "\x07")) << "no BEL reaches the terminal";
        EXPECT_FALSE(contains(run.out, "\xc2\x9b")) << "no CSI reaches the terminal";
        if (c.json) {
            const Json out = onlyObject(run.out);
            EXPECT_EQ(out["bluetooth"]["name"], "L\xc3\xa4"
                                                "b\x1b[2J\xc2\x9b")
                << run.out;
            EXPECT_EQ(out["bluetooth"]["remoteAddress"], "R\xc3\xa4\x07x") << run.out;
        }
        for (const auto& text : c.shown)
            EXPECT_TRUE(contains(run.out, text)) << run.out;
    }
}

// What strace saw the program write to standard output and standard error, one entry per
// write() as strace prints its text.
std::vector<std::string> writesToTheTerminal(const std::string& straceFile) {
    std::ifstream in(straceFile);
    std::vector<std::string> writes;
    for (std::string line; std::getline(in, line);) {
        for (const char* call : {" write(1, \"", " write(2, \""}) {
            const auto start = line.find(call);
            const auto end = line.rfind("\", ");
            if (start != std::string::npos && end != std::string::npos && end > start)
                writes.push_back(line.substr(start + 11, end - start - 11));
        }
    }
    return writes;
}

TEST(CliOutput, EachLineIsOneWrite) {
    const std::string strace = "/usr/bin/strace";
    if (!std::filesystem::exists(strace))
        GTEST_SKIP() << "needs strace to see the program's write() calls";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> setup;
    };
    const Case cases[] = {
        {{"identify", "-p", "COM5"}, {}},
        {{"identify", "-p", "COM5", "--json"}, {}},
        {{"set", "-p", "COM5", "bname=Lab-1", "ccts=3"}, {"fault error bname"}},
        {{"set", "-p", "COM5", "--json", "bname=Lab-1", "ccts=3"}, {"fault error bname"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Bench bench;
        for (const auto& command : c.setup)
            ASSERT_EQ(bench.sim->call(command), "ok");
        const std::string log = bench.dir / "strace";
        // The leak check cannot run under ptrace and would end the program first.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck =
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
        const CliRun run = bench.cli(c.args, {.env = {noLeakCheck},
                                              .uid = std::nullopt,
                                              .wrapper = {strace, "-f", "-qq", "-s", "65536", "-e",
                                                          "trace=write", "-o", log}});
        if (contains(run.err, "ptrace"))
            GTEST_SKIP() << "strace may not trace here: " << run.err;
        EXPECT_NE(run.status, 127) << run.err;
        const auto writes = writesToTheTerminal(log);
        EXPECT_GE(writes.size(), 3u) << run.err;
        for (const auto& w : writes) {
            // strace shows a newline as \n: one at the end of each write, none inside.
            EXPECT_TRUE(w.ends_with("\\n")) << w;
            EXPECT_EQ(w.find("\\n"), w.size() - 2) << w;
        }
    }
}

std::vector<std::string> linesOf(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(CliOutput, TheLogRecordsWhatWasDoneToWhichModule) {
    TempDir dir;
    const std::string log = dir / "line.log";
    {
        Bench bench;
        const CliRun set =
            bench.cli({"set", "-p", "COM5", "--log", log, "bname=Lab-1", "pin=7294:1234"});
        EXPECT_EQ(set.status, 0) << set.err;
    }
    {
        Bench bench;
        const CliRun identify = bench.cli({"identify", "-p", "COM5", "--log", log});
        EXPECT_EQ(identify.status, 0) << identify.err;
    }
    const CliRun missing = runCli({"factory-reset", "-p", "COM60", "--log", log});
    EXPECT_EQ(missing.status, 6) << missing.err;

    // Each line: "2026-05-04T10:22:03Z " and then what happened.
    auto stamped = [](const std::string& line) {
        const std::string form = "dddd-dd-ddTdd:dd:ddZ ";
        if (line.size() < form.size())
            return false;
        for (size_t i = 0; i < form.size(); ++i)
            if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                               : line[i] != form[i])
                return false;
        return true;
    };
    const std::vector<std::string> expected = {
        "COM5 set: identified a QuentaX 0012F3C0DE01",
        "COM5 set: written and saved: bname=Lab-1 pin=****",
        "COM5 identify: identified a QuentaX 0012F3C0DE01",
        "COM5 identify: firmware 4.21",
        "COM60 factory-reset: failed (6 no-such-port): There is no port COM60 ",
    };
    const auto lines = linesOf(log);
    ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(stamped(lines[i])) << lines[i];
        const std::string what = lines[i].substr(std::min<size_t>(21, lines[i].size()));
        // The last one goes on with the device the fixed rule gives.
        if (i + 1 == lines.size())
            EXPECT_TRUE(what.starts_with(expected[i])) << lines[i];
        else
            EXPECT_EQ(what, expected[i]) << lines[i];
    }
}

TEST(CliOutput, ALogThatCannotBeWrittenIsAUsageError) {
    TempDir dir;
    const CliRun run = runCli({"identify", "-p", "COM5", "--log", dir.path()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot write the log")) << run.err;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Run as root, a program writes where another user may have planted a link (in /tmp, say):
// a trace or a log path that is a link is refused, and the file it points to stays as it was.
TEST(CliOutput, ATraceOrLogPathThatIsALinkIsRefusedAndItsTargetKept) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting a link of another user needs root";
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* option;
        int status; // the trace is for developers: without it the command still runs
        const char* said;
    };
    const Case cases[] = {
        {"--trace", 0, "not used: it is a symbolic link"},
        {"--log", 2, "cannot write the log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        Bench bench;
        const std::string target = bench.dir / "root-owned";
        const std::string link = bench.dir / "planted";
        { std::ofstream(target) << "kept as it was\n"; }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
        const CliRun run = bench.cli({"identify", "-p", "COM5", c.option, link});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        EXPECT_TRUE(contains(run.err, "symbolic link")) << run.err;
        EXPECT_EQ(contentsOf(target), "kept as it was\n");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}

// Traced text that came from outside, such as a port name, cannot end a trace line and start
// one that looks like the program's own.
TEST(CliOutput, ControlBytesInAPortNameAreEscapedInTheTrace) {
    TempDir dir;
    const std::string trace = dir / "trace";
    const std::string port = (dir / "tty").string() + "\nquentacfg: forged\x1b[2J";
    const CliRun run = runCli({"identify", "-p", port, "--trace", trace});
    EXPECT_EQ(run.status, 6) << run.err;
    const auto lines = linesOf(trace);
    ASSERT_FALSE(lines.empty());
    bool named = false;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("quentacfg: forged")) << line;
        EXPECT_FALSE(contains(line, "\x1b")) << line;
        named = named || contains(line, "tty\\x0aquentacfg: forged\\x1b[2J");
    }
    EXPECT_TRUE(named) << testing::PrintToString(lines);
}

} // namespace
