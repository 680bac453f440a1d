// The dialogs of a pass as the program has them: the setup wizard, the settings sheet and the
// firmware upload.
#pragma once

#include "wizard/WizardDialogs.h"

#include <memory>

namespace settings_sheet {
class SettingsSheet;
}

namespace app {

class ProgramDialogs : public wizard::WizardDialogs {
public:
    ProgramDialogs();
    ~ProgramDialogs() override;

    bool buildSheet(ConfiguratorApp& app) override;
    int runSheet() override;
    void destroySheet() override;
    QWidget* sheetWindow() const override;
    int runFirmwareUpload(ConfiguratorApp& app, const std::string& path, QWidget* owner) override;

    settings_sheet::SettingsSheet* sheet() const { return sheet_.get(); }

private:
    ConfiguratorApp* app_ = nullptr;
    std::unique_ptr<settings_sheet::SettingsSheet> sheet_;
};

} // namespace app
