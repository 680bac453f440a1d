#include "settings_sheet/SettingsSheet.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpGeneral.h"
#include "settings_sheet/PpSerial.h"

#include "app/AtomicFile.h"
#include "app/Resources.h"
#include "engine/DeviceType.h"
#include "firmware/FirmwareChooser.h"
#include "profiles/ModuleProfile.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace settings_sheet {
namespace {
// The adapter or network port went away while the sheet was open.
constexpr int portLostText = 331;
constexpr int writingText = 334;
constexpr int discardQuestion = 350;
constexpr int switchedOffText = 360;
constexpr int saveButtonText = 420;
constexpr int loadButtonText = 421;
constexpr int saveTitleText = 422;
constexpr int loadTitleText = 423;
constexpr int settingsFilterText = 424;
constexpr int notSavedText = 425;
constexpr int notLoadedText = 426;
constexpr int leftOutText = 427;
// The pages in the order addPages() adds them.
constexpr int serialPage = 1;
constexpr int bluetoothPage = 2;

QStringList settingsFilters() {
    return {app::loadString(settingsFilterText) + QStringLiteral(" (*.toml)"),
            app::loadString(firmware::allFilesFilterText) + QStringLiteral(" (*)")};
}
} // namespace

SettingsSheet::SettingsSheet(app::ConfiguratorApp& application)
    : ConfigSheet(application.settings.sheet, Style::tabbed), app_(application) {
    SetIconId(iconId);
    SetTitleId(titleId);
    setTitleSubject(app_.titleSubject);
    addPages();
    SetHelpButton(true);
    offerExchange(app_.engine.exchangeRecord());
    saveButton_ = addRowButton(saveButtonText);
    loadButton_ = addRowButton(loadButtonText);
    connect(saveButton_, &QPushButton::clicked, this, &SettingsSheet::saveSettings);
    connect(loadButton_, &QPushButton::clicked, this, &SettingsSheet::loadSettings);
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
    // What the pages show is being written: a file can neither take it nor change it now.
    saveButton_->setEnabled(false);
    loadButton_->setEnabled(false);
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

void SettingsSheet::afterPagesShown(std::function<void()> then) {
    const int shown = indexOf(GetActivePage());
    // A page shows the module's values once its window is made; the module queue runs its
    // reads in order, so a report queued behind them comes after they are shown.
    for (int i = 0; i < GetPageCount(); ++i)
        activatePage(i);
    activatePage(shown < 0 ? 0 : shown);
    moduleWork_.run([then = std::move(then)]() -> wizard::PortWorker::Report { return then; });
}

void SettingsSheet::saveSettings() {
    afterPagesShown([this] {
        QFileDialog dialog(this, app::loadString(saveTitleText));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(settingsFilters());
        dialog.setDefaultSuffix(QStringLiteral("toml"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString file = dialog.selectedFiles().front();
        std::vector<std::string> words =
            static_cast<PpSerial*>(settingsPage(serialPage))->shownWords();
        for (std::string& w : static_cast<PpBluetooth*>(settingsPage(bluetoothPage))->shownWords())
            words.push_back(std::move(w));
        std::string text;
        try {
            const std::string type(engine::deviceTypeName(app_.deviceType.load()));
            text = profiles::profileText(profiles::parseAssignments(words), type + " settings");
        } catch (const std::invalid_argument&) {
            // The pages offer only what the words take; should one not, nothing is written.
        }
        if (text.empty() ||
            !app::replaceFileAtomically(std::filesystem::path(file.toStdString()), text))
            app::showMessageText(app::loadString(notSavedText).arg(file), app::loadString(titleId),
                                 app::MessageFlags::iconExclamation);
    });
}

void SettingsSheet::loadSettings() {
    QFileDialog dialog(this, app::loadString(loadTitleText));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(settingsFilters());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().front();
    afterPagesShown([this, file] { showLoaded(file); });
}

void SettingsSheet::showLoaded(const QString& file) {
    profiles::SetPlan plan;
    try {
        plan = profiles::parseAssignments(
            profiles::readProfile(std::filesystem::path(file.toStdString())).words);
    } catch (const std::exception& e) {
        app::showMessageText(app::loadString(notLoadedText).arg(file, QString::fromUtf8(e.what())),
                             app::loadString(titleId), app::MessageFlags::iconExclamation);
        return;
    }
    const engine::DeviceType type = app_.deviceType.load();
    profiles::Fitted fitted = profiles::fitTo(plan, type);
    // The pages have no list for the command set: OK writes the module's own value of it.
    std::erase_if(fitted.fits.serial, [&](const profiles::SerialAssignment& s) {
        if (s.word != "cmds")
            return false;
        fitted.lacking.push_back(s.word + "=" + std::to_string(s.code));
        return true;
    });
    static_cast<PpSerial*>(settingsPage(serialPage))->showWords(fitted.fits.serial);
    static_cast<PpBluetooth*>(settingsPage(bluetoothPage))->showWords(fitted.fits.bluetooth);
    edited_ = true;
    if (fitted.lacking.empty())
        return;
    QStringList lines;
    for (const std::string& lack : fitted.lacking)
        lines << QString::fromStdString(lack);
    const QString list = lines.join(QLatin1Char('\n'));
    const std::string_view typeName = engine::deviceTypeName(type);
    const QString shownType =
        QString::fromLatin1(typeName.data(), static_cast<qsizetype>(typeName.size()));
    // Behind the Bluetooth page's values, so the pages are whole when the user reads it.
    moduleWork_.run([list, shownType]() -> wizard::PortWorker::Report {
        return [list, shownType] {
            app::showMessageText(app::loadString(leftOutText).arg(shownType, list),
                                 app::loadString(titleId), app::MessageFlags::iconInformation);
        };
    });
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
    if (isPlaced() && !portLost_ && !writing_) {
        // Another module may have come back on the port.
        if (!app_.titleSubject.port.empty()) {
            app_.titleSubject.module = app_.deviceType.load();
            setTitleSubject(app_.titleSubject);
        }
        setModulePresent(true);
    }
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
