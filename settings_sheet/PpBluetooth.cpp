/*
 * Shows and edits a module's Bluetooth settings, and runs the old, new and repeat PIN fields as a
 * small state machine. A module access is queued as a job that touches no control and returns a
 * report, which then changes the controls and the page's members. Opening the page queues a read,
 * and applyValues sets loaded_ once the answers are shown; until then OnStore writes none of these
 * settings. The PIN fields unlock one after another, and armed_ is set only when the repeat
 * matches. OnStore copies what it needs before queuing, so its job works on its own values.
 */
#include "settings_sheet/PpBluetooth.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/AddressEdit.h"
#include "controls/ColourLabel.h"
#include "controls/LedIndicator.h"
#include "controls/PinEdit.h"
#include "engine/ModuleParameters.h"

#include <QCheckBox>
#include <QComboBox>
#include <utility>

namespace settings_sheet {
namespace {
constexpr int ownAddressMargin = 4;
constexpr int addressDigits = 12;
constexpr int emptyNameReplacement = '-';

// The code travels as the list item's data, so the string id matters only for the visible text.
struct PowerSaveItem {
    int stringId;
    int code;
};
constexpr PowerSaveItem powerSaveItems[] = {{211, 0}, {212, 1}, {213, 2}, {214, 3}};

// What a PIN lamp tells a screen reader, red and green: its colour alone says nothing there.
struct LampMeaning {
    int ledId;
    int notYetText;
    int doneText;
};
constexpr LampMeaning lampMeanings[] = {{PpBluetooth::oldPinLed, 390, 392},
                                        {PpBluetooth::newPinLed, 393, 394},
                                        {PpBluetooth::repeatPinLed, 395, 396}};
// Replaces the old PIN lamp's done text while checkOldPin waits for an answer, so it has no place
// in the table above.
constexpr int checkingOldPinText = 391;

const QColor redLamp(255, 0, 0);
const QColor greenLamp(0, 255, 0);

// Six colon-separated pairs in upper case; the module's own address is shown as it comes.
QString pairedAddress(const std::string& digits) {
    // Any other length gives an empty string, which blanks the label. Twelve digits such as
    // 0012ab34cd56 become 00:12:AB:34:CD:56; the digits themselves are not checked.
    if (digits.size() != addressDigits)
        return {};
    QString shown;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (i != 0)
            shown += QLatin1Char(':');
        shown += QString::fromLatin1(digits.data() + i, 2);
    }
    return shown.toUpper();
}

// The module's restriction values 0, 1 and 2 are unchecked, checked and the third state;
// anything else shows unchecked.
Qt::CheckState checkStateOf(int restriction) {
    switch (restriction) {
    case 1:
        return Qt::Checked;
    case 2:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

// Reverse of checkStateOf for 0, 1 and 2. Another value does not survive the round trip: -1 shows
// unchecked and is read back as 0.
int restrictionOf(Qt::CheckState state) {
    switch (state) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

// Decides for the first read, for OnStore and for shownWords alike whether power saving takes
// part. A reload reads it whatever the type.
bool readsPowerSave(engine::DeviceType type) {
    return type == engine::DeviceType::quentaX || type == engine::DeviceType::quentaM ||
           type == engine::DeviceType::quentaK2;
}

// Calls the module directly, so it belongs in a queued job. A value that was not asked for stays
// an empty optional, and applyValues then leaves its control as it was.
PpBluetooth::ModuleValues readValues(engine::ModuleParameters& parameters, bool ownAddress,
                                     bool powerSave) {
    PpBluetooth::ModuleValues values;
    if (ownAddress)
        values.ownAddress = parameters.getBoad();
    values.remoteAddress = parameters.getBrad();
    values.name = parameters.getBname();
    if (powerSave)
        values.powerSave = parameters.getBpsm();
    values.restriction = parameters.getBrestr();
    return values;
}

// What OK writes, taken from the controls on the user-interface thread.
struct ValuesToStore {
    std::optional<std::string> remoteAddress;
    std::optional<std::string> name;
    std::optional<std::pair<std::string, std::string>> pin; // old, new
    std::optional<int32_t> powerSave;
    std::optional<int32_t> restriction;
};

// Each refused setting is recorded by its word and the others are written all the same.
void storeValues(engine::ModuleParameters& parameters, engine::EngineListener& failures,
                 const ValuesToStore& values) {
    const auto check = [&](int result, std::string_view word) {
        // The setters report success as exactly 1; any other result counts as refused.
        if (result != 1)
            failures.addFailedCommand(word);
    };
    if (values.remoteAddress)
        check(parameters.setBrad(*values.remoteAddress), "**brad");
    if (values.name)
        check(parameters.setBname(*values.name), "**bname");
    if (values.pin)
        check(parameters.setBpin(values.pin->first, values.pin->second), "**bpin");
    if (values.powerSave)
        check(parameters.setBpsm(*values.powerSave), "**bpsm");
    if (values.restriction)
        check(parameters.setBrestr(*values.restriction), "**brestr");
}
} // namespace

PpBluetooth::PpBluetooth(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                         wizard::PortWorker& moduleWork)
    : SettingsPage(application, parameters, moduleWork, templateId) {
    SetTabIcon(tabIconId);
}

controls::PinEdit* PpBluetooth::pin(int id) const {
    return control<controls::PinEdit>(id);
}

// Runs once per page, before the first read is queued. It gives the controls a known starting
// state, which applyValues later replaces with the module's values.
void PpBluetooth::setUp() {
    if (auto* label = control<controls::ColourLabel>(ownAddressLabel))
        label->SetMargin(ownAddressMargin);
    if (auto* address = control<controls::AddressEdit>(remoteAddressEdit))
        address->Clear();
    for (const int id : {oldPinEdit, newPinEdit, repeatPinEdit}) {
        if (controls::PinEdit* edit = pin(id)) {
            connect(edit, &controls::PinEdit::completenessChanged, this,
                    &PpBluetooth::onCompleteness);
            // After the completeness notice the same change may have posted.
            connect(
                edit, &QLineEdit::textChanged, this, [this, id] { onPinReplaced(id); },
                Qt::QueuedConnection);
        }
    }
    // These open one at a time: the new PIN when the module has accepted the old one, the repeat
    // when the new PIN is complete.
    for (const int id : {newPinEdit, repeatPinEdit})
        if (controls::PinEdit* edit = pin(id))
            edit->setEnabled(false);
    // The restriction is a yes or no for the user: a click goes between the two. The third
    // state only shows a module's value that is neither, until the user chooses.
    if (auto* box = control<QCheckBox>(restrictionBox))
        connect(box, &QCheckBox::clicked, box, [box] {
            if (box->checkState() != Qt::PartiallyChecked)
                box->setTristate(false);
        });
    for (const int id : {oldPinLed, newPinLed, repeatPinLed})
        setLed(id, false);
    if (auto* list = control<QComboBox>(powerSaveList)) {
        list->clear();
        // An item whose text cannot be loaded is left out, so a position in the list need not
        // equal its code. That is why selections go through findData and currentData rather than
        // the index.
        for (const PowerSaveItem& item : powerSaveItems) {
            const QString text = app::loadString(item.stringId);
            if (!text.isEmpty())
                list->addItem(text, item.code);
        }
        list->setCurrentIndex(list->findData(defaultPowerSave));
    }
}

void PpBluetooth::OnInitPage() {
    // A second pass through setUp would connect the signals twice and run each handler twice per
    // change. The read below is still queued every time the page is initialised.
    if (!setUp_) {
        setUp_ = true;
        setUp();
    }
    // Has to be set before readIntoControls, which picks the settings to read by it.
    type_ = application().deviceType.load();
    if (type_ == engine::DeviceType::quentaOther)
        if (QWidget* list = control(powerSaveList))
            list->setEnabled(false);
    readIntoControls(true, false);
}

wizard::PortWorker::Report PpBluetooth::ReloadFromModule() {
    // Runs on the module queue already: the reads happen here, the controls change later.
    ModuleValues values = readValues(parameters(), false, true);
    return [this, values = std::move(values)] {
        applyValues(values);
        // The module's PIN may have changed with it (a factory reset): an old PIN accepted
        // before is checked again, or the change would be refused at OK. A check still on its
        // way runs after the reload's reads and stands.
        controls::PinEdit* newPin = pin(newPinEdit);
        controls::PinEdit* oldPin = pin(oldPinEdit);
        // An enabled new PIN field is the sign that the old PIN was accepted earlier. With a check
        // already pending nothing is started here.
        if (!checkingPin_ && newPin && newPin->isEnabled() && oldPin)
            checkOldPin(oldPin->text());
    };
}

void PpBluetooth::readIntoControls(bool ownAddress, bool powerSaveForEveryType) {
    const bool powerSave = powerSaveForEveryType || readsPowerSave(type_);
    // Taken before the job is queued and given back in its report, so the busy cursor covers the
    // waiting time as well as the reads.
    beginBusy();
    engine::ModuleParameters& module = parameters();
    // The job uses only its captured copies and the module reference; members and controls are
    // touched in the report. The page has to exist when that report runs.
    runOnModule([this, &module, ownAddress, powerSave]() -> wizard::PortWorker::Report {
        ModuleValues values = readValues(module, ownAddress, powerSave);
        return [this, values = std::move(values)] {
            endBusy();
            applyValues(values);
        };
    });
}

// Overwrites whatever the controls hold, including text typed since the read was queued. The name
// and restriction go into their members first because ExchangeData copies from there.
void PpBluetooth::applyValues(const ModuleValues& values) {
    if (values.ownAddress)
        if (auto* label = control<controls::ColourLabel>(ownAddressLabel))
            label->SetText(pairedAddress(*values.ownAddress));
    if (auto* address = control<controls::AddressEdit>(remoteAddressEdit))
        address->SetDigits(QString::fromStdString(values.remoteAddress));
    name_ = QString::fromStdString(values.name);
    if (values.powerSave)
        selectPowerSave(*values.powerSave);
    restriction_ = values.restriction;
    ExchangeData(false, nameEdit);
    ExchangeData(false, restrictionBox);
    // Set last, and not reset afterwards: from here on OnStore and shownWords treat the controls
    // as real values.
    loaded_ = true;
}

void PpBluetooth::selectPowerSave(int32_t code) {
    auto* list = control<QComboBox>(powerSaveList);
    if (!list)
        return;
    // A code the list does not hold leaves the current selection standing.
    if (const int index = list->findData(code); index >= 0)
        list->setCurrentIndex(index);
}

bool PpBluetooth::ExchangeData(bool save, int controlId) {
    // -1 stands for every control handled here; any other id exchanges just that one.
    const bool all = controlId == -1;
    if (all || controlId == nameEdit) {
        if (auto* edit = control<QLineEdit>(nameEdit)) {
            // setText moves the cursor to the end and drops the undo history, so an unchanged text
            // is left alone.
            if (save)
                name_ = edit->text();
            else if (edit->text() != name_)
                edit->setText(name_);
        }
    }
    if (all || controlId == restrictionBox) {
        if (auto* box = control<QCheckBox>(restrictionBox)) {
            if (save)
                restriction_ = restrictionOf(box->checkState());
            else {
                // Setting the third state makes the box three-state again.
                box->setTristate(false);
                box->setCheckState(checkStateOf(restriction_));
            }
        }
    }
    return true;
}

// The name and restriction are taken from name_ and restriction_, so ExchangeData(true, -1) must
// have run for the user's latest input to count. The address, power saving and PIN are read
// straight from their controls.
void PpBluetooth::OnStore() {
    ValuesToStore values;
    // Until the module's values have arrived the controls hold only their defaults, and
    // writing those would overwrite the module's name and address with nothing.
    if (loaded_) {
        // An empty address is not sent, so the module keeps the one it has.
        if (auto* address = control<controls::AddressEdit>(remoteAddressEdit))
            if (const QString digits = address->GetDigits(); !digits.isEmpty())
                values.remoteAddress = digits.toStdString();
        // An empty name is sent as a single '-'.
        values.name = name_.isEmpty() ? std::string(1, emptyNameReplacement) : name_.toStdString();
        if (readsPowerSave(type_)) {
            auto* list = control<QComboBox>(powerSaveList);
            values.powerSave = list && list->currentIndex() >= 0 ? list->currentData().toInt() : -1;
        }
        values.restriction = restriction_;
    }
    // Stands outside the loaded_ test because the PINs are typed by the user and do not depend on
    // values read from the module.
    if (armed_) {
        controls::PinEdit* oldPin = pin(oldPinEdit);
        controls::PinEdit* newPin = pin(newPinEdit);
        if (oldPin && newPin)
            values.pin.emplace(oldPin->text().toStdString(), newPin->text().toStdString());
    }
    engine::ModuleParameters& module = parameters();
    engine::EngineListener& failures = application();
    // The values are moved into the job so that it needs no control. There is nothing to show
    // afterwards, hence the empty report; refusals go to the listener.
    runOnModule([&module, &failures, values = std::move(values)]() -> wizard::PortWorker::Report {
        storeValues(module, failures, values);
        return {};
    });
}

std::vector<std::string> PpBluetooth::shownWords() {
    std::vector<std::string> words;
    if (!loaded_)
        return words;
    // Brings name_ and restriction_ up to date with the controls, so calling this changes the
    // page's members too.
    ExchangeData(true, -1);
    // Unlike in OnStore, an empty name is left out rather than replaced by '-'.
    if (!name_.isEmpty())
        words.push_back("bname=" + name_.toStdString());
    if (auto* address = control<controls::AddressEdit>(remoteAddressEdit))
        if (const QString digits = address->GetDigits(); !digits.isEmpty())
            words.push_back("brad=" + digits.toStdString());
    if (readsPowerSave(type_))
        if (auto* list = control<QComboBox>(powerSaveList); list && list->currentIndex() >= 0)
            words.push_back("bpsm=" + std::to_string(list->currentData().toInt()));
    // The third state is no yes or no a file could hold.
    if (restriction_ == 0 || restriction_ == 1)
        words.push_back("brestr=" + std::to_string(restriction_));
    return words;
}

void PpBluetooth::showWords(const std::vector<profiles::BluetoothAssignment>& words) {
    // The job itself does nothing. Its place in the queue puts its report behind those of reads
    // queued earlier, so these values are applied last. The words are copied because the caller's
    // vector may be gone by then.
    runOnModule([this, words]() -> wizard::PortWorker::Report {
        return [this, words] {
            for (const profiles::BluetoothAssignment& w : words) {
                if (w.word == "bname") {
                    name_ = QString::fromStdString(w.value);
                    ExchangeData(false, nameEdit);
                } else if (w.word == "brad") {
                    if (auto* address = control<controls::AddressEdit>(remoteAddressEdit))
                        address->SetDigits(QString::fromStdString(w.value));
                } else if (w.word == "bpsm") {
                    selectPowerSave(std::stoi(w.value));
                } else if (w.word == "brestr") {
                    restriction_ = std::stoi(w.value);
                    ExchangeData(false, restrictionBox);
                }
            }
        };
    });
}

void PpBluetooth::OnHelp() {
    showHelpOrWarn(QStringLiteral("PpBluetooth.htm"));
}

// Only the old PIN field is switched here and in EnableControls. The other two follow the progress
// of the PIN change, and enabling them here would bypass the check of the old PIN.
void PpBluetooth::DisableControls() {
    if (QWidget* edit = pin(oldPinEdit))
        edit->setEnabled(false);
}

void PpBluetooth::EnableControls() {
    if (QWidget* edit = pin(oldPinEdit))
        edit->setEnabled(true);
}

// The lamp is lit in both cases: red for not yet, green for done. The accessible name changes
// together with the colour, so the two cannot disagree.
void PpBluetooth::setLed(int ledId, bool green) {
    if (auto* led = control<controls::LedIndicator>(ledId)) {
        for (const LampMeaning& meaning : lampMeanings)
            if (meaning.ledId == ledId)
                led->setAccessibleName(
                    app::loadString(green ? meaning.doneText : meaning.notYetText));
        led->SetOnColour(green ? greenLamp : redLamp);
        led->SetState(true);
    }
}

// Counts overlapping waits. With a read and a PIN check running together busy_ goes 0, 1, 2, 1, 0,
// and the cursor changes only at the first and last step. Each call needs one matching endBusy.
void PpBluetooth::beginBusy() {
    if (busy_++ == 0)
        if (QWidget* window = pageWindow())
            window->setCursor(Qt::BusyCursor);
}

void PpBluetooth::endBusy() {
    // The test for a positive count comes first so that a surplus call cannot take the counter
    // below zero.
    if (busy_ > 0 && --busy_ == 0)
        if (QWidget* window = pageWindow())
            window->unsetCursor();
}

void PpBluetooth::onCompleteness(bool complete, int controlId) {
    controls::PinEdit* edit = pin(controlId);
    // A later notice of the same field follows; that one tells how it stands.
    if (!edit || edit->isComplete() != complete)
        return;
    onPinField(controlId, complete);
}

void PpBluetooth::onPinReplaced(int controlId) {
    // A digit replaced through a selection leaves the field complete and posts no notice;
    // the PIN that was checked or repeated is no longer there all the same.
    const auto handled = handledPins_.find(controlId);
    controls::PinEdit* edit = pin(controlId);
    // An ordinary completion has already stored the same text, so it stops here and is not handled
    // twice. If a handled 1234 becomes 1294 with the field still complete, the texts differ and
    // the steps below run.
    if (!edit || !edit->isComplete() || handled == handledPins_.end() ||
        handled->second == edit->text())
        return;
    // Undoing first withdraws everything that rested on the former PIN, such as armed_ and the
    // later fields; the second call then treats the new text as a fresh completion.
    onPinField(controlId, false);
    onPinField(controlId, true);
}

// With complete set the field must exist, as its text is read without a test; both callers make
// sure of that.
void PpBluetooth::onPinField(int controlId, bool complete) {
    controls::PinEdit* edit = pin(controlId);
    if (complete)
        handledPins_[controlId] = edit->text();
    else
        handledPins_.erase(controlId);
    controls::PinEdit* newPin = pin(newPinEdit);
    controls::PinEdit* repeatPin = pin(repeatPinEdit);
    const auto disableAndEmpty = [](controls::PinEdit* field) {
        if (field) {
            field->setEnabled(false);
            field->clear();
        }
    };
    switch (controlId) {
    case oldPinEdit:
        if (complete) {
            // Comes before checkOldPin, which replaces the accessible name set here with the
            // checking text. The lamp therefore blinks green until the answer arrives.
            setLed(oldPinLed, true);
            checkOldPin(edit->text());
            return;
        }
        // If check 5 is pending, the counter moves to 6 and afterPinCheck drops the answer that
        // carries 5.
        ++pinCheckRun_; // an answer still on its way is for a PIN no longer there
        // The dropped answer returns before its own endBusy, so the pending check's share of the
        // busy count has to be given back here.
        if (checkingPin_) {
            checkingPin_ = false;
            endBusy();
        }
        if (auto* led = control<controls::LedIndicator>(oldPinLed))
            led->Blink(false);
        for (const int id : {oldPinLed, newPinLed, repeatPinLed})
            setLed(id, false);
        disableAndEmpty(newPin);
        disableAndEmpty(repeatPin);
        armed_ = false;
        return;
    case newPinEdit:
        if (complete) {
            setLed(newPinLed, true);
            if (repeatPin)
                repeatPin->setEnabled(true);
            return;
        }
        // The repeat was made against a new PIN that is now incomplete, so it is emptied and the
        // change disarmed. The old PIN stays accepted.
        setLed(newPinLed, false);
        setLed(repeatPinLed, false);
        disableAndEmpty(repeatPin);
        armed_ = false;
        return;
    case repeatPinEdit:
        if (complete) {
            // A complete repeat that differs leaves the lamp red and armed_ false, without a
            // message; the user corrects the digits.
            if (newPin && edit->text() == newPin->text()) {
                setLed(repeatPinLed, true);
                armed_ = true;
            }
            return;
        }
        setLed(repeatPinLed, false);
        armed_ = false;
        return;
    default:
        return;
    }
}

void PpBluetooth::checkOldPin(const QString& typed) {
    // Changing the PIN to itself succeeds only with the module's current PIN.
    const unsigned run = ++pinCheckRun_;
    // However many checks are started before one is answered, checkingPin_ stands for a single
    // share of the busy count, which the newest answer gives back.
    if (!checkingPin_) {
        checkingPin_ = true;
        beginBusy();
    }
    if (auto* led = control<controls::LedIndicator>(oldPinLed)) {
        led->setAccessibleName(app::loadString(checkingOldPinText));
        led->Blink(true);
    }
    engine::ModuleParameters& module = parameters();
    // The text is converted now and carried with the run number, so later typing cannot alter
    // which PIN this job tests.
    runOnModule([this, &module, run, pin = typed.toStdString()]() -> wizard::PortWorker::Report {
        const bool accepted = module.setBpin(pin, pin) == 1;
        return [this, run, accepted] {
            afterPinCheck(run, accepted);
        };
    });
}

void PpBluetooth::afterPinCheck(unsigned run, bool accepted) {
    // Has to come before any state is touched: checkingPin_ and the blinking may already belong to
    // a newer check.
    if (run != pinCheckRun_)
        return;
    checkingPin_ = false;
    endBusy();
    if (auto* led = control<controls::LedIndicator>(oldPinLed))
        led->Blink(false);
    if (accepted) {
        setLed(oldPinLed, true);
        if (controls::PinEdit* newPin = pin(newPinEdit))
            newPin->setEnabled(true);
        return;
    }
    // Resets only the old PIN's lamp and text. The new and repeat fields and armed_ are reset in
    // onPinField, in the branch for an incomplete old PIN.
    setLed(oldPinLed, false);
    if (controls::PinEdit* oldPin = pin(oldPinEdit))
        oldPin->clear();
    app::showMessage(pinRefusedText, app::problemCaption,
                     app::MessageFlags::ok | app::MessageFlags::iconInformation);
}

} // namespace settings_sheet
