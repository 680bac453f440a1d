#pragma once

#include "Fd.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace qsim {

// Single-threaded reactor: everything of the simulator runs inside run(); other threads
// reach it only through post() and stop(). An idle loop sleeps in poll() until the next
// timer is due or a descriptor wakes it.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void watch(int fd, short events, std::function<void(short)> callback);
    void setEvents(int fd, short events);
    void unwatch(int fd);

    TimerId after(std::chrono::milliseconds delay, std::function<void()> callback);
    TimerId at(Clock::time_point when, std::function<void()> callback);
    void cancel(TimerId id);

    // Thread-safe.
    void post(std::function<void()> fn);
    // Thread-safe and async-signal-safe.
    void stop();

    void run();

private:
    struct Watch {
        short events;
        std::uint64_t generation;
        std::function<void(short)> callback;
    };
    // Runs the timers due at or before `until`.
    void runDueTimers(Clock::time_point until);
    bool timerDue(Clock::time_point by) const;
    // One poll of every descriptor, then their callbacks; returns when the poll returned.
    Clock::time_point pollAndDispatch(int timeoutMs);
    void runPosted();

    std::map<int, Watch> watches_;
    std::uint64_t nextGeneration_ = 1;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, Clock::time_point> timerIndex_;
    TimerId nextTimer_ = 1;
    std::vector<pollfd> fds_;
    std::vector<std::uint64_t> generations_;

    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    Fd wake_;
    std::atomic<bool> stopping_{false};
};

} // namespace qsim
