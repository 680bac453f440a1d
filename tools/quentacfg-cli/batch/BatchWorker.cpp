#include "BatchWorker.h"

#include "CommandLine.h"
#include "ExitCode.h"
#include "FirmwareVersion.h"
#include "ModuleReadBack.h"
#include "PlanWriting.h"
#include "PortLostText.h"
#include "Printable.h"
#include "Session.h"
#include "UtcStamp.h"
#include "WriteRecord.h"
#include "engine/BaudRates.h"
#include "engine/EngineMode.h"
#include "engine/RandomPin.h"
#include "profiles/Assignments.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// A port that is gone is tried again soon (a ser2net restart takes a moment), then less often.
constexpr std::chrono::milliseconds firstRetry{200};
constexpr std::chrono::milliseconds longestRetry{2000};

// flash's exit status for an upload stopped by a signal.
constexpr int flashInterrupted = 13;

// When a moment of the steady clock was, by the wall clock.
std::chrono::system_clock::time_point wallTime(Clock::time_point at) {
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
}

double tenths(Clock::duration d) {
    return std::round(std::chrono::duration<double>(d).count() * 10) / 10;
}

std::string typeList(const std::vector<std::string>& types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i)
        out += (i == 0 ? "" : i + 1 == types.size() ? " and " : ", ") + types[i];
    return out;
}

// After the set the module runs its new saved settings in normal operation: the port follows
// it to its new line and the engine to its AT mode, so that it can be asked again. False when
// it does not answer there.
bool followModule(engine::ModuleEngine& engine) {
    const engine::SerialSettings& s = engine.parameters().saved;
    engine.setMode(engine::EngineMode::comEngineModeAT);
    const int baud = engine::baudOfCode(s.br);
    const uint8_t dataBits = s.dbits == 7 ? 7 : 8;
    const uint8_t parity = s.prty >= 0 && s.prty <= 2 ? static_cast<uint8_t>(s.prty) : 0;
    const uint8_t stopBits = s.sbits == 2 ? 2 : 0;
    // The port is set whether or not the line moves: the library reports no line settings to
    // compare with. A new line setting discards what is still on its way out: "go" must be
    // gone first, and the module needs the pause after it before it runs its new settings.
    std::this_thread::sleep_for(engine::SerialCommandEngine::goPause);
    if (baud != 0)
        engine.setBaudRate(static_cast<uint32_t>(baud));
    engine.setDataBits(dataBits);
    engine.setParity(parity);
    engine.setStopBits(stopBits);
    // The first try may meet the echo of "go" at the old speed.
    std::string answer;
    for (int i = 0; i < 3; ++i)
        if (engine.query("", answer) == 1)
            return true;
    return false;
}

// How a module's run ended, for its record.
struct Ending {
    std::string result = "done";
    std::string step; // empty when done
    std::string reason;
    std::string message;
};

// A module's record before anything is known of it.
Json newRecord(const std::string& port) {
    Json record{{"time", utcStamp()}, {"port", utf8Text(port)},    {"number", nullptr},
                {"type", nullptr},    {"typeName", nullptr},       {"address", nullptr},
                {"name", nullptr},    {"firmwareBefore", nullptr}, {"firmwareAfter", nullptr},
                {"flashed", false},   {"written", Json::object()}, {"readBack", Json::object()}};
    // Until the write says more: nothing of this run is in the module.
    record["saved"] = false;
    record["pinChanged"] = false;
    // Ended before its own journal line, the record completes none: the line of its number is
    // then a stopped run's and may hold the module's PIN.
    record["journaled"] = false;
    return record;
}

CommandLine batchLine(const std::string& port, int waitSeconds) {
    CommandLine line;
    line.port = port;
    line.commandName = "batch";
    line.waitSeconds = waitSeconds;
    return line;
}

void count(BatchRun& run, const std::string& result) {
    if (result == "done")
        ++run.done;
    else if (result == "already done")
        ++run.alreadyDone;
    else if (result == "interrupted")
        ++run.interrupted;
    else
        ++run.failed;
}

} // namespace

BatchWorker::BatchWorker(BatchRun& run, std::size_t index, std::string port)
    : run_(run), index_(index), port_(std::move(port)), backOff_(firstRetry) {}

BatchWorker::~BatchWorker() {
    join();
}

void BatchWorker::start() {
    thread_ = std::jthread([this] { run(); });
}

void BatchWorker::join() {
    if (thread_.joinable())
        thread_.join();
}

void BatchWorker::stop(int level, int signal) {
    std::lock_guard lock(current_);
    if (listener_ != nullptr)
        listener_->stopWaiting();
    if (level >= 2 && flash_ != nullptr)
        flash_->interrupt(signal);
    wake_.notify_all();
}

void BatchWorker::step(const char* name) {
    run_.output.step(index_, name);
}

void BatchWorker::run() {
    while (run_.stopping.load() == 0) {
        const Next next = oneModule();
        if (next == Next::end || (next == Next::another && !run_.loop))
            break;
        if (next == Next::portGone && !awaitPort())
            break;
    }
    step("ended");
}

bool BatchWorker::awaitPort() {
    if (!portWaiting_) {
        portWaiting_ = true;
        step("no port");
        say("waiting for the port to come back (Ctrl-C stops)");
        run_.log.record(port_, "batch", "the port is gone; waiting for it to come back");
    }
    std::unique_lock lock(current_);
    wake_.wait_for(lock, backOff_, [this] { return run_.stopping.load() != 0; });
    backOff_ = std::min(backOff_ * 2, longestRetry);
    return run_.stopping.load() == 0;
}

void BatchWorker::portOpened() {
    if (!portWaiting_)
        return;
    portWaiting_ = false;
    backOff_ = firstRetry;
    say("the port is back");
    run_.log.record(port_, "batch", "the port is back");
    step("waiting");
}

// One module on the worker's port, from the wait for it to its record. A step that ends the
// module's run gives the worker's next move, after the record; nothing when the next step
// follows.
class BatchWorker::ModuleRun {
public:
    explicit ModuleRun(BatchWorker& worker);
    ~ModuleRun();
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;

    std::optional<Next> identify();
    // A module the report holds as done is only checked against its record, unless --redo.
    bool heldAsDone() const { return earlier_ && !run_.redo; }
    Next verifyAsDone();
    std::optional<Next> flash();
    std::optional<Next> write();
    Next verify();

private:
    Next notIdentified(ExitCode found);
    std::optional<Next> upload(const Recipe::Firmware& firmware);
    std::optional<Next> journal(const Json& plannedName);
    Next finish(Ending end, Next next, std::string said = {});
    Next failed(const char* step, std::string reason, std::string message);
    Next interrupted(const char* step, const std::string& what);
    void say(const std::string& text) { worker_.say(text); }
    void step(const char* name) { worker_.step(name); }

    BatchWorker& worker_;
    BatchRun& run_;
    const Clock::time_point waitBegan_ = Clock::now();
    // The module's own time runs from its power-on (or, unseen, its identification); the
    // station's wait for it until then.
    std::optional<Clock::time_point> arrived_;
    Json record_;
    // Where the PIN is when the module's record is lost; empty while the PIN is untouched.
    std::string pinWhenUnrecorded_;
    const Next afterModule_;
    CommandLine line_; // the session's, by reference
    Session session_;
    // What identification found.
    engine::DeviceType type_{};
    std::string address_;
    std::string before_;          // the firmware it came with
    std::optional<Json> earlier_; // its done record in the report
    int number_ = 0;
    std::string pin_; // the one it is given; empty when it keeps its own
};

BatchWorker::ModuleRun::ModuleRun(BatchWorker& worker)
    : worker_(worker), run_(worker.run_), record_(newRecord(worker.port_)),
      afterModule_(run_.loop ? Next::another : Next::end),
      line_(batchLine(worker.port_, run_.recipe.waitSeconds)), session_(line_, run_.log) {
    session_.sayThrough([&worker](const std::string& text) { worker.say(text); });
    if (worker.portWaiting_)
        session_.quietOpenFailure();
    session_.whenOpen([&worker] { worker.portOpened(); });
    // On a line the next module comes when the operator has one; the port stays open meanwhile,
    // so that no power-on falls between two waits.
    if (run_.loop)
        session_.waitWithoutLimit();
    std::lock_guard lock(worker.current_);
    worker.listener_ = &session_.listener();
}

// Before the session goes: stop() must not reach into it from the signal thread.
BatchWorker::ModuleRun::~ModuleRun() {
    std::lock_guard lock(worker_.current_);
    worker_.listener_ = nullptr;
    worker_.flash_ = nullptr;
}

BatchWorker::Next BatchWorker::oneModule() {
    ModuleRun module(*this);
    if (run_.stopping.load() != 0)
        return Next::end;
    if (const auto ended = module.identify())
        return *ended;
    if (module.heldAsDone())
        return module.verifyAsDone();
    // Firmware first: an upload may leave the settings as the new firmware starts them.
    if (const auto ended = module.flash())
        return *ended;
    if (const auto ended = module.write())
        return *ended;
    return module.verify();
}

std::optional<BatchWorker::Next> BatchWorker::ModuleRun::identify() {
    if (!worker_.portWaiting_)
        step("waiting");
    const ExitCode found = session_.identify();
    arrived_ = session_.listener().switchedOnAt();
    if (found == ExitCode::ok && !arrived_)
        arrived_ = Clock::now();
    if (found != ExitCode::ok)
        return notIdentified(found);

    engine::ModuleParameters& p = session_.engine().parameters();
    CliListener& listener = session_.listener();
    type_ = listener.type();
    address_ = p.getBoad();
    before_ = p.getInfo99();
    const std::string oldName = p.getBname();
    // A module the report holds as done (put back on the jig, or on another station) keeps
    // its number; one a stopped run left unfinished takes its number again.
    earlier_ = run_.report.doneRecord(address_);
    if (earlier_ && (*earlier_)["number"].is_number_integer())
        number_ = (*earlier_)["number"].get<int>();
    else if (const auto open = run_.report.unfinishedNumber(address_))
        number_ = *open;
    else
        number_ = run_.report.takeNumber();
    record_["number"] = number_;
    record_["type"] = static_cast<int>(type_);
    record_["typeName"] = std::string(engine::deviceTypeName(type_));
    record_["address"] = utf8Text(address_);
    record_["name"] = utf8Text(oldName);
    record_["firmwareBefore"] = utf8Text(before_);
    record_["firmwareAfter"] = utf8Text(before_);
    if (listener.portLost())
        return failed("identify", "port-lost", std::string(portLostText));
    run_.output.identified(worker_.index_, record_);
    say("module " + std::to_string(number_) + ": address " + printable(address_) + ", firmware " +
        printable(before_));
    return std::nullopt;
}

BatchWorker::Next BatchWorker::ModuleRun::notIdentified(ExitCode found) {
    const Failure& why = session_.failure();
    if (why.reason == "interrupted")
        return Next::end; // no module was there yet
    switch (found) {
    case ExitCode::noLibrary:
    case ExitCode::portBusy:
    case ExitCode::portDenied:
    case ExitCode::portUnusable:
        if (run_.loop && found != ExitCode::noLibrary)
            return Next::portGone;
        return finish({"failed", "open", why.reason, why.message}, Next::end);
    case ExitCode::portLost:
        if (run_.loop)
            return Next::portGone;
        return finish({"failed", "identify", why.reason, why.message}, Next::end);
    default:
        break;
    }
    return finish({"failed", "identify", why.reason, why.message}, afterModule_);
}

BatchWorker::Next BatchWorker::ModuleRun::verifyAsDone() {
    step("verify");
    engine::ModuleParameters& p = session_.engine().parameters();
    const std::string when = earlier_->value("time", std::string("?"));
    ReadBack check = readBack(p, earlier_->value("written", Json::object()), &p.saved);
    record_["readBack"] = check.values;
    const std::string firmwareThen = earlier_->value("firmwareAfter", std::string());
    if (check.mismatch.empty() && !firmwareThen.empty() && firmwareThen != before_)
        check.mismatch = "firmware reads back '" + printable(before_) + "', not '" +
                         printable(firmwareThen) + "'";
    if (session_.listener().portLost())
        return failed("verify", "port-lost", std::string(portLostText));
    if (!check.mismatch.empty())
        return failed("verify", "differs-from-record",
                      "the report holds this module as done (number " + std::to_string(number_) +
                          ", " + when + "), but now " + check.mismatch +
                          "; nothing was written to it (--redo writes it again)");
    return finish({"already done", "", "", ""}, afterModule_,
                  "already done: module " + std::to_string(number_) + " (" + when +
                      ") reads back as its record says; nothing was written (--redo "
                      "writes it again)");
}

std::optional<BatchWorker::Next> BatchWorker::ModuleRun::flash() {
    if (!run_.recipe.firmware)
        return std::nullopt;
    // An image for another type, or older than what the module runs, could ruin it: such a
    // module is left as it came, before anything is sent.
    const Recipe::Firmware& firmware = *run_.recipe.firmware;
    const std::string typeName(engine::deviceTypeName(type_));
    if (std::find(firmware.types.begin(), firmware.types.end(), typeName) == firmware.types.end())
        return failed("identify", "wrong-type",
                      "this is a " + typeName + ", and the recipe's firmware is for " +
                          typeList(firmware.types) + " only; nothing was sent to the module");
    const std::optional<int> age = compareVersions(before_, firmware.version);
    if (!firmware.downgrade && age != 0 && age != -1) {
        const std::string than =
            age ? ", newer than the recipe's " : ", which cannot be compared with the recipe's ";
        return failed("flash", age ? "newer-firmware" : "unknown-firmware",
                      "the module runs firmware " + printable(before_) + than +
                          printable(firmware.version) +
                          ": it is not flashed and nothing was written to it (downgrade = true "
                          "in [firmware] flashes such modules)");
    }
    if (age == 0)
        return std::nullopt;
    return upload(firmware);
}

std::optional<BatchWorker::Next> BatchWorker::ModuleRun::upload(const Recipe::Firmware& firmware) {
    if (run_.stopping.load() != 0)
        return interrupted("flash", "nothing was done to the module");
    step("flash");
    FlashOptions options;
    options.port = worker_.port_;
    options.file = firmware.image.string();
    options.waitSeconds = run_.recipe.waitSeconds;
    ModuleFlash flash(options, [this](const std::string& text) { say(text); });
    {
        std::lock_guard lock(worker_.current_);
        worker_.flash_ = &flash;
        if (run_.stopping.load() >= 2)
            flash.interrupt(SIGINT);
    }
    const int code = flash.run(session_.engine(), session_.listener(), type_);
    {
        std::lock_guard lock(worker_.current_);
        worker_.flash_ = nullptr;
    }
    record_["flashed"] = code == 0;
    record_["firmwareAfter"] = code == 0 ? Json(utf8Text(flash.after())) : Json(nullptr);
    if (code == flashInterrupted)
        return finish({"interrupted", "flash", flash.reason(), flash.message()}, Next::end);
    if (code != 0)
        return failed("flash", flash.reason(), flash.message());
    if (compareVersions(flash.after(), firmware.version) != 0)
        return failed("flash", "wrong-version",
                      "the module runs firmware " + printable(flash.after()) +
                          " after the upload, not the recipe's " + printable(firmware.version));
    return std::nullopt;
}

std::optional<BatchWorker::Next> BatchWorker::ModuleRun::write() {
    if (run_.stopping.load() != 0)
        return interrupted("write", "nothing was written");
    step("write");
    if (run_.recipe.pin.kind == Recipe::Pin::Kind::fixed)
        pin_ = run_.recipe.pin.fixed;
    else if (run_.recipe.pin.kind == Recipe::Pin::Kind::random)
        pin_ = engine::randomPin();
    if (run_.recipe.pin.kind == Recipe::Pin::Kind::random && pin_.empty())
        return failed("write", "no-random-pin",
                      "the system's random source gave no PIN: nothing was sent to the module, "
                      "it keeps its PIN and settings");
    // Written again, the module has the PIN its record holds, not the one modules come with.
    Recipe recipe = run_.recipe;
    if (earlier_ && !pin_.empty() && (*earlier_)["pin"].is_string())
        recipe.pin.old = (*earlier_)["pin"].get<std::string>();
    profiles::SetPlan plan;
    try {
        plan = planFor(recipe, number_, address_, pin_);
    } catch (const std::exception& e) {
        return failed("write", "bad-plan", e.what());
    }
    // The name the module is to get, for the journal: the record names it only once the
    // module took it.
    Json plannedName = record_["name"];
    for (const auto& b : plan.bluetooth)
        if (b.word == "bname")
            plannedName = utf8Text(b.value);
    if (const auto ended = journal(plannedName))
        return ended;
    {
        // The station shows the name the module is getting.
        Json planned = record_;
        planned["name"] = plannedName;
        run_.output.identified(worker_.index_, planned);
    }
    say("writing " + printable(plan.describe()));
    CliListener& listener = session_.listener();
    const PlanOutcome outcome = writePlan(session_.engine(), listener, plan);
    recordWrite(record_, plan, outcome, pin_, run_.recipe.pin.record);
    if (!outcome.transferTried || listener.portLost())
        return failed("write", "port-lost", std::string(portLostText));
    if (listener.failed.failed()) {
        WriteFailure why = writeFailure(outcome, listener);
        return failed("write", std::move(why.reason), std::move(why.message));
    }
    return std::nullopt;
}

// On disk before the module hears of its name and PIN, so that a run stopped before the
// record still tells which module had which.
std::optional<BatchWorker::Next> BatchWorker::ModuleRun::journal(const Json& plannedName) {
    if (!run_.report.keeps())
        return std::nullopt;
    Json begun{{"event", "begun"},
               {"time", utcStamp()},
               {"port", utf8Text(worker_.port_)},
               {"number", number_},
               {"address", utf8Text(address_)},
               {"name", plannedName},
               {"pinChange", !pin_.empty()}};
    if (!pin_.empty() && run_.recipe.pin.record)
        begun["pin"] = pin_;
    if (std::string why; !run_.report.append(begun, why))
        return failed("write", "report-unwritable",
                      "the report cannot be written (" + why +
                          "): nothing was sent to the module, it keeps its PIN and settings");
    record_["journaled"] = true;
    if (!pin_.empty())
        pinWhenUnrecorded_ =
            run_.recipe.pin.record
                ? "; the module's new PIN is in the report's journal line of module " +
                      std::to_string(number_)
                : "; the module's PIN is unknown (its new one was not to be recorded)";
    return std::nullopt;
}

BatchWorker::Next BatchWorker::ModuleRun::verify() {
    if (run_.stopping.load() != 0)
        return interrupted("verify", "the settings were written and saved but not read back");
    step("verify");
    CliListener& listener = session_.listener();
    if (!followModule(session_.engine()))
        return failed("verify", listener.portLost() ? "port-lost" : "no-answer",
                      listener.portLost() ? std::string(portLostText)
                                          : "the module does not answer with its new settings");
    ReadBack check = readBack(session_.engine().parameters(), record_["written"]);
    Json readBackValues = check.values;
    if (!pin_.empty())
        // The module never tells its PIN: that it took the change is all there is to know.
        readBackValues["pin"] = "accepted, cannot be read back";
    record_["readBack"] = readBackValues;
    if (listener.portLost())
        return failed("verify", "port-lost", std::string(portLostText));
    if (!check.mismatch.empty())
        return failed("verify", "mismatch", check.mismatch);
    return finish({}, afterModule_,
                  "done: module " + std::to_string(number_) + " written and verified");
}

// The record first, then the last word on the module: what was said to have ended is in the
// report, however soon the run is killed after it.
BatchWorker::Next BatchWorker::ModuleRun::finish(Ending end, Next next, std::string said) {
    const auto now = Clock::now();
    const Clock::time_point from = arrived_.value_or(now);
    if (arrived_)
        record_["time"] = utcStamp(wallTime(*arrived_));
    record_["result"] = end.result;
    record_["seconds"] = tenths(now - from);
    record_["waited"] = tenths(from - waitBegan_);
    record_["failedStep"] = end.step.empty() ? Json(nullptr) : Json(end.step);
    record_["reason"] = end.reason.empty() ? Json(nullptr) : Json(end.reason);
    record_["message"] = end.message.empty() ? Json(nullptr) : Json(utf8Text(end.message));
    if (std::string why; !run_.report.append(record_, why)) {
        // A module without its record is not done: nothing tells its number and PIN.
        const std::string lost = "the record of this module could not be written to the "
                                 "report (" +
                                 why + ")" + pinWhenUnrecorded_;
        if (end.result == "done" || end.result == "already done") {
            end = {"failed", "record", "report-unwritable", lost};
            record_["result"] = end.result;
            record_["failedStep"] = end.step;
            record_["reason"] = end.reason;
            record_["message"] = utf8Text(end.message);
            said = "failed: " + lost;
        } else {
            said += (said.empty() ? "" : "; ") + lost;
        }
    }
    count(run_, end.result);
    run_.log.record(worker_.port_, "batch",
                    end.result + (end.step.empty() ? "" : " at " + end.step + ": " + end.message));
    if (!said.empty())
        say(said);
    run_.output.ended(worker_.index_, end.result, record_);
    if (run_.onModule != nullptr)
        run_.onModule->run(worker_.index_, record_);
    return next;
}

BatchWorker::Next BatchWorker::ModuleRun::failed(const char* step, std::string reason,
                                                 std::string message) {
    const std::string said = "failed at " + std::string(step) + ": " + message;
    return finish({"failed", step, std::move(reason), std::move(message)}, afterModule_, said);
}

BatchWorker::Next BatchWorker::ModuleRun::interrupted(const char* step, const std::string& what) {
    const std::string said = "interrupted before " + std::string(step) + ": " + what;
    return finish({"interrupted", step, "interrupted", said}, Next::end, said);
}

} // namespace cli
