// Replaces a file's whole content so that readers see either the old or the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace app {

// Writes `contents` to a temporary file beside `path`, flushes it to the disk and renames it
// over `path`. `beforeRename` runs between the two steps (tests interrupt there).
// False when any step fails; `path` is then unchanged.
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           const std::function<void()>& beforeRename = {});

} // namespace app
