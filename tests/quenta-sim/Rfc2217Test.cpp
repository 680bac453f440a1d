// The module behind an RFC 2217 port: negotiation, line settings as the host asked for them,
// modem lines reported at once, the link between two modules, and hostile clients.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace qsim::test {
namespace {

// Fixture for tests that reach the simulator over a loopback TCP connection. A test calls start()
// first, since connect() and toAt() both use `sim`; it then gives control commands through
// sim->call() and watches their effect at an RfcHost.
class Rfc2217 : public ::testing::Test {
protected:
    // Adds the ports and tops the modules up to the same number, so modules a config already
    // brings are kept: with one port and two modules none is added. Port 0 in the address lets the
    // system pick a free one, so tests ask rfcPort() for the number.
    void start(int ports = 1, Config c = {}) {
        for (int i = 0; i < ports; ++i) {
            c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
            if (c.modules.size() < static_cast<std::size_t>(ports)) {
                c.modules.push_back({});
            }
        }
        sim = std::make_unique<RunningSim>(std::move(c));
    }
    // Uses EXPECT because ASSERT needs a function that returns void. Waiting for the 101 reply
    // means the caller gets a client whose 9600 baud has been answered, with the notices up to
    // that reply already consumed.
    std::unique_ptr<RfcHost> connect(std::size_t port = 0) {
        auto h = std::make_unique<RfcHost>(sim->rfcPort(port));
        EXPECT_TRUE(h->connected());
        // The first modem-state report follows the COM-PORT agreement.
        EXPECT_TRUE(h->notice([](const RfcHost::Notice& n) { return n.command == 107; }));
        h->setBaud(9600);
        EXPECT_TRUE(h->notice([](const RfcHost::Notice& n) { return n.command == 101; }));
        return h;
    }
    // The host must still be at 9600 on entry, as connect() leaves it. It moves to 115200 only
    // after configToGo(), because the module's last configuration output is still read at the old
    // rate.
    void toAt(RfcHost& h, const std::string& module) {
        ASSERT_EQ(sim->call("power on " + module), "ok");
        // A failed ASSERT inside a helper leaves only that helper; the wrapper makes this function
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(bannerToConfig(h));
        ASSERT_NO_FATAL_FAILURE(configToGo(h));
        h.setBaud(115200);
        ASSERT_EQ(h.atCommand("AT"), "AT\r\nOK\r\n");
    }
    std::unique_ptr<RunningSim> sim;
};

TEST_F(Rfc2217, NegotiatesAndEchoesEveryLineSetting) {
    start();
    // Without the constructor's own WILL COM-PORT, the first bytes on the wire are the ones sent
    // below and the negotiation can be compared exactly.
    RfcHost h(sim->rfcPort(0), false);
    using namespace telnet;
    h.sendRaw({IAC, WILL, OPT_COM_PORT, IAC, DO, OPT_BINARY, IAC, DO, 1 /* echo */});
    h.setBaud(115200);
    auto baud = h.notice([](const RfcHost::Notice& n) { return n.command == 101; });
    ASSERT_TRUE(baud);
    EXPECT_EQ(baud->payload, (std::vector<std::uint8_t>{0x00, 0x01, 0xC2, 0x00}));
    // Checked after the baud reply has come, so the answers to the three earlier requests have
    // been decoded by now. The record is flat: verb, option, verb, option.
    EXPECT_EQ(h.negotiation(),
              (std::vector<std::uint8_t>{DO, OPT_COM_PORT, WILL, OPT_BINARY, WONT, 1}));
    struct Case {
        std::uint8_t command;
        std::uint8_t value;
        std::uint8_t reply;
    };
    // The order matters, because later rows read back what earlier ones set. {5, 8} switches DTR
    // on, so the query {5, 7} answers 8; {5, 12} switches RTS off, so {5, 10} answers 12; {2, 0}
    // asks for the data size and gets 7. Parity 9 is no valid value and leaves 3 in force.
    const Case cases[] = {
        {2, 7, 7}, {3, 3, 3},   {4, 2, 2}, {5, 3, 3}, {5, 8, 8},        {5, 12, 12},
        {5, 7, 8}, {5, 10, 12}, {2, 0, 7}, {3, 9, 3}, {11, 0xB0, 0xB0},
    };
    for (const auto& c : cases) {
        h.comPort(c.command, {c.value});
        // A match consumes the notice, so the repeated rows for command 5 cannot be satisfied by
        // an earlier row's reply.
        auto reply =
            h.notice([&](const RfcHost::Notice& n) { return n.command == c.command + 100; });
        ASSERT_TRUE(reply) << int(c.command) << "/" << int(c.value);
        EXPECT_EQ(reply->payload, std::vector<std::uint8_t>{c.reply})
            << int(c.command) << "/" << int(c.value);
    }
    h.comPort(0, {});
    auto sig = h.notice([](const RfcHost::Notice& n) { return n.command == 100; });
    ASSERT_TRUE(sig);
    EXPECT_EQ(std::string(sig->payload.begin(), sig->payload.end()), "quenta-sim");
    // What the host set is kept for whoever wants to check it.
    EXPECT_TRUE(
        sim->statusHas("baud=115200 datasize=7 parity=even stopsize=2 dtr=on rts=off flow=3"));
    auto t = sim->transcript();
    EXPECT_NE(t.find("rfc2217 SET-DATASIZE 7"), std::string::npos);
    EXPECT_NE(t.find("rfc2217 SET-PARITY 3 (even)"), std::string::npos);
}

TEST_F(Rfc2217, ModemStateFollowsPowerAtOnce) {
    start();
    auto h = connect();
    // Compares the whole byte, so a stray CD or RI bit fails the test as surely as a missing DSR
    // or CTS.
    auto state = [&](std::uint8_t want) {
        return h->notice([want](const RfcHost::Notice& n) {
            return n.command == 107 && n.payload.size() == 1 && n.payload[0] == want;
        });
    };
    // DSR and CTS with their change bits; CD and RI stay off.
    ASSERT_EQ(sim->call("power on"), "ok");
    EXPECT_TRUE(state(0x20 | 0x10 | 0x02 | 0x01));
    ASSERT_EQ(sim->call("power off"), "ok");
    // Both lines dropped, so the level bits 0x30 are gone while the change bits remain: 0x03.
    EXPECT_TRUE(state(0x02 | 0x01));
}

TEST_F(Rfc2217, HostThatDoesNotFollowTheRateHearsNothing) {
    start();
    auto h = connect();
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_NO_FATAL_FAILURE(bannerToConfig(*h));
    ASSERT_NO_FATAL_FAILURE(configToGo(*h));
    h->send("AT\r");
    // The module is at 115200 by now and the host still at 9600. collect() also empties the
    // buffer, which the exact comparison after the rate change depends on.
    EXPECT_EQ(h->collect(Ms(600)).find("OK"), std::string::npos);
    h->setBaud(115200);
    EXPECT_EQ(h->atCommand("AT"), "AT\r\nOK\r\n");
}

TEST_F(Rfc2217, EscapedIacInBothDirections) {
    start();
    auto h = connect();
    toAt(*h, "1");
    // Noise from the module holds 0xFF bytes; each must arrive once.
    ASSERT_EQ(sim->call("garbage 2048"), "ok");
    auto noise = h->collect(Ms(300));
    // On the wire each 0xFF is doubled, so the count is exact only if the simulator escapes and
    // the client folds every pair back into one byte.
    EXPECT_EQ(noise.size(), 2048u);
    EXPECT_NE(noise.find('\xFF'), std::string::npos);
    // A name with 0xFF travels to the module as one byte.
    EXPECT_EQ(h->atCommand("AT**bname=a\xFF"
                           "b"),
              "AT**bname=a\xFF"
              "b\r\nOK\r\n");
    // Reading the name back shows what the module stored, not just its echo. The literals are
    // split after \xFF because a hex escape would swallow the following b as another digit.
    EXPECT_EQ(h->atCommand("AT**bname"), "AT**bname\r\na\xFF"
                                         "b\r\nOK\r\n");
}

TEST_F(Rfc2217, TwoModulesLinkWhenAddressPinAndModeMatch) {
    start(2);
    auto first = connect(0);
    auto second = connect(1);
    toAt(*first, "1");
    ASSERT_EQ(first->atCommand("AT**bpin=7294,4711"), "AT**bpin=7294,4711\r\nOK\r\n");
    toAt(*second, "2");
    ASSERT_EQ(second->atCommand("AT**brad=0012F3C0DE01"), "AT**brad=0012F3C0DE01\r\nOK\r\n");
    second->send("ATconf\r");
    ASSERT_TRUE(second->expect("#"));
    ASSERT_EQ(second->confCommand("cmds=8"), "cmds=8\r\n#");
    second->send("go\r");
    ASSERT_TRUE(second->expect("go\r\n"));
    // PINs differ: no link.
    EXPECT_FALSE(second->modemLine(0x80, true, Ms(1500)));
    ASSERT_EQ(second->atCommand("AT**bpin=7294,4711"), "AT**bpin=7294,4711\r\nOK\r\n");
    EXPECT_TRUE(first->modemLine(0x80, true)) << "DCD on at the first port";
    EXPECT_TRUE(second->modemLine(0x80, true)) << "DCD on at the second port";
    EXPECT_TRUE(sim->statusHas("link=m1"));
    ASSERT_EQ(sim->call("power off 1"), "ok");
    // The wait for carrier consumed the reports up to it, so a report with 0x80 clear must be a
    // newer one.
    EXPECT_TRUE(second->modemLine(0x80, false));
    EXPECT_TRUE(first->modemLine(0x20, false));
}

TEST_F(Rfc2217, LinkAlsoReachesAModuleThatIsPluggedNowhere) {
    Config c;
    c.modules = {{}, {}};
    c.attach = {{"1", "2"}};
    start(1, c);
    ASSERT_EQ(sim->call("set 2 saved cmds 8"), "ok");
    ASSERT_EQ(sim->call("set 2 saved brad 0012F3C0DE01"), "ok");
    auto h = connect();
    ASSERT_EQ(sim->call("power on 1"), "ok");
    ASSERT_EQ(sim->call("power on 2"), "ok");
    EXPECT_TRUE(h->modemLine(0x80, true));
    // Mode 0 of the wizard: the second module takes the first one's place on the port.
    ASSERT_EQ(sim->call("attach 1 1"), "ok");
    EXPECT_TRUE(sim->statusHas("module 2 m2 port=none"));
    // Module 2 sits on no port now, yet losing its power must still take the carrier down at the
    // port.
    ASSERT_EQ(sim->call("power off 2"), "ok");
    EXPECT_TRUE(h->modemLine(0x80, false));
}

TEST_F(Rfc2217, SecondClientIsRefusedWhileTheFirstHoldsThePort) {
    start();
    auto h = connect();
    RfcHost intruder(sim->rfcPort(0));
    EXPECT_TRUE(intruder.closedByPeer());
    h.reset();
    // The simulator has to notice the closed socket before the next connect, or that client would
    // be refused like the intruder.
    EXPECT_TRUE(sim->transcriptHas("rfc2217 client gone"));
    auto again = connect();
    ASSERT_EQ(sim->call("power on"), "ok");
    EXPECT_TRUE(again->expect("configurator +++"));
}

TEST_F(Rfc2217, DropClosesTheConnection) {
    start();
    auto h = connect();
    ASSERT_EQ(sim->call("drop COM5"), "ok");
    EXPECT_TRUE(h->closedByPeer());
}

TEST_F(Rfc2217, HostileClientsNeitherCrashNorStallTheSimulator) {
    start();
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        RfcHost h(sim->rfcPort(0), round % 2 == 0);
        std::vector<std::uint8_t> junk(20000);
        for (auto& b : junk) {
            // About one draw in three is forced into 240 to 255, where the telnet command bytes
            // lie, so the parser meets far more command sequences than even noise would give.
            b = rng() % 3 == 0 ? static_cast<std::uint8_t>(240 + rng() % 16)
                               : static_cast<std::uint8_t>(rng());
        }
        if (round == 0) {
            // Opens a COM-PORT subnegotiation that the test never closes on purpose, so the junk
            // behind it is taken as its body until a chance IAC SE.
            junk.insert(junk.begin(), {telnet::IAC, telnet::SB, telnet::OPT_COM_PORT, 1});
        }
        h.sendRaw(junk);
        if (round == 5) {
            // From here on the junk meets a powered module; the earlier rounds ran against one
            // without power.
            ASSERT_EQ(sim->call("power on"), "ok");
        }
    }
    EXPECT_TRUE(sim->eventually(
        [&] { return sim->call("status").find("host=none") != std::string::npos; }));
    // A hostile connection still queued behind the last one can take the port for a moment
    // and get us refused: try again until the port is ours.
    sim->eventually([&] {
        RfcHost probe(sim->rfcPort(0));
        return probe.notice([](const RfcHost::Notice& n) { return n.command == 107; }, Ms(1000))
            .has_value();
    });
    // Connections are taken in order: once the probe had the port, none is left before ours.
    EXPECT_TRUE(sim->eventually(
        [&] { return sim->call("status").find("host=none") != std::string::npos; }));
    auto h = connect();
    // Round 5 left the module on, and the banner comes at power-on. Switching off and clearing the
    // buffer makes sure the banner found below is a new one.
    ASSERT_EQ(sim->call("power off"), "ok");
    h->clear();
    ASSERT_EQ(sim->call("power on"), "ok");
    EXPECT_TRUE(h->expect("configurator +++"));
}

} // namespace
} // namespace qsim::test
