// A new PIN for a module: four decimal digits, every one of 0000-9999 equally likely.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine {

// From the system's random source; empty, not an exception, when it has nothing to give: a
// PIN is drawn on worker threads too, where that must end one module's work, not the program.
std::string randomPin();

// The same from any source of 16-bit draws (nullopt: the source failed). Draws that would
// favour the low PINs are thrown away and drawn again.
std::string pinFromDraws(const std::function<std::optional<uint16_t>()>& draw);

} // namespace engine
