/*
 * Turns the ports the library reports, and a port the user typed, into the list the user chooses
 * from. buildPortList passes each port's own name and then the candidates in its friendly name
 * through normalisePortName, and insertPort keeps the results sorted and free of duplicates.
 * keepTypedPort has to come after that, because insertPort reads the names already listed as "COM"
 * and digits, which a typed path is not. selectPort then finds the entry to preselect, and
 * displayText words an entry for the user.
 */
#include "wizard/PortList.h"

#include "ports/PortList.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace wizard {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Expects a name as normalisePortName returns it: three characters are skipped and the rest are
// taken as digits without a check, so "COM12" gives 12. A name of fewer than three characters
// would make substr throw.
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
// The comparison is case-sensitive, which keeps "Serial Port" (a bare kind) apart from "Serial
// port" (followed by a device). `words` is the index into PortWordsSaid, so the enumeration and
// that array must keep the same order.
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
        // A product name may merely begin with the same words, so what follows decides. "USB
        // Serial Device (COM5)" is translated and keeps " (COM5)", while "USB Serial Device Pro"
        // is returned as it came.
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
    // The fifth character exists here, since shorter names have already returned. "COM12" keeps
    // all five characters; "COM5)", cut from a friendly name, keeps four and loses the bracket.
    return std::string(candidate.substr(0, isDigit(candidate[4]) ? 5 : 4));
}

std::vector<std::string> friendlyNameCandidates(std::string_view friendlyName) {
    std::vector<std::string> found;
    // substr stops at the end of the text, so a name ending in "COM5" gives a candidate of four
    // characters. Candidates are raw: "COMPACT" yields "COMPA", which normalisePortName refuses
    // later.
    for (size_t at = friendlyName.find("COM"); at != std::string_view::npos;
         at = friendlyName.find("COM", at + 1))
        found.emplace_back(friendlyName.substr(at, 5));
    return found;
}

void insertPort(std::vector<PortChoice>& list, PortChoice choice) {
    const int number = portNumber(choice.name);
    // One pass is enough because the list is sorted: an equal name is met before any larger
    // number. The entry already there wins and keeps its own description and availability.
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
    // Own names need a complete pass first, because the first entry for a name stays. Otherwise a
    // "COM5" mentioned in another port's friendly name could take the place of the real COM5 and
    // its description.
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
    // The stored port is not listed, so the first entry without an `unavailable` reason is taken.
    // If every entry has one, the result is index 0, which is why the list must not be empty.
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
    // For COM5, "USB Serial Device (COM5)" is cut to "USB Serial Device". Brackets naming a
    // different port stay, and a description that was nothing but the brackets leaves the name
    // alone.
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

namespace wizard {
namespace {

// The settings keep up to 259 characters; no name part of a path may be longer than 255.
constexpr size_t maxTypedLength = 255;
constexpr std::string_view deviceRoot = "/dev/";
constexpr std::string_view networkScheme = "rfc2217://";

bool isAsciiLetterOrDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool hasNetworkScheme(std::string_view text) {
    return text.size() >= networkScheme.size() &&
           sameIgnoringCase(text.substr(0, networkScheme.size()), networkScheme);
}

// Every part a plain name, as udev gives them (by-id and by-path names have ".", "-", "_",
// ":" and "+"): no empty, "." or ".." part that would lead out of /dev, no blank, quote or
// control character.
bool isPlainDevicePath(std::string_view text) {
    if (!text.starts_with(deviceRoot))
        return false;
    std::string_view rest = text.substr(deviceRoot.size());
    // Takes one part per round. For "/dev/serial/by-id/x" these are "serial", "by-id" and "x".
    // "/dev/" alone, a doubled slash and a trailing slash each give an empty part and are refused.
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) {
                return isAsciiLetterOrDigit(c) ||
                       std::string_view("._-+:@").find(c) != std::string_view::npos;
            }))
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    for (;;) {
        const size_t dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return isAsciiLetterOrDigit(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        host.remove_prefix(dot + 1);
    }
}

bool isIpv6Literal(std::string_view host) {
    return host.find(':') != std::string_view::npos &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
}

// The text must already have passed hasNetworkScheme, as the scheme is cut off by length alone.
// Both branches leave `rest` at what follows the host: "[::1]:2217" and "host:2217" both become
// ":2217".
bool isNetworkAddress(std::string_view text) {
    std::string_view rest = text.substr(networkScheme.size());
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || !isIpv6Literal(rest.substr(1, close - 1)))
            return false;
        rest.remove_prefix(close + 1);
    } else {
        // An IPv6 address has colons of its own, so without brackets the first colon ends the host
        // and the remainder fails the digit check below.
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos || !isHostName(rest.substr(0, colon)))
            return false;
        rest.remove_prefix(colon);
    }
    if (!rest.starts_with(':'))
        return false;
    const std::string_view port = rest.substr(1);
    // Five digits at most means from_chars cannot overflow the int, and refusing a leading zero
    // also rules out port 0. That leaves only the upper limit to test: 65535 passes, 65536 does
    // not.
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        !std::all_of(port.begin(), port.end(), isDigit))
        return false;
    int number = 0;
    std::from_chars(port.data(), port.data() + port.size(), number);
    return number <= 65535;
}

} // namespace

TypedPort classifyTypedPort(std::string_view text) {
    // The scheme is matched in any case. Once the text begins like one of the two forms, an error
    // in it, or too great a length, gives that form's own "bad" value; "COM5" and empty text fall
    // through to notAPort.
    if (hasNetworkScheme(text))
        return text.size() <= maxTypedLength && isNetworkAddress(text)
                   ? TypedPort::networkPort
                   : TypedPort::badNetworkAddress;
    if (text.starts_with('/'))
        return text.size() <= maxTypedLength && isPlainDevicePath(text) ? TypedPort::devicePath
                                                                        : TypedPort::badDevicePath;
    return TypedPort::notAPort;
}

void keepTypedPort(std::vector<PortChoice>& list, std::string_view stored) {
    if (!isTypedPort(stored))
        return;
    // The comparison is exact, as in selectPort, so the stored text is sure to be found there
    // afterwards. The new entry has no description, and displayText shows just its name.
    if (std::none_of(list.begin(), list.end(),
                     [&](const PortChoice& choice) { return choice.name == stored; }))
        list.push_back({std::string(stored), {}});
}

} // namespace wizard
