// Why a module's start-up failed, in the words every command uses.
#pragma once

#include "engine/EngineListener.h"

#include <string>

namespace cli {

// One sentence, ending with its full stop.
std::string startupText(engine::StartupFailure why);

} // namespace cli
