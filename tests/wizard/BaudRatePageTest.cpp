// The WpBaudRate page in the real wizard against simulated modules: its PIN edit, the values it
// starts from, its factory reset on entry, the write of mode 1 as the module saved it, the
// ways back to the port page, and the wizard ended while the page writes.
#include "wizard/BaudRatePage.h"
#include "app/HelpViewer.h"
#include "app/MessageBox.h"
#include "support/MessageBoxResponder.h"
#include "support/TraceLines.h"
#include "support/WizardOnSim.h"
#include "wizard/WizardButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using namespace wizard_tests;
using wizard::BaudRatePage;
using wizard::PageRole;
using wizard::SheetCommand;
namespace B = wizard::WizardButtons;

namespace {

// Template numbers of the pages before and after this one, as reaches() and activeTemplate() use
// them.
constexpr int portPage = 108;
constexpr int completionPage = 120;
constexpr const char* moduleAddress = "0012F3A4B5C6";

qsim::ModuleDescription module(qsim::DeviceKind kind) {
    qsim::ModuleDescription m;
    m.kind = kind;
    m.boad = moduleAddress;
    return m;
}

// The cast is unchecked: it relies on the page registered for PageRole::baudRate being a
// BaudRatePage. The page comes from the navigation and not from the active page, so it can still
// be asked about its work after the wizard has gone back.
BaudRatePage& baudRatePage(WizardOnSim& bench) {
    return *static_cast<BaudRatePage*>(bench.wizard->navigation().page(PageRole::baudRate));
}

// Finds a control by the object name made from its id. The result is null when the page has no
// child of that name and type, so the tests assert the pointers before they use them.
template <class T> T* pageControl(WizardOnSim& bench, int id) {
    return baudRatePage(bench).findChild<T*>(controls::controlName(id));
}

// Next counts as offered only when the wizard's button word has the bit and the button itself is
// enabled. Posted calls run first, so a button update still waiting in the queue is taken into
// account.
bool nextOffered(WizardOnSim& bench) {
    runPostedCalls();
    return (bench.wizard->buttonWord() & B::next) != 0 &&
           bench.wizard->button(SheetCommand::next)->isEnabled();
}

// Fails on the first command whose answer contains "error" and sends none after it. The ASSERT_
// macros return from the function they stand in, which is why this helper and reachBaudRatePage
// return void.
void simCommands(WizardOnSim& bench, const std::vector<std::string>& commands) {
    for (const std::string& c : commands)
        ASSERT_EQ(bench.simCall(c).find("error"), std::string::npos) << c;
}

// Mode 1 up to the baud-rate page, the module switched on after `beforePower`; with
// `settled` also until the page's entry exchanges have ended.
void reachBaudRatePage(WizardOnSim& bench, const std::vector<std::string>& beforePower = {},
                       bool settled = true) {
    ASSERT_TRUE(bench.resources.loaded);
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next)); // welcome, mode 1
    ASSERT_TRUE(bench.click(SheetCommand::next)); // the port page, COM5
    ASSERT_TRUE(bench.reaches(111));
    // These commands go out while the module is still off, so changed settings and faults are in
    // place before the page's first exchange with it.
    simCommands(bench, beforePower);
    simCommands(bench, {"power on"});
    ASSERT_TRUE(bench.reaches(BaudRatePage::templateId));
    if (!settled)
        return;
    // Reaching the page is not enough: its entry exchanges go on while it is already active. The
    // posted calls after the wait let the page finish its updates before a test looks at the
    // controls.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !baudRatePage(bench).isWorking(); }, WizardOnSim::waitMs));
    runPostedCalls();
}

// The module's saved settings as the simulator's status shows them ("  saved br=8 ...").
std::map<std::string, std::string> savedSettings(WizardOnSim& bench) {
    return bench.moduleSettings("saved");
}

// Test cases print and are named by their name.
template <class Case>
requires requires(const Case& c) {
    // Limits PrintTo to types whose name converts to a string_view, so it does not compete for
    // other types that GoogleTest prints.
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}
// GoogleTest builds the test's full name from this, so each name must be unique in its suite and
// hold only letters, digits and underscores.
constexpr auto byName = [](const auto& instance) {
    return std::string(instance.param.name);
};

// The digits as a number of their own, not inside a longer one (a tick count).
bool holdsNumber(const std::string& line, const std::string& digits) {
    const auto isDigit = [&](size_t i) {
        return i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    };
    // The search goes on one character after each hit, so a later occurrence still counts. For
    // "4321", the line "14321 4321" fails at index 1, where a digit stands before it, and matches
    // at index 6. The check for at == 0 keeps at - 1 from wrapping round.
    for (auto at = line.find(digits); at != std::string::npos; at = line.find(digits, at + 1))
        if ((at == 0 || !isDigit(at - 1)) && !isDigit(at + digits.size()))
            return true;
    return false;
}

// The settings are read while the application is made, so the file is written first and the
// application then replaced. The port has to be set again because the new file names none. Tests
// call this before reachBaudRatePage starts the wizard.
void configureFactoryPin(WizardOnSim& bench, const std::string& pin) {
    std::ofstream(bench.workplace.dir.path() / "quentacfg.ini")
        << "[PARAMETERS]\nFactoryPin=" << pin << "\n";
    bench.application = bench.workplace.makeApp();
    bench.application->settings.ComPort = WizardOnSim::portName;
}

} // namespace

TEST(BaudRatePage, ThePinEditTakesDigitsOnlyAndOffersNextWithExactlyFour) {
    WizardOnSim bench(SimLine::pty);
    reachBaudRatePage(bench);
    auto* edit = pageControl<QLineEdit>(bench, BaudRatePage::pinEdit);
    ASSERT_NE(edit, nullptr);
    // The clipboard holds four digits that would be a valid PIN, so the paste cases show that
    // pasting itself is refused and not merely the wrong characters.
    QApplication::clipboard()->setText(QStringLiteral("5678"));
    ASSERT_EQ(QApplication::clipboard()->text(), QStringLiteral("5678"));

    enum class Input { type, paste, backspace };
    struct Case {
        const char* start;
        int caret;
        Input input;
        const char* typed;
        const char* text;
        bool next;
    };
    const Case cases[] = {
        {"1234", 4, Input::type, "a", "1234", true},
        {"12", 2, Input::type, "x-. ", "12", false},
        {"12", 2, Input::paste, "", "12", false},
        {"", 0, Input::paste, "", "", false},
        {"", 0, Input::type, "12ab34", "1234", true},
        // A fifth digit anywhere: the first four of the result stay, the caret at the end.
        {"1234", 2, Input::type, "5", "1253", true},
        {"1234", 0, Input::type, "9", "9123", true},
        {"1234", 4, Input::type, "5", "1234", true},
        {"1234", 4, Input::backspace, "", "123", false},
        {"123", 3, Input::type, "4", "1234", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("from \"") + c.start + "\" typing \"" + c.typed + "\"");
        // The caret is placed after setText, which moves it to the end. With "1234" and the caret
        // at 2, typing 5 gives "12534", which is cut to "1253".
        edit->setText(QString::fromLatin1(c.start));
        edit->setCursorPosition(c.caret);
        switch (c.input) {
        case Input::type:
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
            break;
        case Input::paste:
            QTest::keySequence(edit, QKeySequence::Paste);
            break;
        case Input::backspace:
            QTest::keyClick(edit, Qt::Key_Backspace);
            break;
        }
        EXPECT_EQ(edit->text().toStdString(), c.text);
        EXPECT_EQ(baudRatePage(bench).pin().toStdString(), c.text);
        // The caret is checked only with a full PIN; shorter texts leave its place open.
        if (edit->text().size() == 4) {
            EXPECT_EQ(edit->cursorPosition(), 4);
        }
        EXPECT_EQ(nextOffered(bench), c.next);
    }
}

TEST(BaudRatePage, SaysBeforeNextThatEveryOtherSettingReturnsToItsFactoryValue) {
    WizardOnSim bench(SimLine::pty);
    reachBaudRatePage(bench);
    const QString told = app::loadString(362);
    ASSERT_FALSE(told.isEmpty());
    // One visible label that contains the text is enough, since the page may show it among other
    // words.
    bool said = false;
    for (const QLabel* label : bench.wizard->GetActivePage()->findChildren<QLabel*>())
        said = said || (label->isVisible() && label->text().contains(told));
    EXPECT_TRUE(said);
    EXPECT_TRUE(bench.wizard->button(SheetCommand::next)->isEnabled()) << "nothing written yet";
}

TEST(BaudRatePage, HelpShowsItsTopic) {
    WizardOnSim bench(SimLine::pty);
    reachBaudRatePage(bench);
    bench.wizard->helpButton()->click();
    ASSERT_NE(app::helpViewer(), nullptr);
    EXPECT_EQ(app::helpViewer()->page().fileName(), QStringLiteral("WpBaudRate.htm"));
    app::helpViewer()->close();
}

namespace {
// savedBr and savedFlc are the codes put into the module before power on; shown and flowControl
// are what the page must make of them.
struct StartCase {
    const char* name;
    const char* savedBr;
    const char* savedFlc;
    const char* shown;
    bool flowControl;
};
} // namespace

class BaudRatePageStart : public ::testing::TestWithParam<StartCase> {};

// The page must read the module before it resets it: the list still shows the old rate, such as
// 1200 for code 1, while the module's saved br is already back at 4. Codes 0 and 9 both show as
// 115200, and flc 3 ticks the flow control box.
TEST_P(BaudRatePageStart, ShowsTheModulesSettingsANewPinAndResetsTheModule) {
    const StartCase& c = GetParam();
    WizardOnSim bench(SimLine::pty, {module(qsim::DeviceKind::x)});
    testing_support::MessageBoxResponder boxes;
    reachBaudRatePage(bench, {std::string("set saved br ") + c.savedBr,
                              std::string("set saved flc ") + c.savedFlc});
    EXPECT_TRUE(boxes.seen.empty());
    auto* list = pageControl<QComboBox>(bench, BaudRatePage::baudRateList);
    auto* box = pageControl<QCheckBox>(bench, BaudRatePage::flowControlBox);
    auto* edit = pageControl<QLineEdit>(bench, BaudRatePage::pinEdit);
    ASSERT_TRUE(list && box && edit);
    EXPECT_EQ(list->count(), 8);
    EXPECT_EQ(list->currentText().toStdString(), c.shown);
    EXPECT_EQ(box->isChecked(), c.flowControl);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{4}$")).match(edit->text()).hasMatch())
        << edit->text().toStdString();
    EXPECT_TRUE(nextOffered(bench));
    EXPECT_TRUE(list->isEnabled() && box->isEnabled() && edit->isEnabled());
    EXPECT_FALSE(bench.wizard->isBusy());
    // The address is recorded on entry already, before Next writes anything.
    EXPECT_EQ(bench.wizard->navigation().written().moduleAddress, moduleAddress);
    EXPECT_TRUE(bench.transcriptHas("< AT**boad"));
    EXPECT_TRUE(bench.transcriptHas("< AT&f1"));
    EXPECT_EQ(savedSettings(bench)["br"], "4") << "the module runs with its factory settings";
}

INSTANTIATE_TEST_SUITE_P(RecordValues, BaudRatePageStart,
                         ::testing::Values(StartCase{"Br0", "0", "0", "115200", false},
                                           StartCase{"Br9Flc3", "9", "3", "115200", true},
                                           StartCase{"Br4", "4", "0", "9600", false},
                                           StartCase{"Br1Flc3", "1", "3", "1200", true}),
                         byName);

namespace {
// One module type with the parameters that only some types get. The expected transcript and saved
// values follow from the two flags.
struct WriteCase {
    const char* name;
    qsim::DeviceKind kind;
    const char* configuredPin; // empty: the settings file has none
    bool restricted;           // brestr 1
    bool lineBehaviour;        // ccts 3, cdsr 4
};
} // namespace

class ModeOneWrite : public ::testing::TestWithParam<WriteCase> {};

// Follows one set of choices through the whole write: from the controls to the commands the module
// received, the settings it saved, the record the wizard keeps and the trace. It ends by finishing
// the wizard from the completion page.
TEST_P(ModeOneWrite, TheModuleSavesTheChoicesAndTheCompletionPageFinishes) {
    const WriteCase& c = GetParam();
    WizardOnSim bench(SimLine::rfc2217, {module(c.kind)});
    const std::string factoryPin = *c.configuredPin ? c.configuredPin : "7294";
    if (*c.configuredPin)
        configureFactoryPin(bench, c.configuredPin);
    testing_support::MessageBoxResponder boxes;
    testing_support::TraceLines trace;
    // Values the write must replace, so that what the module saves shows who wrote it.
    reachBaudRatePage(bench, {"set saved cdtr 2", "set saved ccts 2", "set saved cdsr 2"});
    // Set on the working settings once the entry's exchanges are over, so the reset on entry
    // cannot put another value in its place. Without it the module would refuse the PIN change, as
    // the PinRefused case below shows.
    if (*c.configuredPin) // this module's factory PIN is the configured one
        simCommands(bench, {std::string("set working bpin ") + c.configuredPin});

    auto* list = pageControl<QComboBox>(bench, BaudRatePage::baudRateList);
    auto* box = pageControl<QCheckBox>(bench, BaudRatePage::flowControlBox);
    auto* edit = pageControl<QLineEdit>(bench, BaudRatePage::pinEdit);
    ASSERT_TRUE(list && box && edit);
    list->setCurrentIndex(list->findText(QStringLiteral("38400")));
    box->setChecked(true);
    // The page has already filled in a PIN. Without the selection the typed digits would come
    // after four others and be dropped, since the edit keeps the first four.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("4321"));
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(completionPage));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();

    std::map<std::string, std::string> saved = savedSettings(bench);
    // 38400 is code 6, and the ticked box becomes flow control 3. Both differ from what the module
    // had after its reset or show the user's choice, and cdtr has gone from 2 to 0.
    EXPECT_EQ(saved["br"], "6");
    EXPECT_EQ(saved["flc"], "3");
    EXPECT_EQ(saved["cdtr"], "0");
    EXPECT_EQ(saved["cmds"], "12");
    EXPECT_EQ(saved["bpin"], "4321");
    EXPECT_EQ(saved["brestr"], c.restricted ? "1" : "0");
    EXPECT_EQ(saved["ccts"], c.lineBehaviour ? "3" : "2");
    EXPECT_EQ(saved["cdsr"], c.lineBehaviour ? "4" : "2");
    // The command carries the PIN the module has now, then the new one.
    EXPECT_TRUE(bench.transcriptHas("< AT**bpin=" + factoryPin + ",4321"));
    EXPECT_TRUE(bench.transcriptHas("< save"));
    // The parameter must be missing from the whole transcript for a type without it; sending it
    // with the value 0 would fail here.
    EXPECT_EQ(bench.sim->transcript().find("brestr") != std::string::npos, c.restricted);
    EXPECT_TRUE(bench.wizard->navigation().applied());

    const wizard::WrittenSetup& written = bench.wizard->navigation().written();
    EXPECT_EQ(written.baudRateCode, 6);
    EXPECT_EQ(written.flowControl, 3);
    EXPECT_EQ(written.pin, "4321");
    EXPECT_EQ(written.moduleAddress, moduleAddress);
    // Neither the old nor the new PIN may reach the trace. holdsNumber ignores them inside longer
    // numbers, so a tick count that happens to contain the digits does not fail the test.
    for (const std::string& line : trace.taken()) {
        EXPECT_FALSE(holdsNumber(line, "4321")) << line;
        EXPECT_FALSE(holdsNumber(line, factoryPin)) << line;
    }

    // Button changes may still be queued when the page becomes active, so they run before Next is
    // expected to be hidden. Finishing gives the result 1, where cancelling or closing gives 0.
    runPostedCalls();
    EXPECT_FALSE(bench.wizard->button(SheetCommand::next)->isVisible());
    ASSERT_TRUE(bench.click(SheetCommand::finish));
    EXPECT_EQ(bench.wizard->result(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ModeOneWrite,
    ::testing::Values(WriteCase{"QuentaX", qsim::DeviceKind::x, "", true, false},
                      WriteCase{"QuentaK2", qsim::DeviceKind::k2, "", false, true},
                      WriteCase{"QuentaXWithItsOwnFactoryPin", qsim::DeviceKind::x, "1234", true,
                                false}),
    byName);

namespace {
// beforePower reaches the exchanges on entry, onPage the write after Next. That decides which of
// the two steps a fault hits.
struct WayBack {
    const char* name;
    const char* configuredPin;
    std::vector<std::string> beforePower;
    std::vector<std::string> onPage;
    SheetCommand leave;
    int message;            // 0: none
    const char* failedWord; // in the application's failed-command list; empty: none
};
} // namespace

class BackToThePortPage : public ::testing::TestWithParam<WayBack> {};

TEST_P(BackToThePortPage, WithThePortClosed) {
    const WayBack& c = GetParam();
    WizardOnSim bench(SimLine::rfc2217, {module(qsim::DeviceKind::x)});
    if (*c.configuredPin)
        configureFactoryPin(bench, c.configuredPin);
    testing_support::MessageBoxResponder boxes;
    reachBaudRatePage(bench, c.beforePower);
    simCommands(bench, c.onPage);
    // A refused factory reset sends the wizard back by itself, so the button is clicked only if
    // the page is still active.
    if (bench.activeTemplate() == BaudRatePage::templateId) {
        ASSERT_TRUE(bench.click(c.leave));
    }
    ASSERT_TRUE(bench.reaches(portPage));
    // The port work has to end before the engine is asked whether the port is closed.
    ASSERT_TRUE(bench.portWorkDone());
    EXPECT_FALSE(bench.application->engine.isPortOpen());
    EXPECT_FALSE(bench.wizard->isBusy());
    if (c.message == 0) {
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    } else {
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, app::loadString(c.message));
        EXPECT_EQ(boxes.seen[0].title, app::loadString(app::problemCaption));
    }
    // A refused save or PIN change is listed under its command word. The refused reset brings up a
    // message but adds no word, so its case expects an empty list.
    const std::vector<std::string> failed = bench.application->failedCommands.words();
    if (*c.failedWord)
        EXPECT_NE(std::find(failed.begin(), failed.end(), c.failedWord), failed.end());
    else
        EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(bench.wizard->navigation().applied());
}

// In PinRefused the settings name a PIN that the simulated module was not given, unlike in
// ModeOneWrite, so the module itself turns down **bpin without a fault being set. The refused save
// gives the same message, and only the failed word tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Ways, BackToThePortPage,
    ::testing::Values(
        WayBack{"Back", "", {}, {}, SheetCommand::back, 0, ""},
        WayBack{"FactoryResetRefused", "", {"fault error &f1"}, {}, SheetCommand::next, 132, ""},
        WayBack{"SaveRefused", "", {}, {"fault error save"}, SheetCommand::next, 134, "save"},
        // The module keeps its PIN: the setup is not reported as done.
        WayBack{"PinRefused", "1234", {}, {}, SheetCommand::next, 134, "**bpin"}),
    byName);

namespace {
// Names the way the wizard is ended and the command that marks how far the write has come.
struct Ending {
    const char* name;
    bool byWindowClose;
    const char* during; // what the module has received when the wizard ends
};
} // namespace

TEST(BaudRatePage, BackWhileTheModuleIsResetLeavesNothingBehind) {
    WizardOnSim bench(SimLine::rfc2217, {module(qsim::DeviceKind::x)});
    testing_support::MessageBoxResponder boxes;
    // Late answers keep the entry's exchanges going while the user goes back.
    reachBaudRatePage(bench, {"fault slow 300"}, false);
    // Makes sure that the entry's exchanges are still going; otherwise the test would only repeat
    // the plain way back.
    ASSERT_TRUE(baudRatePage(bench).isWorking());
    ASSERT_TRUE(bench.click(SheetCommand::back));
    ASSERT_TRUE(bench.reaches(portPage));
    // The port page is active by now, but the left page still has to see its exchanges end. Only
    // after that do the checks below show that their end neither moves the wizard on nor brings up
    // a message or leaves the port open.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !baudRatePage(bench).isWorking(); }, WizardOnSim::waitMs));
    ASSERT_TRUE(bench.portWorkDone());
    EXPECT_EQ(bench.activeTemplate(), portPage);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    EXPECT_FALSE(bench.wizard->isBusy());
    EXPECT_FALSE(bench.application->engine.isPortOpen());
}

class EndedWhileWriting : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedWhileWriting, TheWizardGoesAtOnceAndNothingTouchesIt) {
    const Ending& c = GetParam();
    WizardOnSim bench(SimLine::rfc2217, {module(qsim::DeviceKind::x)});
    testing_support::MessageBoxResponder boxes;
    reachBaudRatePage(bench);
    // Every answer late, so the write is still going when the wizard ends.
    simCommands(bench, {"fault slow 150", "transcript clear"});
    ASSERT_TRUE(bench.click(SheetCommand::next));
    // The transcript was cleared before Next, so a match comes from this write and not from the
    // exchanges on entry.
    ASSERT_TRUE(bench.transcriptHas(c.during));
    ASSERT_TRUE(baudRatePage(bench).isWorking());
    if (c.byWindowClose)
        bench.wizard->close();
    else
        ASSERT_TRUE(bench.click(SheetCommand::cancel));
    EXPECT_EQ(bench.wizard->result(), 0);
    // The wizard is destroyed while the write is unfinished, and the posted calls run after that.
    // A call that still pointed at the page would then use a deleted object.
    bench.wizard.reset();
    runPostedCalls();
    EXPECT_TRUE(boxes.seen.empty());
    // The application goes on as the main sequence would.
    bench.application->engine.closePort();
    EXPECT_FALSE(bench.application->engine.isPortOpen());
}

// Both ways of ending are tried at two points of the write: while the PIN is being changed, and
// later in the parameter set, which br= marks.
INSTANTIATE_TEST_SUITE_P(Ways, EndedWhileWriting,
                         ::testing::Values(Ending{"CancelWhileThePinIsSet", false, "< AT**bpin"},
                                           Ending{"CancelInTheParameterSet", false, "< br="},
                                           Ending{"WindowClosedWhileThePinIsSet", true,
                                                  "< AT**bpin"},
                                           Ending{"WindowClosedInTheParameterSet", true, "< br="}),
                         byName);
