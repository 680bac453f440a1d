/*
 * Translates the outcome of writing a plan into a report record and, for a failed write, into a
 * reason and a message. recordWrite sorts the plan's words by the fate the exchange gave them;
 * writeFailure words the same outcome for the user with the help of the listener's list of failed
 * words. Both keep "unknown" apart from "no": a save or PIN change without a clear answer is never
 * reported as not done.
 */
#include "WriteRecord.h"

#include "Printable.h"

namespace cli {

void recordWrite(Json& record, const profiles::SetPlan& plan, const PlanOutcome& outcome,
                 const std::string& pin, bool recordPin) {
    Json written = Json::object();
    auto taken = [&](const std::string& word) {
        return outcome.fateOf(word) == WordFate::written;
    };
    // The PIN is kept out of written even when acknowledged. Name and brad stay text and the other
    // values become JSON numbers; std::stoi throws on a text that is no number, so the plan must
    // hold numbers for them.
    for (const auto& b : plan.bluetooth) {
        if (b.word == "bpin" || !taken(b.word))
            continue;
        if (b.word == "bname" || b.word == "brad")
            written[b.word] = utf8Text(b.value);
        else
            written[b.word] = std::stoi(b.value);
        if (b.word == "bname")
            record["name"] = utf8Text(b.value);
    }
    // For serial words the record holds the plan's code, not a text for it.
    for (const auto& s : plan.serial)
        if (taken(s.word))
            written[s.word] = s.code;
    record["written"] = written;
    record["refused"] = outcome.userWords(WordFate::refused);
    record["unknown"] = outcome.userWords(WordFate::unknown);
    record["notSent"] = outcome.userWords(WordFate::notSent);
    // null stands for "no answer to save", which a reader must not take for false.
    record["saved"] = outcome.save == WordFate::unknown ? Json(nullptr) : Json(outcome.saved());
    const std::optional<bool> changed = outcome.pinChanged();
    record["pinChanged"] = changed ? Json(*changed) : Json(nullptr);
    // A PIN change known to have failed leaves both keys out: the new PIN is then of no use for
    // this module.
    if (recordPin && !pin.empty()) {
        // A PIN the module may hold is kept too: lost, it would lock everyone out.
        if (changed == true)
            record["pin"] = pin;
        else if (!changed)
            record["possiblePin"] = pin;
    }
}

WriteFailure writeFailure(const PlanOutcome& outcome, CliListener& listener) {
    const std::optional<bool> pinChanged = outcome.pinChanged();
    std::string pinText;
    // Said when the PIN was part of the exchange and its end is open; without a fate for bpin
    // there is nothing to warn of.
    if (!pinChanged && outcome.fateOf("bpin"))
        pinText = "; the PIN change was not saved as far as the module answered: it may have "
                  "the new PIN or its old one";
    const std::vector<std::string> refused = listener.failed.words();
    // Only a refusal of the PIN alone points to a wrong old PIN; if other words failed with it,
    // the general message below names them all.
    if (refused.size() == 1 && refused.front() == "bpin")
        return {"wrong-old-pin",
                std::string("the module refused the PIN change: the recipe's old PIN is not its "
                            "PIN (it keeps its PIN; ") +
                    (outcome.saved() ? "the other words were written and saved)"
                                     : "the other words were not saved)")};
    std::string words;
    // Failures without a word are skipped; if nothing else failed, the message speaks of the whole
    // parameter set.
    for (const auto& w : refused)
        if (!w.empty())
            words += (words.empty() ? "" : ", ") + printable(profiles::userWord(w));
    if (words.empty())
        words = "the parameter set";
    std::string message = "the module refused or did not answer: " + words;
    // The listener's knowledge that the set was not saved comes first, so the "unknown" text is
    // used only when that was not established.
    if (listener.setNotSaved())
        message += "; nothing was saved, the module keeps its earlier saved settings";
    else if (outcome.save == WordFate::unknown)
        message += "; \"save\" got no answer: whether the module saved the settings is unknown";
    else if (!outcome.saved())
        message += "; nothing was saved, the module keeps its earlier saved settings";
    return {"refused", message + pinText};
}

} // namespace cli
