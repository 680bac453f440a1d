// The INI reader: the input is the file, then a change to it. A value written reads back as
// written, whatever the file held, and changes no other key.
#include "FuzzSupport.h"
#include "app/IniFile.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using fuzz::check;

// The keys the program reads and writes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKeys = {{
    {"PARAMETERS", "ComPort"},
    {"PARAMETERS", "AppMode"},
    {"WIZARD", "Left"},
    {"WIZARD", "Width"},
    {"PROPSHEET", "Top"},
    {"PROPSHEET", "Height"},
}};

// Builds the text a value should read back as: line breaks turn into spaces, then blanks go from
// both ends. "\n a\nb \r" gives "a b", since the inner break stays as a space.
std::string trimmed(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    const auto first = s.find_first_not_of(" \t\r");
    // An all-blank value gives an empty string, so the key must still be found, holding nothing.
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("quentacfg.ini");
    FuzzedDataProvider in(data, size);
    const size_t which = in.ConsumeIntegralInRange<size_t>(0, kKeys.size() - 1);
    const std::string value = in.ConsumeRandomLengthString(200);
    // Taken last, because it uses up the rest of the input.
    const auto text = in.ConsumeRemainingBytes<uint8_t>();

    app::IniFile ini;
    check(ini.load(file.write(text)));
    // Read before setValue, as the reference for the untouched keys. An absent key is nullopt and
    // must stay absent, not turn empty.
    std::array<std::optional<std::string>, kKeys.size()> before;
    for (size_t i = 0; i < kKeys.size(); ++i)
        before[i] = ini.value(kKeys[i].first, kKeys[i].second);

    ini.setValue(kKeys[which].first, kKeys[which].second, value);
    app::IniFile again;
    check(again.load(
        file.write({reinterpret_cast<const uint8_t*>(ini.text().data()), ini.text().size()})));
    // Checks the changed object and the one loaded from its written text, so a fault in either
    // setValue or the round trip shows.
    for (const app::IniFile* f : {&ini, &again}) {
        for (size_t i = 0; i < kKeys.size(); ++i) {
            const auto now = f->value(kKeys[i].first, kKeys[i].second);
            if (i == which)
                check(now == trimmed(value));
            else
                check(now == before[i]);
        }
    }
    return 0;
}
