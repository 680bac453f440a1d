/*
 * Translates between codes and rates in both directions by searching one constant table, which is
 * also handed out for listing.
 */
#include "engine/BaudRates.h"

#include <algorithm>
#include <array>

namespace engine {
namespace {
constexpr std::array<BaudRate, 9> rates{{{1, 1200},
                                         {2, 2400},
                                         {3, 4800},
                                         {4, 9600},
                                         {5, 19200},
                                         {6, 38400},
                                         {7, 57600},
                                         {8, 115200},
                                         {9, 230400}}};
} // namespace

std::span<const BaudRate> baudRates() {
    // The span points into static storage, so it stays valid for the whole run.
    return rates;
}

int32_t baudOfCode(int32_t code) {
    const auto it =
        std::find_if(rates.begin(), rates.end(), [&](const BaudRate& r) { return r.code == code; });
    // Code 5 gives 19200; 0 and 10 are not in the table and give 0.
    return it != rates.end() ? it->rate : 0;
}

std::optional<int32_t> codeOfBaud(int32_t rate) {
    const auto it =
        std::find_if(rates.begin(), rates.end(), [&](const BaudRate& r) { return r.rate == rate; });
    // A rate outside the table, such as 14400, gives no value.
    if (it == rates.end())
        return std::nullopt;
    return it->code;
}

} // namespace engine
