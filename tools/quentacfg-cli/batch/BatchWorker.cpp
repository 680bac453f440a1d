#include "BatchWorker.h"

#include "Assignments.h"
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
#include "engine/EngineMode.h"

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
    const int baud = baudOfCode(s.br);
    const uint8_t dataBits = s.dbits == 7 ? 7 : 8;
    const uint8_t parity = s.prty >= 0 && s.prty <= 2 ? static_cast<uint8_t>(s.prty) : 0;
    const uint8_t stopBits = s.sbits == 2 ? 2 : 0;
    const bool moved = (baud != 0 && engine.getBaudRate() != static_cast<uint32_t>(baud)) ||
                       engine.getDataBits() != dataBits || engine.getParity() != parity ||
                       engine.getStopBits() != stopBits;
    if (moved) {
        // A new line setting discards what is still on its way out: "go" must be gone first,
        // and the module needs the pause after it before it runs its new settings.
        std::this_thread::sleep_for(engine::SerialCommandEngine::goPause);
        if (baud != 0)
            engine.setBaudRate(static_cast<uint32_t>(baud));
        engine.setDataBits(dataBits);
        engine.setParity(parity);
        engine.setStopBits(stopBits);
    }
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

BatchWorker::Next BatchWorker::oneModule() {
    const auto waitBegan = Clock::now();
    // The module's own time runs from its power-on (or, unseen, its identification); the
    // station's wait for it until then.
    std::optional<Clock::time_point> arrived;
    Json record{{"time", utcStamp()}, {"port", utf8Text(port_)},   {"number", nullptr},
                {"type", nullptr},    {"typeName", nullptr},       {"address", nullptr},
                {"name", nullptr},    {"firmwareBefore", nullptr}, {"firmwareAfter", nullptr},
                {"flashed", false},   {"written", Json::object()}, {"readBack", Json::object()}};
    // Where the PIN is when the module's record is lost; empty while the PIN is untouched.
    std::string pinWhenUnrecorded;
    // Until the write says more: nothing of this run is in the module.
    record["saved"] = false;
    record["pinChanged"] = false;
    // The record first, then the last word on the module: what was said to have ended is in
    // the report, however soon the run is killed after it.
    auto finish = [&](Ending end, Next next, std::string said = {}) {
        const auto now = Clock::now();
        const Clock::time_point from = arrived.value_or(now);
        if (arrived)
            record["time"] = utcStamp(wallTime(*arrived));
        record["result"] = end.result;
        record["seconds"] = tenths(now - from);
        record["waited"] = tenths(from - waitBegan);
        record["failedStep"] = end.step.empty() ? Json(nullptr) : Json(end.step);
        record["reason"] = end.reason.empty() ? Json(nullptr) : Json(end.reason);
        record["message"] = end.message.empty() ? Json(nullptr) : Json(utf8Text(end.message));
        if (std::string why; !run_.report.append(record, why)) {
            // A module without its record is not done: nothing tells its number and PIN.
            const std::string lost = "the record of this module could not be written to the "
                                     "report (" +
                                     why + ")" + pinWhenUnrecorded;
            if (end.result == "done" || end.result == "already done") {
                end = {"failed", "record", "report-unwritable", lost};
                record["result"] = end.result;
                record["failedStep"] = end.step;
                record["reason"] = end.reason;
                record["message"] = utf8Text(end.message);
                said = "failed: " + lost;
            } else {
                said += (said.empty() ? "" : "; ") + lost;
            }
        }
        if (end.result == "done")
            ++run_.done;
        else if (end.result == "already done")
            ++run_.alreadyDone;
        else if (end.result == "interrupted")
            ++run_.interrupted;
        else
            ++run_.failed;
        run_.log.record(port_, "batch",
                        end.result +
                            (end.step.empty() ? "" : " at " + end.step + ": " + end.message));
        if (!said.empty())
            say(said);
        run_.output.ended(index_, end.result, record);
        if (run_.onModule != nullptr)
            run_.onModule->run(index_, record);
        return next;
    };
    const Next afterModule = run_.loop ? Next::another : Next::end;
    auto failed = [&](const char* step, std::string reason, std::string message) {
        const std::string said = "failed at " + std::string(step) + ": " + message;
        return finish({"failed", step, std::move(reason), std::move(message)}, afterModule, said);
    };
    auto interrupted = [&](const char* step, const std::string& what) {
        const std::string said = "interrupted before " + std::string(step) + ": " + what;
        return finish({"interrupted", step, "interrupted", said}, Next::end, said);
    };

    CommandLine line;
    line.port = port_;
    line.commandName = "batch";
    line.waitSeconds = run_.recipe.waitSeconds;
    Session session(line, run_.log);
    session.sayThrough([this](const std::string& text) { say(text); });
    if (portWaiting_)
        session.quietOpenFailure();
    session.whenOpen([this] { portOpened(); });
    // On a line the next module comes when the operator has one; the port stays open meanwhile,
    // so that no power-on falls between two waits.
    if (run_.loop)
        session.waitWithoutLimit();
    struct Reach {
        BatchWorker& worker;
        Reach(BatchWorker& w, CliListener& listener) : worker(w) {
            std::lock_guard lock(worker.current_);
            worker.listener_ = &listener;
        }
        ~Reach() {
            std::lock_guard lock(worker.current_);
            worker.listener_ = nullptr;
            worker.flash_ = nullptr;
        }
    } reach(*this, session.listener());
    if (run_.stopping.load() != 0)
        return Next::end;

    if (!portWaiting_)
        step("waiting");
    const ExitCode found = session.identify();
    arrived = session.listener().switchedOnAt();
    if (found == ExitCode::ok && !arrived)
        arrived = Clock::now();
    if (found != ExitCode::ok) {
        const Failure& why = session.failure();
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
        return finish({"failed", "identify", why.reason, why.message}, afterModule);
    }

    engine::ModuleEngine& engine = session.engine();
    engine::ModuleParameters& p = engine.parameters();
    CliListener& listener = session.listener();
    const engine::DeviceType type = listener.type();
    const std::string address = p.getBoad();
    const std::string before = p.getInfo99();
    const std::string oldName = p.getBname();
    // A module the report holds as done (put back on the jig, or on another station) keeps
    // its number; one a stopped run left unfinished takes its number again.
    const std::optional<Json> earlier = run_.report.doneRecord(address);
    int number = 0;
    if (earlier && (*earlier)["number"].is_number_integer())
        number = (*earlier)["number"].get<int>();
    else if (const auto open = run_.report.unfinishedNumber(address))
        number = *open;
    else
        number = run_.report.takeNumber();
    record["number"] = number;
    record["type"] = static_cast<int>(type);
    record["typeName"] = std::string(engine::deviceTypeName(type));
    record["address"] = utf8Text(address);
    record["name"] = utf8Text(oldName);
    record["firmwareBefore"] = utf8Text(before);
    record["firmwareAfter"] = utf8Text(before);
    if (listener.portLost())
        return failed("identify", "port-lost", std::string(portLostText));
    run_.output.identified(index_, record);
    say("module " + std::to_string(number) + ": address " + printable(address) + ", firmware " +
        printable(before));
    if (earlier && !run_.redo) {
        step("verify");
        const std::string when = earlier->value("time", std::string("?"));
        ReadBack check = readBack(p, earlier->value("written", Json::object()), &p.saved);
        record["readBack"] = check.values;
        const std::string firmwareThen = earlier->value("firmwareAfter", std::string());
        if (check.mismatch.empty() && !firmwareThen.empty() && firmwareThen != before)
            check.mismatch = "firmware reads back '" + printable(before) + "', not '" +
                             printable(firmwareThen) + "'";
        if (listener.portLost())
            return failed("verify", "port-lost", std::string(portLostText));
        if (!check.mismatch.empty())
            return failed("verify", "differs-from-record",
                          "the report holds this module as done (number " + std::to_string(number) +
                              ", " + when + "), but now " + check.mismatch +
                              "; nothing was written to it (--redo writes it again)");
        return finish({"already done", "", "", ""}, afterModule,
                      "already done: module " + std::to_string(number) + " (" + when +
                          ") reads back as its record says; nothing was written (--redo "
                          "writes it again)");
    }

    // An image for another type, or older than what the module runs, could ruin it: such a
    // module is left as it came, before anything is sent.
    const auto& firmware = run_.recipe.firmware;
    const std::string typeName(engine::deviceTypeName(type));
    if (firmware && std::find(firmware->types.begin(), firmware->types.end(), typeName) ==
                        firmware->types.end())
        return failed("identify", "wrong-type",
                      "this is a " + typeName + ", and the recipe's firmware is for " +
                          typeList(firmware->types) + " only; nothing was sent to the module");
    const std::optional<int> age =
        firmware ? compareVersions(before, firmware->version) : std::nullopt;
    if (firmware && !firmware->downgrade && age != 0 && age != -1) {
        const std::string than =
            age ? ", newer than the recipe's " : ", which cannot be compared with the recipe's ";
        return failed("flash", age ? "newer-firmware" : "unknown-firmware",
                      "the module runs firmware " + printable(before) + than +
                          printable(firmware->version) +
                          ": it is not flashed and nothing was written to it (downgrade = true "
                          "in [firmware] flashes such modules)");
    }

    // Firmware first: an upload may leave the settings as the new firmware starts them.
    if (firmware && age != 0) {
        if (run_.stopping.load() != 0)
            return interrupted("flash", "nothing was done to the module");
        step("flash");
        FlashOptions options;
        options.port = port_;
        options.file = firmware->image.string();
        options.waitSeconds = run_.recipe.waitSeconds;
        ModuleFlash flash(options, [this](const std::string& text) { say(text); });
        {
            std::lock_guard lock(current_);
            flash_ = &flash;
            if (run_.stopping.load() >= 2)
                flash.interrupt(SIGINT);
        }
        const int code = flash.run(engine, listener, type);
        {
            std::lock_guard lock(current_);
            flash_ = nullptr;
        }
        record["flashed"] = code == 0;
        record["firmwareAfter"] = code == 0 ? Json(utf8Text(flash.after())) : Json(nullptr);
        if (code == flashInterrupted)
            return finish({"interrupted", "flash", flash.reason(), flash.message()}, Next::end);
        if (code != 0)
            return failed("flash", flash.reason(), flash.message());
        if (compareVersions(flash.after(), firmware->version) != 0)
            return failed("flash", "wrong-version",
                          "the module runs firmware " + printable(flash.after()) +
                              " after the upload, not the recipe's " +
                              printable(firmware->version));
    }

    if (run_.stopping.load() != 0)
        return interrupted("write", "nothing was written");
    step("write");
    std::string pin;
    if (run_.recipe.pin.kind == Recipe::Pin::Kind::fixed)
        pin = run_.recipe.pin.fixed;
    else if (run_.recipe.pin.kind == Recipe::Pin::Kind::random)
        pin = randomPin();
    // Written again, the module has the PIN its record holds, not the one modules come with.
    Recipe recipe = run_.recipe;
    if (earlier && !pin.empty() && (*earlier)["pin"].is_string())
        recipe.pin.old = (*earlier)["pin"].get<std::string>();
    SetPlan plan;
    try {
        plan = planFor(recipe, number, address, pin);
    } catch (const std::exception& e) {
        return failed("write", "bad-plan", e.what());
    }
    // The name the module is to get, for the journal: the record names it only once the
    // module took it.
    Json plannedName = record["name"];
    for (const auto& b : plan.bluetooth)
        if (b.word == "bname")
            plannedName = utf8Text(b.value);
    if (run_.report.keeps()) {
        // On disk before the module hears of its name and PIN, so that a run stopped before
        // the record still tells which module had which.
        Json journal{
            {"event", "begun"},         {"time", utcStamp()},           {"port", utf8Text(port_)},
            {"number", number},         {"address", utf8Text(address)}, {"name", plannedName},
            {"pinChange", !pin.empty()}};
        if (!pin.empty() && run_.recipe.pin.record)
            journal["pin"] = pin;
        if (std::string why; !run_.report.append(journal, why))
            return failed("write", "report-unwritable",
                          "the report cannot be written (" + why +
                              "): nothing was sent to the module, it keeps its PIN and settings");
        if (!pin.empty())
            pinWhenUnrecorded =
                run_.recipe.pin.record
                    ? "; the module's new PIN is in the report's journal line of module " +
                          std::to_string(number)
                    : "; the module's PIN is unknown (its new one was not to be recorded)";
    }
    {
        // The station shows the name the module is getting.
        Json planned = record;
        planned["name"] = plannedName;
        run_.output.identified(index_, planned);
    }
    say("writing " + printable(plan.describe()));
    const PlanOutcome outcome = writePlan(engine, listener, plan);
    recordWrite(record, plan, outcome, pin, run_.recipe.pin.record);
    if (!outcome.transferTried || listener.portLost())
        return failed("write", "port-lost", std::string(portLostText));
    if (listener.failed.failed()) {
        WriteFailure why = writeFailure(outcome, listener);
        return failed("write", std::move(why.reason), std::move(why.message));
    }

    if (run_.stopping.load() != 0)
        return interrupted("verify", "the settings were written and saved but not read back");
    step("verify");
    if (!followModule(engine))
        return failed("verify", listener.portLost() ? "port-lost" : "no-answer",
                      listener.portLost() ? std::string(portLostText)
                                          : "the module does not answer with its new settings");
    ReadBack check = readBack(p, record["written"]);
    Json readBackValues = check.values;
    if (!pin.empty())
        // The module never tells its PIN: that it took the change is all there is to know.
        readBackValues["pin"] = "accepted, cannot be read back";
    record["readBack"] = readBackValues;
    if (listener.portLost())
        return failed("verify", "port-lost", std::string(portLostText));
    if (!check.mismatch.empty())
        return failed("verify", "mismatch", check.mismatch);
    return finish({}, afterModule,
                  "done: module " + std::to_string(number) + " written and verified");
}

} // namespace cli
