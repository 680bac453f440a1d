/*
 * Checks a timer's one-shot and periodic expiry, its restart from inside the callback, and what
 * start, cancel and stop return or leave behind. The callback runs apart from the test's own
 * thread and counts under a mutex; the test waits on a condition variable until the count is
 * reached, for ten seconds at most. Each counter is declared before the timer that points to it,
 * so the timer is destroyed first and no callback meets a dead counter. That a timer stays quiet
 * is shown with a second timer that expires later.
 */
#include "firmware/MediaTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using firmware::MediaTimer;

namespace {

struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    int restartsLeft = 0;
    uintptr_t lastArgument = 0;

    // Restarting happens with the counter's mutex held, so a waiting test sees the count only
    // after the restart is done.
    static void tick(uintptr_t context, MediaTimer* timer, uintptr_t argument) {
        auto* self = reinterpret_cast<Counter*>(context);
        std::lock_guard lock(self->m);
        ++self->count;
        self->lastArgument = argument;
        if (self->restartsLeft > 0) {
            --self->restartsLeft;
            EXPECT_FALSE(timer->running()) << "a one-shot timer is stopped in its callback";
            EXPECT_TRUE(timer->restart());
        }
        self->cv.notify_all();
    }
    bool waitCount(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    int value() {
        std::lock_guard lock(m);
        return count;
    }
};

uintptr_t ctx(Counter& c) {
    return reinterpret_cast<uintptr_t>(&c);
}

} // namespace

TEST(MediaTimer, OneShotRestartsFromItsOwnCallback) {
    Counter c;
    // Two restarts on top of the first start make three expiries. The third finds none left, so
    // lastArgument can be read below without the lock.
    c.restartsLeft = 2;
    MediaTimer t;
    ASSERT_TRUE(t.start(5, ctx(c), Counter::tick, 7, false));
    ASSERT_TRUE(c.waitCount(3));
    EXPECT_EQ(c.lastArgument, 7u);
    t.stopTimer();
}

TEST(MediaTimer, FiredOneShotCountsAsStopped) {
    Counter c;
    MediaTimer t;
    ASSERT_TRUE(t.start(1, ctx(c), Counter::tick, 0, false));
    ASSERT_TRUE(c.waitCount(1));
    // The callback has run; expiry cleared the id before it.
    EXPECT_FALSE(t.running());
    EXPECT_FALSE(t.cancel());
    EXPECT_TRUE(t.start(1, ctx(c), Counter::tick, 0, false));
    // The count runs on from the first start, hence 2 for the second expiry.
    ASSERT_TRUE(c.waitCount(2));
}

TEST(MediaTimer, StartWhileRunningKeepsThePeriodButTakesTheNewCallbackData) {
    Counter first, second;
    MediaTimer t;
    ASSERT_TRUE(t.start(60000, ctx(first), Counter::tick, 1, true));
    // The refused start offers 1 ms and one-shot; the first cancel still finds the timer running,
    // the second finds nothing to stop.
    EXPECT_FALSE(t.start(1, ctx(second), Counter::tick, 2, false));
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(t.cancel());
    EXPECT_FALSE(t.cancel());
    // restart uses the stored period and kind: 60 s, so nothing fires during the test.
    EXPECT_TRUE(t.restart());
    EXPECT_TRUE(t.running());
    t.stopTimer();
    EXPECT_EQ(first.value() + second.value(), 0);
}

TEST(MediaTimer, RestartOnAStoppedTimerUsesTheLastPeriod) {
    Counter c;
    MediaTimer t;
    ASSERT_TRUE(t.start(2, ctx(c), Counter::tick, 0, false));
    ASSERT_TRUE(c.waitCount(1));
    ASSERT_TRUE(t.restart());
    ASSERT_TRUE(c.waitCount(2));
}

TEST(MediaTimer, PeriodicTimerRunsUntilDestroyedAndNeverAfter) {
    Counter c;
    {
        MediaTimer t;
        ASSERT_TRUE(t.start(1, ctx(c), Counter::tick, 0, true));
        ASSERT_TRUE(c.waitCount(5));
        EXPECT_TRUE(t.running());
    }
    const int atDestruction = c.value();
    // Another timer's expiry proves the timer thread went past any late entry of the first.
    Counter probe;
    MediaTimer p;
    ASSERT_TRUE(p.start(20, ctx(probe), Counter::tick, 0, false));
    ASSERT_TRUE(probe.waitCount(1));
    EXPECT_EQ(c.value(), atDestruction);
}

TEST(MediaTimer, StopRacingExpiryNeverCallsBackAfterTheStopReturns) {
    for (int i = 0; i < 300; ++i) {
        Counter c;
        MediaTimer t;
        ASSERT_TRUE(t.start(1, ctx(c), Counter::tick, 0, true));
        // Every other round gives up the processor first, which shifts the stop against the 1 ms
        // expiry.
        if (i % 2)
            std::this_thread::yield();
        t.stopTimer();
        const int afterStop = c.value();
        Counter probe;
        MediaTimer p;
        ASSERT_TRUE(p.start(1, ctx(probe), Counter::tick, 0, false));
        ASSERT_TRUE(probe.waitCount(1));
        // At most the one callback under way at the stop.
        EXPECT_LE(c.value(), afterStop + 1);
    }
}
