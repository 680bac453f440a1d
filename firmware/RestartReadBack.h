// After an upload the module restarts by itself with its new firmware: it is found again as
// at power-on, and the version it now runs is asked, as the command line's flash does.
#pragma once

#include "engine/EngineListener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace engine {
class ModuleEngine;
}

namespace firmware {

class RestartReadBack final : private engine::EngineListener {
public:
    // The module restarts within seconds of the last block.
    static constexpr std::chrono::seconds restartWait{30};

    // Blocks: never on the user-interface thread. Reopens the engine's port to wait for the
    // module's banner; meanwhile this object is the engine's listener, the earlier one after.
    // Empty when the module did not come back in time, or did not tell its version. The
    // object must outlive the engine's port, whose threads may still be calling into it.
    std::optional<std::string> run(engine::ModuleEngine& engine, std::stop_token stop,
                                   std::chrono::milliseconds wait = restartWait);

private:
    enum class Came { nothing, identified, startupFailed, other };
    void end(Came what);
    void onModuleActive() override {}
    void onModuleInactive() override {}
    void setDeviceType(engine::DeviceType) override {}
    void onModuleIdentified() override { end(Came::identified); }
    void onUnsupportedModule(std::string_view) override { end(Came::other); }
    void onLinkConnected() override {}
    void addFailedCommand(std::string_view) override {}
    void onStartupFailed(engine::StartupFailure) override { end(Came::startupFailed); }
    void onPortLost() override { end(Came::other); }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    Came came_ = Came::nothing;
};

} // namespace firmware
