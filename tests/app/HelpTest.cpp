#include "app/Help.h"
#include "app/HelpViewer.h"
#include "tests/support/TempDir.h"

#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {
const std::filesystem::path builtHelp =
    std::filesystem::path(QUENTA_RUNTIME_DIR) / "quentacfg.help";

QString shownPage() {
    return app::helpViewer() ? app::helpViewer()->page().toLocalFile() : QString();
}
} // namespace

TEST(Help, EveryTopicOpensItsOwnPage) {
    app::setHelpFolder(builtHelp);
    for (const char* topic :
         {"WpWelcome.htm", "WpComPort.htm", "WpPower.htm", "WpBaudRate.htm", "WpPortOff.htm",
          "WpTest.htm", "PpGeneral.htm", "PpSerial.htm", "PpBluetooth.htm", "PpConnect.htm"}) {
        ASSERT_TRUE(app::showHelpTopic(topic)) << topic;
        EXPECT_TRUE(shownPage().endsWith(QStringLiteral("/Html/") + topic)) << topic;
        EXPECT_TRUE(app::helpViewer()->isVisible());
        EXPECT_FALSE(app::helpViewer()->pageView()->toPlainText().trimmed().isEmpty()) << topic;
    }
    app::setHelpFolder({});
}

TEST(Help, MissingOrUnsafeTopicsFallBackToTheStartPage) {
    app::setHelpFolder(builtHelp);
    for (const char* topic : {"", "Missing.htm", "../index.htm", "/etc/passwd", ".hidden"}) {
        ASSERT_TRUE(app::showHelpTopic(topic)) << topic;
        EXPECT_TRUE(shownPage().endsWith("quentacfg.help/index.htm")) << topic;
    }
    ASSERT_TRUE(app::showHelp());
    EXPECT_TRUE(shownPage().endsWith("quentacfg.help/index.htm"));
    app::setHelpFolder({});
}

TEST(Help, NoHelpFolderMeansFalse) {
    testing_support::TempDir empty;
    app::setHelpFolder(empty / "quentacfg.help");
    EXPECT_FALSE(app::showHelp());
    EXPECT_FALSE(app::showHelpTopic("WpPower.htm"));
    app::setHelpFolder({});
}

TEST(Help, FolderIsNamedAfterTheProgramInLowerCase) {
    EXPECT_EQ(app::helpFolderFor("/opt/Tools/QuentaCfg"), "/opt/Tools/quentacfg.help");
    EXPECT_EQ(app::helpFolderFor("/opt/Tools/QUENTACFG.EXE"), "/opt/Tools/quentacfg.help");
}
