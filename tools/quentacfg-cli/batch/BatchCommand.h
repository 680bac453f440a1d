// quentacfg-cli batch: the production line, every module on many ports set up from one recipe
// and recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

class ActivityLog;

struct BatchOptions {
    std::string recipe;
    std::vector<std::string> ports;
    bool loop = false;
    std::string report;
    std::optional<int> firstNumber;
    bool redo = false;
    // Set alone: the report is checked and nothing else is done.
    std::string checkReport;
    bool json = false;
    std::string traceFile;
    bool bell = false;
    std::string logDir;
    std::string onModule;
    int onModuleLimit = 30; // seconds
};

// What batch --help says after its options: the recipe, a run, the report, the exit status.
const char* batchHelpText();

// The run, the trace set up around it. Gives the exit status. Throws UsageError for a recipe
// or a report that cannot be used, before any port opens.
int runBatch(const BatchOptions& options, ActivityLog& log);

} // namespace cli
