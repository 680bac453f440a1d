// The port map and port names: the input is a map, its lines are also tried as names.
#include "FuzzSupport.h"
#include "serial_library/PortNames.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace serwire;

namespace {

using fuzz::check;

// A name resolves to itself (a path or a network port), to a device or port of the map, to
// the fixed rule's device, or to nothing; never to a cut or changed name.
void resolveAndCheck(std::string_view name, const std::vector<PortMapEntry>& map) {
    const std::string resolved = resolvePortName(name, map, "/dev");
    if (!name.empty() && (name.front() == '/' || isNetworkPort(name))) {
        check(resolved == name);
        return;
    }
    const auto number = comNumber(name);
    check(number.has_value() || resolved.empty());
    if (!number)
        return;
    check(*number >= 1 && *number <= 255);
    check(comNumber(comPortName(*number)) == number);
    if (const std::string device = fixedRuleDevice(*number, ""); !device.empty())
        check(fixedRuleNumber(device.substr(1)) == number);
    bool mapped = false;
    for (const auto& e : map)
        mapped = mapped || (e.number == *number && e.target == resolved);
    check(mapped || resolved == fixedRuleDevice(*number, "/dev"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto map = parsePortMap(text);
    for (const auto& e : map) {
        check(e.number >= 1 && e.number <= 255);
        check(!e.target.empty() && (e.target.front() == '/' || isNetworkPort(e.target)));
    }
    resolveAndCheck(text, map);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        resolveAndCheck(line, map);
        if (const auto tty = fixedRuleNumber(line))
            check(*tty >= 1 && *tty <= 64);
        start = end + 1;
    }
    return 0;
}
