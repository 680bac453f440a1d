// Members of the module family, told apart by their identification text.
#pragma once

#include <string_view>

namespace engine {

enum class DeviceType : int {
    unsupported = 0,
    quentaX = 1,
    quentaM = 2,
    quentaK2 = 3,
    quentaOther = 4,
};

DeviceType deviceTypeOf(std::string_view identification);
std::string_view deviceTypeName(DeviceType type);

} // namespace engine
