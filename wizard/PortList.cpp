#include "wizard/PortList.h"

#include "ports/PortList.h"

#include <algorithm>
#include <cctype>

namespace wizard {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int portNumber(std::string_view name) {
    int n = 0;
    for (char c : name.substr(3))
        n = n * 10 + (c - '0');
    return n;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The library names ports from 10 on as "\\.\COMn"; the system's table holds "COMn".
std::string_view tableName(std::string_view deviceName) {
    constexpr std::string_view devicePrefix = "\\\\.\\";
    if (deviceName.starts_with(devicePrefix))
        deviceName.remove_prefix(devicePrefix.size());
    return deviceName;
}

void addCandidate(std::vector<PortChoice>& list, std::string_view candidate,
                  const ports::PortEntry& port) {
    if (auto name = normalisePortName(candidate))
        insertPort(list, {std::move(*name), port.friendlyName, port.unavailable});
}

// What the library calls a port without a product name: a bare kind of port (then the port
// in brackets, or nothing once "(COMn)" is taken off), or a kind and the device or address.
struct LibraryWords {
    std::string_view text;
    PortWords words;
    bool followedByTarget;
};
constexpr LibraryWords libraryWords[] = {
    {"Communications Port", PortWords::communicationsPort, false},
    {"USB Serial Device", PortWords::usbSerialDevice, false},
    {"Serial Port", PortWords::serialPort, false},
    {"Serial port", PortWords::serialPort, true},
    {"Network serial port", PortWords::networkSerialPort, true},
};

std::string sayLibraryWords(std::string_view what, const PortWordsSaid& said) {
    for (const LibraryWords& w : libraryWords) {
        if (!what.starts_with(w.text))
            continue;
        const std::string_view rest = what.substr(w.text.size());
        const bool whole =
            w.followedByTarget ? rest.starts_with(' ') : rest.empty() || rest.starts_with(" (");
        if (whole)
            return said[static_cast<size_t>(w.words)] + std::string(rest);
    }
    return std::string(what);
}

} // namespace

std::optional<std::string> normalisePortName(std::string_view candidate) {
    if (!candidate.starts_with("COM") || candidate.size() < 4)
        return std::nullopt;
    if (candidate[3] < '1' || candidate[3] > '9')
        return std::nullopt;
    if (candidate.size() == 4)
        return std::string(candidate);
    return std::string(candidate.substr(0, isDigit(candidate[4]) ? 5 : 4));
}

std::vector<std::string> friendlyNameCandidates(std::string_view friendlyName) {
    std::vector<std::string> found;
    for (size_t at = friendlyName.find("COM"); at != std::string_view::npos;
         at = friendlyName.find("COM", at + 1))
        found.emplace_back(friendlyName.substr(at, 5));
    return found;
}

void insertPort(std::vector<PortChoice>& list, PortChoice choice) {
    const int number = portNumber(choice.name);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (sameIgnoringCase(it->name, choice.name))
            return;
        if (number < portNumber(it->name)) {
            list.insert(it, std::move(choice));
            return;
        }
    }
    list.push_back(std::move(choice));
}

std::vector<PortChoice> buildPortList(std::span<const ports::PortEntry> ports) {
    std::vector<PortChoice> list;
    for (const ports::PortEntry& port : ports)
        addCandidate(list, tableName(port.name), port);
    for (const ports::PortEntry& port : ports)
        for (const std::string& candidate : friendlyNameCandidates(port.friendlyName))
            addCandidate(list, candidate, port);
    if (list.empty())
        list.push_back({"COM1", {}});
    return list;
}

size_t selectPort(std::span<const PortChoice> list, std::string_view stored) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == stored)
            return i;
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].unavailable)
            return i;
    return 0;
}

namespace {

// Without `said`, the library's words stay as they are.
std::string entryText(const PortChoice& choice, const PortWordsSaid* said) {
    std::string_view what = choice.description;
    // The friendly name's own "(COMn)" would only repeat the name in front of it.
    const std::string bracketed = " (" + choice.name + ")";
    if (what.ends_with(bracketed))
        what.remove_suffix(bracketed.size());
    if (what.empty())
        return choice.name;
    return choice.name + " \u2013 " + (said ? sayLibraryWords(what, *said) : std::string(what));
}

} // namespace

std::string displayText(const PortChoice& choice, const PortWordsSaid& said) {
    return entryText(choice, &said);
}

std::string displayText(const PortChoice& choice) {
    return entryText(choice, nullptr);
}

} // namespace wizard
