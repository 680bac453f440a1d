// Machine output: one JSON object per outcome, module text carried as proper UTF-8.
#pragma once

#include "serial_library/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace cli {

// Keys in the order they are set: people read the objects too.
using Json = nlohmann::ordered_json;

// Module bytes as UTF-8, as the library reads a device's strings.
using serwire::utf8Text;

// The object on one line, without its newline.
std::string jsonLine(const Json& object);

} // namespace cli
