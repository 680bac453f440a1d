/*
 * Writes a set plan to the module and records what became of each word. The Bluetooth words go
 * first, one exchange each; the serial words are then put into the module's record and sent
 * together in one transfer that ends with the save. fateOfEnd() turns the end of each exchange
 * into a WordFate, and the PlanOutcome queries read those fates afterwards.
 */
#include "PlanWriting.h"

#include <algorithm>
#include <string>

namespace cli {

namespace {

WordFate fateOfEnd(engine::ExchangeEnd end) {
    switch (end) {
    case engine::ExchangeEnd::success:
        return WordFate::written;
    case engine::ExchangeEnd::errorLine:
        return WordFate::refused;
    case engine::ExchangeEnd::timedOut:
    case engine::ExchangeEnd::portLost:
        return WordFate::unknown;
    case engine::ExchangeEnd::notSent:
        break;
    }
    return WordFate::notSent;
}

} // namespace

std::vector<std::string> PlanOutcome::userWords(WordFate fate) const {
    std::vector<std::string> out;
    for (const auto& w : words)
        if (w.fate == fate)
            out.push_back(profiles::userWord(w.word));
    return out;
}

std::optional<WordFate> PlanOutcome::fateOf(std::string_view word) const {
    const auto it =
        std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.word == word; });
    return it != words.end() ? std::optional(it->fate) : std::nullopt;
}

// False when bpin was not in the plan, was refused or was not sent; true only when it was written
// and the save worked. The rest is unknown, such as a PIN written before a save that timed out.
std::optional<bool> PlanOutcome::pinChanged() const {
    const auto pin = fateOf("bpin");
    if (!pin || *pin == WordFate::refused || *pin == WordFate::notSent)
        return false;
    if (*pin == WordFate::written && saved())
        return true;
    return std::nullopt;
}

const char* fateName(WordFate fate) {
    switch (fate) {
    case WordFate::written:
        return "done";
    case WordFate::refused:
        return "refused";
    case WordFate::unknown:
        return "unknown";
    case WordFate::notSent:
        break;
    }
    return "not-sent";
}

PlanOutcome writePlan(engine::ModuleEngine& engine, CliListener& listener,
                      const profiles::SetPlan& plan) {
    PlanOutcome outcome;
    engine::ModuleParameters& p = engine.parameters();
    for (const auto& b : plan.bluetooth) {
        int done = 0;
        if (b.word == "bname")
            done = p.setBname(b.value);
        else if (b.word == "brad")
            done = p.setBrad(b.value);
        else if (b.word == "bpin")
            done = p.setBpin(b.oldPin, b.value);
        else if (b.word == "bpsm")
            done = p.setBpsm(std::stoi(b.value));
        else if (b.word == "brestr")
            done = p.setBrestr(std::stoi(b.value));
        // Read at once, before the next word's exchange replaces it.
        outcome.words.push_back({b.word, fateOfEnd(engine.lastExchangeEnd())});
        if (done == 0)
            listener.addFailedCommand(b.word);
    }
    // Entered as not sent beforehand, so that the early return for a lost port still reports them.
    for (const auto& s : plan.serial)
        outcome.words.push_back({s.word, WordFate::notSent});
    if (listener.portLost())
        return outcome;
    // The record holds what the module had saved; only the given words change.
    for (const auto& s : plan.serial) {
        for (const auto& w : engine::SerialSettings::words)
            if (w.name == s.word)
                p.serial.*w.field = s.code;
    }
    outcome.transferTried = true;
    engine::SetTransferEnds ends;
    if (!engine.writeParameterSet(-1, &ends))
        listener.failed.add({});
    for (auto& w : outcome.words) {
        const auto& all = engine::SerialSettings::words;
        // ends.words follows the order of SerialSettings::words, so the word at position 3 there
        // takes ends.words[3]. A word outside that table keeps the fate it already has.
        const auto at =
            std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.name == w.word; });
        if (at != all.end())
            w.fate = fateOfEnd(ends.words[static_cast<std::size_t>(at - all.begin())]);
    }
    outcome.save = fateOfEnd(ends.save);
    return outcome;
}

} // namespace cli
