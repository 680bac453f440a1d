// The object that owns everything for the life of the program and runs its main sequence:
// wizard, then the firmware upload or (mode 2) the settings sheet, pass after pass.
#pragma once

#include "app/AppSettings.h"
#include "app/EngineNotices.h"
#include "app/SequenceParts.h"
#include "app/WindowTitle.h"
#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"
#include "engine/ModuleEngine.h"
#include "engine/ProgramFolder.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

// Construct, run and destroy on the user-interface thread; the engine's notices may arrive on
// any thread.
class ConfiguratorApp final : public engine::EngineListener {
public:
    // libraryFolder: where libserwire.so lies.
    explicit ConfiguratorApp(std::unique_ptr<SequenceDialogs> dialogs,
                             AppSettings settings = AppSettings(),
                             std::filesystem::path libraryFolder = engine::programFolder());
    // Runs the sequence on `sequenceEngine` instead; null means the owned engine.
    ConfiguratorApp(std::unique_ptr<SequenceEngine> sequenceEngine,
                    std::unique_ptr<SequenceDialogs> dialogs, AppSettings settings = AppSettings(),
                    std::filesystem::path libraryFolder = engine::programFolder());
    ~ConfiguratorApp();
    ConfiguratorApp(const ConfiguratorApp&) = delete;
    ConfiguratorApp& operator=(const ConfiguratorApp&) = delete;

    // Runs passes while one asks for a restart, then posts the quit to the event loop.
    void runMainSequence();

    // The firmware upload of `path` as a modal dialog, owned by the settings sheet's window
    // when there is one: 1 uploaded, 0 refused before anything was sent, -1 failed.
    int runFirmwareUploadDialog(const std::string& path);
    // The question after an upload that ended with `result`: whether the firmware went in and
    // which one the module runs, then whether to start again.
    QString firmwareQuestion(int result) const;

    // The whole parameter set into the module after the settings sheet's OK, on the sheet's
    // module queue; what failed is kept for showTransferResult.
    void writeConfirmedSet();
    // Shows how the last write of the parameter set went.
    void showTransferResult();

    // The dialog that hears the engine's notices on the user-interface thread from now on; a
    // notice goes only to the dialog that was registered when the engine issued it, and not
    // at all once that dialog is destroyed or another one (or none) is registered.
    void registerNoticeTarget(QObject* dialog, EngineNotices* notices);
    template <class Dialog> void registerNoticeTarget(Dialog* dialog) {
        registerNoticeTarget(dialog, dialog);
    }

    // engine::EngineListener; each records what the application keeps, then posts.
    void onModuleActive() override;
    void onModuleInactive() override;
    void setDeviceType(engine::DeviceType type) override;
    void onModuleIdentified() override;
    void onUnsupportedModule(std::string_view identification) override;
    void onLinkConnected() override;
    void addFailedCommand(std::string_view word) override;
    void onSetNotSaved() override;
    void onStartupFailed(engine::StartupFailure why) override;
    void onPortLost() override;

    // Kept across passes and never cleared, so earlier failures are reported again.
    engine::FailedCommandList failedCommands;
    std::atomic<engine::DeviceType> deviceType{engine::DeviceType::quentaX};
    // The last write of the set left everything unsaved (a refused value could not be put back).
    std::atomic<bool> setNotSaved{false};

private:
    // The notice state lies before the engine so that it outlives the engine's threads.
    QObject noticeRelay_; // lives on the user-interface thread; its posted calls die with it
    QPointer<QObject> targetDialog_;
    EngineNotices* target_ = nullptr;
    std::atomic<unsigned> targetGeneration_{0};

public:
    AppSettings settings;
    engine::ModuleEngine engine;
    // What the windows' titles name; on the user-interface thread only.
    TitleSubject titleSubject;
    std::atomic<bool> restartFlag{true};
    std::atomic<bool> firmwareRequest{false};
    std::string firmwarePath;
    // The firmware the module reported once the last upload had restarted it.
    std::optional<std::string> firmwareRunning;

    SequenceEngine& sequenceEngine() { return *sequenceEngine_; }
    SequenceDialogs& dialogs() { return *dialogs_; }

private:
    // False when the pass ended the program early (a dialog could not be built).
    bool runPass();
    void postQuit();
    void post(std::function<void(EngineNotices&)> deliver);

    std::unique_ptr<SequenceEngine> sequenceEngine_;
    std::unique_ptr<SequenceDialogs> dialogs_;
};

} // namespace app
