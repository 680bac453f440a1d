// The serial-port page's list: candidates from the ports' own names and from their friendly
// names, each checked and normalised to COM1 ... COM99, listed once in port-number order.
// The rules are kept whatever the source of the two kinds of string.
#pragma once

#include "ports/PortList.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wizard {

struct PortChoice {
    std::string name;        // "COM5": what ComPort stores
    std::string description; // what the port is, as its friendly name says
    // Listed so that the user sees why it cannot be chosen now.
    std::optional<ports::Unavailable> unavailable = std::nullopt;
};

// The library's own words in a friendly name, where it has no product name to give.
enum class PortWords { communicationsPort, usbSerialDevice, serialPort, networkSerialPort };
using PortWordsSaid = std::array<std::string, 4>; // by PortWords, in the user's language

// "COM" and a port number of one or two digits whose first is 1-9, or nothing.
std::optional<std::string> normalisePortName(std::string_view candidate);
// Every "COM" in a friendly name starts a candidate of up to five characters.
std::vector<std::string> friendlyNameCandidates(std::string_view friendlyName);
// In port-number order; a name already listed (in any case) is not added again.
void insertPort(std::vector<PortChoice>& list, PortChoice choice);
// The ports' names first, then their friendly names; "COM1" when nothing was found.
std::vector<PortChoice> buildPortList(std::span<const ports::PortEntry> ports);
// The entry equal to the stored port, even one that cannot be opened now, else the first that
// can; the list must not be empty.
size_t selectPort(std::span<const PortChoice> list, std::string_view stored);
// The entry as the list shows it: the name and what the port is, the library's own words in
// it as `said` gives them.
std::string displayText(const PortChoice& choice, const PortWordsSaid& said);
std::string displayText(const PortChoice& choice);

// A port the user types in place of a listed one: a device under /dev or a network port
// "rfc2217://host:port". It only ever names the port the library opens, so anything that is
// not plainly one of the two is refused rather than passed on.
enum class TypedPort {
    devicePath,
    networkPort,
    notAPort,         // neither form, or empty
    badDevicePath,    // begins with "/" but is no plain path under /dev
    badNetworkAddress // begins with "rfc2217://" but has no host and port 1-65535
};
TypedPort classifyTypedPort(std::string_view text);
inline bool isTypedPort(std::string_view text) {
    const TypedPort kind = classifyTypedPort(text);
    return kind == TypedPort::devicePath || kind == TypedPort::networkPort;
}
// A stored port that was typed is not in any listing: it is added at the end, so that it
// stays chosen.
void keepTypedPort(std::vector<PortChoice>& list, std::string_view stored);

} // namespace wizard
