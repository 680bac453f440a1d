// The engine's deadline thread: calls when a deadline falls due, follows a moved one, and
// stops without a call left under way, also from inside its own call.
#include "engine/DeadlineThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace engine::test {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineThread::Clock;

constexpr auto kLong = 15s;
constexpr auto kNever = std::chrono::hours(1);

struct Calls {
    void add() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLong, [&] { return count >= n; });
    }
    int now() {
        std::lock_guard lock(mutex);
        return count;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

TEST(DeadlineThread, AnEarlierDeadlineReplacesALaterOneAndIsCalledOnce) {
    Calls calls;
    DeadlineThread deadline([&] { calls.add(); });
    deadline.start();
    deadline.setDeadline(Clock::now() + kNever);
    deadline.setDeadline(Clock::now());
    ASSERT_TRUE(calls.waitFor(1));
    deadline.setDeadline(Clock::now());
    ASSERT_TRUE(calls.waitFor(2));
    deadline.stop();
    EXPECT_EQ(calls.now(), 2);
}

TEST(DeadlineThread, StopForgetsTheDeadlineAndNeedsNoStartToBeSafe) {
    Calls calls;
    DeadlineThread deadline([&] { calls.add(); });
    deadline.setDeadline(Clock::now()); // no thread yet: nobody calls
    deadline.stop();
    deadline.start();
    deadline.setDeadline(Clock::now() + kNever);
    deadline.stop(); // at once, not at the deadline
    EXPECT_EQ(calls.now(), 0);
    deadline.start();
    deadline.setDeadline(Clock::now());
    ASSERT_TRUE(calls.waitFor(1));
}

TEST(DeadlineThread, StoppedFromItsOwnCallItEndsAndStartsAgain) {
    Calls calls;
    DeadlineThread* self = nullptr;
    DeadlineThread deadline([&] {
        self->stop();
        calls.add();
    });
    self = &deadline;
    for (int round = 1; round <= 3; ++round) {
        deadline.start();
        deadline.setDeadline(Clock::now());
        ASSERT_TRUE(calls.waitFor(round));
    }
}

} // namespace
} // namespace engine::test
