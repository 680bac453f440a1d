/*
 * Gives each start-up failure of the engine its fixed sentence, without a line break or a hint on
 * what to do next, which a caller can append.
 */
#include "StartupText.h"

namespace cli {

std::string startupText(engine::StartupFailure why) {
    switch (why) {
    case engine::StartupFailure::noPrompt:
        return "the module started but did not answer the escape with its configuration prompt "
               "within 3 s.";
    case engine::StartupFailure::errorAnswer:
        return "the module answered a command of its start-up with an error.";
    case engine::StartupFailure::wentSilent:
        return "the module answered and then stopped answering during its start-up (switched "
               "off, or the line is disturbed).";
    case engine::StartupFailure::noAddress:
        return "the module did not tell its Bluetooth address during its start-up.";
    }
    // Reached only by a value that none of the cases names.
    return "the module's start-up failed.";
}

} // namespace cli
