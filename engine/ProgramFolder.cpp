/*
 * Resolves the kernel's link to the executable, so the working directory doesn't matter.
 */
#include "ProgramFolder.h"

namespace engine {

std::filesystem::path programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace engine
