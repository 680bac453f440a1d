/*
 * Builds events on eventfd counters: set() adds to the counter, and reading it brings it back to
 * zero. waitForAny() polls the descriptors and lets consume() decide whether this waiter really
 * got the signal; Event::wait() is the same for a single event. Time-outs become one absolute
 * deadline, so repeated polls do not prolong a wait.
 */
#include "Event.h"

#include "Uninterrupted.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace serwire {

Event::Event(Reset reset, bool initiallySet) : reset_(reset) {
    fd_ = eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0)
        error_ = errno;
}

Event::~Event() {
    if (fd_ >= 0)
        close(fd_);
}

void Event::set() {
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    // A full counter cannot happen with one increment per set; EAGAIN would still mean "set".
    uninterrupted([&] { return write(fd_, &one, sizeof one); });
}

void Event::reset() {
    if (fd_ < 0)
        return;
    // One read takes the whole counter, so three set() calls before it count as one. The
    // descriptor is non-blocking, and an event not set leaves nothing to read.
    uint64_t value;
    uninterrupted([&] { return read(fd_, &value, sizeof value); });
}

bool Event::consume() {
    if (fd_ < 0)
        return false;
    if (reset_ == Reset::manual) {
        // Looks without reading, so the event stays set for other waiters until reset().
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    uint64_t value;
    for (;;) {
        if (read(fd_, &value, sizeof value) == sizeof value)
            return true;
        if (errno != EINTR)
            return false;
    }
}

int pollTimeout(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max())
        return -1;
    // Rounded up: 0.3 ms left gives 1, where 0 would make poll() spin until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

namespace {
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? std::chrono::steady_clock::time_point::max()
                               : std::chrono::steady_clock::now() + timeout;
}
} // namespace

bool Event::wait(std::chrono::milliseconds timeout) {
    Event* self = this;
    return waitForAny(std::span<Event* const>(&self, 1), timeout) == 0;
}

int waitForAny(std::span<Event* const> events, std::chrono::milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    std::vector<pollfd> fds(events.size());
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i)
            fds[i] = pollfd{events[i]->fd(), POLLIN, 0};
        const int rc = poll(fds.data(), fds.size(), pollTimeout(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return -2;
        }
        if (rc == 0)
            return -1;
        // With several events set, the lowest index wins and the others stay set for the next
        // wait.
        for (size_t i = 0; i < events.size(); ++i)
            if ((fds[i].revents & POLLIN) && events[i]->consume())
                return static_cast<int>(i);
        // Another waiter took an automatic event first: wait on.
    }
}

} // namespace serwire
