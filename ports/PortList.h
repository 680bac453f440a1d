// The serial ports serwire can offer, with their friendly names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ports {

struct PortEntry {
    std::string name;
    std::string friendlyName;
};

// Nothing when the library beside the program cannot be loaded.
std::optional<std::vector<PortEntry>> listPorts(const std::filesystem::path& libraryFolder);

} // namespace ports
