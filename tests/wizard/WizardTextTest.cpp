// Every text of the wizard's pages in English and German: it fits its control, the controls
// carry their mnemonics, assistive technology hears the visible labels; and a picture of each
// page in each language goes into the build tree.
#include "WizardTestSupport.h"
#include "tests/support/MessageBoxResponder.h"
#include "tests/support/Pty.h"
#include "wizard/SetupWizard.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <set>

using namespace wizard;
using namespace wizard_tests;

namespace {

constexpr int titleMargin = 30; // the title band's text margin

QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

QChar mnemonic(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Screen readers find a control by the label that the accessibility relations give it.
bool labelledBy(QWidget* control, QWidget* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    if (!a)
        return false;
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        if (other && other->object() == label)
            return true;
    return false;
}

// What does not fit, one line each, for the page the sheet shows.
std::vector<std::string> checkTexts(QWidget& sheet) {
    std::vector<std::string> faults;
    std::set<QChar> mnemonics;
    const auto cutOff = [](QSize needs, QSize has) {
        return QStringLiteral("cut off, needs %1 x %2, has %3 x %4")
            .arg(needs.width())
            .arg(needs.height())
            .arg(has.width())
            .arg(has.height())
            .toStdString();
    };
    const auto fault = [&](QWidget* w, const QString& text, const std::string& what) {
        faults.push_back(w->objectName().toStdString() + " \"" + text.toStdString() +
                         "\": " + what);
    };
    const auto takeMnemonic = [&](QWidget* w, const QString& text) {
        const QChar key = mnemonic(text);
        if (key.isNull())
            fault(w, text, "no mnemonic");
        else if (!mnemonics.insert(key).second)
            fault(w, text, "mnemonic used twice");
    };
    for (QWidget* w : sheet.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&sheet))
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = b->text();
            if (b->sizeHint().width() > b->width() || b->sizeHint().height() > b->height())
                fault(w, text, cutOff(b->sizeHint(), b->size()));
            takeMnemonic(w, text);
            if (accessibleName(w) != plain(text))
                fault(w, text, "heard by another name");
        } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            const bool title = label->objectName() == controls::controlName(1030);
            const int room = label->width() - (title ? titleMargin : 0);
            const bool fits = label->wordWrap() ? label->heightForWidth(room) <= label->height()
                                                : label->sizeHint().width() <= room;
            if (!fits)
                fault(w, text,
                      cutOff(label->wordWrap() ? QSize(room, label->heightForWidth(room))
                                               : label->sizeHint(),
                             QSize(room, label->height())));
            if (label->buddy()) {
                takeMnemonic(w, text);
                if (!labelledBy(label->buddy(), label))
                    fault(label->buddy(), text, "not labelled by its label");
            }
        }
    }
    return faults;
}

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
                for (const std::string& f :
                     isStandIn(shown) ? std::vector<std::string>() : checkTexts(*wizard))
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
