// Whether a shared library file is whole before it is loaded: loading a cut one maps pages
// beyond its end, and the first touch of them kills the process with SIGBUS.
#pragma once

#include <filesystem>
#include <string>

namespace engine {

// Empty when the file is a whole ELF object of this machine's kind; else what is wrong with it.
std::string elfFileProblem(const std::filesystem::path& file);

} // namespace engine
