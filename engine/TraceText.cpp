/*
 * Builds a trace-ready copy of module text, cut at a length limit, with control bytes replaced and
 * the PIN left out.
 */
#include "TraceText.h"

namespace engine {

namespace {
constexpr std::string_view pinWord = "bpin=";
constexpr std::size_t maxShown = 120;
} // namespace

std::string traceText(std::string_view text) {
    std::string out;
    const auto pin = text.find(pinWord);
    // The cut falls just behind the '=', so "bpin=1234" comes out as "bpin=<hidden>".
    const std::string_view shown =
        pin == std::string_view::npos ? text : text.substr(0, pin + pinWord.size());
    for (const char c : shown.substr(0, maxShown)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '.' : c;
    }
    if (shown.size() > maxShown)
        out += "...";
    if (pin != std::string_view::npos)
        out += "<hidden>";
    return out;
}

} // namespace engine
