// quentacfg-cli flash: a firmware upload into a module's loader, or into any XMODEM-1K
// receiver with --raw, with a live progress bar.
#pragma once

#include "engine/DeviceType.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {
class ModuleEngine;
class EngineListener;
} // namespace engine

namespace cli {

// What the command line asked of a flash.
struct FlashOptions {
    std::string port;
    std::string file;
    bool raw = false;
    uint32_t baud = 115200;
    int waitSeconds = 60;
    bool json = false;
    std::string traceFile;
};

// The flash of a module that another command has identified already, as flash does it once
// it has found the module; every line it says goes to say.
class ModuleFlash {
public:
    ModuleFlash(FlashOptions options, std::function<void(const std::string&)> say);
    ~ModuleFlash();
    ModuleFlash(const ModuleFlash&) = delete;
    ModuleFlash& operator=(const ModuleFlash&) = delete;

    // engine: identified and in configuration mode. Its listener is lent for the time and
    // given back to owner; the engine is identified again with its new firmware when this
    // gives 0. Gives flash's exit status.
    int run(engine::ModuleEngine& engine, engine::EngineListener& owner, engine::DeviceType type);
    // As flash's Ctrl-C, from any thread: an upload stops after the block on the line, and the
    // receiver is told so (CAN CAN).
    void interrupt(int signal);
    std::string before() const;
    std::string after() const;
    // A stable key ("transfer-failed", "port-lost", ...) and the last thing said, for a failure.
    std::string reason() const;
    std::string message() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What flash --help says after its options: how the module is found, the image, the exit
// status.
const char* flashHelpText();

// The flash itself, the trace set up around it. Gives the exit status.
int runFlash(const FlashOptions& options);

} // namespace cli
