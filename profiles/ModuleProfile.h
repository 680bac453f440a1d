// A module's settings kept in a file, in the words of a batch recipe's [serial] and
// [bluetooth] tables: written by the settings sheet, read back by it and by set --from.
// A settings file never holds the PIN.
#pragma once

#include "engine/DeviceType.h"
#include "profiles/Assignments.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace profiles {

// A file that cannot be used; the message names the file, the line and what is wrong, and
// never shows a PIN.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ModuleProfile {
    // "word=value" in the order of the file, each as set takes it; the name as bname=.
    std::vector<std::string> words;
};

// Throws FileError. fileName is what the messages call the text.
ModuleProfile readProfile(const std::filesystem::path& file);
ModuleProfile profileFromText(const std::string& text, const std::string& fileName);

// The file's text: [serial] then [bluetooth], each word once, in the plan's order; a
// heading, when given, becomes the first comment line. A PIN in the plan is left out.
std::string profileText(const SetPlan& plan, std::string_view heading = {});

// What a module of `type` has of a plan: the words and values it offers, and the others as
// "word=value" (a word its type lacks, or a value its lists do not hold).
struct Fitted {
    SetPlan fits;
    std::vector<std::string> lacking;
};
Fitted fitTo(const SetPlan& plan, engine::DeviceType type);

} // namespace profiles
