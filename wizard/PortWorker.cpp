#include "wizard/PortWorker.h"

#include <QMetaObject>

namespace wizard {

PortWorker::PortWorker(QObject& receiver)
    : receiver_(receiver), thread_([this](std::stop_token stop) { loop(stop); }) {}

PortWorker::~PortWorker() {
    stop();
}

void PortWorker::run(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PortWorker::stop() {
    std::deque<Job> dropped; // let go of outside the lock
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(jobs_);
    }
    // Before the join: a running job may wait for what a dropped one holds.
    dropped.clear();
    idle_.notify_all();
    // Reports run on the receiver's thread, which is the one that stops the worker.
    *live_ = false;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void PortWorker::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return stopped_ || (jobs_.empty() && !running_); });
}

bool PortWorker::isIdle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !running_;
}

void PortWorker::loop(std::stop_token stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            running_ = false;
            if (jobs_.empty())
                idle_.notify_all();
            if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); }))
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        if (Report report = job()) {
            // The receiver outlives this thread, so posting to it is safe until the join.
            QMetaObject::invokeMethod(
                &receiver_,
                [live = live_, report = std::move(report)] {
                    if (*live)
                        report();
                },
                Qt::QueuedConnection);
        }
    }
}

} // namespace wizard
