// Text from outside (a module, a device's sysfs strings) as UTF-8: well-formed UTF-8 stays as
// it is, any other byte is taken as Latin-1, so that no letter is lost either way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serwire {

std::string utf8Text(std::string_view bytes);

// utf8Text without control characters (C0, DEL, C1) and cut to `maxCharacters` characters:
// for a device's own strings, shown in lists and messages.
std::string printableUtf8(std::string_view bytes, std::size_t maxCharacters);

} // namespace serwire
