// A recipe, as batch reads it:
//
//   # Line 4: QuentaX modules, firmware 4.30, 115200 baud with hardware flow control
//   [firmware]            # optional: without it no module is flashed
//   image = "qx-430.bin"  # relative to this file's folder
//   version = "4.30"      # as the module's i99 answers; a module already on it is not flashed
//   types = ["QuentaX"]   # the module types the image is for; others fail at identify
//   downgrade = false     # true: a module on a newer version is flashed too
//
//   [serial]              # any of set's serial words; values as set takes them
//   br = 115200           # integers or strings, br as code (8) or rate (115200)
//   flc = 3
//
//   [bluetooth]
//   name = "Line4-{n}"    # {n} the module's number, {address} the last 6 hex digits of its address
//   bpsm = 1              # also brad, brestr
//
//   [pin]                 # optional: without it the PIN is left as it is
//   old = "1234"          # the PIN the modules come with
//   new = "random"        # or four digits; random draws one per module from the system
//   record = true         # write the new PIN into the report (default false; random needs it)
//
//   [module]
//   wait = 60             # seconds a worker waits for each module to be switched on
//
// Everything is checked here, before a port opens: a recipe that passes stops no line halfway.
#include "Recipe.h"

#include "FirmwareVersion.h"
#include "engine/DeviceType.h"
#include "fileio/RegularFile.h"
#include "firmware/FirmwareFile.h"
#include "profiles/ProfileTables.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace cli {

namespace {

using profiles::inFileOrder;
using profiles::typeName;

// In bytes, not letters. readName holds the longest text a pattern can grow to against it, not the
// pattern as written.
constexpr size_t maxNameLength = 31;
// What {n} and {address} can grow to, so a pattern that fits here fits every module.
constexpr int largestNumber = 999999;
// Six digits are the most expandName puts in for {address}, whatever the length of the address it
// gets.
constexpr std::string_view longestAddress = "FFFFFF";

// The types a recipe may name. readTypes checks against this table and knownTypes lists it in the
// messages, so a type added here is accepted and shown at once.
constexpr std::array<engine::DeviceType, 4> moduleTypes{
    engine::DeviceType::quentaX, engine::DeviceType::quentaM, engine::DeviceType::quentaK2,
    engine::DeviceType::quentaOther};

// Turns one recipe file into a Recipe. The serial and Bluetooth words gather in tables_ while the
// tables are read, and read() fetches them at the end; everything else is written straight into
// the Recipe. The first problem found ends the reading through fail.
class Reader {
public:
    explicit Reader(std::filesystem::path file)
        : file_(file), tables_(std::move(file), profiles::FileKind::recipe) {}

    Recipe read() {
        const toml::table root = tables_.parseFile();

        Recipe recipe;
        recipe.file = file_;
        // Going through the tables in file order makes the first problem reported the one nearest
        // the top of the file, and keeps the words in the order they were written.
        for (const auto& [keyAt, nodeAt] : profiles::inFileOrder(root)) {
            const toml::key& key = *keyAt;
            const toml::node& node = *nodeAt;
            const toml::table* table = node.as_table();
            // A known name is told from an unknown one before its type is looked at, so that
            // serial = 3 is answered with "wants a table" and a stray key with the list of tables
            // there are.
            const bool known = key == "firmware" || key == "serial" || key == "bluetooth" ||
                               key == "pin" || key == "module";
            if (!table && known)
                fail(key.source(),
                     std::string(key.str()) + " wants a table, not " + typeName(node.type()));
            if (!table)
                fail(key.source(), std::string(key.str()) +
                                       ": unknown key (the recipe has only the tables [firmware], "
                                       "[serial], [bluetooth], [pin] and [module])");
            if (key == "firmware")
                readFirmware(*table, key.source(), recipe);
            else if (key == "serial")
                tables_.readSerial(*table);
            else if (key == "bluetooth")
                tables_.readBluetooth(*table, [&](const toml::key& name, const toml::node& value) {
                    // The pattern is kept apart from the words because it has no final value yet:
                    // planFor expands it for each module and only then makes a bname word of it.
                    recipe.namePattern = readName(name, value);
                });
            else if (key == "pin")
                readPin(*table, key.source(), recipe);
            else if (key == "module")
                readModule(*table, recipe);
            else
                fail(key.source(), "unknown table [" + std::string(key.str()) +
                                       "] (known: [firmware], [serial], [bluetooth], [pin], "
                                       "[module])");
        }

        // The words in the order the file gives them, as set would send them.
        recipe.words = tables_.words();

        // Judged by what was set, not by which tables are there: a recipe with only [module] wait,
        // or with an empty [serial], ends here as well.
        if (!recipe.firmware && recipe.words.empty() && recipe.namePattern.empty() &&
            recipe.pin.kind == Recipe::Pin::Kind::keep)
            throw RecipeError(file_.string() +
                              ": the recipe does nothing: it flashes no firmware and sets no word, "
                              "name or PIN");
        return recipe;
    }

private:
    std::string where(const toml::source_region& region) const { return tables_.where(region); }

    // Never returns. The readers rely on this: they use a pointer or value right after the check
    // that calls fail, without an else.
    [[noreturn]] void fail(const toml::source_region& region, const std::string& problem) const {
        tables_.fail(region, problem);
    }

    std::string stringValue(const toml::key& key, const toml::node& node) const {
        return tables_.stringValue(key, node);
    }

    // Checks a name pattern by expanding it once with the longest values, so that a name too long
    // is found now and not at some later module. "Line4-{n}" becomes "Line4-999999", which is 12
    // bytes of the 31 allowed. What is returned is the pattern itself, not the expansion.
    std::string readName(const toml::key& key, const toml::node& node) const {
        std::string pattern = stringValue(key, node);
        const auto problem = [&](const std::string& what) {
            fail(node.source(), "name: " + what);
        };
        if (pattern.empty())
            problem("is empty (leave name out to keep the modules' names)");
        if (profiles::hasControl(pattern))
            problem("has control characters");
        std::string longest;
        try {
            // A wrong brace or an unknown field throws from expandName without a place in the
            // file; problem adds the position of the value.
            longest = expandName(pattern, largestNumber, longestAddress);
        } catch (const std::invalid_argument& e) {
            problem(e.what());
        }
        if (longest.size() > maxNameLength)
            problem("'" + pattern + "' can grow to " + std::to_string(longest.size()) +
                    " bytes ({n} up to 6 digits, {address} 6), a module takes " +
                    std::to_string(maxNameLength) +
                    " (it counts bytes: a letter beyond ASCII takes two or more)");
        try {
            // Only whether this throws matters; the result is dropped. planFor sends the finished
            // name through the same parser, so a name it would refuse shows up here first.
            profiles::parseAssignments({"bname=" + longest});
        } catch (const std::invalid_argument& e) {
            problem(e.what());
        }
        return pattern;
    }

    // Reads into a local Firmware and hands it to the recipe only after all checks, so
    // recipe.firmware is set only when the table is complete. The three flags mark the required
    // keys; downgrade has none because it may be left out.
    void readFirmware(const toml::table& table, const toml::source_region& at, Recipe& recipe) {
        Recipe::Firmware firmware;
        bool haveImage = false;
        bool haveVersion = false;
        bool haveTypes = false;
        for (const auto& [keyAt, nodeAt] : inFileOrder(table)) {
            const toml::key& key = *keyAt;
            const toml::node& node = *nodeAt;
            if (key == "image") {
                const std::string image = stringValue(key, node);
                if (image.empty())
                    fail(node.source(), "image: is empty");
                // An absolute image path replaces the folder in front of it, as the path operator
                // does, so both kinds of path work.
                firmware.image = file_.parent_path() / image;
                std::error_code ec;
                // With the error code, a missing file comes back as a status instead of an
                // exception, and the message can point at the line in the recipe. Links are
                // followed: a link to a regular file passes.
                const auto status = std::filesystem::status(firmware.image, ec);
                if (!std::filesystem::exists(status))
                    fail(node.source(), "image: " + firmware.image.string() + " does not exist");
                if (!std::filesystem::is_regular_file(status))
                    fail(node.source(),
                         "image: " + firmware.image.string() + " is not a regular file");
                // Its size is all that is cheap to know now; the runner loads and checks it whole.
                const auto bytes = std::filesystem::file_size(firmware.image, ec);
                // A size that could not be read is no failure at this point; ec is asked first so
                // that bytes is used only when it holds a real size.
                if (!ec && bytes == 0)
                    fail(node.source(), "image: " + firmware.image.string() + ": " +
                                            firmware::describe(firmware::FileProblem::empty));
                if (!ec && bytes > firmware::FirmwareFile::maxSize)
                    fail(node.source(), "image: " + firmware.image.string() + ": " +
                                            firmware::describe(firmware::FileProblem::tooBig));
                haveImage = true;
            } else if (key == "version") {
                firmware.version = stringValue(key, node);
                if (firmware.version.empty())
                    fail(node.source(), "version: is empty");
                // Comes before the version check because that one quotes the text in its message,
                // and control characters should not get to the terminal that way.
                if (profiles::hasControl(firmware.version))
                    fail(node.source(), "version: has control characters");
                // It is compared with the modules' versions, so it must be one.
                if (!isVersion(firmware.version))
                    fail(node.source(), "version: '" + firmware.version +
                                            "' is no version of numbers and dots, such as 4.30");
                haveVersion = true;
            } else if (key == "types") {
                firmware.types = readTypes(key, node);
                haveTypes = true;
            } else if (key == "downgrade") {
                const auto* b = node.as_boolean();
                if (!b)
                    fail(node.source(), "downgrade wants true or false, not " +
                                            std::string(typeName(node.type())));
                firmware.downgrade = b->get();
            } else {
                fail(key.source(), std::string(key.str()) +
                                       ": unknown key in [firmware] (known: image, version, "
                                       "types, downgrade)");
            }
        }
        // Missing keys can be known only after the whole table was read. They have no place of
        // their own, so the message points at the table's header.
        if (!haveImage)
            fail(at, "[firmware] needs image");
        if (!haveVersion)
            fail(at, "[firmware] needs version (as the module's i99 answers)");
        if (!haveTypes)
            fail(at, "[firmware] needs types, the module types the image is for, such as "
                     "types = [\"QuentaX\"] (known: " +
                         knownTypes() + ")");
        recipe.firmware = std::move(firmware);
    }

    // Joins the names with commas, for the messages only.
    static std::string knownTypes() {
        std::string out;
        for (const auto type : moduleTypes)
            out += (out.empty() ? "" : ", ") + std::string(engine::deviceTypeName(type));
        return out;
    }

    // Returns the names as the file has them, in its order, with repeats kept. Each must equal a
    // name from deviceTypeName exactly, upper and lower case included.
    std::vector<std::string> readTypes(const toml::key& key, const toml::node& node) const {
        const auto* list = node.as_array();
        if (!list)
            fail(node.source(), "types wants a list of module types such as [\"QuentaX\"], not " +
                                    std::string(typeName(node.type())));
        if (list->empty())
            fail(node.source(),
                 "types: is empty; name the module types the image is for (" + knownTypes() + ")");
        std::vector<std::string> types;
        for (const toml::node& entry : *list) {
            const auto* name = entry.as_string();
            if (!name)
                fail(entry.source(), std::string(key.str()) + " wants module type names, not " +
                                         typeName(entry.type()));
            const bool known =
                std::any_of(moduleTypes.begin(), moduleTypes.end(), [&](engine::DeviceType t) {
                    return engine::deviceTypeName(t) == name->get();
                });
            if (!known)
                fail(entry.source(), "types: '" + name->get() +
                                         "' is no module type (known: " + knownTypes() + ")");
            types.push_back(name->get());
        }
        return types;
    }

    // Neither messages nor anything else here show a PIN: only its key and what is wrong.
    static bool fourDigits(std::string_view pin) {
        // Compares with the characters '0' to '9' directly, so the result does not depend on the
        // locale. The PIN stays text throughout, which keeps leading zeros: "0042" is four digits.
        return pin.size() == 4 &&
               std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // Takes strings only. A bare number is refused, as it could not carry leading zeros, and the
    // message names the type found and not the value.
    std::string pinValue(const toml::key& key, const toml::node& node) const {
        const auto* s = node.as_string();
        if (!s)
            fail(node.source(), std::string(key.str()) + " wants 4 digits in quotes, not " +
                                    typeName(node.type()));
        return s->get();
    }

    // Collects the keys first and checks how they fit together after the loop, because the file
    // may give old, new and record in any order. The recipe gets the result only when all of it
    // holds.
    void readPin(const toml::table& table, const toml::source_region& at, Recipe& recipe) {
        Recipe::Pin pin;
        // The nodes show which keys were present and where. For record this matters beyond the
        // position: a record = false that was written counts as a decision, a missing one does
        // not, and pin.record alone could not tell them apart.
        const toml::node* oldNode = nullptr;
        const toml::node* newNode = nullptr;
        const toml::node* recordNode = nullptr;
        for (const auto& [keyAt, nodeAt] : inFileOrder(table)) {
            const toml::key& key = *keyAt;
            const toml::node& node = *nodeAt;
            if (key == "old") {
                pin.old = pinValue(key, node);
                if (!fourDigits(pin.old))
                    fail(node.source(), "old: the PIN is not 4 digits");
                oldNode = &node;
            } else if (key == "new") {
                const std::string value = pinValue(key, node);
                if (value == "random") {
                    // The PIN itself is not drawn here; only the kind is noted, and planFor is
                    // later given the one chosen for each module.
                    pin.kind = Recipe::Pin::Kind::random;
                } else if (fourDigits(value)) {
                    pin.kind = Recipe::Pin::Kind::fixed;
                    pin.fixed = value;
                } else {
                    fail(node.source(), "new: wants \"random\" or 4 digits");
                }
                newNode = &node;
            } else if (key == "record") {
                const auto* b = node.as_boolean();
                if (!b)
                    fail(node.source(),
                         "record wants true or false, not " + std::string(typeName(node.type())));
                pin.record = b->get();
                recordNode = &node;
            } else {
                fail(key.source(),
                     std::string(key.str()) + ": unknown key in [pin] (known: old, new, record)");
            }
        }
        if (!newNode)
            fail(at, "[pin] needs new (leave [pin] out to keep the modules' PINs)");
        if (!oldNode)
            fail(at, "[pin] needs old, the PIN the modules come with");
        // A random PIN kept nowhere locks the module for good: leaving it out must be said.
        if (pin.kind == Recipe::Pin::Kind::random && !recordNode)
            fail(newNode->source(),
                 "new = \"random\" needs record = true: a random PIN that is not in the report is "
                 "known to nobody (record = false leaves it out on purpose)");
        // recordNode cannot be null here, since the check above has already ended the reading for
        // a random PIN without record. This is a warning and not a failure because the file asks
        // for it outright.
        if (pin.kind == Recipe::Pin::Kind::random && !pin.record)
            recipe.warnings.push_back(where(recordNode->source()) +
                                      "record = false: the random PINs will be known to nobody; "
                                      "a module is then reached again only by a factory reset");
        recipe.pin = std::move(pin);
    }

    // Without a wait key, waitSeconds keeps the value the Recipe started with.
    void readModule(const toml::table& table, Recipe& recipe) {
        for (const auto& [keyAt, nodeAt] : inFileOrder(table)) {
            const toml::key& key = *keyAt;
            const toml::node& node = *nodeAt;
            if (key != "wait")
                fail(key.source(),
                     std::string(key.str()) + ": unknown key in [module] (known: wait)");
            const auto* i = node.as_integer();
            if (!i)
                fail(node.source(),
                     "wait wants an integer, not " + std::string(typeName(node.type())));
            // The range is checked on TOML's 64-bit integer, before the cast to int below, so a
            // huge number cannot wrap into the permitted range.
            if (i->get() < 1 || i->get() > 3600)
                fail(node.source(),
                     "wait wants seconds from 1 to 3600, not " + std::to_string(i->get()));
            recipe.waitSeconds = static_cast<int>(i->get());
        }
    }

    // Must stay declared before tables_. Members are set up in this order, and the constructor
    // copies the path here before it moves it into tables_; the other way round this would copy
    // from a moved-from path.
    std::filesystem::path file_;
    profiles::TableReader tables_;
};

} // namespace

Recipe readRecipe(const std::filesystem::path& file) {
    return Reader(file).read();
}

// Builds a name in one pass from left to right. With number 7, "Line4-{n}" gives "Line4-7", and
// "{{n}}" gives the plain text "{n}" because doubled braces stand for themselves. What was put in
// is not searched again. A malformed pattern throws std::invalid_argument, and whether it does
// depends on the pattern alone, not on number or address.
std::string expandName(std::string_view pattern, int number, std::string_view address) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '}') {
            // The second brace is skipped here and the loop steps past the first; a single }
            // outside a field is an error.
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw std::invalid_argument("a } without its { (write }} for a brace)");
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        // A second { before the next } means the first was never closed, as in "{a{n}". When there
        // is no further {, reopen is npos, the largest value, and so never less than close.
        const auto close = pattern.find('}', i + 1);
        const auto reopen = pattern.find('{', i + 1);
        if (close == std::string_view::npos || reopen < close)
            throw std::invalid_argument("a { without its } (write {{ for a brace)");
        const std::string_view field = pattern.substr(i + 1, close - i - 1);
        if (field == "n") {
            out += std::to_string(number);
        } else if (field == "address") {
            std::string hex;
            for (const char a : address)
                if (std::isxdigit(static_cast<unsigned char>(a)))
                    hex += a;
            // Separators were dropped above, so only digits count: "12-34-56-78" leaves "12345678"
            // and gives "345678". An address with fewer than six digits goes in as it is, without
            // padding.
            out += hex.size() > 6 ? hex.substr(hex.size() - 6) : hex;
        } else {
            throw std::invalid_argument("unknown field {" + std::string(field) +
                                        "} (there are {n} and {address})");
        }
        // Leaves i on the closing brace; the loop's own step then moves past it.
        i = close;
    }
    return out;
}

// Makes the plan for one module: the recipe's words, then its name, then its PIN. The recipe is
// only read, so it can serve one module after another. The caller passes the new PIN, fixed or
// random, and an empty text when the recipe keeps the PIN.
profiles::SetPlan planFor(const Recipe& recipe, int number, std::string_view address,
                          const std::string& pin) {
    std::vector<std::string> words = recipe.words;
    // Stands outside the try below: readName has already put this pattern through expandName, so
    // its braces are known to be right.
    if (!recipe.namePattern.empty())
        words.push_back("bname=" + expandName(recipe.namePattern, number, address));
    const bool changesPin = recipe.pin.kind != Recipe::Pin::Kind::keep;
    // Both sides must agree: a PIN is given exactly when the recipe changes it. Anything else is a
    // mistake in the calling code and not in the recipe, hence logic_error and not RecipeError.
    if (changesPin != !pin.empty())
        throw std::logic_error(changesPin ? "the recipe changes the PIN but none was chosen"
                                          : "the recipe keeps the PIN but one was chosen");
    // The word carries the old PIN and the new one, parted by a colon: old "1234" and new "5678"
    // give "pin=1234:5678".
    if (changesPin)
        words.push_back("pin=" + recipe.pin.old + ":" + pin);
    try {
        return profiles::parseAssignments(words);
    } catch (const std::invalid_argument& e) {
        // The parser knows neither file nor module, so both are added here, and callers get the
        // same error type as for a recipe that cannot be read.
        throw RecipeError(recipe.file.string() + ": module " + std::to_string(number) + ": " +
                          e.what());
    }
}

} // namespace cli
