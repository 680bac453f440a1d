// One-shot or periodic timer whose callback runs on the process's one timer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace firmware {

class MediaTimer {
public:
    using Callback = void (*)(uintptr_t context, MediaTimer* timer, uintptr_t argument);

    MediaTimer() = default;
    // Stops the timer and waits for a callback of it that is under way (unless the
    // destruction happens inside that callback), so none can run on a destroyed object.
    ~MediaTimer();
    MediaTimer(const MediaTimer&) = delete;
    MediaTimer& operator=(const MediaTimer&) = delete;

    bool start(uint32_t periodMs, uintptr_t context, Callback callback, uintptr_t argument,
               bool periodic);
    bool startTimer(uint32_t periodMs, bool periodic);
    void stopTimer();
    bool cancel();
    bool restart();
    bool running() const { return timerId_.load(std::memory_order_acquire) != 0; }

    // Run by the timer thread when the timer with this id expires.
    void expire(uint64_t id);

private:
    std::mutex fields_; // context, callback and argument may change while the timer runs
    uintptr_t context_ = 0;
    Callback callback_ = nullptr;
    uintptr_t argument_ = 0;
    std::atomic<uint64_t> timerId_{0};
    std::atomic<uint32_t> period_{0};
    std::atomic<bool> periodic_{false};
};

} // namespace firmware
