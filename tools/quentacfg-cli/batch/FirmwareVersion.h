// Firmware versions as a module's i99 answers them ("4.30", "5.02"), compared by their numbers.
#pragma once

#include <optional>
#include <string_view>

namespace cli {

// Each dot-separated part is a whole number and the parts compare from the left, a missing
// part counting as 0: the family counts its minor versions up (4.09, 4.10), so 4.10 is newer
// than 4.9, 5.02 newer than 4.30, and 5 the same as 5.0. None when either text is no such
// version (empty, letters, a sign, two dots in a row).
std::optional<int> compareVersions(std::string_view a, std::string_view b);

bool isVersion(std::string_view text);

} // namespace cli
