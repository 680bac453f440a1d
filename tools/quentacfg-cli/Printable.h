// Module text made safe for a terminal: control bytes (ESC, CSI, CR, ...) shown escaped, so
// that a module cannot move the cursor, recolour or clear the user's screen.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// As UTF-8 (see utf8Text), with C0 and C1 controls and DEL as \r, \n, \t, \xNN or \u00NN and
// the backslash doubled, so that every escape reads back unambiguously.
std::string printable(std::string_view text);

} // namespace cli
