/*
 * Copies text byte by byte and writes control characters as visible escapes. utf8Text runs first,
 * so that the loop can recognise a C1 control by its two UTF-8 bytes, C2 and then 80 to 9F.
 */
#include "Printable.h"

#include "Json.h"

#include <cstdio>

namespace cli {

std::string printable(std::string_view text) {
    const std::string utf8 = utf8Text(text);
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char escaped[8];
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out += escaped;
        } else if (b == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, CSI among them.
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          static_cast<unsigned char>(utf8[i + 1]));
            out += escaped;
            // The second byte is already part of the escape.
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

} // namespace cli
