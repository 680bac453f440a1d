// The General page in the sheet as the main sequence runs it: what the module reports, the
// factory reset and the firmware update, and the module going away and coming back.
#include "support/BuildPaths.h"
#include "support/SheetInThePass.h"

#include "controls/ColourLabel.h"
#include "controls/NameEdit.h"
#include "controls/PinEdit.h"
#include "firmware/FirmwareChooser.h"
#include "firmware/FirmwareUploadDialog.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpGeneral.h"
#include "settings_sheet/PpSerial.h"
#include "support/FileDialogResponder.h"
#include "support/TextFit.h"
#include "support/UploadTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QStackedWidget>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace settings_tests {
namespace {

using settings_sheet::PpBluetooth;
using settings_sheet::PpGeneral;
using settings_sheet::PpSerial;
using settings_sheet::SettingsSheet;
using wizard::SheetCommand;
using wizard_tests::runPostedCalls;

// Taken from the simulator, so the PIN typed in these tests and the one the module has after a
// reset are the same.
constexpr const char* factoryPin = qsim::factoryPin;

// Looks on page 0, the General page, which must have its window already. Callers use the result
// without a null check, so an id has to belong to a button of that page.
QPushButton* pageButton(SettingsSheet& sheet, int id) {
    return controls::findControl<QPushButton>(sheet.GetPage(0)->pageWindow(), id);
}

bool buttonsEnabled(SettingsSheet& sheet) {
    return pageButton(sheet, PpGeneral::factoryResetButton)->isEnabled() &&
           pageButton(sheet, PpGeneral::firmwareButton)->isEnabled();
}

// Not the negation of buttonsEnabled(): with one button on and the other off both functions return
// false, so a test that expects either state fails on a half-done change.
bool buttonsDisabled(SettingsSheet& sheet) {
    return !pageButton(sheet, PpGeneral::factoryResetButton)->isEnabled() &&
           !pageButton(sheet, PpGeneral::firmwareButton)->isEnabled();
}

// The General page has nothing under way any more, and the queue has run dry.
bool generalPageDone(SettingsSheet& sheet) {
    // The page is waited for first and the queue second, so work that the page queued before it
    // finished is covered too. If the first wait times out, the result is false without the second
    // wait.
    auto& general = SheetInThePass::page<PpGeneral>(sheet, 0);
    return QTest::qWaitFor([&] { return !general.isWorking(); }, WizardOnSim::waitMs) &&
           SheetInThePass::settled(sheet);
}

// Widgets of the sheet that still show a wait cursor of their own or the sheet's.
std::vector<std::string> waitCursors(SettingsSheet& sheet) {
    // cursor() of a widget without its own cursor returns the one inherited from its parent, so
    // WA_SetCursor is tested to name just the widgets that set one themselves. findChildren()
    // leaves out the sheet, which is why it is looked at separately.
    std::vector<std::string> found;
    if (sheet.testAttribute(Qt::WA_SetCursor) && sheet.cursor().shape() == Qt::WaitCursor)
        found.push_back("the sheet");
    for (QWidget* w : sheet.findChildren<QWidget*>())
        if (w->testAttribute(Qt::WA_SetCursor) &&
            (w->cursor().shape() == Qt::WaitCursor || w->cursor().shape() == Qt::BusyCursor))
            found.push_back(w->objectName().toStdString());
    return found;
}

// The text of the transcript from the first line that holds `text` on, or empty.
std::string transcriptFrom(WizardOnSim& bench, const std::string& text) {
    // The result starts at the match itself, without whatever precedes it on its line, and it is
    // the first match in the whole transcript that counts. A caller looking for "< AT&f1"
    // therefore gets a string that begins with those characters.
    const std::string transcript = bench.sim->transcript();
    const auto at = transcript.find(text);
    return at == std::string::npos ? std::string() : transcript.substr(at);
}

struct InfoCase {
    qsim::DeviceKind kind;
    const char* language;
    const char* title; // the sheet's, naming the module and its port
};

class GeneralPageInfo : public ::testing::TestWithParam<InfoCase> {};

// Each case attaches a simulated module of one kind and compares the page with the simulator's own
// profile of that kind, so the expected answers are not repeated here. The same run checks that
// the texts fit in the language and saves a picture of the sheet.
TEST_P(GeneralPageInfo, TheLabelsShowTheModulesAnswersUnderCaptionsThatFitThem) {
    const InfoCase c = GetParam();
    qsim::ModuleDescription module;
    module.kind = c.kind;
    SheetInThePass pass(SimLine::pty, {module});
    // Set before pass.run(), so that the sheet is built with its texts in this language.
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(c.language));
    const qsim::DeviceProfile& profile = qsim::profileOf(c.kind);
    // The order has to match PpGeneral::infoLabels, since the loop below uses one index for both:
    // entry 1 is the firmware and is compared with the label infoLabels[1].
    const std::array<std::string, 5> expected{profile.info, profile.firmware, profile.build,
                                              profile.hardware, profile.radio};
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        // Declared ahead of the first ASSERT, because a failing ASSERT returns from this lambda at
        // once and the guard's destructor then still runs.
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        EXPECT_EQ(sheet.windowTitle().toStdString(), c.title);
        QWidget* window = sheet.GetPage(0)->pageWindow();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto* label =
                controls::findControl<controls::ColourLabel>(window, PpGeneral::infoLabels[i]);
            ASSERT_NE(label, nullptr) << PpGeneral::infoLabels[i];
            EXPECT_EQ(label->text().toStdString(), expected[i]) << PpGeneral::infoLabels[i];
            // A value reads in the same font as its caption.
            const auto* caption =
                window->findChild<QLabel*>(QStringLiteral("l%1").arg(PpGeneral::infoLabels[i]));
            ASSERT_NE(caption, nullptr) << PpGeneral::infoLabels[i];
            // QFontInfo describes the font that is really used for drawing, whereas QFont holds
            // what was asked for. Two different requests may end in the same font, and it is the
            // visible result that has to agree.
            const QFontInfo valueFont(label->font()), captionFont(caption->font());
            EXPECT_EQ(valueFont.family(), captionFont.family()) << PpGeneral::infoLabels[i];
            EXPECT_EQ(valueFont.pixelSize(), captionFont.pixelSize()) << PpGeneral::infoLabels[i];
            EXPECT_EQ(valueFont.weight(), captionFont.weight()) << PpGeneral::infoLabels[i];
        }
        for (const std::string& f : testing_support::textFaults(sheet))
            ADD_FAILURE() << c.language << " type " << profile.type << ": " << f;
        const QString file = QStringLiteral("%1/sheet-%2-%3-general.png")
                                 .arg(folder, QString::fromLatin1(c.language))
                                 .arg(profile.type);
        EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        SheetInThePass::press(sheet, SheetCommand::cancel);
    }));
}

// GoogleTest needs a unique name per case made of letters, digits and underscores. Language and
// type number together give that, whereas the sheet's title, with its spaces and dash, could not
// serve.
std::string infoCaseName(const ::testing::TestParamInfo<InfoCase>& info) {
    return std::string(info.param.language) + "_type" +
           std::to_string(qsim::profileOf(info.param.kind).type);
}

// Three kinds in two languages. The kind decides the module's name in the title, with `other`
// giving plain "Quenta", and the language decides the program's name and the word before the port.
INSTANTIATE_TEST_SUITE_P(
    TypesAndLanguages, GeneralPageInfo,
    ::testing::Values(
        InfoCase{qsim::DeviceKind::x, "en", "Quenta Configurator \u2014 QuentaX on COM5"},
        InfoCase{qsim::DeviceKind::k2, "en", "Quenta Configurator \u2014 QuentaK2 on COM5"},
        InfoCase{qsim::DeviceKind::other, "en", "Quenta Configurator \u2014 Quenta on COM5"},
        InfoCase{qsim::DeviceKind::x, "de", "Quenta-Konfigurator \u2014 QuentaX an COM5"},
        InfoCase{qsim::DeviceKind::k2, "de", "Quenta-Konfigurator \u2014 QuentaK2 an COM5"},
        InfoCase{qsim::DeviceKind::other, "de", "Quenta-Konfigurator \u2014 Quenta an COM5"}),
    infoCaseName);

TEST(FactoryReset, AnsweredNoSendsNothing) {
    SheetInThePass pass;
    pass.boxes.answers = {QMessageBox::No};
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        pageButton(sheet, PpGeneral::factoryResetButton)->click();
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        ASSERT_EQ(pass.boxes.seen.size(), 1u);
        EXPECT_EQ(pass.boxes.seen[0].text, app::loadString(PpGeneral::resetQuestion));
        EXPECT_EQ(pass.boxes.seen[0].title, app::loadString(PpGeneral::resetCaption));
        EXPECT_EQ(pass.boxes.seen[0].icon, QMessageBox::Question);
        EXPECT_EQ(pass.boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // A reset opens the other tabs once it is confirmed, so a page with a window here would
        // mean that it had begun in spite of the No.
        for (int i = 1; i < sheet.GetPageCount(); ++i)
            EXPECT_FALSE(sheet.GetPage(i)->hasWindow()) << "page " << i;
        EXPECT_TRUE(buttonsEnabled(sheet));
        SheetInThePass::press(sheet, SheetCommand::cancel);
    }));
    // Looked at after pass.run() has returned, so a command sent as late as the closing of the
    // sheet would be found as well.
    EXPECT_EQ(pass.bench.sim->transcript().find("&f1"), std::string::npos);
}

// Follows a reset through three places that hold the settings: the module, which gets factory
// values; the pages, which are read again from it; and the cached record, which changes when OK is
// pressed. The baud setting `br` goes from 6 to 4 in the module and on the page while the record
// still says 6.
TEST(FactoryReset, YesVisitsEveryTabResetsAndShowsFreshValuesWhileTheCacheWaitsForOk) {
    SheetInThePass pass;
    // Saved values other than the factory ones, the PIN among them.
    for (const char* command :
         {"set saved br 6", "set saved dbits 7", "set saved bname Before", "set saved bpin 1111"})
        ASSERT_EQ(pass.bench.simCall(command), "ok") << command;
    pass.boxes.answers = {QMessageBox::Yes};
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        std::vector<int> visited;
        auto* stack = sheet.findChild<QStackedWidget*>();
        ASSERT_NE(stack, nullptr);
        // Connected just around the click, so the list holds the tabs that the click itself visits
        // before it returns. The handler refers to a local vector and has to be disconnected
        // before that goes out of scope.
        const QMetaObject::Connection visits = QObject::connect(
            stack, &QStackedWidget::currentChanged, [&](int index) { visited.push_back(index); });
        pageButton(sheet, PpGeneral::factoryResetButton)->click();
        QObject::disconnect(visits);
        // Before anything reaches the module: every tab once, then the first again.
        EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 0}));
        EXPECT_EQ(sheet.GetActivePage(), sheet.GetPage(0));
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            EXPECT_TRUE(sheet.GetPage(i)->hasWindow()) << "page " << i;
        // No second reset and no upload while this one runs.
        EXPECT_TRUE(buttonsDisabled(sheet));
        EXPECT_TRUE(sheet.isBusy());
        // The module's PIN is the factory one by the time this check runs: it waits its turn.
        auto& bluetooth = SheetInThePass::page<PpBluetooth>(sheet, 2);
        // The module's PIN is still 1111 when these keys are typed, so a check that overtook the
        // reset would refuse the factory PIN and open a second message box.
        auto* oldPin = controls::findControl<controls::PinEdit>(bluetooth.pageWindow(),
                                                                PpBluetooth::oldPinEdit);
        ASSERT_NE(oldPin, nullptr);
        oldPin->setFocus();
        QTest::keyClicks(oldPin, QString::fromLatin1(factoryPin));
        ASSERT_TRUE(generalPageDone(sheet));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !bluetooth.isCheckingPin(); }, WizardOnSim::waitMs));
        // Run after both waits, so that a message still posted by the PIN check is counted in
        // boxes.seen below.
        runPostedCalls();
        const std::string afterReset = transcriptFrom(pass.bench, "< AT&f1");
        ASSERT_FALSE(afterReset.empty());
        // The text begins at the reset command, so finding "bpin" in it proves that the PIN was
        // checked after the reset and not merely at some time in the session.
        EXPECT_NE(afterReset.find("bpin"), std::string::npos);
        EXPECT_EQ(pass.boxes.seen.size(), 1u) << "the old PIN was refused";
        EXPECT_EQ(oldPin->text(), QString::fromLatin1(factoryPin));

        // The pages show the module's fresh values; the cached record keeps its own.
        QWidget* serial = sheet.GetPage(1)->pageWindow();
        // The factory values are 4 and 8, where the module had 6 and 7 before. A page that kept
        // its first reading would therefore fail here.
        EXPECT_EQ(controls::findControl<QComboBox>(serial, PpSerial::lists[0])->currentData(), 4);
        EXPECT_EQ(controls::findControl<QComboBox>(serial, PpSerial::lists[1])->currentData(), 8);
        EXPECT_EQ(
            controls::findControl<controls::NameEdit>(bluetooth.pageWindow(), PpBluetooth::nameEdit)
                ->text()
                .toStdString(),
            pass.bench.moduleSettings("working").at("bname"));
        // The reload fills the controls and leaves this record alone, so Cancel could still drop
        // the new values. It is the OK below that brings 4 and 8 into it.
        const engine::SerialSettings& cached = pass.sequence->engine.parameters().serial;
        EXPECT_EQ(cached.br, 6);
        EXPECT_EQ(cached.dbits, 7);

        EXPECT_TRUE(buttonsEnabled(sheet));
        EXPECT_FALSE(sheet.isBusy());
        EXPECT_TRUE(waitCursors(sheet).empty())
            << "still waiting: " << testing::PrintToString(waitCursors(sheet));
        SheetInThePass::press(sheet, SheetCommand::ok);
    }));
    // OK stored what the pages showed.
    const auto saved = pass.saved();
    EXPECT_EQ(saved.at("br"), "4");
    EXPECT_EQ(saved.at("dbits"), "8");
}

// The reverse of the case above: here the typed PIN is right before the reset and wrong after it.
// 1111 is accepted and a change to 4321 is armed, then the reset brings back the factory PIN. The
// earlier acceptance must not survive, or OK would try the change with an old PIN that no longer
// holds.
TEST(FactoryReset, AnOldPinAcceptedBeforeTheResetIsCheckedAgainAfterIt) {
    // Before the reset the module's PIN is not the factory one.
    SheetInThePass pass;
    ASSERT_EQ(pass.bench.simCall("set saved bpin 1111"), "ok");
    pass.boxes.answers = {QMessageBox::Yes};
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        SheetInThePass::showTab(sheet, 2);
        auto& bluetooth = SheetInThePass::page<PpBluetooth>(sheet, 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bluetooth.isLoaded(); }, WizardOnSim::waitMs));
        const auto field = [&](int id) {
            return controls::findControl<controls::PinEdit>(bluetooth.pageWindow(), id);
        };
        // Real key events with the focus set, so the page reacts as it does to a user. A text set
        // from code would not take that path. Posted calls are run afterwards, so what the typing
        // started has begun before the next step.
        const auto type = [&](int id, const QString& text) {
            field(id)->setFocus();
            QTest::keyClicks(field(id), text);
            runPostedCalls();
        };
        type(PpBluetooth::oldPinEdit, QStringLiteral("1111"));
        // The new PIN field is enabled once the module has accepted the old PIN, and a disabled
        // field takes no keys, so typing has to wait for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return field(PpBluetooth::newPinEdit)->isEnabled(); },
                                    WizardOnSim::waitMs));
        type(PpBluetooth::newPinEdit, QStringLiteral("4321"));
        type(PpBluetooth::repeatPinEdit, QStringLiteral("4321"));
        ASSERT_TRUE(bluetooth.isPinChangeArmed());
        SheetInThePass::showTab(sheet, 0);
        pageButton(sheet, PpGeneral::factoryResetButton)->click();
        ASSERT_TRUE(generalPageDone(sheet));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !bluetooth.isCheckingPin(); }, WizardOnSim::waitMs));
        runPostedCalls();
        // The old PIN is now the wrong one, and the user is told so.
        ASSERT_EQ(pass.boxes.seen.size(), 2u);
        EXPECT_EQ(pass.boxes.seen[1].text, app::loadString(PpBluetooth::pinRefusedText));
        EXPECT_FALSE(bluetooth.isPinChangeArmed());
        EXPECT_TRUE(field(PpBluetooth::oldPinEdit)->text().isEmpty());
        EXPECT_FALSE(field(PpBluetooth::newPinEdit)->isEnabled());
        SheetInThePass::press(sheet, SheetCommand::ok);
    }));
    ASSERT_FALSE(pass.boxes.seen.empty());
    // The last box is the one with text 121, so OK brought no message about a PIN after it. The
    // saved PIN below is the factory one and not 4321, because the change was disarmed.
    EXPECT_EQ(pass.boxes.seen.back().text, app::loadString(121)) << "no refused PIN change";
    EXPECT_EQ(pass.saved().at("bpin"), factoryPin);
}

// Two ways for a reset to fail: the module answers with an error, or it answers too slowly. In
// both the page has to return to rest without reading values again and without a message.
TEST(FactoryReset, ARefusedOrUnansweredResetReloadsNothingAndSaysNothing) {
    struct Case {
        const char* fault;
        // A slow module would also miss the first reads of the pages the reset opens.
        bool pagesOpenFirst;
    };
    // Each case gets its own SheetInThePass, so the fault set in one simulator does not reach the
    // next case.
    for (const Case c : {Case{"fault error &f1", false}, Case{"fault slow 1500", true}}) {
        SCOPED_TRACE(c.fault);
        SheetInThePass pass;
        pass.boxes.answers = {QMessageBox::Yes};
        ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
            const CancelWhenLeft leave{sheet};
            if (c.pagesOpenFirst)
                for (int i = sheet.GetPageCount() - 1; i >= 0; --i)
                    SheetInThePass::showTab(sheet, i);
            ASSERT_TRUE(SheetInThePass::settled(sheet));
            // Set after the sheet has settled, so that the reads made while it opened get normal
            // answers and the fault meets the reset.
            ASSERT_EQ(pass.bench.simCall(c.fault), "ok");
            pageButton(sheet, PpGeneral::factoryResetButton)->click();
            // Makes sure that the reset was really sent. Without this, the check below for further
            // commands could pass because nothing was sent at all.
            ASSERT_TRUE(pass.bench.transcriptHas("&f1"));
            ASSERT_TRUE(generalPageDone(sheet));
            const std::string afterReset = transcriptFrom(pass.bench, "< AT&f1");
            // The reset's own line, and no command after it.
            EXPECT_EQ(afterReset.find(" < ", afterReset.find('\n')), std::string::npos)
                << afterReset;
            // Just the question that was answered with Yes. A message about the failure would make
            // it two.
            EXPECT_EQ(pass.boxes.seen.size(), 1u);
            EXPECT_TRUE(buttonsEnabled(sheet));
            EXPECT_FALSE(sheet.isBusy());
            // Also where a page the reset opened showed its own busy cursor meanwhile.
            EXPECT_TRUE(waitCursors(sheet).empty())
                << "still waiting: " << testing::PrintToString(waitCursors(sheet));
            SheetInThePass::press(sheet, SheetCommand::cancel);
        }));
    }
}

// The filters of every file dialog shown, as it is shown.
class FileDialogFilters : public QObject {
public:
    FileDialogFilters() { qApp->installEventFilter(this); }
    ~FileDialogFilters() override { qApp->removeEventFilter(this); }
    QStringList filters;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Read at the Show event, while the dialog exists; by the time the test checks the list it
        // has been closed. A further dialog replaces the list, so it holds the filters of the
        // latest one.
        if (auto* dialog = qobject_cast<QFileDialog*>(object);
            dialog && event->type() == QEvent::Show)
            filters = dialog->nameFilters();
        // Passes the event on, so that watching does not change how a dialog behaves.
        return QObject::eventFilter(object, event);
    }
};

TEST(FirmwareUpdate, CancelInTheFirstMessageOrInTheFileDialogLeavesTheSheetOpen) {
    SheetInThePass pass;
    testing_support::FileDialogResponder files{QString()};
    FileDialogFilters filters;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        struct Step {
            QMessageBox::StandardButton answer;
            int dialogsShown;
        };
        // The two steps run in the same sheet, which also shows that a cancelled update can be
        // started again. files.shown counts across both: Cancel in the message leaves it at 0, and
        // OK leads to the file dialog and makes it 1.
        for (const Step step : {Step{QMessageBox::Cancel, 0}, Step{QMessageBox::Ok, 1}}) {
            pass.boxes.answers = {step.answer};
            pageButton(sheet, PpGeneral::firmwareButton)->click();
            runPostedCalls();
            EXPECT_EQ(files.shown, step.dialogsShown);
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_TRUE(buttonsEnabled(sheet));
            EXPECT_FALSE(sheet.isBusy());
        }
        // The boxes add up over the loop as well, one introduction for each click.
        ASSERT_EQ(pass.boxes.seen.size(), 2u);
        for (const auto& seen : pass.boxes.seen) {
            EXPECT_EQ(seen.text, app::loadString(PpGeneral::firmwareIntro));
            EXPECT_EQ(seen.title, app::loadString(PpGeneral::firmwareCaption));
            EXPECT_EQ(seen.icon, QMessageBox::Information);
            EXPECT_EQ(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        }
        // Firmware images first, then every file, also one without an extension.
        EXPECT_EQ(filters.filters,
                  (QStringList{app::loadString(firmware::imagesFilterText) +
                                   QStringLiteral(" (*.bin *.BIN)"),
                               app::loadString(PpGeneral::allFilesText) + QStringLiteral(" (*)")}));
        EXPECT_EQ(files.title, app::loadString(firmware::chooserTitleText));
        SheetInThePass::press(sheet, SheetCommand::cancel);
    }));
    EXPECT_EQ(pass.bench.sim->transcript().find("flash"), std::string::npos);
}

// The dialog is opened by the program and not handed to the test, so it is searched for among the
// top-level windows. A hidden one is passed over, and null means that no upload is on the screen.
firmware::FirmwareUploadDialog* shownUploadDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<firmware::FirmwareUploadDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Runs the whole way twice, with Yes and with No to the last question. The upload cannot be
// followed from inside the lambda, because it starts after the queue is released and the sheet has
// ended, so a timer plays the user and the results are checked after the run.
TEST(FirmwareUpdate, AnUploadEndsTheSheetAsCancelledAndMessage145DecidesOnANewPass) {
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "Yes: a new pass" : "No: the program ends");
        SheetInThePass pass;
        const auto image = firmware::test::makeImage(1500);
        const std::string path = firmware::test::writeFile(pass.bench.simDir, "firmware", image);
        const auto before = pass.saved();
        // Used in this order: OK for the introduction before the file dialog, then Yes or No for
        // the question after the upload.
        pass.boxes.answers = {QMessageBox::Ok, again ? QMessageBox::Yes : QMessageBox::No};
        testing_support::FileDialogResponder files(QString::fromStdString(path));

        // The user confirms the finished upload and cancels a wizard of a new pass.
        int sheetResult = 99;
        int uploadResult = 99;
        bool uploadSeen = false;
        int laterWizards = 0;
        QString uploadTitle;
        QString laterWizardTitle;
        // A QPointer turns null when its wizard is deleted, so a new wizard that happens to get
        // the same address is not taken for the one already cancelled.
        QPointer<wizard::SetupWizard> lastWizard;
        // Declared after the variables that its handler captures by reference, so it is destroyed
        // before them. Its timeouts are also delivered in the event loops of modal dialogs, which
        // is how it can press their buttons.
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (firmware::FirmwareUploadDialog* d = shownUploadDialog()) {
                // The handler runs every 20 ms while the dialog is shown, so title and connection
                // are taken once. Otherwise a new connection would be added at each tick.
                if (!uploadSeen) {
                    uploadSeen = true;
                    uploadTitle = d->windowTitle();
                    QObject::connect(d, &QDialog::finished, [&](int r) { uploadResult = r; });
                }
                // OK is disabled while the upload runs, so the timer tries again until it can be
                // pressed.
                if (d->okButton()->isEnabled())
                    d->okButton()->click();
            }
            wizard::SetupWizard* w = pass.dialogs ? pass.dialogs->wizard() : nullptr;
            // sheetSeen keeps the timer away from the wizard that leads to the sheet. A later one
            // counts once it is visible and has an active page, and comparing it with lastWizard
            // keeps a slow close from being counted twice.
            if (pass.sheetSeen && w && w->isVisible() && w->GetActivePage() && w != lastWizard) {
                lastWizard = w;
                ++laterWizards;
                laterWizardTitle = w->windowTitle();
                w->button(SheetCommand::cancel)->click();
            }
        });
        user.start();
        ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
            QObject::connect(&sheet, &QDialog::finished, [&](int r) { sheetResult = r; });
            ASSERT_TRUE(SheetInThePass::settled(sheet));
            // An exchange still under way on the module queue holds the upload back. Its
            // gate outlives this scope: the job may still be waking when the scope ends.
            struct Gate {
                std::mutex mutex;
                std::condition_variable changed;
                bool released = false;
            };
            auto gate = std::make_shared<Gate>();
            // Occupies the module queue until the gate opens. The job holds its own shared
            // pointer, so mutex and condition variable exist as long as it needs them.
            sheet.moduleWork().run([gate]() -> wizard::PortWorker::Report {
                std::unique_lock lock(gate->mutex);
                gate->changed.wait(lock, [&] { return gate->released; });
                return {};
            });
            pageButton(sheet, PpGeneral::firmwareButton)->click();
            runPostedCalls();
            // EXPECT and not ASSERT from here to the release: leaving the lambda early would keep
            // the gate shut and the job waiting for good.
            EXPECT_EQ(files.shown, 1);
            EXPECT_FALSE(uploadSeen);
            EXPECT_TRUE(buttonsDisabled(sheet));
            EXPECT_TRUE(sheet.isBusy());
            {
                std::lock_guard lock(gate->mutex);
                // Set under the lock, so the wake-up cannot be lost: a job that has not begun to
                // wait finds `released` true and goes straight on.
                gate->released = true;
            }
            gate->changed.notify_all();
        }));
        user.stop();
        EXPECT_TRUE(uploadSeen);
        EXPECT_EQ(uploadResult, 1);
        EXPECT_EQ(files.shown, 1);
        // The simulator's image file has to equal the padded image, since the upload sends the
        // file filled up and not at its original length.
        EXPECT_EQ(firmware::test::readFile(pass.bench.simDir / "quenta-sim-m1.img"),
                  firmware::test::padded(image));
        ASSERT_EQ(pass.boxes.seen.size(), 2u);
        EXPECT_EQ(pass.boxes.seen[1].text, app::loadString(386).replace("<V>", "4.30"))
            << "it says that the upload worked and which firmware the module now runs";
        EXPECT_EQ(pass.boxes.seen[1].title, app::loadString(PpGeneral::firmwareCaption));
        EXPECT_EQ(pass.boxes.seen[1].buttons, QMessageBox::Yes | QMessageBox::No);
        // 0 is the result of a cancelled dialog. The sheet ends this way although the upload
        // succeeded, so its pages are not stored, which the comparison of the saved settings below
        // confirms.
        EXPECT_EQ(sheetResult, 0);
        EXPECT_EQ(laterWizards, again ? 1 : 0);
        // The upload names the module and port it writes to; a new pass has chosen no port.
        EXPECT_TRUE(uploadTitle.endsWith(QStringLiteral(" \u2014 QuentaX on COM5")))
            << uploadTitle.toStdString();
        // endsWith() would accept a title made of the ending alone, so the length shows that
        // something stands before it.
        EXPECT_GT(uploadTitle.size(), QStringLiteral(" \u2014 QuentaX on COM5").size());
        if (again) {
            EXPECT_EQ(laterWizardTitle.toStdString(), "Quenta Configurator");
        }
        EXPECT_EQ(pass.saved(), before);
        EXPECT_FALSE(pass.sequence->engine.isPortOpen());
    }
}

// Switches the module's power off and on under an open sheet. The controls that need the module
// follow it both ways, while Cancel stays usable so that the sheet can be left without a module.
TEST(ModuleGoneAndBack, OkTheTwoButtonsAndTheOldPinFieldGoOffAndComeBack) {
    // Only a network port carries the module's DSR.
    SheetInThePass pass(SimLine::rfc2217);
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        // Opening the Bluetooth tab builds its window, without which there would be no old PIN
        // field to look up. The sheet then returns to the General page.
        SheetInThePass::showTab(sheet, 2);
        SheetInThePass::showTab(sheet, 0);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        QWidget* oldPin =
            controls::findControl(sheet.GetPage(2)->pageWindow(), PpBluetooth::oldPinEdit);
        ASSERT_NE(oldPin, nullptr);
        QPushButton* ok = sheet.button(SheetCommand::ok);
        // Compares all four controls with one state. The pair of buttons has a separate function
        // for each state, so a mixture is wrong for both values of `on`.
        const auto everything = [&](bool on) {
            return ok->isEnabled() == on && oldPin->isEnabled() == on &&
                   (on ? buttonsEnabled(sheet) : buttonsDisabled(sheet));
        };
        ASSERT_TRUE(everything(true));
        ASSERT_EQ(pass.bench.simCall("power off"), "ok");
        // Just the OK button is waited for. The others are checked right after it, so they have to
        // change together with it and not some time later.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ok->isEnabled(); }, WizardOnSim::waitMs));
        EXPECT_TRUE(everything(false));
        EXPECT_TRUE(sheet.button(SheetCommand::cancel)->isEnabled());
        // The port listens for the module's banner again before the module gives it.
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        ASSERT_EQ(pass.bench.simCall("power on"), "ok");
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, WizardOnSim::waitMs));
        EXPECT_TRUE(everything(true));
        SheetInThePass::press(sheet, SheetCommand::cancel);
    }));
}

} // namespace
} // namespace settings_tests
