// quentacfg-cli as users and scripts run it: the real binary, the real library beside it and
// the simulator behind a pty or an RFC 2217 port.
#include "CliBench.h"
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
using namespace cli_test;

// The plain-text report goes to standard output and the progress messages to standard error, so
// the rows are looked for in one stream and the waiting and identified lines in the other.
TEST(Cli, IdentifyPrintsTypeAddressInfoAndSerialSettings) {
    Bench bench(Line::pty);
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Each row carries a newline on both sides, so a match is a whole line: without the last one,
    // "power-save        0" would also pass for a value such as 05.
    for (const char* row : {
             "\ntype              QuentaX (1)\n",
             "\naddress           0012F3C0DE01\n",
             "\nname              QuentaX-DE01\n",
             "\npower-save        0\n",
             "\nrestriction       0\n",
             "\nfirmware (i99)    4.21\n",
             "\nserial            br=4 (9600 baud) dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=1 "
             "cdsr=1 cdtr=0 cmds=0\n",
         })
        EXPECT_TRUE(contains(run.out, row)) << row << run.out;
    // The PIN is never shown, not even by its word.
    EXPECT_FALSE(contains(run.out, "7294")) << run.out;
    EXPECT_FALSE(contains(run.out, "pin")) << run.out;
    // No --wait is given here, so this pins the default wait of 60 s.
    EXPECT_TRUE(contains(run.err, "waiting up to 60 s"));
    EXPECT_TRUE(contains(run.err, "identified a QuentaX"));
}

TEST(Cli, IdentifyAsJsonOverTheNetwork) {
    qsim::ModuleDescription k2;
    k2.kind = qsim::DeviceKind::k2;
    Bench bench(Line::rfc2217, k2);
    const CliRun run = bench.cli({"identify", "--port", "COM5", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared as text, not parsed: key order, the absence of spaces and the
    // single closing newline are all part of what scripts get, and a field added anywhere must be
    // added here too.
    EXPECT_EQ(run.out,
              "{\"port\":\"COM5\",\"ok\":true,\"rc\":0,\"type\":3,\"typeName\":\"QuentaK2\","
              "\"bluetooth\":{\"address\":\"0012F3C0DE01\",\"name\":\"QuentaK2-DE01\","
              "\"remoteAddress\":\"000000000000\",\"powerSave\":0,\"restriction\":0},"
              "\"info\":{\"product\":\"QuentaK2 Bluetooth serial module\",\"firmware\":\"5.02\","
              "\"build\":\"Build 2210 2007-06-21\",\"hardware\":\"HW QK2 rev A\",\"radio\":\"BT "
              "2.0+EDR class 2 SPP\"},\"serial\":{\"br\":4,\"baud\":9600,\"dbits\":8,\"sbits\":1,"
              "\"prty\":0,\"flc\":0,\"ccts\":1,\"cdcd\":1,\"cdsr\":1,\"cdtr\":0,\"cmds\":0}}\n");
    // The module switched on shows as DSR over the network port.
    EXPECT_TRUE(contains(run.err, "switched on"));
}

TEST(Cli, SetWritesBluetoothAndSerialSettingsAndSavesThem) {
    Bench bench;
    const std::string trace = bench.dir / "trace";
    // The pin word takes OLD:NEW, so 7294 is the PIN the module has now and 1234 the one it gets.
    // Only the new one is searched for below.
    const CliRun run = bench.cli({"set", "--port", "COM5", "br=8", "flc=3", "bname=Lab-1",
                                  "pin=7294:1234", "--trace", trace});
    EXPECT_EQ(run.status, 0) << run.err;
    // The list does not follow the command line: br and flc were given first, yet bname and pin
    // are reported ahead of them, with the PIN masked.
    EXPECT_TRUE(contains(run.err, "written and saved: bname=Lab-1 pin=**** br=8 flc=3"));
    // The simulator's own status is the proof that the values were stored. It shows the PIN in
    // clear, which is how the test can tell that the masked word reached the module unchanged.
    const std::string status = bench.status();
    EXPECT_TRUE(contains(status, "saved br=8 dbits=8 sbits=1 prty=0 flc=3")) << status;
    EXPECT_TRUE(contains(status, "bname=Lab-1 bpin=1234")) << status;
    // The trace has both programs' lines, and the PIN in none of them. Only the text after
    // the tick column counts: the clock itself passes 1234 now and then.
    std::ifstream file(trace);
    std::string programs;
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        // A line without a colon must stop the test here, because the offsets below are computed
        // from the position and npos + 1 would wrap round to 0.
        ASSERT_NE(colon, std::string::npos) << line;
        programs += line.substr(0, colon) + ' ';
        // Skips the colon and the ten characters of the tick column. The min keeps the start
        // inside the line, since substr throws beyond the end: with the colon at 9 the text starts
        // at 20, and a line of only 15 characters gives an empty text instead of an exception.
        const std::string text = line.substr(std::min(line.size(), colon + 1 + 10));
        EXPECT_FALSE(contains(text, "1234")) << line;
    }
    // These two also guard the loop above, which would pass without checking anything if the trace
    // were empty.
    EXPECT_TRUE(contains(programs, "quentacfg"));
    EXPECT_TRUE(contains(programs, "serwire"));
    EXPECT_FALSE(contains(run.err + run.out, "1234"));
}

TEST(Cli, SetNamesEveryFailedCommand) {
    Bench bench;
    // ccts 3 is for types 3 and 4 only, so a QuentaX refuses it; the faults touch nothing
    // identification needs.
    ASSERT_EQ(bench.sim->call("fault error save bname"), "ok");
    // Of the three words only bpsm can succeed: bname fails by the fault, ccts by the module's
    // type, and the save by the fault again. One refusal does not stop the words after it.
    const CliRun run =
        bench.cli({"set", "--port", "COM5", "bname=Lab-1", "bpsm=1", "ccts=3", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "refused or did not answer: bname, ccts, save")) << run.err;
    const Json out = onlyObject(run.out);
    EXPECT_EQ(out["rc"], 1);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["reason"], "commands-failed");
    EXPECT_TRUE(contains(out["message"], "refused or did not answer: bname, ccts, save"));
    EXPECT_EQ(out["written"], Json({"bpsm"}));
    // Although bpsm was acknowledged, it is not listed as saved, because the save itself was
    // refused.
    EXPECT_EQ(out["saved"], Json::array());
    EXPECT_EQ(out["failed"], Json({"bname", "ccts", "save"}));
    // Only the refused serial word is listed as kept; bname was refused too but appears under
    // failed alone.
    EXPECT_EQ(out["kept"], Json({"ccts"}));
}

// Identification left its working values (br 8, cdcd 0, cdsr 0) in the module: a refused
// value must leave the earlier saved one, and nothing the user did not ask for is saved.
TEST(Cli, ARefusedSerialValueKeepsTheSavedOne) {
    // Codes of types 3 and 4, which a QuentaX refuses.
    for (const char* refused : {"ccts=3", "cdcd=4"}) {
        SCOPED_TRACE(refused);
        Bench bench;
        // The name in front of the equals sign, so "ccts=3" gives "ccts", which is what the
        // messages and the JSON lists use.
        const std::string word = std::string(refused).substr(0, std::string(refused).find('='));
        const CliRun run = bench.cli({"set", "--port", "COM5", refused, "flc=3", "--json"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "refused or did not answer: " + word)) << run.err;
        EXPECT_TRUE(contains(run.err, word + " kept its earlier saved value")) << run.err;
        const Json out = onlyObject(run.out);
        // The accepted word is still written and saved beside the refused one, while the exit
        // status stays 1 for the run as a whole.
        EXPECT_EQ(out["written"], Json({"flc"}));
        EXPECT_EQ(out["saved"], Json({"flc"}));
        EXPECT_EQ(out["kept"], Json({word}));
        const std::string status = bench.status();
        // Only flc differs from the values saved before. Had the working values been saved as they
        // stood, br=8, cdcd=0 and cdsr=0 would show up here.
        EXPECT_TRUE(
            contains(status, "saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=1 cdcd=1 cdsr=1"))
            << status;
    }
}

// set --json lists a word as written only when the module acknowledged it and as saved only
// when it acknowledged the save too; the words that never left are named as such, and so is
// a save nobody answered.
TEST(Cli, SetJsonSaysWhatTheModuleTookWhenItFailsOnTheWay) {
    struct Case {
        const char* fault;
        Json written, saved, notSent;
        const char* save;
        const char* savedSerial; // the module's saved settings afterwards
    };
    const Json none = Json::array();
    // The rows move the failure along the run. Cut at conf, bname has been acknowledged while flc
    // and ccts have not left; cut at save, all three are acknowledged but the save's outcome is
    // unknown; an error to the save is a definite refusal; the last row is the run without a
    // fault.
    const Case cases[] = {
        {"fault cut-at conf", Json{"bname"}, none, Json{"flc", "ccts"}, "not-sent",
         "saved br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 "},
        {"fault cut-at save", Json{"bname", "flc", "ccts"}, none, none, "unknown",
         "saved br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 "},
        {"fault error save", Json{"bname", "flc", "ccts"}, none, none, "refused",
         "saved br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 "},
        {"fault none", Json{"bname", "flc", "ccts"}, Json{"bname", "flc", "ccts"}, none, "done",
         "saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Bench bench(Line::pty);
        // The fault has to be in place before the program starts. A failed ASSERT returns from the
        // whole test, so the remaining cases would not run either.
        ASSERT_EQ(bench.sim->call(c.fault), "ok");
        const CliRun run = bench.cli(
            {"set", "--port", bench.dir / "ttyQ0", "bname=Lab-1", "flc=3", "ccts=0", "--json"});
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["written"], c.written) << run.out;
        EXPECT_EQ(out["saved"], c.saved) << run.out;
        EXPECT_EQ(out["notSent"], c.notSent) << run.out;
        EXPECT_EQ(out["refused"], none) << run.out;
        // This list is for words whose answer is missing. In the cut-at save case it stays empty,
        // because there only the save went unanswered, and that is reported under its own key.
        EXPECT_EQ(out["unknown"], none) << run.out;
        EXPECT_EQ(out["save"], c.save) << run.out;
        // A non-empty saved list occurs in the fault-free row alone, so it doubles as the mark of
        // success here and in the last check.
        EXPECT_EQ(out["ok"], c.saved != none) << run.out;
        const std::string status = bench.status();
        EXPECT_TRUE(contains(status, c.savedSerial)) << status;
        // Compares two truth values: the full row with the new name and serial values must be
        // there after a successful save and must be absent after each failure. This covers the
        // saved name, which savedSerial leaves out.
        EXPECT_EQ(contains(status, "saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=0 cdcd=1 cdsr=1 "
                                   "cdtr=0 cmds=0 brad=000000000000 bname=Lab-1 "),
                  c.saved != none)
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
        // Status 7 is also what an expired wait gives, so the status alone would not show that the
        // run ended early; the cause in the message does.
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
            // The thread uses bench by reference. Being declared after it, the jthread is
            // destroyed and joined first, so bench outlives it. If the banner never shows, nothing
            // is dropped and the status check below fails.
            if (bench.sim->transcriptHas("> banner"))
                bench.sim->call("drop");
        });
        const CliRun run = bench.cli({"identify", "--port", "COM5", "--wait", "100"});
        // A lost port has its own status, 12, distinct from the 7 of a module that was not
        // identified, so a script can tell the two apart.
        EXPECT_EQ(run.status, 12) << run.err;
        EXPECT_TRUE(contains(run.err, "COM5: the port went away: the adapter was unplugged or the "
                                      "network port closed"))
            << run.err;
    }
}

TEST(Cli, FactoryResetRestoresTheFactorySettings) {
    Bench bench;
    // A name other than the factory one makes the reset visible: without it, the name check at the
    // end would pass even if the reset had done nothing.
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
        // The module starts switched off, so that each case decides for itself whether it is on
        // before the program opens the port.
        Bench bench(Line::rfc2217, {}, false, Ms(200));
        if (c.alreadyOn) {
            // On before the host came, and past its banner.
            ASSERT_EQ(bench.sim->call("power on"), "ok");
            // Waiting for mode=at makes sure the start-up is over. If the program opened the port
            // earlier, it could still catch the banner and identify the module.
            ASSERT_TRUE(bench.sim->statusHas("mode=at"));
        }
        const CliRun run = bench.cli({"identify", "--port", "COM5", "--wait", "2"});
        EXPECT_EQ(run.status, 7);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // Without --json a failure leaves standard output empty, so a script reading it gets no
        // partial report.
        EXPECT_EQ(run.out, "");
    }
}

// A module that was on before the program came shows it by DSR: the user hears what to do
// within seconds, not only when the wait is over.
TEST(Cli, AModuleAlreadyOnIsToldLongBeforeTheWaitEnds) {
    // The vector type is spelled out for each element because a range-for cannot deduce one from
    // nested brace lists.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"identify"}, std::vector<std::string>{"set", "flc=3"}}) {
        SCOPED_TRACE(command[0]);
        Bench bench(Line::rfc2217, {}, false, Ms(200));
        ASSERT_EQ(bench.sim->call("power on"), "ok");
        ASSERT_TRUE(bench.sim->statusHas("mode=at"));
        std::vector<std::string> args = command;
        // Eight seconds leave room for the hint, due after 5 s, to come clearly before the end of
        // the wait.
        args.insert(args.end(), {"--port", "COM5", "--wait", "8"});
        const CliRun run = bench.cli(args);
        EXPECT_EQ(run.status, 7);
        const auto hint = run.err.find("has not started up in 5 s: it was on already");
        const auto end = run.err.find("did not start up within 8 s");
        // Both finds must be checked before the comparison: npos is the largest value, so a
        // missing end message would make hint < end true. The positions prove the order of the
        // messages, not their times.
        EXPECT_NE(hint, std::string::npos) << run.err;
        EXPECT_NE(end, std::string::npos) << run.err;
        EXPECT_LT(hint, end) << run.err;
        EXPECT_TRUE(contains(run.err, "Switch it off and on again now")) << run.err;
    }
}

TEST(Cli, AnUnsupportedModuleIsNamedByItsOwnText) {
    qsim::ModuleDescription other;
    other.kind = qsim::DeviceKind::unsupported;
    Bench bench(Line::rfc2217, other);
    const CliRun run = bench.cli({"identify", "--port", "COM5", "--json"});
    EXPECT_EQ(run.status, 8);
    EXPECT_TRUE(contains(run.err, "not supported; it identifies itself as \"SPP-Link Bluetooth "
                                  "serial adapter\""))
        << run.err;
    // The JSON object is printed for a refused module as well, with type 0 in place of a known
    // type.
    EXPECT_TRUE(contains(run.out, "\"type\":0"));
}

TEST(Cli, ABusyPortNamesTheProgramHoldingIt) {
    Bench bench(Line::pty);
    // The test itself plays the other program. O_CLOEXEC keeps the descriptor, and the lock that
    // goes with it, out of the program started below, and O_NOCTTY keeps the pty from becoming the
    // test's controlling terminal.
    const int fd = ::open((bench.dir / "ttyQ0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With LOCK_NB a port already locked by someone else fails the test at once instead of
    // blocking it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    ::close(fd);
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(contains(run.err, "is in use by")) << run.err;
    // The lock is held by this very process, so its own pid is the one to be named.
    EXPECT_TRUE(contains(run.err, "(pid " + std::to_string(::getpid()) + ")")) << run.err;
}

TEST(Cli, APortAProgramHoldsWithoutALockNamesThatProgram) {
    Bench bench(Line::pty);
    // It holds the port open but takes no lock, so a check by flock alone would find the port
    // free. It lives to the end of the test and so covers the whole run.
    const testing_support::HoldingProcess cat(bench.dir / "ttyQ0");
    const CliRun run = bench.cli({"identify", "--port", bench.dir / "ttyQ0"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_TRUE(contains(run.err, "is in use by cat (pid " + std::to_string(cat.pid()) + ")"))
        << run.err;
}

TEST(Cli, AMissingPermissionNamesTheDialoutGroup) {
    // Root passes the permission checks on device files, so the program has to run under another
    // uid, and only root may switch to one.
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
    // The program is copied alone into a fresh directory, so that it has no library beside it and
    // must report that before it looks at the port.
    TempDir lonely;
    const std::string copy = lonely / "quentacfg-cli";
    std::filesystem::copy_file(kCli, copy);
    struct Case {
        std::vector<std::string> args;
        std::string binary;
        int status;
        const char* message;
    };
    // The statuses separate the causes: 2 for a faulty command line, 3 for the missing library, 6
    // for a port that does not exist. No simulator is running, so each of these must be decided
    // without a module.
    const Case cases[] = {
        {{"identify", "--port", "COM5"}, copy, 3, "libserwire.so is missing or incomplete"},
        {{"identify", "--port", "COM60"}, kCli, 6, "There is no port COM60 (/dev/ttyACM11)"},
        {{"identify"}, kCli, 2, "--port is missing"},
        {{"set", "--port", "COM5", "colour=red"}, kCli, 2, "unknown setting 'colour'"},
        {{"set", "--port", "COM5", "br=fast"}, kCli, 2, "br wants a code from 1 to 9"},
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
    // The two spaces after each number are part of the match, so the layout of the table is pinned
    // together with the meaning of the codes.
    for (const char* line : {"0  done", "1  the module refused", "4  the port is in use",
                             "5  no permission", "7  no module", "8  the module is not"})
        EXPECT_TRUE(contains(run.out, line)) << line;
}

TEST(Cli, PortsListsThePortMap) {
    Bench bench;
    const CliRun run = bench.cli({"ports", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The match stops before the value of friendlyName, which is left open.
    EXPECT_TRUE(contains(run.out, "{\"name\":\"COM5\",\"friendlyName\":")) << run.out;
}

} // namespace

TEST(Cli, ThePortMapIsReadAsTheLibraryReadsIt) {
    TempDir dir;
    const std::string map = dir / "ports";
    // The temporary stream is closed at the end of this statement, so the line is on disk before
    // the program reads it. Its trailing blanks and # comment must not end up in the device path
    // expected below.
    std::ofstream(map) << "COM65 = /nonexistent/ttyQQ   # the bench's adapter\n";
    const std::string fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // program that opened the map without checking its type first could hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string mapFile;
        std::vector<std::string> said;
    };
    // With the map read, the message names the device it gives for COM65. With the map ignored,
    // COM65 has no device, so the sentence ends after the name.
    const Case cases[] = {
        {map, {"There is no port COM65 (/nonexistent/ttyQQ)."}},
        {fifo,
         {"The port map " + fifo + " was ignored: it is not a regular file.",
          "There is no port COM65."}},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli({"identify", "--port", "COM65"},
                                  {.env = {"SERWIRE_PORTS=" + c.mapFile}, .uid = std::nullopt});
        // An ignored map is only a warning: the run goes on and ends with the status of a missing
        // port in both cases.
        EXPECT_EQ(run.status, 6) << run.err;
        for (const auto& text : c.said)
            EXPECT_TRUE(contains(run.err, text)) << run.err;
    }
}
