#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qsim {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

// The character frame one side of a serial line uses.
struct LineFrame {
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::none;
    std::uint8_t stopBits = 1;

    bool operator==(const LineFrame&) const = default;
    std::string text() const; // "115200-8N1"
};

// Bytes sent with frame `sender` as a UART set to `receiver` sees them. Equal speed, size and
// parity pass unchanged; otherwise the line levels are sampled bit by bit as a real receiver
// does, and characters with a framing or parity error arrive as 0 (what a Linux tty without
// PARMRK delivers).
std::vector<std::uint8_t> garble(std::span<const std::uint8_t> bytes, const LineFrame& sender,
                                 const LineFrame& receiver);

} // namespace qsim
