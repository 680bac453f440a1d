// Writing a checked plan of settings to an identified module, as set does it.
#pragma once

#include "Assignments.h"
#include "CliListener.h"
#include "engine/ModuleEngine.h"

namespace cli {

// The Bluetooth words one by one, then the serial words with the rest of the module's saved
// record in one transfer that saves it all. A refused word goes into the listener's failed
// list (a failed transfer as the empty word). Gives false when the port went away before the
// transfer, which is then not tried.
bool writePlan(engine::ModuleEngine& engine, CliListener& listener, const SetPlan& plan);

} // namespace cli
