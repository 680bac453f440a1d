/*
 * Serves timers from one thread, started at the first schedule. queue_ holds the entries by
 * deadline and deadlines_ leads from an id to its deadline; both change together under mutex_. The
 * loop sleeps until the earliest deadline, takes that entry out and calls expire on its timer.
 */
#include "TimerThread.h"

#include "MediaTimer.h"

#include <system_error>

namespace firmware {

TimerThread& TimerThread::instance() {
    static TimerThread service;
    return service;
}

TimerThread::~TimerThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

uint64_t TimerThread::schedule(MediaTimer* timer, uint32_t periodMs, bool periodic) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return 0;
        }
    }
    const uint64_t id = nextId_++;
    const auto period = std::chrono::milliseconds(periodMs);
    const auto due = Clock::now() + period;
    queue_.emplace(due, Entry{timer, id, period, periodic});
    deadlines_.emplace(id, due);
    // The new deadline may be earlier than the one the loop is sleeping towards.
    wake_.notify_all();
    return id;
}

void TimerThread::cancel(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto d = deadlines_.find(id);
    if (d == deadlines_.end())
        return; // already fired: harmless
    // Several timers can share a deadline, so the id picks the right one.
    auto [first, last] = queue_.equal_range(d->second);
    for (auto it = first; it != last; ++it)
        if (it->second.id == id) {
            queue_.erase(it);
            break;
        }
    deadlines_.erase(d);
}

void TimerThread::waitForCallback(const MediaTimer* timer) {
    // A callback that waited here for itself would never return.
    if (onTimerThread())
        return;
    std::unique_lock lock(mutex_);
    callbackDone_.wait(lock, [&] { return inCallback_ != timer; });
}

void TimerThread::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = queue_.begin()->first;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        const Entry entry = queue_.begin()->second;
        queue_.erase(queue_.begin());
        deadlines_.erase(entry.id);
        // Queued again before the callback, so that the callback can cancel its own timer. With a
        // 100 ms period, one due at 1000 is next due at 1100, even if its callback ends at 1030.
        if (entry.periodic) {
            // Periods count from the deadline, not from the callback, so they do not drift.
            const auto next = due + entry.period;
            queue_.emplace(next, entry);
            deadlines_.emplace(entry.id, next);
        }
        inCallback_ = entry.timer;
        // Released because the callback may schedule or cancel, which lock mutex_; inCallback_
        // marks the timer as busy meanwhile.
        lock.unlock();
        entry.timer->expire(entry.id);
        lock.lock();
        inCallback_ = nullptr;
        callbackDone_.notify_all();
    }
}

} // namespace firmware
