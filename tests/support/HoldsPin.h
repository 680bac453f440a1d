// Whether a text shows a PIN: the PIN as a word of its own. As part of a longer number (a time
// stamp, an address, a port) its four digits say nothing.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testing_support {

inline bool holdsPin(std::string_view text, std::string_view pin) {
    const auto alnum = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0;
    };
    for (auto at = text.find(pin); at != std::string_view::npos; at = text.find(pin, at + 1)) {
        const size_t end = at + pin.size();
        if ((at == 0 || !alnum(text[at - 1])) && (end == text.size() || !alnum(text[end])))
            return true;
    }
    return false;
}

} // namespace testing_support
