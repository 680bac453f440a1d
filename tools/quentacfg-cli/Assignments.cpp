/*
 * Turns the WORD=VALUE arguments into a SetPlan, serial words in one list and Bluetooth words in
 * the other, each in the order given. Values are checked here, and the first bad one throws, so
 * the caller gets a whole plan or none.
 */
#include "Assignments.h"

#include "CommandLine.h"

#include "engine/SerialSettings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace cli {

namespace {

bool isSerialWord(std::string_view word) {
    const auto& words = engine::SerialSettings::words;
    return std::any_of(words.begin(), words.end(), [&](const auto& w) { return w.name == word; });
}

int32_t code(std::string_view word, std::string_view text, uint32_t max) {
    return static_cast<int32_t>(wholeNumber(text, 0, max, std::string(word) + " wants a number"));
}

// The cast matters: the ctype functions are undefined for a negative char. Empty text passes, so
// callers that need something test for it themselves.
bool all(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// Refuses control characters; bytes from 0x80 up pass, which lets UTF-8 through.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b != 0x7F;
    });
}

void checkPin(std::string_view pin) {
    if (pin.empty() || pin.size() > 16 || !all(pin, ::isdigit))
        throw std::invalid_argument("a PIN is 1 to 16 digits");
}

} // namespace

SetPlan parseAssignments(const std::vector<std::string>& assignments) {
    SetPlan plan;
    for (const std::string& a : assignments) {
        const auto eq = a.find('=');
        const std::string word = a.substr(0, eq);
        const std::string value = a.substr(eq + 1);
        if (isSerialWord(word)) {
            // 999 is a common upper bound for the serial words, not the range of each.
            plan.serial.push_back({word, code(word, value, 999)});
        } else if (word == "bpsm") {
            plan.bluetooth.push_back({word, std::to_string(code(word, value, 3)), {}});
        } else if (word == "brestr") {
            plan.bluetooth.push_back({word, std::to_string(code(word, value, 1)), {}});
        } else if (word == "bname") {
            // The limit counts bytes: 32 two-byte UTF-8 letters fill it.
            if (value.size() > 64 || !printable(value))
                throw std::invalid_argument("bname wants up to 64 printable characters");
            plan.bluetooth.push_back({word, value, {}});
        } else if (word == "brad") {
            // An empty address is accepted and goes into the plan as such.
            if (!value.empty() && (value.size() != 12 || !all(value, ::isxdigit)))
                throw std::invalid_argument("brad wants 12 hex digits, not '" + value + "'");
            plan.bluetooth.push_back({word, value, {}});
        } else if (word == "pin") {
            // pin=7294:1234 becomes the word bpin with value 1234 and 7294 as the old PIN. A
            // second colon stays in the new part and fails the digit check.
            const auto colon = value.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("pin wants OLD:NEW, for example pin=7294:1234");
            checkPin(value.substr(0, colon));
            checkPin(value.substr(colon + 1));
            plan.bluetooth.push_back({"bpin", value.substr(colon + 1), value.substr(0, colon)});
        } else {
            throw std::invalid_argument("unknown setting '" + word + "' (see --help)");
        }
    }
    return plan;
}

// For people and logs, so PINs are masked: br=8 with pin=7294:1234 gives "pin=**** br=8".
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

} // namespace cli
