// How deep a TOML text nests, found without parsing it: the parser recurses once per level,
// so a text thousands of levels deep would overflow its stack before it could be refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace profiles {

// The first line (from 1) on which tables, arrays and the parts of dotted keys nest deeper
// than `limit`, or nothing when the text stays within it. A header [a.b] counts two levels,
// a key c.d below it two more, each inline table or array one more. Text that is no TOML is
// measured as far as it can be and left to the parser to refuse.
std::optional<std::size_t> lineNestedDeeperThan(std::string_view toml, std::size_t limit);

} // namespace profiles
