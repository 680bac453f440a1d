// What the engine tells the application; always called on an engine, library or timer
// thread, never on the caller's own.
#pragma once

#include "engine/DeviceType.h"

#include <string_view>

namespace engine {

// Why the start-up after a module's banner ended without identification.
enum class StartupFailure {
    noPrompt,    // the escape got no configuration prompt within 3 s
    errorAnswer, // the module answered a command of the start-up with an error line
    wentSilent,  // the module answered before, then stopped answering
    noAddress,   // the module answered, but never with a whole Bluetooth address
};

class EngineListener {
public:
    virtual void onModuleActive() = 0;
    virtual void onModuleInactive() = 0;
    virtual void setDeviceType(DeviceType type) = 0;
    virtual void onModuleIdentified() = 0;
    virtual void onUnsupportedModule(std::string_view identification) = 0;
    virtual void onLinkConnected() = 0;
    virtual void addFailedCommand(std::string_view word) = 0;

    // The start-up after a banner failed; the engine waits for the next banner again (at
    // 9600 baud, in configuration mode), so switching the module off and on is tried anew.
    virtual void onStartupFailed(StartupFailure) {}
    // The port went away (adapter unplugged, network port closed): whatever ran has ended
    // with a failure, and the port only wants closing. onModuleInactive follows as for a
    // module switched off, when inactive notices are wanted.
    virtual void onPortLost() {}
    // A value of the parameter set was refused or not answered (its word was recorded with
    // addFailedCommand): the module's earlier saved value was written back, and stays saved.
    virtual void onSettingKept(std::string_view /*word*/) {}
    // A refused value could not be put back either, so the set was not saved: the module
    // keeps all its earlier saved settings.
    virtual void onSetNotSaved() {}

protected:
    ~EngineListener() = default;
};

} // namespace engine
