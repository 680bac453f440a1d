// The control socket's machine-readable state and its subscription to changes, as the bench
// window uses them.
#include "SimTestSupport.h"
#include "support/ControlSocket.h"

#include <gtest/gtest.h>

namespace qsim::test {
namespace {

using testing_support::ControlSocket;

class Watch : public ::testing::Test {
protected:
    Config config() {
        Config c;
        c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
        c.modules.resize(2);
        c.modules[1].kind = DeviceKind::k2;
        c.controlSocket = dir / "ctl";
        return c;
    }
    TempDir dir;
    RunningSim sim{config()};
};

TEST_F(Watch, StateNamesEveryPortAndModuleInKeyValueWords) {
    const std::string state = sim.call("state");
    const std::string address = sim.portMap().at(0).substr(5);
    EXPECT_EQ(state, "port 1 COM5 address=" + address +
                         " host=closed module=m1\n"
                         "module 1 m1 type=X boad=0012F3C0DE01 power=off mode=off port=COM5 "
                         "dsr=off dcd=off link=none peer=none\n"
                         "module 2 m2 type=K2 boad=0012F3C0DE02 power=off mode=off port=none "
                         "dsr=off dcd=off link=none peer=none\n"
                         "ok");
    EXPECT_EQ(sim.call("state 1"), "error: state takes no arguments");
}

TEST_F(Watch, AWatcherHearsPowerAttachmentLinesLinkAndTranscript) {
    ControlSocket watcher(dir / "ctl");
    ASSERT_TRUE(watcher.connected());
    const std::string first = watcher.request("watch on");
    EXPECT_EQ(first, sim.call("state") + "\n");

    // Another client's commands reach the watcher as change lines.
    ASSERT_EQ(testing_support::controlRequest(dir / "ctl", "power on 1"), "ok\n");
    EXPECT_TRUE(watcher.expect("event transcript "));
    EXPECT_TRUE(watcher.expect(" m1 * power on\n"));
    EXPECT_TRUE(watcher.expect("event module 1 m1 type=X boad=0012F3C0DE01 power=on"));
    EXPECT_TRUE(watcher.expect("dsr=on dcd=off link=none peer=none\n"));

    ASSERT_EQ(sim.call("attach COM5 2"), "ok");
    EXPECT_TRUE(watcher.expect("event port 1 COM5 address="));
    EXPECT_TRUE(watcher.expect("host=closed module=m2\n"));

    // m1 calls m2 (its remote address, the same PIN): the link comes up and DCD with it.
    ASSERT_EQ(sim.call("set 1 working cmds 8"), "ok");
    ASSERT_EQ(sim.call("set 1 working brad 0012F3C0DE02"), "ok");
    ASSERT_EQ(sim.call("power on 2"), "ok");
    EXPECT_TRUE(watcher.expect("port=none dsr=on dcd=on link=up peer=m2\n"));
    EXPECT_TRUE(watcher.expect("port=COM5 dsr=on dcd=on link=up peer=m1\n"));

    // The host's side: a program opens the port.
    {
        RfcHost host(sim.rfcPort(0));
        EXPECT_TRUE(watcher.expect("host=open module=m2\n"));
    }
    EXPECT_TRUE(watcher.expect("host=closed module=m2\n"));

    ASSERT_EQ(watcher.request("watch off"), "ok\n");
    ASSERT_EQ(sim.call("power off 1"), "ok");
    EXPECT_EQ(watcher.request("state").find("event "), std::string::npos);
}

// The state a new watcher is given is the base of the changes it hears next, also when the
// simulator changed while nobody watched and then changed back.
TEST_F(Watch, AChangeBackAfterAnUnwatchedChangeIsHeard) {
    ControlSocket first(dir / "ctl");
    first.request("watch on");
    ASSERT_EQ(sim.call("attach COM5 2"), "ok");
    ASSERT_TRUE(first.expect("host=closed module=m2\n"));
    first.request("watch off");
    ASSERT_EQ(sim.call("attach COM5 1"), "ok");

    ControlSocket second(dir / "ctl");
    EXPECT_NE(second.request("watch on").find("host=closed module=m1\n"), std::string::npos);
    ASSERT_EQ(sim.call("attach COM5 2"), "ok");
    EXPECT_TRUE(second.expect("host=closed module=m2\n"));
}

TEST_F(Watch, AnIdleSimulatorPushesNothingAndScriptsCannotWatch) {
    ControlSocket watcher(dir / "ctl");
    watcher.request("watch on");
    EXPECT_EQ(watcher.collect(Ms(300)), "");
    EXPECT_EQ(sim.call("watch on"), "error: watch needs the control socket or standard input");
    EXPECT_EQ(watcher.request("watch sideways"), "error: watch on|off\n");
}

} // namespace
} // namespace qsim::test
