/*
 * Keeps each module's lasting settings in a text file, where a [name] line opens a section and the
 * key=value lines under it fill that module's entry. The saver writes a fixed list of words plus
 * firmware and loader, while the loader hands any other key it meets to forceWord. Saving goes
 * through a second file, so the old one stays until the new one is written.
 */
#include "StateFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qsim {

namespace {
// Only the saver walks these two lists, so a setting missing from both is not stored. Each word
// except bpin must be one readWord knows, because its result is dereferenced unchecked.
constexpr const char* textWords[] = {"brad", "bname", "bpin"};
constexpr const char* numberWords[] = {"br",   "dbits", "sbits", "prty", "flc",    "ccts", "cdcd",
                                       "cdsr", "cdtr",  "cmds",  "bpsm", "brestr", "cri"};
} // namespace

std::map<std::string, SavedState> loadStateFile(const std::string& path) {
    std::map<std::string, SavedState> state;
    std::ifstream in(path);
    std::string line;
    SavedState* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            // "[m1]" has size 4, so substr(1, 2) gives "m1". Map entries do not move on insertion,
            // so the pointer stays valid, and a repeated section adds to the same entry.
            current = &state[line.substr(1, line.size() - 2)];
            continue;
        }
        auto eq = line.find('=');
        if (!current || eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "firmware") {
            current->firmware = value;
        } else if (key == "loader") {
            current->loaderStuck = value == "stuck";
        } else {
            forceWord(current->saved, key, value);
        }
    }
    return state;
}

bool saveStateFile(const std::string& path, const std::map<std::string, SavedState>& state) {
    std::ostringstream out;
    out << "# quenta-sim: settings the modules keep across power cycles\n";
    for (const auto& [name, s] : state) {
        out << "[" << name << "]\n";
        for (const char* w : numberWords) {
            out << w << "=" << *readWord(s.saved, w) << "\n";
        }
        for (const char* w : textWords) {
            out << w << "=" << (std::string(w) == "bpin" ? s.saved.bpin : *readWord(s.saved, w))
                << "\n";
        }
        out << "firmware=" << s.firmware << "\n";
        out << "loader=" << (s.loaderStuck ? "stuck" : "ok") << "\n";
    }
    const std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream before the rename. Flushing first brings buffered
        // write errors out in the check, and a failure leaves the file at path untouched.
        std::ofstream f(tmp, std::ios::trunc);
        f << out.str();
        f.flush();
        if (!f) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace qsim
