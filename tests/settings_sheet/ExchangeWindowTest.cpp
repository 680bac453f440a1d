// The window on what is said to the module, opened from the real settings sheet against the
// simulator: it follows the sheet's reads live, hides the PIN that a PIN check writes, copies
// what it shows, and is reached by keyboard; its texts fit in each language and its picture
// goes into the build tree (screenshots/exchange-<language>.png).
#include "wizard/ExchangeWindow.h"
#include "controls/PinEdit.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/SettingsSheet.h"
#include "support/BuildPaths.h"
#include "support/HoldsPin.h"
#include "support/Languages.h"
#include "support/SheetInThePass.h"
#include "support/TextFit.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace settings_tests {
namespace {

using settings_sheet::PpBluetooth;
using settings_sheet::SettingsSheet;

constexpr int bluetoothTab = 2;
constexpr const char* factoryPin = "7294";

// The lines the window shows, each its time, the direction word, then the text.
QStringList shownLines(const wizard::ExchangeWindow& window) {
    return window.list()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

bool shows(const wizard::ExchangeWindow& window, int directionId, const QString& text) {
    const QString direction = QStringLiteral("  ") + app::loadString(directionId) + u' ';
    for (const QString& line : shownLines(window))
        if (line.contains(direction) && line.endsWith(QStringLiteral("  ") + text))
            return true;
    return false;
}

constexpr int sent = 445;
constexpr int received = 446;

class ExchangeWindowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExchangeWindowTest, FollowsTheSheetLiveHidesThePinAndCopiesWhatItShows) {
    SheetInThePass pass;
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        CancelWhenLeft cancel{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        QPushButton* open = sheet.exchangeButton();
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(open->isVisible());
        EXPECT_EQ(open->text(), app::loadString(wizard::ExchangeWindow::openText));
        for (const std::string& f : testing_support::textFaults(sheet))
            ADD_FAILURE() << f;
        // By its mnemonic, as a keyboard user opens it.
        QTest::keyClick(&sheet, GetParam() == std::string_view("de") ? Qt::Key_M : Qt::Key_X,
                        Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.exchangeWindow() != nullptr; }, 5000));
        wizard::ExchangeWindow& window = *sheet.exchangeWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_FALSE(window.isModal());
        EXPECT_EQ(window.windowTitle(), app::loadString(wizard::ExchangeWindow::titleId));
        EXPECT_FALSE(window.list()->accessibleName().isEmpty());
        // What came before the window opened is there already.
        const qsizetype before = shownLines(window).size();
        EXPECT_GT(before, 0);

        // The Bluetooth page reads its values as it is first shown: live, each command and its
        // answer.
        SheetInThePass::showTab(sheet, bluetoothTab);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return shows(window, sent, QStringLiteral("AT**bname")) &&
                       shows(window, received, QStringLiteral("OK"));
            },
            WizardOnSim::waitMs))
            << window.text().toStdString();
        EXPECT_GT(shownLines(window).size(), before);

        // The old PIN typed is checked by writing it to the module.
        auto* oldPin = sheet.GetActivePage()->findChild<controls::PinEdit*>(
            controls::controlName(PpBluetooth::oldPinEdit));
        ASSERT_NE(oldPin, nullptr);
        oldPin->setFocus();
        QTest::keyClicks(oldPin, QString::fromLatin1(factoryPin));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return shows(window, sent, QStringLiteral("AT**bpin=<hidden>")) &&
                       !static_cast<PpBluetooth*>(sheet.GetActivePage())->isCheckingPin();
            },
            WizardOnSim::waitMs));
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        for (const QString& line : shownLines(window))
            EXPECT_FALSE(testing_support::holdsPin(line.toStdString(), factoryPin))
                << line.toStdString();

        // Copy, from the keyboard, gives every line shown: Tab leads from the lines to it.
        QGuiApplication::clipboard()->clear();
        window.activateWindow();
        window.list()->setFocus();
        QTest::keyClick(window.list(), Qt::Key_Tab);
        ASSERT_TRUE(window.copyButton()->hasFocus());
        QTest::keyClick(window.copyButton(), Qt::Key_Space);
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(copied, window.text());
        EXPECT_EQ(copied.count(u'\n'), shownLines(window).size());
        EXPECT_TRUE(copied.contains(QStringLiteral("  AT**bpin=<hidden>\n")));
        EXPECT_FALSE(testing_support::holdsPin(copied.toStdString(), factoryPin));

        for (const std::string& f : testing_support::textFaults(window))
            ADD_FAILURE() << f;
        const QString folder =
            QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file =
            QStringLiteral("%1/exchange-%2.png").arg(folder, QString::fromLatin1(GetParam()));
        EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
        const QString sheetFile =
            QStringLiteral("%1/exchange-%2-sheet.png").arg(folder, QString::fromLatin1(GetParam()));
        EXPECT_TRUE(sheet.grab().save(sheetFile)) << sheetFile.toStdString();
    }));
}

INSTANTIATE_TEST_SUITE_P(Languages, ExchangeWindowTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

} // namespace
} // namespace settings_tests
