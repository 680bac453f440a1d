/*
 * Passes the application and template id to the base and keeps parameters and queue as references
 * it does not own.
 */
#include "settings_sheet/SettingsPage.h"

namespace settings_sheet {

SettingsPage::SettingsPage(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                           wizard::PortWorker& moduleWork, int templateId)
    : ConfigPage(application, templateId), parameters_(parameters), moduleWork_(moduleWork) {}

} // namespace settings_sheet
