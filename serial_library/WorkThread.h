// A thread that sleeps until one of up to 16 events is set and hands its index to onEvent.
#pragma once

#include "SafeList.h"
#include "platform/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace serwire {

class CWorkThread : public _listitem {
public:
    static constexpr int maxHandles = 16;

    CWorkThread() = default;
    // Waits for a thread that missed its stop time-out: the object outlives its thread.
    ~CWorkThread() override;
    CWorkThread(const CWorkThread&) = delete;
    CWorkThread& operator=(const CWorkThread&) = delete;

    virtual void run();
    virtual int start(size_t stackSize);
    // Returns after the time-out at the latest; a thread still busy then is left to finish on
    // its own and is joined when the object goes or starts again.
    virtual int stop(uint32_t timeoutMs);
    virtual void onEvent(int index) = 0;
    virtual void beforeWait() = 0;
    virtual bool waitStep();
    virtual void signalStop();
    // Shown by ps and debuggers; at most 15 characters.
    virtual const char* threadName() const { return "serwire-work"; }

    int addHandle(Event* event);
    int handleCount() const { return handleCount_; }
    bool hasThread() const { return thread_.joinable(); }
    // True once the thread has left run() (or when there is none).
    bool threadEnded() const { return ended_.load(std::memory_order_acquire); }
    bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // The last stop timed out and the thread still runs.
    bool abandoned() const { return abandoned_; }
    // Asks the thread to stop and waits for it without limit; derived destructors call it so
    // that a late handler never runs on a half-destroyed object.
    void joinForDestruction();

protected:
    bool onThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // For handlers that wait on something else and must still hear a stop.
    int stopSignalFd() const { return stopSignal_ ? stopSignal_->fd() : -1; }

private:
    void release();
    bool finishAbandoned();

    std::unique_ptr<Event> stopSignal_;
    std::unique_ptr<Event> exitSignal_;
    std::thread thread_;
    unsigned long threadHandle_ = 0;
    int handleCount_ = 1;
    Event* handles_[maxHandles] = {};
    std::atomic<bool> runningFlag_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{true};
    bool abandoned_ = false;
};

} // namespace serwire
