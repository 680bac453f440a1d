// The wizard's port worker: jobs in the order given, off the user-interface thread, reports
// back on it, and nothing left running or reporting once it is stopped.
#include "wizard/PortWorker.h"

#include "support/WizardTestSupport.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using wizard::PortWorker;

namespace {

// A job that holds the worker until the test lets it go, as an open of a slow port does.
class Gate {
public:
    // Generous, so that a fault shows as a failure rather than a hang.
    // False when it gave up waiting.
    bool waitOpen() {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }
    void waitEntered() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

} // namespace

TEST(PortWorker, JobsRunInTheOrderGivenOffTheUiThreadAndReportOnIt) {
    QObject sheet;
    PortWorker worker(sheet);
    const auto uiThread = std::this_thread::get_id();
    Gate gate;
    std::mutex m;
    std::vector<std::string> ran; // on the worker
    std::vector<std::string> reported;
    bool jobsOffUi = true;
    bool reportsOnUi = true;
    const auto job = [&](std::string name, bool reports) {
        return [&, name, reports]() -> PortWorker::Report {
            {
                std::lock_guard lock(m);
                ran.push_back(name);
                jobsOffUi = jobsOffUi && std::this_thread::get_id() != uiThread;
            }
            if (!reports)
                return {};
            return [&, name] {
                reportsOnUi = reportsOnUi && std::this_thread::get_id() == uiThread;
                reported.push_back(name);
            };
        };
    };
    // The first job is still running when the others are asked for: the user interface
    // never waits for it, and the close and the open after it keep their places.
    worker.run([&]() -> PortWorker::Report {
        gate.waitOpen();
        return job("open", true)();
    });
    gate.waitEntered();
    worker.run(job("close", false));
    worker.run(job("open again", true));
    EXPECT_FALSE(worker.isIdle());
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 2; }, 20000));
    EXPECT_TRUE(worker.isIdle());
    EXPECT_EQ(ran, (std::vector<std::string>{"open", "close", "open again"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"open", "open again"}));
    EXPECT_TRUE(jobsOffUi);
    EXPECT_TRUE(reportsOnUi);
}

TEST(PortWorker, StoppingWaitsForTheRunningJobAndDropsTheRest) {
    QObject sheet;
    PortWorker worker(sheet);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<bool> released{false};
    int reported = 0;
    worker.run([&]() -> PortWorker::Report {
        released = gate.waitOpen();
        ++ran;
        return [&] {
            ++reported;
        };
    });
    gate.waitEntered();
    // The waiting job lets the running one go when it is dropped, not before.
    struct OpensWhenDropped {
        explicit OpensWhenDropped(Gate& g) : gate(g) {}
        ~OpensWhenDropped() { gate.open(); }
        Gate& gate;
    };
    worker.run([&, dropped = std::make_shared<OpensWhenDropped>(gate)]() -> PortWorker::Report {
        ++ran;
        return {};
    });
    worker.stop();
    EXPECT_TRUE(released.load()) << "the waiting job was dropped while the running one ran";
    EXPECT_EQ(ran.load(), 1) << "the running job ended, the waiting one never began";
    wizard_tests::runPostedCalls();
    EXPECT_EQ(reported, 0) << "a stopped worker's report reaches nobody";
    worker.run([&]() -> PortWorker::Report {
        ++ran;
        return {};
    });
    EXPECT_EQ(ran.load(), 1) << "nothing runs after the stop";
}
