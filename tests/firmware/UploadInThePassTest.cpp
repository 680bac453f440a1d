// The firmware upload as the program runs it: the real wizard gives up identifying a module,
// the user chooses a file, the main sequence uploads it, and the question after it, which says
// whether the upload worked and which firmware the restarted module runs, decides whether a new
// pass begins.
#include "app/ProgramDialogs.h"
#include "controls/ColourLabel.h"
#include "firmware/FirmwareUploadDialog.h"
#include "support/BuildPaths.h"
#include "support/FileDialogResponder.h"
#include "support/MessageBoxResponder.h"
#include "support/UploadTestSupport.h"
#include "support/WizardOnSim.h"
#include "wizard/PowerPage.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace firmware::test {
namespace {

using wizard::SheetCommand;
using wizard_tests::SimLine;
using wizard_tests::WizardOnSim;

FirmwareUploadDialog* shownUploadDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<FirmwareUploadDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// What a user of the program does as its windows come: lets the wizard give up identifying
// the module, chooses the image, presses OK once the upload dialog offers it, and cancels a
// second wizard. Runs the whole main sequence on the bench's module.
struct UploadPass {
    // `restartWait`, given to the upload dialog as it shows: how long the restarted module
    // has to answer.
    explicit UploadPass(WizardOnSim& onBench,
                        std::optional<std::chrono::milliseconds> wait = std::nullopt)
        : bench(onBench), restartWait(wait) {}

    WizardOnSim& bench;
    std::optional<std::chrono::milliseconds> restartWait;

    int wizardsSeen = 0;
    bool uploadSeen = false;
    int uploadResult = 99;
    // The dialog's status as its OK became enabled; empty when it never did.
    QString doneText;
    int exitCode = 99;

    void run(app::ConfiguratorApp& sequence, app::ProgramDialogs& dialogs) {
        // A new wizard may take the place in memory of the one before it.
        QPointer<wizard::SetupWizard> lastWizard;
        bool poweredOn = false;
        // Before its modal loop runs, so that the upload cannot end first.
        ShowWatch showing([this](FirmwareUploadDialog& d) {
            if (restartWait)
                d.setRestartWait(*restartWait);
        });
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            wizard::SetupWizard* w = dialogs.wizard();
            if (w && w->isVisible() && w->GetActivePage() && w != lastWizard) {
                lastWizard = w;
                ++wizardsSeen;
            }
            if (w && w->isVisible() && w->GetActivePage() && wizardsSeen == 1) {
                const int page = w->GetActivePage()->templateId();
                QPushButton* next = w->button(SheetCommand::next);
                if ((page == 106 || page == 108) && next->isVisible() && next->isEnabled())
                    next->click();
                if (page == wizard::PowerPage::singleModuleTemplateId && !poweredOn) {
                    poweredOn = true;
                    // Not the 20 s: long enough for the module's start to be seen first.
                    static_cast<wizard::PowerPage*>(
                        w->navigation().page(wizard::PageRole::firstPower))
                        ->setIdentificationTimeout(std::chrono::milliseconds(5000));
                    bench.simCall("power on");
                }
            }
            if (w && w->isVisible() && wizardsSeen == 2)
                w->button(SheetCommand::cancel)->click();
            if (FirmwareUploadDialog* d = shownUploadDialog(); d && !uploadSeen) {
                uploadSeen = true;
                // The new firmware is one that starts: the module restarted with it is found.
                bench.simCall("fault no-prompt off");
                QObject::connect(d, &QDialog::finished, [&](int r) { uploadResult = r; });
            }
            if (FirmwareUploadDialog* d = shownUploadDialog(); d && d->okButton()->isEnabled()) {
                doneText = d->statusLabel()->text();
                d->okButton()->click();
            }
        });
        user.start();
        sequence.runMainSequence();
        user.stop();
        // As the program does: the event loop ends by the quit that the sequence posted.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(WizardOnSim::waitMs);
        exitCode = QApplication::exec();
    }

private:
    class ShowWatch : public QObject {
    public:
        explicit ShowWatch(std::function<void(FirmwareUploadDialog&)> shown)
            : shown_(std::move(shown)) {
            qApp->installEventFilter(this);
        }
        ~ShowWatch() override { qApp->removeEventFilter(this); }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show)
                if (auto* d = qobject_cast<FirmwareUploadDialog*>(watched))
                    shown_(*d);
            return false;
        }

    private:
        std::function<void(FirmwareUploadDialog&)> shown_;
    };
};

// A module that starts but never identifies itself, its loader at 115200 baud, as the pass
// needs it for the wizard to offer the upload.
void moduleWithoutPrompt(WizardOnSim& bench) {
    ASSERT_TRUE(bench.workplace.storeSettings(1, WizardOnSim::portName));
    ASSERT_EQ(bench.simCall("set saved br 8"), "ok");
    ASSERT_EQ(bench.simCall("fault no-prompt on"), "ok");
}

TEST(UploadInThePass, FromTheWizardsTimeOutToAFinishedUploadAndTheQuestionOfANewPass) {
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "Yes: a new pass" : "No: the program ends");
        // The power page's displays need the module's DSR: a network port.
        WizardOnSim bench(SimLine::rfc2217);
        ASSERT_TRUE(bench.resources.loaded);
        const auto image = makeImage(1500);
        const std::string path = writeFile(bench.simDir, "firmware.bin", image);
        ASSERT_NO_FATAL_FAILURE(moduleWithoutPrompt(bench));
        auto owned = std::make_unique<app::ProgramDialogs>();
        app::ProgramDialogs* dialogs = owned.get();
        app::ConfiguratorApp sequence(std::move(owned), bench.workplace.settings(),
                                      testing_support::runtimeDir());
        testing_support::MessageBoxResponder boxes;
        boxes.answers = {QMessageBox::Ok, again ? QMessageBox::Yes : QMessageBox::No};
        testing_support::FileDialogResponder files(QString::fromStdString(path));

        UploadPass pass(bench);
        pass.run(sequence, *dialogs);
        EXPECT_EQ(pass.exitCode, 0);

        EXPECT_TRUE(pass.uploadSeen);
        EXPECT_EQ(pass.uploadResult, 1);
        EXPECT_EQ(pass.doneText, app::loadString(385).replace("<V>", "4.30"));
        EXPECT_EQ(readFile(bench.simDir / "quenta-sim-m1.img"), padded(image));
        EXPECT_EQ(files.shown, 1);
        EXPECT_EQ(files.title, app::loadString(380));
        EXPECT_EQ(files.filters,
                  (QStringList{app::loadString(381) + QStringLiteral(" (*.bin *.BIN)"),
                               app::loadString(332) + QStringLiteral(" (*)")}))
            << "firmware images first, and every file one choice away";
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].text, app::loadString(136));
        EXPECT_EQ(boxes.seen[1].text, app::loadString(386).replace("<V>", "4.30"))
            << "it says that the upload worked and which firmware the module now runs";
        EXPECT_EQ(boxes.seen[1].title, app::loadString(137));
        EXPECT_EQ(boxes.seen[1].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(pass.wizardsSeen, again ? 2 : 1);
        EXPECT_FALSE(sequence.engine.isPortOpen());
    }
}

TEST(UploadInThePass, AnUploadWhoseModuleNeverRestartsOrThatFailsIsSaidSoInTheQuestionAfterIt) {
    struct Case {
        const char* what;
        // Simulator commands before the pass.
        std::vector<std::string> setup;
        int result;
        // The upload dialog's last status, before OK; -1: OK never came.
        int doneText;
        // The message boxes after the wizard's offer of an upload, each answered with OK
        // but the last: No.
        std::vector<int> messages;
        bool imageWritten;
    };
    const Case cases[] = {
        {"the new firmware never starts", {"fault no-restart on"}, 1, 142, {387}, true},
        {"every block refused", {"fault nak 1"}, -1, -1, {141, 388}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardOnSim bench(SimLine::rfc2217);
        ASSERT_TRUE(bench.resources.loaded);
        const auto image = makeImage(1500);
        const std::string path = writeFile(bench.simDir, "firmware.bin", image);
        ASSERT_NO_FATAL_FAILURE(moduleWithoutPrompt(bench));
        for (const std::string& command : c.setup)
            ASSERT_EQ(bench.simCall(command), "ok") << command;
        auto owned = std::make_unique<app::ProgramDialogs>();
        app::ProgramDialogs* dialogs = owned.get();
        app::ConfiguratorApp sequence(std::move(owned), bench.workplace.settings(),
                                      testing_support::runtimeDir());
        testing_support::MessageBoxResponder boxes;
        boxes.answers = {QMessageBox::Ok};
        for (std::size_t i = 1; i < c.messages.size(); ++i)
            boxes.answers.push_back(QMessageBox::Ok);
        boxes.answers.push_back(QMessageBox::No);
        testing_support::FileDialogResponder files(QString::fromStdString(path));

        // Not the 30 s a module has to restart: the silence is plain well before.
        UploadPass pass(bench, std::chrono::milliseconds(3000));
        pass.run(sequence, *dialogs);
        EXPECT_EQ(pass.exitCode, 0);

        EXPECT_TRUE(pass.uploadSeen);
        EXPECT_EQ(pass.uploadResult, c.result);
        EXPECT_EQ(pass.doneText, c.doneText < 0 ? QString() : app::loadString(c.doneText));
        EXPECT_EQ(readFile(bench.simDir / "quenta-sim-m1.img"),
                  c.imageWritten ? padded(image) : std::vector<uint8_t>{});
        ASSERT_EQ(boxes.seen.size(), 1 + c.messages.size());
        EXPECT_EQ(boxes.seen[0].text, app::loadString(136));
        for (std::size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ(boxes.seen[1 + i].text, app::loadString(c.messages[i])) << i;
        EXPECT_EQ(boxes.seen.back().title, app::loadString(137));
        EXPECT_EQ(boxes.seen.back().buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(pass.wizardsSeen, 1);
        EXPECT_FALSE(sequence.engine.isPortOpen());
    }
}

} // namespace
} // namespace firmware::test
