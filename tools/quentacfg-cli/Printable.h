// Module text made safe for a terminal: control bytes shown as '?'.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string printable(std::string_view text);

} // namespace cli
