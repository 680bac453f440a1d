/*
 * Runs jobs on a page's worker and checks that reports run in order on the thread that started the
 * job, that destroying the page ends a job and discards its report, and that a second job follows
 * the first.
 */
#include "wizard/PageWorker.h"

#include "support/WizardTestSupport.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using wizard::PageWorker;

namespace {

// A page stand-in that owns its worker last, as pages do.
struct Receiver : QObject {
    std::vector<int> reports;
    // Members are destroyed in reverse order, so the worker goes while `reports`, which its calls
    // write to, still exists.
    PageWorker worker{*this};
};

} // namespace

TEST(PageWorker, ReportsArriveOnTheUserInterfaceThreadInOrder) {
    Receiver page;
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> onUiThread{true};
    page.worker.start([&](std::stop_token) {
        for (int i = 0; i < 50; ++i)
            page.worker.report([&, i] {
                onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
                page.reports.push_back(i);
            });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.reports.size() == 50; }, 20000));
    EXPECT_TRUE(onUiThread);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(page.reports[i], i);
    EXPECT_FALSE(page.worker.isRunning());
}

TEST(PageWorker, DestroyingThePageStopsTheJobAndDropsWhatItStillReported) {
    auto page = std::make_unique<Receiver>();
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    std::atomic<int> reportsRun{0};
    // The worker's address is taken now because `page.reset()` nulls the pointer before deleting
    // the page, so `page->worker` in the job would go through null.
    page->worker.start([&, worker = &page->worker](std::stop_token token) {
        {
            std::lock_guard lock(m);
            started = true;
        }
        cv.notify_one();
        // A module exchange that ends only when asked to.
        std::mutex wait;
        std::unique_lock lock(wait);
        std::condition_variable_any().wait(lock, token, [] { return false; });
        worker->report([&] { ++reportsRun; });
    });
    {
        std::unique_lock lock(m);
        // Makes sure the page is destroyed under a job that is already running.
        cv.wait(lock, [&] { return started; });
    }
    page.reset();
    // A report still queued would run here and raise the count.
    wizard_tests::runPostedCalls();
    EXPECT_EQ(reportsRun.load(), 0);
}

TEST(PageWorker, ANewJobWaitsForTheOneBefore) {
    Receiver page;
    std::atomic<int> order{0};
    int first = -1;
    int second = -1;
    page.worker.start([&](std::stop_token) { first = order++; });
    page.worker.start([&](std::stop_token) { second = order++; });
    page.worker.stop();
    // A value of -1 would mean that the job never ran.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}
