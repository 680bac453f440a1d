#include "app/IniFile.h"

#include "app/AtomicFile.h"
#include "fileio/RegularFile.h"

#include <algorithm>
#include <sstream>

namespace app {
namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The name of a "[section]" line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

bool isComment(std::string_view line) {
    line = trim(line);
    return line.empty() || line.front() == ';' || line.front() == '#';
}

// The key of a "key=value" line that is not a comment or a section.
std::optional<std::string_view> keyName(std::string_view line) {
    if (isComment(line) || sectionName(line))
        return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(0, eq));
}

} // namespace

bool IniFile::load(const std::filesystem::path& path) {
    lines_.clear();
    // A FIFO, a device or a huge file is no settings file: it is neither waited for nor read,
    // and, since this fails, never replaced by the caller.
    const fileio::FileText file = fileio::readRegularFile(path.string());
    if (file.problem == fileio::FileProblem::missing)
        return true;
    if (file.problem != fileio::FileProblem::none)
        return false;
    std::istringstream in(file.text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(line);
    }
    return true;
}

bool IniFile::save(const std::filesystem::path& path) const {
    return replaceFileAtomically(path, text());
}

std::string IniFile::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const auto& line : lines_) {
        if (auto name = sectionName(line)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto k = keyName(line); k && sameName(*k, key))
            return std::string(trim(std::string_view(line).substr(line.find('=') + 1)));
    }
    return std::nullopt;
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view value) {
    // A line break in a value would start a line of its own: an injected key or section.
    std::string flat(value);
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    const std::string entry = std::string(key) + "=" + flat;
    bool inSection = false;
    std::optional<size_t> sectionEnd; // after the section's last key line
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = sectionName(lines_[i])) {
            if (inSection)
                break;
            inSection = sameName(*name, section);
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (auto k = keyName(lines_[i])) {
            if (sameName(*k, key)) {
                lines_[i] = entry;
                return;
            }
            sectionEnd = i + 1;
        }
    }
    if (sectionEnd) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
        return;
    }
    if (!lines_.empty() && !trim(lines_.back()).empty())
        lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(entry);
}

} // namespace app
