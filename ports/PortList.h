// The serial ports serwire can offer, with their friendly names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ports {

struct PortEntry {
    std::string name;
    std::string friendlyName;
};

struct PortListing {
    enum class Outcome {
        listed,
        noLibrary, // the library beside the program cannot be loaded
        busy,      // another enumeration in this process held the library through every try
    };
    Outcome outcome = Outcome::listed;
    std::vector<PortEntry> ports; // listed only
};

// serwire runs one enumeration at a time and refuses a second: asked while another runs, this
// asks again a few times, waiting longer each time, before it gives up.
PortListing listPorts(const std::filesystem::path& libraryFolder);

} // namespace ports
