#include "wizard/SetupWizard.h"

#include "app/ConfiguratorApp.h"
#include "wizard/WelcomePage.h"
#include "wizard/WizardPage.h"

namespace wizard {

SetupWizard::SetupWizard(app::ConfiguratorApp& application)
    : ConfigSheet(application.settings.wizard, Style::wizard),
      navigation_(application, *this, application.engine.binding().folder()) {
    SetIconId(iconId);
    SetTitleId(titleId);
    // A new wizard has no port open yet, whatever the pass before had.
    application.titleSubject = {};
    AddPage(navigation_.createPage(PageRole::welcome, WelcomePage::templateId));
    AddPage(navigation_.createPage(PageRole::closing, WizardNavigation::closingTemplate));
    SetHelpButton(true);
    offerExchange(application.engine.exchangeRecord());
}

SetupWizard::~SetupWizard() {
    // No port work runs on while the pages go: it is dropped, or waited for.
    navigation_.ports().stop();
    // The pages know the navigation, which goes before the sheet's own end.
    while (GetPageCount() > 0)
        RemovePage(GetPageCount() - 1);
}

std::unique_ptr<SetupWizard> SetupWizard::build(app::ConfiguratorApp& application) {
    auto wizard = std::make_unique<SetupWizard>(application);
    // A wizard whose pages have no layouts could not show anything.
    if (wizard->GetPage(0)->templateSize().isEmpty())
        return nullptr;
    return wizard;
}

bool SetupWizard::onWizardBack() {
    return navigation_.pageLeavingBackward(static_cast<WizardPage*>(GetActivePage()));
}

bool SetupWizard::onWizardNext() {
    return navigation_.pageLeavingForward(static_cast<WizardPage*>(GetActivePage()));
}

} // namespace wizard
