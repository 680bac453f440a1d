/*
 * Turns WORD=VALUE strings into a SetPlan, or throws std::invalid_argument at the first one it
 * cannot take, so a caller never gets half a plan. Words found in the serialRanges table become
 * numeric codes in plan.serial; the others have their own checks and go as text into
 * plan.bluetooth. Both lists keep the order in which the words were given. describe() writes a
 * plan back as one line with the PIN hidden, and userWord() maps command words to the ones a user
 * types.
 */
#include "profiles/Assignments.h"

#include "engine/BaudRates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace profiles {

namespace {

// The codes each serial word takes on any Quenta type; the module refuses those its own type
// does not know (ccts 3 on a type 1, for instance), and set reports that as a refusal.
struct SerialRange {
    std::string_view word;
    std::vector<int32_t> codes;
};
// Runs while serialRanges is initialised, so parsing must not be called from another file's static
// initialiser.
std::vector<int32_t> baudRateCodes() {
    std::vector<int32_t> codes;
    for (const engine::BaudRate& rate : engine::baudRates())
        codes.push_back(rate.code);
    return codes;
}
const std::array<SerialRange, 10> serialRanges{{
    {"br", baudRateCodes()},
    {"dbits", {7, 8}},
    {"sbits", {1, 2}},
    {"prty", {0, 1, 2}},
    {"flc", {0, 3}},
    {"ccts", {0, 1, 2, 3}},
    {"cdcd", {0, 1, 2, 4}},
    {"cdsr", {0, 1, 2, 4}},
    {"cdtr", {0, 2, 4}},
    {"cmds", {0, 6, 8, 12}},
}};

// Joins codes for a message: {0, 1, 2, 4} gives "0, 1, 2 or 4" and {7, 8} gives "7 or 8".
std::string codeList(const std::vector<int32_t>& codes) {
    std::string out;
    for (size_t i = 0; i < codes.size(); ++i)
        out += (i == 0 ? "" : i + 1 == codes.size() ? " or " : ", ") + std::to_string(codes[i]);
    return out;
}

// The whole text must be a decimal number that fits: "8x", "+8", " 8", empty text and an overflow
// all give nullopt. "-1" does parse, so callers check the range.
std::optional<int32_t> number(std::string_view text) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Accepts only codes in the word's list; dbits=9 throws "dbits wants 7 or 8, not '9'". For br, a
// number that is no known rate stays as it is and must itself be a listed code.
int32_t serialCode(const SerialRange& range, std::string_view text) {
    auto value = number(text);
    if (value && range.word == "br") {
        // A rate is taken for its code: br=115200 is br=8.
        if (const auto rated = engine::codeOfBaud(*value))
            value = rated;
    }
    if (!value || std::find(range.codes.begin(), range.codes.end(), *value) == range.codes.end()) {
        std::string wants = std::string(range.word) + " wants " + codeList(range.codes);
        if (range.word == "br")
            wants = "br wants a code from 1 to 9 or its rate (1200 ... 115200, 230400)";
        throw std::invalid_argument(wants + ", not '" + std::string(text) + "'");
    }
    return *value;
}

int32_t code(std::string_view word, std::string_view text, int32_t max) {
    const auto value = number(text);
    if (!value || *value < 0 || *value > max)
        throw std::invalid_argument(std::string(word) + " wants a number from 0 to " +
                                    std::to_string(max) + ", not '" + std::string(text) + "'");
    return *value;
}

// The cast matters: the ctype functions are undefined for a negative char. Empty text passes, so
// callers check the length themselves.
bool all(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// Bytes from 0x80 up pass, which lets UTF-8 letters through.
bool noControls(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b != 0x7F;
    });
}

// Unlike the other refusals, the message does not repeat the value, so no PIN ends up in an error
// text.
void checkPin(std::string_view pin, const char* which) {
    if (pin.size() != 4 || !all(pin, ::isdigit))
        throw std::invalid_argument(std::string("the ") + which + " PIN is not 4 digits");
}

// Points into the static table; null means the word is not a serial one, which parseAssignments
// uses to choose the branch.
const SerialRange* serialRange(std::string_view word) {
    const auto it = std::find_if(serialRanges.begin(), serialRanges.end(),
                                 [&](const SerialRange& r) { return r.word == word; });
    return it != serialRanges.end() ? &*it : nullptr;
}

} // namespace

std::string userWord(const std::string& commandWord) {
    if (commandWord == "bpin")
        return "pin";
    if (commandWord == "go\r")
        return "go";
    return commandWord;
}

SetPlan parseAssignments(const std::vector<std::string>& assignments) {
    SetPlan plan;
    std::set<std::string> seen;
    for (const std::string& a : assignments) {
        // Only the first '=' splits, so bname=a=b gives the name "a=b".
        const auto eq = a.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("'" + a + "' is no WORD=VALUE");
        const std::string word = a.substr(0, eq);
        const std::string value = a.substr(eq + 1);
        // Refused even when both values are the same, and before the second value is looked at.
        if (!seen.insert(word).second)
            throw std::invalid_argument(word + " is given twice");
        if (const SerialRange* range = serialRange(word)) {
            plan.serial.push_back({word, serialCode(*range, value)});
        } else if (word == "bpsm") {
            // Stored from the parsed number, so bpsm=03 becomes "3".
            plan.bluetooth.push_back({word, std::to_string(code(word, value, 3)), {}});
        } else if (word == "brestr") {
            plan.bluetooth.push_back({word, std::to_string(code(word, value, 1)), {}});
        } else if (word == "bname") {
            // An empty name passes.
            if (value.size() > 31 || !noControls(value))
                throw std::invalid_argument(
                    "bname wants up to 31 bytes without control characters (the module counts "
                    "bytes: a letter beyond ASCII takes two or more)");
            plan.bluetooth.push_back({word, value, {}});
        } else if (word == "brad") {
            if (!value.empty() && (value.size() != 12 || !all(value, ::isxdigit)))
                throw std::invalid_argument("brad wants 12 hex digits (or nothing to clear it), "
                                            "not '" +
                                            value + "'");
            plan.bluetooth.push_back({word, value, {}});
        } else if (word == "pin") {
            // A second colon stays in the new PIN and fails its digit check.
            const auto colon = value.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("pin wants OLD:NEW, for example pin=7294:1234");
            checkPin(value.substr(0, colon), "old");
            checkPin(value.substr(colon + 1), "new");
            // The new PIN is the value and the old one goes in the third field: pin=7294:1234 is
            // stored as bpin, "1234", "7294".
            plan.bluetooth.push_back({"bpin", value.substr(colon + 1), value.substr(0, colon)});
        } else {
            throw std::invalid_argument("unknown setting '" + word + "' (see set --help)");
        }
    }
    return plan;
}

// Bluetooth words come first, whatever order was given: br=115200 then pin=7294:1234 reads
// "pin=**** br=8".
std::string SetPlan::describe() const {
    std::string out;
    auto add = [&](const std::string& text) {
        if (!out.empty())
            out += ' ';
        out += text;
    };
    for (const auto& b : bluetooth)
        add(b.word == "bpin" ? "pin=****" : b.word + "=" + b.value);
    for (const auto& s : serial)
        add(s.word + "=" + std::to_string(s.code));
    return out;
}

} // namespace profiles
