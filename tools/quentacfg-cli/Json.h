// Machine output: one JSON object per outcome, module text carried as proper UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace cli {

// Keys in the order they are set: people read the objects too.
using Json = nlohmann::ordered_json;

// Module bytes as UTF-8: well-formed UTF-8 stays as it is, any other byte is taken as Latin-1.
std::string utf8Text(std::string_view bytes);

// The object on one line, without its newline.
std::string jsonLine(const Json& object);

} // namespace cli
