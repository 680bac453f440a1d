// A settings file, as the sheet saves it and set --from reads it:
//
//   # QuentaX settings
//   [serial]              # the serial words of set, values as set takes them
//   br = 115200
//   flc = 3
//
//   [bluetooth]
//   name = "Lab-1"        # the module's own name, as it is (no {n} as in a recipe)
//   brad = "0012F3A4B5C6" # "" clears it
//   bpsm = 1
//   brestr = 0
//
// The PIN is never in it: a file found on a bench would unlock every module set up from it.
#include "profiles/ModuleProfile.h"

#include "engine/BaudRates.h"
#include "profiles/ProfileTables.h"

#include <algorithm>

namespace profiles {

namespace {

const char* const onlyTables = "a settings file has only [serial] and [bluetooth]";

ModuleProfile read(TableReader& reader, const toml::table& root) {
    for (const auto& [keyAt, nodeAt] : inFileOrder(root)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        const toml::table* table = node.as_table();
        if (key == "pin")
            reader.fail(key.source(), "a settings file never holds the PIN (the value is not "
                                      "shown); the PIN is changed on its own");
        if (!table && (key == "serial" || key == "bluetooth"))
            reader.fail(key.source(),
                        std::string(key.str()) + " wants a table, not " + typeName(node.type()));
        if (!table)
            reader.fail(key.source(),
                        std::string(key.str()) + ": unknown key (" + onlyTables + ")");
        if (key == "serial")
            reader.readSerial(*table);
        else if (key == "bluetooth")
            reader.readBluetooth(*table, [&reader](const toml::key& name, const toml::node& value) {
                const std::string text = reader.stringValue(name, value);
                if (text.empty())
                    reader.fail(value.source(), "name: is empty (leave name out to keep the "
                                                "module's name)");
                reader.addWord(name, "bname", text, value.source());
            });
        else if (key == "firmware" || key == "module")
            reader.fail(key.source(), "[" + std::string(key.str()) +
                                          "] belongs in a batch recipe; " + onlyTables);
        else
            reader.fail(key.source(),
                        "unknown table [" + std::string(key.str()) + "] (" + onlyTables + ")");
    }
    ModuleProfile profile{reader.words()};
    if (profile.words.empty())
        throw FileError(reader.file().string() + ": the file holds no setting (" + onlyTables +
                        ", with set's words)");
    return profile;
}

// The codes a type's lists hold, where the types differ; every other word and value is
// offered by each type that has the word at all.
struct Offered {
    std::string_view word;
    std::vector<int32_t> older; // QuentaX, QuentaM
    std::vector<int32_t> newer; // QuentaK2 and later
};
const std::array<Offered, 3> differing{{
    {"ccts", {0, 1, 2}, {0, 1, 3}},
    {"cdcd", {0, 1, 2}, {0, 1, 4}},
    {"cdsr", {0, 1, 2}, {0, 1, 4}},
}};

bool olderType(engine::DeviceType type) {
    return type == engine::DeviceType::quentaX || type == engine::DeviceType::quentaM;
}

bool offers(engine::DeviceType type, std::string_view word, int32_t code) {
    const auto it = std::find_if(differing.begin(), differing.end(),
                                 [&](const Offered& o) { return o.word == word; });
    if (it == differing.end())
        return true;
    const std::vector<int32_t>& codes = olderType(type) ? it->older : it->newer;
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Only the older types and the K2 have a power-save mode.
bool hasWord(engine::DeviceType type, std::string_view word) {
    return word != "bpsm" || type != engine::DeviceType::quentaOther;
}

// A basic string, as a person would write it: the checked words hold no control characters,
// so only the quote and the backslash need escaping.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

ModuleProfile readProfile(const std::filesystem::path& file) {
    TableReader reader(file, FileKind::settings);
    const toml::table root = reader.parseFile();
    return read(reader, root);
}

ModuleProfile profileFromText(const std::string& text, const std::string& fileName) {
    TableReader reader(fileName, FileKind::settings);
    const toml::table root = reader.parseText(text);
    return read(reader, root);
}

std::string profileText(const SetPlan& plan, std::string_view heading) {
    std::string out;
    if (!heading.empty())
        out += "# " + std::string(heading) + "\n";
    if (!plan.serial.empty()) {
        out += "[serial]\n";
        for (const SerialAssignment& s : plan.serial) {
            // The rate reads better than its code; the reader takes either.
            const int32_t rate = s.word == "br" ? engine::baudOfCode(s.code) : 0;
            out += s.word + " = " + std::to_string(rate > 0 ? rate : s.code) + "\n";
        }
    }
    std::string bluetooth;
    for (const BluetoothAssignment& b : plan.bluetooth) {
        if (b.word == "bpin")
            continue;
        if (b.word == "bname")
            bluetooth += "name = " + quoted(b.value) + "\n";
        else if (b.word == "brad")
            bluetooth += "brad = " + quoted(b.value) + "\n";
        else
            bluetooth += b.word + " = " + b.value + "\n";
    }
    if (!bluetooth.empty())
        out += (plan.serial.empty() ? "" : "\n") + std::string("[bluetooth]\n") + bluetooth;
    return out;
}

Fitted fitTo(const SetPlan& plan, engine::DeviceType type) {
    Fitted fitted;
    for (const SerialAssignment& s : plan.serial) {
        if (offers(type, s.word, s.code))
            fitted.fits.serial.push_back(s);
        else
            fitted.lacking.push_back(s.word + "=" + std::to_string(s.code));
    }
    for (const BluetoothAssignment& b : plan.bluetooth) {
        if (hasWord(type, b.word))
            fitted.fits.bluetooth.push_back(b);
        else
            fitted.lacking.push_back(userWord(b.word) + "=" + b.value);
    }
    return fitted;
}

} // namespace profiles
