// Where a received line ends now that the engine takes every read as it comes: a final line
// ends its exchange when it is there, whatever the reads it came in; other text without a
// line end still waits for the silence that ends a chunk.
#include "RecordingEngine.h"
#include "support/EngineTestSupport.h"
#include "support/Eventually.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>

namespace engine::test {
namespace {

// Counts the reads the library hands over, so that a peer can send its next byte only once
// the last one has been taken on its own. The count comes first: the next byte may then be
// on its way while the engine still looks at the last, as on a steady line.
class ReadCountingEngine : public RecordingEngine {
public:
    std::size_t reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool waitForReadsBeyond(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLong, [&] { return reads_ > n; });
    }
    // The longest time between two reads: a loaded machine may hold the peer up for longer
    // than the silence that ends a chunk, and then a line may rightly end there.
    std::chrono::steady_clock::duration longestGap() {
        std::lock_guard lock(mutex_);
        return longestGap_;
    }

protected:
    void onDataReceived(std::span<const uint8_t> bytes) override {
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            const auto now = std::chrono::steady_clock::now();
            if (reads_ > 1)
                longestGap_ = std::max(longestGap_, now - lastRead_);
            lastRead_ = now;
        }
        changed_.notify_all();
        RecordingEngine::onDataReceived(bytes);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reads_ = 0;
    std::chrono::steady_clock::time_point lastRead_;
    std::chrono::steady_clock::duration longestGap_{};
};

// A module played by the test whose answers reach the engine one byte per read.
struct ByteByByteModule {
    explicit ByteByByteModule(std::function<std::string(const std::string&)> answer)
        : module([this, answer = std::move(answer)](const std::string& command) {
              sendByteByByte(answer(command));
              return std::string();
          }) {
        EXPECT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        EXPECT_TRUE(engine.openPort());
    }
    ~ByteByByteModule() {
        if (engine.isPortOpen()) {
            EXPECT_TRUE(engine.closePort());
        }
    }
    void sendByteByByte(const std::string& text) {
        for (const char c : text) {
            const std::size_t before = engine.reads();
            module.send(std::string(1, c));
            EXPECT_TRUE(engine.waitForReadsBeyond(before));
        }
    }

    ReadCountingEngine engine;
    ScriptedModule module;
};

// Byte by byte, an answer takes many thread switches, each of which a loaded machine may hold
// up: the time-out is far beyond what any answer takes, so only a lost answer runs into it.
constexpr uint32_t kSlowMachine = 30000;

TEST(ReadEnd, AnswersThatArriveOneByteAtATimeEndTheirExchangesAsWhole) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* command;
        std::string reply;
        int result;
        const char* answer;
    };
    const Case cases[] = {
        {"AT answer", EngineMode::comEngineModeAT, "i", "ATi\r\nQuentaX module\r\nOK\r\n", 1,
         "QuentaX module"},
        {"AT error", EngineMode::comEngineModeAT, "**br", "AT**br\r\nERROR\r\n", 0, ""},
        {"prompt after the answer", EngineMode::comEngineModeConf, "br", "br\r\n4\r\n#", 1, "4"},
        {"prompt right after the echo", EngineMode::comEngineModeConf, "br=7", "br=7\r\n#", 1, ""},
        {"prompt after the bare line end", EngineMode::comEngineModeConf, "", "\r\n#", 1, ""},
        // The reason after "-ERR" is part of the error line, and the prompt that follows
        // belongs to the error: neither may end or become anything else.
        {"error line with its reason", EngineMode::comEngineModeConf, "br=9",
         "br=9\r\n-ERR bad value\r\n#", 0, ""},
        {"stale answer before the echo", EngineMode::comEngineModeConf, "dbits",
         "7\r\n#dbits\r\n8\r\n#", 1, "8"},
        {"stale OK before the echo", EngineMode::comEngineModeAT, "**dbits",
         "OK\r\nAT**dbits\r\n8\r\nOK\r\n", 1, "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool conf = c.mode == EngineMode::comEngineModeConf;
        ByteByByteModule peer([&](const std::string& command) {
            if (command == (conf ? "" : "AT") + std::string(c.command))
                return c.reply;
            return command + (conf ? "\r\n#" : "\r\nOK\r\n");
        });
        peer.engine.setMode(c.mode);
        std::string answer;
        EXPECT_EQ(peer.engine.query(c.command, answer, 0, kSlowMachine), c.result);
        EXPECT_EQ(answer, c.answer);
        // The exchange after it is its own, and no piece of the last answer was left over.
        EXPECT_EQ(peer.engine.query("next", answer, 0, kSlowMachine), 1);
        EXPECT_EQ(answer, "");
        // The bytes after each final line have been taken too.
        ASSERT_TRUE(peer.module.waitForCommands(2));
        EXPECT_EQ(peer.engine.unsolicited(), std::vector<std::string>{});
    }
}

// Nothing awaited: text without a line end reaches the caller as one line once the line is
// silent, even when its bytes came in reads of their own; at most a chunk's worth of it, as
// before.
TEST(ReadEnd, TextWithoutLineEndComesAsOneLineAfterTheSilence) {
    struct Case {
        EngineMode mode;
        std::string sent;
        bool byteByByte;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {EngineMode::comEngineModeAT, "CC", true, {"CC"}},
        {EngineMode::comEngineModeConf, "\r\n#", true, {"#"}},
        {EngineMode::comEngineModeAT, "ready\r\nhal", true, {"ready", "hal"}},
        {EngineMode::comEngineModeAT,
         std::string(1500, 'x'),
         false,
         {std::string(1024, 'x'), std::string(476, 'x')}},
    };
    // The engine's silence that ends a chunk.
    constexpr auto kSilence = std::chrono::milliseconds(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 16));
        std::string text;
        for (const auto& line : c.lines)
            text += line;
        // A try in which the peer was held up past the silence proves only that no byte was
        // lost; the next try may keep pace.
        for (int attempt = 0; attempt < 5; ++attempt) {
            ByteByByteModule peer([](const std::string&) { return std::string(); });
            peer.engine.setMode(c.mode);
            if (c.byteByByte)
                peer.sendByteByByte(c.sent);
            else
                peer.module.send(c.sent);
            const auto joined = [&] {
                std::string all;
                for (const auto& line : peer.engine.unsolicited())
                    all += line;
                return all;
            };
            ASSERT_TRUE(
                testing_support::eventually([&] { return joined().size() >= text.size(); }, kLong));
            EXPECT_EQ(joined(), text);
            if (!c.byteByByte || peer.engine.longestGap() < kSilence) {
                EXPECT_EQ(peer.engine.unsolicited(), c.lines);
                break;
            }
        }
    }
}

// The final line ends the exchange at once. The module goes on talking after it (a NUL a
// millisecond, which text lines leave out), so the line never falls silent: waiting for the
// silence or for a full chunk, the exchange would end only after a chunk's worth of bytes.
TEST(ReadEnd, TheFinalLineEndsTheExchangeWhileTheLineStaysBusy) {
    constexpr int kChunk = 1024;
    struct Case {
        EngineMode mode;
        const char* command;
        const char* reply;
    };
    for (const auto& c : {Case{EngineMode::comEngineModeAT, "i", "ATi\r\nQuentaX\r\nOK\r\n"},
                          Case{EngineMode::comEngineModeConf, "br", "br\r\n4\r\n#"}}) {
        SCOPED_TRACE(c.reply);
        ScriptedModule module([](const std::string&) { return std::string(); });
        RecordingEngine engine;
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(module.path());
        ASSERT_TRUE(engine.openPort());
        engine.setMode(c.mode);
        std::atomic<bool> answered{false};
        std::atomic<int> filler{0};
        std::jthread talker([&](std::stop_token stop) {
            if (!module.waitForCommands(1))
                return;
            module.send(c.reply);
            while (!stop.stop_requested() && !answered.load() && filler.load() < 2 * kChunk) {
                module.send(std::string(1, '\0'));
                ++filler;
                std::this_thread::sleep_for(1ms); // the pace of a slow line, not a wait
            }
        });
        std::string answer;
        EXPECT_EQ(engine.query(c.command, answer, 0, 10000), 1);
        answered.store(true);
        EXPECT_LT(filler.load(), kChunk / 2);
        talker.request_stop();
        talker.join();
        EXPECT_TRUE(engine.closePort());
    }
}

// Text still waiting for its silence when the port closes goes with the port: the close
// neither waits for it nor hands it over later, and the next opening starts clean.
TEST(ReadEnd, TextWaitingForItsSilenceGoesWithTheClose) {
    ScriptedModule module([](const std::string& command) {
        return command == "AT" ? std::string("AT\r\nOK\r\n") : std::string();
    });
    ReadCountingEngine engine;
    ASSERT_TRUE(engine.loadSerialLibrary());
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    for (std::size_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = engine.reads();
        module.send("half a line");
        ASSERT_TRUE(engine.waitForReadsBeyond(before));
        ASSERT_TRUE(engine.closePort());
        const std::size_t seen = engine.unsolicited().size();
        ASSERT_TRUE(engine.openPort());
        std::string answer;
        EXPECT_EQ(engine.query("", answer, 0, kSlowMachine), 1);
        ASSERT_TRUE(module.waitForCommands(round));
        // Anything of the old opening came before its close.
        EXPECT_EQ(engine.unsolicited().size(), seen);
    }
    EXPECT_TRUE(engine.closePort());
}

// The simulator at its line rate hands the engine its answers a few bytes at a time: the
// whole identification still runs as on a fast line.
TEST(ReadEnd, APacedModuleIsIdentified) {
    for (const Line line : {Line::pty, Line::rfc2217}) {
        SCOPED_TRACE(line == Line::pty ? "pty" : "RFC 2217");
        TempDir dir;
        qsim::Config config = qsim::test::onePort(line, dir);
        config.pace = true;
        qsim::test::RunningSim sim(std::move(config));
        ::setenv("SERWIRE_PORTS", (dir / "ports").c_str(), 1);
        RecordingListener listener;
        auto engine = makeEngine(&listener);
        engine->setPortName("COM5");
        ASSERT_TRUE(engine->openForDetection());
        ASSERT_EQ(sim.call("power on"), "ok");
        ASSERT_TRUE(listener.waitForIdentification());
        EXPECT_EQ(listener.counts().type, DeviceType::quentaX);
        EXPECT_TRUE(sim.statusHas("mode=at"));
        EXPECT_TRUE(engine->closePort());
        ::unsetenv("SERWIRE_PORTS");
    }
}

} // namespace
} // namespace engine::test
