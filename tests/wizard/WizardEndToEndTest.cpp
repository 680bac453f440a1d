// The wizard as a user goes through it, against simulated modules.
#include "PowerDisplay.h"
#include "support/BuildPaths.h"
#include "support/FileDialogResponder.h"
#include "support/HoldingProcess.h"
#include "support/MessageBoxResponder.h"
#include "support/WizardOnSim.h"
#include "wizard/WizardButtons.h"
#include "wizard/WizardDialogs.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

using namespace wizard_tests;
using wizard::PowerPage;
using wizard::SheetCommand;
namespace B = wizard::WizardButtons;
using std::chrono::milliseconds;

namespace {

// Page ids as activeTemplate(), reaches() and pagesSeen give them. Some tests below write 106,
// 108, 111 and 115 directly, so an id changed here has to be changed there too.
constexpr int welcomeTemplate = 106;
constexpr int portTemplate = 108;
constexpr int powerTemplate = PowerPage::singleModuleTemplateId;
constexpr int baudRateTemplate = 115;
constexpr int closingTemplate = 107;

// Long enough for the module-active display and the engine's 500-ms wait for a module
// switched off to come first, short enough for a test.
constexpr milliseconds shortTimeout{5000};

// Neither fixture holds state: each test builds its own WizardOnSim, so no module, port or setting
// carries over to the next. Tests of this suite run once for each line listed in the instantiation
// further down and get it from GetParam().
class WizardEndToEnd : public ::testing::TestWithParam<SimLine> {};
// Not parameterised: its tests name the rfc2217 line themselves, because they depend on the DSR
// line of the module.
class WizardOnNetworkPort : public ::testing::Test {};

// Lets the event loop run for `span`, for checks that something does not happen.
void letTimePass(milliseconds span) {
    // The wait ends when the single-shot timer has fired and is no longer active. qWaitFor keeps
    // handling events meanwhile, so timers and posted calls of the wizard get their chance to do
    // the unwanted thing; a plain sleep would hold them back and prove nothing. The span has to
    // stay below the limit of 60000 ms, or the expectation fails.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(span);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !deadline.isActive(); }, 60000));
}

// True only if the answer ends in "ok". The length is checked first because size() - 2 would wrap
// around for an answer of no or one character, and compare() would then throw. An empty answer
// thus counts as a refusal.
bool simOk(WizardOnSim& bench, const std::string& command) {
    const std::string answer = bench.simCall(command);
    return answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "ok") == 0;
}

} // namespace

TEST_P(WizardEndToEnd, AModuleSwitchedOnIsIdentifiedAndTheWizardMovesOnToTheBaudRatePage) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    // An ASSERT that fails inside a helper leaves only that helper. The wrapper ends the test as
    // well, so that no later line works with a wizard that never came up.
    ASSERT_NO_FATAL_FAILURE(bench.start(1));
    ASSERT_TRUE(bench.click(SheetCommand::next)); // welcome, mode 1
    ASSERT_TRUE(bench.click(SheetCommand::next)); // the port page, COM5
    ASSERT_TRUE(bench.reaches(powerTemplate));
    EXPECT_NE(bench.simCall("power on"), "");
    EXPECT_TRUE(bench.reaches(baudRateTemplate));
    // The page alone does not show that the module was asked anything; the entry in the transcript
    // does.
    EXPECT_TRUE(bench.transcriptHas("< ATi\n"));
}

TEST_P(WizardEndToEnd, InModeTwoTheWizardEndsByItselfOnceTheModuleIsIdentified) {
    // Only the kind is set, as the device type found at the end is compared with it.
    qsim::ModuleDescription k2;
    k2.kind = qsim::DeviceKind::k2;
    WizardOnSim bench(GetParam(), {k2});
    ASSERT_TRUE(bench.resources.loaded);
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(2));
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bench.wizard->isVisible(); }, WizardOnSim::waitMs));
    // The result tells the ways of ending apart: 1 here, after a completed identification, and 0
    // where the wizard ends for a new pass or for a firmware upload.
    EXPECT_EQ(bench.wizard->result(), 1);
    runPostedCalls();
    // Compared as a whole list, so a baud rate page shown even briefly between the power page and
    // the closing page would fail the test.
    EXPECT_EQ(bench.pagesSeen,
              (std::vector<int>{welcomeTemplate, portTemplate, powerTemplate, closingTemplate}));
    EXPECT_TRUE(bench.transcriptHas("< ATi\n"));
    EXPECT_EQ(bench.application->deviceType.load(), engine::DeviceType::quentaK2);
    EXPECT_FALSE(bench.wizard->isBusy());
    EXPECT_FALSE(bench.application->restartFlag);
    // The settings sheet of the pass reads the module over the port the wizard left open.
    EXPECT_TRUE(bench.application->engine.isPortOpen());
    EXPECT_TRUE(bench.hostThere());
}

TEST_P(WizardEndToEnd, AnUnsupportedModuleIsNamedAndTheWizardEndsForANewPass) {
    struct Case {
        const char* what;
        qsim::ModuleDescription module;
        const char* identification;
    };
    // Each module differs from the default description in one field: the first in its kind, the
    // second in its identification text alone. So the second shows that the text by itself is
    // enough for the module to be turned away.
    qsim::ModuleDescription foreign;
    foreign.kind = qsim::DeviceKind::unsupported;
    qsim::ModuleDescription renamed;
    renamed.info = "Acme BlueBridge 2.0";
    const Case cases[] = {
        {"a module of no known type", foreign, "SPP-Link Bluetooth serial adapter"},
        {"an identification without the family's name", renamed, "Acme BlueBridge 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardOnSim bench(GetParam(), {c.module});
        ASSERT_TRUE(bench.resources.loaded);
        ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
        // Has to exist before the module is switched on, since the warning comes up while the wait
        // below runs the event loop and needs someone to answer it.
        testing_support::MessageBoxResponder boxes;
        ASSERT_TRUE(simOk(bench, "power on"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !bench.wizard->isVisible(); }, WizardOnSim::waitMs));
        EXPECT_EQ(bench.wizard->result(), 0);
        // With a result of 0 it is this flag that asks for the new pass.
        EXPECT_TRUE(bench.application->restartFlag);
        ASSERT_EQ(boxes.seen.size(), 1u);
        // String 133 carries the placeholder <R> for what the module answered. In the second case
        // it becomes "Acme BlueBridge 2.0", and the whole text must match, not just that part.
        QString expected = app::loadString(133);
        expected.replace("<R>", QString::fromLatin1(c.identification));
        EXPECT_EQ(boxes.seen[0].text, expected);
        EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(boxes.seen[0].owned);
        EXPECT_FALSE(bench.powerPage().isTimeoutRunning());
        EXPECT_EQ(bench.activeTemplate(), powerTemplate) << "never moved on";
    }
}

TEST_P(WizardEndToEnd, BackFromTheBaudRatePageLandsOnThePortPageWithThePortClosed) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(bench.reaches(baudRateTemplate));
    // Shows that the port is open at this point, so that finding it closed after Back is a real
    // change.
    ASSERT_TRUE(bench.hostThere());
    // Once the page has reset the module, as a user who reads it first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bench.wizard->isBusy(); }, WizardOnSim::waitMs));
    ASSERT_TRUE(bench.click(SheetCommand::back));
    ASSERT_TRUE(bench.reaches(portTemplate));
    ASSERT_TRUE(bench.portWorkDone());
    // The power page appears twice: once on the way forward, and once more on the way back, where
    // the wizard passes through it and goes on to the port page after a single click on Back.
    EXPECT_EQ(bench.pagesSeen, (std::vector<int>{welcomeTemplate, portTemplate, powerTemplate,
                                                 baudRateTemplate, powerTemplate, portTemplate}));
    EXPECT_FALSE(bench.application->engine.isPortOpen());
    EXPECT_TRUE(bench.hostGone());
    EXPECT_FALSE(bench.wizard->isBusy());
    // An exact comparison: Back and Next are set and no other bit is.
    EXPECT_EQ(bench.wizard->buttonWord(), B::back | B::next);
    // And forward again: the port opens anew and the module, still on, is waited for.
    ASSERT_TRUE(bench.click(SheetCommand::next));
    EXPECT_TRUE(bench.reaches(powerTemplate));
    EXPECT_TRUE(bench.hostThere());
}

TEST_P(WizardEndToEnd, APortLostOnThePowerPageIsSaidAndThePortIsChosenAgain) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    testing_support::MessageBoxResponder boxes;
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(111));
    // The page can be up before the port is open. Without this wait the drop could come while
    // there is no connection to lose.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.application->engine.isPortOpen(); },
                                WizardOnSim::waitMs));
    // The adapter is pulled: the connection ends, or the pty hangs up.
    EXPECT_NE(bench.simCall("drop"), "");
    ASSERT_TRUE(bench.reaches(108));
    // The port page can show while work on the port is still running; the message and the closed
    // port are checked only when that has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.wizard->navigation().ports().isIdle(); },
                                WizardOnSim::waitMs));
    // Exactly one: the loss is reported once, not again on the way back to the port page.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(327));
    EXPECT_FALSE(bench.application->engine.isPortOpen());
    // Plugged in again and chosen anew, the module is found as before.
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(111));
    EXPECT_NE(bench.simCall("power on"), "");
    EXPECT_TRUE(bench.reaches(115));
}

INSTANTIATE_TEST_SUITE_P(Lines, WizardEndToEnd, ::testing::Values(SimLine::pty, SimLine::rfc2217),
                         simLineName);

// A network port has no local holder to name: the pty only.
TEST(WizardOnAPty, APortHeldByAnotherProgramIsNamedWithItsHolder) {
    WizardOnSim bench(SimLine::pty);
    ASSERT_TRUE(bench.resources.loaded);
    testing_support::MessageBoxResponder boxes;
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    // Taken once the list is made, which leaves out a port that is held already.
    ASSERT_TRUE(portListShown(*bench.wizard));
    // Holds the port until the end of the test, so it is still taken when Next tries to open it.
    const testing_support::HoldingProcess cat(bench.simDir / "ttyQ0");
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, WizardOnSim::waitMs));
    // The wizard stays on the port page, where another port can be chosen.
    EXPECT_TRUE(bench.reaches(108));
    const QString said = boxes.seen[0].text;
    // The message is string 128 followed by more text, in which the holder stands by name and
    // process number: a process 4711 would read "cat" (process 4711).
    EXPECT_TRUE(said.startsWith(app::loadString(128)));
    EXPECT_TRUE(said.contains(QStringLiteral("\"cat\" (process %1)").arg(cat.pid())))
        << said.toStdString();
}

TEST(WizardInThePass, InModeTwoThePassEndsAfterIdentificationWithMessage126) {
    WizardOnSim bench(SimLine::rfc2217);
    ASSERT_TRUE(bench.resources.loaded);
    // Stored before the sequence is built below, as its settings are taken from this workplace.
    // The bench supplies only the module, the workplace and the transcript here; the wizard comes
    // from the sequence.
    ASSERT_TRUE(bench.workplace.storeSettings(2, WizardOnSim::portName));
    auto owned = std::make_unique<wizard::WizardDialogs>();
    // The sequence takes over ownership in the next statement. This plain pointer is kept to reach
    // the wizard from outside and is good only as long as the sequence lives.
    wizard::WizardDialogs* dialogs = owned.get();
    app::ConfiguratorApp sequence(std::move(owned), bench.workplace.settings(),
                                  testing_support::runtimeDir());
    testing_support::MessageBoxResponder boxes;
    bool reachedPower = false;
    // runMainSequence() does not return until the pass is over, so the clicks are queued
    // beforehand and run from within its event loop.
    QTimer::singleShot(0, [&] {
        const auto on = [&](int templateId) {
            return QTest::qWaitFor(
                [&] {
                    // Asked anew at each poll, because the wizard does not exist until the
                    // sequence has made it and may have no active page yet. Either case counts as
                    // "not there yet".
                    const auto* w = dialogs->wizard();
                    return w && w->isVisible() && w->GetActivePage() &&
                           w->GetActivePage()->templateId() == templateId;
                },
                WizardOnSim::waitMs);
        };
        if (!on(106))
            return;
        dialogs->wizard()->button(SheetCommand::next)->click();
        if (!on(108))
            return;
        dialogs->wizard()->button(SheetCommand::next)->click();
        reachedPower = on(111);
        if (reachedPower)
            bench.simCall("power on");
    });
    sequence.runMainSequence();
    EXPECT_TRUE(reachedPower);
    EXPECT_TRUE(bench.transcriptHas("i")) << "identified";
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, app::loadString(126)) << "the settings sheet is not there yet";
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_EQ(dialogs->wizard(), nullptr);
    // The quit the sequence posted finds no event loop to end.
    runPostedCalls();
}

// What needs the module's DSR line: the power page's displays and its time-out.

TEST_F(WizardOnNetworkPort, AModuleSwitchedOffResetsThePowerPageAndSwitchedOnAgainMovesOn) {
    WizardOnSim bench(SimLine::rfc2217);
    ASSERT_TRUE(bench.resources.loaded);
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    PowerPage& page = bench.powerPage();
    // Set before the module starts, since the time-out begins with the module.
    page.setIdentificationTimeout(shortTimeout);
    testing_support::MessageBoxResponder boxes;
    // The module starts but is never identified, so the progress keeps running.
    ASSERT_TRUE(simOk(bench, "fault no-prompt on"));
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(page) == moduleStarting; }, WizardOnSim::waitMs))
        << shown(page);
    EXPECT_TRUE(bench.wizard->isBusy());
    EXPECT_EQ(bench.wizard->buttonWord(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress(page) > 0; }, WizardOnSim::waitMs));
    ASSERT_TRUE(simOk(bench, "power off"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(page) == waitingForPower; }, WizardOnSim::waitMs))
        << shown(page);
    runPostedCalls();
    EXPECT_EQ(progress(page), 0);
    EXPECT_FALSE(bench.wizard->isBusy());
    // Only the Next bit is tested, which leaves open whether Back is offered; while the module was
    // starting, the whole word had to be 0.
    EXPECT_EQ(bench.wizard->buttonWord() & B::next, 0);
    EXPECT_FALSE(bench.wizard->button(SheetCommand::next)->isEnabled());
    // The time-out that started with the module is over by now and said nothing.
    letTimePass(shortTimeout);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(bench.activeTemplate(), powerTemplate);
    EXPECT_TRUE(bench.hostThere()) << "the port waits for the next start";
    // Switched on again, the module starts the progress anew and is identified.
    ASSERT_TRUE(simOk(bench, "fault none"));
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(bench.reaches(baudRateTemplate));
    const auto* bar = page.findChild<QWidget*>(controls::controlName(PowerPage::progressBar));
    ASSERT_NE(bar, nullptr);
    // By now the baud rate page is shown and the power page hidden, so isVisible() would be false
    // whatever the bar's own state. isVisibleTo() asks whether the bar would show if its page did.
    EXPECT_TRUE(bar->isVisibleTo(&page)) << "the module-active display ran again";
    EXPECT_EQ(progress(page), 100);
    EXPECT_FALSE(page.isTimeoutRunning());
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WizardOnNetworkPort, AModuleNeverIdentifiedIsReportedAfterTwentySecondsAndCancelGoesBack) {
    WizardOnSim bench(SimLine::rfc2217);
    ASSERT_TRUE(bench.resources.loaded);
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    testing_support::MessageBoxResponder boxes;
    boxes.answers = {QMessageBox::Cancel};
    ASSERT_TRUE(simOk(bench, "fault no-prompt on"));
    QElapsedTimer sincePowerOn;
    // Started before the command is sent, so the time measured includes the whole time-out of the
    // page and cannot come out shorter than it.
    sincePowerOn.start();
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !boxes.seen.empty(); },
                        PowerPage::defaultIdentificationTimeout.count() + WizardOnSim::waitMs));
    EXPECT_GE(sincePowerOn.elapsed(), PowerPage::defaultIdentificationTimeout.count());
    EXPECT_EQ(boxes.seen[0].text, app::loadString(136));
    EXPECT_EQ(boxes.seen[0].title, app::loadString(129));
    EXPECT_EQ(boxes.seen[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    ASSERT_TRUE(bench.reaches(portTemplate));
    ASSERT_TRUE(bench.portWorkDone());
    EXPECT_FALSE(bench.application->engine.isPortOpen());
    EXPECT_TRUE(bench.hostGone());
    EXPECT_FALSE(bench.wizard->isBusy());
    EXPECT_FALSE(bench.application->firmwareRequest);
    EXPECT_TRUE(bench.wizard->isVisible());
    // Counted again at the end: going back to the port page and closing the port must not bring up
    // a second message.
    EXPECT_EQ(boxes.seen.size(), 1u);
}

TEST_F(WizardOnNetworkPort, AModuleNeverIdentifiedOffersAFirmwareFile) {
    enum class Choice { cancelled, chosen };
    for (const Choice choice : {Choice::cancelled, Choice::chosen}) {
        SCOPED_TRACE(choice == Choice::cancelled ? "file dialog cancelled" : "file chosen");
        WizardOnSim bench(SimLine::rfc2217);
        ASSERT_TRUE(bench.resources.loaded);
        // The test follows the file only as far as the stored path, so its content does not
        // matter.
        const std::filesystem::path image = bench.workplace.dir / "firmware.bin";
        std::ofstream(image) << "image";
        ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
        bench.powerPage().setIdentificationTimeout(shortTimeout);
        // Where the user put it, away from where it was placed.
        bench.wizard->move(bench.wizard->pos() + QPoint(37, 23));
        runPostedCalls();
        // Taken after the posted calls, when the move has been dealt with. Both this and the later
        // comparison use pos() and size(), so they measure the same thing.
        const QRect before(bench.wizard->pos(), bench.wizard->size());
        testing_support::MessageBoxResponder boxes;
        boxes.answers = {QMessageBox::Ok};
        testing_support::FileDialogResponder files(
            choice == Choice::chosen ? QString::fromStdString(image.string()) : QString());
        // The responder notes the size of this window while the file dialog is up; afterwards it
        // would be too late to see the wizard shrunk.
        files.watched = bench.wizard.get();
        ASSERT_TRUE(simOk(bench, "fault no-prompt on"));
        ASSERT_TRUE(simOk(bench, "power on"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return files.shown == 1; },
                                    shortTimeout.count() + WizardOnSim::waitMs));
        EXPECT_EQ(files.watchedSizeMeanwhile, QSize(1, 1)) << "out of the file dialog's way";
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, app::loadString(136));
        if (choice == Choice::chosen) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !bench.wizard->isVisible(); }, WizardOnSim::waitMs));
            EXPECT_EQ(bench.wizard->result(), 0);
            // As with an unsupported module the result is 0, but here the firmware request and the
            // path say what comes next.
            EXPECT_TRUE(bench.application->firmwareRequest);
            EXPECT_EQ(bench.application->firmwarePath, image.string());
            EXPECT_TRUE(bench.application->engine.isPortOpen()) << "ready for the upload";
            EXPECT_TRUE(bench.statusHas("host=connected baud=115200 datasize=8 parity=none "
                                        "stopsize=1"));
            // With a file chosen the wizard has ended. What follows is for the cancelled dialog,
            // where it returns to the port page.
            continue;
        }
        ASSERT_TRUE(bench.reaches(portTemplate));
        runPostedCalls();
        EXPECT_EQ(QRect(bench.wizard->pos(), bench.wizard->size()), before)
            << "back at its place and size";
        EXPECT_TRUE(bench.wizard->isVisible());
        EXPECT_FALSE(bench.application->firmwareRequest);
        ASSERT_TRUE(bench.portWorkDone());
        EXPECT_FALSE(bench.application->engine.isPortOpen());
        EXPECT_TRUE(bench.hostGone());
        EXPECT_EQ(bench.application->settings.wizard.Left, before.left())
            << "the shrinking is no move of the user's";
        EXPECT_EQ(bench.application->settings.wizard.Top, before.top());
    }
}

TEST_F(WizardOnNetworkPort, OnTheBaudRatePageAModuleSwitchedOffAndOnOnlyGetsThePortReopened) {
    WizardOnSim bench(SimLine::rfc2217);
    ASSERT_TRUE(bench.resources.loaded);
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    ASSERT_TRUE(simOk(bench, "power on"));
    ASSERT_TRUE(bench.reaches(baudRateTemplate));
    // The buttons are read only once the page has finished its own work, or the later comparison
    // would be with a passing state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bench.wizard->isBusy(); }, WizardOnSim::waitMs));
    const int buttons = bench.wizard->buttonWord();
    // The first start has already left an opened port and an ATi in the transcript. Cleared here,
    // it can only satisfy the checks below with entries from the second round.
    ASSERT_TRUE(simOk(bench, "transcript clear"));
    ASSERT_TRUE(simOk(bench, "power off"));
    // Closed and opened again for the next start, whatever page is shown.
    EXPECT_TRUE(bench.transcriptHas("host closed the port"));
    EXPECT_TRUE(bench.transcriptHas("host opened the port"));
    ASSERT_TRUE(simOk(bench, "power on"));
    // The engine takes the module through its start-up again; the page hears nothing of it.
    ASSERT_TRUE(bench.transcriptHas("< ATi\n"));
    runPostedCalls();
    EXPECT_EQ(bench.activeTemplate(), baudRateTemplate);
    EXPECT_FALSE(bench.wizard->isBusy());
    EXPECT_EQ(bench.wizard->buttonWord(), buttons);
    EXPECT_FALSE(bench.powerPage().isTimeoutRunning());
}
