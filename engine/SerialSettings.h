// The module's ten serial settings as the codes it uses; -1 is no value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace engine {

struct SerialSettings {
    int32_t br = -1;
    int32_t dbits = -1;
    int32_t sbits = -1;
    int32_t prty = -1;
    int32_t flc = -1;
    int32_t ccts = -1;
    int32_t cdcd = -1;
    int32_t cdsr = -1;
    int32_t cdtr = -1;
    int32_t cmds = -1;

    struct Word {
        std::string_view name;
        int32_t SerialSettings::*field;
    };
    // The order every transfer of the set uses; the names are the command words.
    static constexpr std::array<Word, 10> words{{
        {"br", &SerialSettings::br},
        {"dbits", &SerialSettings::dbits},
        {"sbits", &SerialSettings::sbits},
        {"prty", &SerialSettings::prty},
        {"flc", &SerialSettings::flc},
        {"ccts", &SerialSettings::ccts},
        {"cdcd", &SerialSettings::cdcd},
        {"cdsr", &SerialSettings::cdsr},
        {"cdtr", &SerialSettings::cdtr},
        {"cmds", &SerialSettings::cmds},
    }};

    bool operator==(const SerialSettings&) const = default;
};

} // namespace engine
