// The Serial and Connect tabs for each device type in English and German: every text fits,
// carries its mnemonic and is heard by its visible label; a picture of each tab goes into the
// build tree.
#include "app/HelpViewer.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpSerial.h"
#include "support/BuildPaths.h"
#include "support/TextFit.h"
#include "support/WizardTestSupport.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PortWorker.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTabBar>
#include <gtest/gtest.h>
#include <ostream>

using namespace wizard_tests;

namespace {

struct TextCase {
    const char* language;
    engine::DeviceType type;
};

// The type is shown as its enum number, as in the test names and picture files.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.language << " type " << static_cast<int>(c.type);
}

class SerialPagesTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    // ASSERT macros can't be used in a constructor. A fatal failure here keeps the test body from
    // running.
    void SetUp() override { ASSERT_TRUE(resources.loaded); }

    // Members are built in this order, so the language is in use before the application is made.
    // GetParam() already works here because GoogleTest sets the parameter before it builds the
    // fixture.
    ResourcesInUse resources{GetParam().language};
    Workplace workplace;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
};

TEST_P(SerialPagesTextTest, EveryTextFitsAndIsHeardByItsLabel) {
    const TextCase& c = GetParam();
    // No module is identified in this test, so the type is set by hand, before the pages are made.
    application->deviceType = c.type;
    engine::ModuleParameters& parameters = application->engine.parameters();
    app::FramePlacement placement{-1, -1, 0, 0};
    wizard::ConfigSheet sheet(placement, wizard::ConfigSheet::Style::tabbed);
    // Declared after the sheet, so it is destroyed first, while the pages that were given a
    // reference to it still exist.
    wizard::PortWorker queue(sheet);
    sheet.AddPage(std::make_unique<settings_sheet::PpSerial>(*application, parameters, queue));
    sheet.AddPage(std::make_unique<settings_sheet::PpConnect>(*application, parameters, queue));
    ASSERT_TRUE(sheet.prepare(nullptr));
    sheet.show();
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    // Also succeeds when the folder is already there from an earlier run.
    ASSERT_TRUE(QDir().mkpath(folder));
    auto* tabs = sheet.findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    // In the order of the AddPage() calls, since the tab index picks the name.
    const char* names[] = {"serial", "connect"};
    for (int tab = 0; tab < 2; ++tab) {
        tabs->setCurrentIndex(tab);
        // Lets calls posted by the tab change run before the texts are measured and the picture is
        // taken.
        runPostedCalls();
        EXPECT_FALSE(tabs->tabIcon(tab).isNull()) << names[tab];
        EXPECT_FALSE(tabs->tabText(tab).isEmpty()) << names[tab];
        // Failures are added without ending the test, so one run reports the faults of both tabs.
        for (const std::string& f : testing_support::textFaults(sheet))
            ADD_FAILURE() << c.language << " type " << static_cast<int>(c.type) << " " << names[tab]
                          << ": " << f;
        // Language, type number and tab are all in the name, so the six cases leave twelve
        // pictures and none overwrites another.
        const QString file = QStringLiteral("%1/sheet-%2-%3-%4.png")
                                 .arg(folder, QString::fromLatin1(c.language))
                                 .arg(static_cast<int>(c.type))
                                 .arg(QString::fromLatin1(names[tab]));
        EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
    }
    // Each list is found by the caption in front of it.
    for (QComboBox* list : sheet.GetPage(0)->findChildren<QComboBox*>()) {
        // A caption has its list's object name with the first letter replaced by "l"; renaming one
        // without the other breaks this search.
        auto* caption =
            sheet.GetPage(0)->findChild<QLabel*>(QLatin1Char('l') + list->objectName().mid(1));
        ASSERT_NE(caption, nullptr) << list->objectName().toStdString();
        EXPECT_TRUE(testing_support::labelledBy(list, caption)) << list->objectName().toStdString();
        EXPECT_GT(list->count(), 0) << list->objectName().toStdString();
    }
    // Stops the queue while the sheet and its pages still stand. After a failed ASSERT this line
    // is not reached, and the order of destruction has to do instead.
    queue.stop();
}

// Calls help() on the pages directly; the sheet is neither prepared nor shown.
TEST(SerialPagesHelp, EachPageShowsItsTopic) {
    ResourcesInUse resources;
    ASSERT_TRUE(resources.loaded);
    Workplace workplace;
    auto application = workplace.makeApp();
    app::FramePlacement placement{-1, -1, 0, 0};
    wizard::ConfigSheet sheet(placement, wizard::ConfigSheet::Style::tabbed);
    wizard::PortWorker queue(sheet);
    engine::ModuleParameters& parameters = application->engine.parameters();
    sheet.AddPage(std::make_unique<settings_sheet::PpSerial>(*application, parameters, queue));
    sheet.AddPage(std::make_unique<settings_sheet::PpConnect>(*application, parameters, queue));
    const QString topics[] = {QStringLiteral("PpSerial.htm"), QStringLiteral("PpConnect.htm")};
    for (int index = 0; index < 2; ++index) {
        sheet.GetPage(index)->help();
        // Fatal, because the viewer is dereferenced on the next lines.
        ASSERT_NE(app::helpViewer(), nullptr);
        EXPECT_EQ(app::helpViewer()->page().fileName(), topics[index]);
        // Closed so that the next page's help() does not start with this topic's window still
        // open.
        app::helpViewer()->close();
    }
    queue.stop();
}

// Joined with an underscore because GoogleTest takes only letters, digits and underscores in a
// test name.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info) {
    return std::string(info.param.language) + "_type" +
           std::to_string(static_cast<int>(info.param.type));
}

// Both languages with the three known types. The unsupported type would fail the check that no
// list is empty, as its line lists have no items.
INSTANTIATE_TEST_SUITE_P(LanguagesAndTypes, SerialPagesTextTest,
                         ::testing::Values(TextCase{"en", engine::DeviceType::quentaX},
                                           TextCase{"en", engine::DeviceType::quentaK2},
                                           TextCase{"en", engine::DeviceType::quentaOther},
                                           TextCase{"de", engine::DeviceType::quentaX},
                                           TextCase{"de", engine::DeviceType::quentaK2},
                                           TextCase{"de", engine::DeviceType::quentaOther}),
                         caseName);

} // namespace
