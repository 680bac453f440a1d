// The first page: which of the three modes the wizard runs, bound to the AppMode setting.
#pragma once

#include "wizard/WizardPage.h"

#include <array>

class QRadioButton;

namespace wizard {

class WelcomePage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int templateId = 106;

    WelcomePage(app::ConfiguratorApp& application, WizardNavigation& navigation);

    void OnInitPage() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;

private:
    std::array<QRadioButton*, 3> modes_{};
};

} // namespace wizard
