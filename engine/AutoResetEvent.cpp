/*
 * A mutex-guarded flag with a condition variable; signals set before a wait do not add up.
 */
#include "AutoResetEvent.h"

namespace engine {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return signalled_; }))
        return false;
    // Cleared under the lock that saw it set, so two waiters cannot share one signal.
    signalled_ = false;
    return true;
}

} // namespace engine
