// A module's words read back from the module itself and compared with what it should hold:
// after batch wrote them, and for a module that comes again after it was done.
#pragma once

#include "Json.h"
#include "engine/ModuleParameters.h"

#include <string>

namespace cli {

struct ReadBack {
    Json values = Json::object(); // {word: what the module answers}, null where it did not
    std::string mismatch;         // the first word that differs; empty when all match
};

// expected is {word: value} as a record's "written" holds it: bname and brad as text, the
// other words as numbers (codes). Every word is asked of the module; the serial words are
// taken from `serial` instead when it is given (the saved values identification read: while
// it is configured the module runs others).
ReadBack readBack(engine::ModuleParameters& p, const Json& expected,
                  const engine::SerialSettings* serial = nullptr);

} // namespace cli
