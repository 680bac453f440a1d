// The setup wizard: its page lists in the three modes, the way between the welcome page and
// the port page, the port opening on Next, help topics and the keyboard, and the power page
// as the engine's notices drive it.
#include "wizard/SetupWizard.h"
#include "WizardTestSupport.h"
#include "app/HelpViewer.h"
#include "controls/LedIndicator.h"
#include "controls/PercentBar.h"
#include "tests/support/MessageBoxResponder.h"
#include "tests/support/Pty.h"
#include "wizard/ComPortPage.h"
#include "wizard/PowerPage.h"
#include "wizard/WizardButtons.h"

#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace wizard;
using namespace wizard_tests;
namespace B = wizard::WizardButtons;

namespace {

using Templates = std::vector<int>;

class SetupWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources.loaded);
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
    }
    void TearDown() override {
        wizard.reset();
        application->engine.closePort();
    }

    void start(int storedMode) {
        application->settings.AppMode = storedMode;
        application->settings.ComPort = "COM3";
        wizard = SetupWizard::build(*application);
        ASSERT_NE(wizard, nullptr);
        ASSERT_TRUE(wizard->prepare(nullptr));
        wizard->show();
        runPostedCalls();
    }

    Templates pageList() const {
        Templates ids;
        for (int i = 0; i < wizard->GetPageCount(); ++i)
            ids.push_back(wizard->GetPage(i)->templateId());
        return ids;
    }
    int activeTemplate() const {
        return wizard->GetActivePage() ? wizard->GetActivePage()->templateId() : -1;
    }
    QRadioButton* modeButton(int mode) const {
        return wizard->GetPage(0)->findChild<QRadioButton*>(controls::controlName(1031 + mode));
    }
    void click(SheetCommand command) {
        runPostedCalls();
        QPushButton* b = wizard->button(command);
        ASSERT_TRUE(b->isVisible() && b->isEnabled());
        b->click();
        runPostedCalls();
    }

    QString shownHelp() const {
        return app::helpViewer() ? app::helpViewer()->page().fileName() : QString();
    }

    ResourcesInUse resources;
    Workplace workplace;
    testing_support::Pty pty;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
    std::unique_ptr<SetupWizard> wizard;
};

const Templates initialPages = {106, 107};
const Templates modePages[] = {
    {106, 110, 114, 115, 116, 117, 118, 112},
    {106, 108, 111, 115, 120},
    {106, 108, 111, 107},
};

} // namespace

TEST_F(SetupWizardTest, StartsOnTheWelcomePageWithNextOnly) {
    start(1);
    EXPECT_EQ(pageList(), initialPages);
    EXPECT_EQ(activeTemplate(), 106);
    EXPECT_EQ(wizard->buttonWord(), B::Next);
    EXPECT_FALSE(wizard->button(SheetCommand::back)->isEnabled());
    EXPECT_TRUE(wizard->button(SheetCommand::next)->isVisible());
    EXPECT_FALSE(wizard->button(SheetCommand::finish)->isVisible());
    EXPECT_TRUE(modeButton(1)->isChecked());
    EXPECT_EQ(wizard->windowTitle(), app::loadString(127));
    EXPECT_EQ(wizard->navigation().currentPage(), wizard->GetPage(0));
}

TEST_F(SetupWizardTest, EachModeBringsItsPagesAndBackFromThePortPageTakesThemAway) {
    start(0);
    // Every mode after every other, always through the welcome page.
    const int order[] = {0, 1, 2, 0, 2, 1};
    for (int mode : order) {
        modeButton(mode)->click();
        EXPECT_EQ(application->settings.AppMode, mode);
        click(SheetCommand::next);
        EXPECT_EQ(pageList(), modePages[mode]) << mode;
        EXPECT_EQ(activeTemplate(), mode == 0 ? 110 : 108) << mode;
        EXPECT_EQ(wizard->buttonWord(), B::Back | B::Next) << mode;
        EXPECT_EQ(wizard->navigation().currentPage(), wizard->GetActivePage());
        click(SheetCommand::back);
        EXPECT_EQ(pageList(), initialPages) << mode;
        EXPECT_EQ(activeTemplate(), 106) << mode;
        EXPECT_EQ(wizard->navigation().page(PageRole::comPort), nullptr);
        EXPECT_EQ(wizard->navigation().page(PageRole::firstPower), nullptr);
        EXPECT_EQ(wizard->navigation().currentPage(), wizard->GetPage(0));
    }
}

TEST_F(SetupWizardTest, AModeOutsideTheThreeChoosesNothing) {
    start(7);
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_FALSE(modeButton(mode)->isChecked()) << mode;
    click(SheetCommand::next);
    EXPECT_EQ(pageList(), initialPages);
    EXPECT_EQ(activeTemplate(), 107);
    EXPECT_TRUE(wizard->button(SheetCommand::finish)->isVisible());
    EXPECT_TRUE(wizard->button(SheetCommand::finish)->isEnabled());
    click(SheetCommand::back);
    EXPECT_EQ(application->settings.AppMode, 7);
    modeButton(2)->click();
    EXPECT_EQ(application->settings.AppMode, 2);
    // The arrow keys move the choice too, and the setting follows.
    modeButton(2)->setFocus();
    QTest::keyClick(modeButton(2), Qt::Key_Up);
    EXPECT_TRUE(modeButton(1)->isChecked());
    EXPECT_EQ(application->settings.AppMode, 1);
}

TEST_F(SetupWizardTest, NextOnThePortPageOpensThePortAndBackClosesIt) {
    application->sequenceEngine().beginPass(*application);
    start(1);
    click(SheetCommand::next);
    ASSERT_EQ(activeTemplate(), 108);
    click(SheetCommand::next);
    EXPECT_EQ(activeTemplate(), 111);
    EXPECT_TRUE(application->engine.isPortOpen());
    click(SheetCommand::back);
    EXPECT_EQ(activeTemplate(), 108);
    EXPECT_FALSE(application->engine.isPortOpen());
}

TEST_F(SetupWizardTest, APortHeldElsewhereIsReportedAndThePortPageShownAgain) {
    application->sequenceEngine().beginPass(*application);
    start(1);
    click(SheetCommand::next);
    ASSERT_EQ(activeTemplate(), 108);
    // Another program takes the port after the list was made.
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    testing_support::MessageBoxResponder boxes;
    click(SheetCommand::next);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeTemplate() == 108; }, 20000));
    EXPECT_EQ(activeTemplate(), 108);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(128));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_FALSE(application->engine.isPortOpen());
    ::close(holder);
}

TEST_F(SetupWizardTest, F1AndHelpShowThePagesTopic) {
    start(1);
    wizard->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    const auto pressF1 = [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : wizard.get(), Qt::Key_F1);
    };
    pressF1();
    EXPECT_EQ(shownHelp(), "WpWelcome.htm");
    app::helpViewer()->close();
    wizard->activateWindow();
    click(SheetCommand::next);
    wizard->helpButton()->click();
    EXPECT_EQ(shownHelp(), "WpComPort.htm");
    app::helpViewer()->close();
    click(SheetCommand::back);
    modeButton(0)->setAutoExclusive(false);
    application->settings.AppMode = 9;
    wizard->GetPage(0)->ExchangeData(false, -1);
    click(SheetCommand::next);
    ASSERT_EQ(activeTemplate(), 107);
    wizard->helpButton()->click();
    EXPECT_EQ(shownHelp(), "index.htm");
    app::helpViewer()->close();
    // Without the help folder the user is told so.
    testing_support::TempDir noHelp;
    app::setHelpFolder(noHelp / "quentacfg.help");
    testing_support::MessageBoxResponder boxes;
    wizard->helpButton()->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(149));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(148));
}

TEST_F(SetupWizardTest, ReturnGoesOnEscapeCancelsAndTabFollowsThePage) {
    start(1);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : wizard.get(),
                    Qt::Key_Return);
    runPostedCalls();
    ASSERT_EQ(activeTemplate(), 108);
    auto* list = wizard->GetActivePage()->findChild<QComboBox*>(
        controls::controlName(ComPortPage::listControl));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->hasFocus()) << "the page's first control takes the keyboard";
    const std::vector<QWidget*> chain = {list,
                                         wizard->button(SheetCommand::back),
                                         wizard->button(SheetCommand::next),
                                         wizard->button(SheetCommand::cancel),
                                         wizard->helpButton(),
                                         list};
    for (size_t i = 1; i < chain.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), chain[i]) << i;
    }
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), 0);
}

TEST_F(SetupWizardTest, ItsPlaceIsKeptInTheWizardSection) {
    application->settings.wizard.Left = -1;
    application->settings.wizard.Top = -1;
    start(1);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((wizard->frameGeometry().center() - work.center()).manhattanLength(), 4);
    wizard->move(25, 35);
    QTRY_COMPARE(application->settings.wizard.Left, 25);
    ASSERT_TRUE(application->settings.save());
    EXPECT_EQ(application->settings.readInt("WIZARD", "Left", 0), 25);
    EXPECT_EQ(application->settings.readInt("WIZARD", "Top", 0), 35);
    // The next pass's wizard stands where this one was left.
    wizard.reset();
    start(1);
    EXPECT_EQ(wizard->pos(), QPoint(25, 35));
}

namespace {

// The wizard on its power page, hearing the engine's notices through the application.
class WizardNoticeTest : public SetupWizardTest {
protected:
    void reachPowerPage(int mode) {
        application->sequenceEngine().beginPass(*application);
        start(mode);
        application->registerNoticeTarget(wizard.get(), &wizard->navigation());
        click(SheetCommand::next);
        click(SheetCommand::next);
        ASSERT_EQ(activeTemplate(), 111);
    }
    PowerPage& powerPage() const {
        return *static_cast<PowerPage*>(wizard->navigation().page(PageRole::firstPower));
    }
    // As the engine issues them: on a thread of its own.
    void fromEngine(const std::function<void(app::ConfiguratorApp&)>& notice) {
        std::thread([&] { notice(*application); }).join();
        runPostedCalls();
    }
    void TearDown() override {
        application->registerNoticeTarget(nullptr, nullptr);
        SetupWizardTest::TearDown();
    }
};

} // namespace

TEST_F(WizardNoticeTest, AnIdentifiedModuleMovesTheWizardOn) {
    // No module answers the baud-rate page here; its message may come before the end.
    testing_support::MessageBoxResponder boxes;
    reachPowerPage(1);
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_TRUE(wizard->isBusy());
    fromEngine([](auto& a) { a.onModuleIdentified(); });
    EXPECT_EQ(activeTemplate(), 115);
    // On the next page a module that starts again changes nothing.
    const bool busy = wizard->isBusy();
    const int buttons = wizard->buttonWord();
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_EQ(wizard->isBusy(), busy);
    EXPECT_EQ(wizard->buttonWord(), buttons);
    EXPECT_EQ(activeTemplate(), 115);
}

TEST_F(WizardNoticeTest, InModeTwoTheWizardEndsByItselfAfterIdentification) {
    reachPowerPage(2);
    fromEngine([](auto& a) { a.onModuleActive(); });
    fromEngine([](auto& a) { a.onModuleIdentified(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 20000));
    EXPECT_EQ(wizard->result(), 1);
    EXPECT_EQ(activeTemplate(), 107);
}

TEST_F(WizardNoticeTest, AModuleSwitchedOffTakesNextAwayAndTheWizardWaitsAgain) {
    reachPowerPage(1);
    fromEngine([](auto& a) { a.onModuleActive(); });
    wizard->addButtons(B::Next);
    fromEngine([](auto& a) { a.onModuleInactive(); });
    EXPECT_FALSE(wizard->isBusy());
    EXPECT_EQ(wizard->buttonWord() & B::Next, 0);
    EXPECT_FALSE(wizard->button(SheetCommand::next)->isEnabled());
    EXPECT_TRUE(application->engine.isPortOpen()) << "reopened for the next start";
    EXPECT_EQ(activeTemplate(), 111);
}

TEST_F(WizardNoticeTest, AnUnsupportedModuleIsNamedAndAFreshPassFollows) {
    reachPowerPage(1);
    application->restartFlag = false;
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onUnsupportedModule("Quenta Z9 v0.1"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 20000));
    EXPECT_EQ(wizard->result(), 0);
    EXPECT_TRUE(application->restartFlag);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("Quenta Z9 v0.1"));
    EXPECT_FALSE(boxes.seen[0].text.contains("<R>"));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_FALSE(boxes.seen[0].owned);
}

namespace {

// What the power page shows.
struct PowerDisplay {
    bool redOn, redBlinking, greenOn, labelShown, barShown, progressRunning, timeoutRunning;
    bool operator==(const PowerDisplay&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PowerDisplay& d) {
    return out << "red " << d.redOn << " blinking " << d.redBlinking << " green " << d.greenOn
               << " label " << d.labelShown << " bar " << d.barShown << " progress "
               << d.progressRunning << " time-out " << d.timeoutRunning;
}

PowerDisplay shown(const PowerPage& page) {
    const auto find = [&](int id) {
        return page.findChild<QWidget*>(controls::controlName(id));
    };
    auto* red = qobject_cast<controls::LedIndicator*>(find(PowerPage::waitingLed));
    auto* green = qobject_cast<controls::LedIndicator*>(find(PowerPage::activeLed));
    auto* bar = qobject_cast<controls::PercentBar*>(find(PowerPage::progressBar));
    QWidget* label = find(PowerPage::startingLabel);
    EXPECT_TRUE(red && green && bar && label);
    if (!(red && green && bar && label))
        return {};
    return {red->state(),     red->isBlinking(),      green->state(),         label->isVisible(),
            bar->isVisible(), bar->isTimer1Running(), page.isTimeoutRunning()};
}

const PowerDisplay waiting{true, true, false, false, false, false, false};
const PowerDisplay moduleStarting{false, false, true, true, true, true, true};

double progress(const PowerPage& page) {
    return page.findChild<controls::PercentBar*>(controls::controlName(PowerPage::progressBar))
        ->position();
}

} // namespace

TEST_F(WizardNoticeTest, ThePowerPageShowsWaitingThenStartingThenMovesOnWhenIdentified) {
    testing_support::MessageBoxResponder boxes; // the baud-rate page finds no module
    reachPowerPage(1);
    PowerPage& page = powerPage();
    EXPECT_EQ(shown(page), waiting);
    EXPECT_EQ(wizard->buttonWord(), B::Back);
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_EQ(shown(page), moduleStarting);
    EXPECT_EQ(wizard->buttonWord(), 0) << "only Cancel and Help while the module starts";
    EXPECT_TRUE(wizard->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(progress(page) > 0, 20000);
    fromEngine([](auto& a) { a.onModuleIdentified(); });
    EXPECT_EQ(activeTemplate(), 115);
    EXPECT_EQ(progress(page), 100);
    EXPECT_FALSE(shown(page).progressRunning);
    EXPECT_FALSE(page.isTimeoutRunning());
}

TEST_F(WizardNoticeTest, AModuleSwitchedOffResetsThePowerPageAndItsTimeOutNeverFires) {
    reachPowerPage(1);
    PowerPage& page = powerPage();
    constexpr std::chrono::milliseconds timeout{300};
    page.setIdentificationTimeout(timeout);
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onModuleActive(); });
    ASSERT_EQ(shown(page), moduleStarting);
    fromEngine([](auto& a) { a.onModuleInactive(); });
    EXPECT_EQ(shown(page), waiting);
    EXPECT_EQ(progress(page), 0);
    EXPECT_FALSE(wizard->isBusy());
    // Twice the time-out, counted from after the page's own would have started.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(2 * timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!deadline.isActive(), 20000);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(activeTemplate(), 111);
    // Switched on again, the module starts the progress anew.
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_EQ(shown(page), moduleStarting);
}

TEST_F(WizardNoticeTest, AnUnsupportedModuleStopsThePowerPagesTimeOut) {
    reachPowerPage(1);
    fromEngine([](auto& a) { a.onModuleActive(); });
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onUnsupportedModule("Quenta Z9 v0.1"); });
    EXPECT_FALSE(powerPage().isTimeoutRunning());
}

namespace {

// Answers the file dialog: picks `file`, or cancels when it is empty; remembers the size the
// wizard had meanwhile.
class FileDialogResponder : public QObject {
public:
    explicit FileDialogResponder(QString file) : file_(std::move(file)) {
        qApp->installEventFilter(this);
    }
    ~FileDialogResponder() override { qApp->removeEventFilter(this); }

    int shown = 0;
    QSize wizardSizeMeanwhile;
    QWidget* wizard = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            if (wizard)
                wizardSizeMeanwhile = wizard->size();
            QPointer<QFileDialog> guarded(dialog);
            QMetaObject::invokeMethod(
                dialog,
                [guarded, file = file_] {
                    if (!guarded)
                        return;
                    if (file.isEmpty()) {
                        guarded->reject();
                        return;
                    }
                    guarded->selectFile(file);
                    static_cast<QDialog*>(guarded.data())->accept();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QString file_;
};

enum class Upload { fileDialogCancelled, portReopens, portGone };

} // namespace

TEST_F(WizardNoticeTest, WithoutIdentificationMessage136CancelGoesBackToThePortPage) {
    reachPowerPage(1);
    powerPage().setIdentificationTimeout(std::chrono::milliseconds(50));
    testing_support::MessageBoxResponder boxes;
    boxes.answers = {QMessageBox::Cancel};
    fromEngine([](auto& a) { a.onModuleActive(); });
    QTRY_COMPARE_WITH_TIMEOUT(activeTemplate(), 108, 20000);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(136));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_FALSE(application->engine.isPortOpen());
    EXPECT_FALSE(wizard->isBusy());
    EXPECT_FALSE(application->firmwareRequest);
    EXPECT_TRUE(wizard->isVisible());
}

TEST_F(WizardNoticeTest, WithoutIdentificationOkOffersAFirmwareFile) {
    std::ofstream(workplace.dir / "firmware.bin") << "image";
    const QString image = QString::fromStdString((workplace.dir / "firmware.bin").string());
    for (const Upload upload :
         {Upload::fileDialogCancelled, Upload::portGone, Upload::portReopens}) {
        SCOPED_TRACE(static_cast<int>(upload));
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
        application->firmwareRequest = false;
        application->firmwarePath.clear();
        wizard.reset();
        reachPowerPage(1);
        const QRect before(wizard->pos(), wizard->size());
        powerPage().setIdentificationTimeout(std::chrono::milliseconds(50));
        testing_support::MessageBoxResponder boxes;
        boxes.answers = {QMessageBox::Ok, QMessageBox::Ok};
        FileDialogResponder files(upload == Upload::fileDialogCancelled ? QString() : image);
        files.wizard = wizard.get();
        if (upload == Upload::portGone)
            workplace.writePortMap("COM3=" + (workplace.dir / "unplugged").string() + "\n");
        fromEngine([](auto& a) { a.onModuleActive(); });
        QTRY_COMPARE_WITH_TIMEOUT(files.shown, 1, 20000);
        EXPECT_EQ(files.wizardSizeMeanwhile, QSize(1, 1)) << "out of the file dialog's way";
        if (upload == Upload::portReopens) {
            QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
            EXPECT_EQ(wizard->result(), 0);
            EXPECT_TRUE(application->firmwareRequest);
            EXPECT_EQ(application->firmwarePath, image.toStdString());
            EXPECT_TRUE(application->engine.isPortOpen()) << "ready for the upload";
            EXPECT_EQ(boxes.seen.size(), 1u);
            continue;
        }
        QTRY_COMPARE_WITH_TIMEOUT(activeTemplate(), 108, 20000);
        EXPECT_EQ(QRect(wizard->pos(), wizard->size()), before) << "back at its place and size";
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_FALSE(application->firmwareRequest);
        EXPECT_FALSE(application->engine.isPortOpen());
        ASSERT_EQ(boxes.seen.size(), upload == Upload::portGone ? 2u : 1u);
        if (upload == Upload::portGone) {
            EXPECT_EQ(boxes.seen[1].text, app::loadString(128));
        }
    }
}
