#include "DeadlineThread.h"

namespace engine {

void DeadlineThread::start() {
    if (thread_.joinable()) {
        // Still running, or stopped from inside its own call and ending now.
        if (!thread_.get_stop_token().stop_requested() ||
            thread_.get_id() == std::this_thread::get_id())
            return;
        thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void DeadlineThread::stop() {
    {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    if (thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void DeadlineThread::setDeadline(Clock::time_point at) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = at;
    }
    wake_.notify_one();
}

void DeadlineThread::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!deadline_) {
            wake_.wait(lock, stop, [this] { return deadline_.has_value(); });
            continue;
        }
        const Clock::time_point at = *deadline_;
        // Woken early by a moved or forgotten deadline, or by the stop: look again.
        if (wake_.wait_until(lock, stop, at, [&] { return deadline_ != at; }) ||
            stop.stop_requested())
            continue;
        deadline_.reset();
        lock.unlock();
        due_();
        lock.lock();
    }
}

} // namespace engine
