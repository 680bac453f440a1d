// The object that owns everything for the life of the program and runs its main sequence:
// wizard, then the firmware upload or (mode 2) the settings sheet, pass after pass.
#pragma once

#include "app/AppSettings.h"
#include "app/SequenceParts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace app {

class ConfiguratorApp {
public:
    ConfiguratorApp(std::unique_ptr<SequenceEngine> engine,
                    std::unique_ptr<SequenceDialogs> dialogs, AppSettings settings = AppSettings());
    ConfiguratorApp(const ConfiguratorApp&) = delete;
    ConfiguratorApp& operator=(const ConfiguratorApp&) = delete;

    // Runs passes while one asks for a restart, then posts the quit to the event loop.
    void runMainSequence();

    // Shows how the last write of the parameter set went.
    void showTransferResult();
    // Records a command word that the module refused; any thread.
    void addFailedCommand(const std::string& word);
    std::string failedCommands() const;
    void setDeviceType(int type) { deviceType = type; }

    AppSettings settings;
    std::atomic<int> deviceType{1};
    std::atomic<bool> failureFlag{false};
    std::atomic<bool> restartFlag{true};
    std::atomic<bool> firmwareRequest{false};
    std::string firmwarePath;

    SequenceEngine& engine() { return *engine_; }
    SequenceDialogs& dialogs() { return *dialogs_; }

private:
    // False when the pass ended the program early (a dialog could not be built).
    bool runPass();
    void postQuit();

    std::unique_ptr<SequenceEngine> engine_;
    std::unique_ptr<SequenceDialogs> dialogs_;
    mutable std::mutex failedMutex_;
    std::string failedCommands_;
};

} // namespace app
