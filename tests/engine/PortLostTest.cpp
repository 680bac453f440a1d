// The port going away under the engine (an adapter unplugged, a network port closed): what
// runs ends at once, and the port closes cleanly afterwards.
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

class PortLost : public ::testing::TestWithParam<Line> {
protected:
    // window: how long the module offers its configuration mode after power-on.
    void start(Ms window) {
        sim =
            std::make_unique<SimPort>(GetParam(), std::vector<qsim::ModuleDescription>{{}}, window);
        engine = makeEngine(&listener);
        engine->setPortName(sim->portName());
    }
    // Cuts the line as soon as the transcript shows `line`.
    std::jthread dropAfter(const std::string& line) {
        return std::jthread([this, line] {
            if (sim->transcriptHas(line, kLong))
                sim->call("drop");
        });
    }
    // Closing needs no second try and leaves nothing open.
    void expectCleanClose() {
        EXPECT_TRUE(engine->closePort());
        EXPECT_FALSE(engine->isPortOpen());
        EXPECT_FALSE(engine->closePort());
    }

    RecordingListener listener;
    std::unique_ptr<SimPort> sim;
    std::unique_ptr<ModuleEngine> engine;
};

TEST_P(PortLost, ARunningExchangeEndsAtOnce) {
    start(Ms(200));
    ASSERT_TRUE(engine->openForAtCommands());
    ASSERT_TRUE(engine->setBaudRate(9600));
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(sim->statusHas("mode=at"));
    ASSERT_EQ(sim->call("fault slow 60000"), "ok"); // it would never answer in time
    std::jthread dropper = dropAfter("< ATi");
    std::string answer = "untouched";
    EXPECT_EQ(engine->query("i", answer, 0, 60000), 0);
    EXPECT_EQ(engine->lastExchangeEnd(), ExchangeEnd::portLost);
    EXPECT_EQ(answer, "untouched");
    EXPECT_TRUE(engine->portLost());
    EXPECT_TRUE(listener.waitFor([](const auto& n) { return n.portLost == 1; }));
    // Nothing is sent any more, and nothing waits.
    EXPECT_EQ(engine->query("", answer, 0, 60000), 0);
    EXPECT_EQ(engine->lastExchangeEnd(), ExchangeEnd::portLost);
    expectCleanClose();
}

// To the desktop the module has gone, as when it is switched off.
TEST_P(PortLost, ActivationStopsAndTheModuleCountsAsGone) {
    start(Ms(4000));
    engine->setReportInactive(true);
    ASSERT_TRUE(engine->openForDetection());
    ASSERT_EQ(sim->call("fault no-prompt on"), "ok");
    std::jthread dropper = dropAfter("escape ignored");
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(listener.waitFor([](const auto& n) { return n.portLost == 1 && n.inactive == 1; }));
    expectCleanClose();
    const auto counts = listener.counts();
    EXPECT_TRUE(counts.startupFailures.empty()) << "the lost port is the only notice";
    EXPECT_EQ(counts.identified + counts.unsupported, 0);
    EXPECT_EQ(counts.inactive, 1);
}

TEST_P(PortLost, AWaitingLoaderHearsOfItAtOnce) {
    struct Upload {
        static void firmware(void* self, int timedOut) {
            auto* u = static_cast<Upload*>(self);
            std::lock_guard lock(u->mutex);
            u->outcomes.push_back(timedOut);
            u->changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> outcomes;
    } upload;
    start(Ms(200));
    ASSERT_TRUE(engine->openForAtCommands());
    ASSERT_EQ(sim->call("fault loader-delay 60"), "ok");
    ASSERT_EQ(sim->call("set saved br 8"), "ok");
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(sim->statusHas("mode=at line=115200"));
    std::jthread dropper = dropAfter("< at**flash");
    ASSERT_TRUE(engine->startFirmwareActivation(&Upload::firmware, &upload));
    std::unique_lock lock(upload.mutex);
    ASSERT_TRUE(upload.changed.wait_for(lock, kLong, [&] { return !upload.outcomes.empty(); }));
    EXPECT_EQ(upload.outcomes, std::vector<int>{ModuleEngine::firmwarePortLost});
    lock.unlock();
    expectCleanClose();
}

// No exchange waits when the line goes: idle in AT mode, or pulled by the last line of a
// write, "go", which nothing answers. The notice still comes, before anyone closes.
TEST_P(PortLost, ALineLostWithNothingOutstandingIsStillReported) {
    struct Moment {
        const char* name;
        Ms window;
        std::function<void()> strike;
    };
    const Moment moments[] = {
        {"idle in AT mode", Ms(200),
         [this] {
             ASSERT_TRUE(engine->openForAtCommands());
             ASSERT_EQ(sim->call("power on"), "ok");
             ASSERT_TRUE(sim->statusHas("mode=at"));
             ASSERT_EQ(sim->call("drop"), "ok");
         }},
        {"pulled by the write's \"go\"", Ms(4000),
         [this] {
             ASSERT_TRUE(engine->openForDetection());
             ASSERT_EQ(sim->call("power on"), "ok");
             ASSERT_TRUE(listener.waitForIdentification());
             // "conf", its prompt, the serial words, "save", then "go".
             const auto lines = 2 + SerialSettings::words.size() + 2;
             ASSERT_EQ(sim->call("fault drop-after " + std::to_string(lines)), "ok");
             EXPECT_TRUE(engine->writeParameterSet(-1));
             ASSERT_TRUE(sim->transcriptHas("cable pulled as <go>"));
         }},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        // The old simulator clears the port map as it goes: it goes first.
        engine.reset();
        sim.reset();
        listener.reset();
        start(m.window);
        m.strike();
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(listener.waitFor([](const auto& n) { return n.portLost == 1; }));
        EXPECT_TRUE(engine->portLost());
        expectCleanClose();
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, PortLost, ::testing::Values(Line::pty, Line::rfc2217), lineName);

} // namespace
} // namespace engine::test
