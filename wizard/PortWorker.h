// The wizard's port openings and closings, on a thread of their own: an RFC 2217 open may
// take seconds, and the window must stay responsive meanwhile. Jobs run one after the other
// in the order given, so a close and a later open keep their order. What a job hands back
// runs on the receiver's thread. The owner stops the worker before the receiver goes.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wizard {

class PortWorker {
public:
    // What a job hands back to run on the receiver's thread; may be empty.
    using Report = std::function<void()>;
    using Job = std::function<Report()>;

    // receiver: where reports run; it must outlive this worker.
    explicit PortWorker(QObject& receiver);
    ~PortWorker();
    PortWorker(const PortWorker&) = delete;
    PortWorker& operator=(const PortWorker&) = delete;

    // Any thread; returns at once.
    void run(Job job);
    // Drops the jobs not yet begun and waits for the running one; reports still on their way
    // are dropped too. Nothing runs after it.
    void stop();
    // No job waiting or running.
    bool isIdle() const;
    // Blocks until no job waits or runs (or the worker is stopped); the reports of the jobs
    // are still to run on the receiver's thread.
    void waitUntilIdle();

private:
    void loop(std::stop_token stop);

    QObject& receiver_;
    // Read by every report when it runs: false once the worker has been stopped.
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool stopped_ = false;
    std::jthread thread_; // last: it starts when everything it uses is there
};

} // namespace wizard
