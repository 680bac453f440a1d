// What the engine tells the application; always called on an engine, library or timer
// thread, never on the caller's own.
#pragma once

#include "engine/DeviceType.h"

#include <string_view>

namespace engine {

class EngineListener {
public:
    virtual void onModuleActive() = 0;
    virtual void onModuleInactive() = 0;
    virtual void setDeviceType(DeviceType type) = 0;
    virtual void onModuleIdentified() = 0;
    virtual void onUnsupportedModule(std::string_view identification) = 0;
    virtual void onLinkConnected() = 0;
    virtual void addFailedCommand(std::string_view word) = 0;

protected:
    ~EngineListener() = default;
};

} // namespace engine
