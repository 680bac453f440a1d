#include "TraceText.h"

namespace engine {

namespace {
constexpr std::string_view kPinWord = "bpin=";
constexpr std::size_t kMaxShown = 120;
} // namespace

std::string traceText(std::string_view text) {
    std::string out;
    const auto pin = text.find(kPinWord);
    const std::string_view shown =
        pin == std::string_view::npos ? text : text.substr(0, pin + kPinWord.size());
    for (const char c : shown.substr(0, kMaxShown)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '.' : c;
    }
    if (shown.size() > kMaxShown)
        out += "...";
    if (pin != std::string_view::npos)
        out += "<hidden>";
    return out;
}

} // namespace engine
