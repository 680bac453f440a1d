// The exchange in both text modes and the switches between them, against the simulator
// through the real library, over a pty and over RFC 2217.
#include "RecordingEngine.h"
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

using Clock = std::chrono::steady_clock;

class Exchange : public ::testing::TestWithParam<Line> {
protected:
    // The module past its banner window, in AT mode at 9600 baud, and the engine on its port.
    void SetUp() override {
        sim = std::make_unique<SimPort>(GetParam(), std::vector<qsim::ModuleDescription>{{}},
                                        Ms(200));
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(sim->portName());
        ASSERT_TRUE(engine.openPort());
        ASSERT_TRUE(engine.setBaudRate(9600));
        ASSERT_TRUE(sim->transcriptHas("host opened the port"));
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_TRUE(sim->statusHas("mode=at"));
        ASSERT_EQ(sim->call("transcript clear"), "ok");
    }
    void TearDown() override { EXPECT_TRUE(engine.closePort()); }

    std::unique_ptr<SimPort> sim;
    RecordingEngine engine;
};

TEST_P(Exchange, AtModePutsThePrefixBeforeTheCommandAndDropsTheEcho) {
    std::string answer;
    EXPECT_EQ(engine.query("i", answer), 1);
    EXPECT_EQ(answer, "QuentaX Bluetooth serial module");
    EXPECT_TRUE(sim->transcriptHas("< ATi"));
}

TEST_P(Exchange, ErrorLinesEndTheExchangeWithResultZero) {
    std::string answer = "untouched";
    ASSERT_EQ(sim->call("fault error br"), "ok");
    EXPECT_EQ(engine.query("**br", answer), 0);
    EXPECT_EQ(answer, "");
    // "-ERR" lines end it the same way.
    answer = "untouched";
    EXPECT_EQ(engine.query("**bpin", answer), 0);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(engine.query("**dbits", answer), 1);
    EXPECT_EQ(answer, "8");
}

TEST_P(Exchange, NoFinalLineTimesOutAndLeavesTheAnswerAlone) {
    ASSERT_EQ(sim->call("fault slow 1500"), "ok");
    for (const uint32_t timeout : {0u, 800u}) {
        std::string answer = "untouched";
        const auto start = Clock::now();
        EXPECT_EQ(engine.query("**br", answer, 0, timeout), 0);
        const auto waited = std::chrono::duration_cast<Ms>(Clock::now() - start);
        EXPECT_GE(waited.count(), timeout != 0 ? timeout : 500);
        EXPECT_EQ(answer, "untouched");
        ASSERT_TRUE(engine.waitForUnsolicited("OK", kLong));
    }
}

TEST_P(Exchange, ALateAnswerDoesNotBecomeTheNextOne) {
    ASSERT_EQ(sim->call("fault slow 700"), "ok");
    std::string answer;
    EXPECT_EQ(engine.query("**br", answer), 0);
    // The answer to "**br" comes after its exchange ended: it is nobody's.
    ASSERT_TRUE(engine.waitForUnsolicited("4", kLong));
    ASSERT_EQ(sim->call("fault slow 0"), "ok");
    EXPECT_EQ(engine.query("**dbits", answer), 1);
    EXPECT_EQ(answer, "8");
}

TEST_P(Exchange, ALateAnswerStillOnItsWayIsNotTakenForTheNextCommands) {
    // The module echoes at once but answers after the time-out; asked the next thing at
    // once, it echoes that before it answers the first, then answers both in order.
    ASSERT_EQ(sim->call("fault slow 700"), "ok");
    std::string answer;
    EXPECT_EQ(engine.query("**br", answer), 0);
    ASSERT_EQ(sim->call("fault slow 300"), "ok");
    EXPECT_EQ(engine.query("**dbits", answer), 1);
    EXPECT_EQ(answer, "8");
    int32_t value = -1;
    EXPECT_TRUE(engine.queryNumber("**sbits", value));
    EXPECT_EQ(value, 1);
}

TEST_P(Exchange, APromptSlowerThanItsTriesStillOpensConfigurationModeAndEachAnswerIsItsOwn) {
    // Later than the 250 ms of a prompt try, within the 500 ms of an exchange.
    ASSERT_EQ(sim->call("fault slow 400"), "ok");
    ASSERT_TRUE(engine.enterConfigMode());
    for (const auto& [word, expected] : {std::pair{"br", 4}, {"dbits", 8}, {"sbits", 1}}) {
        int32_t value = -1;
        EXPECT_TRUE(engine.queryNumber(word, value)) << word;
        EXPECT_EQ(value, expected) << word;
    }
}

TEST_P(Exchange, ConfigurationModeSendsNoPrefixAndThePromptEndsTheAnswer) {
    ASSERT_TRUE(engine.enterConfigMode());
    EXPECT_EQ(engine.mode(), EngineMode::comEngineModeConf);
    std::string answer;
    EXPECT_EQ(engine.query("br", answer), 1);
    EXPECT_EQ(answer, "4");
    EXPECT_TRUE(sim->transcriptHas("< br\n"));
    EXPECT_EQ(engine.query("br=7", answer), 1);
    EXPECT_TRUE(sim->statusHas("working br=7"));

    // The host follows the module to its new speed, where it answers "AT" with "OK".
    ASSERT_TRUE(engine.leaveConfigMode(57600));
    EXPECT_EQ(engine.mode(), EngineMode::comEngineModeAT);
    EXPECT_TRUE(sim->statusHas("mode=at line=57600"));
}

TEST_P(Exchange, LeavingAtASpeedTheModuleDoesNotRunStaysInConfigurationMode) {
    ASSERT_TRUE(engine.enterConfigMode());
    // The module goes back to 9600 baud; the host at 115200 hears only garbage.
    EXPECT_FALSE(engine.leaveConfigMode(115200));
    EXPECT_EQ(engine.mode(), EngineMode::comEngineModeConf);
    EXPECT_TRUE(sim->statusHas("baud=115200"));
    EXPECT_TRUE(sim->statusHas("mode=at line=9600"));
}

TEST_P(Exchange, LeavingWhileInAtModeSendsNothing) {
    EXPECT_FALSE(engine.leaveConfigMode(0));
    std::string answer;
    EXPECT_EQ(engine.query("", answer), 1);
    EXPECT_EQ(sim->transcript().find("go"), std::string::npos);
}

TEST_P(Exchange, RawModeRefusesCommandsWithoutSendingThem) {
    engine.setMode(EngineMode::comEngineModeRaw);
    std::string answer = "untouched";
    EXPECT_EQ(engine.query("i", answer), 0);
    EXPECT_EQ(answer, "untouched");
    engine.setMode(EngineMode::comEngineModeAT);
    EXPECT_EQ(engine.query("", answer), 1);
    EXPECT_EQ(sim->transcript().find("ATi"), std::string::npos);
}

TEST_P(Exchange, TypedQueriesCutAtTheFirstDashAndWantADigit) {
    constexpr int32_t kNone = -7; // an answer that is no number leaves the value alone
    struct Case {
        const char* text;
        int32_t number;
        int flag;
    };
    const Case cases[] = {
        {"3-rest", 3, 0},          {"10", 10, 1},        {"1", 1, 1},
        {"12ab", 12, 1},           {"+5", 5, 0},         {"99999999999", INT32_MAX, 0},
        {"letters", kNone, kNone}, {"-5", kNone, kNone}, {"", kNone, kNone},
        {"x8", kNone, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sim->call(std::string("set working bname ") + c.text), "ok");
        int32_t number = kNone;
        int flag = kNone;
        EXPECT_EQ(engine.queryNumber("**bname", number), c.number != kNone);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(engine.queryFlag("**bname", flag), c.flag != kNone);
        EXPECT_EQ(flag, c.flag);
    }
    // A failed exchange leaves the value as it was.
    ASSERT_EQ(sim->call("fault error bname"), "ok");
    int32_t number = kNone;
    int flag = kNone;
    EXPECT_FALSE(engine.queryNumber("**bname", number));
    EXPECT_FALSE(engine.queryFlag("**bname", flag));
    EXPECT_EQ(number, kNone);
    EXPECT_EQ(flag, kNone);
}

TEST_P(Exchange, NoiseFromTheModuleIsSurvivedAndTheNextAnswersAreClean) {
    ASSERT_EQ(sim->call("garbage 65536"), "ok");
    std::string answer;
    // The noise may still be arriving during the first exchanges; it never lasts.
    EXPECT_TRUE(eventually([&] {
        return engine.query("i", answer) == 1 && answer == "QuentaX Bluetooth serial module";
    }));
    EXPECT_EQ(engine.query("**dbits", answer), 1);
    EXPECT_EQ(answer, "8");
}

INSTANTIATE_TEST_SUITE_P(Lines, Exchange, ::testing::Values(Line::pty, Line::rfc2217), lineName);

// Answers the simulator never gives, from a module played by the test.
TEST(ScriptedExchange, AnswerLinesAreJoinedAndAnUnfinishedOneIsForgotten) {
    ScriptedModule module([](const std::string& command) -> std::string {
        if (command == "ATtwo")
            return "ATtwo\r\na\r\nb\r\nOK\r\n";
        if (command == "ATpartial")
            return "ATpartial\r\nhalf an answer\r\n"; // and never a final line
        if (command == "ATnext")
            return "ATnext\r\nnext\r\nOK\r\n";
        return "ERROR\r\n";
    });
    RecordingEngine engine;
    ASSERT_TRUE(engine.loadSerialLibrary());
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    std::string answer;
    EXPECT_EQ(engine.query("two", answer), 1);
    EXPECT_EQ(answer, "ab");
    EXPECT_EQ(engine.query("partial", answer, 0, 300), 0);
    EXPECT_EQ(engine.query("next", answer), 1);
    EXPECT_EQ(answer, "next");
    EXPECT_TRUE(engine.closePort());
}

// The prompt that follows an error line may come late, after the next command went out.
TEST(ScriptedExchange, ThePromptAfterAnErrorDoesNotEndTheNextExchange) {
    for (const std::string error : {"ERROR", "-ERR bad value"}) {
        SCOPED_TRACE(error);
        ScriptedModule module([&](const std::string& command) -> std::string {
            if (command == "prty=0")
                return "prty=0\r\n" + error + "\r\n";
            return "#" + command + "\r\nERROR\r\n#";
        });
        RecordingEngine engine;
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        ASSERT_TRUE(engine.openPort());
        engine.setMode(EngineMode::comEngineModeConf);
        EXPECT_EQ(engine.sendCommand("prty=0"), 0);
        EXPECT_EQ(engine.sendCommand("save"), 0);
        EXPECT_TRUE(engine.closePort());
    }
}

// A module that answers "boad" only after the time-out, just before it echoes the next
// command: the address must not become the baud rate.
TEST(ScriptedExchange, ALateAnswerBeforeTheNextEchoIsDropped) {
    for (const bool oneChunk : {false, true}) {
        SCOPED_TRACE(oneChunk ? "late answer and echo in one chunk" : "apart");
        std::atomic<ScriptedModule*> self{nullptr};
        ScriptedModule module([&](const std::string& command) -> std::string {
            if (command == "boad")
                return "boad\r\n"; // the answer comes late
            if (command == "br") {
                const std::string late = "0012F3C0DE01\r\n#";
                if (oneChunk)
                    return late + "br\r\n4\r\n#";
                self.load()->send(late);
                return "br\r\n4\r\n#";
            }
            return command + "\r\n#";
        });
        self.store(&module);
        RecordingEngine engine;
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        ASSERT_TRUE(engine.openPort());
        engine.setMode(EngineMode::comEngineModeConf);
        std::string answer;
        EXPECT_EQ(engine.query("boad", answer, 0, 300), 0);
        int32_t br = -1;
        EXPECT_TRUE(engine.queryNumber("br", br));
        EXPECT_EQ(br, 4);
        EXPECT_TRUE(engine.closePort());
    }
}

// Noise on the line where a number is due is no answer, not 0.
TEST(ScriptedExchange, NoiseWhereANumberIsDueIsNoAnswer) {
    ScriptedModule module([](const std::string& command) -> std::string {
        return command + "\r\n\x93\xfe" + "\r\n#";
    });
    RecordingEngine engine;
    ASSERT_TRUE(engine.loadSerialLibrary());
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    engine.setMode(EngineMode::comEngineModeConf);
    int32_t value = 6;
    EXPECT_FALSE(engine.queryNumber("br", value));
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(engine.closePort());
}

TEST(ScriptedExchange, NoPromptAfterConfGivesUpAfterThirtyTries) {
    ScriptedModule module([](const std::string& command) -> std::string {
        return command == "ATconf" ? "ATconf\r\nOK\r\n" : "";
    });
    RecordingEngine engine;
    ASSERT_TRUE(engine.loadSerialLibrary());
    // No prompt ever comes: the number of tries is checked, not how long each one waits.
    engine.setPromptTryTimeout(Ms(20));
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    EXPECT_FALSE(engine.enterConfigMode());
    EXPECT_EQ(engine.mode(), EngineMode::comEngineModeConf);
    const auto commands = module.commands();
    ASSERT_EQ(commands.size(), 31u);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ""), 30);
    EXPECT_TRUE(engine.closePort());
}

} // namespace
} // namespace engine::test
