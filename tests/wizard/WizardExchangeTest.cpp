// The window on what is said to the module, opened from the real wizard before the module is
// switched on: the start-up exchange appears in it live, in each language; the wizard with its
// button and the window are pictured (screenshots/exchange-<language>-wizard*.png).
#include "support/BuildPaths.h"
#include "support/Languages.h"
#include "support/TextFit.h"
#include "support/WizardOnSim.h"
#include "wizard/ExchangeWindow.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace wizard_tests {
namespace {

class WizardExchangeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WizardExchangeTest, TheStartUpAfterPowerOnAppearsLiveInTheWindowTheWizardOpens) {
    WizardOnSim bench(SimLine::pty);
    ASSERT_TRUE(bench.resources.loaded);
    bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(2));
    wizard::SetupWizard& w = *bench.wizard;
    QPushButton* open = w.exchangeButton();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isVisible());
    EXPECT_FALSE(open->isDefault());
    for (const std::string& f : testing_support::textFaults(w))
        ADD_FAILURE() << f;
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString language = QString::fromLatin1(GetParam());
    EXPECT_TRUE(w.grab().save(QStringLiteral("%1/exchange-%2-wizard.png").arg(folder, language)));

    open->click();
    ASSERT_NE(w.exchangeWindow(), nullptr);
    wizard::ExchangeWindow& window = *w.exchangeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A second click brings the same window forward.
    open->click();
    EXPECT_EQ(w.exchangeWindow(), &window);
    EXPECT_EQ(w.findChildren<wizard::ExchangeWindow*>().size(), 1);

    const auto lines = [&] {
        return window.list()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    };
    const qsizetype before = lines().size();
    ASSERT_EQ(bench.simCall("power on"), "ok");
    const QString sent = app::loadString(445);
    const QString received = app::loadString(446);
    // Lines that came after the window opened, in the given direction.
    const auto shows = [&](const QString& direction, qsizetype from) {
        const QStringList now = lines();
        for (qsizetype i = from; i < now.size(); ++i)
            if (now[i].contains(QStringLiteral("  ") + direction + u' '))
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(sent, before) && shows(received, before); },
                                WizardOnSim::waitMs));
    for (const std::string& f : testing_support::textFaults(window))
        ADD_FAILURE() << f;
    EXPECT_TRUE(window.grab().save(
        QStringLiteral("%1/exchange-%2-wizard-window.png").arg(folder, language)));
    // The window goes with its wizard.
    window.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.exchangeWindow() == nullptr; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Languages, WizardExchangeTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

} // namespace
} // namespace wizard_tests
