// The setup wizard: its page lists in the three modes, the way between the welcome page and
// the port page, the port opening on Next, help topics and the keyboard, and the power page
// as the engine's notices drive it.
#include "wizard/SetupWizard.h"
#include "PowerDisplay.h"
#include "app/HelpViewer.h"
#include "controls/LedIndicator.h"
#include "controls/PercentBar.h"
#include "support/FileDialogResponder.h"
#include "support/HoldingProcess.h"
#include "support/Loopback.h"
#include "support/MessageBoxResponder.h"
#include "support/Pty.h"
#include "support/WizardTestSupport.h"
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
#include <map>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace wizard;
using namespace wizard_tests;
namespace B = wizard::WizardButtons;

namespace {

using Templates = std::vector<int>;

// Sees every event of the application before its receiver does.
class EventWatch : public QObject {
public:
    // A filter on the application object sees the events of all objects in its thread, so a watch
    // needs no pointer to a message box that does not exist yet.
    explicit EventWatch(std::function<void(QObject*, QEvent*)> seen) : seen_(std::move(seen)) {
        qApp->installEventFilter(this);
    }
    // Taken out in the destructor's body, while seen_ still exists; members are destroyed after
    // it.
    ~EventWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        seen_(watched, event);
        // False lets the event go on to its receiver, so watching changes nothing.
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> seen_;
};

class SetupWizardTest : public ::testing::Test {
protected:
    // The application is already made by its member initializer when the map is written. Tests
    // rewrite the map later on as well, to let a port vanish or come back under the same name.
    void SetUp() override {
        ASSERT_TRUE(resources.loaded);
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
    }
    // The wizard goes before the port is closed and before the application it was built on.
    void TearDown() override {
        wizard.reset();
        application->engine.closePort();
    }

    // Puts the mode straight into the settings, so values outside 0 to 2 can be tried as well. A
    // failed ASSERT in this and the other helpers leaves the helper but not the test that called
    // it.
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
    // The three buttons have consecutive ids: mode 0 is 1031, mode 2 is 1033. They are looked for
    // on page 0, which is the welcome page in all the page lists.
    QRadioButton* modeButton(int mode) const {
        return wizard->GetPage(0)->findChild<QRadioButton*>(controls::controlName(1031 + mode));
    }
    // Posted calls run before the click, so that the button is judged in its settled state, and
    // after it, so that a page change is complete on return. Opening and closing the port is not:
    // it runs on the worker, and a test that depends on it calls portWorkDone() next.
    void click(SheetCommand command) {
        runPostedCalls();
        QPushButton* b = wizard->button(command);
        ASSERT_TRUE(b->isVisible() && b->isEnabled());
        b->click();
        runPostedCalls();
    }

    // Every port opening and closing asked for so far has run, and what it reported too.
    void portWorkDone() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->navigation().ports().isIdle(); }, 20000));
        runPostedCalls();
    }

    QString shownHelp() const {
        return app::helpViewer() ? app::helpViewer()->page().fileName() : QString();
    }

    // The order matters: the application is made from the workplace, so it comes after it, and
    // destruction in reverse takes the wizard first, then the application, then the pty and the
    // folder they used.
    ResourcesInUse resources;
    Workplace workplace;
    testing_support::Pty pty;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
    std::unique_ptr<SetupWizard> wizard;
};

const Templates initialPages = {106, 107};
// Indexed by mode. Page 106 stays and the rest of the initial list is replaced. The port page is
// 110 in mode 0 and 108 in the others, and the first power page is 114 in mode 0 and 111 in the
// others.
const Templates modePages[] = {
    {106, 110, 114, 115, 116, 117, 118, 112},
    {106, 108, 111, 115, 120},
    {106, 108, 111, 107},
};

} // namespace

// A stored mode only checks its button. Its pages are not in the list before Next is clicked, so
// the list is still the initial one here.
TEST_F(SetupWizardTest, StartsOnTheWelcomePageWithNextOnly) {
    start(1);
    EXPECT_EQ(pageList(), initialPages);
    EXPECT_EQ(activeTemplate(), 106);
    EXPECT_EQ(wizard->buttonWord(), B::next);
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
    // Each round begins and ends on the welcome page with the initial list, so pages left over
    // from one mode would show up in the next round's comparison.
    for (int mode : order) {
        modeButton(mode)->click();
        EXPECT_EQ(application->settings.AppMode, mode);
        click(SheetCommand::next);
        EXPECT_EQ(pageList(), modePages[mode]) << mode;
        EXPECT_EQ(activeTemplate(), mode == 0 ? 110 : 108) << mode;
        EXPECT_EQ(wizard->buttonWord(), B::back | B::next) << mode;
        EXPECT_EQ(wizard->navigation().currentPage(), wizard->GetActivePage());
        click(SheetCommand::back);
        EXPECT_EQ(pageList(), initialPages) << mode;
        EXPECT_EQ(activeTemplate(), 106) << mode;
        // A role must answer null once its page is taken away, or a caller would be handed a page
        // that is no longer in the list.
        EXPECT_EQ(wizard->navigation().page(PageRole::comPort), nullptr);
        EXPECT_EQ(wizard->navigation().page(PageRole::firstPower), nullptr);
        EXPECT_EQ(wizard->navigation().currentPage(), wizard->GetPage(0));
    }
}

// With no mode chosen, Next brings no mode pages and goes to 107. That is then the last page, so
// Finish takes the place of Next. The stored 7 stays as it is until the user picks a button.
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
    // The buttons exclude each other, so an arrow key checks the neighbour: Up from mode 2 gives
    // mode 1 without a click.
    QTest::keyClick(modeButton(2), Qt::Key_Up);
    EXPECT_TRUE(modeButton(1)->isChecked());
    EXPECT_EQ(application->settings.AppMode, 1);
}

// The tests that open the port begin a pass before they start the wizard; those that stay on the
// welcome and port pages do without.
TEST_F(SetupWizardTest, NextOnThePortPageOpensThePortAndBackClosesIt) {
    application->sequenceEngine().beginPass(*application);
    start(1);
    click(SheetCommand::next);
    ASSERT_EQ(activeTemplate(), 108);
    click(SheetCommand::next);
    // The power page asks for the module only once the port listens for it.
    EXPECT_EQ(activeTemplate(), 108) << "the port page waits while the port opens";
    portWorkDone();
    EXPECT_EQ(activeTemplate(), 111);
    EXPECT_TRUE(application->engine.isPortOpen());
    EXPECT_FALSE(wizard->isBusy());
    // The port page is back at once, but the close is a job for the worker, so the port can be
    // checked only after portWorkDone().
    click(SheetCommand::back);
    EXPECT_EQ(activeTemplate(), 108);
    portWorkDone();
    EXPECT_FALSE(application->engine.isPortOpen());
}

// Both cases start with a port that can be opened and spoil it after the port page has made its
// list, so the failure comes from the open itself and not from the choice offered.
TEST_F(SetupWizardTest, APortThatCannotBeOpenedIsReportedWithWhyAndThePortPageShownAgain) {
    application->sequenceEngine().beginPass(*application);
    const std::string missing = (workplace.dir / "unplugged").string();
    struct Case {
        const char* what;
        std::function<std::unique_ptr<testing_support::HoldingProcess>()> arrange;
        // The reason after message 128; {pid} stands for the holder's process id.
        std::string reason;
    };
    const Case cases[] = {
        {"held by another program",
         [&] { return std::make_unique<testing_support::HoldingProcess>(pty.slavePath()); },
         "COM3 (" + pty.slavePath() +
             ") is in use by the program \"cat\" (process {pid}). Close that program, then "
             "try again."},
        {"no such port",
         [&] {
             // The name COM3 stays in the map and only its path leads nowhere, which is why the
             // expected text names both. There is no holder in this case, and as its reason has no
             // {pid}, the null pointer is never followed.
             workplace.writePortMap("COM3=" + missing + "\n");
             return nullptr;
         },
         "There is no port COM3 (" + missing +
             "). Check that the adapter is plugged in, or choose another port."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, because a case may have pointed COM3 elsewhere.
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
        start(1);
        click(SheetCommand::next);
        ASSERT_EQ(activeTemplate(), 108);
        ASSERT_TRUE(portListShown(*wizard));
        // Another program takes the port, or the adapter goes, after the list was made.
        const auto holder = c.arrange();
        // Filled at the moment a message box is shown. The later comparison with one 108 therefore
        // proves two things: the wizard had not moved on to the power page, and just one box
        // appeared.
        std::vector<int> pageAtMessage;
        testing_support::MessageBoxResponder boxes;
        EventWatch watch([&](QObject* o, QEvent* e) {
            if (qobject_cast<QMessageBox*>(o) && e->type() == QEvent::Show)
                pageAtMessage.push_back(activeTemplate());
        });
        click(SheetCommand::next);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, 20000));
        // The box is recorded before the wizard is done with it, so the page is waited for as
        // well.
        EXPECT_TRUE(QTest::qWaitFor([&] { return activeTemplate() == 108; }, 20000));
        portWorkDone();
        EXPECT_EQ(pageAtMessage, std::vector<int>{108}) << "the port page waited for the open";
        ASSERT_EQ(boxes.seen.size(), 1u);
        std::string reason = c.reason;
        // The holder's process id is known only now, at run time; 5 is the length of "{pid}".
        if (const auto at = reason.find("{pid}"); at != std::string::npos)
            reason.replace(at, 5, std::to_string(holder->pid()));
        EXPECT_EQ(boxes.seen[0].text.toStdString(),
                  app::loadString(128).toStdString() + "\n\n" + reason);
        EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(application->engine.isPortOpen());
        // Dropped here because start() builds the new wizard before its assignment would destroy
        // the old one, and two would then exist side by side.
        wizard.reset();
    }
}

// The same topic must come from the key and from the Help button, on pages with a topic and on one
// without.
TEST_F(SetupWizardTest, F1AndHelpShowThePagesTopic) {
    start(1);
    wizard->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    const auto pressF1 = [&] {
        // There may be no focus widget, for example while no window of the application is active;
        // the key then goes to the wizard itself.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : wizard.get(), Qt::Key_F1);
    };
    pressF1();
    EXPECT_EQ(shownHelp(), "WpWelcome.htm");
    app::helpViewer()->close();
    // The help window may have taken the activation, so the wizard asks for it again before it
    // goes on.
    wizard->activateWindow();
    click(SheetCommand::next);
    wizard->helpButton()->click();
    EXPECT_EQ(shownHelp(), "WpComPort.htm");
    app::helpViewer()->close();
    click(SheetCommand::back);
    modeButton(0)->setAutoExclusive(false);
    // Mode 9 is outside the three, so Next leads to page 107, which has no topic of its own and
    // opens index.htm.
    application->settings.AppMode = 9;
    wizard->GetPage(0)->ExchangeData(false, -1);
    click(SheetCommand::next);
    ASSERT_EQ(activeTemplate(), 107);
    wizard->helpButton()->click();
    EXPECT_EQ(shownHelp(), "index.htm");
    app::helpViewer()->close();
    // Without the help folder the user is told so.
    testing_support::TempDir noHelp;
    // A path inside an empty folder, so it does not exist. This comes last, since no topic can be
    // found after it.
    app::setHelpFolder(noHelp / "quentacfg.help");
    testing_support::MessageBoxResponder boxes;
    wizard->helpButton()->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(149));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(148));
}

TEST_F(SetupWizardTest, EveryPageOfEveryModeHelpsWithItsOwnTopic) {
    // Pages without a topic of their own open the start page.
    const std::map<int, QString> topics = {
        {106, "WpWelcome.htm"}, {108, "WpComPort.htm"}, {110, "WpComPort.htm"},
        {111, "WpPower.htm"},   {114, "WpPower.htm"},   {115, "WpBaudRate.htm"},
        {116, "WpPortOff.htm"}, {117, "WpComPort.htm"}, {118, "WpPower.htm"},
        {112, "WpTest.htm"},    {120, "index.htm"},     {107, "index.htm"},
    };
    start(0);
    // The three modes together bring all twelve pages of the table. Help is asked of each page
    // directly, without making it the active one, so neither a port nor a module is needed.
    for (int mode = 0; mode < 3; ++mode) {
        modeButton(mode)->click();
        click(SheetCommand::next);
        for (int i = 0; i < wizard->GetPageCount(); ++i) {
            ConfigPage* page = wizard->GetPage(i);
            SCOPED_TRACE(page->templateId());
            // Checked first because at() throws for a page that is not in the table. A page added
            // to a mode fails here until it is given its topic.
            ASSERT_TRUE(topics.contains(page->templateId()));
            page->help();
            EXPECT_EQ(shownHelp(), topics.at(page->templateId()));
            app::helpViewer()->close();
        }
        click(SheetCommand::back);
    }
}

// The port is never opened in this test, so Escape can end the wizard without port work to wait
// for.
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
    auto* refresh = wizard->GetActivePage()->findChild<QPushButton*>(QStringLiteral("refresh"));
    ASSERT_NE(refresh, nullptr);
    // The list stands at both ends: the seven Tab presses go through the other six controls and
    // the last one must come round to the list again.
    const std::vector<QWidget*> chain = {list,
                                         refresh,
                                         wizard->exchangeButton(),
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

// With -1 for both Left and Top the wizard is centred on the work area instead of being placed.
TEST_F(SetupWizardTest, ItsPlaceIsKeptInTheWizardSection) {
    application->settings.wizard.Left = -1;
    application->settings.wizard.Top = -1;
    start(1);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // A few pixels are allowed, because halving odd sizes rounds the two centres differently.
    EXPECT_LE((wizard->frameGeometry().center() - work.center()).manhattanLength(), 4);
    wizard->move(25, 35);
    // The setting follows the move through the window's events, so it is waited for rather than
    // read at once.
    QTRY_COMPARE(application->settings.wizard.Left, 25);
    ASSERT_TRUE(application->settings.save());
    // The default of 0 differs from both places, so a key that was not written fails the
    // comparison.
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
    // For modes 1 and 2 only: the first power page of mode 0 is 114, not 111. The notice target is
    // registered after start(), since it needs the wizard and its navigation, and before the port
    // is opened, so that no notice is missed.
    void reachPowerPage(int mode) {
        application->sequenceEngine().beginPass(*application);
        start(mode);
        application->registerNoticeTarget(wizard.get(), &wizard->navigation());
        click(SheetCommand::next);
        click(SheetCommand::next);
        portWorkDone();
        ASSERT_EQ(activeTemplate(), 111);
    }
    // The page must exist, so reachPowerPage() comes first. The reference ends with the wizard or
    // when Back on the port page takes the mode's pages away.
    PowerPage& powerPage() const {
        return *static_cast<PowerPage*>(wizard->navigation().page(PageRole::firstPower));
    }
    // As the engine issues them: on a thread of its own.
    void fromEngine(const std::function<void(app::ConfiguratorApp&)>& notice) {
        // The join holds up the user-interface thread until the notice returns. A notice must
        // therefore only post its work; one that waited for the wizard would never come back. What
        // it posted takes effect in runPostedCalls(), so the wizard can be checked right after
        // this helper.
        std::thread([&] { notice(*application); }).join();
        runPostedCalls();
    }
    // The application holds plain pointers to the wizard and its navigation, so they are taken
    // back before the base class destroys the wizard.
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

// In mode 2 page 107 follows the power page directly. The wizard reaches it and then closes with
// result 1, as Finish would have it, without a click. The active page can still be read because
// closing hides the wizard but does not destroy it.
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
    // Put there by hand: a starting module leaves no Next button, so without this there would be
    // nothing for the notice to take away and the check would prove nothing.
    wizard->addButtons(B::next);
    fromEngine([](auto& a) { a.onModuleInactive(); });
    EXPECT_FALSE(wizard->isBusy());
    EXPECT_EQ(wizard->buttonWord() & B::next, 0);
    EXPECT_FALSE(wizard->button(SheetCommand::next)->isEnabled());
    // The reopening is the worker's job as well, so the port may still be closed before this wait.
    portWorkDone();
    EXPECT_TRUE(application->engine.isPortOpen()) << "reopened for the next start";
    EXPECT_EQ(activeTemplate(), 111);
}

TEST_F(WizardNoticeTest, AnUnsupportedModuleIsNamedAndAFreshPassFollows) {
    reachPowerPage(1);
    // Cleared so that a true value afterwards can only come from this notice.
    application->restartFlag = false;
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onUnsupportedModule("Quenta Z9 v0.1"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 20000));
    EXPECT_EQ(wizard->result(), 0);
    EXPECT_TRUE(application->restartFlag);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains("Quenta Z9 v0.1"));
    // The message text has <R> where the module's name belongs; it must be replaced, not shown.
    EXPECT_FALSE(boxes.seen[0].text.contains("<R>"));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_FALSE(boxes.seen[0].owned);
}

TEST_F(WizardNoticeTest, ThePowerPageShowsWaitingThenStartingThenMovesOnWhenIdentified) {
    testing_support::MessageBoxResponder boxes; // the baud-rate page finds no module
    reachPowerPage(1);
    PowerPage& page = powerPage();
    EXPECT_EQ(shown(page), waitingForPower);
    EXPECT_EQ(wizard->buttonWord(), B::back);
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_EQ(shown(page), moduleStarting);
    EXPECT_EQ(wizard->buttonWord(), 0) << "only Cancel and Help while the module starts";
    EXPECT_TRUE(wizard->isBusy());
    // The bar moves by its own timer, so some event processing is needed before it leaves 0.
    QTRY_VERIFY_WITH_TIMEOUT(progress(page) > 0, 20000);
    fromEngine([](auto& a) { a.onModuleIdentified(); });
    EXPECT_EQ(activeTemplate(), 115);
    // Identification fills the bar at once, however far its timer had come. The page stays in the
    // list after the wizard has moved on, so the reference still holds, but its label and bar are
    // hidden now. That is why single values are checked here and not the whole display.
    EXPECT_EQ(progress(page), 100);
    EXPECT_FALSE(shown(page).progressRunning);
    EXPECT_FALSE(page.isTimeoutRunning());
}

TEST_F(WizardNoticeTest, AModuleSwitchedOffResetsThePowerPageAndItsTimeOutNeverFires) {
    reachPowerPage(1);
    PowerPage& page = powerPage();
    constexpr std::chrono::milliseconds timeout{300};
    // Set before the module becomes active, as that is what starts the time-out.
    page.setIdentificationTimeout(timeout);
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onModuleActive(); });
    ASSERT_EQ(shown(page), moduleStarting);
    fromEngine([](auto& a) { a.onModuleInactive(); });
    EXPECT_EQ(shown(page), waitingForPower);
    EXPECT_EQ(progress(page), 0);
    EXPECT_FALSE(wizard->isBusy());
    // Twice the time-out, counted from after the page's own would have started.
    QTimer deadline;
    deadline.setSingleShot(true);
    // 2 * 300 = 600 ms. This timer starts after the page's, so a page time-out that was left
    // running would have brought up its message well before the wait ends.
    deadline.start(2 * timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!deadline.isActive(), 20000);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(activeTemplate(), 111);
    // Switched on again, the module starts the progress anew.
    fromEngine([](auto& a) { a.onModuleActive(); });
    EXPECT_EQ(shown(page), moduleStarting);
}

// The page is checked without waiting for the wizard to close: the time-out has to stop with the
// notice itself, or message 136 could come up on top of the one about the module.
TEST_F(WizardNoticeTest, AnUnsupportedModuleStopsThePowerPagesTimeOut) {
    reachPowerPage(1);
    fromEngine([](auto& a) { a.onModuleActive(); });
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onUnsupportedModule("Quenta Z9 v0.1"); });
    EXPECT_FALSE(powerPage().isTimeoutRunning());
}

namespace {

// What can follow an OK to message 136: no file is chosen, a file is chosen and the port opens
// again, or a file is chosen and the port cannot be opened.
enum class Upload { fileDialogCancelled, portReopens, portGone };

} // namespace

TEST_F(WizardNoticeTest, WithoutIdentificationMessage136CancelGoesBackToThePortPage) {
    reachPowerPage(1);
    // Short, so that the message comes soon, and set before the module starts, when the time-out
    // begins to run.
    powerPage().setIdentificationTimeout(std::chrono::milliseconds(50));
    testing_support::MessageBoxResponder boxes;
    boxes.answers = {QMessageBox::Cancel};
    fromEngine([](auto& a) { a.onModuleActive(); });
    // The page change follows the answer to the message, so both have happened once this holds.
    // The port is closed by the worker and needs the wait below.
    QTRY_COMPARE_WITH_TIMEOUT(activeTemplate(), 108, 20000);
    portWorkDone();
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
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before a dialog can choose it.
    std::ofstream(workplace.dir / "firmware.bin") << "image";
    const QString image = QString::fromStdString((workplace.dir / "firmware.bin").string());
    for (const Upload upload :
         {Upload::fileDialogCancelled, Upload::portGone, Upload::portReopens}) {
        SCOPED_TRACE(static_cast<int>(upload));
        // The round with the port gone leaves COM3 leading nowhere, so the map is put right before
        // each round. The request and the path are cleared for the same reason: a value from an
        // earlier round would hide a missing one.
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
        application->firmwareRequest = false;
        application->firmwarePath.clear();
        wizard.reset();
        reachPowerPage(1);
        const QRect before(wizard->pos(), wizard->size());
        powerPage().setIdentificationTimeout(std::chrono::milliseconds(50));
        testing_support::MessageBoxResponder boxes;
        // The first OK answers message 136. The second is used only when the port is gone, for the
        // message that it cannot be opened.
        boxes.answers = {QMessageBox::Ok, QMessageBox::Ok};
        testing_support::FileDialogResponder files(upload == Upload::fileDialogCancelled ? QString()
                                                                                         : image);
        files.watched = wizard.get();
        // Changed after the port was first opened, so it is the reopening for the upload that
        // fails.
        if (upload == Upload::portGone)
            workplace.writePortMap("COM3=" + (workplace.dir / "unplugged").string() + "\n");
        fromEngine([](auto& a) { a.onModuleActive(); });
        QTRY_COMPARE_WITH_TIMEOUT(files.shown, 1, 20000);
        // The wizard stays visible but shrinks to one pixel while the file dialog is up. The place
        // and size taken before are compared later, in the rounds where it stays.
        EXPECT_EQ(files.watchedSizeMeanwhile, QSize(1, 1)) << "out of the file dialog's way";
        // Only here does the wizard end: with result 0, as after a cancel, so it is
        // firmwareRequest and firmwarePath that tell the caller to upload. The port is left open
        // for that.
        if (upload == Upload::portReopens) {
            QTRY_VERIFY_WITH_TIMEOUT(!wizard->isVisible(), 20000);
            EXPECT_EQ(wizard->result(), 0);
            EXPECT_TRUE(application->firmwareRequest);
            EXPECT_EQ(application->firmwarePath, image.toStdString());
            EXPECT_TRUE(application->engine.isPortOpen()) << "ready for the upload";
            EXPECT_EQ(boxes.seen.size(), 1u);
            continue;
        }
        // The two other rounds both end on the port page with the port closed and no request,
        // though in one of them a file had been chosen.
        QTRY_COMPARE_WITH_TIMEOUT(activeTemplate(), 108, 20000);
        portWorkDone();
        EXPECT_EQ(QRect(wizard->pos(), wizard->size()), before) << "back at its place and size";
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_FALSE(application->firmwareRequest);
        EXPECT_FALSE(application->engine.isPortOpen());
        ASSERT_EQ(boxes.seen.size(), upload == Upload::portGone ? 2u : 1u);
        if (upload == Upload::portGone) {
            EXPECT_TRUE(boxes.seen[1].text.startsWith(app::loadString(128)));
            EXPECT_TRUE(boxes.seen[1].text.contains(QStringLiteral("There is no port COM3")))
                << boxes.seen[1].text.toStdString();
        }
    }
}

TEST_F(WizardNoticeTest, AFailedStartUpKeepsThePowerPageWaitingWithItsOfferStanding) {
    reachPowerPage(1);
    testing_support::MessageBoxResponder boxes;
    fromEngine([](auto& a) { a.onModuleActive(); });
    ASSERT_EQ(shown(powerPage()), moduleStarting);
    // The notices come one after another with no reset between them, so the checks below hold
    // after all four. As the display includes the time-out, equality with moduleStarting shows
    // that the offer of message 136 is still to come.
    for (const auto why : {engine::StartupFailure::noPrompt, engine::StartupFailure::errorAnswer,
                           engine::StartupFailure::wentSilent, engine::StartupFailure::noAddress})
        fromEngine([why](auto& a) { a.onStartupFailed(why); });
    EXPECT_EQ(activeTemplate(), 111);
    EXPECT_EQ(shown(powerPage()), moduleStarting) << "the 20-s time-out still runs";
    EXPECT_TRUE(wizard->isBusy());
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WizardNoticeTest, ALostPortIsSaidAndTheWizardReturnsToAFreshPortPage) {
    struct Case {
        const char* what;
        int mode;
        // From the power page, with the module started, to the page where the port goes.
        std::function<void()> goOn;
        int lostOn;
        int portPage;
    };
    const Case cases[] = {
        {"while the module starts", 1, [] {}, 111, 108},
        {"on the baud-rate page", 1,
         [this] { fromEngine([](auto& a) { a.onModuleIdentified(); }); }, 115, 108},
        {"on the port-off page of mode 0", 0,
         [this] {
             fromEngine([](auto& a) { a.onModuleIdentified(); });
             // As if the baud-rate page had written the module: there is none on the pty.
             wizard->navigation().setApplied(true);
             wizard->post(SheetCommand::next);
             runPostedCalls();
         },
         116, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
        wizard.reset();
        application->settings.AppMode = c.mode;
        application->settings.ComPort = "COM3";
        // The steps of reachPowerPage() are written out here, because that helper insists on page
        // 111 and mode 0 has 114 in its place.
        application->sequenceEngine().beginPass(*application);
        start(c.mode);
        application->registerNoticeTarget(wizard.get(), &wizard->navigation());
        click(SheetCommand::next);
        click(SheetCommand::next);
        portWorkDone();
        ASSERT_TRUE(application->engine.isPortOpen());
        // Taken while the wizard is on its way, for the check after the loss. The return to the
        // port page keeps the mode's pages in the list, so the reference is still good then.
        auto& power = *static_cast<PowerPage*>(wizard->navigation().page(PageRole::firstPower));
        fromEngine([](auto& a) { a.onModuleActive(); });
        c.goOn();
        ASSERT_EQ(activeTemplate(), c.lostOn);
        // The adapter comes back under another name by the time the user chooses again.
        workplace.writePortMap("COM3=" + pty.slavePath() + "\nCOM4=" + pty.slavePath() + "\n");
        testing_support::MessageBoxResponder boxes;
        // The loss comes before the inactive notice, on the same thread. By itself the second one
        // makes the wizard open the port again for the next start; after a loss it must not.
        fromEngine([](auto& a) {
            a.onPortLost();
            a.onModuleInactive();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeTemplate() == c.portPage; }, 20000));
        portWorkDone();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, app::loadString(327));
        EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(application->engine.isPortOpen()) << "a lost port is not opened again";
        EXPECT_FALSE(power.isTimeoutRunning()) << "no offer for a module left behind";
        EXPECT_FALSE(wizard->isBusy());
        auto* list = wizard->GetActivePage()->findChild<QComboBox*>(
            controls::controlName(ComPortPage::listControl));
        ASSERT_NE(list, nullptr);
        // findData() gives -1 for a name that is not in the list. COM4 was added to the map after
        // the first list was made, so finding it shows a new one, while the user's choice of COM3
        // is kept.
        EXPECT_GE(list->findData(QStringLiteral("COM4")), 0) << "the list is made anew";
        EXPECT_EQ(list->currentData().toString(), QStringLiteral("COM3"));
        // The user goes on as before: the port opens again.
        click(SheetCommand::next);
        portWorkDone();
        EXPECT_TRUE(application->engine.isPortOpen());
        // The port was just opened again, so it is closed before the next case uses the same pty.
        // The wizard goes first, as in TearDown().
        wizard.reset();
        application->engine.closePort();
    }
}

TEST_F(SetupWizardTest, ASlowNetworkPortOpensWhileTheWindowGoesOnResponding) {
    // A server that takes the connection and never answers: the open waits for it in vain.
    uint16_t port = 0;
    // Nothing here accepts from the socket: the system completes the connection by itself, and the
    // client then waits for answers that are never sent. The port number comes back through the
    // second argument.
    const int silent = testing_support::bindLoopback(1, port);
    ASSERT_GE(silent, 0);
    workplace.writePortMap("COM3=rfc2217://127.0.0.1:" + std::to_string(port) + "\n");
    application->sequenceEngine().beginPass(*application);
    start(1);
    click(SheetCommand::next);
    testing_support::MessageBoxResponder boxes;
    int ticksWhileOpening = 0;
    QTimer tick;
    // Ticks count only while the worker is busy and no message has come, so events handled before
    // the open or during the message do not help the test to pass.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!wizard->navigation().ports().isIdle() && boxes.seen.empty())
            ++ticksWhileOpening;
    });
    tick.start(20);
    // Clicked directly and not through click(), so that the next two checks see the wizard as the
    // button leaves it, before posted calls have run.
    wizard->button(SheetCommand::next)->click();
    EXPECT_EQ(activeTemplate(), 108) << "the port page waits for the open";
    EXPECT_TRUE(wizard->isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, 20000));
    // With a tick each 20 ms, two of them mean that the event loop kept turning during the open;
    // an open on this thread would allow none.
    EXPECT_GE(ticksWhileOpening, 2) << "events ran while the port was opening";
    EXPECT_TRUE(boxes.seen[0].text.startsWith(app::loadString(128)));
    EXPECT_TRUE(boxes.seen[0].text.contains(QStringLiteral("cannot be reached")))
        << boxes.seen[0].text.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeTemplate() == 108; }, 20000));
    // The worker must be done with the connection before the server's socket is closed.
    portWorkDone();
    ::close(silent);
}
