// Where the settings file lives: beside the program, or in the user's configuration folder
// when the program's folder cannot be written (an installed copy).
#pragma once

#include <filesystem>

namespace app {

// "<folder>/<program file name in lower case, '.exe' → '.ini'>"; a name without ".exe" gets
// ".ini" appended so that the settings file is never the program itself.
std::filesystem::path settingsFileBeside(const std::filesystem::path& programFile);

// $XDG_CONFIG_HOME/QuentaCfg/<file name>, or ~/.config/QuentaCfg/<file name>.
std::filesystem::path userSettingsFile(const std::filesystem::path& fileName);

// Put beside the program by the install only. An installed folder may well be writable (for
// root, or under a user's own prefix), yet settings in it would be shared by every user and
// left behind by an uninstall.
inline constexpr const char* installedCopyMarker = "quentacfg.installed";

// The file beside the program when its folder is writable and not an installed copy, else
// the user's one.
std::filesystem::path settingsFileFor(const std::filesystem::path& programFile);

} // namespace app
