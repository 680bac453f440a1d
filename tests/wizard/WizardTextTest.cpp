// Every text of the wizard's pages in English and German: it fits its control, the controls
// carry their mnemonics, assistive technology hears the visible labels; and a picture of each
// page in each language goes into the build tree.
#include "ModeZero.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"
#include "support/TextFit.h"
#include "support/WizardTestSupport.h"
#include "wizard/BaudRatePage.h"
#include "wizard/PowerPage.h"
#include "wizard/SetupWizard.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizard_tests;
using testing_support::accessibleName;
using testing_support::plain;

namespace {

class WizardTextTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(resources.loaded); }

    const char* language = GetParam();
    const bool german = std::string_view(language) == "de";
    ResourcesInUse resources{language};
    Workplace workplace;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
};

bool isPowerPage(int templateId) {
    return templateId == 111 || templateId == 114 || templateId == 118;
}

// Checks the page the wizard shows and takes its picture, as each page is reached.
class PageInspector {
public:
    PageInspector(WizardOnSim& bench, const char* language) : bench_(bench), language_(language) {
        bench.resources.resources.setLanguage(QString::fromLatin1(language));
        EXPECT_TRUE(QDir().mkpath(folder_));
        bench.onPageShown = [this](int shown) {
            onShown(shown);
        };
    }
    // The page shown now, in a state named by `state` ("" for the page as it opens).
    void inspect(const QString& state) {
        const int shown = bench_.activeTemplate();
        seen_.push_back(shown);
        for (const std::string& f : testing_support::textFaults(*bench_.wizard))
            ADD_FAILURE() << language_ << " page " << shown << state.toStdString() << ": " << f;
        const QString file = QStringLiteral("%1/wizard-%2-%3%4.png")
                                 .arg(folder_, QString::fromLatin1(language_))
                                 .arg(shown)
                                 .arg(state);
        EXPECT_TRUE(bench_.wizard->grab().save(file)) << file.toStdString();
    }
    const std::vector<int>& seen() const { return seen_; }

private:
    void onShown(int shown) {
        runPostedCalls(); // the button words the page posted on its way in
        inspect(QString());
        if (isPowerPage(shown) && bench_.activeTemplate() == shown) {
            // Label 1028 and the progress show only while the module starts; the module is
            // switched on afterwards, so the display is looked at ahead of it.
            bench_.wizard->navigation().onModuleActive();
            runPostedCalls();
            inspect(QStringLiteral("-starting"));
        }
    }

    WizardOnSim& bench_;
    const char* language_;
    const QString folder_ =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    std::vector<int> seen_;
};

} // namespace

// Every page of every mode, reached as a user reaches it, against simulated modules.
TEST_P(WizardTextTest, EveryTextFitsAndCarriesItsMnemonic) {
    {
        ModeZero run;
        PageInspector pages(run.bench, language);
        run.reachTestPage([&] { ASSERT_EQ(run.bench.simCall("power on 1"), "ok"); });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.reachesStage(TestPage::Stage::linked));
        runPostedCalls(); // the buttons the success display asks for
        pages.inspect(QStringLiteral("-linked"));
        EXPECT_TRUE(run.boxes.seen.empty()) << run.boxes.seen.front().text.toStdString();
        for (int page : {110, 114, 115, 116, 117, 118, 112})
            EXPECT_NE(std::find(pages.seen().begin(), pages.seen().end(), page), pages.seen().end())
                << "mode 0 never showed " << page;
    }
    {
        WizardOnSim bench(SimLine::rfc2217);
        testing_support::MessageBoxResponder boxes;
        PageInspector pages(bench, language);
        ASSERT_NO_FATAL_FAILURE(bench.start(1));
        pages.inspect(QString());
        ASSERT_TRUE(bench.click(SheetCommand::next));
        ASSERT_TRUE(bench.reaches(108));
        ASSERT_TRUE(bench.click(SheetCommand::next));
        ASSERT_TRUE(bench.reaches(111));
        ASSERT_EQ(bench.simCall("power on"), "ok");
        ASSERT_TRUE(bench.reaches(115));
        auto& baud =
            *static_cast<BaudRatePage*>(bench.wizard->navigation().page(PageRole::baudRate));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !baud.isWorking(); }, WizardOnSim::waitMs));
        runPostedCalls();
        pages.inspect(QStringLiteral("-ready"));
        ASSERT_TRUE(bench.click(SheetCommand::next));
        ASSERT_TRUE(bench.reaches(120));
        runPostedCalls();
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
        EXPECT_EQ(pages.seen(), (std::vector<int>{106, 108, 111, 111, 115, 115, 120}));
    }
    {
        // A mode outside the three leads to the closing page.
        WizardOnSim bench(SimLine::pty);
        PageInspector pages(bench, language);
        ASSERT_NO_FATAL_FAILURE(bench.start(9));
        pages.inspect(QString());
        ASSERT_TRUE(bench.click(SheetCommand::next));
        ASSERT_TRUE(bench.reaches(107));
        runPostedCalls();
        EXPECT_EQ(pages.seen(), (std::vector<int>{106, 107}));
    }
}

// A module switched on before the port was opened shows power but sends no banner: the power
// page says to switch it off and on again (screenshots/wizard-<language>-111-on-already.png),
// and after that the wizard goes on as usual. Only a network port carries the module's DSR.
TEST_P(WizardTextTest, AModuleOnAlreadyIsToldToBeSwitchedOffAndOnAgain) {
    WizardOnSim bench(SimLine::rfc2217);
    testing_support::MessageBoxResponder boxes;
    PageInspector pages(bench, language);
    bench.onPageShown = nullptr;
    ASSERT_EQ(bench.simCall("power on"), "ok");
    // Its banner went out to no one, and its moment for the configuration mode is over.
    ASSERT_TRUE(bench.statusHas("mode=at"));
    ASSERT_NO_FATAL_FAILURE(bench.reachPowerPage(1));
    auto* label = bench.wizard->GetActivePage()->findChild<QLabel*>(
        controls::controlName(wizard::PowerPage::startingLabel));
    ASSERT_NE(label, nullptr);
    const QString starting = label->text();
    const QString told = app::loadString(361);
    const bool said = QTest::qWaitFor([&] { return label->isVisible() && label->text() == told; },
                                      2 * WizardOnSim::waitMs);
    EXPECT_TRUE(said) << label->isVisible() << " " << label->text().toStdString();
    pages.inspect(QStringLiteral("-on-already"));
    ASSERT_TRUE(said);
    ASSERT_EQ(bench.simCall("power off"), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label->isVisible(); }, WizardOnSim::waitMs));
    EXPECT_EQ(label->text(), starting) << "the next start is shown as any other";
    // The port opens anew to hear the next banner.
    ASSERT_TRUE(bench.portWorkDone());
    ASSERT_TRUE(bench.hostThere());
    ASSERT_EQ(bench.simCall("power on"), "ok");
    ASSERT_TRUE(bench.reaches(115));
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
}

// The title names the port once it is open and the module once it is identified there, and
// lets the module go when it is switched off.
TEST_P(WizardTextTest, TheTitleNamesThePortAndTheModuleAsTheyBecomeKnown) {
    testing_support::MessageBoxResponder boxes;
    WizardOnSim bench(SimLine::rfc2217);
    bench.resources.resources.setLanguage(QString::fromLatin1(language));
    const QString program =
        german ? QStringLiteral("Quenta-Konfigurator") : QStringLiteral("Quenta Configurator");
    const QString onPort = program + QStringLiteral(" \u2014 COM5");
    const QString withModule = program + (german ? QStringLiteral(" \u2014 QuentaX an COM5")
                                                 : QStringLiteral(" \u2014 QuentaX on COM5"));
    const auto titleBecomes = [&](const QString& wanted) {
        const bool became = QTest::qWaitFor([&] { return bench.wizard->windowTitle() == wanted; },
                                            WizardOnSim::waitMs);
        EXPECT_TRUE(became) << bench.wizard->windowTitle().toStdString() << " instead of "
                            << wanted.toStdString();
        return became;
    };
    ASSERT_NO_FATAL_FAILURE(bench.start(1));
    EXPECT_EQ(bench.wizard->windowTitle(), program);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    EXPECT_EQ(bench.wizard->windowTitle(), program) << "a port chosen is not yet in use";
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(PowerPage::singleModuleTemplateId));
    ASSERT_TRUE(titleBecomes(onPort));
    ASSERT_EQ(bench.simCall("power on"), "ok");
    ASSERT_TRUE(bench.reaches(BaudRatePage::templateId));
    ASSERT_TRUE(titleBecomes(withModule));
    // The page's entry exchanges end first: a module switched off under them is a failure
    // of its own, said in a message.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bench.wizard->button(SheetCommand::next)->isEnabled(); },
                        WizardOnSim::waitMs));
    ASSERT_EQ(bench.simCall("power off"), "ok");
    ASSERT_TRUE(titleBecomes(onPort));
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
}

TEST_P(WizardTextTest, TheSheetsButtonsAreNamedAsPeopleKnowThem) {
    SetupWizard wizard(*application);
    const std::pair<QPushButton*, const char*> buttons[] = {
        {wizard.button(SheetCommand::back), german ? "< Zurück" : "< Back"},
        {wizard.button(SheetCommand::next), german ? "Weiter >" : "Next >"},
        {wizard.button(SheetCommand::finish), german ? "Fertig stellen" : "Finish"},
        {wizard.button(SheetCommand::cancel), german ? "Abbrechen" : "Cancel"},
        {wizard.helpButton(), german ? "Hilfe" : "Help"},
    };
    for (const auto& [button, name] : buttons) {
        EXPECT_EQ(plain(button->text()), QString::fromUtf8(name));
        EXPECT_EQ(accessibleName(button), QString::fromUtf8(name));
    }
    // The layouts' own captions follow the language too.
    ASSERT_TRUE(wizard.prepare(nullptr));
    auto* title = wizard.GetPage(0)->findChild<QLabel*>(controls::controlName(1030));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), german ? QStringLiteral("Willkommen beim Quenta-Konfigurator")
                                    : QStringLiteral("Welcome to the Quenta Configurator"));
}

INSTANTIATE_TEST_SUITE_P(Languages, WizardTextTest, ::testing::Values("en", "de"));
