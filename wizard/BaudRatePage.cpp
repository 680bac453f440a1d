#include "wizard/BaudRatePage.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/PinEdit.h"
#include "engine/BaudRates.h"
#include "engine/RandomPin.h"
#include "wizard/ConfigSheet.h"
#include "wizard/WizardButtons.h"
#include "wizard/WizardNavigation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

namespace wizard {
namespace {
constexpr int flowControlOn = 3;
// The connection behaviour a module set up by the wizard keeps.
constexpr int32_t wizardConnectionBehaviour = 12;

// The wizard's list ends at 115200; the settings sheet offers the module's faster rate too.
constexpr int32_t fastestListedCode = 8;

// The entry's factory reset takes every setting this page does not ask for with it.
constexpr int otherSettingsResetText = 362;

// What the write needs, read on the user-interface thread before the worker starts.
struct SetupToWrite {
    engine::DeviceType type;
    std::string factoryPin;
    int baudRateCode;
    int flowControl;
    std::string pin;
};

// True when the module took everything. A PIN or restriction the module refuses fails the
// write too (recorded like the Bluetooth page's), so the user never believes a PIN is set
// that the module does not have; the parameter set is written all the same.
bool writeSetup(engine::ModuleEngine& engine, engine::EngineListener& failures,
                const SetupToWrite& setup, std::stop_token stop) {
    engine::ModuleParameters& parameters = engine.parameters();
    engine::SerialSettings& record = parameters.serial;
    bool accepted = true;
    const auto check = [&](int result, std::string_view word) {
        if (result != 1) {
            failures.addFailedCommand(word);
            accepted = false;
        }
    };
    switch (setup.type) {
    case engine::DeviceType::quentaX:
    case engine::DeviceType::quentaM:
        record.br = setup.baudRateCode;
        record.flc = setup.flowControl;
        record.cdtr = 0;
        check(parameters.setBpin(setup.factoryPin, setup.pin), "**bpin");
        if (stop.stop_requested())
            return false;
        check(parameters.setBrestr(1), "**brestr");
        break;
    case engine::DeviceType::quentaK2:
    case engine::DeviceType::quentaOther:
        record.br = setup.baudRateCode;
        record.flc = setup.flowControl;
        record.ccts = 3;
        record.cdsr = 4;
        record.cdtr = 0;
        check(parameters.setBpin(setup.factoryPin, setup.pin), "**bpin");
        break;
    case engine::DeviceType::unsupported:
        break;
    }
    if (stop.stop_requested())
        return false;
    return engine.writeParameterSet(wizardConnectionBehaviour) && accepted;
}
} // namespace

BaudRatePage::BaudRatePage(app::ConfiguratorApp& application, WizardNavigation& navigation)
    : WizardPage(application, navigation, templateId) {}

void BaudRatePage::OnInitPage() {
    fillList();
    auto* hint = pageWindow() ? pageWindow()->findChild<QLabel*>(QStringLiteral("hint")) : nullptr;
    if (hint)
        hint->setText(hint->text() + QLatin1Char(' ') + app::loadString(otherSettingsResetText));
    if (auto* edit = controls::attachControl<controls::PinEdit>(pageWindow(), pinEdit))
        connect(edit, &QLineEdit::textChanged, this, [this] { applyPinRule(); });
    decorateTitle();
}

void BaudRatePage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpBaudRate.htm"));
}

bool BaudRatePage::ExchangeData(bool save, int) {
    auto* edit = control<QLineEdit>(pinEdit);
    if (!edit)
        return true;
    if (save)
        pin_ = edit->text();
    else if (edit->text() != pin_)
        edit->setText(pin_);
    return true;
}

void BaudRatePage::fillList() {
    auto* list = control<QComboBox>(baudRateList);
    if (!list)
        return;
    list->clear();
    for (const engine::BaudRate& rate : engine::baudRates())
        if (rate.code <= fastestListedCode)
            list->addItem(QString::number(rate.rate), rate.code);
    selectBaudRate(defaultBaudRateCode);
}

void BaudRatePage::selectBaudRate(int code) {
    auto* list = control<QComboBox>(baudRateList);
    if (!list)
        return;
    int index = list->findData(code);
    if (index < 0)
        index = list->findData(defaultBaudRateCode);
    list->setCurrentIndex(index);
}

int BaudRatePage::chosenBaudRateCode() const {
    auto* list = control<QComboBox>(baudRateList);
    if (!list || list->currentIndex() < 0)
        return -1;
    return list->currentData().toInt();
}

int BaudRatePage::chosenFlowControl() const {
    auto* box = control<QCheckBox>(flowControlBox);
    return box && box->isChecked() ? flowControlOn : 0;
}

void BaudRatePage::applyPinRule() {
    // The edit itself keeps the text to four digits with the caret behind them.
    ExchangeData(true, -1);
    if (!sheet())
        return;
    // Next waits for the entry's factory reset too: a write before it would be undone.
    if (pin_.size() == controls::PinEdit::pinLength && pending_ != Job::entry)
        sheet()->addButtons(WizardButtons::next);
    else
        sheet()->removeButtons(WizardButtons::next);
}

void BaudRatePage::setEditable(bool editable) {
    for (const int id : {baudRateList, flowControlBox, pinEdit})
        if (QWidget* c = control(id))
            c->setEnabled(editable);
}

void BaudRatePage::enteredForward() {
    // The module's address and its factory reset come from the worker; the page is busy,
    // and offers no Next, until they are known.
    const unsigned run = ++run_;
    pending_ = Job::entry;
    const engine::SerialSettings& record = application().engine.parameters().serial;
    selectBaudRate(record.br);
    if (auto* box = control<QCheckBox>(flowControlBox))
        box->setChecked(record.flc != 0);
    // Without a random source the edit stays empty and the user types a PIN.
    pin_ = QString::fromStdString(engine::randomPin());
    ExchangeData(false, -1);
    applyPinRule();
    setEditable(true);
    if (sheet())
        sheet()->setBusy(true);
    engine::ModuleParameters& parameters = application().engine.parameters();
    worker_.start([this, run, &parameters](std::stop_token stop) {
        std::string address = parameters.getBoad();
        if (stop.stop_requested())
            return;
        const bool reset = parameters.restoreFactorySettings() == 1;
        worker_.report([this, run, address = std::move(address), reset]() mutable {
            afterEntryExchanges(run, std::move(address), reset);
        });
    });
}

void BaudRatePage::afterEntryExchanges(unsigned run, std::string address, bool reset) {
    if (run != run_)
        return;
    pending_ = Job::none;
    navigation().written().moduleAddress = std::move(address);
    // The user may have gone back meanwhile; the page then has nothing more to say.
    if (!sheet() || navigation().currentPage() != this)
        return;
    sheet()->setBusy(false);
    if (!reset) {
        reportFailureAndGoBack(factoryResetRefusedText);
        return;
    }
    navigation().setApplied(false);
    applyPinRule();
}

void BaudRatePage::enteredBackward() {
    setEditable(true);
}

void BaudRatePage::startWrite() {
    // A Next posted while the module is still being reset is dropped; the page offers none.
    if (pending_ != Job::none || !sheet())
        return;
    setEditable(false);
    sheet()->removeButtons(WizardButtons::next);
    sheet()->removeButtons(WizardButtons::back);
    sheet()->setBusy(true);

    ExchangeData(true, -1);
    WrittenSetup& written = navigation().written();
    written.baudRateCode = chosenBaudRateCode();
    written.flowControl = chosenFlowControl();
    written.pin = pin_.toStdString();
    SetupToWrite setup{application().deviceType.load(), application().settings.FactoryPin,
                       written.baudRateCode, written.flowControl, written.pin};

    const unsigned run = ++run_;
    pending_ = Job::write;
    engine::ModuleEngine& engine = application().engine;
    engine::EngineListener& failures = application();
    worker_.start([this, run, &engine, &failures, setup = std::move(setup)](std::stop_token stop) {
        const bool done = writeSetup(engine, failures, setup, stop);
        if (stop.stop_requested())
            return;
        worker_.report([this, run, done] { afterWrite(run, done); });
    });
}

void BaudRatePage::afterWrite(unsigned run, bool written) {
    if (run != run_)
        return;
    pending_ = Job::none;
    if (!sheet())
        return;
    if (written) {
        navigation().setApplied(true);
        sheet()->post(SheetCommand::next);
        return;
    }
    reportFailureAndGoBack(writeFailedText);
}

} // namespace wizard
