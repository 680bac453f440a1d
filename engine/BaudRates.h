// The baud rates a Quenta module takes, by the codes of its br word.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace engine {

struct BaudRate {
    int32_t code;
    int32_t rate;
};

// Codes 1 to 9, 1200 to 230400 baud, the slowest first. The K2's 0 (the rate of the device on
// its cable) is no rate and not among them.
std::span<const BaudRate> baudRates();

// The rate of a br code, 0 for a code without one.
int32_t baudOfCode(int32_t code);

// The br code of a rate the module takes.
std::optional<int32_t> codeOfBaud(int32_t rate);

} // namespace engine
