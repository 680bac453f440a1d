/*
 * Finds the running program through Linux's /proc/self/exe link, reporting failure as an empty
 * path.
 */
#include "app/ProgramLocation.h"

#include <system_error>

namespace app {

std::filesystem::path programFilePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

} // namespace app
