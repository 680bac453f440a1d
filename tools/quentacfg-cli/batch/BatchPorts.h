// The ports of a batch run, checked before any of them opens.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Throws UsageError for a port that is not there (unless the run waits for it to come) and
// for one device named twice, such as a COM name and the device path it maps to.
void checkBatchPorts(const std::vector<std::string>& ports, bool waitForMissing);

} // namespace cli
