/*
 * Runs a thread that waits on a table of events and passes the index of the one that fired to
 * onEvent(). Slot 0 belongs to the stop signal; addHandle() fills the slots after it, before
 * start(), since the thread reads the table without a lock. stop() raises a flag, sets the stop
 * signal and waits for the exit signal. A thread that misses the time-out is marked abandoned and
 * keeps its events until it can be joined.
 */
#include "WorkThread.h"

#include "trace/Trace.h"

#include <cerrno>
#include <pthread.h>
#include <system_error>

namespace serwire {

using namespace trace;

CWorkThread::~CWorkThread() {
    joinForDestruction();
}

// Does nothing without a joinable thread, so the base destructor may call it again after a derived
// one has. The wait has no limit: a handler that never returns blocks it.
void CWorkThread::joinForDestruction() {
    if (!thread_.joinable())
        return;
    stopRequested_.store(true, std::memory_order_release);
    signalStop();
    thread_.join();
    abandoned_ = false;
    release();
}

// The index returned is the one onEvent() gets: the first event added is 1. The event is not owned
// and must outlive the thread's waiting. With 15 added the table is full and the result is -1.
int CWorkThread::addHandle(Event* event) {
    if (handleCount_ >= maxHandles)
        return -1;
    handles_[handleCount_] = event;
    return handleCount_++;
}

void CWorkThread::signalStop() {
    if (stopSignal_)
        stopSignal_->set();
}

int CWorkThread::start(size_t /*stackSize: the system default serves every caller*/) {
    if (abandoned_ && !finishAbandoned())
        return EBUSY;
    stopSignal_ = std::make_unique<Event>(Event::Reset::automatic);
    exitSignal_ = std::make_unique<Event>(Event::Reset::automatic);
    if (!stopSignal_->valid() || !exitSignal_->valid()) {
        const int code = stopSignal_->valid() ? exitSignal_->error() : stopSignal_->error();
        if (maskHas(maskErrorLines))
            debugOut(levelError, "! create event for thread control failed, %X", code);
        stopSignal_.reset();
        exitSignal_.reset();
        return code;
    }
    handles_[0] = stopSignal_.get();
    // Cleared before the thread exists: a stop() right after start() would otherwise see the old
    // true, skip its timed wait and block in join().
    ended_.store(false, std::memory_order_release);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        ended_.store(true, std::memory_order_release);
        if (maskHas(maskErrorLines))
            debugOut(levelError, " error %X creating thread", e.code().value());
        return e.code().value();
    }
    threadHandle_ = static_cast<unsigned long>(thread_.native_handle());
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "worker thread %lX created", threadHandle_);
    return 0;
}

void CWorkThread::run() {
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    pthread_setname_np(pthread_self(), threadName());
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "CWorkThread() %lX running, waiting for %d events", self, handleCount_);
    runningFlag_.store(true, std::memory_order_release);
    while (runningFlag_.load(std::memory_order_acquire))
        runningFlag_.store(waitStep(), std::memory_order_release);
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "workThread %lX exit", self);
    // The exit signal is the last thing this thread touches of the object.
    Event* exitSignal = exitSignal_.get();
    // Set before the signal, because stop() looks at ended_ once the signal wakes it; the other
    // way round it could take a finished thread for an abandoned one.
    ended_.store(true, std::memory_order_release);
    exitSignal->set();
}

bool CWorkThread::waitStep() {
    beforeWait();
    const int index = waitForAny(std::span<Event* const>(handles_, handleCount_));
    debugOut(levelInfo, "thread %lX, event no. %d signaled",
             static_cast<unsigned long>(pthread_self()), index);
    if (index != 0) {
        onEvent(index);
        return true;
    }
    if (maskHas(maskStateLines))
        debugOut(levelInfo, " wtSignalStop signaled, thread %lX terminates",
                 static_cast<unsigned long>(pthread_self()));
    // The stop signal alone only wakes the thread; the loop ends when the flag is up as well.
    return !stopRequested_.load(std::memory_order_acquire);
}

int CWorkThread::stop(uint32_t timeoutMs) {
    if (thread_.joinable()) {
        if (maskHas(maskStateLines))
            debugOut(levelInfo, " signal stop thread %lX", threadHandle_);
        // Flag first, then signal: the signal is used up by the wait that sees it, so a thread
        // waking before the flag was up would go back to waiting.
        stopRequested_.store(true, std::memory_order_release);
        signalStop();
        if (!ended_.load(std::memory_order_acquire)) {
            if (maskHas(maskStateLines))
                debugOut(levelInfo, " wait for thread/handle %lX/%lX termination", threadHandle_,
                         threadHandle_);
            if (!exitSignal_->wait(std::chrono::milliseconds(timeoutMs)) && maskHas(maskStateLines))
                debugOut(levelInfo, "! timeout for wtSignalExit");
        }
        // Looks at the flag again rather than at the wait's result, as the thread may have ended
        // just after the time-out. Both outcomes return 0; abandoned() tells them apart.
        if (!ended_.load(std::memory_order_acquire)) {
            // No thread can be killed safely: it keeps its events and this object until it
            // returns from its handler and sees the stop request.
            abandoned_ = true;
            return 0;
        }
        thread_.join();
    }
    release();
    return 0;
}

bool CWorkThread::finishAbandoned() {
    if (!ended_.load(std::memory_order_acquire))
        return false;
    thread_.join();
    abandoned_ = false;
    release();
    return true;
}

// Destroys the events the thread waits on, so it may run only when no thread is left. Added
// handles are dropped too, and slot 0 is filled again by the next start().
void CWorkThread::release() {
    stopRequested_.store(false, std::memory_order_release);
    threadHandle_ = 0;
    handleCount_ = 0;
    stopSignal_.reset();
    exitSignal_.reset();
    handles_[0] = nullptr;
    handleCount_ = 1;
}

} // namespace serwire
