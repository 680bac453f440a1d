// The Connect page against a simulated module: the button a cached connection behaviour
// checks, what OK stores and the module saves, the reload, and pages never shown.
#include "SerialPagesOnSim.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpSerial.h"

#include <QRadioButton>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using namespace settings_tests;
using settings_sheet::PpConnect;
using settings_sheet::PpSerial;
using Kind = qsim::DeviceKind;

namespace {

// The order of these ids fixes the index that the rest of the tests use: 1053 is 0 and 1056 is 3.
// An id that is not found leaves a null entry in its place, so the buttons after it keep their
// index.
std::vector<QRadioButton*> buttons(PpConnect& page) {
    std::vector<QRadioButton*> out;
    for (int id : {1053, 1054, 1055, 1056})
        out.push_back(page.findChild<QRadioButton*>(controls::controlName(id)));
    return out;
}

// The index of the checked button, -1 for none.
int checked(PpConnect& page) {
    const std::vector<QRadioButton*> group = buttons(page);
    for (std::size_t i = 0; i < group.size(); ++i)
        if (group[i] && group[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

// One run from the cached value to the saved one. `cached` is put into the record before the page
// opens, `checkedButton` and `click` are indexes into buttons(), and `saved` is expected both in
// the record after OK and in the module after the write.
struct ConnectCase {
    const char* name;
    int cached;
    int checkedButton;
    // -1: leave the page as it opened; otherwise the button the user clicks.
    int click;
    int saved;
};

// Together the rows tie the buttons to the values 0, 6, 8 and 12. A value without a button of its
// own falls to the first, and OK then replaces it: 7 checks index 0 and is stored as 0, and so is
// -1.
const ConnectCase connectCases[] = {
    {"EightChecksTheThirdAndIsKept", 8, 2, -1, 8}, {"SevenChecksTheFirstAndSavesZero", 7, 0, -1, 0},
    {"TwelveChecksTheFourth", 12, 3, -1, 12},      {"NoValueChecksTheFirst", -1, 0, -1, 0},
    {"TheUsersChoiceIsSaved", 0, 0, 1, 6},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConnectCase. Without it a failure would print the bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectPageTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectPageTest, TheCachedBehaviourChecksItsButtonAndOkSavesIt) {
    const ConnectCase& c = GetParam();
    IdentifiedModule bench(Kind::x);
    ASSERT_TRUE(bench.identify());
    bench.cached().cmds = c.cached;
    // A fatal failure inside a helper ends just that helper, so the macro is needed to end the
    // test before it uses a page that did not open.
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpConnect>());
    PpConnect& page = bench.page<PpConnect>(0);
    EXPECT_EQ(checked(page), c.checkedButton);
    if (c.click >= 0)
        QTest::mouseClick(buttons(page)[static_cast<std::size_t>(c.click)], Qt::LeftButton);
    bench.pressOk();
    EXPECT_EQ(bench.cached().cmds, c.saved);
    // OK has changed just the cached record so far. This separate step carries the value on to the
    // module, where savedValue() looks for it.
    ASSERT_TRUE(bench.bench.application->engine.writeParameterSet(-1));
    EXPECT_EQ(bench.bench.application->failedCommands.text(), "");
    EXPECT_EQ(bench.savedValue("cmds"), std::to_string(c.saved));
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectPageTest, ::testing::ValuesIn(connectCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(ConnectPage, NoButtonCheckedStoresZero) {
    IdentifiedModule bench(Kind::x);
    ASSERT_TRUE(bench.identify());
    bench.cached().cmds = 12;
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpConnect>());
    for (QRadioButton* b : buttons(bench.page<PpConnect>(0))) {
        // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity has to go
        // before setChecked(false) can have an effect.
        b->setAutoExclusive(false);
        b->setChecked(false);
    }
    bench.pressOk();
    EXPECT_EQ(bench.cached().cmds, 0);
}

TEST(ConnectPage, ReloadShowsTheModulesBehaviourAndLeavesTheCache) {
    IdentifiedModule bench(Kind::k2);
    ASSERT_TRUE(bench.identify());
    bench.cached().cmds = 6;
    ASSERT_NO_FATAL_FAILURE(bench.openSheet<PpConnect>());
    PpConnect& page = bench.page<PpConnect>(0);
    ASSERT_EQ(checked(page), 1);
    // The module now holds 12 while the cache holds 6, so the button tells which of the two the
    // reload read: index 3 for the module, index 1 for the cache.
    ASSERT_EQ(bench.bench.simCall("set working cmds 12"), "ok");
    ASSERT_NO_FATAL_FAILURE(bench.onQueue([&page] { return page.ReloadFromModule(); }));
    EXPECT_EQ(checked(page), 3);
    EXPECT_EQ(bench.cached().cmds, 6);
    // Without an answer the first button is checked.
    ASSERT_EQ(bench.bench.simCall("fault error cmds"), "ok");
    ASSERT_NO_FATAL_FAILURE(bench.onQueue([&page] { return page.ReloadFromModule(); }));
    EXPECT_EQ(checked(page), 0);
    // The failed reload left the first button checked, and OK stores what the page shows, so the
    // cached 6 becomes 0.
    bench.pressOk();
    EXPECT_EQ(bench.cached().cmds, 0);
}

// A sheet's first page stands in for the General page here.
class FirstPage : public wizard::ConfigPage {
public:
    FirstPage(app::ConfiguratorApp& application, engine::ModuleParameters&, wizard::PortWorker&)
        : ConfigPage(application, 126) {}
};

TEST(SerialAndConnectPages, PagesNeverShownStoreNothing) {
    IdentifiedModule bench(Kind::x);
    ASSERT_TRUE(bench.identify());
    // Values that both pages would change had they been shown.
    bench.cached().ccts = 3;
    bench.cached().prty = 9;
    bench.cached().cmds = 7;
    // A copy, taken before the sheet opens, because OK works on the record that cached() gives.
    const engine::SerialSettings before = bench.cached();
    // The extra parentheses keep the commas between the template arguments from splitting the
    // macro's argument.
    ASSERT_NO_FATAL_FAILURE((bench.openSheet<FirstPage, PpSerial, PpConnect>()));
    // The premise of the test: with FirstPage in front, neither of the other pages has built its
    // window by the time OK is pressed.
    EXPECT_FALSE(bench.sheet->frame.GetPage(1)->hasWindow());
    EXPECT_FALSE(bench.sheet->frame.GetPage(2)->hasWindow());
    bench.pressOk();
    EXPECT_EQ(bench.sheet->frame.result(), 1);
    EXPECT_EQ(bench.cached(), before);
}

} // namespace
