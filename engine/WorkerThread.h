// Holder of one worker thread; a new routine, and the holder's end, stop and join the last.
#pragma once

#include <functional>
#include <stop_token>
#include <thread>

namespace engine {

class WorkerThread {
public:
    using Routine = std::function<void(std::stop_token)>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when no thread could be created.
    bool start(Routine routine);
    void requestStop() { thread_.request_stop(); }
    // Asks the routine to stop and waits for it; on the worker itself only asks.
    void stopAndJoin();
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::jthread thread_;
};

} // namespace engine
