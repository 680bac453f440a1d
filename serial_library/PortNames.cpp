/*
 * Translates between COM names, device paths and network addresses. A COM name is reduced to its
 * number, looked up in the user's port map and, failing that, in a fixed table of tty names;
 * absolute paths and network addresses pass through unchanged. Nothing here checks that a device
 * exists. Failure shows as an empty string or optional, so callers must test for it.
 */
#include "PortNames.h"

#include "fileio/RegularFile.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace serwire {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The casts matter: tolower() is undefined for negative char values, which bytes above 127 can be.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (tolower(static_cast<unsigned char>(s[i])) !=
            tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// COM numbers firstCom to firstCom + count - 1 stand for prefix0 to prefix(count - 1).
struct Range {
    std::string_view prefix;
    int firstCom;
    int count;
};
// Both directions of the rule read this table. The number ranges must not overlap, or a device's
// number would not lead back to it.
constexpr Range fixedRule[] = {{"ttyS", 1, 32}, {"ttyUSB", 33, 16}, {"ttyACM", 49, 16}};

} // namespace

// Only the scheme is tested, in either case; the host and port after it are not.
bool isNetworkPort(std::string_view name) {
    return startsWithNoCase(name, networkScheme);
}

std::optional<int> comNumber(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    if (!startsWithNoCase(name, "COM"))
        return std::nullopt;
    name.remove_prefix(3);
    int n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    // The whole rest must be digits: "COM7x" stops early, "COM" has no number and a huge one
    // overflows, so all three give nothing. Leading zeros pass: "com007" is 7.
    if (ec != std::errc() || end != name.data() + name.size() || name.empty() || name[0] == '+' ||
        n < 1 || n > 255)
        return std::nullopt;
    return n;
}

std::vector<PortMapEntry> parsePortMap(std::string_view text) {
    std::vector<PortMapEntry> entries;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = line;
        // The first "#" ends the line wherever it stands, even inside a target.
        if (const auto hash = l.find('#'); hash != std::string_view::npos)
            l = l.substr(0, hash);
        // Split at the first "=", so a target may contain more of them.
        const auto eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto number = comNumber(trim(l.substr(0, eq)));
        const std::string_view target = trim(l.substr(eq + 1));
        if (!number || target.empty())
            continue;
        // A map names devices and network ports only: nothing relative, nothing to run.
        if (target.front() != '/' && !isNetworkPort(target))
            continue;
        // Duplicate numbers are kept in file order; lookups take the first. The target is copied
        // because the view points into line, which the next read overwrites.
        entries.push_back({*number, std::string(target)});
    }
    return entries;
}

// Chooses a path without checking that a file is there. An empty variable counts as unset, and the
// two folder variables must be absolute, while SERWIRE_PORTS is taken as given.
std::string portMapPath() {
    if (const char* p = getenv("SERWIRE_PORTS"); p != nullptr && *p != '\0')
        return p;
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/serwire/ports";
    if (const char* home = getenv("HOME"); home != nullptr && *home == '/')
        return std::string(home) + "/.config/serwire/ports";
    return {};
}

PortMap loadPortMap(const std::string& path) {
    if (path.empty())
        return {};
    const fileio::FileText file = fileio::readRegularFile(path);
    // A missing file is normal and gives no reason; other problems are reported in ignoredBecause,
    // with no entries.
    if (file.problem == fileio::FileProblem::missing)
        return {};
    if (file.problem != fileio::FileProblem::none)
        return {{}, fileio::describe(file)};
    return {parsePortMap(file.text), {}};
}

// COM35 falls in the range from 33, so it gives ttyUSB2; COM65 lies in no range and gives an empty
// string.
std::string fixedRuleDevice(int number, std::string_view devRoot) {
    for (const auto& r : fixedRule)
        if (number >= r.firstCom && number < r.firstCom + r.count)
            return std::string(devRoot) + "/" + std::string(r.prefix) +
                   std::to_string(number - r.firstCom);
    return {};
}

// "ttyUSB3" gives 33 + 3 = 36. "ttyUSB16" is past its range of 16, and "ttySAC0" matches the
// prefix ttyS but leaves "AC0", which is no number; both give nothing.
std::optional<int> fixedRuleNumber(std::string_view ttyName) {
    for (const auto& r : fixedRule) {
        if (ttyName.substr(0, r.prefix.size()) != r.prefix)
            continue;
        const std::string_view digits = ttyName.substr(r.prefix.size());
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
            n >= 0 && n < r.count)
            return r.firstCom + n;
    }
    return std::nullopt;
}

std::string resolvePortName(std::string_view name, const std::vector<PortMapEntry>& map,
                            std::string_view devRoot) {
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    if (isNetworkPort(name))
        return std::string(name);
    const auto number = comNumber(name);
    if (!number)
        return {};
    // The map comes before the fixed rule, so an entry for COM33 replaces ttyUSB0 under that
    // number.
    for (const auto& e : map)
        if (e.number == *number)
            return e.target;
    return fixedRuleDevice(*number, devRoot);
}

ResolvedPort resolvePort(std::string_view name) {
    ResolvedPort resolved;
    // A path, an address or an unusable name needs no map, so mapPath stays empty and the file is
    // not touched.
    if (!comNumber(name)) {
        resolved.target = resolvePortName(name, {});
        return resolved;
    }
    resolved.mapPath = portMapPath();
    PortMap map = loadPortMap(resolved.mapPath);
    resolved.mapIgnoredBecause = std::move(map.ignoredBecause);
    resolved.target = resolvePortName(name, map.entries);
    return resolved;
}

// 9 gives "COM9" and 10 gives "\\.\COM10"; comNumber() reads both forms back.
std::string comPortName(int number) {
    return number < 10 ? "COM" + std::to_string(number) : "\\\\.\\COM" + std::to_string(number);
}

} // namespace serwire
