// The base of the settings sheet's pages. Beside what every sheet page does, a settings page
// follows the module going and coming back, and reads its values again after a factory
// reset. All its module exchanges run on the sheet's one module queue, so no two of them ever
// overlap, whichever page or button started them.
#pragma once

#include "wizard/ConfigPage.h"
#include "wizard/PortWorker.h"

namespace engine {
class ModuleParameters;
}

namespace settings_sheet {

class SettingsPage : public wizard::ConfigPage {
    Q_OBJECT
public:
    // moduleWork: the sheet's queue of module exchanges; it outlives the page's reports
    // (the sheet stops it before its pages go).
    SettingsPage(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                 wizard::PortWorker& moduleWork, int templateId);

    engine::ModuleParameters& parameters() const { return parameters_; }

    // User-interface thread: the controls that need the module, off and on again.
    virtual void DisableControls() {}
    virtual void EnableControls() {}
    // On the module queue, after a factory reset: reads the page's values from the module
    // and hands what the controls show back as the job's report (run on the page's thread).
    virtual wizard::PortWorker::Report ReloadFromModule() { return {}; }

protected:
    // Runs job on the module queue, after every exchange queued before it; its report runs
    // on the user-interface thread, and not at all once the sheet has stopped the queue.
    void runOnModule(wizard::PortWorker::Job job) { moduleWork_.run(std::move(job)); }

private:
    engine::ModuleParameters& parameters_;
    wizard::PortWorker& moduleWork_;
};

} // namespace settings_sheet
