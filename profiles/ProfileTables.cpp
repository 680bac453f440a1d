/*
 * Turns the text of a recipe or settings file into a list of word=value strings and throws a
 * FileError at the first problem found. The text passes a nesting check, then toml++, and the
 * caller hands the resulting tables to readSerial and readBluetooth. These walk the keys in file
 * order and send the values through addWord, which has parseAssignments judge each one before it
 * joins words_. Positions travel with the values, so messages can point at them and words() can
 * restore the order of the file.
 */
#include "profiles/ProfileTables.h"

#include "fileio/RegularFile.h"
#include "profiles/TomlNesting.h"

#include <algorithm>
#include <array>

namespace profiles {

namespace {

// A file needs two levels ([serial] and br); the parser needs a stack frame for each.
constexpr size_t maxNesting = 32;

// Both table readers use the two lists: to accept their own words, and to recognise a word that
// stands in the wrong table and name the right one.
constexpr std::array<std::string_view, 10> serialWords{"br",   "dbits", "sbits", "prty", "flc",
                                                       "ccts", "cdcd",  "cdsr",  "cdtr", "cmds"};
// The module's name is absent here because its key in the file, name, differs from the word bname
// that set takes.
constexpr std::array<std::string_view, 3> bluetoothWords{"bpsm", "brad", "brestr"};

template <size_t N> bool among(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

} // namespace

// The article is part of the text, since callers place it straight after "not", as in "br wants an
// integer or a string, not a boolean".
const char* typeName(toml::node_type type) {
    switch (type) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
        return "a date or time";
    case toml::node_type::none:
        break;
    }
    return "nothing";
}

// Tab and line feed count as control characters too. Bytes are judged one at a time, without
// decoding the UTF-8.
bool hasControl(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative without the cast and pass
        // for a control character below 0x20.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F)
            return true;
        // U+0080 to U+009F are written as C2 80 to C2 9F. The no-break space, C2 A0, lies just
        // past that range and is let through.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool before(const toml::source_position& a, const toml::source_position& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
}

// The pointers lead into the given table, so it must outlive the result and stay unchanged while
// the result is used.
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table)
        entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(a.first->source().begin, b.first->source().begin);
    });
    return entries;
}

TableReader::TableReader(std::filesystem::path file, FileKind kind)
    : file_(std::move(file)), kind_(kind) {}

// A file that cannot be read is reported with its path alone, as there is no line to point at yet.
toml::table TableReader::parseFile() const {
    const fileio::FileText text = fileio::readRegularFile(file_.string());
    if (text.problem != fileio::FileProblem::none)
        throw FileError(file_.string() + ": " + fileio::describe(text));
    return parseText(text.text);
}

// Also serves text that did not come from disk; file_ is then just the name used in messages.
toml::table TableReader::parseText(const std::string& text) const {
    // This has to come before toml::parse, which recurses once per level. 32 levels pass and the
    // 33rd is refused; the scan knows only the line, so the message has no column.
    if (const auto line = lineNestedDeeperThan(text, maxNesting))
        throw FileError(file_.string() + ":" + std::to_string(*line) +
                        ": tables, arrays and dotted keys nest more than " +
                        std::to_string(maxNesting) + " levels deep here; " +
                        (kind_ == FileKind::recipe ? "a recipe" : "a settings file") +
                        " needs two, as in [serial] br = 8");
    try {
        return toml::parse(text, file_.string());
    } catch (const toml::parse_error& e) {
        // The parser's own description is not passed on directly: parseProblem first decides
        // whether it may be shown.
        throw FileError(where(e.source()) + parseProblem(text, e));
    }
}

std::string TableReader::where(const toml::source_region& region) const {
    return file_.string() + ":" + std::to_string(region.begin.line) + ":" +
           std::to_string(region.begin.column) + ": ";
}

// Being noreturn, this lets callers go on as if the bad case were excluded, and lets
// value-returning methods end with it.
void TableReader::fail(const toml::source_region& region, const std::string& problem) const {
    throw FileError(where(region) + problem);
}

// The parser may quote the text it stumbled on; in the [pin] table that can be a PIN.
std::string TableReader::parseProblem(const std::string& text, const toml::parse_error& e) const {
    const auto line = static_cast<size_t>(e.source().begin.line);
    std::string_view section;
    std::string_view errorLine;
    size_t start = 0;
    // Start may equal the text's size: an error reported on the empty line after the last newline
    // still gets its turn.
    for (size_t n = 1; n <= line && start <= text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view current(text.data() + start, end - start);
        const auto first = current.find_first_not_of(" \t");
        current = first == std::string_view::npos ? std::string_view{} : current.substr(first);
        if (n == line)
            errorLine = current;
        else if (current.starts_with('['))
            section = current;
        start = end + 1;
    }
    // A plain substring search, so it also hides harmless text: a line with "newer" in it is
    // enough. Losing a detail of the message is preferred to showing a PIN.
    const auto mentionsPin = [](std::string_view s) {
        return s.find("pin") != std::string_view::npos || s.find("old") != std::string_view::npos ||
               s.find("new") != std::string_view::npos;
    };
    if (mentionsPin(section) || mentionsPin(errorLine))
        return "this is not valid TOML (the text is not shown: it may hold a PIN)";
    return "this is not valid TOML: " + std::string(e.description());
}

// The key is what the user wrote and the word is what set calls it; they differ for name and
// bname. The message uses the key.
void TableReader::addWord(const toml::key& key, std::string_view word, const std::string& value,
                          const toml::source_region& at) {
    const std::string text = std::string(word) + "=" + value;
    try {
        // Only the check matters here, so the parsed plan is dropped. For br = 115200 the text
        // checked is "br=115200".
        parseAssignments({text});
    } catch (const std::invalid_argument& e) {
        fail(at, std::string(key.str()) + ": " + e.what());
    }
    // Reached only by accepted words, since fail() throws. The value's position is kept for the
    // sorting in words().
    words_.push_back({text, at.begin});
}

// Integers or strings, as the words of set are given on a command line.
std::string TableReader::wordValue(const toml::key& key, const toml::node& node,
                                   bool integers) const {
    if (const auto* s = node.as_string())
        return s->get();
    // The number is written out in decimal whatever its form in the file, so 0x08 becomes "8" and
    // 115_200 becomes "115200". A string goes through as it stands.
    if (const auto* i = node.as_integer(); i && integers)
        return std::to_string(i->get());
    fail(node.source(), std::string(key.str()) + " wants " +
                            (integers ? "an integer or a string" : "a string") + ", not " +
                            typeName(node.type()));
}

// For values that must be quoted: an address made of digits alone is refused when it is written as
// a bare integer.
std::string TableReader::stringValue(const toml::key& key, const toml::node& node) const {
    const auto* s = node.as_string();
    if (!s)
        fail(node.source(),
             std::string(key.str()) + " wants a string, not " + typeName(node.type()));
    return s->get();
}

void TableReader::readSerial(const toml::table& table) {
    for (const auto& [keyAt, nodeAt] : inFileOrder(table)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        // A bad value is reported at the value, a key that does not belong here at the key.
        if (among(serialWords, key.str()))
            addWord(key, key.str(), wordValue(key, node, true), node.source());
        else if (among(bluetoothWords, key.str()) || key == "name")
            fail(key.source(), std::string(key.str()) + ": belongs in [bluetooth]");
        else
            fail(key.source(), std::string(key.str()) +
                                   ": unknown key in [serial] (known: br, dbits, sbits, prty, "
                                   "flc, ccts, cdcd, cdsr, cdtr, cmds)");
    }
}

// The caller's readName decides what a name may be. It must call addWord itself if the name is to
// appear in words().
void TableReader::readBluetooth(const toml::table& table, const NameReader& readName) {
    for (const auto& [keyAt, nodeAt] : inFileOrder(table)) {
        const toml::key& key = *keyAt;
        const toml::node& node = *nodeAt;
        if (key == "name")
            readName(key, node);
        else if (key == "brad")
            addWord(key, "brad", stringValue(key, node), node.source());
        else if (among(bluetoothWords, key.str()))
            addWord(key, key.str(), wordValue(key, node, true), node.source());
        else if (among(serialWords, key.str()))
            fail(key.source(), std::string(key.str()) + ": belongs in [serial]");
        else if ((key == "pin" || key == "bpin") && kind_ == FileKind::recipe)
            fail(key.source(), std::string(key.str()) + ": the PIN has its own table, [pin]");
        else if (key == "pin" || key == "bpin")
            fail(key.source(), std::string(key.str()) +
                                   ": a settings file never holds the PIN (the value is not "
                                   "shown); the PIN is changed on its own");
        else if (key == "bname")
            fail(key.source(), "bname: the name's key is name");
        else
            fail(key.source(),
                 std::string(key.str()) +
                     ": unknown key in [bluetooth] (known: name, bpsm, brad, brestr)");
    }
}

// Works on a copy, so it can be called again. The order in which the tables were read does not
// matter, only where the values stand in the file.
std::vector<std::string> TableReader::words() const {
    std::vector<Word> sorted = words_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Word& a, const Word& b) { return before(a.at, b.at); });
    std::vector<std::string> out;
    for (Word& w : sorted)
        out.push_back(std::move(w.text));
    return out;
}

} // namespace profiles
