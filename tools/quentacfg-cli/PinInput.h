// The PIN change "OLD:NEW" from where no other user can read it: standard input, a file
// descriptor or an environment variable, instead of the command line that ps shows everyone.
#pragma once

#include "CommandLine.h"

#include <string>

namespace cli {

// "pin=OLD:NEW" for set's words, or nothing for no source. Throws UsageError when the source
// gives no line.
std::string readPinAssignment(const PinSource& source);

} // namespace cli
