// The process's one timer thread, serving every MediaTimer in deadline order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace firmware {

class MediaTimer;

class TimerThread {
public:
    static TimerThread& instance();

    // 0 when no thread could be had.
    uint64_t schedule(MediaTimer* timer, uint32_t periodMs, bool periodic);
    void cancel(uint64_t id);
    // Waits while a callback of the timer runs on the timer thread (never from that thread).
    void waitForCallback(const MediaTimer* timer);
    bool onTimerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    ~TimerThread();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        MediaTimer* timer;
        uint64_t id;
        std::chrono::milliseconds period;
        bool periodic;
    };

    TimerThread() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable callbackDone_;
    std::multimap<Clock::time_point, Entry> queue_;
    std::map<uint64_t, Clock::time_point> deadlines_;
    uint64_t nextId_ = 1;
    const MediaTimer* inCallback_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace firmware
