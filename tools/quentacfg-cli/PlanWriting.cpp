#include "PlanWriting.h"

#include <string>

namespace cli {

bool writePlan(engine::ModuleEngine& engine, CliListener& listener, const SetPlan& plan) {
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
        if (done == 0)
            listener.addFailedCommand(b.word);
    }
    if (listener.portLost())
        return false;
    // The record holds what the module had saved; only the given words change.
    for (const auto& s : plan.serial) {
        for (const auto& w : engine::SerialSettings::words)
            if (w.name == s.word)
                p.serial.*w.field = s.code;
    }
    if (!engine.writeParameterSet(-1))
        listener.failed.add({});
    return true;
}

} // namespace cli
