// What quentacfg-cli batch does to every module on the line, read from a TOML recipe.
#pragma once

#include "profiles/ModuleProfile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A recipe that cannot be used; the message names the file, the line and what is wrong, and
// never shows a PIN. The same as a settings file's, since both share their reader.
using RecipeError = profiles::FileError;

struct Recipe {
    // The image, and the version (as the module's i99 answers it) that the image carries: a
    // module that already answers this version is not flashed.
    struct Firmware {
        std::filesystem::path image; // as given, put beside the recipe when it was relative
        std::string version;
        // The module types the image is for, by their names ("QuentaX"); a module of another
        // type is left alone.
        std::vector<std::string> types;
        // Whether a module on a newer version than the image's is flashed all the same.
        bool downgrade = false;
    };
    struct Pin {
        enum class Kind { keep, fixed, random };
        Kind kind = Kind::keep;
        std::string old;     // the PIN the modules come with
        std::string fixed;   // Kind::fixed
        bool record = false; // the new PIN goes into the report
    };

    std::filesystem::path file;
    std::optional<Firmware> firmware;
    // Every word but the name and the PIN, as "word=value" for parseAssignments: checked when
    // the recipe is read, so a bad recipe stops the run before any port opens.
    std::vector<std::string> words;
    // "Line4-{n}" or "QX-{address}"; empty keeps each module's name.
    std::string namePattern;
    Pin pin;
    int waitSeconds = 60; // per module, from opening the port (or the previous module)
    // What the recipe allows but a line engineer should hear of before the run: "FILE:LINE:COL:
    // ..." each.
    std::vector<std::string> warnings;
};

// Throws RecipeError.
Recipe readRecipe(const std::filesystem::path& file);

// The name for one module: {n} is its number, {address} the last six hex digits of its
// address; {{ and }} are braces. The result is at most 31 bytes (checked by the recipe
// against the longest number and address).
std::string expandName(std::string_view pattern, int number, std::string_view address);

// The words to write to one module: the recipe's words, its name and its PIN. pin is the new
// PIN chosen for it (empty when the recipe keeps the PIN).
profiles::SetPlan planFor(const Recipe& recipe, int number, std::string_view address,
                          const std::string& pin);

} // namespace cli
