// A page's module work on a thread of its own. The page owns its worker as its last member:
// destroying the page (Cancel, the window closed) asks the job to stop and waits for it, so a
// job never outlives the page or the sheet it reports to. A job touches neither; what it
// reports reaches the page on the user-interface thread, in the order issued, and not at all
// once the page has gone.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace wizard {

class PageWorker {
public:
    // receiver: the page; reports run on its thread.
    explicit PageWorker(QObject& receiver);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    // User-interface thread. Waits for an earlier job (which has as good as ended when the
    // page asks for the next one), then runs this one.
    void start(std::function<void(std::stop_token)> job);
    // Asks the job to stop at its next check and waits for it to end.
    void stop();
    bool isRunning() const;

    // Any thread; from a job, the only way it reaches the page or its sheet.
    void report(std::function<void()> call);

private:
    QObject& receiver_;
    std::jthread thread_;
    std::atomic<bool> running_{false};
};

} // namespace wizard
