// What a batch record says of a module's write: only what the exchange showed it to hold.
#pragma once

#include "CliListener.h"
#include "Json.h"
#include "PlanWriting.h"
#include "profiles/Assignments.h"

#include <string>

namespace cli {

// Sets written ({word: value} of the acknowledged words, never the PIN), refused, unknown and
// notSent (the other words by name), saved (null when "save" got no answer), pinChanged (null
// when the exchange cannot tell) and, with recordPin, pin (the module's new PIN, only when it
// took and saved it) or possiblePin (the PIN it may have when that is unknown). name becomes
// the new name once the module acknowledged it.
void recordWrite(Json& record, const profiles::SetPlan& plan, const PlanOutcome& outcome,
                 const std::string& pin, bool recordPin);

// Why a write that did not go through failed: a stable reason and a message for the user.
struct WriteFailure {
    std::string reason;
    std::string message;
};
WriteFailure writeFailure(const PlanOutcome& outcome, CliListener& listener);

} // namespace cli
