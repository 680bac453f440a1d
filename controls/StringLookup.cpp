#include "controls/StringLookup.h"

#include <utility>

namespace controls {
namespace {
// Set once at start-up on the user-interface thread, before any control exists.
StringLookup& current() {
    static StringLookup lookup;
    return lookup;
}
} // namespace

void setStringLookup(StringLookup lookup) {
    current() = std::move(lookup);
}

QString lookupString(int id) {
    const auto& lookup = current();
    return lookup ? lookup(id) : QString();
}

} // namespace controls
