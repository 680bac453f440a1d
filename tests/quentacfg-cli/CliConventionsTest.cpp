// quentacfg-cli's command line as people used to other flashing and terminal tools type it:
// the port named three ways, help for each command, usage errors, values checked before the
// port is even opened, and the PIN handed over where no other user can read it.
#include "CliBench.h"
#include "support/HoldsPin.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace cli_test;

// Counts copies, not bytes. "é" takes two bytes in UTF-8, so 16 copies make 32 bytes and 15 make
// 30; the tests of the name limit rest on this.
std::string repeated(std::string_view text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

TEST(CliConventions, ThePortIsNamedByOptionOrEnvironment) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    // The last case names two different ports, COM5 by option and COM60 in the environment. The
    // run has to report COM5, so it passes only if the option wins; the case before it shows that
    // the variable works when no option is given.
    const Case cases[] = {
        {"short option", {"identify", "-p", "COM5", "--json"}, {}},
        {"option with =", {"identify", "--port=COM5", "--json"}, {}},
        {"environment", {"identify", "--json"}, {"QUENTACFG_PORT=COM5"}},
        {"option before environment",
         {"identify", "--port", "COM5", "--json"},
         {"QUENTACFG_PORT=COM60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, so nothing an earlier run did to the module can help a
        // later one to pass.
        Bench bench;
        const CliRun run = bench.cli(c.args, {.env = c.env, .uid = std::nullopt});
        EXPECT_EQ(run.status, 0) << run.err;
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["port"], "COM5") << run.out;
        EXPECT_EQ(out["typeName"], "QuentaX") << run.out;
    }
}

// These runs go through runCli and not through a Bench: help and version have to succeed with no
// simulator started and no port named.
TEST(CliConventions, HelpForEachCommandAndTheVersion) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{}, {"Usage: quentacfg-cli", "identify", "factory-reset", "flash", "exit status"}},
        {{"--help"}, {"ports", "QUENTACFG_PORT"}},
        {{"identify", "--help"}, {"Usage: quentacfg-cli identify", "--wait", "--log"}},
        {{"help", "set"}, {"Usage: quentacfg-cli set", "words of set", "br=115200 is br=8"}},
        // The help says why the PIN had better not stand on the command line.
        {{"set", "--help"}, {"--pin-stdin", "--pin-fd", "--pin-env", "ps", "/proc"}},
        {{"flash", "--help"}, {"Usage: quentacfg-cli flash", "--raw", "--baud RATE Needs: --raw"}},
        {{"ports", "--help"}, {"Usage: quentacfg-cli ports", "--json"}},
    };
    for (const auto& c : cases) {
        // The first case has no arguments at all, so args[0] may be read only after the check for
        // empty.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& text : c.shown)
            EXPECT_TRUE(contains(run.out, text)) << text << '\n' << run.out;
    }
    const CliRun version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // An ASSERT and not an EXPECT, because the next line indexes into the text. The prefix is 14
    // characters long with its space, so version.out[14] is the first character of the version
    // itself.
    ASSERT_TRUE(version.out.starts_with("quentacfg-cli ")) << version.out;
    // The cast is needed because isdigit is undefined for a negative value, which a plain char may
    // hold.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[14]))) << version.out;
}

// No simulator runs here, although the cases name COM5: each mistake has to be found from the
// arguments alone. The same words are looked for twice, in the error text and in the JSON message,
// so the two must agree.
TEST(CliConventions, UsageErrorsExitWithTwoAndOneJsonObject) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"frobnicate"}, "frobnicate"},
        {{"identify", "--port", "COM5", "extra"}, "extra"},
        {{"identify", "--port", "COM5", "--baud", "9600"}, "--baud"},
        {{"flash", "--port", "COM5", "--baud", "9600", "fw.bin"}, "--baud requires --raw"},
        {{"set", "--port", "COM5", "pin=7294:1234", "--pin-env", "P"}, "given twice"},
        {{"set", "--port", "COM5", "--pin-stdin", "--pin-env", "P"}, "excludes"},
        {{"identify", "--port", "COM5", "--wait", "many"}, "--wait wants seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = c.args;
        // Added last to every case, even behind a faulty argument, so the JSON object must come
        // out although the command line as a whole is refused.
        args.emplace_back("--json");
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["rc"], 2) << run.out;
        EXPECT_EQ(out["reason"], "usage") << run.out;
        // value() with a default gives an empty string if the message is absent, so the check then
        // fails with the output shown.
        EXPECT_TRUE(contains(out.value("message", ""), c.said)) << run.out;
    }
}

// A value out of its range never reaches the module: the port is not even opened.
TEST(CliConventions, ValuesAreCheckedBeforeThePortOpens) {
    // One simulator serves all the cases, unlike in the other tables: the single transcript check
    // after the loop then speaks for every run.
    Bench bench;
    struct Case {
        std::vector<std::string> words;
        const char* said;
    };
    // Many cases sit just past a limit: br=0 and br=10 on either side of 1 to 9, a name of 32
    // bytes where 31 fit, an address of 11 digits where 12 are wanted. br=14400 is neither a code
    // nor an accepted rate, and the address ending in G has the right length but a wrong digit.
    const Case cases[] = {
        {{"br=0"}, "br wants a code from 1 to 9 or its rate"},
        {{"br=10"}, "br wants a code from 1 to 9 or its rate"},
        {{"br=14400"}, "br wants a code from 1 to 9 or its rate"},
        {{"flc=1"}, "flc wants 0 or 3, not '1'"},
        {{"prty=3"}, "prty wants 0, 1 or 2, not '3'"},
        {{"dbits=9"}, "dbits wants 7 or 8"},
        {{"sbits=0"}, "sbits wants 1 or 2"},
        {{"cdtr=1"}, "cdtr wants 0, 2 or 4"},
        {{"cmds=7"}, "cmds wants 0, 6, 8 or 12"},
        {{"bpsm=4"}, "bpsm wants a number from 0 to 3"},
        {{"brestr=2"}, "brestr wants a number from 0 to 1"},
        {{"br=8", "flc=0", "br=9"}, "br is given twice"},
        {{"bname=" + std::string(32, 'x')}, "bname wants up to 31 bytes"},
        // Sixteen letters, thirty-two bytes: the module's limit is in bytes.
        {{"bname=" + repeated("é", 16)}, "bname wants up to 31 bytes"},
        {{"bname=Lab\x1b[2J"}, "without control characters"},
        {{"brad=0012F3C0DE0"}, "brad wants 12 hex digits"},
        {{"brad=0012F3C0DE0G"}, "brad wants 12 hex digits"},
        {{"pin=729:1234"}, "the old PIN is not 4 digits"},
        {{"pin=7294:12a4"}, "the new PIN is not 4 digits"},
        {{"colour=red"}, "unknown setting 'colour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"set", "--port", "COM5"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const CliRun run = bench.cli(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        // No PIN is ever repeated in a message.
        EXPECT_FALSE(contains(run.err, "1234")) << run.err;
    }
    EXPECT_FALSE(bench.sim->transcriptHas("host opened the port", Ms(0)));
}

// The module's limit is 31 bytes, however many letters they make.
TEST(CliConventions, ANameOfThirtyOneBytesReachesTheModule) {
    Bench bench;
    // 15 times two bytes plus one for the x is exactly 31. Two-byte letters alone give only even
    // lengths, so the x is needed to land on the limit.
    const std::string name = repeated("é", 15) + "x";
    const CliRun run = bench.cli({"set", "--port", "COM5", "bname=" + name});
    EXPECT_EQ(run.status, 0) << run.err;
    // The space after the name is part of the match, so a name that was cut short or has something
    // appended does not pass.
    EXPECT_TRUE(contains(bench.status(), "bname=" + name + " ")) << bench.status();
}

TEST(CliConventions, ARateIsTakenForItsCode) {
    Bench bench;
    const CliRun run = bench.cli({"set", "--port", "COM5", "br=115200"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "written and saved: br=8")) << run.err;
    // Asks the simulated module and not the program's own message, so the code 8 must really have
    // been saved.
    EXPECT_TRUE(contains(bench.status(), "saved br=8 ")) << bench.status();
}

TEST(CliConventions, ThePinComesFromWhereNoOtherUserReadsIt) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<Input> inputs;
        std::vector<std::string> env;
        int status;
        const char* pinAfter;
        std::vector<std::string> said;
    };
    // The first case has a second line on standard input, which must not become part of the PIN;
    // the second has no newline at all and must work too. Exit status 1 stands for a change the
    // module refused, 2 for a PIN that could not be obtained, and in both the module keeps 7294.
    const Case cases[] = {
        {"standard input", {"--pin-stdin"}, {{0, "7294:1234\nmore\n"}}, {}, 0, "1234", {}},
        {"a descriptor", {"--pin-fd", "3"}, {{3, "7294:4321"}}, {}, 0, "4321", {}},
        {"the environment", {"--pin-env", "LINE_PIN"}, {}, {"LINE_PIN=7294:5555"}, 0, "5555", {}},
        {"a wrong old PIN",
         {"--pin-env", "LINE_PIN"},
         {},
         {"LINE_PIN=1111:2222"},
         1,
         "7294",
         {"the old PIN is wrong"}},
        {"nothing on standard input",
         {"--pin-stdin"},
         {{0, ""}},
         {},
         2,
         "7294",
         {"standard input gave no PIN change"}},
        {"an unset variable",
         {"--pin-env", "NO_SUCH_PIN"},
         {},
         {},
         2,
         "7294",
         {"NO_SUCH_PIN is not set"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be new for each case: a successful run changes the module's PIN, and the next case
        // would then fail with 7294 as its old PIN.
        Bench bench;
        // A name is set along with the PIN, so that the wrong old PIN can show a partly successful
        // run.
        std::vector<std::string> args{"set", "--port", "COM5", "--json", "bname=Line-7"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = bench.cli(args, {.env = c.env, .uid = std::nullopt, .inputs = c.inputs});
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
        EXPECT_TRUE(contains(bench.status(), std::string("bpin=") + c.pinAfter)) << bench.status();
        for (const char* pin : {"1234", "4321", "5555", "1111", "2222"})
            EXPECT_FALSE(testing_support::holdsPin(run.out + run.err, pin)) << run.out << run.err;
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["rc"], c.status) << run.out;
        // The refused PIN does not undo the name: bname is listed as written and only pin as
        // failed, while the exit status still reports failure.
        if (c.status == 1) {
            EXPECT_EQ(out["reason"], "wrong-old-pin") << run.out;
            EXPECT_EQ(out["failed"], Json({"pin"})) << run.out;
            EXPECT_EQ(out["written"], Json({"bname"})) << run.out;
        }
    }
}

} // namespace
