// The Serial page against simulated modules: the lists each device type offers, which item a
// cached value selects, and what OK stores and the whole-set write saves in the module; a
// reload after a factory reset shows the module's values and leaves the cache alone.
#include "SerialPagesOnSim.h"
#include "app/Resources.h"
#include "settings_sheet/PpSerial.h"

#include <QComboBox>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <vector>

using namespace settings_tests;
using settings_sheet::PpSerial;
using Kind = qsim::DeviceKind;

namespace {

// Looks on page 0, so the Serial page must be the first page added. A missing control is recorded
// as a failure, and a shared empty list stands in for it, so the caller reads no items and -1
// instead of following a null pointer. ASSERT_NE can't be used here because it needs a function
// that returns void.
QComboBox& list(IdentifiedModule& bench, int id) {
    auto* found = bench.page<PpSerial>(0).findChild<QComboBox*>(controls::controlName(id));
    EXPECT_NE(found, nullptr) << id;
    static QComboBox none;
    return found ? *found : none;
}

// Item data in display order, so comparing with an expected vector checks the order of the items
// as well as their values.
std::vector<int> values(QComboBox& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.itemData(i).toInt());
    return out;
}

// -1 when nothing is selected.
int selected(QComboBox& list) {
    // The index is tested first because an invalid QVariant turns into 0, and 0 is a real value in
    // several lists.
    return list.currentIndex() < 0 ? -1 : list.currentData().toInt();
}

// Writes through the member pointers of the engine's word table. Words not named in the map keep
// their value, and a name that the table lacks is passed over without a failure, so a misspelt
// word would leave the cache as it was.
void setCached(engine::SerialSettings& record, const std::map<std::string, int>& values) {
    for (const auto& word : engine::SerialSettings::words)
        if (auto it = values.find(std::string(word.name)); it != values.end())
            record.*word.field = it->second;
}

// One device type with the items its lists must offer, in display order. The keys of `defaults`
// are control ids; a list left out of it has its items checked but neither its selection nor its
// saved value.
struct TypeCase {
    const char* name;
    Kind kind;
    std::vector<int> baudRates;
    std::vector<int> cts, dcd, dsr;
    // What the lists show (and OK saves) when the cache holds none of their values.
    std::map<int, int> defaults;
};

// The types differ in two ways: baud rate 0 is offered, and is the default, for QuentaK2 alone,
// and the line lists end in 2 for QuentaX but in 3 or 4 for the others.
const TypeCase typeCases[] = {
    {"QuentaX",
     Kind::x,
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0, 1, 2},
     {0, 1, 2},
     {0, 1, 2},
     {{1009, 8},
      {1049, 8},
      {1050, 1},
      {1051, 0},
      {1052, 0},
      {1044, 1},
      {1046, 1},
      {1047, 0},
      {1048, 4}}},
    {"QuentaK2",
     Kind::k2,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0, 1, 3},
     {0, 1, 4},
     {0, 1, 4},
     {{1009, 0}, {1044, 1}, {1046, 1}, {1047, 0}}},
    {"QuentaZ",
     Kind::other,
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0, 1, 3},
     {0, 1, 4},
     {0, 1, 4},
     {{1009, 8}, {1044, 1}, {1046, 1}, {1047, 0}}},
};

// GoogleTest finds this through the argument's namespace and prints the case name in messages
// instead of a dump of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialListsTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(SerialListsTest, TheListsFollowTheDeviceTypeAndDefaultsAreSaved) {
    const TypeCase& c = GetParam();
    IdentifiedModule bench(c.kind);
    ASSERT_TRUE(bench.bench.resources.loaded);
    ASSERT_TRUE(bench.identify());
    // A cache of values no list offers: every list keeps its default.
    setCached(bench.cached(), {{"br", 42},
                               {"dbits", 42},
                               {"sbits", 42},
                               {"prty", 42},
                               {"flc", 42},
                               {"ccts", 42},
                               {"cdcd", 42},
                               {"cdsr", 42},
                               {"cdtr", 42}});
    // A failed ASSERT inside openSheet() returns from that method alone; this wrapper ends the
    // test too, before the lists of a half-built sheet are read.
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpSerial>());

    EXPECT_EQ(values(list(bench, 1009)), c.baudRates);
    EXPECT_EQ(values(list(bench, 1049)), (std::vector<int>{7, 8}));
    EXPECT_EQ(values(list(bench, 1050)), (std::vector<int>{1, 2}));
    EXPECT_EQ(values(list(bench, 1051)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(values(list(bench, 1052)), (std::vector<int>{0, 3}));
    EXPECT_EQ(values(list(bench, 1044)), c.cts);
    EXPECT_EQ(values(list(bench, 1046)), c.dcd);
    EXPECT_EQ(values(list(bench, 1047)), c.dsr);
    EXPECT_EQ(values(list(bench, 1048)), (std::vector<int>{0, 2, 4}));
    // Index 0 holds value 0 on this type only; on the others the first item is baud rate 1.
    if (c.kind == Kind::k2) {
        EXPECT_EQ(list(bench, 1009).itemText(0), app::loadString(147));
    }
    EXPECT_EQ(list(bench, 1051).itemText(1), app::loadString(202));

    // Read before OK is pressed, so this is the page's own choice. On QuentaX the cached baud rate
    // 42 matches none of 1 to 9, and 8 is selected.
    for (const auto& [id, value] : c.defaults)
        EXPECT_EQ(selected(list(bench, id)), value) << id;
    bench.pressOk();
    EXPECT_EQ(bench.sheet->frame.result(), 1);
    // Joins the two names of a setting: `defaults` is keyed by control id, savedValue() by the
    // module's word.
    const std::pair<const char*, int> words[] = {{"br", 1009},   {"dbits", 1049}, {"sbits", 1050},
                                                 {"prty", 1051}, {"flc", 1052},   {"ccts", 1044},
                                                 {"cdcd", 1046}, {"cdsr", 1047},  {"cdtr", 1048}};
    // Carries what OK stored to the module, so it has to come before savedValue().
    ASSERT_TRUE(bench.bench.application->engine.writeParameterSet(-1));
    EXPECT_EQ(bench.bench.application->failedCommands.text(), "");
    for (const auto& [word, id] : words)
        if (auto it = c.defaults.find(id); it != c.defaults.end()) {
            // savedValue() gives "?" for a word it can't find, so a missing word fails here. For
            // QuentaX, control 1009 has default 8 and "br" must read "8"; for QuentaK2 "dbits" has
            // no entry and is skipped.
            EXPECT_EQ(bench.savedValue(word), std::to_string(it->second)) << word;
        }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Types, SerialListsTest, ::testing::ValuesIn(typeCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// One word put in the cache and what becomes of it. With "ccts" 3 on QuentaX the list has 0, 1 and
// 2, so 1 is shown and OK replaces the 3 with 1; on QuentaK2 the list has 3, and it stays.
struct CachedCase {
    const char* name;
    Kind kind;
    const char* word;
    int cached;
    int list;
    // Shown, and saved by OK without touching the list.
    int shown;
};

// The expected values depend on the lists and defaults in `typeCases`; a change there may need one
// here.
const CachedCase cachedCases[] = {
    {"CtsThreeOnQuentaXKeepsTheDefault", Kind::x, "ccts", 3, 1044, 1},
    {"CtsThreeOnQuentaK2IsKept", Kind::k2, "ccts", 3, 1044, 3},
    {"CtsTwoOnQuentaXIsKept", Kind::x, "ccts", 2, 1044, 2},
    {"OddParityIsKept", Kind::x, "prty", 1, 1051, 1},
    {"FlowControlTwoIsNotOffered", Kind::x, "flc", 2, 1052, 0},
    {"HardwareFlowControlIsKept", Kind::k2, "flc", 3, 1052, 3},
    {"AutomaticBaudRateOnQuentaK2", Kind::k2, "br", 0, 1009, 0},
    {"AutomaticBaudRateIsNotOfferedOnQuentaZ", Kind::other, "br", 0, 1009, 8},
    {"DsrTwoOnQuentaK2KeepsTheDefault", Kind::k2, "cdsr", 2, 1047, 0},
    {"DsrFourOnQuentaZIsKept", Kind::other, "cdsr", 4, 1047, 4},
    {"DcdFourOnQuentaXKeepsTheDefault", Kind::x, "cdcd", 4, 1046, 1},
};

void PrintTo(const CachedCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialCachedTest : public ::testing::TestWithParam<CachedCase> {};

TEST_P(SerialCachedTest, TheCachedValueSelectsItsItemAndOkSavesWhatIsShown) {
    const CachedCase& c = GetParam();
    IdentifiedModule bench(c.kind);
    ASSERT_TRUE(bench.identify());
    // The other words keep what identification left in the cache.
    setCached(bench.cached(), {{c.word, c.cached}});
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpSerial>());
    EXPECT_EQ(selected(list(bench, c.list)), c.shown);
    bench.pressOk();
    ASSERT_TRUE(bench.bench.application->engine.writeParameterSet(-1));
    EXPECT_EQ(bench.bench.application->failedCommands.text(), "");
    EXPECT_EQ(bench.savedValue(c.word), std::to_string(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Values, SerialCachedTest, ::testing::ValuesIn(cachedCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(SerialPageTest, AChoiceMadeByKeyboardIsSaved) {
    IdentifiedModule bench(Kind::x);
    ASSERT_TRUE(bench.identify());
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpSerial>());
    // Alt+P is the parity caption's mnemonic; Down moves to the next item.
    QTest::keyClick(&bench.sheet->frame, Qt::Key_P, Qt::AltModifier);
    // The keys below are sent straight to this list, so without the focus check they would work
    // even if the mnemonic had not.
    QComboBox& parity = list(bench, 1051);
    ASSERT_TRUE(parity.hasFocus());
    QTest::keyClick(&parity, Qt::Key_Down);
    QTest::keyClick(&parity, Qt::Key_Down);
    // The list holds 0, 1 and 2, and Down on the last item stays there, so two presses end on 2
    // from whichever item was selected.
    EXPECT_EQ(selected(parity), 2);
    bench.pressOk();
    EXPECT_EQ(bench.cached().prty, 2);
    ASSERT_TRUE(bench.bench.application->engine.writeParameterSet(-1));
    EXPECT_EQ(bench.savedValue("prty"), "2");
}

TEST(SerialPageTest, ReloadShowsTheModulesValuesAndLeavesTheCache) {
    IdentifiedModule bench(Kind::k2);
    ASSERT_TRUE(bench.identify());
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpSerial>());
    // A copy, since cached() returns a reference to the live record, which would always equal
    // itself.
    const engine::SerialSettings before = bench.cached();
    // Changes the module behind the program's back. The three values are ones that QuentaK2's
    // lists offer, so the page is able to show them.
    for (const char* command :
         {"set working prty 2", "set working ccts 3", "set working br 5", "fault error cdsr"})
        ASSERT_EQ(bench.bench.simCall(command), "ok") << command;
    const int dsrBefore = selected(list(bench, 1047));
    PpSerial& page = bench.page<PpSerial>(0);
    // onQueue() returns once the job's report has run, so the lists can be read straight after it.
    ASSERT_NO_FATAL_FAILURE(bench.onQueue([&page] { return page.ReloadFromModule(); }));
    EXPECT_EQ(selected(list(bench, 1051)), 2);
    EXPECT_EQ(selected(list(bench, 1044)), 3);
    EXPECT_EQ(selected(list(bench, 1009)), 5);
    // No answer: the selection stays.
    EXPECT_EQ(selected(list(bench, 1047)), dsrBefore);
    EXPECT_EQ(bench.cached(), before);
    // The cache was unchanged up to here; OK is what moves the reloaded values into it.
    bench.pressOk();
    EXPECT_EQ(bench.cached().prty, 2);
    EXPECT_EQ(bench.cached().br, 5);
}

TEST(SerialPageTest, WithoutAKnownTypeTheLineListsStayEmptyAndStoreNoValue) {
    IdentifiedModule bench(Kind::x);
    ASSERT_TRUE(bench.identify());
    // Set after identification and before the page is made, so the page meets an unsupported type.
    bench.bench.application->deviceType = engine::DeviceType::unsupported;
    setCached(bench.cached(), {{"br", 42}});
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpSerial>());
    // With a known type, 42 would have given the default; here no item is selected.
    EXPECT_EQ(selected(list(bench, 1009)), -1);
    for (int id : {1044, 1046, 1047})
        EXPECT_EQ(list(bench, id).count(), 0) << id;
    bench.pressOk();
    // A list without a selection stores -1, even over the 42 that was cached. cdtr, checked below,
    // gets 0 instead.
    EXPECT_EQ(bench.cached().br, -1);
    EXPECT_EQ(bench.cached().ccts, -1);
    EXPECT_EQ(bench.cached().cdtr, 0);
}

} // namespace
