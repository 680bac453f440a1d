// What unsolicited text from the module means to the engine at the moment.
#pragma once

#include <cstdint>

namespace engine {

enum class EngineState : int32_t {
    beStateNone = 0,
    beStateInitialization = 1,      // port open at 9600 baud, waiting for the power-on banner
    beStateActivation = 2,          // escape sent, waiting for the configuration prompt
    beStateFwUploadActiviation = 3, // loader start sent, waiting for its "CC"
    beStateFwUpload = 4,            // upload running, raw bytes go to the client
};

} // namespace engine
