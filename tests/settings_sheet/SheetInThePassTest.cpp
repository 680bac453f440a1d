// The sheet as the main sequence runs it after mode 2's wizard.
#include "support/SheetInThePass.h"

#include "settings_sheet/PpGeneral.h"

#include <QLabel>
#include <QTest>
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
        // The title names the module that the wizard identified and its port.
        EXPECT_EQ(sheet.windowTitle(), app::loadString(SettingsSheet::titleId) +
                                           QStringLiteral(" \u2014 QuentaX on COM5"));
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

TEST(SheetInThePass, OkWritesTheSetOnTheQueueWhileTheWindowGoesOnThenEndsTheSheet) {
    struct Case {
        const char* what;
        std::string fault; // a simulator command before OK
        int message;       // what the sequence says after the sheet
        std::string failed;
    };
    const Case cases[] = {
        {"every value accepted", "", 121, ""},
        {"a value refused", "fault error prty", 120, "prty"},
    };
    for (const Case& c : cases) {
        SheetInThePass pass;
        bool openDuringWrite = false, busyShown = false, pagesOff = false, timerRan = false;
        bool writtenWhenEnded = false;
        ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
            ASSERT_TRUE(SheetInThePass::settled(sheet));
            // Each answer of the write is held back a while, so that the write lasts.
            ASSERT_NE(pass.bench.simCall("fault slow 300"), "");
            if (!c.fault.empty()) {
                ASSERT_NE(pass.bench.simCall(c.fault), "");
            }
            ASSERT_NE(pass.bench.simCall("transcript clear"), "");
            QObject::connect(&sheet, &QDialog::finished, [&] {
                const std::string heard = pass.bench.sim->transcript();
                // The last value of the set, sent whatever the module refused before it.
                writtenWhenEnded = heard.find("< cmds=") != std::string::npos;
            });
            sheet.button(SheetCommand::ok)->click();
            // The module hears the write while this thread goes on running the window.
            ASSERT_TRUE(pass.bench.transcriptHas("< ")) << c.what;
            openDuringWrite = sheet.isVisible();
            busyShown = sheet.busyText()->isVisible() &&
                        sheet.busyText()->text() == app::loadString(334) && sheet.isBusy();
            pagesOff = !sheet.GetActivePage()->isEnabled() &&
                       !sheet.button(SheetCommand::ok)->isEnabled() &&
                       !sheet.button(SheetCommand::cancel)->isEnabled();
            QTimer::singleShot(0, &sheet, [&] { timerRan = sheet.isVisible(); });
            // Escape while writing does not end the sheet as cancelled.
            QTest::keyClick(&sheet, Qt::Key_Escape);
        }));
        EXPECT_TRUE(openDuringWrite) << c.what;
        EXPECT_TRUE(busyShown) << c.what;
        EXPECT_TRUE(pagesOff) << c.what;
        EXPECT_TRUE(timerRan) << c.what << ": a timer fires while the answers are held back";
        EXPECT_TRUE(writtenWhenEnded) << c.what << ": the sheet ends once the set is written";
        ASSERT_EQ(pass.boxes.seen.size(), 1u) << c.what;
        EXPECT_TRUE(pass.boxes.seen[0].text.startsWith(app::loadString(c.message))) << c.what;
        if (!c.failed.empty()) {
            EXPECT_TRUE(pass.boxes.seen[0].text.contains(QString::fromStdString(c.failed)))
                << c.what;
        }
    }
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

TEST(SheetInThePass, AModuleSwitchedOffAndAtOnceOnAgainIsHeardAndIdentified) {
    // Only a network port carries the module's DSR, by which the sheet sees it go.
    SheetInThePass pass(SimLine::rfc2217);
    bool gone = false, back = false;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        QPushButton* ok = sheet.button(SheetCommand::ok);
        ASSERT_NE(pass.bench.simCall("power off"), "");
        gone = QTest::qWaitFor([&] { return !ok->isEnabled(); }, WizardOnSim::waitMs);
        ASSERT_TRUE(gone);
        ASSERT_NE(pass.bench.simCall("transcript clear"), "");
        // On again as soon as the sheet shows the module gone, while it waits on the port anew.
        ASSERT_NE(pass.bench.simCall("power on"), "");
        back = QTest::qWaitFor([&] { return ok->isEnabled(); }, WizardOnSim::waitMs);
        sheet.button(SheetCommand::cancel)->click();
    }));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(back) << "the banner after the power cycle was missed";
    EXPECT_NE(pass.bench.sim->transcript().find("< boad"), std::string::npos) << "identified anew";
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
