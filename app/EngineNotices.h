// The engine's notices as a dialog hears them: on the user-interface thread, in the order the
// engine issued them. The wizard and the settings sheet implement what they react to.
#pragma once

#include "engine/EngineListener.h"

#include <string>

namespace app {

class EngineNotices {
public:
    virtual void onModuleActive() {}
    virtual void onModuleInactive() {}
    virtual void onModuleIdentified() {}
    virtual void onUnsupportedModule(const std::string& /*identification*/) {}
    virtual void onLinkConnected() {}
    // The start-up after a banner failed; the engine waits for the next banner.
    virtual void onStartupFailed(engine::StartupFailure) {}
    // The port went away (adapter unplugged, network port closed).
    virtual void onPortLost() {}

protected:
    ~EngineNotices() = default;
};

} // namespace app
