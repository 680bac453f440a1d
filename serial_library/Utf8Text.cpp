/*
 * Turns bytes of unknown encoding into well-formed UTF-8. At each position sequenceLength decides
 * whether a valid sequence starts there; utf8Text copies such a sequence whole and re-encodes any
 * other byte as Latin-1. printableUtf8 filters the output of utf8Text, so its steps land on whole
 * characters and the cut never splits one.
 */
#include "Utf8Text.h"

#include <algorithm>

namespace serwire {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t sequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    // text must not be empty; both callers make sure of that.
    const unsigned char b = byte(0);
    if (b < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form and ED A0 80 a surrogate, so the second byte's range
        // is narrowed for these two.
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string utf8Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const size_t n = sequenceLength(bytes); n != 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes.front());
        // Only bytes from 0x80 up get here, as ASCII counts as a sequence of one. 0xE9 becomes C3
        // A9.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
        bytes.remove_prefix(1);
    }
    return out;
}

std::string printableUtf8(std::string_view bytes, std::size_t maxCharacters) {
    const std::string text = utf8Text(bytes);
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size() && characters < maxCharacters;) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n =
            std::max<std::size_t>(1, sequenceLength(std::string_view(text).substr(i)));
        // The C1 controls U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        const bool control =
            b < 0x20 || b == 0x7F ||
            (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (!control) {
            out.append(text, i, n);
            ++characters;
        }
        i += n;
    }
    return out;
}

} // namespace serwire
