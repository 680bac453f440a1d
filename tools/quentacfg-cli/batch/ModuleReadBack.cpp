/*
 * Asks a module for each word in a record and compares the answers with the recorded values. The
 * name and address go through text getters, the other words through a table of number getters or
 * the serial settings the caller passes in. Every answer lands in the result's values, while only
 * the first difference is put into words.
 */
#include "ModuleReadBack.h"

#include "Printable.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace cli {

namespace {

// Pairs a word with the member function that asks the module for it. A word missing from the table
// below cannot be read back as a number.
struct NumberGetter {
    std::string_view word;
    int32_t (engine::ModuleParameters::*get)();
};
constexpr NumberGetter numberGetters[] = {
    {"bpsm", &engine::ModuleParameters::getBpsm},
    {"brestr", &engine::ModuleParameters::getBrestr},
    {"br", &engine::ModuleParameters::getBr},
    {"dbits", &engine::ModuleParameters::getDbits},
    {"sbits", &engine::ModuleParameters::getSbits},
    {"prty", &engine::ModuleParameters::getPrty},
    {"flc", &engine::ModuleParameters::getFlc},
    {"ccts", &engine::ModuleParameters::getCcts},
    {"cdcd", &engine::ModuleParameters::getCdcd},
    {"cdsr", &engine::ModuleParameters::getCdsr},
    {"cdtr", &engine::ModuleParameters::getCdtr},
    {"cmds", &engine::ModuleParameters::getCmds},
};

// Compares without regard to case, so hex digits match in either spelling; separators and length
// must still agree.
bool sameAddress(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

} // namespace

ReadBack readBack(engine::ModuleParameters& p, const Json& expected,
                  const engine::SerialSettings* serial) {
    ReadBack r;
    // Keeps the first difference only; later calls leave the message as it is, while the loop goes
    // on to fill values.
    auto differs = [&](const std::string& word, const std::string& got, const std::string& want) {
        if (r.mismatch.empty())
            r.mismatch = word + " reads back " +
                         (got.empty() ? "nothing" : "'" + printable(got) + "'") + ", not '" +
                         printable(want) + "'";
    };
    for (const auto& item : expected.items()) {
        // Named, not bound: a lambda below takes the word.
        const std::string& word = item.key();
        const Json& want = item.value();
        if (word == "bname" || word == "brad") {
            const std::string got = utf8Text(word == "bname" ? p.getBname() : p.getBrad());
            // A value that is no string is compared by its JSON text, so the number 12 matches the
            // name "12".
            const std::string wanted = want.is_string() ? want.get<std::string>() : want.dump();
            r.values[word] = got;
            if (word == "bname" ? got != wanted : !sameAddress(got, wanted))
                differs(word, got, wanted);
            continue;
        }
        const auto& words = engine::SerialSettings::words;
        const auto field =
            std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.name == word; });
        const auto getter = std::find_if(std::begin(numberGetters), std::end(numberGetters),
                                         [&](const NumberGetter& g) { return g.word == word; });
        // This comes before the serial settings are looked at, so a word without a getter is a
        // mismatch even when serial is given.
        if (getter == std::end(numberGetters)) {
            r.values[word] = nullptr;
            differs(word, "", want.dump());
            continue;
        }
        // The serial settings win when they were given and have a field of this name; otherwise
        // the module itself is asked.
        const int32_t got =
            serial != nullptr && field != words.end() ? serial->*field->field : (p.*getter->get)();
        // A negative number stands for no answer: null in the values, "nothing" in the message.
        r.values[word] = got < 0 ? Json(nullptr) : Json(got);
        if (!want.is_number_integer() || got != want.get<int>())
            differs(word, got < 0 ? "" : std::to_string(got), want.dump());
    }
    return r;
}

} // namespace cli
