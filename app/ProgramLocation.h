// Where the running program file lies; the settings, libraries and help are found beside it.
#pragma once

#include <filesystem>

namespace app {

// The full path of the running program file (empty when the system does not tell).
std::filesystem::path programFilePath();

} // namespace app
