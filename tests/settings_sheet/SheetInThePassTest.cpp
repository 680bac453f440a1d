// The sheet as the main sequence runs it after mode 2's wizard.
#include "support/SheetInThePass.h"

#include "settings_sheet/PpGeneral.h"

#include <gtest/gtest.h>

namespace settings_tests {
namespace {

using settings_sheet::SettingsSheet;
using wizard::SheetCommand;

TEST(SheetInThePass, OkAfterOnlyTheGeneralPageWritesTheSetUnchangedAndSaysSo) {
    SheetInThePass pass;
    const auto before = pass.saved();
    bool buttonsOffWhileStoring = false;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        EXPECT_EQ(sheet.GetActivePage()->templateId(), settings_sheet::PpGeneral::templateId);
        EXPECT_EQ(sheet.windowTitle(), app::loadString(SettingsSheet::titleId));
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        for (int i = 1; i < sheet.GetPageCount(); ++i)
            EXPECT_FALSE(sheet.GetPage(i)->hasWindow()) << "page " << i;
        sheet.button(SheetCommand::ok)->click();
        buttonsOffWhileStoring = !sheet.button(SheetCommand::ok)->isEnabled() &&
                                 !sheet.button(SheetCommand::cancel)->isEnabled();
    }));
    EXPECT_TRUE(buttonsOffWhileStoring);
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    EXPECT_EQ(pass.boxes.seen[0].text, app::loadString(121));
    EXPECT_EQ(pass.saved(), before);
    EXPECT_FALSE(pass.sequence->engine.isPortOpen());
}

TEST(SheetInThePass, CancelWritesNothing) {
    SheetInThePass pass;
    const auto saved = pass.saved();
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        sheet.button(SheetCommand::cancel)->click();
    }));
    EXPECT_TRUE(pass.boxes.seen.empty());
    EXPECT_EQ(pass.saved(), saved);
}

class SheetOnLine : public ::testing::TestWithParam<SimLine> {};

TEST_P(SheetOnLine, APortLostWhileTheSheetIsOpenIsSaidAndLeavesOnlyCancel) {
    SheetInThePass pass(GetParam());
    const auto saved = pass.saved();
    bool okOff = false;
    bool cancelOn = false;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        // The adapter is pulled: the connection ends, or the pty hangs up.
        EXPECT_NE(pass.bench.simCall("drop"), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pass.boxes.seen.empty(); }, WizardOnSim::waitMs));
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        okOff = !sheet.button(SheetCommand::ok)->isEnabled();
        cancelOn = sheet.button(SheetCommand::cancel)->isEnabled();
        sheet.button(SheetCommand::cancel)->click();
    }));
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    EXPECT_EQ(pass.boxes.seen[0].text, app::loadString(331));
    EXPECT_TRUE(okOff);
    EXPECT_TRUE(cancelOn);
    EXPECT_FALSE(pass.sequence->engine.isPortOpen());
    EXPECT_EQ(pass.saved(), saved);
}

INSTANTIATE_TEST_SUITE_P(Lines, SheetOnLine, ::testing::Values(SimLine::pty, SimLine::rfc2217),
                         [](const auto& instance) {
                             return instance.param == SimLine::pty ? "pty" : "rfc2217";
                         });

} // namespace
} // namespace settings_tests
