// The wizard with the keyboard alone, against a simulated module: keys go where the keyboard's
// go, to the control with the focus, shortcuts and mnemonics first; the test never picks the
// widget that hears a key.
#include "ModeZero.h"
#include "support/KeyboardRound.h"
#include "support/Pty.h"
#include "support/TextFit.h"
#include "support/WizardOnSim.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace wizard_tests;
using wizard::SheetCommand;

namespace {

using testing_support::readsBefore;

class WizardKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bench.resources.loaded);
        // A second port without a module, listed first: only the keyboard's choice gets on.
        std::ofstream(bench.workplace.portMap(), std::ios::app)
            << "COM3=" << idlePort.slavePath() << "\n";
        bench.application->settings.ComPort = "COM3";
    }

    void start(int storedMode) {
        bench.start(storedMode);
        bench.wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(bench.wizard.get()));
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* to = focus() ? focus() : QApplication::activeWindow();
        ASSERT_NE(to, nullptr) << "no window has the keyboard";
        QTest::keyClick(to, k, modifiers);
        runPostedCalls();
    }

    // Alt and a mnemonic: a button shows itself pressed for a moment, then acts.
    bool mnemonic(Qt::Key k, const std::function<bool()>& done) {
        key(k, Qt::AltModifier);
        const bool happened = QTest::qWaitFor(done, WizardOnSim::waitMs);
        runPostedCalls();
        return happened;
    }

    QWidget* focus() const { return QApplication::focusWidget(); }
    template <class W> W* control(int id) const {
        return bench.wizard->GetActivePage()->findChild<W*>(controls::controlName(id));
    }

    // One Tab round: the page's controls in reading order, then the sheet's buttons from left
    // to right; Shift+Tab then gives the keyboard back to where it was.
    void expectTabFollowsTheLayout() {
        QWidget* const origin = focus();
        key(Qt::Key_Tab);
        QWidget* const first = focus();
        ASSERT_NE(first, nullptr);
        std::vector<QWidget*> round{first};
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab);
            if (focus() == first)
                break;
            round.push_back(focus());
        }
        ASSERT_EQ(focus(), first) << "Tab never came back to where it started";
        // From the first control after Help on, wherever the round began.
        QPushButton* help = bench.wizard->helpButton();
        const auto afterHelp = std::find(round.begin(), round.end(), help);
        ASSERT_NE(afterHelp, round.end()) << "Help is out of Tab's reach";
        std::rotate(round.begin(), afterHelp + 1, round.end());

        const QWidget* page = bench.wizard->GetActivePage();
        const auto buttons = std::find_if(round.begin(), round.end(),
                                          [&](QWidget* w) { return !page->isAncestorOf(w); });
        const std::vector<QWidget*> onPage(round.begin(), buttons);
        const auto at = [&](QWidget* w) {
            return QRect(w->mapTo(bench.wizard.get(), QPoint(0, 0)), w->size());
        };
        for (size_t i = 1; i < onPage.size(); ++i)
            EXPECT_TRUE(readsBefore(at(onPage[i - 1]), at(onPage[i])))
                << onPage[i - 1]->objectName().toStdString() << " before "
                << onPage[i]->objectName().toStdString() << " on page " << bench.activeTemplate();
        std::vector<QWidget*> expected{bench.wizard->exchangeButton()};
        for (SheetCommand c :
             {SheetCommand::back, SheetCommand::next, SheetCommand::finish, SheetCommand::cancel})
            if (QPushButton* b = bench.wizard->button(c); b->isVisible() && b->isEnabled())
                expected.push_back(b);
        expected.push_back(help);
        EXPECT_EQ(std::vector<QWidget*>(buttons, round.end()), expected)
            << "the buttons on page " << bench.activeTemplate();
        // Every page control that takes the keyboard is in the round.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(bench.wizard.get()) &&
                w->isEnabled() && !qobject_cast<QRadioButton*>(w)) {
                // A list's field takes the keyboard through its list.
                QWidget* const takes = w->focusProxy() ? w->focusProxy() : w;
                EXPECT_NE(std::find(onPage.begin(), onPage.end(), takes), onPage.end())
                    << w->objectName().toStdString() << " is out of Tab's reach";
            }
        }
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        if (std::find(round.begin(), round.end(), origin) != round.end()) {
            EXPECT_EQ(focus(), origin);
        }
    }

    testing_support::Pty idlePort;
    WizardOnSim bench{SimLine::rfc2217};
};

} // namespace

TEST_F(WizardKeyboard, Mode1AllTheWayWithoutTheMouse) {
    start(0);
    ASSERT_EQ(bench.activeTemplate(), 106);
    auto* twoModules = control<QRadioButton>(1031);
    auto* oneModule = control<QRadioButton>(1032);
    ASSERT_TRUE(twoModules && oneModule);
    EXPECT_EQ(focus(), twoModules) << "the page's first control takes the keyboard";
    expectTabFollowsTheLayout();
    // Alt and the mnemonic choose; the arrow keys move the choice within the group.
    auto* editSettings = control<QRadioButton>(1033);
    EXPECT_TRUE(mnemonic(Qt::Key_E, [&] { return editSettings->isChecked(); }));
    EXPECT_EQ(bench.application->settings.AppMode, 2);
    key(Qt::Key_Up);
    EXPECT_TRUE(oneModule->isChecked());
    EXPECT_EQ(bench.application->settings.AppMode, 1);
    key(Qt::Key_Return);
    ASSERT_EQ(bench.activeTemplate(), 108);

    // Back and forth by the buttons' mnemonics: the mode's pages come anew.
    ASSERT_TRUE(mnemonic(Qt::Key_B, [&] { return bench.activeTemplate() == 106; }));
    EXPECT_EQ(bench.wizard->GetPageCount(), 2);
    ASSERT_TRUE(mnemonic(Qt::Key_N, [&] { return bench.activeTemplate() == 108; }));

    ASSERT_TRUE(portListShown(*bench.wizard));
    auto* ports = control<QComboBox>(1005);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(focus(), ports);
    expectTabFollowsTheLayout();
    // The label's mnemonic brings the keyboard to the list it names.
    key(Qt::Key_Tab);
    ASSERT_NE(focus(), ports);
    key(Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(focus(), ports);
    ASSERT_EQ(ports->currentData().toString(), "COM3");
    key(Qt::Key_Down);
    EXPECT_EQ(ports->currentData().toString(), WizardOnSim::portName);
    EXPECT_EQ(bench.application->settings.ComPort, WizardOnSim::portName);
    key(Qt::Key_Return);
    ASSERT_TRUE(bench.reaches(111));

    expectTabFollowsTheLayout();
    EXPECT_NE(bench.simCall("power on"), "");
    ASSERT_TRUE(bench.reaches(115));
    EXPECT_TRUE(bench.transcriptHas("ATi"));

    // As a user waits for the wait cursor to go: the page reads and resets the module first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bench.wizard->isBusy(); }, WizardOnSim::waitMs));
    runPostedCalls();
    auto* rates = control<QComboBox>(1009);
    auto* flowControlBox = control<QCheckBox>(1064);
    auto* pinEdit = control<QLineEdit>(1017);
    ASSERT_TRUE(rates && flowControlBox && pinEdit);
    EXPECT_EQ(focus(), rates);
    expectTabFollowsTheLayout();
    key(Qt::Key_Tab);
    key(Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(focus(), rates);
    key(Qt::Key_Home);
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(rates->currentText(), "38400");
    ASSERT_FALSE(flowControlBox->isChecked());
    EXPECT_TRUE(mnemonic(Qt::Key_R, [&] { return flowControlBox->isChecked(); }));
    // The label's mnemonic selects the PIN shown, so typing replaces it.
    key(Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(focus(), pinEdit);
    QTest::keyClicks(focus(), QStringLiteral("4321"));
    EXPECT_EQ(pinEdit->text(), "4321");
    key(Qt::Key_Return);
    ASSERT_TRUE(bench.reaches(120));
    runPostedCalls();
    EXPECT_TRUE(bench.statusHas("saved br=6 dbits=8 sbits=1 prty=0 flc=3"));
    EXPECT_TRUE(bench.transcriptHas("< AT**bpin=7294,4321")); // from the factory PIN
    EXPECT_TRUE(bench.transcriptHas("< save"));
    // The last page: Return presses Finish, which ends the wizard as finished.
    // It has no controls: the keyboard is on the button that Return presses.
    EXPECT_TRUE(bench.wizard->button(SheetCommand::finish)->isDefault());
    EXPECT_EQ(focus(), bench.wizard->button(SheetCommand::finish));
    expectTabFollowsTheLayout();
    key(Qt::Key_Return);
    EXPECT_FALSE(bench.wizard->isVisible());
    EXPECT_EQ(bench.wizard->result(), 1);
}

TEST_F(WizardKeyboard, EscapeCancelsWhileTheWizardWaitsForTheModule) {
    start(1);
    key(Qt::Key_Return);
    ASSERT_EQ(bench.activeTemplate(), 108);
    key(Qt::Key_P, Qt::AltModifier);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(bench.reaches(111));
    ASSERT_TRUE(bench.application->engine.isPortOpen());
    key(Qt::Key_Escape);
    EXPECT_FALSE(bench.wizard->isVisible());
    EXPECT_EQ(bench.wizard->result(), 0);
}

TEST_F(WizardKeyboard, APageWithoutControlsGivesTheKeyboardToTheButtonReturnPresses) {
    // No mode stored and none chosen: Next leads straight to the closing page.
    start(9);
    ASSERT_EQ(focus(), control<QRadioButton>(1031));
    key(Qt::Key_Return);
    ASSERT_EQ(bench.activeTemplate(), 107);
    QPushButton* finish = bench.wizard->button(SheetCommand::finish);
    EXPECT_EQ(focus(), finish);
    expectTabFollowsTheLayout();
    // Space presses the button that has the keyboard.
    key(Qt::Key_Space);
    EXPECT_FALSE(bench.wizard->isVisible());
    EXPECT_EQ(bench.wizard->result(), 1);
}

// A mode chosen by its mnemonic and Return pressed at once, before the button has shown itself
// pressed and acted: the wizard runs the mode chosen, not the one stored.
namespace {

struct FastChoice {
    const char* name;
    int storedMode;
    int button;
    int chosenMode;
    std::vector<int> pages; // up to the power page
    int pageAfterPowerOn;   // 0: the wizard finishes there
};

void PrintTo(const FastChoice& choice, std::ostream* os) {
    *os << choice.name;
}

class WizardModeByKeys : public WizardKeyboard, public ::testing::WithParamInterface<FastChoice> {};

} // namespace

TEST_P(WizardModeByKeys, ThePagesFollowTheModeChosenHoweverFastTheKeysCome) {
    const FastChoice& c = GetParam();
    start(c.storedMode);
    auto* chosen = control<QRadioButton>(c.button);
    ASSERT_NE(chosen, nullptr);
    ASSERT_FALSE(chosen->isChecked());
    const QChar letter = testing_support::mnemonic(chosen->text()).toUpper();
    ASSERT_FALSE(letter.isNull());
    // No event runs between the two keys.
    QTest::keyClick(focus(), static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bench.activeTemplate() != 106; }, WizardOnSim::waitMs));
    EXPECT_TRUE(chosen->isChecked());
    EXPECT_EQ(bench.application->settings.AppMode, c.chosenMode);

    ASSERT_TRUE(portListShown(*bench.wizard));
    runPostedCalls();
    auto* ports = control<QComboBox>(1005);
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(focus(), ports);
    key(Qt::Key_Down);
    ASSERT_EQ(ports->currentData().toString(), WizardOnSim::portName);
    key(Qt::Key_Return);
    ASSERT_TRUE(bench.reaches(c.pages.back()));
    runPostedCalls();
    EXPECT_EQ(bench.pagesSeen, c.pages);
    ASSERT_EQ(bench.simCall("power on"), "ok");
    if (c.pageAfterPowerOn != 0) {
        EXPECT_TRUE(bench.reaches(c.pageAfterPowerOn));
        return;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bench.wizard->isVisible(); }, WizardOnSim::waitMs));
    EXPECT_EQ(bench.wizard->result(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, WizardModeByKeys,
    ::testing::Values(FastChoice{"OneModuleAfterEditing", 2, 1032, 1, {106, 108, 111}, 115},
                      FastChoice{"TwoModulesAfterOne", 1, 1031, 0, {106, 110, 114}, 115},
                      FastChoice{"EditingAfterTwoModules", 0, 1033, 2, {106, 108, 111}, 0}),
    [](const auto& choice) { return std::string(choice.param.name); });

// Pages that wait for the module with Next greyed out: Return there presses nothing, whichever
// control the keyboard was left on when Next went grey, and presses Next once it is back.
namespace {

struct WaitingPage {
    const char* name;
    int mode;
    int templateId;
    const char* enablesNext; // a simulator command; none where the page goes on by itself
    int pageAfter;
};

void PrintTo(const WaitingPage& page, std::ostream* os) {
    *os << page.name;
}

class WizardReturnKey : public ::testing::TestWithParam<WaitingPage> {
protected:
    static void pressReturn() {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget()
                                                  : QApplication::activeWindow();
        ASSERT_NE(to, nullptr) << "no window has the keyboard";
        QTest::keyClick(to, Qt::Key_Return);
        runPostedCalls();
    }
};

} // namespace

TEST_P(WizardReturnKey, PressesNothingWhileNextIsGreyedOutAndNextOnceItIsBack) {
    const WaitingPage& c = GetParam();
    ModeZero run;
    WizardOnSim& bench = run.bench;
    if (c.mode == 0) {
        ASSERT_NO_FATAL_FAILURE(run.reachBaudRatePage());
        bench.wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(bench.wizard.get()));
        ASSERT_NO_FATAL_FAILURE(run.setUpFirstModule());
    } else {
        bench.start(c.mode);
        bench.wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(bench.wizard.get()));
        ASSERT_NO_FATAL_FAILURE(pressReturn());
        ASSERT_TRUE(portListShown(*bench.wizard));
        ASSERT_NO_FATAL_FAILURE(pressReturn());
    }
    ASSERT_TRUE(bench.reaches(c.templateId));
    ASSERT_TRUE(bench.portWorkDone());
    QPushButton* next = bench.wizard->button(SheetCommand::next);
    ASSERT_FALSE(next->isEnabled());
    ASSERT_NO_FATAL_FAILURE(pressReturn());
    ASSERT_TRUE(bench.wizard->isVisible()) << "Return ended the wizard";
    EXPECT_EQ(bench.activeTemplate(), c.templateId);
    if (!c.enablesNext)
        return;
    ASSERT_EQ(bench.simCall(c.enablesNext), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, WizardOnSim::waitMs));
    runPostedCalls();
    ASSERT_NO_FATAL_FAILURE(pressReturn());
    EXPECT_TRUE(bench.reaches(c.pageAfter));
}

INSTANTIATE_TEST_SUITE_P(
    WaitingPages, WizardReturnKey,
    ::testing::Values(WaitingPage{"SwitchTheModuleOn", 2, wizard::PowerPage::singleModuleTemplateId,
                                  nullptr, 0},
                      WaitingPage{"SwitchTheFirstModuleOff", 0, 116, "power off 1", 117}),
    [](const auto& page) { return std::string(page.param.name); });
