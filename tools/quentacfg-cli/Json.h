// Text made safe inside a JSON document.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text in quotes; module bytes that are not ASCII are taken as Latin-1.
std::string jsonString(std::string_view text);

} // namespace cli
