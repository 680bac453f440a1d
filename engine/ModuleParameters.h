// The module's parameters by their command words; every accessor is one exchange.
#pragma once

#include "engine/SerialSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class SerialCommandEngine;

class ModuleParameters final {
public:
    explicit ModuleParameters(SerialCommandEngine& engine) : engine_(engine) {}
    ModuleParameters(const ModuleParameters&) = delete;
    ModuleParameters& operator=(const ModuleParameters&) = delete;

    // Filled from the module by the set transfer, edited by its users, written back whole.
    SerialSettings serial;
    // What the module holds as saved, as identification read it and later saves changed it:
    // a value the module refuses is put back from here before anything is saved.
    SerialSettings saved;
    // True while the module runs with its saved values, as right after a factory reset: a
    // refused value then leaves nothing behind to put back, whatever `saved` holds.
    bool workingIsSaved = false;

    // Text getters give the empty text when the module does not answer.
    std::string getInfo();
    std::string getInfo99();
    std::string getInfo77();
    std::string getInfo4();
    std::string getInfo6();
    std::string getBoad();
    std::string getBrad();
    std::string getBname();

    // Number getters give -1 when the module does not answer.
    int32_t getBpsm();
    int32_t getBrestr();
    int32_t getBr();
    int32_t getDbits();
    int32_t getSbits();
    int32_t getPrty();
    int32_t getFlc();
    int32_t getCcts();
    int32_t getCdcd();
    int32_t getCdsr();
    int32_t getCdtr();
    int32_t getCmds();

    // Setters give the exchange result: 1 accepted, 0 refused or unanswered.
    int setCri(int32_t code);
    int setBrad(std::string_view address);
    int setBname(std::string_view name);
    int setBpin(std::string_view oldPin, std::string_view newPin);
    int setBpsm(int32_t code);
    int setBrestr(int32_t code);
    int restoreFactorySettings();

private:
    std::string text(std::string_view command);
    int32_t number(std::string_view command);

    SerialCommandEngine& engine_;
};

} // namespace engine
