/*
 * Draws 16-bit values from getrandom until one falls below the fair limit, then formats its
 * remainder by 10 000 as the PIN; a failed draw ends it with an empty text.
 */
#include "engine/RandomPin.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace engine {
namespace {
constexpr uint32_t pinCount = 10000;
// The largest multiple of 10 000 that 16 bits hold: below it every PIN has six draws.
constexpr uint32_t fairLimit = (uint32_t{UINT16_MAX} + 1) / pinCount * pinCount;

std::optional<uint16_t> systemDraw() {
    uint16_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
        // An interrupted or short read starts over.
        if (got < 0 && errno != EINTR)
            return std::nullopt;
    }
}
} // namespace

std::string pinFromDraws(const std::function<std::optional<uint16_t>()>& draw) {
    for (;;) {
        const std::optional<uint16_t> value = draw();
        if (!value)
            return {};
        // Keeping 60000-65535 would give 0000-5535 a seventh draw.
        if (*value >= fairLimit)
            continue;
        char text[8];
        // A draw of 20042 gives 0042, leading zeros kept.
        std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(*value % pinCount));
        return text;
    }
}

std::string randomPin() {
    return pinFromDraws(systemDraw);
}

} // namespace engine
