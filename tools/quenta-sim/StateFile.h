#pragma once

#include "ModuleSettings.h"

#include <map>
#include <string>

namespace qsim {

// What a module keeps across power cycles, stored per module name.
struct SavedState {
    Settings saved;
    std::string firmware;
    bool loaderStuck = false;
};

// A missing file is an empty state; lines that make no sense are skipped.
std::map<std::string, SavedState> loadStateFile(const std::string& path);
// Written to a temporary file and renamed, so a crash never leaves half a file.
bool saveStateFile(const std::string& path, const std::map<std::string, SavedState>& state);

} // namespace qsim
