// An event object on an eventfd, so that a thread can wait for several of them and for file
// descriptors in one poll().
#pragma once

#include <chrono>
#include <span>

namespace serwire {

class Event {
public:
    enum class Reset { automatic, manual };

    explicit Event(Reset reset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False when the system had no descriptor to spare; error() then tells why.
    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }
    int fd() const { return fd_; }

    void set();
    void reset();
    // Waits until the event is set; an automatic event is reset by the wait that sees it.
    // A negative time-out waits without limit. True when the event was seen set.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // For a poll() that reported the descriptor readable: takes the signal of an automatic
    // event (false when another waiter took it first); true for a set manual event.
    bool consume();

private:
    Reset reset_;
    int fd_ = -1;
    int error_ = 0;
};

// Waits for the first of the events to be set, in index order, the way a wait for several
// objects reports the lowest one. Returns its index, -1 on time-out, -2 when poll() failed.
int waitForAny(std::span<Event* const> events,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Remaining milliseconds to a deadline, for poll(); -1 for no deadline.
int pollTimeout(std::chrono::steady_clock::time_point deadline);

} // namespace serwire
