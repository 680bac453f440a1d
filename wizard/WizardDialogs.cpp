#include "wizard/WizardDialogs.h"

#include "app/ConfiguratorApp.h"

#include <QApplication>

namespace wizard {

bool WizardDialogs::buildWizard(app::ConfiguratorApp& app) {
    app_ = &app;
    wizard_ = SetupWizard::build(app);
    if (!wizard_)
        return false;
    // The engine's notices reach this wizard from now on, and no other.
    app.registerNoticeTarget(wizard_.get(), &wizard_->navigation());
    return true;
}

int WizardDialogs::runWizard() {
    return wizard_ ? wizard_->run(QApplication::activeWindow()) : 0;
}

void WizardDialogs::destroyWizard() {
    if (app_)
        app_->registerNoticeTarget(nullptr, nullptr);
    wizard_.reset();
}

} // namespace wizard
