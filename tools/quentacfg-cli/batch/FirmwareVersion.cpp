/*
 * Splits version texts into numbers and compares those numbers from the left. Both public
 * functions use the same parser, so compareVersions gives none exactly when isVersion is false for
 * one of its texts.
 */
#include "FirmwareVersion.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace cli {

namespace {

std::optional<std::vector<unsigned long>> parts(std::string_view text) {
    // A module may pad its answer.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    std::vector<unsigned long> out;
    for (;;) {
        unsigned long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars skips no blanks and takes no sign for an unsigned type, and it reports a
        // number too large for it as an error. An empty rest fails here too, so "4." is refused
        // after its 4 was read.
        if (ec != std::errc() || end == text.data())
            return std::nullopt;
        out.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (text.empty())
            return out;
        if (text.front() != '.')
            return std::nullopt;
        text.remove_prefix(1);
    }
}

} // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    const auto x = parts(a);
    const auto y = parts(b);
    if (!x || !y)
        return std::nullopt;
    for (std::size_t i = 0; i < std::max(x->size(), y->size()); ++i) {
        // Parts are numbers, not decimals: "4.30" gives {4, 30} and "4.3" gives {4, 3}, so 4.30 is
        // the greater.
        const unsigned long p = i < x->size() ? (*x)[i] : 0;
        const unsigned long q = i < y->size() ? (*y)[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

bool isVersion(std::string_view text) {
    return parts(text).has_value();
}

} // namespace cli
