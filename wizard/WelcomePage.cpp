#include "wizard/WelcomePage.h"

#include "app/ConfiguratorApp.h"

#include <QRadioButton>
#include <QSignalBlocker>

namespace wizard {
namespace {
constexpr std::array<int, 3> modeControls = {1031, 1032, 1033};
constexpr PagePicture pictures[] = {{1010, 133}, {1011, 135}, {1013, 137}};
} // namespace

WelcomePage::WelcomePage(app::ConfiguratorApp& application, WizardNavigation& navigation)
    : WizardPage(application, navigation, templateId) {}

void WelcomePage::OnInitPage() {
    for (size_t i = 0; i < modes_.size(); ++i) {
        modes_[i] = control<QRadioButton>(modeControls[i]);
        if (!modes_[i])
            continue;
        // AppMode always names the button that is on, however it was switched on.
        connect(modes_[i], &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                ExchangeData(true, -1);
        });
    }
    showPictures(pictures);
    decorateTitle();
}

void WelcomePage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpWelcome.htm"));
}

bool WelcomePage::ExchangeData(bool save, int) {
    int32_t& mode = application().settings.AppMode;
    if (save) {
        for (size_t i = 0; i < modes_.size(); ++i)
            if (modes_[i] && modes_[i]->isChecked())
                mode = static_cast<int32_t>(i);
        return true;
    }
    for (size_t i = 0; i < modes_.size(); ++i) {
        if (!modes_[i])
            continue;
        // A mode outside the three leaves every button off; loading is no choice of the user.
        const QSignalBlocker quiet(modes_[i]);
        modes_[i]->setAutoExclusive(false);
        modes_[i]->setChecked(static_cast<int32_t>(i) == mode);
        modes_[i]->setAutoExclusive(true);
    }
    return true;
}

} // namespace wizard
