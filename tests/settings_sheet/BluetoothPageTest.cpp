// The Bluetooth page in a tabbed sheet with its module queue, against a simulated module that
// the wizard has identified in mode 2: what it shows, what OK writes into the module, the PIN
// change step by step, and the window staying responsive while the module is asked.
#include "app/MessageBox.h"
#include "controls/AddressEdit.h"
#include "controls/ColourLabel.h"
#include "controls/LedIndicator.h"
#include "controls/PinEdit.h"
#include "settings_sheet/PpBluetooth.h"
#include "support/BuildPaths.h"
#include "support/HoldsPin.h"
#include "support/MessageBoxResponder.h"
#include "support/TextFit.h"
#include "support/TraceLines.h"
#include "support/WizardOnSim.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PortWorker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <latch>
#include <map>

using namespace wizard_tests;
using settings_sheet::PpBluetooth;
using wizard::SheetCommand;

namespace {

// The PIN the simulated module starts with; the tests that must leave it unchanged compare the
// module's own value with this.
constexpr const char* factoryPin = "7294";
// The wizard page reached after two clicks on Next, where the module has to be powered on.
constexpr int powerPage = 111;

// The address is given as twelve bare digits; the page shows it in capitals with colons,
// 00:12:F3:A4:B5:C6.
qsim::ModuleDescription module(qsim::DeviceKind kind) {
    qsim::ModuleDescription m;
    m.kind = kind;
    m.boad = "0012f3a4b5c6";
    return m;
}

// Holds the module queue until opened (or until it goes), so that what the page queues
// behind it waits, whatever the machine's speed.
class QueueGate {
public:
    // The job blocks the queue and not the test's thread. It uses this object's latch, so the gate
    // has to outlast the wait.
    explicit QueueGate(wizard::PortWorker& queue) {
        queue.run([this] {
            open_.wait();
            return wizard::PortWorker::Report();
        });
    }
    ~QueueGate() { open(); }
    void open() {
        // A latch must not be counted down below zero. The exchange lets just the first call
        // through, as the destructor opens a gate that the test may have opened already.
        if (!opened_.exchange(true))
            open_.count_down();
    }

private:
    std::latch open_{1};
    std::atomic<bool> opened_{false};
};

// The wizard of mode 2 has identified the module; the sheet then holds only the Bluetooth page.
class BluetoothSheet {
public:
    explicit BluetoothSheet(qsim::DeviceKind kind, const char* language = "en",
                            std::vector<std::string> beforeOpen = {}, bool holdModule = false)
        : bench(SimLine::pty, {module(kind)}) {
        // The language is set before the sheet exists, so that its texts are loaded in it.
        bench.resources.resources.setLanguage(QString::fromLatin1(language));
        // A constructor cannot end a test with ASSERT, so the outcome is kept in a member. Each
        // test has to check it first, because after a failure there may be no sheet to ask for its
        // page.
        identified = identify(beforeOpen, holdModule);
    }
    ~BluetoothSheet() {
        // Opens a gate that is still shut; otherwise the queue would be stopped while its job
        // waits on the latch.
        held.reset();
        // The queue goes first: its reports use the page.
        if (queue)
            queue->stop();
        queue.reset();
        sheet.reset();
    }

    // The cast is unchecked and holds because identify adds this one page and no other.
    PpBluetooth& page() const { return *static_cast<PpBluetooth*>(sheet->GetPage(0)); }
    // Controls are found by the object name made from their id. The result is null when there is
    // none of that name or it has another type.
    template <class T = QWidget> T* control(int id) const {
        return page().findChild<T*>(controls::controlName(id));
    }
    controls::PinEdit* pin(int id) const { return control<controls::PinEdit>(id); }
    QColor lamp(int id) const { return control<controls::LedIndicator>(id)->shownColour(); }

    // Types into a field as a user would, and lets the notices it posts run.
    void type(int id, const QString& text) {
        QWidget* field = control(id);
        field->setFocus();
        QTest::keyClicks(field, text);
        // What a keystroke sets off in lamps and fields is posted, so without this a test would
        // still see the state before the typing.
        runPostedCalls();
    }
    bool loaded() {
        // Waits by running the event loop, which the module's values need in order to reach the
        // page. False means that the time ran out.
        return QTest::qWaitFor([&] { return page().isLoaded(); }, WizardOnSim::waitMs);
    }
    // Every exchange queued so far has ended, and what it reported has run.
    bool moduleWorkDone() {
        // An idle queue is not enough: the last job's report may still be waiting in this thread's
        // event loop, hence the call below.
        const bool idle = QTest::qWaitFor([&] { return queue->isIdle(); }, WizardOnSim::waitMs);
        runPostedCalls();
        return idle;
    }
    // True says that no check is running, not that the PIN was accepted. It returns at once if the
    // check was dropped or never began.
    bool pinChecked() {
        const bool done =
            QTest::qWaitFor([&] { return !page().isCheckingPin(); }, WizardOnSim::waitMs);
        runPostedCalls();
        return done;
    }
    // OK, and every write it queued has reached the module.
    bool confirm() {
        sheet->button(SheetCommand::ok)->click();
        return moduleWorkDone();
    }
    // The module's current (unsaved) Bluetooth settings, as the simulator's status shows them.
    std::map<std::string, std::string> working() { return bench.moduleSettings("working"); }
    // How often the module has been sent this text since the transcript was last cleared.
    size_t sent(const std::string& text) {
        const std::string transcript = bench.sim->transcript();
        size_t count = 0;
        // The search goes on one character after each hit. The tests put "< AT" before a command
        // to count what was sent to the module.
        for (auto at = transcript.find(text); at != std::string::npos;
             at = transcript.find(text, at + 1))
            ++count;
        return count;
    }
    void simCommands(const std::vector<std::string>& commands) {
        // ASSERT leaves only this helper: the test is marked as failed but runs on.
        for (const std::string& c : commands)
            ASSERT_EQ(bench.simCall(c).find("error"), std::string::npos) << c;
    }

    WizardOnSim bench;
    bool identified = false;
    // Every message box is answered, so none waits for a user.
    testing_support::MessageBoxResponder boxes;
    std::unique_ptr<wizard::ConfigSheet> sheet;
    std::unique_ptr<wizard::PortWorker> queue;
    // With holdModule: the queue waits, from before the page's first reads, until opened.
    std::unique_ptr<QueueGate> held;

private:
    // Takes the wizard through to an identified module, then builds the sheet on the same
    // application. Each step depends on the one before, and the first that fails ends it with
    // false.
    bool identify(const std::vector<std::string>& beforeOpen, bool holdModule) {
        if (!bench.resources.loaded || !bench.open(2))
            return false;
        runPostedCalls();
        // Two clicks on Next lead from the wizard's first page to the one that asks for power.
        for (int i = 0; i < 2; ++i)
            if (!bench.click(SheetCommand::next))
                return false;
        // The module gets its power only once the wizard shows the page for it.
        if (!bench.reaches(powerPage) || bench.simCall("power on").find("ok") == std::string::npos)
            return false;
        // The wizard hides itself when it has finished, which is the sign that the sheet may be
        // built.
        if (!QTest::qWaitFor([&] { return !bench.wizard->isVisible(); }, WizardOnSim::waitMs))
            return false;
        // Run after the identification, so that a fault set here cannot disturb the wizard, and
        // before the page exists, so that its first reads already find these values.
        for (const std::string& c : beforeOpen)
            if (bench.simCall(c).find("error") != std::string::npos)
                return false;
        // The wizard's own exchanges are dropped, so the counts in the tests start with the page.
        bench.simCall("transcript clear");
        app::ConfiguratorApp& application = *bench.application;
        sheet = std::make_unique<wizard::ConfigSheet>(application.settings.sheet,
                                                      wizard::ConfigSheet::Style::tabbed);
        // The queue refers to the sheet and the page to the queue, which fixes the order of
        // building.
        queue = std::make_unique<wizard::PortWorker>(*sheet);
        // The gate has to enter the queue before the page is added, or the page's first reads
        // could slip past it.
        if (holdModule)
            held = std::make_unique<QueueGate>(*queue);
        sheet->AddPage(
            std::make_unique<PpBluetooth>(application, application.engine.parameters(), *queue));
        if (!sheet->prepare(nullptr))
            return false;
        sheet->show();
        runPostedCalls();
        return true;
    }
};

// The two colours a lamp shows: red for a step still open or failed, green for one that is done.
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);

} // namespace

TEST(BluetoothPage, ShowsTheModulesAddressesNameAndSettings) {
    // The values go in as the module stores them. The address has no colons and small letters; the
    // page has to show 00:A1:B2:C3:D4:E5.
    BluetoothSheet s(qsim::DeviceKind::x, "en",
                     {"set working brad 00a1b2c3d4e5", "set working bname Kitchen",
                      "set working bpsm 1", "set working brestr 1"});
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(s.control<controls::ColourLabel>(PpBluetooth::ownAddressLabel)->text(),
              QStringLiteral("00:12:F3:A4:B5:C6"));
    EXPECT_EQ(s.control<controls::AddressEdit>(PpBluetooth::remoteAddressEdit)->text(),
              QStringLiteral("00:A1:B2:C3:D4:E5"));
    EXPECT_EQ(s.control<QLineEdit>(PpBluetooth::nameEdit)->text(), QStringLiteral("Kitchen"));
    auto* list = s.control<QComboBox>(PpBluetooth::powerSaveList);
    EXPECT_EQ(list->count(), 4);
    // The entry's data is the module's own value, so the comparison does not depend on the wording
    // or the language of the list.
    EXPECT_EQ(list->currentData().toInt(), 1);
    EXPECT_TRUE(list->isEnabled());
    EXPECT_EQ(s.control<QCheckBox>(PpBluetooth::restrictionBox)->checkState(), Qt::Checked);
    // Only the old PIN field is open, every lamp red.
    EXPECT_TRUE(s.pin(PpBluetooth::oldPinEdit)->isEnabled());
    EXPECT_FALSE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    EXPECT_FALSE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled());
    for (int led : {PpBluetooth::oldPinLed, PpBluetooth::newPinLed, PpBluetooth::repeatPinLed})
        EXPECT_EQ(s.lamp(led), red) << led;
    EXPECT_TRUE(s.page().tabIcon().isNull() == false);
}

TEST(BluetoothPage, ARemoteAddressWithANonHexCharacterShowsTheEmptyMask) {
    // One bad character in the last place is enough: the eleven good digits before it are not
    // shown either.
    BluetoothSheet s(qsim::DeviceKind::x, "en", {"set working brad 00a1b2c3d4eg"});
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(s.control<controls::AddressEdit>(PpBluetooth::remoteAddressEdit)->text(),
              controls::AddressEdit::emptyMask);
}

TEST(BluetoothPage, OkWritesAddressNameAndSettingsAsEdited) {
    struct Case {
        const char* what;
        const char* address; // typed from the first digit, after clearing
        const char* name;
        // With ten digits the last pair stays empty. No address is sent then, and the module keeps
        // 112233445566.
        const char* writtenAddress; // nullptr: no **brad sent
        // An empty name goes out as "-", so the name is written in all three cases.
        const char* writtenName;
    };
    const Case cases[] = {
        {"a full address and a name", "a1b2c3d4e5f6", "Office", "A1B2C3D4E5F6", "Office"},
        {"an address with one pair empty", "a1b2c3d4e5", "Office", nullptr, "Office"},
        {"an empty name", "a1b2c3d4e5f6", "", "A1B2C3D4E5F6", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for each case gives an empty transcript and an empty list of failed
        // commands.
        BluetoothSheet s(qsim::DeviceKind::x, "en",
                         {"set working brad 112233445566", "set working bname Old"});
        ASSERT_TRUE(s.identified);
        ASSERT_TRUE(s.loaded());
        auto* address = s.control<controls::AddressEdit>(PpBluetooth::remoteAddressEdit);
        // Clearing first makes the typing start at the first digit; otherwise it would mix with
        // the old address.
        address->Clear();
        s.type(PpBluetooth::remoteAddressEdit, QString::fromLatin1(c.address));
        s.control<QLineEdit>(PpBluetooth::nameEdit)->setText(QString::fromLatin1(c.name));
        s.control<QComboBox>(PpBluetooth::powerSaveList)->setCurrentIndex(2);
        // Set from code, because a click never leads to the third state.
        s.control<QCheckBox>(PpBluetooth::restrictionBox)->setCheckState(Qt::PartiallyChecked);
        ASSERT_TRUE(s.confirm());
        const auto values = s.working();
        EXPECT_EQ(s.sent("< AT**brad="), c.writtenAddress ? 1u : 0u);
        // A case without a written address must find the old one still in the module.
        EXPECT_EQ(values.at("brad"), c.writtenAddress ? c.writtenAddress : "112233445566");
        EXPECT_EQ(values.at("bname"), c.writtenName);
        EXPECT_EQ(values.at("bpsm"), "2");
        // The module takes 0 and 1 only; the third state reaches it and is refused.
        EXPECT_EQ(s.sent("< AT**brestr=2"), 1u);
        // The refused command is recorded by its name, and nothing else failed along with it.
        EXPECT_EQ(s.bench.application->failedCommands.words(),
                  (std::vector<std::string>{"**brestr"}));
        EXPECT_EQ(s.sent("< AT**bpin="), 0u) << "no PIN change was asked for";
    }
}

TEST(BluetoothPage, ClicksOnTheRestrictionBoxGoBetweenYesAndNo) {
    // The third state shows a module's value that is neither, and is never a click's result.
    const struct {
        const char* module;
        Qt::CheckState shown;
        // The box after each click in turn. From the third state the first click gives yes. Qt's
        // own cycle for a box with three states would go from unchecked to partly checked.
        std::vector<Qt::CheckState> afterClicks;
    } cases[] = {
        {"0", Qt::Unchecked, {Qt::Checked, Qt::Unchecked, Qt::Checked}},
        {"1", Qt::Checked, {Qt::Unchecked, Qt::Checked}},
        {"2", Qt::PartiallyChecked, {Qt::Checked, Qt::Unchecked, Qt::Checked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        // The simulator's own command stores a 2 although the module refuses that value over AT,
        // which is how the third state can be shown at all.
        BluetoothSheet s(qsim::DeviceKind::x, "en",
                         {std::string("set working brestr ") + c.module});
        ASSERT_TRUE(s.identified);
        ASSERT_TRUE(s.loaded());
        auto* box = s.control<QCheckBox>(PpBluetooth::restrictionBox);
        EXPECT_EQ(box->checkState(), c.shown);
        // The whole sequence is collected and compared at once, so a failure prints every step.
        std::vector<Qt::CheckState> seen;
        for (std::size_t i = 0; i < c.afterClicks.size(); ++i) {
            box->click();
            seen.push_back(box->checkState());
        }
        EXPECT_EQ(seen, c.afterClicks);
    }
}

TEST(BluetoothPage, ARefusedSettingIsRecordedAndTheOthersAreStillWritten) {
    // The two faults hit the name and the power saving; the restriction, which has no fault, has
    // to arrive all the same.
    BluetoothSheet s(qsim::DeviceKind::k2, "en", {"fault error bname bpsm"});
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    s.control<QLineEdit>(PpBluetooth::nameEdit)->setText(QStringLiteral("Hall"));
    s.control<QCheckBox>(PpBluetooth::restrictionBox)->setCheckState(Qt::Checked);
    ASSERT_TRUE(s.confirm());
    // The names stand in the order in which the commands failed, the name before the power saving.
    EXPECT_EQ(s.bench.application->failedCommands.text(), "**bname, **bpsm");
    EXPECT_EQ(s.working().at("brestr"), "1");
}

TEST(BluetoothPage, AWrongOldPinIsAnnouncedAndEverythingFallsBack) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    s.type(PpBluetooth::oldPinEdit, QStringLiteral("1111"));
    // The end of the check and the message box are awaited separately, since the box may appear
    // only after the check counts as over.
    ASSERT_TRUE(s.pinChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.boxes.seen.empty(); }, WizardOnSim::waitMs));
    runPostedCalls();
    ASSERT_EQ(s.boxes.seen.size(), 1u);
    EXPECT_EQ(s.boxes.seen[0].text, app::loadString(PpBluetooth::pinRefusedText));
    EXPECT_EQ(s.boxes.seen[0].title, app::loadString(app::problemCaption));
    EXPECT_EQ(s.boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(s.boxes.seen[0].buttons, QMessageBox::Ok);
    // The refused PIN is cleared, so the user starts again from the first digit with the two other
    // fields shut.
    EXPECT_TRUE(s.pin(PpBluetooth::oldPinEdit)->text().isEmpty());
    for (int led : {PpBluetooth::oldPinLed, PpBluetooth::newPinLed, PpBluetooth::repeatPinLed})
        EXPECT_EQ(s.lamp(led), red) << led;
    EXPECT_FALSE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    EXPECT_FALSE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled());
    EXPECT_EQ(s.working().at("bpin"), factoryPin);
}

TEST(BluetoothPage, AFullPinChangeReachesTheModuleAndNeverTheTrace) {
    // Made before the bench, so that it also takes what is traced while the wizard and the page
    // start up.
    testing_support::TraceLines trace;
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // There is no button for the check: the fourth digit starts it. The new PIN opens only when
    // the module has accepted the old one.
    s.type(PpBluetooth::oldPinEdit, QString::fromLatin1(factoryPin));
    ASSERT_TRUE(s.pinChecked());
    EXPECT_EQ(s.lamp(PpBluetooth::oldPinLed), green);
    ASSERT_TRUE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    EXPECT_FALSE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled());
    s.type(PpBluetooth::newPinEdit, QStringLiteral("4321"));
    EXPECT_EQ(s.lamp(PpBluetooth::newPinLed), green);
    ASSERT_TRUE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled());
    s.type(PpBluetooth::repeatPinEdit, QStringLiteral("4321"));
    EXPECT_EQ(s.lamp(PpBluetooth::repeatPinLed), green);
    // Armed means that all three steps are done: old PIN accepted, new PIN complete, repetition
    // equal. Only then does OK write a PIN.
    EXPECT_TRUE(s.page().isPinChangeArmed());
    // A digit taken from the new PIN falls back one state.
    QTest::keyClick(s.pin(PpBluetooth::newPinEdit), Qt::Key_Backspace);
    runPostedCalls();
    EXPECT_FALSE(s.page().isPinChangeArmed());
    EXPECT_EQ(s.lamp(PpBluetooth::newPinLed), red);
    EXPECT_EQ(s.lamp(PpBluetooth::repeatPinLed), red);
    EXPECT_FALSE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled());
    EXPECT_TRUE(s.pin(PpBluetooth::repeatPinEdit)->text().isEmpty());
    // The field still holds "432", so this one digit makes it "4321" again. The repetition was
    // emptied and needs all four.
    s.type(PpBluetooth::newPinEdit, QStringLiteral("1"));
    s.type(PpBluetooth::repeatPinEdit, QStringLiteral("4321"));
    ASSERT_TRUE(s.page().isPinChangeArmed());

    ASSERT_TRUE(s.confirm());
    EXPECT_TRUE(s.boxes.seen.empty());
    EXPECT_EQ(s.working().at("bpin"), "4321");
    EXPECT_TRUE(s.bench.application->failedCommands.words().empty());
    // The module now takes the new PIN as its own.
    std::atomic<int> accepted{-1};
    // The job writes to a local variable by reference, so the test must wait for the queue before
    // it goes on.
    s.queue->run([&] {
        // The same PIN as old and new: the module confirms it without any change to it.
        accepted = s.bench.application->engine.parameters().setBpin("4321", "4321");
        return wizard::PortWorker::Report();
    });
    ASSERT_TRUE(s.moduleWorkDone());
    EXPECT_EQ(accepted.load(), 1);
    // Neither PIN may appear in any line, though both went to the module.
    for (const std::string& line : trace.taken()) {
        EXPECT_FALSE(testing_support::holdsPin(line, "4321")) << line;
        EXPECT_FALSE(testing_support::holdsPin(line, factoryPin)) << line;
    }
}

TEST(BluetoothPage, ARepeatedPinThatDiffersWritesNoPin) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    s.type(PpBluetooth::oldPinEdit, QString::fromLatin1(factoryPin));
    ASSERT_TRUE(s.pinChecked());
    s.type(PpBluetooth::newPinEdit, QStringLiteral("4321"));
    // It differs in the last digit alone, so all four are typed and the lamp still stays red.
    s.type(PpBluetooth::repeatPinEdit, QStringLiteral("4322"));
    EXPECT_EQ(s.lamp(PpBluetooth::repeatPinLed), red);
    EXPECT_FALSE(s.page().isPinChangeArmed());
    ASSERT_TRUE(s.confirm());
    // The check of the old PIN is itself a **bpin command. That makes one and not none; a second
    // would be the change.
    EXPECT_EQ(s.sent("< AT**bpin="), 1u) << "the old PIN's check only";
    EXPECT_EQ(s.working().at("bpin"), factoryPin);
}

TEST(BluetoothPage, ADigitReplacedThroughASelectionIsCheckedAgain) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // Selects the last of four digits and types over it. The field stays four digits long, so a
    // page that reacted to the length alone would miss the change.
    const auto replaceLastDigit = [&](int id, const QString& digit) {
        controls::PinEdit* field = s.pin(id);
        field->setFocus();
        field->setSelection(3, 1);
        QTest::keyClicks(field, digit);
        runPostedCalls();
    };
    s.type(PpBluetooth::oldPinEdit, QString::fromLatin1(factoryPin));
    ASSERT_TRUE(s.pinChecked());
    s.type(PpBluetooth::newPinEdit, QStringLiteral("4321"));
    s.type(PpBluetooth::repeatPinEdit, QStringLiteral("4321"));
    ASSERT_TRUE(s.page().isPinChangeArmed());
    // The new PIN changed after it was repeated: it has to be repeated again.
    replaceLastDigit(PpBluetooth::newPinEdit, QStringLiteral("5"));
    EXPECT_EQ(s.pin(PpBluetooth::newPinEdit)->text(), QStringLiteral("4325"));
    EXPECT_FALSE(s.page().isPinChangeArmed());
    EXPECT_EQ(s.lamp(PpBluetooth::repeatPinLed), red);
    EXPECT_TRUE(s.pin(PpBluetooth::repeatPinEdit)->text().isEmpty());
    EXPECT_TRUE(s.pin(PpBluetooth::repeatPinEdit)->isEnabled()) << "the new PIN is complete";
    // The old PIN changed after its check: it is checked again, and refused.
    replaceLastDigit(PpBluetooth::oldPinEdit, QStringLiteral("0"));
    ASSERT_TRUE(s.pinChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.boxes.seen.empty(); }, WizardOnSim::waitMs));
    runPostedCalls();
    EXPECT_TRUE(s.pin(PpBluetooth::oldPinEdit)->text().isEmpty());
    EXPECT_FALSE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    // The change was armed earlier in this test; after the refusal OK must not write it any more.
    ASSERT_TRUE(s.confirm());
    EXPECT_EQ(s.working().at("bpin"), factoryPin);
    // A refused check is told to the user by the message box and is not listed among the settings
    // that failed.
    EXPECT_TRUE(s.bench.application->failedCommands.words().empty());
}

TEST(BluetoothPage, TypeFourHasNoPowerSaving) {
    BluetoothSheet s(qsim::DeviceKind::other);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // The list is shut and shows the default rather than a value of the module.
    EXPECT_FALSE(s.control<QComboBox>(PpBluetooth::powerSaveList)->isEnabled());
    EXPECT_EQ(s.control<QComboBox>(PpBluetooth::powerSaveList)->currentData().toInt(),
              PpBluetooth::defaultPowerSave);
    ASSERT_TRUE(s.confirm());
    // Searched without "< AT", so any mention of the command in the transcript would count.
    EXPECT_EQ(s.sent("**bpsm"), 0u);
    // The name was written, which shows that OK did its work and left out just the power saving.
    EXPECT_EQ(s.sent("< AT**bname="), 1u);
}

TEST(BluetoothPage, TheWindowStaysResponsiveWhileTheOldPinIsChecked) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // Put in after the first reads, so that the check of the old PIN is what waits behind it.
    QueueGate gate(*s.queue);
    s.type(PpBluetooth::oldPinEdit, QString::fromLatin1(factoryPin));
    // True as soon as the fourth digit is in, while the module has not been asked yet.
    ASSERT_TRUE(s.page().isCheckingPin());
    EXPECT_TRUE(s.control<controls::LedIndicator>(PpBluetooth::oldPinLed)->isBlinking());
    EXPECT_EQ(s.page().pageWindow()->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    // The user goes on typing elsewhere while the module is asked.
    auto* name = s.control<QLineEdit>(PpBluetooth::nameEdit);
    // Emptied first, since the field holds the module's name and the comparison below is with the
    // typed text alone.
    name->clear();
    s.type(PpBluetooth::nameEdit, QStringLiteral("Busy"));
    EXPECT_EQ(name->text(), QStringLiteral("Busy"));
    // Typing in another field must not end the check; a change of the old PIN itself does.
    EXPECT_TRUE(s.page().isCheckingPin());
    gate.open();
    ASSERT_TRUE(s.pinChecked());
    EXPECT_TRUE(s.boxes.seen.empty());
    EXPECT_FALSE(s.control<controls::LedIndicator>(PpBluetooth::oldPinLed)->isBlinking());
    EXPECT_EQ(s.lamp(PpBluetooth::oldPinLed), green);
    EXPECT_TRUE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
    // The cursor must be given back when the check ends, or the window would look busy for good.
    EXPECT_NE(s.page().pageWindow()->cursor().shape(), Qt::BusyCursor);
}

TEST(BluetoothPage, AnAnswerForAnOldPinTypedOverChangesNothing) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    QueueGate gate(*s.queue);
    s.type(PpBluetooth::oldPinEdit, QStringLiteral("1111"));
    ASSERT_TRUE(s.page().isCheckingPin());
    // Leaves "111", which is not a complete PIN, so the page drops the check at once although its
    // job is still held in the queue.
    QTest::keyClick(s.pin(PpBluetooth::oldPinEdit), Qt::Key_Backspace);
    runPostedCalls();
    EXPECT_FALSE(s.page().isCheckingPin());
    gate.open();
    // The page no longer counts a check as running, so pinChecked would return at once. Waiting
    // for the queue makes sure that a late answer has had its chance to do harm.
    ASSERT_TRUE(s.moduleWorkDone());
    EXPECT_TRUE(s.boxes.seen.empty()) << "the refusal was for a PIN no longer typed";
    EXPECT_EQ(s.pin(PpBluetooth::oldPinEdit)->text(), QStringLiteral("111"));
    EXPECT_NE(s.page().pageWindow()->cursor().shape(), Qt::BusyCursor);
}

TEST(BluetoothPage, OkBeforeTheModulesValuesArriveWritesNoneOfThem) {
    // The last argument shuts the gate before the page's first reads, so the fields are still
    // empty when OK is clicked.
    BluetoothSheet s(qsim::DeviceKind::x, "en", {"set working bname Kept"}, true);
    ASSERT_TRUE(s.identified);
    ASSERT_FALSE(s.page().isLoaded());
    // Clicked directly and not through confirm, which would wait for an idle queue while the gate
    // is still shut.
    s.sheet->button(SheetCommand::ok)->click();
    s.held->open();
    ASSERT_TRUE(s.moduleWorkDone());
    // An empty name is normally written as "-"; here it would have replaced "Kept".
    EXPECT_EQ(s.sent("< AT**bname="), 0u);
    EXPECT_EQ(s.sent("< AT**brestr="), 0u);
    EXPECT_EQ(s.working().at("bname"), "Kept");
}

TEST(BluetoothPage, TheOldPinFieldFollowsTheModuleGoingAndComingBack) {
    BluetoothSheet s(qsim::DeviceKind::x);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // Only the step that needs an answer from the module at once is shut; the name can still be
    // edited.
    s.page().DisableControls();
    EXPECT_FALSE(s.pin(PpBluetooth::oldPinEdit)->isEnabled());
    EXPECT_TRUE(s.control(PpBluetooth::nameEdit)->isEnabled());
    s.page().EnableControls();
    EXPECT_TRUE(s.pin(PpBluetooth::oldPinEdit)->isEnabled());
}

TEST(BluetoothPage, AReloadShowsTheModulesFreshValuesAndLeavesThePinAlone) {
    BluetoothSheet s(qsim::DeviceKind::other);
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // Brings the PIN change to its second step, so that the reload has some progress it could
    // spoil.
    s.type(PpBluetooth::oldPinEdit, QString::fromLatin1(factoryPin));
    ASSERT_TRUE(s.pinChecked());
    // Changed in the simulator behind the page's back, so the fields are out of date until the
    // reload.
    s.simCommands({"set working bname Fresh", "set working brad aabbccddeeff", "set working bpsm 0",
                   "set working brestr 1"});
    // The reading is done as a job of the queue. The fields are filled by the report it returns,
    // which moduleWorkDone lets run.
    s.queue->run([&] { return s.page().ReloadFromModule(); });
    ASSERT_TRUE(s.moduleWorkDone());
    EXPECT_EQ(s.control<QLineEdit>(PpBluetooth::nameEdit)->text(), QStringLiteral("Fresh"));
    EXPECT_EQ(s.control<controls::AddressEdit>(PpBluetooth::remoteAddressEdit)->text(),
              QStringLiteral("AA:BB:CC:DD:EE:FF"));
    // Read for every type, though the list stays closed for type 4.
    EXPECT_EQ(s.control<QComboBox>(PpBluetooth::powerSaveList)->currentData().toInt(), 0);
    EXPECT_FALSE(s.control(PpBluetooth::powerSaveList)->isEnabled());
    EXPECT_EQ(s.control<QCheckBox>(PpBluetooth::restrictionBox)->checkState(), Qt::Checked);
    // The PIN is nothing the reload reads: the typed digits, the green lamp and the opened next
    // field all stay.
    EXPECT_EQ(s.pin(PpBluetooth::oldPinEdit)->text(), QString::fromLatin1(factoryPin));
    EXPECT_EQ(s.lamp(PpBluetooth::oldPinLed), green);
    EXPECT_TRUE(s.pin(PpBluetooth::newPinEdit)->isEnabled());
}

namespace {
// The type is the number for the kind used in file and test names: 1 for x, 3 for k2, 4 for other.
// The two have to be kept in step by hand.
struct ShotCase {
    const char* language;
    qsim::DeviceKind kind;
    int type;
};
} // namespace

class BluetoothPageText : public ::testing::TestWithParam<ShotCase> {};

TEST_P(BluetoothPageText, TextsFitAndAPictureIsTaken) {
    const ShotCase& c = GetParam();
    // A long name puts the field's width to the test along with the translated texts.
    BluetoothSheet s(c.kind, c.language, {"set working bname Quenta-Module-With-A-Long-Name"});
    ASSERT_TRUE(s.identified);
    ASSERT_TRUE(s.loaded());
    // One failure is added per fault, so a single run lists all texts that do not fit.
    for (const std::string& f : testing_support::textFaults(*s.sheet))
        ADD_FAILURE() << c.language << " type " << c.type << ": " << f;
    // These fields must have a name for screen readers.
    for (int id : {PpBluetooth::remoteAddressEdit, PpBluetooth::nameEdit, PpBluetooth::oldPinEdit,
                   PpBluetooth::powerSaveList})
        EXPECT_FALSE(testing_support::accessibleName(s.control(id)).isEmpty()) << id;
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    // Also succeeds when the folder is already there, as it is for the later cases.
    ASSERT_TRUE(QDir().mkpath(folder));
    // The language and the type keep the six pictures apart, as in sheet-de-3-bluetooth.png.
    const QString file = QStringLiteral("%1/sheet-%2-%3-bluetooth.png")
                             .arg(folder, QString::fromLatin1(c.language))
                             .arg(c.type);
    EXPECT_TRUE(s.sheet->grab().save(file)) << file.toStdString();
}

// Both languages run with all three kinds, since the length of the texts depends on the one and
// the open controls on the other.
INSTANTIATE_TEST_SUITE_P(LanguagesAndTypes, BluetoothPageText,
                         ::testing::Values(ShotCase{"en", qsim::DeviceKind::x, 1},
                                           ShotCase{"en", qsim::DeviceKind::k2, 3},
                                           ShotCase{"en", qsim::DeviceKind::other, 4},
                                           ShotCase{"de", qsim::DeviceKind::x, 1},
                                           ShotCase{"de", qsim::DeviceKind::k2, 3},
                                           ShotCase{"de", qsim::DeviceKind::other, 4}),
                         [](const auto& instance) {
                             // Names such as enType1 or deType4: googletest needs them to be
                             // unique and free of spaces and dashes.
                             return std::string(instance.param.language) + "Type" +
                                    std::to_string(instance.param.type);
                         });
