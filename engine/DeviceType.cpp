/*
 * Finds the device type by looking for known names inside the identification text, and turns a
 * type back into a name.
 */
#include "DeviceType.h"

#include <array>
#include <utility>

namespace engine {

namespace {
// "Quenta" is part of the longer names, so it has to come last.
constexpr std::array<std::pair<std::string_view, DeviceType>, 4> deviceNames{{
    {"QuentaX", DeviceType::quentaX},
    {"QuentaM", DeviceType::quentaM},
    {"QuentaK2", DeviceType::quentaK2},
    {"Quenta", DeviceType::quentaOther},
}};
} // namespace

DeviceType deviceTypeOf(std::string_view identification) {
    // The first hit wins, wherever it stands in the text: one with "QuentaK2" matches the third
    // entry before the shorter "Quenta" is tried. The search is case-sensitive.
    for (const auto& [name, type] : deviceNames) {
        if (identification.find(name) != std::string_view::npos)
            return type;
    }
    return DeviceType::unsupported;
}

std::string_view deviceTypeName(DeviceType type) {
    switch (type) {
    case DeviceType::quentaX:
        return "QuentaX";
    case DeviceType::quentaM:
        return "QuentaM";
    case DeviceType::quentaK2:
        return "QuentaK2";
    case DeviceType::quentaOther:
        return "Quenta";
    case DeviceType::unsupported:
        // Leaves the switch for the shared return, which also serves values outside the
        // enumerators.
        break;
    }
    return "unsupported";
}

} // namespace engine
