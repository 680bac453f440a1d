#include "settings_sheet/PpGeneral.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "engine/ModuleParameters.h"
#include "firmware/FirmwareChooser.h"
#include "settings_sheet/SettingsSheet.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>

namespace settings_sheet {
namespace {
constexpr int labelMargin = 4;
} // namespace

PpGeneral::PpGeneral(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                     wizard::PortWorker& moduleWork)
    : SettingsPage(application, parameters, moduleWork, templateId) {
    SetTabIcon(tabIconId);
}

void PpGeneral::OnInitPage() {
    for (int id : infoLabels)
        if (auto* label = control<controls::ColourLabel>(id))
            label->SetMargin(id == infoLabels.back() ? 0 : labelMargin);
    if (auto* reset = control<QPushButton>(factoryResetButton))
        connect(reset, &QPushButton::clicked, this, [this] { restoreFactorySettings(); });
    if (auto* update = control<QPushButton>(firmwareButton))
        connect(update, &QPushButton::clicked, this, [this] { updateFirmware(); });
    runOnModule([this]() -> wizard::PortWorker::Report {
        engine::ModuleParameters& module = parameters();
        Answers answers{module.getInfo(), module.getInfo99(), module.getInfo77(), module.getInfo4(),
                        module.getInfo6()};
        return [this, answers = std::move(answers)] {
            show(answers);
        };
    });
}

void PpGeneral::show(const Answers& answers) {
    for (std::size_t i = 0; i < infoLabels.size(); ++i)
        if (auto* label = control<controls::ColourLabel>(infoLabels[i]))
            label->SetText(QString::fromStdString(answers[i]));
}

bool PpGeneral::ExchangeData(bool, int) {
    // The page's own font, as the captions beside the values have it: the classic default
    // font would set the values smaller than their captions.
    for (int id : infoLabels)
        if (auto* label = control<controls::ColourLabel>(id))
            label->SetFontLike(pageWindow()->font());
    return true;
}

void PpGeneral::OnHelp() {
    showHelpOrWarn(QStringLiteral("PpGeneral.htm"));
}

SettingsSheet* PpGeneral::settingsSheet() const {
    return qobject_cast<SettingsSheet*>(sheet());
}

bool PpGeneral::mayGoOn(const SettingsSheet& sheet) const {
    return sheet.isVisible() && sheet.isModulePresent();
}

void PpGeneral::restoreFactorySettings() {
    SettingsSheet* sheet = settingsSheet();
    if (!sheet || working_)
        return;
    if (app::showMessage(resetQuestion, resetCaption,
                         app::MessageFlags::yesNo | app::MessageFlags::iconQuestion) !=
        app::MessageResult::yes)
        return;
    // The module may have gone, or the sheet ended, while the question was open.
    if (!mayGoOn(*sheet))
        return;
    beginWork();
    sheet->activateEveryPage();
    // Behind whatever the pages just queued, and before anything queued later (an old-PIN
    // check): the queue keeps the reset apart from every other exchange.
    runOnModule([this, sheet]() -> wizard::PortWorker::Report {
        wizard::PortWorker::Report shown;
        if (parameters().restoreFactorySettings() != 0)
            shown = sheet->reloadEveryPage();
        return [this, shown = std::move(shown)] {
            if (shown)
                shown();
            endWork();
        };
    });
}

void PpGeneral::updateFirmware() {
    SettingsSheet* sheet = settingsSheet();
    if (!sheet || working_)
        return;
    if (app::showMessage(firmwareIntro, firmwareCaption,
                         app::MessageFlags::okCancel | app::MessageFlags::iconInformation) !=
            app::MessageResult::ok ||
        !mayGoOn(*sheet))
        return;
    const QPointer<PpGeneral> self(this);
    const std::optional<QString> chosen = firmware::chooseFirmwareImage(pageWindow());
    if (!self || !chosen || !mayGoOn(*sheet))
        return;
    beginWork();
    afterModuleWork([this, path = QFile::encodeName(*chosen).toStdString()] { upload(path); });
}

void PpGeneral::afterModuleWork(std::function<void()> then) {
    // The empty job waits its turn, off the user-interface thread, behind what the queue
    // holds; its report then waits only for what was queued behind it meanwhile.
    runOnModule([this, then = std::move(then)]() -> wizard::PortWorker::Report {
        return [this, then] {
            if (SettingsSheet* sheet = settingsSheet())
                sheet->moduleWork().waitUntilIdle();
            then();
        };
    });
}

void PpGeneral::upload(const std::string& path) {
    SettingsSheet* sheet = settingsSheet();
    if (!sheet)
        return;
    if (!mayGoOn(*sheet)) {
        endWork();
        return;
    }
    // The upload dialog runs its own loop; the sheet's posted calls still run inside it.
    sheet->lendPort();
    const int result = application().runFirmwareUploadDialog(path);
    sheet->BringToFront();
    if (result != 1 && result != -1) {
        sheet->takePortBack();
        endWork();
        return;
    }
    sheet->setBusy(false);
    if (app::showMessageText(
            application().firmwareQuestion(result), app::loadString(firmwareCaption),
            app::MessageFlags::yesNo | app::MessageFlags::iconQuestion) == app::MessageResult::yes)
        application().restartFlag = true;
    // The module runs new firmware or none: nothing the pages hold may be stored.
    sheet->post(wizard::SheetCommand::cancel);
}

void PpGeneral::beginWork() {
    working_ = true;
    enableButtons(false);
    if (SettingsSheet* sheet = settingsSheet())
        sheet->setBusy(true);
}

void PpGeneral::endWork() {
    working_ = false;
    if (SettingsSheet* sheet = settingsSheet()) {
        sheet->setBusy(false);
        enableButtons(sheet->isModulePresent());
    }
}

void PpGeneral::enableButtons(bool on) {
    auto* reset = control<QPushButton>(factoryResetButton);
    auto* update = control<QPushButton>(firmwareButton);
    if (!reset || !update)
        return;
    reset->setEnabled(on);
    update->setEnabled(on);
}

void PpGeneral::DisableControls() {
    enableButtons(false);
}

void PpGeneral::EnableControls() {
    // What is under way re-enables them when it ends.
    enableButtons(!working_);
}

} // namespace settings_sheet
