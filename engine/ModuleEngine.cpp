/*
 * Takes a module from its power-on banner to an identified, running state, writes its parameter
 * set and starts its firmware loader. Lines outside an exchange reach onUnsolicitedLine(), which
 * judges them by state_: the banner starts a worker, a prompt wakes it, and the loader's
 * announcement switches to raw transfer. The worker sends the escape, asks for the address, reads
 * the saved settings, writes working ones and tells the listener the device type. Runs of commands
 * hold sequenceLock(). A worker can start only between a successful openForDetection() and the
 * next stopWorker().
 */
#include "ModuleEngine.h"

#include "engine/TraceText.h"
#include "trace/Trace.h"

#include <array>
#include <condition_variable>
#include <optional>
#include <utility>

namespace engine {

using namespace trace;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view powerOnBanner = "configurator +++";
constexpr std::string_view loaderReady = "CC";
constexpr std::string_view escapeSequence = "\r\r\x1b\x1b";
constexpr std::string_view flashCommand = "at**flash\r";
constexpr auto beforeActivation = 300ms;
constexpr auto promptWait = 3000ms;
// "boad" asks the module for its own Bluetooth address.
constexpr uint32_t boadPause = 500;
constexpr int boadTries = 30;
// An answer to "boad" shorter than this does not count as an address, and the question is put
// again.
constexpr std::size_t addressLength = 12;
constexpr uint32_t debounceMs = 500;
constexpr uint32_t loaderWaitMs = 10000;
constexpr uint32_t savePause = 100;
constexpr uint32_t saveTimeout = 1000;
constexpr uint32_t detectionBaud = 9600;
constexpr uint32_t workingBaud = 115200;
// Enough to find the keywords even when they come in pieces, without growing for ever.
constexpr std::size_t collectLimit = 256;

// Paired by index with SerialSettings::words in writeWorkingSettings(), so a change to the order
// or number of the words needs the same change here.
constexpr std::array<int32_t, 10> workingSettings{8, 8, 1, 0, 0, 1, 0, 0, 0, 0};

// False when a stop was asked for before the pause was over; it then ends at once.
bool pauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds pause) {
    // Nothing notifies this local condition and its predicate stays false, so only the stop
    // request or the end of the pause ends the wait; a spurious wake-up does not.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    // A stop that arrives just as the pause runs out still gives false.
    return !stop.stop_requested();
}

} // namespace

ModuleEngine::ModuleEngine(std::filesystem::path libraryFolder)
    : SerialCommandEngine(std::move(libraryFolder)),
      parameters_(std::make_unique<ModuleParameters>(*this)), promptWaitMs_(promptWait.count()),
      loaderWaitMs_(loaderWaitMs) {}

// The worker and the port are ended here, while the overrides and fields of this class still
// exist; in the base destructor virtual calls would no longer reach them.
ModuleEngine::~ModuleEngine() {
    stopWorker();
    if (isPortOpen())
        closePort();
    debounceTimer_.stopTimer();
    activationTimer_.stopTimer();
}

bool ModuleEngine::openForDetection() {
    // Ends an activation left from an earlier opening and bars new ones; if a step below fails,
    // they stay barred.
    stopWorker();
    if (!openPort() || !setBaudRate(detectionBaud) || !setDataBits(8) || !setParity(0) ||
        !setStopBits(0))
        return false;
    setMode(EngineMode::comEngineModeConf);
    {
        // State and collected text change together, so a line arriving now is never added to text
        // from an earlier opening.
        std::lock_guard lock(unsolicited_);
        state_.store(EngineState::beStateInitialization);
        bannerText_.clear();
    }
    activeReported_.store(false);
    {
        std::lock_guard lock(workerStart_);
        acceptWork_ = true;
    }
    return true;
}

bool ModuleEngine::openForStartedModule() {
    if (!openForDetection())
        return false;
    {
        // The banner has already gone by, so the wait for it is taken back; activateConfigMode()
        // sets its own state once the pause is over.
        std::lock_guard lock(unsolicited_);
        state_.store(EngineState::beStateNone);
        bannerText_.clear();
    }
    startActivation();
    return true;
}

bool ModuleEngine::openForAtCommands() {
    if (!openPort() || !setBaudRate(workingBaud) || !setDataBits(8) || !setParity(0) ||
        !setStopBits(0))
        return false;
    setMode(EngineMode::comEngineModeAT);
    activeReported_.store(false);
    return true;
}

// False means nothing was started: either the callback was not accepted, or the command could not
// be sent and the earlier state is put back.
bool ModuleEngine::startFirmwareActivation(FirmwareCallback callback, void* context) {
    if (!firmware_.set(callback, context))
        return false;
    // Listening before sending: the loader may answer before sendText returns.
    EngineState previous;
    {
        std::lock_guard lock(unsolicited_);
        previous = state_.exchange(EngineState::beStateFwUploadActiviation);
        bannerText_.clear();
    }
    if (!sendText(flashCommand)) {
        std::lock_guard lock(unsolicited_);
        state_.store(previous);
        return false;
    }
    // The timer carries this object as an integer, which activationExpired() turns back into a
    // pointer. onUnsolicitedLine() stops the timer when the loader announces itself.
    activationTimer_.start(static_cast<uint32_t>(loaderWaitMs_.load()),
                           reinterpret_cast<uintptr_t>(this), &activationExpired, 0, false);
    return true;
}

bool ModuleEngine::readSerialParameters() {
    // activateConfigMode() already holds this lock when it gets here through prepareModule(), so
    // the lock must let the same thread take it again.
    std::lock_guard order(sequenceLock());
    // Right after power-on the module runs with its saved settings.
    parameters_->saved = SerialSettings{};
    parameters_->workingIsSaved = false;
    for (const auto& word : SerialSettings::words) {
        // Each word pairs a command name with a member pointer; the reference lets the answer land
        // directly in the record.
        int32_t& value = parameters_->serial.*word.field;
        if (!queryNumber(word.name, value)) {
            debugOut(levelError, "! readSerialParameters(): %.*s",
                     static_cast<int>(word.name.size()), word.name.data());
            return false;
        }
        // Filled word by word: if the third query fails, the first two saved values are known and
        // the others keep the defaults of a fresh SerialSettings.
        parameters_->saved.*word.field = value;
    }
    return true;
}

bool ModuleEngine::writeWorkingSettings() {
    std::lock_guard order(sequenceLock());
    // These values only run in the module; without a "save" its stored ones differ, and
    // writeParameterSet() relies on this flag to know it.
    parameters_->workingIsSaved = false;
    for (std::size_t i = 0; i < SerialSettings::words.size(); ++i) {
        if (setNumber(SerialSettings::words[i].name, workingSettings[i]) == 0)
            return false;
    }
    return true;
}

// Enters configuration mode, writes each word, saves if that cannot store a temporary value, then
// sends "go". A refused word does not stop the rest, but makes the result false.
bool ModuleEngine::writeParameterSet(int32_t cmds, SetTransferEnds* ends) {
    std::lock_guard order(sequenceLock());
    EngineListener* listener = listener_.load();
    SetTransferEnds unasked;
    SetTransferEnds& seen = ends != nullptr ? *ends : unasked;
    // Cleared first, so an exchange that is never reached reads as notSent even when the caller
    // reuses the structure.
    seen = {};
    auto failed = [&](std::string_view word) {
        debugOut(levelError, "! writeParameterSet(): %s failed", traceText(word).c_str());
        if (listener != nullptr)
            listener->addFailedCommand(word);
    };
    const bool inConf = enterConfigMode();
    // Read straight after its exchange, because the next one replaces it. The same holds for the
    // words and for "save" below.
    seen.conf = lastExchangeEnd();
    if (!inConf) {
        failed("conf");
        return false;
    }
    bool ok = true;
    bool saveSafe = true;
    const SerialSettings& record = parameters_->serial;
    SerialSettings& saved = parameters_->saved;
    // What the module will hold once "save" succeeds. It is kept apart from saved, which must
    // still supply the earlier values to put back and stays true if saving fails.
    SerialSettings afterSave = saved;
    for (std::size_t i = 0; i < SerialSettings::words.size(); ++i) {
        const auto& word = SerialSettings::words[i];
        // With cmds 2 the module gets 2 for that word while the record keeps its own value; with
        // -1 the record's value is written.
        const int32_t value =
            word.field == &SerialSettings::cmds && cmds != -1 ? cmds : record.*word.field;
        const int written = setNumber(word.name, value);
        seen.words[i] = lastExchangeEnd();
        if (written != 0) {
            afterSave.*word.field = value;
            continue;
        }
        failed(word.name);
        ok = false;
        // Here the running value equals the saved one, so a refused write leaves nothing temporary
        // that "save" could store.
        if (parameters_->workingIsSaved) {
            if (listener != nullptr)
                listener->onSettingKept(word.name);
            continue;
        }
        // The module still runs with the temporary value identification wrote; "save" would
        // store it. Its earlier saved value goes back in its place.
        const int32_t earlier = saved.*word.field;
        // If 4 was saved and 9 is refused, 4 is written back and saving may go on, though the
        // result stays false. An earlier value of -1 is not written back, so saving is ruled out.
        // seen.words keeps the end of the refused write, not of this one.
        if (earlier != -1 && setNumber(word.name, earlier) != 0) {
            if (listener != nullptr)
                listener->onSettingKept(word.name);
        } else {
            saveSafe = false;
        }
    }
    // Unless saved, what was accepted runs beside the saved values.
    parameters_->workingIsSaved = false;
    // One word whose running value could not be replaced rules out "save" for the whole set, as
    // the command takes no single word. seen.save then stays notSent.
    if (!saveSafe) {
        debugOut(levelError, "! writeParameterSet(): not saved, a refused value stays unknown");
        if (listener != nullptr)
            listener->onSetNotSaved();
    } else {
        const bool savedNow = sendCommand("save", savePause, saveTimeout) != 0;
        seen.save = lastExchangeEnd();
        if (savedNow) {
            // Only a success answer moves the record of saved values on; after any other end the
            // module is taken to hold the old ones.
            saved = afterSave;
            parameters_->workingIsSaved = true;
        } else {
            failed("save");
            ok = false;
        }
    }
    // Out before the caller moves the port to the new settings or closes it, either of which
    // would lose it on its way.
    if (!sendTextAndWait("go\r")) {
        // False even if all words were accepted and saved; the caller's SetTransferEnds tells the
        // two cases apart.
        failed("go\r");
        return false;
    }
    return ok;
}

void ModuleEngine::startActivation() {
    // The check and the start share the lock under which stopWorker() clears the flag, so no
    // worker can start after that.
    std::lock_guard lock(workerStart_);
    if (!acceptWork_)
        return;
    worker_.start([this](std::stop_token stop) {
        // The module needs a moment after its banner before it takes the escape. Waited out
        // here, not on the library's receive thread, which meanwhile goes on delivering.
        if (pauseUnlessStopped(stop, beforeActivation))
            activateConfigMode(stop);
    });
}

void ModuleEngine::stopWorker() {
    {
        std::lock_guard lock(workerStart_);
        acceptWork_ = false;
    }
    // When the call comes from the worker itself, joining would wait for its own end. New starts
    // are barred all the same.
    if (worker_.onWorker())
        return;
    // The stop is requested before the event is set; the other way round, the worker could wake
    // and not yet see it.
    worker_.requestStop();
    promptEvent_.set(); // a worker waiting for the prompt sees the stop at once
    worker_.stopAndJoin();
}

void ModuleEngine::beforeClose() {
    stopWorker();
}

void ModuleEngine::onPortLost() {
    promptEvent_.set(); // a worker waiting for the prompt ends at once
    activationTimer_.stopTimer();
    EngineState was;
    {
        std::lock_guard lock(unsolicited_);
        // The exchange hands back the state the loss interrupted, which decides whether a firmware
        // callback is due. The callbacks run after the lock is released.
        was = state_.exchange(EngineState::beStateNone);
        bannerText_.clear();
    }
    if (was == EngineState::beStateFwUploadActiviation || was == EngineState::beStateFwUpload)
        callFirmware(firmwarePortLost);
    EngineListener* listener = listener_.load();
    if (listener != nullptr)
        listener->onPortLost();
    // moduleGone() reports at once, so a debounce still running from a dropped DSR must not report
    // the same absence again.
    debounceTimer_.stopTimer();
    moduleGone();
}

// Runs on the worker: sends the escape, waits for the prompt, asks for the address, then
// identifies the module. Failures go through fail, which returns false and, unless a stop or lost
// port is the cause, waits for the next banner before telling the listener.
bool ModuleEngine::activateConfigMode(std::stop_token stop) {
    std::lock_guard order(sequenceLock());
    // A signal left from an earlier prompt is cleared, and the state set, before the escape goes
    // out; the answer may come at once and would be ignored in another state.
    promptEvent_.reset();
    state_.store(EngineState::beStateActivation);
    auto fail = [&](StartupFailure why, const char* what) {
        // A close or a lost port ends the start-up; nothing is waited for any more.
        if (stop.stop_requested() || portLost())
            return false;
        debugOut(levelError, "! activateConfigMode(): %s", what);
        rearmDetection();
        if (EngineListener* listener = listener_.load())
            listener->onStartupFailed(why);
        return false;
    };
    if (stop.stop_requested() || !sendText(escapeSequence))
        return fail(StartupFailure::noPrompt, "escape not sent");
    bool prompted = promptEvent_.waitFor(std::chrono::milliseconds(promptWaitMs_.load()));
    if (!prompted && !stop.stop_requested() && !portLost()) {
        // A prompt that came in time may still wait to be read.
        catchUpWithReceive();
        // Does not wait again; it only picks up a signal that catching up has just set.
        prompted = promptEvent_.waitFor(0ms);
    }
    if (!prompted || stop.stop_requested() || portLost())
        return fail(StartupFailure::noPrompt, "no prompt");
    std::string answer;
    for (int i = 0; i < boadTries && !stop.stop_requested() && !portLost(); ++i) {
        // Only the length of the answer is judged: 11 characters lead to another try, 12 go on to
        // identification. A stop or lost port ends the tries early.
        queryText("boad", answer, boadPause);
        if (answer.size() >= addressLength)
            return completeIdentification(stop) ||
                   fail(failureOfLastExchange(), "identification failed");
    }
    // If the last try was answered with success but the text was too short, the cause is
    // noAddress; otherwise it is an error answer or silence.
    return fail(lastExchangeEnd() == ExchangeEnd::success ? StartupFailure::noAddress
                                                          : failureOfLastExchange(),
                "no address");
}

// Any end other than an error line counts as silence, so call it only when a failure is known, and
// before another exchange replaces the end.
StartupFailure ModuleEngine::failureOfLastExchange() const {
    return lastExchangeEnd() == ExchangeEnd::errorLine ? StartupFailure::errorAnswer
                                                       : StartupFailure::wentSilent;
}

void ModuleEngine::rearmDetection() {
    // What the module still owed is gone with its restart; its banner must not be mistaken.
    forgetOwedAnswers();
    // Mode and rate are set before the state, so banner collection resumes only once the port
    // listens at 9600 baud as the banner needs.
    setMode(EngineMode::comEngineModeConf);
    setBaudRate(detectionBaud);
    std::lock_guard lock(unsolicited_);
    state_.store(EngineState::beStateInitialization);
    bannerText_.clear();
}

bool ModuleEngine::completeIdentification(std::stop_token stop) {
    // On failure nothing more is sent, because the caller derives the cause from the last
    // exchange.
    if (!prepareModule())
        return false;
    std::string identification;
    const std::optional<DeviceType> type = detectDeviceType(identification);
    if (!type)
        return false;
    EngineListener* listener = listener_.load();
    // True without a report: the module was identified, but nobody is there to hear it or a stop
    // is under way. False would make the caller report a failed start-up.
    if (listener == nullptr || stop.stop_requested())
        return true;
    if (*type == DeviceType::unsupported) {
        listener->onUnsupportedModule(identification);
    } else {
        listener->setDeviceType(*type);
        listener->onModuleIdentified();
    }
    return true;
}

bool ModuleEngine::prepareModule() {
    // The order matters: reading after writeWorkingSettings() would take the temporary values for
    // the saved ones. The first failing step ends the sequence.
    return readSerialParameters() && writeWorkingSettings() && leaveConfigMode(workingBaud);
}

// Nothing is returned when the query failed, whereas unsupported is a real result for a module
// that answered; the caller reports the two differently.
std::optional<DeviceType> ModuleEngine::detectDeviceType(std::string& identification) {
    identification = parameters_->getInfo();
    // Silence or a refusal tells nothing of the type: the start-up failed, the module is not
    // one of another kind.
    if (lastExchangeEnd() != ExchangeEnd::success) {
        debugOut(levelError, "! detectDeviceType(): no identification");
        return std::nullopt;
    }
    const DeviceType type = deviceTypeOf(identification);
    debugOut(levelInfo, "detectDeviceType() <%s>: %d", traceText(identification).c_str(),
             static_cast<int>(type));
    return type;
}

// The caller holds unsolicited_. Pieces are joined, so a keyword split over two lines is still
// found. With 250 characters held and 20 added, the oldest 14 go and 256 remain.
void ModuleEngine::collect(std::string_view line) {
    bannerText_ += line;
    if (bannerText_.size() > collectLimit)
        bannerText_.erase(0, bannerText_.size() - collectLimit);
}

void ModuleEngine::onUnsolicitedLine(std::string_view line) {
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "unsolicited <%s>", traceText(line).c_str());
    // A unique_lock, so that it can be released before the worker is started, the event set or the
    // firmware callback called, none of which should run under it.
    std::unique_lock lock(unsolicited_);
    switch (state_.load()) {
    case EngineState::beStateInitialization:
        collect(line);
        if (bannerText_.find(powerOnBanner) == std::string::npos)
            return;
        // Leaving this state first keeps a repeated banner from starting a second activation.
        state_.store(EngineState::beStateNone);
        bannerText_.clear();
        lock.unlock();
        startActivation();
        return;
    case EngineState::beStateActivation:
        // A '#' anywhere in the line counts as the prompt; other lines are passed over while the
        // wait goes on.
        if (line.find('#') == std::string_view::npos)
            return;
        state_.store(EngineState::beStateNone);
        lock.unlock();
        promptEvent_.set();
        return;
    case EngineState::beStateFwUploadActiviation:
        collect(line);
        if (bannerText_.find(loaderReady) == std::string::npos)
            return;
        activationTimer_.stopTimer();
        state_.store(EngineState::beStateFwUpload);
        bannerText_.clear();
        // Raw transfer is on before the callback learns that the loader is ready, so what the
        // loader sends in reply is not gathered into lines.
        setMode(EngineMode::comEngineModeRaw);
        lock.unlock();
        callFirmware(0);
        return;
    case EngineState::beStateNone:
    case EngineState::beStateFwUpload:
        return;
    }
}

void ModuleEngine::callFirmware(int timedOut) {
    firmware_.call(timedOut);
}

void ModuleEngine::activationExpired(uintptr_t context, firmware::MediaTimer*, uintptr_t) {
    auto* self = reinterpret_cast<ModuleEngine*>(context);
    debugOut(levelError, "! firmware loader did not answer");
    self->callFirmware(1);
}

void ModuleEngine::onRawData(std::span<const uint8_t> bytes) {
    // Raw bytes that arrive in any other state are dropped.
    if (state_.load() == EngineState::beStateFwUpload)
        sendClientEvent(comeDataReceived, 0, reinterpret_cast<uintptr_t>(bytes.data()),
                        bytes.size());
}

void ModuleEngine::onWriteDone(uint32_t length) {
    sendClientEvent(comeDataSent, 0, 0, length);
}

// A drop of DSR counts only after 500 ms. If it returns after 200 ms, the timer is stopped and
// activeReported_ is still true, so the listener hears of neither change.
void ModuleEngine::onDsrChanged(bool on) {
    if (!on) {
        debounceTimer_.start(debounceMs, reinterpret_cast<uintptr_t>(this), &debounceExpired, 0,
                             false);
        return;
    }
    debounceTimer_.stopTimer();
    // Sets the flag and reads its old value in one step, so repeated "on" signals give one report
    // until moduleGone() clears it.
    if (activeReported_.exchange(true))
        return;
    if (EngineListener* listener = listener_.load())
        listener->onModuleActive();
}

void ModuleEngine::debounceExpired(uintptr_t context, firmware::MediaTimer*, uintptr_t) {
    auto* self = reinterpret_cast<ModuleEngine*>(context);
    // Listening is restored before the listener hears of the absence, since its reaction may take
    // time in which a new banner could come.
    self->listenAgain();
    self->moduleGone();
}

void ModuleEngine::listenAgain() {
    // The module may be switched on again at any moment; a close and reopen that the notice
    // would start later could let its banner go by unheard. A firmware upload keeps its port.
    if (!reportInactive_.load() || !isPortOpen())
        return;
    const EngineState now = state_.load();
    if (now == EngineState::beStateFwUploadActiviation || now == EngineState::beStateFwUpload)
        return;
    rearmDetection();
}

void ModuleEngine::moduleGone() {
    // Cleared even when absence is not reported, so that the next DSR rise is reported as a new
    // arrival.
    activeReported_.store(false);
    if (!reportInactive_.load())
        return;
    if (EngineListener* listener = listener_.load())
        listener->onModuleInactive();
}

void ModuleEngine::onDcdChanged(bool on) {
    if (!on)
        return;
    if (EngineListener* listener = listener_.load())
        listener->onLinkConnected();
}

} // namespace engine
