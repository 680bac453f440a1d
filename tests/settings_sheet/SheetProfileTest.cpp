// The sheet's settings files, as the main sequence runs the sheet after mode 2's wizard:
// what Save settings writes, what Load settings puts on the pages for OK to write, and what
// a module of another type is told of and never sent.
#include "support/FileDialogResponder.h"
#include "support/SheetInThePass.h"
#include "support/TempDir.h"
#include "support/TextFit.h"

#include "controls/AddressEdit.h"
#include "controls/ControlId.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpSerial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace settings_tests {
namespace {

using settings_sheet::PpBluetooth;
using settings_sheet::PpSerial;
using settings_sheet::SettingsSheet;
using wizard::SheetCommand;

constexpr int serialTab = 1;
constexpr int bluetoothTab = 2;

qsim::ModuleDescription moduleOf(qsim::DeviceKind kind) {
    qsim::ModuleDescription module;
    module.kind = kind;
    return module;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A control of a page by its id, as the layouts name it.
template <class T> T* control(wizard::ConfigPage& page, int id) {
    return page.findChild<T*>(controls::controlName(id));
}

QComboBox* list(SettingsSheet& sheet, int tab, int id) {
    return control<QComboBox>(*sheet.GetPage(tab), id);
}

// Chooses as a user does: the item, and the notice of the choice.
void choose(QComboBox* box, int value) {
    ASSERT_NE(box, nullptr);
    const int index = box->findData(value);
    ASSERT_GE(index, 0) << "no item " << value;
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Presses the sheet's button of this text, as a click does; false when there is none.
bool press(SettingsSheet& sheet, int textId) {
    for (auto* b : sheet.findChildren<QPushButton*>())
        if (b->text() == app::loadString(textId) && b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

// What the pages are given, each value other than the module's own, and the settings they
// come back as on a module that has every one of them.
struct Word {
    int tab;
    int list;
    int value;
    const char* saved; // the simulator's word and value
};
const Word serialWords[] = {
    {serialTab, 1009, 9, "br=9"},    {serialTab, 1049, 7, "dbits=7"},
    {serialTab, 1050, 2, "sbits=2"}, {serialTab, 1051, 2, "prty=2"},
    {serialTab, 1052, 3, "flc=3"},   {serialTab, 1044, 3, "ccts=3"},
    {serialTab, 1046, 4, "cdcd=4"},  {serialTab, 1047, 4, "cdsr=4"},
    {serialTab, 1048, 2, "cdtr=2"},  {bluetoothTab, PpBluetooth::powerSaveList, 1, "bpsm=1"},
};

TEST(SheetProfile, SavedSettingsLoadIntoAnotherModuleAndOkWritesThemAll) {
    testing_support::TempDir dir;
    const std::filesystem::path file = dir.path() / "lab.toml";
    {
        SheetInThePass pass(SimLine::pty, {moduleOf(qsim::DeviceKind::k2)});
        testing_support::FileDialogResponder chooser(QString::fromStdString(file.string()));
        // Cancel after the save asks before the edits go: yes.
        pass.boxes.answers.push_back(QMessageBox::Yes);
        ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
            CancelWhenLeft leave{sheet};
            SheetInThePass::showTab(sheet, bluetoothTab);
            ASSERT_TRUE(SheetInThePass::settled(sheet));
            SheetInThePass::showTab(sheet, serialTab);
            for (const Word& w : serialWords)
                choose(list(sheet, w.tab, w.list), w.value);
            auto& bluetooth = SheetInThePass::page<PpBluetooth>(sheet, bluetoothTab);
            auto* name = control<QLineEdit>(bluetooth, PpBluetooth::nameEdit);
            name->setText(QStringLiteral("Lab-7"));
            control<controls::AddressEdit>(bluetooth, PpBluetooth::remoteAddressEdit)
                ->SetDigits(QStringLiteral("0012F3A4B5C6"));
            control<QCheckBox>(bluetooth, PpBluetooth::restrictionBox)->setCheckState(Qt::Checked);
            ASSERT_TRUE(press(sheet, 420));
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(file); },
                                        WizardOnSim::waitMs));
            sheet.button(SheetCommand::cancel)->click();
        }));
        EXPECT_EQ(chooser.shown, 1);
        EXPECT_EQ(chooser.title, app::loadString(422));
        EXPECT_EQ(chooser.filters.value(0), app::loadString(424) + QStringLiteral(" (*.toml)"));
    }
    const std::string text = fileText(file);
    EXPECT_EQ(text.rfind("# QuentaK2 settings\n[serial]\nbr = 230400\n", 0), 0u) << text;
    for (const char* line : {"dbits = 7\n", "cdtr = 2\n", "name = \"Lab-7\"\n",
                             "brad = \"0012F3A4B5C6\"\n", "bpsm = 1\n", "brestr = 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("pin"), std::string::npos) << text;
    EXPECT_EQ(text.find("7294"), std::string::npos) << text;

    SheetInThePass pass(SimLine::pty, {moduleOf(qsim::DeviceKind::k2)});
    testing_support::FileDialogResponder chooser(QString::fromStdString(file.string()));
    std::string heardBeforeOk;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        ASSERT_NE(pass.bench.simCall("transcript clear"), "");
        ASSERT_TRUE(press(sheet, 421));
        auto& bluetooth = SheetInThePass::page<PpBluetooth>(sheet, bluetoothTab);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto* name = control<QLineEdit>(bluetooth, PpBluetooth::nameEdit);
                return name && name->text() == QStringLiteral("Lab-7");
            },
            WizardOnSim::waitMs));
        for (const Word& w : serialWords)
            EXPECT_EQ(list(sheet, w.tab, w.list)->currentData().toInt(), w.value) << w.saved;
        EXPECT_EQ(
            control<controls::AddressEdit>(bluetooth, PpBluetooth::remoteAddressEdit)->GetDigits(),
            QStringLiteral("0012F3A4B5C6"));
        EXPECT_EQ(control<QCheckBox>(bluetooth, PpBluetooth::restrictionBox)->checkState(),
                  Qt::Checked);
        // Nothing was written before OK: the module heard only the pages' reads.
        heardBeforeOk = pass.bench.sim->transcript();
        sheet.button(SheetCommand::ok)->click();
        // While the set is written, no file can take the pages or change them.
        EXPECT_FALSE(press(sheet, 420));
        EXPECT_FALSE(press(sheet, 421));
    }));
    std::istringstream heard(heardBeforeOk);
    for (std::string line; std::getline(heard, line);)
        EXPECT_FALSE(line.find("< ") != std::string::npos && line.find('=') != std::string::npos)
            << line;
    EXPECT_EQ(chooser.title, app::loadString(423));
    const auto saved = pass.saved();
    for (const Word& w : serialWords) {
        const std::string word(w.saved);
        const auto eq = word.find('=');
        EXPECT_EQ(saved.at(word.substr(0, eq)), word.substr(eq + 1)) << word;
    }
    EXPECT_EQ(saved.at("bname"), "Lab-7");
    EXPECT_EQ(saved.at("brad"), "0012F3A4B5C6");
    EXPECT_EQ(saved.at("brestr"), "1");
}

// A file from a module of another type: the pages take what the open module has, the user
// is told the rest, and OK sends none of it. The message is pictured per language and type
// (screenshots/settings-<language>-<type>-left-out.png).
struct OtherType {
    const char* language;
    qsim::DeviceKind kind;
    std::string file;
    QStringList told;                         // lines of the message's list
    std::map<std::string, std::string> saved; // after OK
};

void PrintTo(const OtherType& c, std::ostream* os) {
    *os << c.language << " " << c.file;
}

class SheetProfileOnType : public ::testing::TestWithParam<OtherType> {};

TEST_P(SheetProfileOnType, WordsTheModuleLacksAreSaidAndNotSent) {
    const OtherType& c = GetParam();
    testing_support::TempDir dir;
    const std::filesystem::path file = dir.path() / "other.toml";
    std::ofstream(file) << c.file;
    SheetInThePass pass(SimLine::pty, {moduleOf(c.kind)});
    pass.bench.resources.resources.setLanguage(QString::fromLatin1(c.language));
    const auto before = pass.saved();
    testing_support::FileDialogResponder chooser(QString::fromStdString(file.string()));
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::string> faults;
    pass.boxes.whenShown = [&](QMessageBox& box) {
        if (!box.text().startsWith(app::loadString(427).section(QLatin1Char('%'), 0, 0)))
            return;
        // OK is the box's only button and the one Return and Escape press: it needs no letter.
        const QString ok = box.button(QMessageBox::Ok) ? box.button(QMessageBox::Ok)->text() : "";
        for (const std::string& f : testing_support::textFaults(box))
            if (f != " \"" + ok.toStdString() + "\": no mnemonic")
                faults.push_back(f);
        // Named by the module's type as the pictures of the tabs are.
        box.grab().save(QStringLiteral("%1/settings-%2-%3-left-out.png")
                            .arg(folder, QString::fromLatin1(c.language))
                            .arg(static_cast<int>(pass.sequence->deviceType.load())));
    };
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        CancelWhenLeft leave{sheet};
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        ASSERT_TRUE(press(sheet, 421));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pass.boxes.seen.empty(); }, WizardOnSim::waitMs));
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        sheet.button(SheetCommand::ok)->click();
    }));
    EXPECT_TRUE(faults.empty()) << faults.front();
    ASSERT_GE(pass.boxes.seen.size(), 2u);
    const QString message = pass.boxes.seen[0].text;
    EXPECT_TRUE(message.contains(QStringLiteral("\n\n") + c.told.join(QLatin1Char('\n')) +
                                 QStringLiteral("\n\n")))
        << message.toStdString();
    // The set was written without a refusal: nothing the module lacks was sent.
    EXPECT_EQ(pass.boxes.seen.back().text, app::loadString(121));
    auto expected = before;
    for (const auto& [word, value] : c.saved)
        expected[word] = value;
    EXPECT_EQ(pass.saved(), expected);
}

const std::string fromK2 = "# QuentaK2 settings\n[serial]\nflc = 3\nccts = 3\ncdcd = 4\n"
                           "cmds = 6\n[bluetooth]\nname = \"Bench-2\"\nbpsm = 2\n";

INSTANTIATE_TEST_SUITE_P(
    Types, SheetProfileOnType,
    ::testing::Values(OtherType{"en",
                                qsim::DeviceKind::x,
                                fromK2,
                                {"ccts=3", "cdcd=4", "cmds=6"},
                                {{"flc", "3"}, {"bname", "Bench-2"}, {"bpsm", "2"}}},
                      OtherType{"de",
                                qsim::DeviceKind::x,
                                fromK2,
                                {"ccts=3", "cdcd=4", "cmds=6"},
                                {{"flc", "3"}, {"bname", "Bench-2"}, {"bpsm", "2"}}},
                      OtherType{
                          "en",
                          qsim::DeviceKind::other,
                          fromK2,
                          {"bpsm=2", "cmds=6"},
                          {{"flc", "3"}, {"ccts", "3"}, {"cdcd", "4"}, {"bname", "Bench-2"}}}),
    [](const ::testing::TestParamInfo<OtherType>& param) {
        return std::string(param.param.language) + "_" + std::to_string(param.index);
    });

// A file that cannot be used leaves the pages as they are and says why, with the place.
TEST(SheetProfile, ABadFileIsSaidWithItsLineAndChangesNothing) {
    testing_support::TempDir dir;
    const std::filesystem::path file = dir.path() / "bad.toml";
    std::ofstream(file) << "[serial]\nbr = 115200\n[bluetooth]\npin = \"7294\"\n";
    SheetInThePass pass;
    testing_support::FileDialogResponder chooser(QString::fromStdString(file.string()));
    int brShown = -1;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        CancelWhenLeft leave{sheet};
        SheetInThePass::showTab(sheet, serialTab);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        const int before = list(sheet, serialTab, 1009)->currentData().toInt();
        ASSERT_TRUE(press(sheet, 421));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pass.boxes.seen.empty(); }, WizardOnSim::waitMs));
        brShown = list(sheet, serialTab, 1009)->currentData().toInt();
        EXPECT_EQ(brShown, before);
        // Nothing was edited: Cancel asks nothing.
        sheet.button(SheetCommand::cancel)->click();
    }));
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    const QString said = pass.boxes.seen[0].text;
    EXPECT_TRUE(said.contains(QString::fromStdString(file.string()) + QStringLiteral(":4:1: pin")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("7294")));
}

} // namespace
} // namespace settings_tests
