// The real wizard inside the main sequence: it opens, hears nothing once gone, and the pass
// ends and saves as the wizard left things.
#include "wizard/WizardDialogs.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"
#include "support/WizardTestSupport.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizard_tests;

TEST(WizardInTheMainSequence, ACancelledWizardEndsThePassWhereTheUserLeftIt) {
    ResourcesInUse resources;
    ASSERT_TRUE(resources.loaded);
    Workplace workplace;
    auto application = workplace.makeApp();
    application->settings.AppMode = 1;
    ASSERT_TRUE(application->settings.save());
    auto owned = std::make_unique<WizardDialogs>();
    WizardDialogs* dialogs = owned.get();
    app::ConfiguratorApp sequence(
        std::move(owned), app::AppSettings([f = workplace.dir.path()] { return f / "QuentaCfg"; }),
        testing_support::runtimeDir());
    testing_support::MessageBoxResponder boxes;
    bool sawWizard = false;
    QTimer::singleShot(0, [&] {
        sawWizard = QTest::qWaitFor(
            [&] { return dialogs->wizard() && dialogs->wizard()->isVisible(); }, 20000);
        if (!sawWizard)
            return;
        dialogs->wizard()->move(44, 55);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sequence.settings.wizard.Left == 44; }, 20000));
        dialogs->wizard()->post(SheetCommand::cancel);
    });
    sequence.runMainSequence();
    EXPECT_TRUE(sawWizard);
    EXPECT_EQ(dialogs->wizard(), nullptr) << "destroyed with the pass";
    EXPECT_TRUE(boxes.seen.empty());
    // A notice after the wizard has gone reaches nobody.
    sequence.onModuleIdentified();
    // The sequence has posted its quit; the event loop takes it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    app::AppSettings reread([f = workplace.dir.path()] { return f / "QuentaCfg"; });
    EXPECT_EQ(reread.readInt("WIZARD", "Left", 0), 44);
    EXPECT_EQ(reread.readInt("WIZARD", "Top", 0), 55);
    EXPECT_EQ(reread.readInt("PARAMETERS", "AppMode", -1), 1);
}
