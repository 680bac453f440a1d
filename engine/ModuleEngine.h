// The engine for modules of the Quenta family: power-on detection, configuration-mode entry,
// identification, the parameter set and the start of the firmware loader.
#pragma once

#include "engine/AutoResetEvent.h"
#include "engine/CallbackSlot.h"
#include "engine/DeviceType.h"
#include "engine/EngineListener.h"
#include "engine/EngineState.h"
#include "engine/ModuleParameters.h"
#include "engine/ProgramFolder.h"
#include "engine/SerialCommandEngine.h"
#include "engine/WorkerThread.h"
#include "firmware/MediaTimer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace engine {

// How the exchanges of one parameter-set transfer ended, for a caller that must say what the
// module holds: a value is the module's only when its write was answered with success, and
// saved only when "save" was.
struct SetTransferEnds {
    ExchangeEnd conf = ExchangeEnd::notSent;
    // In the order of SerialSettings::words; the write of the value asked for, not of an
    // earlier value put back after it.
    std::array<ExchangeEnd, SerialSettings::words.size()> words;
    ExchangeEnd save = ExchangeEnd::notSent;
    SetTransferEnds() { words.fill(ExchangeEnd::notSent); }
};

class ModuleEngine : public SerialCommandEngine {
public:
    // timedOut 0: the loader is ready and raw bytes flow; 1: it did not announce itself;
    // firmwarePortLost: the port went away, before or during the upload.
    using FirmwareSlot = CallbackSlot<int>;
    using FirmwareCallback = FirmwareSlot::Function; // (context, timedOut)
    static constexpr int firmwarePortLost = 2;

    explicit ModuleEngine(std::filesystem::path libraryFolder = programFolder());
    ~ModuleEngine() override;

    ModuleParameters& parameters() { return *parameters_; }
    void setListener(EngineListener* listener) { listener_.store(listener); }
    EngineListener* listener() const { return listener_.load(); }
    void setReportInactive(bool flag) { reportInactive_.store(flag); }
    // How long the escape's prompt and the loader's first request are waited for. Only a
    // test that needs neither to come has a use for shorter waits.
    void setEscapePromptWait(std::chrono::milliseconds wait) { promptWaitMs_.store(wait.count()); }
    void setLoaderWait(std::chrono::milliseconds wait) { loaderWaitMs_.store(wait.count()); }
    EngineState state() const { return state_.load(); }

    // Opens at 9600 baud and waits, without blocking, for the module's power-on banner.
    bool openForDetection();
    // As openForDetection, for a module whose banner has just gone by unheard (the port was
    // at another rate): the escape follows at once, while the module still takes it.
    bool openForStartedModule();
    // Opens at 115200 baud for AT commands, as a module in normal operation runs.
    bool openForAtCommands();
    bool startFirmwareActivation(FirmwareCallback callback, void* context);
    // cmds -1 writes the record's own connection behaviour. ends, when given, learns how each
    // exchange of the transfer ended.
    bool writeParameterSet(int32_t cmds, SetTransferEnds* ends = nullptr);
    bool readSerialParameters();
    bool writeWorkingSettings();

protected:
    bool activateConfigMode(std::stop_token stop);
    // The cause of a failed start-up, from how the last exchange ended.
    StartupFailure failureOfLastExchange() const;
    // Waits for the next banner again, as openForDetection left the engine.
    void rearmDetection();
    bool completeIdentification(std::stop_token stop);
    bool prepareModule();
    // None when the module gave no identification to judge by.
    std::optional<DeviceType> detectDeviceType(std::string& identification);

    void onRawData(std::span<const uint8_t> bytes) override;
    void onUnsolicitedLine(std::string_view line) override;
    void onWriteDone(uint32_t length) override;
    void onDsrChanged(bool on) override;
    void onDcdChanged(bool on) override;
    void beforeClose() override;
    void onPortLost() override;

private:
    static void debounceExpired(uintptr_t context, firmware::MediaTimer* timer, uintptr_t);
    static void activationExpired(uintptr_t context, firmware::MediaTimer* timer, uintptr_t);
    void collect(std::string_view line);
    void startActivation();
    void stopWorker();
    void callFirmware(int timedOut);
    // The module went away: switched off long enough, or its port lost.
    void moduleGone();
    // Switched off long enough: where the program follows the module, the open port waits
    // for its banner again at once.
    void listenAgain();

    std::unique_ptr<ModuleParameters> parameters_;
    std::atomic<EngineListener*> listener_{nullptr};
    AutoResetEvent promptEvent_;

    std::mutex unsolicited_; // state changes that go with the collected text
    std::string bannerText_;
    std::atomic<EngineState> state_{EngineState::beStateNone};

    std::atomic<bool> activeReported_{false};
    std::atomic<bool> reportInactive_{false};
    std::atomic<std::chrono::milliseconds::rep> promptWaitMs_;
    std::atomic<std::chrono::milliseconds::rep> loaderWaitMs_;

    FirmwareSlot firmware_;

    // No activation may start once the port is being closed.
    std::mutex workerStart_;
    bool acceptWork_ = false;
    WorkerThread worker_;

    // Last, so that they go first: their callbacks use the fields above.
    firmware::MediaTimer debounceTimer_;
    firmware::MediaTimer activationTimer_;
};

} // namespace engine
