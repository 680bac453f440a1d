#include "MediaTimer.h"

#include "TimerThread.h"

namespace firmware {

MediaTimer::~MediaTimer() {
    stopTimer();
    TimerThread::instance().waitForCallback(this);
}

bool MediaTimer::start(uint32_t periodMs, uintptr_t context, Callback callback, uintptr_t argument,
                       bool periodic) {
    {
        std::lock_guard lock(fields_);
        context_ = context;
        callback_ = callback;
        argument_ = argument;
    }
    return startTimer(periodMs, periodic);
}

bool MediaTimer::startTimer(uint32_t periodMs, bool periodic) {
    if (running())
        return false;
    period_.store(periodMs);
    periodic_.store(periodic);
    // Published before the service can fire it, so that expiry finds its own id.
    std::lock_guard lock(fields_);
    const uint64_t id = TimerThread::instance().schedule(this, periodMs, periodic);
    timerId_.store(id, std::memory_order_release);
    return id != 0;
}

void MediaTimer::stopTimer() {
    const uint64_t id = timerId_.exchange(0, std::memory_order_acq_rel);
    if (id != 0)
        TimerThread::instance().cancel(id);
}

bool MediaTimer::cancel() {
    if (!running())
        return false;
    stopTimer();
    return true;
}

bool MediaTimer::restart() {
    stopTimer();
    return startTimer(period_.load(), periodic_.load());
}

void MediaTimer::expire(uint64_t id) {
    Callback callback;
    uintptr_t context;
    uintptr_t argument;
    {
        std::lock_guard lock(fields_);
        if (timerId_.load(std::memory_order_acquire) != id)
            return; // stopped, or started anew, meanwhile
        // A one-shot timer counts as stopped from here on and may be started again inside
        // its own callback.
        if (!periodic_.load())
            timerId_.store(0, std::memory_order_release);
        callback = callback_;
        context = context_;
        argument = argument_;
    }
    if (callback != nullptr)
        callback(context, this, argument);
}

} // namespace firmware
