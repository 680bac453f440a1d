// The control commands as a script, the bench window or a test sends them: each command word
// reaches its own handler, which refuses in its own words what it cannot do.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

namespace qsim::test {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts its own simulator and no
// setting, fault or transcript line carries over from one test to the next.
class ControlCommands : public ::testing::Test {
protected:
    static Config config() {
        Config c;
        // TCP port 0 lets the system pick a free port, so the tests need no fixed number. The
        // address really taken is read back through portMap().
        c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
        c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
        c.modules.resize(2);
        // The second port starts empty, so m2 exists and takes commands without being plugged in.
        // A test can then plug it in and find that in the transcript.
        c.attach.emplace_back("2", "none");
        return c;
    }
    // The status line and settings of one module, without the ports.
    std::string statusOf(const std::string& module) { return sim.call("status " + module); }

    // config() is static because this initializer calls it while the fixture is still being
    // constructed.
    RunningSim sim{config()};
};

// One simulator answers the whole table, and the full status is compared before and after. A
// refusal that still changed something shown there would fail the last check, even if its answer
// was right.
TEST_F(ControlCommands, EachRefusesWhatItCannotDoInItsOwnWords) {
    struct Case {
        const char* command;
        const char* answer;
    };
    // The first four rows are no refusals: empty lines, blank lines and lines starting with # are
    // accepted and do nothing. Words are case-sensitive, so Power is unknown. A missing module is
    // named by status and attach, while garbage 9 5 gets the usage line. In fault 2 the number is
    // taken as the module, which leaves no fault name.
    const Case cases[] = {
        {"", "ok"},
        {"   ", "ok"},
        {"# power on", "ok"},
        {"#power on", "ok"},
        {"bogus", "error: unknown command bogus (try help)"},
        {"Power on", "error: unknown command Power (try help)"},
        {"status 3", "error: no module 3"},
        {"status nobody", "error: no module nobody"},
        {"state now", "error: state takes no arguments"},
        {"watch", "error: watch on|off"},
        {"watch maybe", "error: watch on|off"},
        {"watch on", "error: watch needs the control socket or standard input"},
        {"power", "error: power on|off [MODULE]"},
        {"power sideways", "error: power on|off [MODULE]"},
        {"power on off", "error: power on|off [MODULE]"},
        {"power 1 2 on", "error: power on|off [MODULE]"},
        {"power 1", "error: power on|off [MODULE]"},
        {"attach 1", "error: attach PORT MODULE|none"},
        {"attach 1 2 3", "error: attach PORT MODULE|none"},
        {"attach 9 1", "error: no port 9"},
        {"attach COM9 1", "error: no port COM9"},
        {"attach 1 9", "error: no module 9"},
        {"drop 9", "error: no such port"},
        {"garbage", "error: garbage [MODULE] COUNT"},
        {"garbage lots", "error: garbage [MODULE] COUNT"},
        {"garbage 9 5", "error: garbage [MODULE] COUNT"},
        {"banner", "error: banner [MODULE] whole|split"},
        {"banner 1 sideways", "error: banner [MODULE] whole|split"},
        {"banner ack", "error: banner [MODULE] whole|split"},
        {"eot", "error: eot [MODULE] nak|ack"},
        {"eot split", "error: eot [MODULE] nak|ack"},
        {"set", "error: set [MODULE] saved|working WORD VALUE"},
        {"set 1 saved br", "error: set [MODULE] saved|working WORD VALUE"},
        {"set 1 other br 4", "error: set [MODULE] saved|working WORD VALUE"},
        {"set 1 saved br four", "error: cannot set br to four"},
        {"set 1 working nosuch 1", "error: cannot set nosuch to 1"},
        {"fault", "error: fault what? (see help)"},
        {"fault 2", "error: fault what? (see help)"},
        {"fault 1 sideways", "error: unknown fault: sideways"},
        {"fault none now", "error: unknown fault: none"},
        {"fault no-banner", "error: unknown fault: no-banner"},
        {"fault no-prompt maybe", "error: unknown fault: no-prompt"},
        {"fault no-restart", "error: unknown fault: no-restart"},
        {"fault slow soon", "error: fault slow wants a number"},
        {"fault slow", "error: fault slow wants a number"},
        {"fault garbage -1", "error: fault garbage wants a number"},
        {"fault nak 1 2", "error: fault nak wants a number"},
        {"fault loader-delay", "error: fault loader-delay wants a number"},
        {"fault upload-silence never", "error: fault upload-silence wants a number"},
        {"fault cut-after", "error: fault cut-after wants a number"},
        {"fault drop-after soon", "error: fault drop-after wants a number"},
        {"fault cut-at", "error: unknown fault: cut-at"},
        {"fault cut-at save br", "error: unknown fault: cut-at"},
        {"fault error", "error: unknown fault: error"},
    };
    const std::string before = sim.call("status");
    for (const Case& c : cases) {
        // The quotes make the empty and the blank command visible in a failure message.
        EXPECT_EQ(sim.call(c.command), c.answer) << '"' << c.command << '"';
    }
    // This compares everything at once after the loop, so a failure here does not tell which
    // command caused it.
    EXPECT_EQ(sim.call("status"), before) << "a refused command changes nothing";
}

// Each step is checked through the status of the module it should have changed, not only by its
// ok, so a command that acted on the wrong module is noticed.
TEST_F(ControlCommands, EachAcceptedCommandChangesWhatItNames) {
    // The commands in turn, and what the named module's status then holds. Without a module
    // a command acts on the module in the first port: m1.
    struct Step {
        const char* command;
        const char* module;
        // This is searched for as plain text, so the spaces around it count: " slow=10 " does not
        // match slow=100.
        const char* shows;
    };
    // The order matters, because faults on module 2 pile up until fault 2 none clears them. The
    // no-prompt step, for example, expects the no-banner=on of an earlier step. The unit can
    // differ between command and status: loader-delay 2 is shown as 2000. A bname without a value
    // is accepted, while the same form with br is refused as incomplete.
    const Step steps[] = {
        {"banner 2 split", "2", " banner=split"},
        {"banner m2 whole", "2", " banner=whole"},
        {"banner split", "1", " banner=split"},
        {"eot ack", "1", " eot=ack"},
        {"eot 1 nak", "1", " eot=nak"},
        {"power on 2", "2", " power=on"},
        {"power 2 off", "2", " power=off"},
        {"power m2 on", "2", " power=on"},
        {"power on", "1", " power=on"},
        {"set m2 saved br 7", "2", "saved br=7 "},
        {"set 2 working br 6", "2", "working br=6 "},
        {"set 2 working bname", "2", "working br=6 "},
        {"fault 2 slow 10", "2", " slow=10 "},
        {"fault 2 loader-delay 2", "2", " loader-delay=2000 "},
        {"fault 2 garbage 3", "2", " garbage=3 "},
        {"fault 2 nak 4", "2", " nak=4 "},
        {"fault 2 upload-silence 5", "2", " upload-silence=5 "},
        {"fault 2 upload-silence off", "2", " upload-silence=off "},
        {"fault 2 cut-after 3", "2", " cut-after=3 "},
        {"fault 2 drop-after 2", "2", " drop-after=2 "},
        {"fault 2 drop-after off", "2", " drop-after=off "},
        {"fault 2 cut-at save", "2", " cut-at=save"},
        {"fault 2 error br save", "2", " error=br,save "},
        {"fault 2 no-banner on", "2", "faults no-banner=on no-prompt=off "},
        {"fault 2 no-prompt yes", "2", "faults no-banner=on no-prompt=on "},
        {"fault 2 error none", "2", " error=none "},
        {"fault 2 no-restart on", "2", " no-restart=on"},
        {"fault 2 none", "2",
         "faults no-banner=off no-prompt=off slow=0 error=none garbage=0 nak=0 "
         "upload-silence=off loader-delay=0 cut-after=off drop-after=off cut-at=off "
         "no-restart=off"},
        {"fault slow 20", "1", " slow=20 "},
        {"  fault   1   slow   30  ", "1", " slow=30 "},
    };
    for (const Step& s : steps) {
        // The trace adds the command to each failure in this pass, which the line number alone
        // would not tell.
        SCOPED_TRACE(s.command);
        // Stops at the first refused step, since later steps build on what earlier ones set.
        ASSERT_EQ(sim.call(s.command), "ok");
        const std::string status = statusOf(s.module);
        EXPECT_NE(status.find(s.shows), std::string::npos) << status;
    }
}

// The steps run in order: the attach commands set up what state, status and the transcript must
// show, and the transcript is read before it is cleared.
TEST_F(ControlCommands, PortsModulesAndTheTranscriptAnswerInLines) {
    const auto map = sim.portMap();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(sim.call("ports"), map[0] + "\n" + map[1] + "\nok");

    // Ports can be named by position or by name: 2 is COM6 here, and COM5 is the first port.
    // Afterwards m2 is the only module plugged in.
    ASSERT_EQ(sim.call("attach 2 m2"), "ok");
    ASSERT_EQ(sim.call("attach COM5 none"), "ok");
    const std::string state = sim.call("state");
    // substr(5) cuts the four-character port name and the separator after it from the map line,
    // which leaves the address the system assigned.
    EXPECT_NE(state.find(" COM5 address=" + map[0].substr(5) + " host=closed module=none\n"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(" COM6 address=" + map[1].substr(5) + " host=closed module=m2\n"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("module 2 m2 type=X "), std::string::npos) << state;
    EXPECT_NE(sim.call("status").find("port COM6 "), std::string::npos);
    EXPECT_EQ(sim.call("status m2"), sim.call("status 2"));
    // Only the status without a module lists the ports, as the check for port COM6 above shows.
    EXPECT_EQ(sim.call("status m2").find("port COM"), std::string::npos)
        << "the status of one module leaves the ports out";

    const std::string transcript = sim.call("transcript");
    EXPECT_NE(transcript.find("COM6 * m2 plugged in"), std::string::npos) << transcript;
    // The transcript comes first and the closing ok stands on a line of its own, so a client can
    // read up to that line.
    EXPECT_TRUE(transcript.ends_with("\nok")) << transcript;
    EXPECT_EQ(sim.call("transcript clear"), "ok");
    // A bare ok means that neither the clearing nor this request leaves a line in the transcript.
    EXPECT_EQ(sim.call("transcript"), "ok");

    const std::string help = sim.call("help");
    // The help text must end with its own line break, because ok is appended directly.
    EXPECT_EQ(help, controlCommandHelp() + "ok");
    // Unlike state, help ignores extra words.
    EXPECT_EQ(sim.call("help me"), help);
}

} // namespace
} // namespace qsim::test
