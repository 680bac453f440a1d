// Stored places of the wizard and the settings sheet on an X server whose one screen is
// 1280 x 1024 (the test command starts it): a place off the screen, as a larger or second
// screen left it, brings the window back whole; one on the screen is kept.
#include "settings_sheet/SettingsSheet.h"
#include "support/WizardTestSupport.h"
#include "wizard/SetupWizard.h"

#include <QApplication>
#include <QScreen>
#include <fstream>
#include <gtest/gtest.h>

using namespace wizard_tests;

namespace {

const QRect screenArea(0, 0, 1280, 1024);

enum class Frame { wizard, sheet };

// The frame as the program shows it after the settings file gave its place.
QRect shownFrame(Frame which, Workplace& workplace, const std::string& section, int left, int top) {
    std::ofstream(workplace.dir / "quentacfg.ini")
        << "[" << section << "]\nLeft=" << left << "\nTop=" << top << "\n[PARAMETERS]\nAppMode=1\n";
    auto application = workplace.makeApp();
    std::unique_ptr<wizard::ConfigSheet> frame;
    if (which == Frame::wizard)
        frame = wizard::SetupWizard::build(*application);
    else
        frame = settings_sheet::SettingsSheet::build(*application);
    if (!frame || !frame->prepare(nullptr))
        return {};
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get()))
        return {};
    runPostedCalls();
    return frame->frameGeometry();
}

} // namespace

TEST(StoredPlace, AWindowOffTheScreenComesBackWholeKeepingItsSize) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), screenArea)
        << "the test command gives the X server one screen of 1280 x 1024";
    ResourcesInUse resources;
    ASSERT_TRUE(resources.loaded);
    struct Case {
        const char* what;
        Frame frame;
        const char* section;
        int left, top;
        bool kept; // the stored place as it stands
    };
    const Case cases[] = {
        {"wizard far off right and below", Frame::wizard, "WIZARD", 5000, 4000, false},
        {"wizard far off left and above", Frame::wizard, "WIZARD", -4000, -3000, false},
        {"wizard on the screen", Frame::wizard, "WIZARD", 60, 70, true},
        {"wizard partly on the screen", Frame::wizard, "WIZARD", 1200, 1000, true},
        {"sheet far off right and below", Frame::sheet, "PROPSHEET", 5000, 4000, false},
        {"sheet on the screen", Frame::sheet, "PROPSHEET", 100, 50, true},
    };
    for (const Case& c : cases) {
        Workplace workplace;
        // Where the frame lies when the file holds no place: its size to compare with.
        const QRect centred = shownFrame(c.frame, workplace, c.section, -1, -1);
        ASSERT_FALSE(centred.isEmpty()) << c.what;
        const QRect shown = shownFrame(c.frame, workplace, c.section, c.left, c.top);
        EXPECT_EQ(shown.size(), centred.size()) << c.what;
        if (c.kept) {
            EXPECT_EQ(shown.topLeft(), QPoint(c.left, c.top)) << c.what;
        } else {
            EXPECT_TRUE(screenArea.contains(shown))
                << c.what << ": shown at " << shown.x() << "," << shown.y() << " " << shown.width()
                << "x" << shown.height();
        }
    }
}
