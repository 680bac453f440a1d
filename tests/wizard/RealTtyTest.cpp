// The power page on a real tty driver's modem lines. It runs where a USB gadget's serial port
// and its host side are named (the kernel tests' guest) and is skipped elsewhere: a pty has no
// DSR, and the RFC 2217 tests' lines come from a server, not from a driver.
#include "PowerDisplay.h"
#include "support/MessageBoxResponder.h"
#include "support/WizardOnSim.h"

#include <cstdlib>

namespace wizard_tests {
namespace {

TEST(RealTty, ThePowerPageFollowsTheModulesDsrAndSaysWhenItIsSwitchedOff) {
    const char* moduleTty = std::getenv("QUENTA_GADGET_TTY");
    const char* hostTty = std::getenv("QUENTA_HOST_TTY");
    if (!moduleTty || !hostTty)
        GTEST_SKIP() << "no gadget serial port named (QUENTA_GADGET_TTY, QUENTA_HOST_TTY)";
    testing_support::MessageBoxResponder boxes;
    WizardOnSim bench(moduleTty, hostTty);
    // Without its banner the module stays starting: the page shows what DSR alone says.
    ASSERT_EQ(bench.simCall("fault no-banner on"), "ok");
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    ASSERT_TRUE(bench.portWorkDone());
    const wizard::PowerPage& page = bench.powerPage();
    EXPECT_EQ(shown(page), waitingForPower);
    ASSERT_EQ(bench.simCall("power on"), "ok");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(page) == moduleStarting; }, WizardOnSim::waitMs))
        << shown(page);
    ASSERT_EQ(bench.simCall("power off"), "ok");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shown(page) == waitingForPower; }, WizardOnSim::waitMs))
        << shown(page);
    EXPECT_EQ(bench.activeTemplate(), wizard::PowerPage::singleModuleTemplateId);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
}

} // namespace
} // namespace wizard_tests
