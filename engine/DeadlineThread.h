// One function, called on a thread of its own when a deadline set from other threads falls
// due. The thread sleeps while no deadline is set, so an idle owner costs no CPU.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace engine {

class DeadlineThread {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineThread(std::function<void()> due) : due_(std::move(due)) {}
    ~DeadlineThread() { stop(); }
    DeadlineThread(const DeadlineThread&) = delete;
    DeadlineThread& operator=(const DeadlineThread&) = delete;

    // start and stop come from the owner's one controlling thread, never at once.
    void start();
    // The deadline set is forgotten; once stop returns no call is under way, unless stop is
    // called from that call itself: the thread then ends when the call returns.
    void stop();
    // A later deadline moves the earlier one; without a started thread nothing is called.
    void setDeadline(Clock::time_point at);

private:
    void run(const std::stop_token& stop);

    std::function<void()> due_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<Clock::time_point> deadline_;
    std::jthread thread_;
};

} // namespace engine
