// An event that releases one wait per signal and then clears itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace engine {

class AutoResetEvent {
public:
    void set();
    void reset();
    // True when the event was signalled within the time-out; the signal is used up.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

} // namespace engine
