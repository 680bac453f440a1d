// The serial ports serwire can offer, with their friendly names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ports {

// Why a port that is there cannot be opened now.
struct Unavailable {
    enum class Reason { inUse, noPermission };
    Reason reason = Reason::inUse;
    std::string holder; // the program holding it (inUse), when /proc shows it
    pid_t holderPid = 0;
};

struct PortEntry {
    std::string name;
    std::string friendlyName;
    std::optional<Unavailable> unavailable = std::nullopt;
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

// The ports the library offers, then those it leaves out because another program holds them or
// this user may not open them, so that the user sees why a port is missing.
// serwire runs one enumeration at a time and refuses a second: asked while another runs, this
// asks again a few times, waiting longer each time, before it gives up.
PortListing listPorts(const std::filesystem::path& libraryFolder);

} // namespace ports
