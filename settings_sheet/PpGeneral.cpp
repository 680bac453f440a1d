#include "settings_sheet/PpGeneral.h"

#include "controls/ColourLabel.h"
#include "engine/ModuleParameters.h"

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
    for (int id : infoLabels)
        if (auto* label = control<controls::ColourLabel>(id))
            label->SetDefaultFont();
    return true;
}

void PpGeneral::OnHelp() {
    showHelpOrWarn(QStringLiteral("PpGeneral.htm"));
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
    enableButtons(true);
}

} // namespace settings_sheet
