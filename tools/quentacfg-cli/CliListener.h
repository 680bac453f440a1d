// The engine's notices, handed from its threads to the waiting main thread.
#pragma once

#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class CliListener final : public engine::EngineListener {
public:
    enum class Outcome { waiting, identified, unsupported, startupFailed, portLost };

    void onModuleActive() override;
    void onModuleInactive() override {}
    void setDeviceType(engine::DeviceType type) override;
    void onModuleIdentified() override;
    void onUnsupportedModule(std::string_view identification) override;
    void onLinkConnected() override {}
    void addFailedCommand(std::string_view word) override { failed.add(word); }
    void onStartupFailed(engine::StartupFailure why) override;
    void onPortLost() override;
    void onSettingKept(std::string_view word) override;
    void onSetNotSaved() override;

    // Waits until identification ended or the time is up (no limit: until the module comes or
    // stopWaiting). progress hears of the module's power and, now and then, how long is left.
    Outcome waitForModule(std::optional<std::chrono::seconds> wait,
                          const std::function<void(const std::string&)>& progress);
    // Ends a waitForModule from any thread, and every one after it, as if its time were up.
    void stopWaiting();
    bool waitingStopped();
    // DSR was seen on: a module is there and powered.
    bool switchedOn();
    // When DSR was last seen coming on, if it was: the module's arrival on a production line
    // (the one before it may still have been on when the port opened).
    std::optional<std::chrono::steady_clock::time_point> switchedOnAt();
    engine::DeviceType type();
    std::string identification();
    engine::StartupFailure startupFailure();
    bool portLost();
    // Words of the set whose refused value was replaced by the module's earlier saved one.
    std::vector<std::string> kept();
    // A refused value could not be put back, so nothing of the set was saved.
    bool setNotSaved();

    engine::FailedCommandList failed;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_ = Outcome::waiting;
    bool switchedOn_ = false;
    std::optional<std::chrono::steady_clock::time_point> switchedOnAt_;
    engine::DeviceType type_ = engine::DeviceType::unsupported;
    std::string identification_;
    engine::StartupFailure startupFailure_ = engine::StartupFailure::noPrompt;
    bool portLost_ = false;
    std::vector<std::string> kept_;
    bool setNotSaved_ = false;
    bool stopped_ = false;
};

} // namespace cli
