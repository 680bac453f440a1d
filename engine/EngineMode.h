// The module's text dialects as the engine speaks them, and raw byte transfer.
#pragma once

#include <cstdint>

namespace engine {

enum class EngineMode : int32_t {
    comEngineModeAT = 1,   // "AT" before every command, "OK" ends an answer
    comEngineModeConf = 2, // no prefix, the "#" prompt ends an answer
    comEngineModeRaw = 3,  // no commands; bytes go to the client
};

} // namespace engine
