// The reading that a batch recipe and a settings file share: the file itself, its TOML, and
// the [serial] and [bluetooth] tables with set's words. Messages name the file, the line and
// the column, and never show a PIN.
#pragma once

#include "profiles/ModuleProfile.h"

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace profiles {

// Which file is read: the messages say what it may hold.
enum class FileKind { recipe, settings };

const char* typeName(toml::node_type type);
// C0, DEL and C1 (as UTF-8).
bool hasControl(std::string_view text);
bool before(const toml::source_position& a, const toml::source_position& b);
// toml++ keeps a table's keys sorted; the first problem told should be the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table);

class TableReader {
public:
    TableReader(std::filesystem::path file, FileKind kind);

    const std::filesystem::path& file() const { return file_; }
    // The whole file as TOML; throws FileError.
    toml::table parseFile() const;
    toml::table parseText(const std::string& text) const;

    std::string where(const toml::source_region& region) const;
    [[noreturn]] void fail(const toml::source_region& region, const std::string& problem) const;

    // What a [bluetooth] name is checked as: a recipe's pattern or a module's own name.
    using NameReader = std::function<void(const toml::key&, const toml::node&)>;
    void readSerial(const toml::table& table);
    void readBluetooth(const toml::table& table, const NameReader& readName);
    std::string stringValue(const toml::key& key, const toml::node& node) const;
    // One word through set's own checks, so a file takes exactly what set takes.
    void addWord(const toml::key& key, std::string_view word, const std::string& value,
                 const toml::source_region& at);

    // The words read so far as "word=value", in the order of the file.
    std::vector<std::string> words() const;

private:
    struct Word {
        std::string text;
        toml::source_position at;
    };
    std::string wordValue(const toml::key& key, const toml::node& node, bool integers) const;
    std::string parseProblem(const std::string& text, const toml::parse_error& e) const;

    std::filesystem::path file_;
    FileKind kind_;
    std::vector<Word> words_;
};

} // namespace profiles
