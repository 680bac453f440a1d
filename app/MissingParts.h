// Stand-ins for the pieces of a pass that are not built into this program yet.
#pragma once

#include "app/SequenceParts.h"

namespace app {

// No wizard or sheet can be built; an upload that cannot be created ends with -1.
class MissingDialogs : public SequenceDialogs {
public:
    bool buildWizard(ConfiguratorApp&) override { return false; }
    int runWizard() override { return 0; }
    void destroyWizard() override {}
    bool buildSheet(ConfiguratorApp&) override { return false; }
    int runSheet() override { return 0; }
    void destroySheet() override {}
    int runFirmwareUpload(ConfiguratorApp&, const std::string&, QWidget*) override { return -1; }
};

} // namespace app
