// An initialisation file of sections and key=value lines, read and changed in place: keys,
// sections, comments and blank lines that are not touched stay exactly as they were.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class IniFile {
public:
    // A missing file reads as empty; false for a file that exists but cannot be read, and for
    // anything that is not a regular file of at most 1 MiB.
    bool load(const std::filesystem::path& path);
    bool save(const std::filesystem::path& path) const;

    // Section and key names compare without regard to case; the value is trimmed.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;

private:
    std::vector<std::string> lines_;
};

} // namespace app
