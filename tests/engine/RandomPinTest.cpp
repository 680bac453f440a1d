/*
 * Checks that random PINs have four digits and that 16-bit draws are turned into PINs without
 * bias. The second test scripts the draws, so that rejected values and a failing source can be
 * forced.
 */
#include "engine/RandomPin.h"

#include <deque>
#include <gtest/gtest.h>

using engine::pinFromDraws;
using engine::randomPin;

TEST(RandomPin, EveryPinIsFourDecimalDigits) {
    for (int i = 0; i < 500; ++i) {
        const std::string pin = randomPin();
        ASSERT_EQ(pin.size(), 4u) << pin;
        for (const char c : pin)
            ASSERT_TRUE(c >= '0' && c <= '9') << pin;
    }
}

TEST(RandomPin, DrawsThatWouldFavourLowPinsAreDrawnAgain) {
    struct Case {
        std::deque<int> draws; // -1: the source fails
        const char* pin;
    };
    // 10007 leaves 7 after division by 10000, padded to "0007". 59999 is the last value accepted,
    // and a failing source gives an empty PIN.
    const Case cases[] = {
        {{0}, "0000"},
        {{7}, "0007"},
        {{10007}, "0007"},
        {{59999}, "9999"},
        // 60000-65535 would give 0000-5535 a seventh draw each.
        {{60000, 42}, "0042"},
        {{65535, 60000, 1234}, "1234"},
        {{-1}, ""},
        {{65535, -1}, ""},
    };
    for (const Case& c : cases) {
        std::deque<int> draws = c.draws;
        const std::string pin = pinFromDraws([&draws]() -> std::optional<uint16_t> {
            // A -1 is not taken off the queue, so the last check accepts it as a remainder.
            if (draws.empty() || draws.front() < 0)
                return std::nullopt;
            const auto value = static_cast<uint16_t>(draws.front());
            draws.pop_front();
            return value;
        });
        EXPECT_EQ(pin, c.pin) << "first draw " << c.draws.front();
        EXPECT_TRUE(draws.empty() || draws.front() < 0) << "every draw up to the PIN is used";
    }
}
