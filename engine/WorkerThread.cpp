#include "WorkerThread.h"

#include "trace/Trace.h"

#include <system_error>

namespace engine {

WorkerThread::~WorkerThread() {
    stopAndJoin();
    // A worker that ends the holder from inside itself must not be joined by itself.
    if (thread_.joinable())
        thread_.detach();
}

bool WorkerThread::start(Routine routine) {
    stopAndJoin();
    if (thread_.joinable())
        return false; // started from inside the running routine
    try {
        thread_ = std::jthread(std::move(routine));
    } catch (const std::system_error& e) {
        trace::debugOut(trace::levelError, "! cannot start worker: %s", e.what());
        return false;
    }
    return true;
}

void WorkerThread::stopAndJoin() {
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    if (!onWorker())
        thread_.join();
}

} // namespace engine
