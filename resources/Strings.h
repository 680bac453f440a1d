// String tables, one per language, in id order.
#pragma once

#include <span>

namespace qcfgres {

struct StringEntry {
    int id;
    const char* text;
};

std::span<const StringEntry> englishStrings();
std::span<const StringEntry> germanStrings();

} // namespace qcfgres
