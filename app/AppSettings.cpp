/*
 * Loads settings from an INI file into the fields of AppSettings and writes them back. Loading and
 * saving first settle filePath, which they share. Reads go through readText, which loads the file
 * anew on each call, so load opens it once per value. Writes go through openForWriting, which
 * fills an IniFile from the current file before values are set and the whole is saved.
 */
#include "app/AppSettings.h"

#include "app/IniFile.h"
#include "app/ProgramLocation.h"
#include "app/SettingsLocation.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace app {
namespace {

constexpr std::string_view wizardSection = "WIZARD";
constexpr std::string_view sheetSection = "PROPSHEET";
constexpr std::string_view parameterSection = "PARAMETERS";

// Each missing or malformed number falls back by itself: a section holding only Width=500 gives
// -1, -1, 500 and 420.
void loadPlacement(AppSettings& s, std::string_view section, FramePlacement& p) {
    p.Left = s.readInt(section, "Left", -1);
    p.Top = s.readInt(section, "Top", -1);
    p.Width = s.readInt(section, "Width", 380);
    p.Height = s.readInt(section, "Height", 420);
}

void savePlacement(IniFile& file, std::string_view section, const FramePlacement& p) {
    file.setValue(section, "Left", std::to_string(p.Left));
    file.setValue(section, "Top", std::to_string(p.Top));
    file.setValue(section, "Width", std::to_string(p.Width));
    file.setValue(section, "Height", std::to_string(p.Height));
}

bool isFourDigitPin(std::string_view text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// An empty function selects programFilePath, since calling an empty std::function would throw.
// Nothing is called here, only once a path is needed.
AppSettings::AppSettings(std::function<std::filesystem::path()> programFile)
    : programFile_(programFile ? std::move(programFile) : programFilePath) {}

// A filePath set beforehand wins. If the program's path comes back empty, filePath stays empty and
// the next call asks again.
void AppSettings::ensureFilePath() {
    if (filePath.empty()) {
        const auto program = programFile_();
        if (!program.empty())
            filePath = settingsFileFor(program);
    }
}

bool AppSettings::load() {
    ensureFilePath();
    loadPlacement(*this, wizardSection, wizard);
    loadPlacement(*this, sheetSection, sheet);
    ComPort = readText(parameterSection, "ComPort", "COM1");
    AppMode = readInt(parameterSection, "AppMode", 0);
    FactoryPin = readText(parameterSection, "FactoryPin", defaultFactoryPin);
    // Text such as "12a4" gives way to the default too, so FactoryPin holds four digits after
    // load.
    if (!isFourDigitPin(FactoryPin))
        FactoryPin = defaultFactoryPin;
    // True means only that a path is known; if the file cannot be read, the fields hold their
    // fallbacks.
    return !filePath.empty();
}

bool AppSettings::save() {
    ensureFilePath();
    IniFile file;
    if (!openForWriting(file))
        return false;
    // All values in one replace of the file: one copy flushed to the disk, not one per value.
    savePlacement(file, wizardSection, wizard);
    savePlacement(file, sheetSection, sheet);
    file.setValue(parameterSection, "ComPort", ComPort);
    file.setValue(parameterSection, "AppMode", std::to_string(AppMode));
    return file.save(filePath);
}

// The empty fallback makes a missing key look like empty text. "420" is consumed to its end and
// gives 420, while "42px" stops at the p and gives the fallback.
int32_t AppSettings::readInt(std::string_view section, std::string_view key, int32_t fallback) {
    const std::string text = readText(section, key, {});
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Text that is not a whole decimal number, or one out of range, counts as missing.
    if (text.empty() || ec != std::errc() || ptr != end)
        return fallback;
    return value;
}

bool AppSettings::writeInt(std::string_view section, std::string_view key, int32_t value) {
    return writeText(section, key, std::to_string(value));
}

std::string AppSettings::readText(std::string_view section, std::string_view key,
                                  std::string_view fallback) {
    ensureFilePath();
    IniFile file;
    std::optional<std::string> value;
    if (!filePath.empty() && file.load(filePath))
        value = file.value(section, key);
    std::string text = value ? *value : std::string(fallback);
    // The cut counts bytes and applies to the fallback as well.
    if (text.size() > maxTextLength)
        text.resize(maxTextLength);
    return text;
}

bool AppSettings::writeText(std::string_view section, std::string_view key,
                            std::string_view value) {
    ensureFilePath();
    IniFile file;
    if (!openForWriting(file))
        return false;
    file.setValue(section, key, value);
    return file.save(filePath);
}

bool AppSettings::openForWriting(IniFile& file) {
    if (filePath.empty())
        return false;
    // A file that exists but cannot be read is not overwritten: that would lose its content.
    if (!file.load(filePath))
        return false;
    std::error_code ec;
    // With ec a failure does not throw; it is not checked here, so the caller's file.save has to
    // cope with a missing folder.
    std::filesystem::create_directories(filePath.parent_path(), ec);
    return true;
}

} // namespace app
