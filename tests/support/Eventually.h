// Waiting for a condition that no event reports: checked again and again until it holds.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Generous: the suites run side by side, sanitized too.
inline constexpr std::chrono::milliseconds kPatience{15000};

// True as soon as `holds()` is; false once `limit` passed without it.
template <class Condition>
bool eventually(Condition&& holds, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace testing_support
