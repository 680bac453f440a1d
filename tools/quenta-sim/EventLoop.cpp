#include "EventLoop.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qsim {

EventLoop::EventLoop() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void EventLoop::watch(int fd, short events, std::function<void(short)> callback) {
    watches_[fd] = Watch{events, nextGeneration_++, std::move(callback)};
}

void EventLoop::setEvents(int fd, short events) {
    auto it = watches_.find(fd);
    if (it != watches_.end()) {
        it->second.events = events;
    }
}

void EventLoop::unwatch(int fd) {
    watches_.erase(fd);
}

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay,
                                    std::function<void()> callback) {
    return at(Clock::now() + delay, std::move(callback));
}

EventLoop::TimerId EventLoop::at(Clock::time_point when, std::function<void()> callback) {
    TimerId id = nextTimer_++;
    timers_.emplace(std::make_pair(when, id), std::move(callback));
    timerIndex_.emplace(id, when);
    return id;
}

void EventLoop::cancel(TimerId id) {
    auto it = timerIndex_.find(id);
    if (it == timerIndex_.end()) {
        return;
    }
    timers_.erase(std::make_pair(it->second, id));
    timerIndex_.erase(it);
}

void EventLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(postMutex_);
        posted_.push_back(std::move(fn));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void EventLoop::stop() {
    stopping_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void EventLoop::runDueTimers(Clock::time_point until) {
    // A callback may add or cancel timers, so take one at a time.
    while (!timers_.empty() && timers_.begin()->first.first <= until && !stopping_.load()) {
        auto node = timers_.extract(timers_.begin());
        timerIndex_.erase(node.key().second);
        node.mapped()();
    }
}

bool EventLoop::timerDue(Clock::time_point by) const {
    return !timers_.empty() && timers_.begin()->first.first <= by;
}

void EventLoop::runPosted() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(postMutex_);
        batch.swap(posted_);
    }
    for (auto& fn : batch) {
        fn();
    }
}

EventLoop::Clock::time_point EventLoop::pollAndDispatch(int timeoutMs) {
    fds_.clear();
    generations_.clear();
    fds_.push_back(pollfd{wake_.get(), POLLIN, 0});
    generations_.push_back(0);
    for (const auto& [fd, w] : watches_) {
        fds_.push_back(pollfd{fd, w.events, 0});
        generations_.push_back(w.generation);
    }
    const int ready = ::poll(fds_.data(), fds_.size(), timeoutMs);
    const auto polled = Clock::now();
    if (ready < 0) {
        if (errno == EINTR) {
            return polled;
        }
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds_[0].revents != 0) {
        runPosted();
    }
    for (std::size_t i = 1; i < fds_.size() && !stopping_.load(); ++i) {
        if (fds_[i].revents == 0) {
            continue;
        }
        // The descriptor may have been replaced by an earlier callback of this round.
        auto it = watches_.find(fds_[i].fd);
        if (it == watches_.end() || it->second.generation != generations_[i]) {
            continue;
        }
        auto callback = it->second.callback;
        callback(fds_[i].revents);
    }
    return polled;
}

void EventLoop::run() {
    // When the descriptors were last looked at: what they did not hold then came later.
    Clock::time_point looked = Clock::now();
    while (!stopping_.load()) {
        runDueTimers(looked);
        if (stopping_.load()) {
            break;
        }
        const auto now = Clock::now();
        if (timerDue(now)) {
            // These fell due while the loop was busy or not even scheduled. Bytes waiting now
            // may have arrived before them, as a module would have had them: they go first,
            // so that a time limit is never judged by how late the simulator ran.
            looked = pollAndDispatch(0);
            continue;
        }
        int timeout = -1;
        if (!timers_.empty()) {
            auto ms =
                std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.first - now)
                    .count();
            timeout = ms < 0 ? 0 : static_cast<int>(ms);
        }
        looked = pollAndDispatch(timeout);
    }
}

} // namespace qsim
