// The program's settings between runs: the port last used, the wizard mode and where the
// wizard and the settings sheet were last placed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace app {

class IniFile;

struct FramePlacement {
    int32_t Left;
    int32_t Top;
    int32_t Width;
    int32_t Height;
};

class AppSettings {
public:
    static constexpr size_t maxTextLength = 259;

    // The program file whose settings these are; by default the running program.
    explicit AppSettings(std::function<std::filesystem::path()> programFile = {});

    std::filesystem::path filePath;
    FramePlacement wizard{};
    FramePlacement sheet{};
    std::string ComPort;
    int32_t AppMode = 0;
    // The PIN every module has from the factory. Read when the file names one (four digits);
    // never written, so a new file holds only the keys above.
    std::string FactoryPin{defaultFactoryPin};
    static constexpr std::string_view defaultFactoryPin = "7294";

    bool load();
    bool save();

    int32_t readInt(std::string_view section, std::string_view key, int32_t fallback);
    bool writeInt(std::string_view section, std::string_view key, int32_t value);
    std::string readText(std::string_view section, std::string_view key, std::string_view fallback);
    bool writeText(std::string_view section, std::string_view key, std::string_view value);

private:
    void ensureFilePath();
    // The file as it is now, to be changed and saved; false when it must not be replaced.
    bool openForWriting(IniFile& file);
    std::function<std::filesystem::path()> programFile_;
};

} // namespace app
