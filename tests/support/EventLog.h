// Records a channel's events as its callback receives them, and waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

struct Event {
    uint32_t event;
    uintptr_t p1, p2, p3;
    // Copied during the callback, so a recorded event can be read later without following p2.
    std::vector<uint8_t> data; // the bytes of event 3
};

class EventLog {
public:
    // Pass `&log` as userData and EventLog::callback as the callback.
    static void callback(uintptr_t userData, uint32_t event, uintptr_t p1, uintptr_t p2,
                         uintptr_t p3) {
        auto* self = reinterpret_cast<EventLog*>(userData);
        Event e{event, p1, p2, p3, {}};
        // For event 3, p2 is the address and p3 the length: p3 = 4 copies the four bytes at p2.
        if (event == 3)
            e.data.assign(reinterpret_cast<const uint8_t*>(p2),
                          reinterpret_cast<const uint8_t*>(p2) + p3);
        // The hook is copied under the lock but runs outside it, so it may call events() or
        // setHook() without locking the mutex twice.
        std::function<void(const Event&)> hook;
        {
            std::lock_guard lock(self->mutex_);
            hook = self->hook_;
        }
        if (hook)
            hook(e);
        // Recorded only after the hook returns: a waiter that sees an event knows its hook has
        // finished, while the hook itself does not find the current event in the log.
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(std::move(e));
        self->changed_.notify_all();
    }

    // Waits until pred(events) holds; false after the time-out.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex_);
        // pred runs with the mutex held, so it must use the static helpers on its argument, never
        // events() or received(). Events recorded before the call count too.
        return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
    }
    // count is a total since the log began: after one such event, waiting for the next needs count
    // 2.
    bool waitForEvent(uint32_t event, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return waitFor([&](const std::vector<Event>& ev) { return countOf(ev, event) >= count; },
                       timeout);
    }
    // Sums over the recorded events, so chunks of 3 and 5 bytes satisfy n = 8.
    bool waitForBytes(size_t n) {
        return waitFor([&](const std::vector<Event>& ev) { return receivedOf(ev).size() >= n; });
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<uint32_t> numbers() {
        std::vector<uint32_t> out;
        for (const auto& e : events())
            out.push_back(e.event);
        return out;
    }
    std::vector<uint8_t> received() {
        std::lock_guard lock(mutex_);
        return receivedOf(events_);
    }

    static size_t countOf(const std::vector<Event>& ev, uint32_t event) {
        size_t n = 0;
        for (const auto& e : ev)
            n += e.event == event;
        return n;
    }
    static std::vector<uint8_t> receivedOf(const std::vector<Event>& ev) {
        std::vector<uint8_t> out;
        for (const auto& e : ev)
            out.insert(out.end(), e.data.begin(), e.data.end());
        return out;
    }

    // Runs on the callback's thread before the event is recorded.
    void setHook(std::function<void(const Event&)> hook) {
        // An empty function removes the hook; a callback that has already copied the old one still
        // runs it.
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(const Event&)> hook_;
};

} // namespace testing_support
