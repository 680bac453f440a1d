// The folder of the running program, where the libraries it loads lie.
#pragma once

#include <filesystem>

namespace engine {

// Empty when /proc/self/exe cannot be read.
std::filesystem::path programFolder();

} // namespace engine
