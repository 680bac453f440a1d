// The dialogs of a pass as the program has them: the setup wizard and the firmware upload.
#pragma once

#include "wizard/WizardDialogs.h"

namespace app {

class ProgramDialogs : public wizard::WizardDialogs {
public:
    int runFirmwareUpload(ConfiguratorApp& app, const std::string& path, QWidget* owner) override;
};

} // namespace app
