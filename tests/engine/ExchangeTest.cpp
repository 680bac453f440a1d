// The exchange in both text modes and the switches between them, against the simulator
// through the real library, over a pty and over RFC 2217.
#include "RecordingEngine.h"
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

using Clock = std::chrono::steady_clock;

// Holds the next read that the library hands it, or the next report of a write, on the
// library's thread until it is let go: as a receive or transmit thread that the system did not
// schedule in time holds things up. Later bytes wait in the port or in the library meanwhile:
// a report is held with an empty write of its own in flight behind it, which every later
// write waits for.
class HoldingEngine : public RecordingEngine {
public:
    enum class Path { receive, transmit };

    void holdNext(Path path) {
        std::lock_guard lock(mutex_);
        state_ = State::armed;
        path_ = path;
    }
    bool waitUntilHolding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLong, [&] { return state_ == State::holding; });
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            state_ = State::off;
        }
        changed_.notify_all();
    }

protected:
    void onDataReceived(std::span<const uint8_t> bytes) override {
        hold(Path::receive);
        RecordingEngine::onDataReceived(bytes);
    }
    void onWriteDone(uint32_t length) override {
        hold(Path::transmit);
        RecordingEngine::onWriteDone(length);
    }
    void beforeHolding(Path path) {
        static constexpr uint8_t nothing[1] = {};
        if (path != Path::transmit)
            return;
        EXPECT_TRUE(writeData(std::span(nothing, 0)));
    }

private:
    enum class State { off, armed, holding };
    void hold(Path path) {
        std::unique_lock lock(mutex_);
        if (state_ != State::armed || path_ != path)
            return;
        state_ = State::holding;
        lock.unlock();
        beforeHolding(path);
        lock.lock();
        changed_.notify_all();
        changed_.wait(lock, [&] { return state_ == State::off; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::off;
    Path path_ = Path::receive;
};

// Runs `call` with the engine's next read or write report held from the moment it comes; lets
// it go once `call` has returned or at `letGoAt`, whichever is first. `whileHolding` runs as
// soon as it holds.
template <class Call>
auto whileHeld(HoldingEngine& engine, HoldingEngine::Path path, Clock::time_point letGoAt,
               Call&& call, const std::function<void()>& whileHolding = {}) {
    std::mutex mutex;
    std::condition_variable ended;
    bool returned = false;
    engine.holdNext(path);
    std::jthread holder([&] {
        if (!engine.waitUntilHolding())
            return;
        if (whileHolding)
            whileHolding();
        std::unique_lock lock(mutex);
        ended.wait_until(lock, letGoAt, [&] { return returned; });
        lock.unlock();
        engine.letGo();
    });
    const auto result = call();
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    ended.notify_all();
    return result;
}

// An exchange whose answer comes while the receive path is held up: it is let go only well
// past the exchange's time-out (or once the exchange has given up), and well within the time
// the receive path gets to catch up then.
constexpr uint32_t kHeldTimeoutMs = 200;
constexpr Ms kHeldBeyond{300};

int heldExchange(HoldingEngine& engine, std::string_view command, std::string& answer,
                 const std::function<void()>& whileHolding = {}) {
    return whileHeld(
        engine, HoldingEngine::Path::receive, Clock::now() + Ms(kHeldTimeoutMs) + kHeldBeyond,
        [&] { return engine.query(command, answer, 0, kHeldTimeoutMs); }, whileHolding);
}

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
    HoldingEngine engine;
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

// The answer is in the read that the receive thread holds when the time-out falls due: it is
// still this exchange's answer, and the exchange after it is its own.
TEST_P(Exchange, AnAnswerThatCameWhileTheReceivePathWasHeldUpStillEndsItsExchange) {
    std::string answer;
    EXPECT_EQ(heldExchange(engine, "i", answer), 1);
    EXPECT_EQ(engine.lastExchangeEnd(), ExchangeEnd::success);
    EXPECT_EQ(answer, "QuentaX Bluetooth serial module");
    EXPECT_EQ(engine.query("**dbits", answer), 1);
    EXPECT_EQ(answer, "8");
}

// "go" waits in the library behind the transmit thread, held up past the pause after "go":
// the pause and the new speed wait until it has gone out, so the module hears it at the speed
// it runs and the host follows it.
TEST_P(Exchange, LeavingWhileTheTransmitPathIsHeldUpStillTakesTheModuleAlong) {
    ASSERT_TRUE(engine.enterConfigMode());
    std::string answer;
    ASSERT_EQ(engine.query("br=7", answer), 1);
    static constexpr uint8_t nothing[1] = {};
    const bool left = whileHeld(engine, HoldingEngine::Path::transmit,
                                Clock::now() + 3 * SerialCommandEngine::goPause, [&] {
                                    return engine.writeData(std::span(nothing, 0)) &&
                                           engine.waitUntilHolding() &&
                                           engine.leaveConfigMode(57600);
                                });
    EXPECT_TRUE(left);
    EXPECT_EQ(engine.mode(), EngineMode::comEngineModeAT);
    EXPECT_TRUE(sim->statusHas("mode=at line=57600"));
}

// What a person reading along sees: each text as sent, each line as it came back (the echo
// too), the PIN of either hidden; a follower hears the same lines as the record keeps.
TEST_P(Exchange, TheRecordHoldsEachTextSentAndEachLineHeardWithThePinHidden) {
    struct Heard final : ExchangeRecord::Follower {
        void onExchangeLine(const ExchangeLine& line) override {
            std::lock_guard lock(mutex);
            heard.push_back(line);
        }
        std::mutex mutex;
        std::vector<ExchangeLine> heard;
    } follower;
    const size_t before = engine.exchangeRecord().follow(follower).size();
    std::string answer;
    ASSERT_EQ(engine.query("i", answer), 1);
    engine.setText("**bpin", "7294,4321");
    engine.exchangeRecord().unfollow(follower);
    using enum ExchangeDirection;
    const std::vector<std::pair<ExchangeDirection, std::string>> expected = {
        {sent, "ATi"},
        {received, "ATi"},
        {received, "QuentaX Bluetooth serial module"},
        {received, "OK"},
        {sent, "AT**bpin=<hidden>"},
        {received, "AT**bpin=<hidden>"},
    };
    const std::vector<ExchangeLine> kept = engine.exchangeRecord().lines();
    ASSERT_GE(kept.size(), before + expected.size());
    std::lock_guard lock(follower.mutex);
    EXPECT_EQ(follower.heard.size(), kept.size() - before);
    for (size_t i = 0; i < follower.heard.size() && before + i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(follower.heard[i].text, kept[before + i].text);
        EXPECT_EQ(follower.heard[i].direction, kept[before + i].direction);
        EXPECT_LE(kept[before + i - (i > 0 ? 1 : 0)].time, kept[before + i].time);
        EXPECT_EQ(follower.heard[i].text.find_first_of("\r\n"), std::string::npos);
        for (const char* secret : {"7294", "4321"})
            EXPECT_EQ(follower.heard[i].text.find(secret), std::string::npos);
        if (i < expected.size()) {
            EXPECT_EQ(follower.heard[i].direction, expected[i].first);
            EXPECT_EQ(follower.heard[i].text, expected[i].second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, Exchange, ::testing::Values(Line::pty, Line::rfc2217), lineName);

// A session that runs for days cannot fill the memory: the oldest lines give way.
TEST(ExchangeRecordBound, ALongSessionKeepsOnlyItsLastLines) {
    ExchangeRecord record;
    constexpr size_t beyond = 5;
    for (size_t i = 0; i < ExchangeRecord::capacity + beyond; ++i)
        record.add(ExchangeDirection::sent, "AT" + std::to_string(i) + "\r");
    const std::vector<ExchangeLine> kept = record.lines();
    ASSERT_EQ(kept.size(), ExchangeRecord::capacity);
    EXPECT_EQ(kept.front().text, "AT" + std::to_string(beyond));
    EXPECT_EQ(kept.back().text, "AT" + std::to_string(ExchangeRecord::capacity + beyond - 1));
}

// The receive thread holds the read with the echo while the rest of the answer reaches the
// port: what came before the time-out fell due ends the exchange, whatever it ends it with.
TEST(ScriptedExchange, AnAnswerWaitingInThePortWhenTheTimeOutFallsDueEndsItsExchange) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* command;
        const char* echo;
        const char* rest;
        int result;
        ExchangeEnd end;
        const char* answer;
    };
    const Case cases[] = {
        {"AT answer", EngineMode::comEngineModeAT, "**bname", "AT**bname\r\n", "Line-7\r\nOK\r\n",
         1, ExchangeEnd::success, "Line-7"},
        {"AT error", EngineMode::comEngineModeAT, "**bpin", "AT**bpin\r\n", "-ERR write only\r\n",
         0, ExchangeEnd::errorLine, ""},
        {"prompt", EngineMode::comEngineModeConf, "save", "save\r\n", "#", 1, ExchangeEnd::success,
         ""},
        {"answer and prompt", EngineMode::comEngineModeConf, "br", "br\r\n", "8\r\n#", 1,
         ExchangeEnd::success, "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedModule module([&](const std::string& command) -> std::string {
            const bool conf = c.mode == EngineMode::comEngineModeConf;
            if (command == (conf ? "" : "AT") + std::string(c.command))
                return c.echo;
            return command + (conf ? "\r\n#" : "\r\nOK\r\n");
        });
        HoldingEngine engine;
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        ASSERT_TRUE(engine.openPort());
        engine.setMode(c.mode);
        std::string answer = "untouched";
        EXPECT_EQ(heldExchange(engine, c.command, answer, [&] { module.send(c.rest); }), c.result);
        EXPECT_EQ(engine.lastExchangeEnd(), c.end);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(engine.query("next", answer), 1);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(engine.unsolicited(), std::vector<std::string>{});
        EXPECT_TRUE(engine.closePort());
    }
}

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

// A module that answers a command only once the wait for it is over and the next command has
// gone out, with its echo and final line: the late echo begins with the next command's text,
// and the next command still gets its own answer, not the rest of that line.
TEST(ScriptedExchange, ALateEchoHoldingTheNextCommandsTextIsNotItsEcho) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* first; // as asked, without the prefix
        const char* next;
        const char* late; // the first command's echo and final line
        const char* own;  // the next command's echo, answer and final line
        bool oneChunk;
    };
    const Case cases[] = {
        {"AT mode, apart", EngineMode::comEngineModeAT, "**bname=Foo", "**bname",
         "AT**bname=Foo\r\nOK\r\n", "AT**bname\r\nFoo\r\nOK\r\n", false},
        {"AT mode, one chunk", EngineMode::comEngineModeAT, "**bname=Foo", "**bname",
         "AT**bname=Foo\r\nOK\r\n", "AT**bname\r\nFoo\r\nOK\r\n", true},
        {"configuration mode, apart", EngineMode::comEngineModeConf, "bname=Foo", "bname",
         "bname=Foo\r\n#", "bname\r\nFoo\r\n#", false},
        {"configuration mode, one chunk", EngineMode::comEngineModeConf, "bname=Foo", "bname",
         "bname=Foo\r\n#", "bname\r\nFoo\r\n#", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = c.mode == EngineMode::comEngineModeAT ? "AT" : "";
        std::atomic<ScriptedModule*> self{nullptr};
        ScriptedModule module([&](const std::string& command) -> std::string {
            // The first command is answered only when the next one comes.
            if (command != prefix + c.next)
                return "";
            if (c.oneChunk)
                return std::string(c.late) + c.own;
            self.load()->send(c.late);
            return c.own;
        });
        self.store(&module);
        RecordingEngine engine;
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        ASSERT_TRUE(engine.openPort());
        engine.setMode(c.mode);
        std::string answer = "untouched";
        EXPECT_EQ(engine.query(c.first, answer, 0, 300), 0);
        EXPECT_EQ(engine.query(c.next, answer), 1);
        EXPECT_EQ(answer, "Foo");
        EXPECT_EQ(module.commands(), (std::vector{prefix + c.first, prefix + c.next}));
        EXPECT_EQ(engine.unsolicited(), std::vector<std::string>{});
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
    // The last tries may still be on their way to the module, which reads them on a thread
    // of its own.
    EXPECT_TRUE(module.waitForCommands(31));
    const auto commands = module.commands();
    ASSERT_EQ(commands.size(), 31u);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ""), 30);
    EXPECT_TRUE(engine.closePort());
}

} // namespace
} // namespace engine::test
