// The General page: what the module reports about itself, factory reset and firmware update.
#pragma once

#include "settings_sheet/SettingsPage.h"

#include <array>
#include <string>

namespace settings_sheet {

class PpGeneral final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int templateId = 126;
    static constexpr int tabIconId = 146;
    static constexpr int factoryResetButton = 1054;
    static constexpr int firmwareButton = 1055;
    // Module, firmware version and the three further information fields, in query order.
    static constexpr std::array<int, 5> infoLabels{1047, 1048, 1050, 1051, 1052};

    PpGeneral(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
              wizard::PortWorker& moduleWork);

    void OnInitPage() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;
    void DisableControls() override;
    void EnableControls() override;

private:
    using Answers = std::array<std::string, infoLabels.size()>;
    void show(const Answers& answers);
    void enableButtons(bool on);
};

} // namespace settings_sheet
