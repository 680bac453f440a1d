#include "wizard/PageWorker.h"

#include <QMetaObject>

namespace wizard {

PageWorker::PageWorker(QObject& receiver) : receiver_(receiver) {}

PageWorker::~PageWorker() {
    stop();
}

void PageWorker::start(std::function<void(std::stop_token)> job) {
    stop();
    running_ = true;
    thread_ = std::jthread([this, job = std::move(job)](std::stop_token token) {
        job(token);
        running_ = false;
    });
}

void PageWorker::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool PageWorker::isRunning() const {
    return running_.load();
}

void PageWorker::report(std::function<void()> call) {
    // The receiver outlives the job (its owner waits for the job first); a queued call that
    // has not run when the receiver goes is dropped with it.
    QMetaObject::invokeMethod(&receiver_, std::move(call), Qt::QueuedConnection);
}

} // namespace wizard
