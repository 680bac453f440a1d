// Writing a checked plan of settings to an identified module, as set does it, and what the
// exchange showed the module to hold afterwards.
#pragma once

#include "CliListener.h"
#include "engine/ModuleEngine.h"
#include "profiles/Assignments.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What the exchange showed of one word: only an answered success makes it the module's.
enum class WordFate {
    written, // acknowledged
    refused, // answered with an error line: the module did not take it
    unknown, // sent, but no answer came: the module may or may not have it
    notSent, // never left (the port or the module was gone before, or the transfer stopped)
};

struct PlanOutcome {
    struct Word {
        std::string word; // the command word, bpin for the PIN
        WordFate fate;
    };
    std::vector<Word> words; // the plan's, Bluetooth words first
    // How "save" ended: written when it was acknowledged.
    WordFate save = WordFate::notSent;
    // False when the port went away before the serial transfer, which was then not tried.
    bool transferTried = false;

    // The plan's words of that fate, as the user gives them ("pin" for bpin).
    std::vector<std::string> userWords(WordFate fate) const;
    std::optional<WordFate> fateOf(std::string_view word) const;
    bool saved() const { return save == WordFate::written; }
    // True when the module took the new PIN and saved it, false when it surely did not (no
    // PIN in the plan, the change refused or never sent), none when the exchange cannot tell:
    // the change was taken or unanswered, but no save was acknowledged after it.
    std::optional<bool> pinChanged() const;
};

// The Bluetooth words one by one, then the serial words with the rest of the module's saved
// record in one transfer that saves it all. A refused word goes into the listener's failed
// list (a failed transfer as the empty word).
PlanOutcome writePlan(engine::ModuleEngine& engine, CliListener& listener,
                      const profiles::SetPlan& plan);

// "done", "refused", "unknown" or "not-sent", as --json and the report name a fate.
const char* fateName(WordFate fate);

} // namespace cli
