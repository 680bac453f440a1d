// The General page: what the module reports about itself, factory reset and firmware update.
#pragma once

#include "settings_sheet/SettingsPage.h"

#include <array>
#include <functional>
#include <string>

namespace settings_sheet {

class SettingsSheet;

class PpGeneral final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int templateId = 126;
    static constexpr int tabIconId = 146;
    static constexpr int factoryResetButton = 1054;
    static constexpr int firmwareButton = 1055;
    // Module, firmware version and the three further information fields, in query order.
    static constexpr std::array<int, 5> infoLabels{1047, 1048, 1050, 1051, 1052};
    static constexpr int resetQuestion = 130;
    static constexpr int resetCaption = 125;
    static constexpr int firmwareIntro = 135;
    static constexpr int firmwareCaption = 137;
    static constexpr int allFilesText = 332;

    PpGeneral(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
              wizard::PortWorker& moduleWork);

    void OnInitPage() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;
    void DisableControls() override;
    void EnableControls() override;

    // A factory reset or a firmware update is under way; the buttons stay off meanwhile.
    bool isWorking() const { return working_; }

private:
    using Answers = std::array<std::string, infoLabels.size()>;
    void show(const Answers& answers);
    void enableButtons(bool on);
    SettingsSheet* settingsSheet() const;
    // The sheet still runs and has its module, after a message box or file dialog.
    bool mayGoOn(const SettingsSheet& sheet) const;
    void restoreFactorySettings();
    void updateFirmware();
    void afterModuleWork(std::function<void()> then);
    void upload(const std::string& path);
    void beginWork();
    void endWork();

    bool working_ = false;
};

} // namespace settings_sheet
