// Stand-ins for the pieces of a pass that are not built into this program yet.
#pragma once

#include "app/SequenceParts.h"

namespace app {

// No serial library: every operation fails, as the engine does without one.
class MissingEngine : public SequenceEngine {
public:
    void beginPass(ConfiguratorApp&) override {}
    void closePort() override {}
    void shutdown() override {}
    void setReportInactive(bool) override {}
    bool writeParameterSet(int) override { return false; }
};

// No wizard or sheet can be built; an upload that cannot be created ends with -1.
class MissingDialogs : public SequenceDialogs {
public:
    bool buildWizard(ConfiguratorApp&) override { return false; }
    int runWizard() override { return 0; }
    void destroyWizard() override {}
    bool buildSheet(ConfiguratorApp&) override { return false; }
    int runSheet() override { return 0; }
    void destroySheet() override {}
    int runFirmwareUpload(ConfiguratorApp&, const std::string&) override { return -1; }
};

} // namespace app
