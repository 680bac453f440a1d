// Every tab of the real settings sheet, on an identified module of each device type, in English
// and German: the texts fit, no control covers another, and a picture of each tab goes into the
// build tree (screenshots/settings-<language>-<type>-<tab>.png).
#include "SerialPagesOnSim.h"
#include "settings_sheet/PpSerial.h"
#include "settings_sheet/SettingsSheet.h"
#include "support/BuildPaths.h"
#include "support/Languages.h"
#include "support/SheetInThePass.h"
#include "support/TextFit.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

namespace settings_tests {
namespace {

using settings_sheet::SettingsSheet;

struct TabsCase {
    const char* language;
    qsim::DeviceKind kind;
    engine::DeviceType type;
};

void PrintTo(const TabsCase& c, std::ostream* os) {
    *os << c.language << " type " << static_cast<int>(c.type);
}

class SheetTextTest : public ::testing::TestWithParam<TabsCase> {};

TEST_P(SheetTextTest, EveryTabFitsAndIsPictured) {
    const TabsCase& c = GetParam();
    const bool german = std::string_view(c.language) == "de";
    IdentifiedModule module(c.kind);
    ASSERT_TRUE(module.bench.resources.loaded);
    module.bench.resources.resources.setLanguage(QString::fromLatin1(c.language));
    ASSERT_TRUE(module.identify());
    ASSERT_EQ(module.bench.application->deviceType.load(), c.type);
    std::unique_ptr<SettingsSheet> sheet = SettingsSheet::build(*module.bench.application);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->prepare(nullptr));
    sheet->show();
    auto* tabs = sheet->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), german ? "Allgemein" : "General");
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const char* names[] = {"general", "serial", "bluetooth", "connect"};
    for (int tab = 0; tab < tabs->count(); ++tab) {
        SCOPED_TRACE(names[tab]);
        SheetInThePass::showTab(*sheet, tab);
        // What the page asked the module for is on show.
        ASSERT_TRUE(SheetInThePass::settled(*sheet));
        runPostedCalls();
        EXPECT_FALSE(tabs->tabIcon(tab).isNull());
        EXPECT_FALSE(tabs->tabText(tab).isEmpty());
        for (const std::string& f : testing_support::textFaults(*sheet))
            ADD_FAILURE() << f;
        for (const std::string& f : testing_support::overlapFaults(*sheet->GetPage(tab)))
            ADD_FAILURE() << f;
        const QString file = QStringLiteral("%1/settings-%2-%3-%4.png")
                                 .arg(folder, QString::fromLatin1(c.language))
                                 .arg(static_cast<int>(c.type))
                                 .arg(QString::fromLatin1(names[tab]));
        EXPECT_TRUE(sheet->grab().save(file)) << file.toStdString();
    }
    sheet->button(wizard::SheetCommand::cancel)->click();
}

std::string caseName(const ::testing::TestParamInfo<TabsCase>& info) {
    return std::string(info.param.language) + "_type" +
           std::to_string(static_cast<int>(info.param.type));
}

using engine::DeviceType;
using qsim::DeviceKind;
INSTANTIATE_TEST_SUITE_P(
    LanguagesAndTypes, SheetTextTest,
    ::testing::Values(TabsCase{"en", DeviceKind::x, DeviceType::quentaX},
                      TabsCase{"en", DeviceKind::k2, DeviceType::quentaK2},
                      TabsCase{"en", DeviceKind::other, DeviceType::quentaOther},
                      TabsCase{"de", DeviceKind::x, DeviceType::quentaX},
                      TabsCase{"de", DeviceKind::k2, DeviceType::quentaK2},
                      TabsCase{"de", DeviceKind::other, DeviceType::quentaOther}),
    caseName);

// The sheet's texts fit as it is now, and its picture goes to
// screenshots/settings-<language>-<state>.png.
void fitsAndIsPictured(SettingsSheet& sheet, const char* language, const char* state) {
    for (const std::string& f : testing_support::textFaults(sheet))
        ADD_FAILURE() << f;
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file =
        QStringLiteral("%1/settings-%2-%3.png")
            .arg(folder, QString::fromLatin1(language), QString::fromLatin1(state));
    EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
}

// The notice over the pages while OK writes the set, in each language
// (screenshots/settings-<language>-writing.png).
class SheetWritingTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SheetWritingTextTest, TheNoticeWhileWritingFitsAndIsPictured) {
    SheetInThePass pass;
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    bool shown = false;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        // The notice stays until the write's end is posted back to this thread, which runs no
        // event loop before the picture is taken.
        sheet.button(wizard::SheetCommand::ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.busyText()->isVisible(); }, 20000));
        shown = sheet.busyText()->text() == app::loadString(334);
        fitsAndIsPictured(sheet, GetParam(), "writing");
    }));
    EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Languages, SheetWritingTextTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

// The notice over the pages while the module is switched off, and its going when the module is
// back (screenshots/settings-<language>-switched-off.png). Only a network port carries the
// module's DSR, by which the sheet sees it go.
class SheetSwitchedOffTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SheetSwitchedOffTextTest, AModuleSwitchedOffIsSaidOverThePagesUntilItIsBack) {
    SheetInThePass pass(SimLine::rfc2217);
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    QString said;
    bool cleared = false;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        EXPECT_FALSE(sheet.busyText()->isVisible());
        QPushButton* ok = sheet.button(wizard::SheetCommand::ok);
        ASSERT_NE(pass.bench.simCall("power off"), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ok->isEnabled(); }, WizardOnSim::waitMs));
        if (sheet.busyText()->isVisible())
            said = sheet.busyText()->text();
        fitsAndIsPictured(sheet, GetParam(), "switched-off");
        ASSERT_NE(pass.bench.simCall("power on"), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, WizardOnSim::waitMs));
        cleared = !sheet.busyText()->isVisible();
        sheet.button(wizard::SheetCommand::cancel)->click();
    }));
    EXPECT_EQ(said.toStdString(), app::loadString(360).toStdString());
    EXPECT_TRUE(cleared);
}

INSTANTIATE_TEST_SUITE_P(Languages, SheetSwitchedOffTextTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

// The Serial tab says, between the two, that its flow control is what the module does and
// that a line set to hardware flow control takes part only while that is switched on, so that
// "None" beside "Hardware flow control" reads as no contradiction
// (screenshots/settings-<language>-serial-note.png).
class SerialNoteTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SerialNoteTextTest, FlowControlAndTheCtsLineAreToldApart) {
    const bool german = std::string_view(GetParam()) == "de";
    SheetInThePass pass;
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        SheetInThePass::showTab(sheet, 1);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        QWidget& page = *sheet.GetActivePage();
        const auto list = [&](int id) {
            return page.findChild<QComboBox*>(controls::controlName(id));
        };
        QComboBox* flow = list(settings_sheet::PpSerial::lists[4]);
        QComboBox* cts = list(settings_sheet::PpSerial::lists[5]);
        auto* note =
            page.findChild<QLabel*>(QLatin1String(settings_sheet::PpSerial::linesNoteName));
        ASSERT_TRUE(flow && cts && note);
        // The module's working set: no flow control, CTS for hardware flow control.
        EXPECT_EQ(flow->currentData().toInt(), 0);
        EXPECT_EQ(cts->currentData().toInt(), 1);
        EXPECT_TRUE(note->isVisible());
        // It names the list above and its choice that switches flow control on.
        const QStringList words = german ? QStringList{"Flusssteuerung", "Hardware"}
                                         : QStringList{"Flow control", "Hardware"};
        for (const QString& word : words)
            EXPECT_TRUE(note->text().contains(word)) << word.toStdString();
        const auto top = [&](QWidget* w) {
            return w->mapTo(&page, QPoint(0, 0)).y();
        };
        EXPECT_GE(top(note), top(flow) + flow->height()) << "under the flow control";
        EXPECT_LE(top(note) + note->height(), top(cts)) << "above the lines";
        fitsAndIsPictured(sheet, GetParam(), "serial-note");
    }));
}

INSTANTIATE_TEST_SUITE_P(Languages, SerialNoteTextTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

// The question before edits are thrown away, in each language
// (screenshots/settings-<language>-discard.png).
class SheetDiscardTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SheetDiscardTextTest, TheQuestionBeforeEditsGoFitsAndIsPictured) {
    SheetInThePass pass;
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(GetParam()));
    pass.boxes.answers = {QMessageBox::Yes};
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file =
        QStringLiteral("%1/settings-%2-discard.png").arg(folder, QString::fromLatin1(GetParam()));
    bool pictured = false;
    pass.boxes.whenShown = [&](QMessageBox& box) {
        for (const std::string& f : testing_support::textFaults(box))
            ADD_FAILURE() << f;
        pictured = box.grab().save(file);
    };
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        SheetInThePass::showTab(sheet, 1);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        auto* list = sheet.GetActivePage()->findChild<QComboBox*>(
            controls::controlName(settings_sheet::PpSerial::lists[0]));
        ASSERT_NE(list, nullptr);
        // As a choice from the list's popup arrives.
        list->setCurrentIndex(list->currentIndex() == 0 ? 1 : 0);
        emit list->activated(list->currentIndex());
        QTest::keyClick(&sheet, Qt::Key_Escape);
    }));
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    EXPECT_EQ(pass.boxes.seen[0].text, app::loadString(350));
    EXPECT_TRUE(pictured) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, SheetDiscardTextTest, testing_support::everyLanguage,
                         testing_support::languageCaseName);

} // namespace
} // namespace settings_tests
