// The pages a wizard can hold; mode 0 has two power pages, one for each module.
#pragma once

#include <cstddef>

namespace wizard {

enum class PageRole {
    welcome,
    comPort,
    firstPower,
    baudRate,
    portOff,
    reconnect,
    secondPower,
    test,
    completion,
    closing,
};

inline constexpr size_t pageRoleCount = static_cast<size_t>(PageRole::closing) + 1;

} // namespace wizard
