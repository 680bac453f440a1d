// Where controls fetch texts by string id; the program points it at its resource library.
#pragma once

#include <QString>
#include <functional>

namespace controls {

using StringLookup = std::function<QString(int id)>;

// Replaces the lookup; an empty function makes every id an empty text.
void setStringLookup(StringLookup lookup);
QString lookupString(int id);

} // namespace controls
