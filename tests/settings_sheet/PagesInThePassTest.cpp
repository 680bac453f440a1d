// The Serial, Bluetooth and Connect pages as the main sequence runs them after mode 2's
// wizard: what the user sees on each tab, and what the module has saved once OK's stores and
// the whole-set write are through; failures at OK and the PIN kept out of every text.
#include "support/HoldsPin.h"
#include "support/SheetInThePass.h"

#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/AddressEdit.h"
#include "controls/ColourLabel.h"
#include "controls/ControlId.h"
#include "controls/LedIndicator.h"
#include "controls/PinEdit.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpSerial.h"
#include "support/TempDir.h"
#include "support/TraceLines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace settings_tests {
namespace {

using Kind = qsim::DeviceKind;
using settings_sheet::PpBluetooth;
using settings_sheet::PpConnect;
using settings_sheet::PpSerial;
using settings_sheet::SettingsSheet;
using wizard::SheetCommand;
using wizard_tests::runPostedCalls;
using Words = std::map<std::string, std::string>;

// Page numbers as showTab and GetPage take them. The control lookups below use the same numbers,
// so a change in the sheet's tab order has to be followed here.
constexpr int serialTab = 1;
constexpr int bluetoothTab = 2;
constexpr int connectTab = 3;
constexpr const char* factoryPin = qsim::factoryPin;
// Compared for equality with a lamp's shownColour, so the lamps must show exactly these RGB values
// and not merely a similar shade.
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);

// Every module in these tests carries the same own address in boad. The Bluetooth test expects it
// on the page in upper case with colons, as 00:12:F3:A4:B5:C6.
qsim::ModuleDescription module(Kind kind) {
    qsim::ModuleDescription m;
    m.kind = kind;
    m.boad = "0012f3a4b5c6";
    return m;
}

// Finds a control by the object name derived from its resource id, searching the page's whole
// widget tree. The result is null when no control of type T bears that name, so a wrong T looks
// the same as a missing control.
template <class T = QWidget> T* control(SettingsSheet& sheet, int tab, int id) {
    return sheet.GetPage(tab)->findChild<T*>(controls::controlName(id));
}

// Shows a tab and waits until what its page asked the module has reached its controls.
bool open(SettingsSheet& sheet, int tab) {
    SheetInThePass::showTab(sheet, tab);
    // The window is checked first, so a page that was never created fails at once instead of being
    // waited for.
    if (!sheet.GetPage(tab)->hasWindow() || !SheetInThePass::settled(sheet))
        return false;
    runPostedCalls();
    return true;
}

// Types into a field as a user would, and lets the notices it posts run.
void type(QWidget* field, const QString& text) {
    field->setFocus();
    // Keys go in one at a time, so the field's own key handling and filtering runs, which setText
    // would bypass.
    QTest::keyClicks(field, text);
    runPostedCalls();
}

// Gives the value stored with the selected item, not its position, or -1 when nothing is selected.
// An item without stored data would read as 0, which is also a real code in several lists.
int selected(QComboBox* list) {
    return list->currentIndex() < 0 ? -1 : list->currentData().toInt();
}

// Values come in list order, so comparing the result with a vector checks the order of the items
// as well as their presence.
std::vector<int> items(QComboBox* list) {
    std::vector<int> values;
    for (int i = 0; i < list->count(); ++i)
        values.push_back(list->itemData(i).toInt());
    return values;
}

controls::PinEdit* pinField(SettingsSheet& sheet, int id) {
    return control<controls::PinEdit>(sheet, bluetoothTab, id);
}

// Types the old PIN and waits until the module has answered its check.
bool typeOldPin(SettingsSheet& sheet, const char* pin) {
    type(pinField(sheet, PpBluetooth::oldPinEdit), QString::fromLatin1(pin));
    auto& page = SheetInThePass::page<PpBluetooth>(sheet, bluetoothTab);
    // type has already run the posted calls, so a check begun by such a call is under way before
    // this wait looks at it. The answer is false if the check is still running after waitMs.
    const bool answered =
        QTest::qWaitFor([&] { return !page.isCheckingPin(); }, WizardOnSim::waitMs);
    runPostedCalls();
    return answered;
}

// Call this only after an old PIN has been accepted, because the new PIN field is expected to stay
// disabled after a refusal. The two texts may differ, which is how a mismatching repeat is tested.
void typeNewPin(SettingsSheet& sheet, const char* pin, const char* repeated) {
    type(pinField(sheet, PpBluetooth::newPinEdit), QString::fromLatin1(pin));
    type(pinField(sheet, PpBluetooth::repeatPinEdit), QString::fromLatin1(repeated));
}

// One pass through the sheet: the module's saved settings set before it is switched on, the
// user's doing on the sheet, which ends with OK unless `body` ended it. A body that stops at a
// failed assertion leaves with Cancel, so that the sequence still ends.
struct Pass {
    explicit Pass(Kind kind, SimLine line = SimLine::pty) : pass(line, {module(kind)}) {}
    ~Pass() {
        // HasFailure covers the whole current test, so in a test that loops over cases a failure
        // in an earlier case also prints the transcripts of the later ones. The pass member still
        // exists here, since members are destroyed after this body.
        if (::testing::Test::HasFailure())
            std::cerr << "module's transcript:\n" << pass.bench.sim->transcript();
    }

    // Sends one simulator command for each word and stops at the first that is not answered with
    // ok, leaving the earlier words set. Call it before run, so that the sequence meets these
    // values. An empty map succeeds without sending anything.
    bool setSaved(const Words& words) {
        for (const auto& [word, value] : words)
            if (pass.bench.simCall("set saved " + word + " " + value) != "ok")
                return false;
        return true;
    }
    // An ASSERT inside the body returns from the body alone, so the sheet would stay open without
    // the button press that follows here. A body that returns early without a fatal failure is
    // confirmed with OK.
    bool run(const std::function<void(SettingsSheet&)>& body) {
        return pass.run([&](SettingsSheet& sheet) {
            body(sheet);
            if (!ended) {
                // Only fatal failures choose Cancel. After a failed EXPECT the body has run on,
                // and the pass still goes through OK so that the later checks have something to
                // look at.
                const bool failed = ::testing::Test::HasFatalFailure();
                SheetInThePass::press(sheet, failed ? SheetCommand::cancel : SheetCommand::ok);
            }
        });
    }
    void confirm(SettingsSheet& sheet) {
        // Set before the press so that run does not press a second button on a sheet that is
        // already closing. It is never reset, so each Pass serves a single run.
        ended = true;
        SheetInThePass::press(sheet, SheetCommand::ok);
    }
    // Texts of the message boxes in the order they were seen, which lets a test compare both their
    // number and their sequence in one step.
    std::vector<QString> messages() const {
        std::vector<QString> texts;
        for (const auto& seen : pass.boxes.seen)
            texts.push_back(seen.text);
        return texts;
    }
    // Counts occurrences over the module's whole transcript, not just what was sent after OK. The
    // search resumes one character after each hit, so overlapping matches would count separately.
    size_t sent(const std::string& text) const {
        const std::string transcript = pass.bench.sim->transcript();
        size_t count = 0;
        for (auto at = transcript.find(text); at != std::string::npos;
             at = transcript.find(text, at + 1))
            ++count;
        return count;
    }

    SheetInThePass pass;
    bool ended = false;
};

// Takes the words by value, so the caller's snapshot stays as it was. Changes replace existing
// entries and add new ones: a snapshot with cmds 7 and the change cmds 0 gives the same set with
// cmds 0. Comparing the result with the saved set therefore also catches a word that changed
// without being listed.
Words with(Words words, const Words& changes) {
    for (const auto& [word, value] : changes)
        words[word] = value;
    return words;
}

// ---- Serial page ----

struct SerialCase {
    const char* name;
    Kind kind;
    Words savedBefore;
    // The full contents expected in the list, in order, not a selection of them.
    std::vector<int> baudItems;
    std::vector<int> ctsItems;
    std::map<int, int> shown;  // list → value selected when the tab opens
    std::map<int, int> chosen; // list → value the user picks
    Words savedAfter;          // what changes in the module's saved settings
};

void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.name;
}

// Codes stored with the items, not rates in baud. The k2 list has code 0 in front of the same
// nine, so its first item is the extra one.
const std::vector<int> commonRates{1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> k2Rates{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// In the first case ccts 3 is not among the offered 0, 1 and 2, so list 1044 shows 1 and OK saves
// 1; flc 2 likewise becomes 0 in list 1052. The preset prty 1 is offered, so it stays and is
// missing from savedAfter. An empty chosen map means OK is pressed on the lists as they opened.
const SerialCase serialCases[] = {
    {"QuentaXKeepsDefaultsForCodesItDoesNotOffer",
     Kind::x,
     {{"ccts", "3"}, {"prty", "1"}, {"flc", "2"}},
     commonRates,
     {0, 1, 2},
     {{1009, 4}, {1044, 1}, {1051, 1}, {1052, 0}},
     {},
     {{"ccts", "1"}, {"flc", "0"}}},
    {"QuentaXSavesTheUsersFrame",
     Kind::x,
     {},
     commonRates,
     {0, 1, 2},
     {{1049, 8}, {1050, 1}, {1051, 0}, {1052, 0}},
     {{1009, 9}, {1049, 7}, {1050, 2}, {1051, 2}, {1052, 3}, {1044, 2}},
     {{"br", "9"}, {"dbits", "7"}, {"sbits", "2"}, {"prty", "2"}, {"flc", "3"}, {"ccts", "2"}}},
    {"QuentaK2ShowsItsOwnCodes",
     Kind::k2,
     {{"br", "0"}, {"ccts", "3"}, {"cdcd", "4"}, {"cdsr", "2"}},
     k2Rates,
     {0, 1, 3},
     // DSR 2 is not offered by the newer types: "always off" stands and is saved.
     {{1009, 0}, {1044, 3}, {1046, 4}, {1047, 0}},
     {},
     {{"cdsr", "0"}}},
    {"QuentaK2SavesTheExtraRateAndParity",
     Kind::k2,
     {{"br", "8"}},
     k2Rates,
     {0, 1, 3},
     {{1009, 8}},
     {{1009, 0}, {1051, 1}, {1047, 4}},
     {{"br", "0"}, {"prty", "1"}, {"cdsr", "4"}}},
};

class SerialInThePass : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialInThePass, TheListsShowTheModulesValuesAndOkSavesWhatIsSelected) {
    const SerialCase& c = GetParam();
    Pass p(c.kind);
    ASSERT_TRUE(p.setSaved(c.savedBefore));
    // Taken after setSaved, so the snapshot already holds the preset words and savedAfter needs to
    // name only what the pass itself changes.
    const Words before = p.pass.saved();
    ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(open(sheet, serialTab));
        const auto list = [&](int id) {
            return control<QComboBox>(sheet, serialTab, id);
        };
        // All lists are checked for null here because the steps below use the pointers without
        // looking again.
        for (const int id : PpSerial::lists)
            ASSERT_NE(list(id), nullptr) << id;
        EXPECT_EQ(items(list(1009)), c.baudItems);
        if (c.kind == Kind::k2) {
            // Item 0 is the extra rate code 0, which only this kind offers. Its label comes from
            // the string resources, so the comparison holds in whichever language is loaded.
            EXPECT_EQ(list(1009)->itemText(0), app::loadString(147));
        }
        EXPECT_EQ(items(list(1044)), c.ctsItems);
        // The opening values have to be checked before the next loop selects others.
        for (const auto& [id, value] : c.shown)
            EXPECT_EQ(selected(list(id)), value) << "list " << id;
        for (const auto& [id, value] : c.chosen) {
            const int index = list(id)->findData(value);
            // findData gives -1 for a value that is not offered, and setting that index would
            // clear the selection instead of failing.
            ASSERT_GE(index, 0) << "list " << id << " value " << value;
            list(id)->setCurrentIndex(index);
        }
        p.confirm(sheet);
    }));
    // The size is asserted before the first element is read, as an empty vector has none.
    ASSERT_EQ(p.messages().size(), 1u);
    EXPECT_EQ(p.messages()[0], app::loadString(121));
    EXPECT_EQ(p.pass.saved(), with(before, c.savedAfter));
}

// The case name becomes part of the test name, for which GoogleTest accepts only letters, digits
// and underscores, and each must be unique within the suite. New cases need names of that form.
INSTANTIATE_TEST_SUITE_P(Cases, SerialInThePass, ::testing::ValuesIn(serialCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// ---- Bluetooth page ----

struct BluetoothCase {
    const char* name;
    Words savedBefore;
    // The address as the field shows it when the tab opens, before anything is typed.
    QString shownAddress;
    // Address typed into the cleared field; nullptr leaves the field as it is.
    const char* typedAddress;
    const char* typedName; // nullptr leaves the name as it is
    // Whether exactly one brad command is expected in the transcript, or none at all. It is
    // separate from savedAfter because an address can be sent without changing what is saved, as
    // in the empty name case.
    bool addressSent;
    Words savedAfter;
};

void PrintTo(const BluetoothCase& c, std::ostream* os) {
    *os << c.name;
}

// The ten digits a1b2c3d4e5 fill five of the six pairs, so no address is sent and the module keeps
// 112233445566. With f6 added all pairs are full and A1B2C3D4E5F6 is saved. In the first case
// nothing is typed, yet the address is sent at OK, which turns the saved lower case letters into
// upper case.
const BluetoothCase bluetoothCases[] = {
    {"ALowerCaseAddressIsShownAndSavedInUpperCase",
     {{"brad", "00a1b2c3d4e5"}},
     QStringLiteral("00:A1:B2:C3:D4:E5"),
     nullptr,
     nullptr,
     true,
     {{"brad", "00A1B2C3D4E5"}}},
    {"AnAddressWithAPairEmptyIsNotWritten",
     {{"brad", "112233445566"}},
     QStringLiteral("11:22:33:44:55:66"),
     "a1b2c3d4e5",
     nullptr,
     false,
     {}},
    {"AFullAddressIsWrittenWithoutColons",
     {{"brad", "112233445566"}},
     QStringLiteral("11:22:33:44:55:66"),
     "a1b2c3d4e5f6",
     nullptr,
     true,
     {{"brad", "A1B2C3D4E5F6"}}},
    {"AnEmptyNameIsWrittenAsADash",
     {{"bname", "Kitchen"}},
     QStringLiteral("00:00:00:00:00:00"),
     nullptr,
     "",
     true,
     {{"bname", "-"}}},
};

class BluetoothInThePass : public ::testing::TestWithParam<BluetoothCase> {};

TEST_P(BluetoothInThePass, OkSavesAddressAndNameAsTheyStand) {
    const BluetoothCase& c = GetParam();
    Pass p(Kind::x);
    ASSERT_TRUE(p.setSaved(c.savedBefore));
    const Words before = p.pass.saved();
    ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(open(sheet, bluetoothTab));
        EXPECT_EQ(control<controls::ColourLabel>(sheet, bluetoothTab, PpBluetooth::ownAddressLabel)
                      ->text(),
                  QStringLiteral("00:12:F3:A4:B5:C6"));
        auto* address =
            control<controls::AddressEdit>(sheet, bluetoothTab, PpBluetooth::remoteAddressEdit);
        EXPECT_EQ(address->text(), c.shownAddress);
        if (c.typedAddress) {
            // Without clearing, digits of the old address could remain in the last pair and the
            // ten-digit case would no longer have an empty one.
            address->Clear();
            type(address, QString::fromLatin1(c.typedAddress));
        }
        // An empty string is a real entry and clears the name; only a null pointer skips this
        // step.
        if (c.typedName)
            control<QLineEdit>(sheet, bluetoothTab, PpBluetooth::nameEdit)
                ->setText(QString::fromLatin1(c.typedName));
        p.confirm(sheet);
    }));
    EXPECT_EQ(p.messages(), std::vector<QString>{app::loadString(121)});
    EXPECT_EQ(p.sent("< AT**brad="), c.addressSent ? 1u : 0u);
    EXPECT_EQ(p.pass.saved(), with(before, c.savedAfter));
}

INSTANTIATE_TEST_SUITE_P(Cases, BluetoothInThePass, ::testing::ValuesIn(bluetoothCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

using testing_support::holdsPin;

// The program's trace lines, and the serial library's, which it writes to a file named in
// its environment when it is loaded.
class BothTraces {
public:
    // The variable must be in place before the library is loaded, so both tests that trace
    // construct this object ahead of their Pass. The members are initialised before this body
    // runs, so the file name is already complete.
    BothTraces() { ::setenv("SERWIRE_TRACE", file.c_str(), 1); }
    // Keeps a library loaded by a later test from writing to this object's file.
    ~BothTraces() { ::unsetenv("SERWIRE_TRACE"); }

    // Gives an empty list when the file cannot be opened, which expectNone reports as a failure.
    // Empty pieces are dropped because splitting after the final newline leaves one.
    std::vector<std::string> libraryLines() const {
        std::vector<std::string> lines;
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines.push_back(line.toStdString());
        return lines;
    }
    // No line of either trace holds one of the PINs.
    void expectNone(const std::vector<std::string>& pins) {
        const std::vector<std::string> library = libraryLines();
        // Both traces must hold something, since a search through no lines would find no PIN and
        // pass without having proved anything.
        EXPECT_FALSE(library.empty()) << "the library traced nothing to " << file;
        std::vector<std::string> all = program.taken();
        EXPECT_FALSE(all.empty());
        all.insert(all.end(), library.begin(), library.end());
        for (const std::string& line : all)
            for (const std::string& pin : pins)
                EXPECT_FALSE(holdsPin(line, pin)) << line;
    }

private:
    testing_support::TraceLines program;
    testing_support::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // declaration.
    std::string file = (dir.path() / "serwire.trace").string();
};

struct PinCase {
    const char* name;
    const char* oldPin;
    const char* newPin; // nullptr: the field stays closed
    const char* repeated;
    bool refused; // message 123 before the result
    // Whether the page is ready to write the new PIN at OK. It also decides the number of bpin
    // commands expected: two when armed, otherwise one.
    bool armed;
    const char* savedPin;
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

// The first case sends bpin twice, once to check the old PIN and once to set 4381. In the second,
// 4382 does not repeat 4381, so only the check goes out and the factory PIN stays. In the third
// the check of 8361 is refused, and the fields for a new PIN are never filled.
const PinCase pinCases[] = {
    {"AFullChangeReachesTheModule", factoryPin, "4381", "4381", false, true, "4381"},
    {"ARepeatThatDiffersWritesNoPin", factoryPin, "4381", "4382", false, false, factoryPin},
    {"AWrongOldPinIsRefusedAndNothingWritten", "8361", nullptr, nullptr, true, false, factoryPin},
};

class PinInThePass : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinInThePass, OnlyAnArmedChangeIsWrittenAndNoPinIsTraced) {
    const PinCase& c = GetParam();
    BothTraces traces;
    Pass p(Kind::x);
    ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(open(sheet, bluetoothTab));
        auto& page = SheetInThePass::page<PpBluetooth>(sheet, bluetoothTab);
        const auto lamp = [&](int id) {
            return control<controls::LedIndicator>(sheet, bluetoothTab, id)->shownColour();
        };
        ASSERT_TRUE(typeOldPin(sheet, c.oldPin));
        if (c.refused) {
            // The end of the check does not guarantee that the refusal's message box has been seen
            // yet, so it is awaited separately. The posted calls run next, before the cleared
            // field and the lamps are examined.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return !p.pass.boxes.seen.empty(); }, WizardOnSim::waitMs));
            runPostedCalls();
            EXPECT_EQ(p.pass.boxes.seen[0].title, app::loadString(app::problemCaption));
            EXPECT_TRUE(pinField(sheet, PpBluetooth::oldPinEdit)->text().isEmpty());
            for (int led :
                 {PpBluetooth::oldPinLed, PpBluetooth::newPinLed, PpBluetooth::repeatPinLed})
                EXPECT_EQ(lamp(led), red) << led;
        }
        // The new PIN field opens only once the module has accepted the old PIN.
        EXPECT_EQ(pinField(sheet, PpBluetooth::newPinEdit)->isEnabled(), !c.refused);
        if (c.newPin) {
            typeNewPin(sheet, c.newPin, c.repeated);
            EXPECT_EQ(lamp(PpBluetooth::repeatPinLed), c.armed ? green : red);
        }
        EXPECT_EQ(page.isPinChangeArmed(), c.armed);
        p.confirm(sheet);
    }));
    std::vector<QString> expected;
    // The refusal appears while the sheet is still open, so its text comes before the result shown
    // after OK.
    if (c.refused)
        expected.push_back(app::loadString(PpBluetooth::pinRefusedText));
    expected.push_back(app::loadString(121));
    EXPECT_EQ(p.messages(), expected);
    // The check, and the change when it was armed.
    EXPECT_EQ(p.sent("< AT**bpin="), c.armed ? 2u : 1u);
    EXPECT_EQ(p.pass.saved().at("bpin"), c.savedPin);
    // The old PIN is looked for even when it was wrong, because a refused entry must stay out of
    // the traces too. Null entries are left out, since a std::string cannot be made from a null
    // pointer.
    std::vector<std::string> pins{c.oldPin};
    if (c.newPin)
        pins.insert(pins.end(), {c.newPin, c.repeated});
    traces.expectNone(pins);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinInThePass, ::testing::ValuesIn(pinCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The parameterised tests register under the prefix Cases, so this plain test can share the suite
// name with their fixture.
TEST(BluetoothInThePass, TypeFourSendsNoPowerSaving) {
    Pass p(Kind::other);
    ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(open(sheet, bluetoothTab));
        EXPECT_FALSE(
            control<QComboBox>(sheet, bluetoothTab, PpBluetooth::powerSaveList)->isEnabled());
        p.confirm(sheet);
    }));
    EXPECT_EQ(p.messages(), std::vector<QString>{app::loadString(121)});
    // Shows that the page did write its settings. Without this the absence of bpsm below could
    // just mean that the page was skipped.
    EXPECT_EQ(p.sent("< AT**bname="), 1u) << "the page's store ran";
    // Searched without the leading AT, so any mention of the word in the transcript fails the
    // test, whatever form the command takes.
    EXPECT_EQ(p.sent("**bpsm"), 0u);
}

// ---- Connect page ----

TEST(ConnectInThePass, TheBehaviourShownIsTheOneSaved) {
    // The button is a position counted from 0. The value 8 selects button 2 and is saved
    // unchanged, and 12 does the same with button 3. The value 7 has no button of its own, so
    // button 0 is shown and OK replaces 7 with 0.
    const struct {
        const char* cmds;
        int button;
        const char* saved;
    } cases[] = {{"8", 2, "8"}, {"7", 0, "0"}, {"12", 3, "12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("cmds ") + c.cmds);
        Pass p(Kind::x);
        ASSERT_TRUE(p.setSaved({{"cmds", c.cmds}}));
        const Words before = p.pass.saved();
        ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
            ASSERT_TRUE(open(sheet, connectTab));
            QWidget* first = control(sheet, connectTab, PpConnect::firstButton);
            ASSERT_NE(first, nullptr);
            std::vector<bool> checked;
            // The buttons are found as siblings of the first one, in the order of the parent's
            // child list. Other kinds of children are passed over, so they do not shift the
            // positions.
            for (QObject* o : first->parentWidget()->children())
                if (auto* button = qobject_cast<QRadioButton*>(o))
                    checked.push_back(button->isChecked());
            // With too few buttons the loop below would never reach the expected one and could
            // pass with nothing checked.
            ASSERT_GT(checked.size(), static_cast<size_t>(c.button));
            // Every button is compared, so a second checked button fails as surely as a missing
            // one.
            for (size_t i = 0; i < checked.size(); ++i)
                EXPECT_EQ(checked[i], static_cast<int>(i) == c.button) << "button " << i;
            p.confirm(sheet);
        }));
        EXPECT_EQ(p.messages(), std::vector<QString>{app::loadString(121)});
        EXPECT_EQ(p.pass.saved(), with(before, {{"cmds", c.saved}}));
    }
}

// ---- Failures at OK ----

TEST(PagesInThePass, RefusedCommandsAreListedBluetoothFirst) {
    // In the first case bname and bpin fail, while the accepted dbits and brestr are still saved.
    // Adding prty to the refusals keeps the whole saved set as it was, so even the accepted dbits
    // 7 is absent from savedAfter.
    const struct {
        const char* refused;
        const char* listed;
        Words savedAfter;
        bool nothingSaved;
    } cases[] = {
        {"bname bpin", "**bname, **bpin", {{"dbits", "7"}, {"brestr", "1"}}, false},
        // A refused serial word would leave identification's temporary value to be saved:
        // the module keeps its saved set instead, and the message says so.
        {"bname bpin prty", "**bname, **bpin, prty", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        BothTraces traces;
        Pass p(Kind::x);
        const Words before = p.pass.saved();
        ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
            // The serial tab is opened before the Bluetooth one, so a list that names the
            // Bluetooth commands first cannot have taken its order from the order of opening.
            ASSERT_TRUE(open(sheet, serialTab));
            auto* dataBits = control<QComboBox>(sheet, serialTab, 1049);
            dataBits->setCurrentIndex(dataBits->findData(7));
            ASSERT_TRUE(open(sheet, bluetoothTab));
            ASSERT_TRUE(typeOldPin(sheet, factoryPin));
            typeNewPin(sheet, "4381", "4381");
            ASSERT_TRUE(SheetInThePass::page<PpBluetooth>(sheet, bluetoothTab).isPinChangeArmed());
            control<QLineEdit>(sheet, bluetoothTab, PpBluetooth::nameEdit)
                ->setText(QStringLiteral("Hall"));
            control<QCheckBox>(sheet, bluetoothTab, PpBluetooth::restrictionBox)
                ->setCheckState(Qt::Checked);
            // The fault is set only now because the check of the old PIN is itself a bpin command.
            // Set any earlier, it would refuse that check and the change would never be armed.
            ASSERT_EQ(p.pass.bench.simCall(std::string("fault error ") + c.refused), "ok");
            p.confirm(sheet);
        }));
        EXPECT_EQ(p.pass.sequence->failedCommands.text(), c.listed);
        ASSERT_EQ(p.pass.boxes.seen.size(), 1u);
        const auto& shown = p.pass.boxes.seen[0];
        // The extra paragraph stands between the general text 120 and the list of commands, and is
        // present only when the module kept its saved set.
        const QString nothingSaved =
            c.nothingSaved ? QStringLiteral("\n\n") + app::loadString(333) : QString();
        EXPECT_EQ(shown.text, app::loadString(120) + nothingSaved +
                                  QStringLiteral("\n\n(Failed commands: ") +
                                  QString::fromLatin1(c.listed) + QStringLiteral(")"));
        EXPECT_EQ(shown.title, app::loadString(app::problemCaption));
        EXPECT_EQ(shown.icon, QMessageBox::Warning);
        EXPECT_EQ(p.pass.saved(), with(before, c.savedAfter));
        // Both PINs were typed and the command carrying the new one was refused, so this covers
        // the traces written on the failing path as well.
        traces.expectNone({factoryPin, "4381"});
    }
}

// The refused commands' list is said in the user's language as the rest of the message is.
TEST(PagesInThePass, RefusedCommandsAreListedInTheUsersLanguage) {
    Pass p(Kind::x);
    // Set before the run so that the sheet and its message are made in German. The expected text
    // 120 is then loaded in the same language.
    p.pass.bench.resources.resources.setLanguage(QStringLiteral("de"));
    ASSERT_TRUE(p.run([&](SettingsSheet& sheet) {
        ASSERT_TRUE(open(sheet, serialTab));
        auto* dataBits = control<QComboBox>(sheet, serialTab, 1049);
        dataBits->setCurrentIndex(dataBits->findData(7));
        ASSERT_EQ(p.pass.bench.simCall("fault error dbits"), "ok");
        p.confirm(sheet);
    }));
    ASSERT_EQ(p.pass.boxes.seen.size(), 1u);
    const std::string shown = p.pass.boxes.seen[0].text.toStdString();
    // Only the two ends of the message are compared, which leaves open whether a further paragraph
    // stands between them.
    EXPECT_TRUE(shown.starts_with(app::loadString(120).toStdString())) << shown;
    EXPECT_TRUE(shown.ends_with("\n\n(Fehlgeschlagene Befehle: dbits)")) << shown;
}

} // namespace
} // namespace settings_tests
