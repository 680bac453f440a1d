#include "settings_sheet/SettingsSheet.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpGeneral.h"
#include "settings_sheet/PpSerial.h"

#include "app/Resources.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <utility>
#include <vector>

namespace settings_sheet {
namespace {
// The adapter or network port went away while the sheet was open.
constexpr int portLostText = 331;
constexpr int writingText = 334;
constexpr int discardQuestion = 350;
constexpr int switchedOffText = 360;
} // namespace

SettingsSheet::SettingsSheet(app::ConfiguratorApp& application)
    : ConfigSheet(application.settings.sheet, Style::tabbed), app_(application) {
    SetIconId(iconId);
    SetTitleId(titleId);
    addPages();
    SetHelpButton(true);
    offerExchange(app_.engine.exchangeRecord());
}

SettingsSheet::~SettingsSheet() {
    moduleWork_.stop();
    // The pages hold the queue, which goes before the sheet's base would take them.
    while (GetPageCount() > 0)
        RemovePage(GetPageCount() - 1);
}

std::unique_ptr<SettingsSheet> SettingsSheet::build(app::ConfiguratorApp& application) {
    auto sheet = std::make_unique<SettingsSheet>(application);
    for (int i = 0; i < sheet->GetPageCount(); ++i)
        if (sheet->GetPage(i)->templateSize().isEmpty())
            return nullptr;
    return sheet;
}

void SettingsSheet::addPages() {
    engine::ModuleParameters& parameters = app_.engine.parameters();
    AddPage(std::make_unique<PpGeneral>(app_, parameters, moduleWork_));
    AddPage(std::make_unique<PpSerial>(app_, parameters, moduleWork_));
    AddPage(std::make_unique<PpBluetooth>(app_, parameters, moduleWork_));
    AddPage(std::make_unique<PpConnect>(app_, parameters, moduleWork_));
}

SettingsPage* SettingsSheet::settingsPage(int index) const {
    return static_cast<SettingsPage*>(GetPage(index));
}

void SettingsSheet::activateEveryPage() {
    for (int i = 0; i < GetPageCount(); ++i)
        activatePage(i);
    activatePage(0);
}

wizard::PortWorker::Report SettingsSheet::reloadEveryPage() {
    std::vector<wizard::PortWorker::Report> shown;
    for (int i = 0; i < GetPageCount(); ++i)
        shown.push_back(settingsPage(i)->ReloadFromModule());
    return [shown = std::move(shown)] {
        for (const auto& show : shown)
            if (show)
                show();
    };
}

bool SettingsSheet::beforeOk() {
    // While the pages store, neither button can be pressed a second time.
    button(wizard::SheetCommand::ok)->setEnabled(false);
    button(wizard::SheetCommand::cancel)->setEnabled(false);
    return true;
}

bool SettingsSheet::endsWhenConfirmed() {
    writing_ = true;
    setBusy(true);
    setBusyText(app::loadString(writingText));
    // Nothing on the pages can change what is being written any more.
    if (auto* tabs = findChild<QTabBar*>())
        tabs->setEnabled(false);
    for (int i = 0; i < GetPageCount(); ++i)
        GetPage(i)->setEnabled(false);
    moduleWork_.run([this]() -> wizard::PortWorker::Report {
        app_.writeConfirmedSet();
        return [this] {
            setBusy(false);
            done(1);
        };
    });
    return false;
}

void SettingsSheet::pageWindowCreated(wizard::ConfigPage& page) {
    // Only what the user does counts: the values that the pages show from the module arrive
    // through signals that these leave out.
    const auto edited = [this] {
        edited_ = true;
    };
    for (auto* list : page.findChildren<QComboBox*>())
        connect(list, &QComboBox::activated, this, edited);
    for (auto* edit : page.findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, this, edited);
    // The page's push buttons act on the module at once; only a choice waits for OK.
    for (auto* button : page.findChildren<QAbstractButton*>())
        if (button->isCheckable())
            connect(button, &QAbstractButton::clicked, this, edited);
}

bool SettingsSheet::mayCancel() {
    if (!edited_)
        return true;
    return app::showMessage(discardQuestion, titleId,
                            app::MessageFlags::yesNo | app::MessageFlags::iconQuestion) ==
           app::MessageResult::yes;
}

void SettingsSheet::setModulePresent(bool present) {
    modulePresent_ = present;
    if (QPushButton* ok = button(wizard::SheetCommand::ok))
        ok->setEnabled(present);
    // Greyed fields alone do not tell why; a lost port is said by its own message instead.
    setBusyText(present || portLost_ ? QString() : app::loadString(switchedOffText));
    for (int i = 0; i < GetPageCount(); ++i) {
        SettingsPage* page = settingsPage(i);
        if (present)
            page->EnableControls();
        else
            page->DisableControls();
    }
}

void SettingsSheet::onModuleInactive() {
    // During the write the module's going is the write's failure to report.
    if (!isPlaced() || writing_)
        return;
    setModulePresent(false);
    if (portLost_)
        return;
    if (portLent_) {
        portWorkOwed_ = true;
        return;
    }
    // The engine already listens on the open port; only a port that is closed opens again.
    moduleWork_.run([this] {
        if (!app_.engine.isPortOpen())
            app_.engine.openForDetection();
        return wizard::PortWorker::Report();
    });
}

void SettingsSheet::awaitModuleOnPort() {
    // The port waits for the module to be switched on again, behind the exchanges queued so far.
    moduleWork_.run([this] {
        app_.engine.closePort();
        app_.engine.openForDetection();
        return wizard::PortWorker::Report();
    });
}

void SettingsSheet::lendPort() {
    portLent_ = true;
}

void SettingsSheet::takePortBack() {
    portLent_ = false;
    const bool owed = std::exchange(portWorkOwed_, false);
    // An upload that sent nothing never heard of the loss either.
    if (std::exchange(portLossUntold_, false))
        app::showMessage(portLostText, app::problemCaption, app::MessageFlags::iconExclamation);
    else if (portLost_)
        return;
    else if (owed)
        awaitModuleOnPort();
    else if (!app_.engine.isPortOpen()) {
        // An upload that could not start the loader closes the port as it ends: the module
        // is out of reach until it is switched off and on again.
        setModulePresent(false);
        awaitModuleOnPort();
    }
}

void SettingsSheet::onModuleIdentified() {
    if (isPlaced() && !portLost_ && !writing_)
        setModulePresent(true);
}

void SettingsSheet::onPortLost() {
    if (!isPlaced() || portLost_ || writing_)
        return;
    // Nothing can come back on a port that is gone: the values stay in view, OK stays off and
    // Cancel ends the sheet.
    portLost_ = true;
    setModulePresent(false);
    if (portLent_) {
        portLossUntold_ = true;
        return;
    }
    app::showMessage(portLostText, app::problemCaption, app::MessageFlags::iconExclamation);
}

} // namespace settings_sheet
