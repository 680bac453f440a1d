/*
 * Takes modules through one port on a thread of its own: identify, flash if the firmware differs,
 * write the settings, read them back. run() repeats oneModule() and waits in awaitPort() when the
 * port is gone. Each module that gets as far as a verdict leaves through one place, which writes
 * its record, counts and messages. stop() comes from another thread and reaches the current work
 * through listener_ and flash_, guarded by current_; the run's stopping level is tested between
 * the steps.
 */
#include "BatchWorker.h"

#include "Assignments.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "PlanWriting.h"
#include "PortLostText.h"
#include "Printable.h"
#include "Session.h"
#include "engine/EngineMode.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// A port that is gone is tried again soon (a ser2net restart takes a moment), then less often.
constexpr std::chrono::milliseconds firstRetry{200};
constexpr std::chrono::milliseconds longestRetry{2000};

// flash's exit status for an upload stopped by a signal.
constexpr int flashInterrupted = 13;

// gmtime_r fills a local struct; plain gmtime shares one between threads, and the workers run side
// by side.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

// The getters that read a written word back from the module itself.
struct SerialGetter {
    std::string_view word;
    int32_t (engine::ModuleParameters::*get)();
};
// The verify step looks the written serial words up here. A word without a row is not compared, so
// a new serial word needs one to be verified.
constexpr SerialGetter serialGetters[] = {
    {"br", &engine::ModuleParameters::getBr},       {"dbits", &engine::ModuleParameters::getDbits},
    {"sbits", &engine::ModuleParameters::getSbits}, {"prty", &engine::ModuleParameters::getPrty},
    {"flc", &engine::ModuleParameters::getFlc},     {"ccts", &engine::ModuleParameters::getCcts},
    {"cdcd", &engine::ModuleParameters::getCdcd},   {"cdsr", &engine::ModuleParameters::getCdsr},
    {"cdtr", &engine::ModuleParameters::getCdtr},   {"cmds", &engine::ModuleParameters::getCmds},
};

// Hex digits may come back in the other case. Different lengths are unequal.
bool sameAddress(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

// A negative value means the getter had nothing to give.
Json numberOrNull(int32_t value) {
    return value < 0 ? Json(nullptr) : Json(value);
}

// After the set the module runs its new saved settings in normal operation: the port follows
// it to its new line and the engine to its AT mode, so that it can be asked again. False when
// it does not answer there.
bool followModule(engine::ModuleEngine& engine) {
    const engine::SerialSettings& s = engine.parameters().saved;
    engine.setMode(engine::EngineMode::comEngineModeAT);
    // Worked out before the port is touched. A baud of 0 leaves the speed as it is; unexpected
    // data bits fall back to 8, unexpected parity and stop bits to 0.
    const int baud = baudOfCode(s.br);
    const uint8_t dataBits = s.dbits == 7 ? 7 : 8;
    const uint8_t parity = s.prty >= 0 && s.prty <= 2 ? static_cast<uint8_t>(s.prty) : 0;
    const uint8_t stopBits = s.sbits == 2 ? 2 : 0;
    // When nothing differs, both the pause and the new line settings are skipped.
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

// The thread uses this object's members, so it must have ended before they are destroyed.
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

// Level 1 ends a wait for a module and lets an upload finish; level 2 interrupts the upload too.
// The caller must have raised run_.stopping first: awaitPort() tests it, and a notification alone
// does not end its wait. The pointers are null while there is nothing to stop.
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
    // Without loop one module ends the run, whatever came of it. A port that is gone leads to
    // another try, unless a stop comes during the wait.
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
    // Announced once per outage: the flag stays set through the retries until portOpened() clears
    // it.
    if (!portWaiting_) {
        portWaiting_ = true;
        step("no port");
        say("waiting for the port to come back (Ctrl-C stops)");
        run_.log.record(port_, "batch", "the port is gone; waiting for it to come back");
    }
    std::unique_lock lock(current_);
    // Waiting on the condition lets stop() cut the pause short. The waits are 200, 400, 800 and
    // 1600 ms, then 2000 ms each.
    wake_.wait_for(lock, backOff_, [this] { return run_.stopping.load() != 0; });
    backOff_ = std::min(backOff_ * 2, longestRetry);
    return run_.stopping.load() == 0;
}

// Called by the session when its port opens. In the usual case, with no outage before it, there is
// nothing to do; after one, the next outage starts again with the short wait.
void BatchWorker::portOpened() {
    if (!portWaiting_)
        return;
    portWaiting_ = false;
    backOff_ = firstRetry;
    say("the port is back");
    run_.log.record(port_, "batch", "the port is back");
    step("waiting");
}

// Runs one module from waiting for it to its verdict. No record is written when a stop comes
// before a module was identified, or when a looping run loses its port there: no module can be
// named yet.
BatchWorker::Next BatchWorker::oneModule() {
    const auto started = Clock::now();
    // The keys are all there from the start, null or empty, so a module that fails early gives a
    // record of the same shape as a good one.
    Json record{{"time", utcNow()}, {"port", utf8Text(port_)},   {"number", nullptr},
                {"type", nullptr},  {"typeName", nullptr},       {"address", nullptr},
                {"name", nullptr},  {"firmwareBefore", nullptr}, {"firmwareAfter", nullptr},
                {"flashed", false}, {"written", Json::object()}, {"readBack", Json::object()}};
    // The record first, then the last word on the module: what was said to have ended is in
    // the report, however soon the run is killed after it.
    auto finish = [&](const Ending& end, Next next, const std::string& said = {}) {
        record["result"] = end.result;
        // Rounded to tenths: 12.34 s becomes 123.4, then 123, then 12.3.
        record["seconds"] =
            std::round(std::chrono::duration<double>(Clock::now() - started).count() * 10) / 10;
        record["failedStep"] = end.step.empty() ? Json(nullptr) : Json(end.step);
        record["reason"] = end.reason.empty() ? Json(nullptr) : Json(end.reason);
        record["message"] = end.message.empty() ? Json(nullptr) : Json(utf8Text(end.message));
        // A failed append is told but does not change the module's result.
        if (!run_.report.append(record))
            say("the record of this module could not be written to the report");
        if (end.result == "done")
            ++run_.done;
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
    // A failed module does not end a looping run; the next one gets its turn.
    const Next afterModule = run_.loop ? Next::another : Next::end;
    auto failed = [&](const char* step, std::string reason, std::string message) {
        // Put together before message is moved away in the next statement.
        const std::string said = "failed at " + std::string(step) + ": " + message;
        return finish({"failed", step, std::move(reason), std::move(message)}, afterModule, said);
    };
    // The step named is the one that was not begun. Unlike a failure, this ends the worker even in
    // a loop.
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
    // While the port is away each retry would otherwise repeat the same complaint.
    if (portWaiting_)
        session.quietOpenFailure();
    session.whenOpen([this] { portOpened(); });
    // On a line the next module comes when the operator has one; the port stays open meanwhile,
    // so that no power-on falls between two waits.
    if (run_.loop)
        session.waitWithoutLimit();
    // Shows stop() the listener for as long as this call lasts. It is declared after the session
    // and so destroyed before it: on each return the pointers are cleared under the lock while the
    // listener still exists.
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
    // A stop that came before the listener was registered found nothing to call, so the level is
    // tested once more here. One that comes later reaches the listener.
    if (run_.stopping.load() != 0)
        return Next::end;

    // During an outage the step stays "no port" until the port really opens.
    if (!portWaiting_)
        step("waiting");
    if (const ExitCode found = session.identify(); found != ExitCode::ok) {
        const Failure& why = session.failure();
        if (why.reason == "interrupted")
            return Next::end; // no module was there yet
        switch (found) {
        case ExitCode::noLibrary:
        case ExitCode::portBusy:
        case ExitCode::portDenied:
        case ExitCode::portUnusable:
            // A looping run waits for such a port to return. A missing library would not come back
            // by waiting, so it is recorded and ends the worker.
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
        // The port works but the module could not be identified; a looping run goes on to the
        // next.
        return finish({"failed", "identify", why.reason, why.message}, afterModule);
    }

    engine::ModuleEngine& engine = session.engine();
    engine::ModuleParameters& p = engine.parameters();
    CliListener& listener = session.listener();
    // Taken after identification, so a failed attempt to find a module uses up no number.
    const int number = run_.nextNumber++;
    const engine::DeviceType type = listener.type();
    const std::string address = p.getBoad();
    const std::string before = p.getInfo99();
    const std::string oldName = p.getBname();
    record["number"] = number;
    record["type"] = static_cast<int>(type);
    record["typeName"] = std::string(engine::deviceTypeName(type));
    record["address"] = utf8Text(address);
    record["name"] = utf8Text(oldName);
    record["firmwareBefore"] = utf8Text(before);
    // Stands unless an upload follows.
    record["firmwareAfter"] = utf8Text(before);
    // Tested after the reads above, so that a port lost during them ends the module here instead
    // of carrying incomplete values on.
    if (listener.portLost())
        return failed("identify", "port-lost", std::string(portLostText));
    run_.output.identified(index_, record);
    say("module " + std::to_string(number) + ": address " + printable(address) + ", firmware " +
        printable(before));

    // Firmware first: an upload may leave the settings as the new firmware starts them.
    if (const auto& firmware = run_.recipe.firmware; firmware && before != firmware->version) {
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
            // A second stop may have come before flash_ was set, when stop() had no upload to
            // interrupt. Registering and testing under one lock closes that gap.
            if (run_.stopping.load() >= 2)
                flash.interrupt(SIGINT);
        }
        const int code = flash.run(engine, listener, type);
        {
            // Cleared before flash goes out of scope, so that stop() cannot reach a destroyed
            // object.
            std::lock_guard lock(current_);
            flash_ = nullptr;
        }
        // After a failed or interrupted upload the firmware is not known, so the earlier version
        // is replaced by null.
        record["flashed"] = code == 0;
        record["firmwareAfter"] = code == 0 ? Json(utf8Text(flash.after())) : Json(nullptr);
        if (code == flashInterrupted)
            return finish({"interrupted", "flash", flash.reason(), flash.message()}, Next::end);
        if (code != 0)
            return failed("flash", flash.reason(), flash.message());
        // The upload itself went well, so the record says flashed although the module fails.
        if (flash.after() != firmware->version)
            return failed("flash", "wrong-version",
                          "the module runs firmware " + printable(flash.after()) +
                              " after the upload, not the recipe's " +
                              printable(firmware->version));
    }

    if (run_.stopping.load() != 0)
        return interrupted("write", "nothing was written");
    step("write");
    // Stays empty when the recipe asks for no change of PIN.
    std::string pin;
    if (run_.recipe.pin.kind == Recipe::Pin::Kind::fixed)
        pin = run_.recipe.pin.fixed;
    else if (run_.recipe.pin.kind == Recipe::Pin::Kind::random)
        pin = randomPin();
    SetPlan plan;
    try {
        // A plan that cannot be made fails the module before a setting is sent.
        plan = planFor(run_.recipe, number, address, pin);
    } catch (const std::exception& e) {
        return failed("write", "bad-plan", e.what());
    }
    Json written = Json::object();
    // Names and addresses are recorded as text, the other values as numbers. The PIN is left out
    // of this list; it enters the record below, and just when the recipe wants it kept.
    for (const auto& b : plan.bluetooth) {
        if (b.word == "bname" || b.word == "brad")
            written[b.word] = utf8Text(b.value);
        else if (b.word != "bpin")
            written[b.word] = std::stoi(b.value);
        if (b.word == "bname")
            record["name"] = utf8Text(b.value);
    }
    for (const auto& s : plan.serial)
        written[s.word] = s.code;
    record["written"] = written;
    record["pinChanged"] = !pin.empty();
    if (!pin.empty() && run_.recipe.pin.record)
        record["pin"] = pin;
    run_.output.identified(index_, record); // its new name
    say("writing " + printable(plan.describe()));
    // The lost port is tested before the refused words, since words that got no answer because of
    // it would look like refusals.
    if (!writePlan(engine, listener, plan) || listener.portLost())
        return failed("write", "port-lost", std::string(portLostText));
    if (listener.failed.failed()) {
        std::string words;
        for (const auto& w : listener.failed.words())
            if (!w.empty())
                words += (words.empty() ? "" : ", ") + printable(userWord(w));
        if (words.empty())
            words = "the parameter set";
        const std::vector<std::string> refused = listener.failed.words();
        // Just for a PIN refused alone: with other words refused beside it, the general message
        // below names them all.
        if (refused.size() == 1 && refused.front() == "bpin")
            return failed("write", "wrong-old-pin",
                          "the module refused the PIN change: the recipe's old PIN is not its PIN "
                          "(it keeps its PIN; the other words were written and saved)");
        std::string message = "the module refused or did not answer: " + words;
        if (listener.setNotSaved())
            message += "; nothing was saved, the module keeps its earlier saved settings";
        return failed("write", "refused", message);
    }

    if (run_.stopping.load() != 0)
        return interrupted("verify", "the settings were written and saved but not read back");
    step("verify");
    // The read-back has to come from the module running its new settings, so the port moves to
    // them first.
    if (!followModule(engine))
        return failed("verify", listener.portLost() ? "port-lost" : "no-answer",
                      listener.portLost() ? std::string(portLostText)
                                          : "the module does not answer with its new settings");
    Json readBack = Json::object();
    std::string mismatch;
    // Keeps the first difference for the message, while readBack still collects every value. With
    // 8 written and 6 read it says "br reads back '6', not '8'".
    auto differs = [&](const std::string& word, const std::string& got, const std::string& want) {
        if (mismatch.empty())
            mismatch = word + " reads back " +
                       (got.empty() ? "nothing" : "'" + printable(got) + "'") + ", not '" +
                       printable(want) + "'";
    };
    for (const auto& b : plan.bluetooth) {
        if (b.word == "bpin") {
            // The module never tells its PIN: that it took the change is all there is to know.
            readBack["pin"] = "accepted, cannot be read back";
        } else if (b.word == "bname") {
            const std::string got = p.getBname();
            readBack["bname"] = utf8Text(got);
            if (got != b.value)
                differs("bname", got, b.value);
        } else if (b.word == "brad") {
            const std::string got = p.getBrad();
            readBack["brad"] = utf8Text(got);
            if (!sameAddress(got, b.value))
                differs("brad", got, b.value);
        } else {
            // Whatever is not bpsm is read with getBrestr() here, so a further numeric word needs
            // its own branch.
            const int32_t got = b.word == "bpsm" ? p.getBpsm() : p.getBrestr();
            readBack[b.word] = numberOrNull(got);
            // A value that could not be read is negative and differs from the written code, so it
            // counts as a mismatch and is shown as "nothing".
            if (got != std::stoi(b.value))
                differs(b.word, got < 0 ? "" : std::to_string(got), b.value);
        }
    }
    for (const auto& s : plan.serial) {
        // Finds the getter by name and calls it through its member pointer.
        for (const auto& g : serialGetters) {
            if (g.word != s.word)
                continue;
            const int32_t got = (p.*g.get)();
            readBack[s.word] = numberOrNull(got);
            if (got != s.code)
                differs(s.word, got < 0 ? "" : std::to_string(got), std::to_string(s.code));
        }
    }
    record["readBack"] = readBack;
    // Comes before the mismatch, because a port lost while reading leaves values missing and the
    // mismatch would hide the real reason.
    if (listener.portLost())
        return failed("verify", "port-lost", std::string(portLostText));
    if (!mismatch.empty())
        return failed("verify", "mismatch", mismatch);
    // The empty Ending means "done", with failedStep, reason and message null in the record.
    return finish({}, afterModule,
                  "done: module " + std::to_string(number) + " written and verified");
}

} // namespace cli
