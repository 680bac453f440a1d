// The wizard as a user goes through it, against simulated modules.
#include "WizardOnSim.h"
#include "tests/support/HoldingProcess.h"
#include "tests/support/MessageBoxResponder.h"
#include "wizard/WizardDialogs.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace wizard_tests;
using wizard::SheetCommand;

namespace {

class WizardEndToEnd : public ::testing::TestWithParam<SimLine> {};

} // namespace

TEST_P(WizardEndToEnd, AModuleSwitchedOnIsIdentifiedAndTheWizardMovesOnToTheBaudRatePage) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next)); // welcome, mode 1
    ASSERT_TRUE(bench.click(SheetCommand::next)); // the port page, COM5
    ASSERT_TRUE(bench.reaches(111));
    EXPECT_NE(bench.simCall("power on"), "");
    EXPECT_TRUE(bench.reaches(115));
    EXPECT_TRUE(bench.transcriptHas("i"));
}

TEST_P(WizardEndToEnd, APortLostOnThePowerPageIsSaidAndThePortIsChosenAgain) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    testing_support::MessageBoxResponder boxes;
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(111));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.application->engine.isPortOpen(); },
                                WizardOnSim::waitMs));
    // The adapter is pulled: the connection ends, or the pty hangs up.
    EXPECT_NE(bench.simCall("drop"), "");
    ASSERT_TRUE(bench.reaches(108));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.wizard->navigation().ports().isIdle(); },
                                WizardOnSim::waitMs));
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
    const testing_support::HoldingProcess cat(bench.simDir / "ttyQ0");
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, WizardOnSim::waitMs));
    EXPECT_TRUE(bench.reaches(108));
    const QString said = boxes.seen[0].text;
    EXPECT_TRUE(said.startsWith(app::loadString(128)));
    EXPECT_TRUE(said.contains(QStringLiteral("\"cat\" (process %1)").arg(cat.pid())))
        << said.toStdString();
}

TEST(WizardInThePass, InModeTwoThePassEndsAfterIdentificationWithMessage126) {
    WizardOnSim bench(SimLine::rfc2217);
    ASSERT_TRUE(bench.resources.loaded);
    const auto settingsIn = [f = bench.workplace.dir.path()] {
        return f / "QuentaCfg";
    };
    {
        app::AppSettings stored(settingsIn);
        stored.load();
        stored.AppMode = 2;
        stored.ComPort = WizardOnSim::portName;
        ASSERT_TRUE(stored.save());
    }
    auto owned = std::make_unique<wizard::WizardDialogs>();
    wizard::WizardDialogs* dialogs = owned.get();
    app::ConfiguratorApp sequence(std::move(owned), app::AppSettings(settingsIn),
                                  QUENTA_RUNTIME_DIR);
    testing_support::MessageBoxResponder boxes;
    bool reachedPower = false;
    QTimer::singleShot(0, [&] {
        const auto on = [&](int templateId) {
            return QTest::qWaitFor(
                [&] {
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
