// Module text made fit for a trace line: printable, and never a PIN.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Control bytes become '.', and whatever follows "bpin=" is hidden.
std::string traceText(std::string_view text);

} // namespace engine
