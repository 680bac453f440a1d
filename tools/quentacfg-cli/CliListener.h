// The engine's notices, handed from its threads to the waiting main thread.
#pragma once

#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace cli {

class CliListener : public engine::EngineListener {
public:
    enum class Outcome { waiting, identified, unsupported };

    void onModuleActive() override;
    void onModuleInactive() override {}
    void setDeviceType(engine::DeviceType type) override;
    void onModuleIdentified() override;
    void onUnsupportedModule(std::string_view identification) override;
    void onLinkConnected() override {}
    void addFailedCommand(std::string_view word) override { failed.add(word); }

    // Waits until identification ended or the time is up. progress hears of the module's
    // power and, now and then, how long is left.
    Outcome waitForModule(std::chrono::seconds wait,
                          const std::function<void(const std::string&)>& progress);
    // DSR was seen on: a module is there and powered.
    bool switchedOn();
    engine::DeviceType type();
    std::string identification();

    engine::FailedCommandList failed;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Outcome outcome_ = Outcome::waiting;
    bool switchedOn_ = false;
    engine::DeviceType type_ = engine::DeviceType::unsupported;
    std::string identification_;
};

} // namespace cli
