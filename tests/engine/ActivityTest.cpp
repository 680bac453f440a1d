// Module power seen through DSR, debounced, and the other line events, over RFC 2217 (a pty
// has no modem lines).
#include "support/BuildPaths.h"
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

// Runs an engine against a simulated module that is already on and has been reported active once,
// so tests count from active == 1. The engine is declared last and so destroyed first, while the
// listener and the simulator it uses still exist.
class Activity : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeEngine(&listener);
        engine->setPortName(sim.portName());
        ASSERT_TRUE(engine->openForAtCommands());
        ASSERT_EQ(sim.call("power on"), "ok");
        ASSERT_TRUE(listener.waitFor([](const auto& c) { return c.active == 1; }));
    }
    void TearDown() override { EXPECT_TRUE(engine->closePort()); }
    // The module off for a while and on again, as a user's switch does it.
    void powerCycle(Ms off) {
        ASSERT_EQ(sim.call("power off"), "ok");
        std::this_thread::sleep_for(off);
        ASSERT_EQ(sim.call("power on"), "ok");
    }

    SimPort sim{Line::rfc2217};
    RecordingListener listener;
    std::unique_ptr<ModuleEngine> engine;
};

TEST_F(Activity, AShortDropGivesNoNoticeAtAll) {
    engine->setReportInactive(true);
    powerCycle(Ms(300));
    // The wait starts after power is back, so a late notice of either kind would still be caught.
    // One active notice is left over from SetUp, hence more than 1.
    EXPECT_FALSE(
        listener.waitFor([](const auto& c) { return c.active > 1 || c.inactive > 0; }, Ms(1000)));
}

TEST_F(Activity, ALongDropIsReportedOnceAndTheReturnAgain) {
    engine->setReportInactive(true);
    powerCycle(Ms(1000));
    // The second active notice comes after the inactive one, so once it is here both counts can be
    // read.
    ASSERT_TRUE(listener.waitFor([](const auto& c) { return c.active == 2; }));
    const auto counts = listener.counts();
    EXPECT_EQ(counts.inactive, 1);
    EXPECT_EQ(counts.active, 2);
}

TEST_F(Activity, InactiveNoticesOnlyWhenAskedFor) {
    // The same one-second drop as above, but without setReportInactive: only the return is
    // reported.
    powerCycle(Ms(1000));
    ASSERT_TRUE(listener.waitFor([](const auto& c) { return c.active == 2; }));
    EXPECT_EQ(listener.counts().inactive, 0);
}

TEST(LineEvents, OnlyDcdOnReachesTheListenerBesidesDsr) {
    RecordingListener listener;
    // No port is opened; the events are handed straight to the engine.
    ModuleEngine engine(testing_support::runtimeDir());
    engine.setListener(&listener);
    // With value 0 not even event 19 may count as linked.
    for (const uint32_t event : {5u, 19u, 20u, 80u, 81u, 82u, 83u, 99u})
        engine.dispatchLibraryEvent(event, 0, 0, 0);
    EXPECT_EQ(listener.counts().linked, 0);
    for (const uint32_t event : {20u, 80u, 81u, 82u, 83u, 99u})
        engine.dispatchLibraryEvent(event, 1, 0, 0);
    // Of the events sent with value 1, only 19 raises the linked count, and none of them counts as
    // active.
    engine.dispatchLibraryEvent(19, 1, 0, 0);
    const auto counts = listener.counts();
    EXPECT_EQ(counts.linked, 1);
    EXPECT_EQ(counts.active, 0);
}

} // namespace
} // namespace engine::test
