// The setup wizard of one pass: welcome page and closing page at first, the pages of the
// chosen mode once the welcome page is left.
#pragma once

#include "wizard/ConfigSheet.h"
#include "wizard/WizardNavigation.h"

#include <memory>

namespace wizard {

class SetupWizard final : public ConfigSheet {
    Q_OBJECT
public:
    static constexpr int titleId = 127;
    static constexpr int iconId = 130;

    // The port list comes from the libserwire.so that the application's engine loads.
    explicit SetupWizard(app::ConfiguratorApp& application);
    ~SetupWizard() override;

    // Null when the wizard cannot be built.
    static std::unique_ptr<SetupWizard> build(app::ConfiguratorApp& application);

    WizardNavigation& navigation() { return navigation_; }

protected:
    bool onWizardBack() override;
    bool onWizardNext() override;

private:
    WizardNavigation navigation_;
};

} // namespace wizard
