// The firmware upload as the program runs it: the real wizard gives up identifying a module,
// the user chooses a file, the main sequence uploads it, and the question after it, which says
// which firmware the restarted module runs, decides whether a new pass begins.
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
#include <gtest/gtest.h>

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

TEST(UploadInThePass, FromTheWizardsTimeOutToAFinishedUploadAndTheQuestionOfANewPass) {
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "Yes: a new pass" : "No: the program ends");
        // The power page's displays need the module's DSR: a network port.
        WizardOnSim bench(SimLine::rfc2217);
        ASSERT_TRUE(bench.resources.loaded);
        const auto image = makeImage(1500);
        const std::string path = writeFile(bench.simDir, "firmware.bin", image);
        ASSERT_TRUE(bench.workplace.storeSettings(1, WizardOnSim::portName));
        // It starts but never identifies itself; its loader runs at 115200 baud.
        ASSERT_EQ(bench.simCall("set saved br 8"), "ok");
        ASSERT_EQ(bench.simCall("fault no-prompt on"), "ok");
        auto owned = std::make_unique<app::ProgramDialogs>();
        app::ProgramDialogs* dialogs = owned.get();
        app::ConfiguratorApp sequence(std::move(owned), bench.workplace.settings(),
                                      testing_support::runtimeDir());
        testing_support::MessageBoxResponder boxes;
        boxes.answers = {QMessageBox::Ok, again ? QMessageBox::Yes : QMessageBox::No};
        testing_support::FileDialogResponder files(QString::fromStdString(path));

        // What a user does, step by step, as the windows come.
        int wizardsSeen = 0;
        // A new wizard may take the place in memory of the one before it.
        QPointer<wizard::SetupWizard> lastWizard;
        bool poweredOn = false;
        int uploadResult = 99;
        bool uploadSeen = false;
        QString doneText;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            wizard::SetupWizard* w = dialogs->wizard();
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
        EXPECT_EQ(QApplication::exec(), 0);

        EXPECT_TRUE(uploadSeen);
        EXPECT_EQ(uploadResult, 1);
        EXPECT_EQ(doneText, app::loadString(385).replace("<V>", "4.30"));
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
        EXPECT_EQ(wizardsSeen, again ? 2 : 1);
        EXPECT_FALSE(sequence.engine.isPortOpen());
    }
}

} // namespace
} // namespace firmware::test
