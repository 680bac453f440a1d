/*
 * Tests that notices issued on an engine thread reach the registered dialog later, on the
 * user-interface thread and in order, and that they are dropped once that dialog or the
 * application is gone or the registration has changed. A plain thread plays the engine and is
 * joined before any event runs, which leaves a gap between issue and delivery for the tests to
 * look into or to change things in. runPostedCalls then turns the event loop, and the log of the
 * recording dialog is compared with what should have arrived.
 */
#include "app/ConfiguratorApp.h"
#include "app/MissingParts.h"

#include <QApplication>
#include <QTest>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using app::ConfiguratorApp;
using engine::DeviceType;

namespace {

using Log = std::vector<std::string>;

// Stands in for the wizard or the sheet: records what reaches it and on which thread.
class RecordingDialog : public QObject, public app::EngineNotices {
public:
    // The log belongs to the caller and must outlive the dialog. That way it can still be read
    // after a test has destroyed the dialog.
    explicit RecordingDialog(Log& heard) : heard_(heard) {}
    void onModuleActive() override { note("active"); }
    void onModuleInactive() override { note("inactive"); }
    void onModuleIdentified() override { note("identified"); }
    void onUnsupportedModule(const std::string& identification) override {
        note("unsupported " + identification);
    }
    void onLinkConnected() override { note("link"); }
    void onStartupFailed(engine::StartupFailure why) override {
        note("startup failed " + std::to_string(static_cast<int>(why)));
    }
    void onPortLost() override { note("port lost"); }

    // Stays true once set, so one notice on a wrong thread is enough to fail the test.
    bool heardOffUiThread = false;

private:
    void note(std::string what) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            heardOffUiThread = true;
        heard_.push_back(std::move(what));
    }
    Log& heard_;
};

std::unique_ptr<ConfiguratorApp> makeApp() {
    return std::make_unique<ConfiguratorApp>(std::make_unique<app::MissingDialogs>());
}

// Calls posted to the user-interface thread run in the order posted, so once this one has
// run every notice posted before it has been delivered or dropped.
void runPostedCalls() {
    bool done = false;
    // The connection must be queued: called directly from this thread, the function would run at
    // once, ahead of the notices still waiting.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 20000));
}

} // namespace

TEST(EngineNotices, ReachTheDialogOnTheUserInterfaceThreadInTheOrderIssued) {
    Log heard;
    RecordingDialog dialog(heard);
    auto app = makeApp();
    app->registerNoticeTarget(&dialog);

    struct Round {
        DeviceType type;
        std::string text;
    };
    // Two rounds with different values show that the later device type wins, while the failed
    // commands of both are kept.
    const Round rounds[] = {{DeviceType::quentaM, "QM-1"}, {DeviceType::quentaK2, "QK-22"}};
    std::thread engineThread([&] {
        for (const Round& r : rounds) {
            // The engine's texts are gone once its notice returns.
            std::string text = r.text;
            app->onModuleActive();
            app->setDeviceType(r.type);
            app->onModuleIdentified();
            app->onUnsupportedModule(text);
            app->onLinkConnected();
            app->addFailedCommand(text);
            // Overwrites the characters the notices were given. A notice that had kept a reference
            // instead of a copy would later report #### in place of QM-1.
            text.assign(text.size(), '#');
            app->onStartupFailed(engine::StartupFailure::wentSilent);
            app->onPortLost();
            app->onModuleInactive();
        }
    });
    // After the join this thread can read the log and the application's state without a race, and
    // no event loop has run yet.
    engineThread.join();

    // What the application keeps is there before any event runs: the transfer result is
    // shown straight after the write, before the event loop turns again.
    EXPECT_EQ(app->deviceType.load(), DeviceType::quentaK2);
    EXPECT_EQ(app->failedCommands.words(), (Log{"QM-1", "QK-22"}));
    EXPECT_TRUE(heard.empty()) << "nothing reaches the dialog on the engine's thread";

    runPostedCalls();
    Log expected;
    // Of the nine calls in a round seven reach the dialog. setDeviceType and addFailedCommand only
    // change what the application keeps, so they have no entry here.
    for (const Round& r : rounds)
        expected.insert(expected.end(),
                        {"active", "identified", "unsupported " + r.text, "link",
                         "startup failed " +
                             std::to_string(static_cast<int>(engine::StartupFailure::wentSilent)),
                         "port lost", "inactive"});
    EXPECT_EQ(heard, expected);
    EXPECT_FALSE(dialog.heardOffUiThread);
}

TEST(EngineNotices, ANoticeForADialogThatWentIsDropped) {
    // Members are destroyed in reverse order: the application first, then the dialogs, and last
    // the logs they write to.
    struct Fixture {
        Log firstHeard, secondHeard;
        std::unique_ptr<RecordingDialog> first = std::make_unique<RecordingDialog>(firstHeard);
        RecordingDialog second{secondHeard};
        std::unique_ptr<ConfiguratorApp> app = makeApp();
    };
    struct Case {
        const char* what;
        // Runs between issue and delivery, while the two notices are still waiting in the event
        // queue.
        std::function<void(Fixture&)> afterIssue;
        bool firstHears;
    };
    const Case cases[] = {
        {"dialog still registered", [](Fixture&) {}, true},
        {"dialog destroyed", [](Fixture& f) { f.first.reset(); }, false},
        {"another dialog registered", [](Fixture& f) { f.app->registerNoticeTarget(&f.second); },
         false},
        {"registration withdrawn",
         [](Fixture& f) { f.app->registerNoticeTarget(nullptr, nullptr); }, false},
        {"application destroyed", [](Fixture& f) { f.app.reset(); }, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.app->registerNoticeTarget(f.first.get());
        // Takes the plain pointer, which is good only as long as the application lives. The join
        // below comes before afterIssue, which may destroy it.
        std::thread engineThread([app = f.app.get()] {
            app->onModuleActive();
            app->onUnsupportedModule("BT-X");
        });
        engineThread.join();
        c.afterIssue(f);
        runPostedCalls();
        const Log expected = c.firstHears ? Log{"active", "unsupported BT-X"} : Log{};
        EXPECT_EQ(f.firstHeard, expected) << c.what;
        // Holds also where the second dialog is the registered one at delivery: notices issued for
        // the first are not passed on to its successor.
        EXPECT_TRUE(f.secondHeard.empty()) << c.what;
    }
}
