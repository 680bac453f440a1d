/*
 * Turns parameter access into engine queries: getters send a bare command word, setters append =
 * and the value. The engine adds AT in AT mode and the closing carriage return, so the words here
 * carry neither. Calls block for the exchange and leave serial, saved and workingIsSaved alone;
 * only a successful factory reset changes the last two.
 */
#include "ModuleParameters.h"

#include "engine/SerialCommandEngine.h"

namespace engine {

namespace {
// Milliseconds the engine waits after the reply; it holds its sequence lock meanwhile, so no other
// query starts.
constexpr uint32_t factoryResetPause = 100;
}

std::string ModuleParameters::text(std::string_view command) {
    std::string answer;
    engine_.queryText(command, answer);
    return answer;
}

// The -1 stays when the query fails or the answer does not begin with a number. No real value can
// look like it: the engine cuts the answer at the first dash, so 8-1 reads as 8 and -5 as no
// number.
int32_t ModuleParameters::number(std::string_view command) {
    int32_t value = -1;
    engine_.queryNumber(command, value);
    return value;
}

std::string ModuleParameters::getInfo() {
    return text("i");
}
std::string ModuleParameters::getInfo99() {
    return text("i99");
}
std::string ModuleParameters::getInfo77() {
    return text("i77");
}
std::string ModuleParameters::getInfo4() {
    return text("i4");
}
std::string ModuleParameters::getInfo6() {
    return text("i6");
}
std::string ModuleParameters::getBoad() {
    return text("**boad");
}
std::string ModuleParameters::getBrad() {
    return text("**brad");
}
std::string ModuleParameters::getBname() {
    return text("**bname");
}

int32_t ModuleParameters::getBpsm() {
    return number("**bpsm");
}
int32_t ModuleParameters::getBrestr() {
    return number("**brestr");
}
int32_t ModuleParameters::getBr() {
    return number("**br");
}
int32_t ModuleParameters::getDbits() {
    return number("**dbits");
}
int32_t ModuleParameters::getSbits() {
    return number("**sbits");
}
int32_t ModuleParameters::getPrty() {
    return number("**prty");
}
int32_t ModuleParameters::getFlc() {
    return number("**flc");
}
int32_t ModuleParameters::getCcts() {
    return number("**ccts");
}
int32_t ModuleParameters::getCdcd() {
    return number("**cdcd");
}
int32_t ModuleParameters::getCdsr() {
    return number("**cdsr");
}
int32_t ModuleParameters::getCdtr() {
    return number("**cdtr");
}
int32_t ModuleParameters::getCmds() {
    return number("**cmds");
}

int ModuleParameters::setCri(int32_t code) {
    return engine_.setNumber("**cri", code);
}
int ModuleParameters::setBrad(std::string_view address) {
    return engine_.setText("**brad", address);
}
int ModuleParameters::setBname(std::string_view name) {
    return engine_.setText("**bname", name);
}
// Old 1234 and new 5678 go out as **bpin=1234,5678.
int ModuleParameters::setBpin(std::string_view oldPin, std::string_view newPin) {
    std::string value(oldPin);
    value += ',';
    value += newPin;
    return engine_.setText("**bpin", value);
}
int ModuleParameters::setBpsm(int32_t code) {
    return engine_.setNumber("**bpsm", code);
}
int ModuleParameters::setBrestr(int32_t code) {
    return engine_.setNumber("**brestr", code);
}
int ModuleParameters::restoreFactorySettings() {
    const int result = engine_.sendCommand("&f1", factoryResetPause);
    // On 0 both stay as they were, since the reset is unconfirmed; serial is untouched either way.
    if (result != 0) {
        // Working and saved values are the factory ones now, and nobody has read them.
        saved = SerialSettings{};
        workingIsSaved = true;
    }
    return result;
}

} // namespace engine
