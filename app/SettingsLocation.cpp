/*
 * Chooses the path of the settings file without creating anything. settingsFileFor derives the
 * name from the program's, then keeps it beside the program or moves it to the user's
 * configuration folder.
 */
#include "app/SettingsLocation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace app {

std::filesystem::path settingsFileBeside(const std::filesystem::path& programFile) {
    std::string name = programFile.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool replaced = false;
    // The search resumes behind each replacement, so "Tool.EXE", already in lower case here,
    // becomes "tool.ini".
    for (size_t at = name.find(".exe"); at != std::string::npos; at = name.find(".exe", at + 4)) {
        name.replace(at, 4, ".ini");
        replaced = true;
    }
    if (!replaced)
        name += ".ini";
    return programFile.parent_path() / name;
}

std::filesystem::path userSettingsFile(const std::filesystem::path& fileName) {
    std::filesystem::path base;
    // A relative value is ignored, as the XDG rules ask.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            // Without a usable HOME the password database decides, and /tmp is the last resort.
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / "QuentaCfg" / fileName;
}

std::filesystem::path settingsFileFor(const std::filesystem::path& programFile) {
    const auto beside = settingsFileBeside(programFile);
    const auto folder = beside.parent_path();
    std::error_code ec;
    // With an error code, exists reports trouble as false instead of throwing.
    const bool installed =
        !folder.empty() && std::filesystem::exists(folder / installedCopyMarker, ec);
    if (!folder.empty() && !installed && ::access(folder.c_str(), W_OK) == 0)
        return beside;
    return userSettingsFile(beside.filename());
}

} // namespace app
