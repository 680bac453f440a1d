// COM port names and the port map: how "COM7" becomes a device path or a network port.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serwire {

inline constexpr std::string_view networkScheme = "rfc2217://";

struct PortMapEntry {
    int number;         // n of COMn
    std::string target; // a device path or an rfc2217:// address
};

// Lines "COM7=/dev/ttyUSB3" or "COM9=rfc2217://127.0.0.1:7001"; "#" starts a comment. Lines of
// another form, and targets that are neither an absolute path nor a network port, are ignored.
std::vector<PortMapEntry> parsePortMap(std::string_view text);

// The map file: $SERWIRE_PORTS, else $XDG_CONFIG_HOME/serwire/ports, else
// ~/.config/serwire/ports. Empty when there is none.
std::string portMapPath();

struct PortMap {
    std::vector<PortMapEntry> entries;
    // Why a map file that is there was not used ("it is not a regular file"); empty when it
    // was read or when there is none.
    std::string ignoredBecause;
};
// Only a regular file of at most 1 MiB is read: a FIFO or a device there is ignored, not
// waited for or read without end.
PortMap loadPortMap(const std::string& path);

// n for "COMn" or "\\.\COMn" (1 to 255), else nothing.
std::optional<int> comNumber(std::string_view name);

// The device of COMn by the fixed rule: COM1-32 ttyS0-31, COM33-48 ttyUSB0-15, COM49-64
// ttyACM0-15. Empty outside it. devRoot is "/dev" but for tests.
std::string fixedRuleDevice(int number, std::string_view devRoot = "/dev");
// The other way round, for a device name such as "ttyUSB3"; nothing outside the rule.
std::optional<int> fixedRuleNumber(std::string_view ttyName);

// The name as the library opens it: COM names through the map and the fixed rule, absolute
// paths and network ports as they are. Empty for a name that is none of these.
std::string resolvePortName(std::string_view name, const std::vector<PortMapEntry>& map,
                            std::string_view devRoot = "/dev");

struct ResolvedPort {
    std::string target;            // as resolvePortName gives it
    std::string mapPath;           // the port map consulted; empty when none was needed
    std::string mapIgnoredBecause; // see PortMap
};
// The same with the system's port map, which is read only for a COM name.
ResolvedPort resolvePort(std::string_view name);

// "COM%d" below 10, "\\.\COM%d" from 10 on, as callers open them.
std::string comPortName(int number);

bool isNetworkPort(std::string_view name);

} // namespace serwire
