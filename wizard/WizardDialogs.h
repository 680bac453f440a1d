// The dialogs of a pass with the real setup wizard; the settings sheet and the upload are
// app::ProgramDialogs's, and the stand-ins of app/MissingParts.h answer for them here.
#pragma once

#include "app/MissingParts.h"
#include "wizard/SetupWizard.h"

#include <memory>

namespace wizard {

class WizardDialogs : public app::MissingDialogs {
public:
    bool buildWizard(app::ConfiguratorApp& app) override;
    int runWizard() override;
    void destroyWizard() override;

    SetupWizard* wizard() const { return wizard_.get(); }

private:
    app::ConfiguratorApp* app_ = nullptr;
    std::unique_ptr<SetupWizard> wizard_;
};

} // namespace wizard
