#include "app/ConfiguratorApp.h"
#include "app/Resources.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using app::ConfiguratorApp;
using testing_support::MessageBoxResponder;
using SB = QMessageBox::StandardButton;

namespace {

using Log = std::vector<std::string>;

// Records the calls and lets a test act inside two of them. The log belongs to the Sequence and
// has to outlive this object.
struct FakeEngine : app::SequenceEngine {
    Log& log;
    bool writeResult = true;
    std::function<void(ConfiguratorApp&)> onWrite;
    std::function<void()> onClose;
    ConfiguratorApp* app = nullptr;
    explicit FakeEngine(Log& l) : log(l) {}
    // Keeps the app for onWrite, so beginPass must have run before writeParameterSet is called
    // with a hook in place.
    void beginPass(ConfiguratorApp& a) override {
        app = &a;
        log.push_back("beginPass");
    }
    void closePort() override {
        log.push_back("closePort");
        if (onClose)
            onClose();
    }
    void shutdown() override { log.push_back("shutdown"); }
    void setReportInactive(bool on) override {
        log.push_back(on ? "reportInactive(1)" : "reportInactive(0)");
    }
    // The hook runs before the result is returned, so a test can report refused commands while the
    // write is still in progress, as a listener would hear of them.
    bool writeParameterSet(int cmds) override {
        log.push_back("writeParameterSet(" + std::to_string(cmds) + ")");
        if (onWrite)
            onWrite(*app);
        return writeResult;
    }
};

// Plays the user: wizard and sheetResult decide how each dialog ends, and the two build flags
// whether it opens at all.
struct FakeDialogs : app::SequenceDialogs {
    Log& log;
    bool wizardBuilds = true, sheetBuilds = true;
    int sheetResult = 1;
    // Runs inside each wizard run and gives its result.
    std::function<int(ConfiguratorApp&, int pass)> wizard = [](ConfiguratorApp&, int) {
        return 1;
    };
    ConfiguratorApp* app = nullptr;
    int passes = 0;
    explicit FakeDialogs(Log& l) : log(l) {}
    // The only place that sets app. Both runWizard and runSheet dereference it, so the wizard has
    // to be built first, also in a pass that goes on to the sheet.
    bool buildWizard(ConfiguratorApp& a) override {
        app = &a;
        log.push_back("buildWizard");
        return wizardBuilds;
    }
    int runWizard() override {
        log.push_back("runWizard");
        // passes is raised before the call, so the first run sees pass 1.
        return wizard(*app, ++passes);
    }
    void destroyWizard() override { log.push_back("destroyWizard"); }
    bool buildSheet(ConfiguratorApp&) override {
        log.push_back("buildSheet");
        return sheetBuilds;
    }
    // As the sheet does: OK writes the set before the sheet ends.
    int runSheet() override {
        log.push_back("runSheet");
        if (sheetResult == 1)
            app->writeConfirmedSet();
        return sheetResult;
    }
    void destroySheet() override { log.push_back("destroySheet"); }
    QWidget* sheet = nullptr;
    QWidget* uploadOwner = nullptr;
    QWidget* sheetWindow() const override { return sheet; }
    int runFirmwareUpload(ConfiguratorApp&, const std::string& path, QWidget* owner) override {
        log.push_back("upload(" + path + ")");
        uploadOwner = owner;
        return uploadResult;
    }
    int uploadResult = 1;
};

enum class Engine { fake, real };

// Owns one complete program setup. The order of the members matters: log is built before the fakes
// that refer to it and is destroyed after app, which owns them.
struct Sequence {
    testing_support::TempDir dir;
    Log log;
    // engine and dialogs are plain views of objects that app owns through unique_ptr; they must
    // not be deleted here.
    FakeEngine* engine; // null with the real engine
    FakeDialogs* dialogs = new FakeDialogs(log);
    ConfiguratorApp app;
    MessageBoxResponder responder;
    app::ResourceLibrary resources;

    // With Engine::real the app receives a null engine pointer and works with its own engine, so
    // tests of that kind must not touch s.engine.
    explicit Sequence(int mode, Engine kind = Engine::fake)
        : engine(kind == Engine::fake ? new FakeEngine(log) : nullptr),
          app(std::unique_ptr<FakeEngine>(engine), std::unique_ptr<FakeDialogs>(dialogs),
              app::AppSettings([p = dir / "QuentaCfg"] { return p; }),
              testing_support::runtimeDir()) {
        if (!resources.load(testing_support::runtimeDir()))
            ADD_FAILURE() << "no resource library";
        resources.setLanguage("en");
        // The member app does not hide the namespace here, because a name before :: is looked up
        // only among namespaces and types.
        app::setCurrentResources(&resources);
        app.settings.load();
        app.settings.AppMode = mode;
        // Saving now puts the mode on disk together with the default values, so a pass that reads
        // the settings starts from the chosen mode.
        app.settings.save();
    }
    ~Sequence() { app::setCurrentResources(nullptr); }

    // Runs the sequence and then the event loop, which must end by the posted quit.
    int run() {
        // The sequence only posts its quit, so the loop started below has to receive it. If none
        // arrives, the guard ends the loop after 60 seconds with 99, and the tests' comparison
        // with 0 fails instead of hanging.
        app.runMainSequence();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        return QApplication::exec();
    }
    bool saved() const { return std::filesystem::exists(dir / "quentacfg.ini"); }
};

// The full log of a pass without a sheet. The wizard is gone before the port is closed, and
// shutdown comes last.
const Log onePass = {"beginPass",     "buildWizard", "runWizard",
                     "destroyWizard", "closePort",   "shutdown"};

} // namespace

TEST(MainSequence, ModesWithoutASheetEndAfterThePassAndSave) {
    for (int mode : {0, 1}) {
        Sequence s(mode);
        s.dialogs->wizard = [](ConfiguratorApp& a, int) {
            a.settings.ComPort = "COM5";
            return 1;
        };
        // The wizard is confirmed in both modes, yet the log must equal onePass exactly, so a
        // buildSheet entry would fail the test.
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.log, onePass) << mode;
        EXPECT_TRUE(s.responder.seen.empty());
        // A second AppSettings reads the file anew, which proves that COM5 reached the disk and
        // not just the app's memory.
        app::AppSettings reread([p = s.dir / "QuentaCfg"] { return p; });
        reread.load();
        EXPECT_EQ(reread.ComPort, "COM5");
    }
}

// Closing the port pauses for the module, longer than a frame: the event loop goes on meanwhile.
TEST(MainSequence, ThePortIsClosedWhileTheEventLoopGoesOn) {
    for (int mode : {0, 1, 2}) {
        Sequence s(mode);
        bool loopWentOn = false;
        // The hook posts a call to the application's thread and then blocks until it has run. If
        // the port were closed on that thread, the wait would hold up the very loop that must
        // deliver the call, and it would give up after 20 seconds with false.
        s.engine->onClose = [&loopWentOn] {
            struct Seen {
                std::mutex mutex;
                std::condition_variable delivered;
                bool ran = false;
            };
            // Shared: the posted call may outlive a wait that gave up.
            auto seen = std::make_shared<Seen>();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [seen] {
                    std::lock_guard lock(seen->mutex);
                    seen->ran = true;
                    seen->delivered.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(seen->mutex);
            loopWentOn =
                seen->delivered.wait_for(lock, std::chrono::seconds(20), [&] { return seen->ran; });
        };
        EXPECT_EQ(s.run(), 0) << mode;
        EXPECT_TRUE(loopWentOn) << "mode " << mode;
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "shutdown"), 1) << mode;
        EXPECT_TRUE(s.saved()) << mode;
    }
}

TEST(MainSequence, SettingsModeCancelledOpensNoSheet) {
    // Mode 2 is the one with a sheet, so here it is the wizard's result 0 alone that keeps the
    // sheet from being built.
    Sequence s(2);
    s.dialogs->wizard = [](ConfiguratorApp&, int) {
        return 0;
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.log, onePass);
}

TEST(MainSequence, SheetConfirmedWritesTheSetAndReportsTheResult) {
    struct Case {
        const char* what;
        bool writes;
        std::vector<std::string> refused;
        bool nothingSaved;
        size_t messages;
        QString text;
        QString title;
    };
    // The text depends on what was reported during the write. Refused words are joined with
    // commas, onSetNotSaved adds the paragraph about nothing being stored, and a failed write
    // without any words shows no box at all.
    const Case cases[] = {
        {"all accepted",
         true,
         {},
         false,
         1,
         "All settings were written into the module and stored. They take effect the next time "
         "the module is switched on.",
         "Quenta Configurator"},
        {"two refused",
         false,
         {"prty", "save"},
         false,
         1,
         "Some settings could not be written into the module. It keeps its previous values for "
         "them; you can start the configurator again and repeat the change.\n\n(Failed "
         "commands: prty, save)",
         "Quenta Configurator - problem"},
        {"refused, and what was accepted not saved either",
         false,
         {"prty"},
         true,
         1,
         "Some settings could not be written into the module. It keeps its previous values for "
         "them; you can start the configurator again and repeat the change.\n\nNothing has "
         "been stored in the module: it uses the settings it accepted only until it is switched "
         "off.\n\n(Failed commands: prty)",
         "Quenta Configurator - problem"},
        {"failed without words", false, {}, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        Sequence s(2);
        s.engine->writeResult = c.writes;
        s.engine->onWrite = [&c](ConfiguratorApp& a) {
            for (const auto& word : c.refused)
                a.addFailedCommand(word);
            if (c.nothingSaved)
                a.onSetNotSaved();
        };
        EXPECT_EQ(s.run(), 0);
        // The write appears between runSheet and destroySheet because it happens while the sheet
        // is still running. The port is closed only after the sheet is gone.
        const Log expected = {"beginPass",
                              "buildWizard",
                              "runWizard",
                              "destroyWizard",
                              "buildSheet",
                              "runSheet",
                              "writeParameterSet(-1)",
                              "reportInactive(0)",
                              "destroySheet",
                              "closePort",
                              "shutdown"};
        EXPECT_EQ(s.log, expected) << c.what;
        ASSERT_EQ(s.responder.seen.size(), c.messages) << c.what;
        // The last case shows no box, so seen[0] would not exist there.
        if (c.messages) {
            EXPECT_EQ(s.responder.seen[0].text, c.text);
            EXPECT_EQ(s.responder.seen[0].title, c.title);
            EXPECT_FALSE(s.responder.seen[0].owned) << "the result box has no owner";
        }
    }
}

TEST(MainSequence, SheetCancelledWritesNothing) {
    Sequence s(2);
    s.dialogs->sheetResult = 0;
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "writeParameterSet(-1)"), 0);
    EXPECT_TRUE(s.saved());
}

// The wizard ends with 0 and the upload still runs, so the request counts and not the wizard's
// result. With Yes there are two passes but still one upload, so the request has to be cleared
// before the second pass.
TEST(MainSequence, FirmwareUploadAsksWhetherToStartAgain) {
    for (SB answer : {SB::No, SB::Yes}) {
        Sequence s(1);
        s.responder.answers.push_back(answer);
        s.dialogs->wizard = [](ConfiguratorApp& a, int pass) {
            if (pass == 1) {
                a.firmwareRequest = true;
                a.firmwarePath = "/tmp/fw.bin";
                a.settings.ComPort = "COM8";
            } else {
                // The new pass starts from the settings as the last one saved them.
                EXPECT_EQ(a.settings.ComPort, "COM8");
            }
            return 0;
        };
        EXPECT_EQ(s.run(), 0);
        ASSERT_GE(s.responder.seen.size(), 1u);
        EXPECT_EQ(s.responder.seen[0].title, "Firmware update");
        EXPECT_EQ(s.responder.seen[0].icon, QMessageBox::Question);
        EXPECT_EQ(s.dialogs->passes, answer == SB::Yes ? 2 : 1);
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "upload(/tmp/fw.bin)"), 1);
        EXPECT_FALSE(s.app.firmwareRequest);
    }
}

TEST(MainSequence, TheUploadIsOwnedByTheSettingsSheetsWindowWhileThereIsOne) {
    Sequence s(2);
    QWidget sheetWindow;
    QWidget elsewhere;
    for (QWidget* sheet : {static_cast<QWidget*>(nullptr), &sheetWindow}) {
        s.dialogs->sheet = sheet;
        // Set to another widget before each call, so that a null owner is seen to be passed and
        // not merely left over. The results 0 and -1 differ from the fake's default of 1 for the
        // same reason.
        s.dialogs->uploadOwner = &elsewhere;
        s.dialogs->uploadResult = sheet ? -1 : 0;
        EXPECT_EQ(s.app.runFirmwareUploadDialog("/tmp/fw.bin"), s.dialogs->uploadResult);
        EXPECT_EQ(s.dialogs->uploadOwner, sheet);
    }
}

// Only the first pass sets the flag and exactly two passes are expected, so the flag must not
// survive into the second one.
TEST(MainSequence, ARestartRequestRunsAnotherPass) {
    Sequence s(0);
    s.dialogs->wizard = [](ConfiguratorApp& a, int pass) {
        if (pass == 1)
            a.restartFlag = true;
        return 0;
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.dialogs->passes, 2);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "beginPass"), 2);
}

TEST(MainSequence, ADialogThatCannotBeBuiltEndsTheProgramWithoutSaving) {
    struct Case {
        bool wizard;
        QString text;
    };
    for (const Case& c :
         {Case{false, "The setup wizard could not be opened. The program will now close."},
          Case{true, "The settings window could not be opened. The program will now close."}}) {
        Sequence s(2);
        s.dialogs->wizardBuilds = c.wizard;
        // False in both cases, but the first never gets that far because its wizard is not built.
        s.dialogs->sheetBuilds = false;
        s.dialogs->wizard = [](ConfiguratorApp& a, int) {
            a.settings.ComPort = "COM6";
            return 1;
        };
        EXPECT_EQ(s.run(), 0);
        ASSERT_EQ(s.responder.seen.size(), 1u) << c.wizard;
        EXPECT_EQ(s.responder.seen[0].text, c.text);
        EXPECT_EQ(s.responder.seen[0].icon, QMessageBox::Critical);
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "closePort"), 0);
        app::AppSettings reread([p = s.dir / "QuentaCfg"] { return p; });
        reread.load();
        // COM1 is the default that the Sequence constructor saved. In the second case the wizard
        // has changed the port to COM6, but only in memory.
        EXPECT_EQ(reread.ComPort, "COM1") << "nothing of this pass is saved";
    }
}

TEST(MainSequence, AQuitHandledOutsideAnEventLoopLeavesLaterDialogsWaitingForTheirAnswer) {
    {
        Sequence s(0);
        s.app.runMainSequence();
        // As a host that drives the events by hand, never entering the application's loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(7); });
    // 7 is neither Accepted (1) nor Rejected (0), so it can only come from the done() call in the
    // timer, which fires once the dialog's own loop runs.
    EXPECT_EQ(dialog.exec(), 7) << "the dialog ended before its answer";
}

TEST(MainSequence, TheRealEngineHasTheSerialLibraryOnlyDuringEachPass) {
    Sequence s(2, Engine::real);
    std::vector<bool> boundInPass;
    // The first pass asks for a restart, so the binding is looked at in two passes: the library
    // must be bound again in the second. That pass returns 1 and leads to the sheet, whose OK
    // starts the write checked below.
    s.dialogs->wizard = [&boundInPass](ConfiguratorApp& a, int pass) {
        boundInPass.push_back(a.engine.binding().isBound());
        if (pass == 1) {
            a.restartFlag = true;
            return 0;
        }
        return 1;
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(boundInPass, (std::vector<bool>{true, true}));
    EXPECT_FALSE(s.app.engine.binding().isLoaded());
    // No port is open, so the write fails at its first step and the engine tells its listener.
    EXPECT_EQ(s.app.failedCommands.words(), std::vector<std::string>{"conf"});
    ASSERT_EQ(s.responder.seen.size(), 1u);
    EXPECT_TRUE(s.responder.seen[0].text.endsWith("(Failed commands: conf)"))
        << s.responder.seen[0].text.toStdString();
    EXPECT_TRUE(s.saved());
}
