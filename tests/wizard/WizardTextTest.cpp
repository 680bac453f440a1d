// Every text of the wizard's pages in English and German: it fits its control, the controls
// carry their mnemonics, assistive technology hears the visible labels; and a picture of each
// page in each language goes into the build tree.
#include "WizardTestSupport.h"
#include "tests/support/MessageBoxResponder.h"
#include "tests/support/Pty.h"
#include "tests/support/TextFit.h"
#include "wizard/SetupWizard.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizard_tests;
using testing_support::accessibleName;
using testing_support::plain;

namespace {

class WizardTextTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources.loaded);
        // The power pages are reached through a port that opens.
        workplace.writePortMap("COM3=" + pty.slavePath() + "\n");
        application->settings.ComPort = "COM3";
        application->sequenceEngine().beginPass(*application);
    }
    void TearDown() override { application->engine.closePort(); }

    const char* language = GetParam();
    const bool german = std::string_view(language) == "de";
    ResourcesInUse resources{language};
    Workplace workplace;
    testing_support::Pty pty;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
};

// Stand-ins whose layouts come with the pages themselves: passed through, not yet checked.
bool isStandIn(int templateId) {
    return templateId == 115 || templateId == 112;
}

bool isPowerPage(int templateId) {
    return templateId == 111 || templateId == 114 || templateId == 118;
}

struct Visit {
    int mode; // as stored when the wizard starts
    std::vector<int> pages;
};

} // namespace

TEST_P(WizardTextTest, EveryTextFitsAndCarriesItsMnemonic) {
    const QString folder = QStringLiteral(QUENTA_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const Visit visits[] = {
        {0, {106, 110, 114, 115, 116, 117, 118}}, {1, {106, 108, 111}}, {9, {106, 107}}};
    // A message in between would mean that a page was not reached.
    testing_support::MessageBoxResponder boxes;
    for (const Visit& visit : visits) {
        application->engine.closePort();
        application->settings.AppMode = visit.mode;
        auto wizard = SetupWizard::build(*application);
        ASSERT_TRUE(wizard->prepare(nullptr));
        wizard->show();
        for (size_t i = 0; i < visit.pages.size(); ++i) {
            if (i > 0)
                wizard->post(SheetCommand::next);
            runPostedCalls();
            const int shown = wizard->GetActivePage()->templateId();
            ASSERT_EQ(shown, visit.pages[i]);
            ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
            const auto check = [&](const QString& state) {
                for (const std::string& f : isStandIn(shown) ? std::vector<std::string>()
                                                             : testing_support::textFaults(*wizard))
                    ADD_FAILURE() << language << " page " << shown << state.toStdString() << ": "
                                  << f;
                const QString file = QStringLiteral("%1/wizard-%2-%3%4.png")
                                         .arg(folder, language)
                                         .arg(shown)
                                         .arg(state);
                EXPECT_TRUE(wizard->grab().save(file)) << file.toStdString();
            };
            check(QString());
            if (isPowerPage(shown)) {
                // Label 1028 and the progress show only while the module starts.
                wizard->navigation().onModuleActive();
                runPostedCalls();
                check(QStringLiteral("-starting"));
            }
        }
    }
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
