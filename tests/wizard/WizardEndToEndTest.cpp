// The wizard as a user goes through it, against simulated modules.
#include "WizardOnSim.h"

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

INSTANTIATE_TEST_SUITE_P(Lines, WizardEndToEnd, ::testing::Values(SimLine::pty, SimLine::rfc2217),
                         simLineName);
