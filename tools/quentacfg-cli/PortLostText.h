// What the user is told when the port goes away under a command, in every command alike.
#pragma once

#include <string_view>

namespace cli {

inline constexpr std::string_view portLostText =
    "the port went away: the adapter was unplugged or the network port closed";

} // namespace cli
