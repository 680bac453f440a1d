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

void EventLoop::runDueTimers() {
    // A callback may add or cancel timers, so take one at a time.
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now && !stopping_.load()) {
        auto node = timers_.extract(timers_.begin());
        timerIndex_.erase(node.key().second);
        node.mapped()();
    }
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

void EventLoop::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> generations;
    while (!stopping_.load()) {
        runDueTimers();
        if (stopping_.load()) {
            break;
        }
        fds.clear();
        generations.clear();
        fds.push_back(pollfd{wake_.get(), POLLIN, 0});
        generations.push_back(0);
        for (const auto& [fd, w] : watches_) {
            fds.push_back(pollfd{fd, w.events, 0});
            generations.push_back(w.generation);
        }
        int timeout = -1;
        if (!timers_.empty()) {
            auto wait = timers_.begin()->first.first - Clock::now();
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            timeout = ms < 0 ? 0 : static_cast<int>(ms);
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents != 0) {
            runPosted();
        }
        for (std::size_t i = 1; i < fds.size() && !stopping_.load(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // The descriptor may have been replaced by an earlier callback of this round.
            auto it = watches_.find(fds[i].fd);
            if (it == watches_.end() || it->second.generation != generations[i]) {
                continue;
            }
            auto callback = it->second.callback;
            callback(fds[i].revents);
        }
    }
}

} // namespace qsim
