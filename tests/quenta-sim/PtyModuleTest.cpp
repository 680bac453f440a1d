// The module as a host sees it through a pty: banner, both text modes, settings layers,
// line speed and the fault switches.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace qsim::test {
namespace {

class PtyModule : public ::testing::Test {
protected:
    void start(Config c = {}) {
        if (c.ports.empty()) {
            c.ports.push_back({Port::Kind::pty, dir / "ttyQ0"});
        }
        c.window = c.window == Ms(3000) ? Ms(4000) : c.window;
        sim = std::make_unique<RunningSim>(std::move(c));
    }
    std::unique_ptr<PtyHost> openHost(int baud = 9600) {
        auto h = std::make_unique<PtyHost>(dir / "ttyQ0", baud);
        EXPECT_TRUE(h->ok());
        EXPECT_TRUE(sim->transcriptHas("host opened the port"));
        return h;
    }
    // Power on, catch the banner and open configuration mode.
    void toConfig(PtyHost& host) {
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_NO_FATAL_FAILURE(bannerToConfig(host));
    }
    // From configuration mode to AT mode at 115200, as a configurator does it.
    void toAt(PtyHost& host) {
        ASSERT_NO_FATAL_FAILURE(configToGo(host));
        host.setSpeed(115200);
        ASSERT_EQ(host.atCommand("AT"), "AT\r\nOK\r\n");
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

TEST_F(PtyModule, BannerAtPowerOnThenEscapeGivesPromptAndAddress) {
    start();
    auto host = openHost();
    ASSERT_EQ(sim->call("power on"), "ok");
    auto banner = host->expect("configurator +++\r\n");
    ASSERT_TRUE(banner);
    host->send(kEscape);
    ASSERT_TRUE(host->expect("#"));
    // The echo comes first, then the 12-digit own address, then the prompt.
    EXPECT_EQ(host->confCommand("boad"), "boad\r\n0012F3C0DE01\r\n#");
    EXPECT_EQ(host->confCommand(""), "\r\n#");
    EXPECT_TRUE(sim->statusHas("mode=config"));
}

TEST_F(PtyModule, SplitBannerStillJoinsToTheKeyword) {
    start();
    auto host = openHost();
    ASSERT_EQ(sim->call("banner split"), "ok");
    ASSERT_EQ(sim->call("power on"), "ok");
    auto text = host->expect("urator +++\r\n");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("configurator +++"), std::string::npos);
    EXPECT_TRUE(sim->transcriptHas("banner (split)"));
}

TEST_F(PtyModule, ConfigurationModeReadsAndWritesEverySerialWord) {
    start();
    auto host = openHost();
    toConfig(*host);
    struct Case {
        const char* word;
        const char* factory;
        const char* good;
        const char* bad;
    };
    const Case cases[] = {
        {"br", "4", "7", "10"},   {"dbits", "8", "7", "9"}, {"sbits", "1", "2", "3"},
        {"prty", "0", "2", "3"},  {"flc", "0", "3", "1"},   {"ccts", "1", "2", "3"},
        {"cdcd", "1", "2", "4"},  {"cdsr", "1", "0", "4"},  {"cdtr", "0", "4", "1"},
        {"cmds", "0", "12", "7"},
    };
    for (const auto& c : cases) {
        const std::string w = c.word;
        EXPECT_EQ(host->confCommand(w), w + "\r\n" + c.factory + "\r\n#") << w;
        EXPECT_EQ(host->confCommand(w + "=" + c.good), w + "=" + c.good + "\r\n#") << w;
        EXPECT_EQ(host->confCommand(w), w + "\r\n" + c.good + "\r\n#") << w;
        auto refused = host->confCommand(w + "=" + c.bad);
        ASSERT_TRUE(refused) << w;
        EXPECT_NE(refused->find("-ERR"), std::string::npos) << w;
        EXPECT_EQ(host->confCommand(w), w + "\r\n" + c.good + "\r\n#") << w;
    }
    for (const char* wrong : {"brr", "bname", "i", "-1", "br=-1", "boad=001122334455"}) {
        auto answer = host->confCommand(wrong);
        ASSERT_TRUE(answer) << wrong;
        EXPECT_TRUE(answer->find("ERROR\r\n#") != std::string::npos ||
                    answer->find("-ERR") != std::string::npos)
            << wrong << ": " << *answer;
    }
}

TEST_F(PtyModule, GoLeavesAtTheWorkingRateAndAHostThatStaysBehindHearsGarbage) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_NO_FATAL_FAILURE(configToGo(*host));
    ASSERT_TRUE(sim->statusHas("mode=at line=115200-8N1"));
    // Still at 9600: the module neither understands the host nor is understood.
    host->send("AT\r");
    auto heard = host->collect(Ms(800));
    EXPECT_EQ(heard.find("OK"), std::string::npos);
    EXPECT_FALSE(sim->transcript().find("< AT\n") != std::string::npos);
    host->setSpeed(115200);
    EXPECT_EQ(host->atCommand("AT"), "AT\r\nOK\r\n");
}

TEST_F(PtyModule, AtModeAnswersEveryWord) {
    start();
    auto host = openHost();
    toConfig(*host);
    toAt(*host);
    struct Case {
        std::string command;
        std::string answer; // between the echo and the final line
        std::string final;
    };
    const std::vector<Case> cases = {
        {"ATi", "QuentaX Bluetooth serial module\r\n", "OK"},
        {"ATi99", "4.21\r\n", "OK"},
        {"ATi77", "Build 1187 2006-03-14\r\n", "OK"},
        {"ATi4", "HW QX-1 rev C\r\n", "OK"},
        {"ATi6", "BT 1.2 class 2 SPP\r\n", "OK"},
        {"ATi5", "", "ERROR"},
        {"AT**boad", "0012F3C0DE01\r\n", "OK"},
        {"AT**boad=001122334455", "", "-ERR read only"},
        {"AT**brad", "000000000000\r\n", "OK"},
        {"AT**brad=0012f3c0de02", "", "OK"},
        {"AT**brad", "0012f3c0de02\r\n", "OK"},
        {"AT**brad=12345", "", "-ERR bad value"},
        {"AT**bname", "QuentaX-DE01\r\n", "OK"},
        {"AT**bname=Bench 7", "", "OK"},
        {"AT**bname", "Bench 7\r\n", "OK"},
        {"AT**bname=", "", "OK"},
        {"AT**bname", "\r\n", "OK"},
        {"AT**bpsm", "0\r\n", "OK"},
        {"AT**bpsm=3", "", "OK"},
        {"AT**bpsm=4", "", "-ERR bad value"},
        {"AT**brestr=1", "", "OK"},
        {"AT**brestr", "1\r\n", "OK"},
        {"AT**cri=1", "", "OK"},
        {"AT**br", "8\r\n", "OK"},
        {"AT**dbits", "8\r\n", "OK"},
        {"AT**sbits", "1\r\n", "OK"},
        {"AT**prty", "0\r\n", "OK"},
        {"AT**flc", "0\r\n", "OK"},
        {"AT**ccts", "1\r\n", "OK"},
        {"AT**cdcd", "1\r\n", "OK"},
        {"AT**cdsr", "1\r\n", "OK"},
        {"AT**cdtr", "0\r\n", "OK"},
        {"AT**cmds", "0\r\n", "OK"},
        {"AT**cmds=8", "", "OK"},
        {"AT**cmds", "8\r\n", "OK"},
        {"AT**bpin", "", "-ERR write only"},
        {"AT**nonsense", "", "ERROR"},
        {"ATD123", "", "ERROR"},
        {"AT", "", "OK"},
    };
    for (const auto& c : cases) {
        auto got = host->atCommand(c.command);
        EXPECT_EQ(got, c.command + "\r\n" + c.answer + c.final + "\r\n") << c.command;
    }
}

TEST_F(PtyModule, AtConfEntersConfigurationModeWithPrompt) {
    start();
    auto host = openHost();
    toConfig(*host);
    toAt(*host);
    host->send("ATconf\r");
    ASSERT_EQ(host->expect("#"), "ATconf\r\nOK\r\n#");
    EXPECT_EQ(host->confCommand(""), "\r\n#");
    EXPECT_EQ(host->confCommand("br"), "br\r\n8\r\n#");
}

TEST_F(PtyModule, SettingsSurviveAPowerCycleOnlyWhenSaved) {
    Config c;
    c.stateFile = dir / "state";
    start(c);
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(host->confCommand("cdtr=2"), "cdtr=2\r\n#");
    ASSERT_EQ(sim->call("power off"), "ok");
    host->clear();
    toConfig(*host);
    EXPECT_EQ(host->confCommand("cdtr"), "cdtr\r\n0\r\n#") << "working settings die with power";
    ASSERT_EQ(host->confCommand("cdtr=2"), "cdtr=2\r\n#");
    ASSERT_EQ(host->confCommand("br=6"), "br=6\r\n#");
    ASSERT_EQ(host->confCommand("save"), "save\r\n#");
    ASSERT_EQ(sim->call("power off"), "ok");
    host->clear();
    toConfig(*host);
    EXPECT_EQ(host->confCommand("cdtr"), "cdtr\r\n2\r\n#");
    EXPECT_EQ(host->confCommand("br"), "br\r\n6\r\n#");

    // A new simulator with the same state file starts from what was saved.
    host.reset();
    sim.reset();
    start(c);
    EXPECT_TRUE(
        sim->statusHas("saved br=6 dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=1 cdsr=1 cdtr=2"));
}

TEST_F(PtyModule, AfterTheWindowTheModuleRunsAtTheSavedRate) {
    Config c;
    c.window = Ms(300);
    start(c);
    ASSERT_EQ(sim->call("set saved br 6"), "ok"); // 38400
    auto host = openHost(38400);
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(sim->statusHas("mode=at line=38400-8N1"));
    // The banner went out at 9600; at 38400 the host got only noise of it.
    auto noise = host->collect(Ms(100));
    EXPECT_EQ(noise.find("configurator"), std::string::npos);
    EXPECT_EQ(host->atCommand("AT"), "AT\r\nOK\r\n");
    // The escape after the window is no escape any more: two empty lines, no prompt.
    host->send(kEscape);
    EXPECT_EQ(host->atCommand("AT**br"), "\r\n\r\nAT**br\r\n6\r\nOK\r\n");
}

TEST_F(PtyModule, FactoryResetRestoresPinNameAndSavedSettings) {
    start();
    auto host = openHost();
    toConfig(*host);
    toAt(*host);
    ASSERT_EQ(host->atCommand("AT**bpin=7294,1234"), "AT**bpin=7294,1234\r\nOK\r\n");
    ASSERT_EQ(host->atCommand("AT**bname=Lab"), "AT**bname=Lab\r\nOK\r\n");
    host->send("ATconf\r");
    ASSERT_TRUE(host->expect("#"));
    ASSERT_EQ(host->confCommand("flc=3"), "flc=3\r\n#");
    ASSERT_EQ(host->confCommand("save"), "save\r\n#");
    host->send("go\r");
    ASSERT_TRUE(host->expect("go\r\n"));
    ASSERT_EQ(host->atCommand("AT&f1"), "AT&f1\r\nOK\r\n");
    // The line keeps its speed until the module restarts.
    EXPECT_EQ(host->atCommand("AT**bname"), "AT**bname\r\nQuentaX-DE01\r\nOK\r\n");
    EXPECT_EQ(host->atCommand("AT**bpin=1234,5678"), "AT**bpin=1234,5678\r\n-ERR wrong pin\r\n");
    EXPECT_EQ(host->atCommand("AT**bpin=7294,5678"), "AT**bpin=7294,5678\r\nOK\r\n");
    EXPECT_TRUE(sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=0"));
}

TEST_F(PtyModule, PinChangesOnlyWithTheCurrentPin) {
    start();
    auto host = openHost();
    toConfig(*host);
    toAt(*host);
    const std::pair<std::string, std::string> steps[] = {
        {"AT**bpin=1111,2222", "-ERR wrong pin"}, {"AT**bpin=7294,12345", "-ERR bad value"},
        {"AT**bpin=7294", "-ERR bad value"},      {"AT**bpin=7294,1234", "OK"},
        {"AT**bpin=7294,5555", "-ERR wrong pin"}, {"AT**bpin=1234,1234", "OK"},
    };
    for (const auto& [cmd, final] : steps) {
        EXPECT_EQ(host->atCommand(cmd), cmd + "\r\n" + final + "\r\n") << cmd;
    }
    EXPECT_TRUE(sim->statusHas("working br=8"));
    EXPECT_NE(sim->transcript().find("m1 < AT**bpin=7294,1234"), std::string::npos);
    EXPECT_NE(sim->call("status 1").find("bpin=1234"), std::string::npos);
}

TEST_F(PtyModule, FaultNoBannerAndBannerWithoutPrompt) {
    start();
    auto host = openHost();
    ASSERT_EQ(sim->call("fault no-banner on"), "ok");
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(sim->transcriptHas("boot without banner"));
    EXPECT_EQ(host->collect(Ms(300)).find("configurator"), std::string::npos);
    ASSERT_EQ(sim->call("power off"), "ok");

    ASSERT_EQ(sim->call("fault none"), "ok");
    ASSERT_EQ(sim->call("fault no-prompt on"), "ok");
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(host->expect("configurator +++\r\n"));
    host->send(kEscape);
    ASSERT_TRUE(sim->transcriptHas("escape ignored"));
    EXPECT_EQ(host->collect(Ms(300)).find('#'), std::string::npos);
}

TEST_F(PtyModule, FaultSlowAnswersLaterThanAnEngineWaits) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(sim->call("fault slow 1500"), "ok");
    host->send("br\r");
    // The echo is at once; the answer is held back at least the set time.
    auto early = host->collect(Ms(700));
    EXPECT_EQ(early, "br\r\n");
    EXPECT_EQ(host->expect("#"), "4\r\n#");
}

TEST_F(PtyModule, FaultErrorForOneWordLeavesTheOthers) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(sim->call("fault error prty save"), "ok");
    EXPECT_EQ(host->confCommand("prty=0"), "prty=0\r\nERROR\r\n#");
    EXPECT_EQ(host->confCommand("save"), "save\r\nERROR\r\n#");
    EXPECT_EQ(host->confCommand("sbits=1"), "sbits=1\r\n#");
    ASSERT_EQ(sim->call("fault error none"), "ok");
    EXPECT_EQ(host->confCommand("save"), "save\r\n#");
}

TEST_F(PtyModule, FaultPowerCutOrPulledCableAsTheNthCommandArrives) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(sim->call("fault cut-after 2"), "ok");
    EXPECT_TRUE(sim->statusHas("cut-after=2 drop-after=off"));
    EXPECT_EQ(host->confCommand("br"), "br\r\n4\r\n#");
    // The second command is lost with the power: no echo, no answer.
    host->send("dbits\r");
    EXPECT_TRUE(sim->statusHas("power=off"));
    EXPECT_TRUE(sim->transcriptHas("power cut as <dbits> arrived"));
    EXPECT_EQ(host->collect(Ms(300)), "");
    EXPECT_TRUE(sim->statusHas("cut-after=off"));

    toConfig(*host);
    ASSERT_EQ(sim->call("fault drop-after 1"), "ok");
    host->send("br=3\r");
    EXPECT_TRUE(host->hungUp());
    EXPECT_TRUE(sim->transcriptHas("cable pulled as <br=3> arrived"));
    // The module stays on and took nothing; a new host finds it where it was.
    EXPECT_TRUE(sim->statusHas("power=on mode=config"));
    host.reset();
    auto again = openHost();
    EXPECT_EQ(again->confCommand("br"), "br\r\n4\r\n#");
}

// A cut named by its word falls on that command however many others come first, in either
// mode, and only once; what the module had not saved is gone with the power.
TEST_F(PtyModule, FaultPowerCutAsACommandOfOneWordArrives) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(sim->call("fault cut-at save"), "ok");
    EXPECT_TRUE(sim->statusHas("cut-at=save"));
    EXPECT_EQ(host->confCommand("br=8"), "br=8\r\n#");
    EXPECT_EQ(host->confCommand("flc=3"), "flc=3\r\n#");
    host->send("save\r");
    EXPECT_TRUE(sim->statusHas("power=off"));
    EXPECT_TRUE(sim->transcriptHas("power cut as <save> arrived"));
    EXPECT_EQ(host->collect(Ms(300)), "");
    EXPECT_TRUE(sim->statusHas("cut-at=off"));
    EXPECT_TRUE(sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=0")) << sim->call("status");

    // In AT mode the word is the command's without its AT** head.
    toConfig(*host);
    ASSERT_NO_FATAL_FAILURE(toAt(*host));
    ASSERT_EQ(sim->call("fault cut-at bpin"), "ok");
    EXPECT_EQ(host->atCommand("AT**bname=Cut"), "AT**bname=Cut\r\nOK\r\n");
    host->send("AT**bpin=7294,1234\r");
    EXPECT_TRUE(sim->statusHas("power=off"));
    EXPECT_TRUE(sim->transcriptHas("power cut as <AT**bpin=7294,1234> arrived"));
    EXPECT_TRUE(sim->statusHas("cut-at=off"));
    const std::string status = sim->call("status");
    EXPECT_NE(status.find(" bpin=7294 "), std::string::npos) << status;
    EXPECT_EQ(status.find("bname=Cut"), std::string::npos) << status;
}

TEST_F(PtyModule, GarbageBytesNowAndBeforeEveryAnswer) {
    start();
    auto host = openHost();
    toConfig(*host);
    ASSERT_EQ(sim->call("garbage 40"), "ok");
    auto noise = host->collect(Ms(300));
    EXPECT_EQ(noise.size(), 40u);
    ASSERT_EQ(sim->call("fault garbage 5"), "ok");
    host->send("br\r");
    auto answer = host->expect("4\r\n#");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), std::string("br\r\n").size() + 5 + std::string("4\r\n#").size());
    EXPECT_TRUE(answer->starts_with("br\r\n"));
}

TEST_F(PtyModule, DropHangsTheHostUpAndThePathWorksAgain) {
    start();
    auto host = openHost();
    ASSERT_EQ(sim->call("drop"), "ok");
    EXPECT_TRUE(host->hungUp());
    host.reset();
    auto again = openHost();
    toConfig(*again);
}

TEST_F(PtyModule, AutoPowerSwitchesOnWhenTheHostOpens) {
    Config c;
    c.autoPower = true;
    start(c);
    auto host = openHost();
    EXPECT_TRUE(host->expect("configurator +++\r\n"));
    host.reset();
    EXPECT_TRUE(sim->statusHas("power=off"));
}

TEST_F(PtyModule, GarbageFromTheHostNeverStopsTheModule) {
    start();
    auto host = openHost();
    toConfig(*host);
    std::string junk;
    for (int i = 0; i < 5000; ++i) {
        junk += static_cast<char>((i * 7919) & 0xFF);
    }
    host->send(junk);
    host->send("\r\r");
    host->clear();
    host->collect(Ms(200));
    EXPECT_EQ(host->confCommand("br"), "br\r\n4\r\n#");
}

TEST_F(PtyModule, PacedOutputTakesTheLineTime) {
    Config c;
    c.pace = true;
    start(c);
    auto host = openHost();
    ASSERT_EQ(sim->call("garbage 96"), "ok"); // module off: nothing
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(host->expect("\r\nQuenta"));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(host->expect("configurator +++\r\n"));
    // About 60 characters at 9600 baud take over 50 ms on a real line.
    EXPECT_GE(std::chrono::steady_clock::now() - first, Ms(40));
}

// One module on one pty, the simulator's loop on a thread of its own that the test can hold
// up, as the system holds up a simulator it does not schedule.
class HeldUpSimulator final : public PortHost, public ModuleHost {
public:
    explicit HeldUpSimulator(const std::string& link)
        : port_(loop_, *this, "COM5", false), module_(loop_, *this, {}, 1) {
        port_.open(Port::Kind::pty, link);
        module_.setPort(&port_);
        port_.setModule(&module_);
        thread_ = std::jthread([this] { loop_.run(); });
    }
    ~HeldUpSimulator() {
        goOn();
        loop_.stop();
        thread_.join();
    }
    HeldUpSimulator(const HeldUpSimulator&) = delete;
    HeldUpSimulator& operator=(const HeldUpSimulator&) = delete;

    // Runs fn on the loop, after whatever the loop was about to do, and returns its result.
    template <class Fn> auto onLoop(Fn fn) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        loop_.post([&task] { task(); });
        return result.get();
    }
    // From now on the loop does nothing until goOn().
    void holdUp() {
        std::unique_lock lock(mutex_);
        held_ = true;
        loop_.post([this] {
            std::unique_lock inner(mutex_);
            holding_ = true;
            changed_.notify_all();
            changed_.wait(inner, [this] { return !held_; });
            holding_ = false;
        });
        changed_.wait(lock, [this] { return holding_; });
    }
    void goOn() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    Module& module() { return module_; }
    Port& port() { return port_; }

    void onPortHostConnected(Port&, bool) override {}
    void onPortEvent(Port&, const std::string&) override {}
    void log(const std::string&, char, const std::string&) override {}
    void moduleChanged(Module&) override {}
    void savedChanged(Module&) override {}
    std::string imagePathFor(const Module&) override { return {}; }
    std::chrono::milliseconds bannerWindow() const override { return Ms(4000); }

private:
    EventLoop loop_;
    Port port_;
    Module module_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool holding_ = false;
    std::jthread thread_;
};

// The module in configuration mode, to move to 115200 baud with "go".
void toConfigBeforeGo(HeldUpSimulator& sim, PtyHost& host) {
    ASSERT_TRUE(testing_support::eventually(
        [&] { return sim.onLoop([&] { return sim.port().transport().hostConnected(); }); }));
    sim.onLoop([&] {
        sim.module().powerOn();
        return true;
    });
    ASSERT_NO_FATAL_FAILURE(bannerToConfig(host));
    ASSERT_EQ(host.confCommand("br=8"), "br=8\r\n#");
}

// The host wrote "go" and then followed the module to its new rate while the simulator was
// held up: the module heard "go" at the rate it was sent with, however late the simulator
// read it, and what the host sent at the new rate after it.
TEST(PtyModuleHeldUp, GoThatTheSimulatorReadsOnlyAfterTheHostMovedIsStillHeard) {
    TempDir dir;
    HeldUpSimulator sim(dir / "ttyQ0");
    PtyHost host(dir / "ttyQ0");
    ASSERT_NO_FATAL_FAILURE(toConfigBeforeGo(sim, host));
    sim.holdUp();
    host.send("go\r");
    host.setSpeed(115200);
    host.send("AT\r");
    sim.goOn();
    EXPECT_TRUE(host.expect("AT\r\nOK\r\n"));
    EXPECT_EQ(sim.onLoop([&] { return sim.module().mode(); }), Mode::at);
}

// A host that moves first and only then sends "go" at its new rate is not understood, when
// the simulator saw the move before the bytes came.
TEST(PtyModuleHeldUp, GoSentAfterTheHostMovedIsGarbage) {
    TempDir dir;
    HeldUpSimulator sim(dir / "ttyQ0");
    PtyHost host(dir / "ttyQ0");
    ASSERT_NO_FATAL_FAILURE(toConfigBeforeGo(sim, host));
    host.setSpeed(115200);
    // The kernel told the loop of the change before this is posted; the second call runs
    // after the loop has taken the notice, whichever turn of the loop it came in.
    sim.onLoop([] { return true; });
    sim.onLoop([] { return true; });
    host.send("go\r");
    host.collect(Ms(300));
    EXPECT_EQ(sim.onLoop([&] { return sim.module().mode(); }), Mode::config);
}

} // namespace
} // namespace qsim::test
