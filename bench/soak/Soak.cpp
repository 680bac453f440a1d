/*
 * Runs the module engine through randomly drawn start-up and write cycles against a simulator in
 * another process, and compares what the engine reports with what the simulator holds. runSoak
 * builds a Runner, which does two uncounted warm-up cycles and then the counted ones. A cycle
 * draws a Plan, opens the port, sets the fault, powers the module on, waits on SoakListener,
 * writes the asked settings if the module was identified, closes the port and checks the
 * simulator's status text. Mismatches are collected and do not stop the run; a simulator that
 * fails to answer ends it with an exception. Process samples taken between cycles give the
 * flatness verdict.
 */
#include "Soak.h"

#include "SimProcess.h"
#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"
#include "engine/ModuleEngine.h"
#include "firmware/MediaTimer.h"
#include "support/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

namespace soak {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine::SerialSettings;

// The module's banner window: long enough for the engine's 300-ms pause before the escape.
constexpr int windowMs = 1500;
// Banner to identified takes about 1.5 s; generous, for sanitized builds running side by side.
constexpr auto baseIdentifyWait = 8s;
// Identification and the write of the set take about this many command lines together.
constexpr int commandsPerCycle = 40;
// After a failed start-up the engine must be back waiting for a banner within this time.
constexpr auto rearmWait = 4s;
// How long a pulled cable may take to reach the engine as a lost port.
constexpr auto lostWait = 3s;
// A module that falls silent at the address query, the first command line after the prompt,
// is given up only after all its tries: 30, each waiting 500 ms for its answer.
constexpr int addressLine = 1;
// The tries come to 15 s, which leaves a margin of 5 s; identifyWait adds this to the base wait.
constexpr auto addressTries = 20s;
constexpr auto settleTime = 2s;

// The order is the index into faultNames, so a new fault needs its name at the same place there, a
// share of the roll in drawPlan and a case in applyFault.
enum class Fault { none, noise, slow, drop, cut, noBanner, noPrompt, error };

constexpr std::array<const char*, 8> faultNames{
    "none", "noise", "slow", "drop", "power-cut", "no-banner", "no-prompt", "error-answer"};

const char* faultName(Fault f) {
    return faultNames[static_cast<std::size_t>(f)];
}

// The codes a QuentaX takes for each serial word, in the order of SerialSettings::words.
const std::array<std::vector<int32_t>, 10> validValues{{
    {1, 2, 3, 4, 5, 6, 7, 8, 9},
    {7, 8},
    {1, 2},
    {0, 1, 2},
    {0, 3},
    {0, 1, 2},
    {0, 1, 2},
    {0, 1, 2},
    {0, 2, 4},
    {0, 6, 8, 12},
}};

// A word's index in SerialSettings::words with a value that is missing from the same row of
// validValues: row 9 holds 0, 6, 8 and 12, so 3 is expected to be refused. Adding such a value to
// its row would make checkWrite wait for a failure that need not come.
struct Refusal {
    std::size_t word;
    int32_t value;
};
constexpr std::array<Refusal, 4> refusals{{{0, 999}, {6, 7}, {3, 5}, {9, 3}}};

// All random choices of one cycle, drawn before the cycle touches the simulator or the engine. The
// text from describe goes into each mismatch line, next to the seed and the cycle number.
struct Plan {
    bool rfc2217 = false;
    Fault fault = Fault::none;
    int count = 0;         // cut/drop: the command it strikes; noise: bytes; slow: ms
    std::string errorWord; // error answers for this word
    SerialSettings asked;
    int refusedWord = -1; // index into SerialSettings::words, or -1
    // Gives for example "pty slow 420" or "rfc2217 error-answer conf". The count is left out for
    // the faults that have none.
    std::string describe() const {
        std::string s = std::string(rfc2217 ? "rfc2217" : "pty") + " " + faultName(fault);
        if (fault == Fault::error)
            s += " " + errorWord;
        else if (fault != Fault::none && fault != Fault::noBanner && fault != Fault::noPrompt)
            s += " " + std::to_string(count);
        if (refusedWord >= 0)
            s += std::string(", refused ") + std::string(SerialSettings::words[refusedWord].name) +
                 "=" + std::to_string(asked.*SerialSettings::words[refusedWord].field);
        return s;
    }
};

// The plan depends on the generator's state and the cycle number alone. The order and number of
// draws are part of that: one more draw in the middle changes everything drawn after it, and a
// seed and cycle noted earlier would then give another plan.
Plan drawPlan(std::mt19937_64& rng, int cycle) {
    Plan p;
    // Even cycles take the pty, odd ones RFC 2217. In C++ -1 % 2 is -1, so the warm-up cycle -1
    // counts as odd and the two warm-up cycles cover both lines.
    p.rfc2217 = cycle % 2 != 0;
    // Gives 0 to n - 1; n must be above 0. The plain remainder gives the same plan with every
    // standard library, which the standard distributions do not promise.
    auto pick = [&](int n) {
        return static_cast<int>(rng() % static_cast<unsigned>(n));
    };
    const int roll = pick(100);
    // The limits add up, so each share is the distance to the limit before: a roll of 55 is past
    // slow's 50 and below 62, so it is a drop, which gets 12 of 100 rolls.
    p.fault = roll < 30   ? Fault::none
              : roll < 40 ? Fault::noise
              : roll < 50 ? Fault::slow
              : roll < 62 ? Fault::drop
              : roll < 76 ? Fault::cut
              : roll < 82 ? Fault::noBanner
              : roll < 90 ? Fault::noPrompt
                          : Fault::error;
    switch (p.fault) {
    case Fault::noise:
        p.count = 1 + pick(6);
        break;
    case Fault::slow:
        p.count = 350 + pick(300); // around the 500-ms exchange time-out
        break;
    case Fault::drop:
    case Fault::cut:
        p.count = 1 + pick(commandsPerCycle);
        break;
    case Fault::error: {
        static const std::array<const char*, 5> words{"save", "conf", "br", "cdsr", "cmds"};
        p.errorWord = words[static_cast<std::size_t>(pick(words.size()))];
        break;
    }
    default:
        break;
    }
    // Each word gets a value from its own row, so validValues must have a row for every entry of
    // SerialSettings::words, in the same order.
    for (std::size_t i = 0; i < SerialSettings::words.size(); ++i)
        p.asked.*SerialSettings::words[i].field =
            validValues[i][static_cast<std::size_t>(pick(static_cast<int>(validValues[i].size())))];
    // One plan in four then has one valid value replaced by a refused one. This is independent of
    // the fault, so both can fall in the same cycle.
    if (pick(4) == 0) {
        const Refusal r = refusals[static_cast<std::size_t>(pick(refusals.size()))];
        p.refusedWord = static_cast<int>(r.word);
        p.asked.*SerialSettings::words[r.word].field = r.value;
    }
    return p;
}

std::string settingsText(const SerialSettings& s) {
    std::string out;
    for (const auto& w : SerialSettings::words)
        out += (out.empty() ? "" : " ") + std::string(w.name) + "=" + std::to_string(s.*w.field);
    return out;
}

// What is left of the simulator's `drop-after` countdown: the lines still to come up to and
// with the one that pulls the cable; -1 when it is off (struck or never set).
int dropCountdown(const std::string& status) {
    static const std::string key = " drop-after=";
    const auto at = status.find(key);
    if (at == std::string::npos)
        throw std::runtime_error("simulator status without drop-after");
    // A value that begins with a digit is the count, so " drop-after=3" gives 3; other text there
    // means that the countdown is off.
    const char* value = status.c_str() + at + key.size();
    return std::isdigit(static_cast<unsigned char>(*value)) ? std::atoi(value) : -1;
}

// The simulator's truth about module 1.
struct Truth {
    bool powered = false;
    SerialSettings saved;
};

// Takes the power state and the saved settings out of the text that "status 1" answers. A word
// missing from the saved line keeps its default in SerialSettings, while a missing saved line
// throws.
Truth truthOf(const std::string& status) {
    Truth t;
    t.powered = status.find(" power=on ") != std::string::npos;
    const auto at = status.find("\n  saved ");
    if (at == std::string::npos)
        throw std::runtime_error("simulator status without saved settings");
    // The marker is 9 characters long, counting its line break and both blanks. The cut therefore
    // starts at the first name=value pair and ends before the next line break, or at the end of
    // the text if there is none.
    std::istringstream in(status.substr(at + 9, status.find('\n', at + 1) - at - 9));
    for (std::string kv; in >> kv;) {
        const auto eq = kv.find('=');
        // The length is compared as well, so a name that is only the beginning of a word's name
        // does not match it.
        for (const auto& w : SerialSettings::words)
            if (kv.compare(0, eq, w.name) == 0 && eq == w.name.size())
                t.saved.*w.field = std::stoi(kv.substr(eq + 1));
    }
    return t;
}

// Collects the engine's notices and lets the cycle wait for them. Notices may come from another
// thread, so the mutex guards the private fields. An identification, an unsupported module, a
// failed start-up and a lost port all end the wait for identification; only the first makes it
// succeed.
class SoakListener final : public engine::EngineListener {
public:
    void onModuleActive() override {}
    void onModuleInactive() override {}
    void setDeviceType(engine::DeviceType type) override {
        std::lock_guard lock(mutex_);
        type_ = type;
    }
    void onModuleIdentified() override { finish(true); }
    void onUnsupportedModule(std::string_view) override { finish(false); }
    void onLinkConnected() override {}
    void addFailedCommand(std::string_view word) override { failed.add(word); }
    void onStartupFailed(engine::StartupFailure cause) override {
        {
            // The cause is stored before finish wakes the waiting cycle, so that the cycle finds
            // it as soon as its wait returns.
            std::lock_guard lock(mutex_);
            cause_ = cause;
        }
        finish(false);
    }
    // Also ends the wait for identification, so a cable pulled during start-up does not use up the
    // whole time-out. portLost_ has to be set before finish, because waitForPortLost checks it
    // when it is woken.
    void onPortLost() override {
        {
            std::lock_guard lock(mutex_);
            portLost_ = true;
        }
        finish(false);
    }

    // Must run before the power-on whose outcome is awaited. With ended_ still set from an earlier
    // start-up, the next wait would return at once with the old result.
    void reset() {
        std::lock_guard lock(mutex_);
        ended_ = identified_ = portLost_ = false;
        cause_.reset();
        type_ = engine::DeviceType::unsupported;
        failed.clear();
    }
    std::optional<engine::StartupFailure> startupFailure() {
        std::lock_guard lock(mutex_);
        return cause_;
    }
    bool portLost() {
        std::lock_guard lock(mutex_);
        return portLost_;
    }
    // True when the module was identified as a supported type within the time.
    bool waitForIdentification(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so a notice that came before the wait is not
        // missed. After a time-out without any notice identified_ is still false.
        changed_.wait_for(lock, timeout, [&] { return ended_; });
        return identified_;
    }
    engine::DeviceType type() {
        std::lock_guard lock(mutex_);
        return type_;
    }
    bool waitForPortLost(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return portLost_; });
    }

    engine::FailedCommandList failed;

private:
    // The last notice wins: a port lost after the identification sets identified_ back to false.
    void finish(bool identified) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            identified_ = identified;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool identified_ = false;
    bool portLost_ = false;
    std::optional<engine::StartupFailure> cause_;
    engine::DeviceType type_ = engine::DeviceType::unsupported;
};

class Runner {
public:
    Runner(const SoakOptions& options, std::ostream& log)
        : options_(options), log_(log),
          sim_(options.programFolder, dir_.path(),
               {"--pty", dir_ / "tty", "--rfc2217", "127.0.0.1:0", "--window",
                std::to_string(windowMs), "--module", "X"}) {
        // Keeps what follows the "=". The cycles rely on the order of the options above: index 0
        // is the pty and index 1 the RFC 2217 port.
        for (const auto& line : sim_.portMap())
            portNames_.push_back(line.substr(line.find('=') + 1));
        newEngine();
    }

    SoakReport run() {
        // The warm-up sets up what stays for the process's life: the one timer thread (else
        // started by the first timer the engine needs, at a random cycle), the library and
        // its plug monitor (one cycle on each line).
        firmware::MediaTimer timer;
        timer.start(
            1, 0, [](uintptr_t, firmware::MediaTimer*, uintptr_t) {}, 0, false);
        timer.stopTimer();
        // Uncounted cycles stay out of the report's totals, but they draw faults like the others
        // and their mismatches are still recorded.
        runCycle(-1, false);
        runCycle(0, false);
        report_.samples.push_back(sampleProcess(0));
        for (int c = 1; c <= options_.cycles; ++c) {
            runCycle(c, true);
            // The last cycle is sampled even when it is no multiple: 100 cycles with a sample
            // every 30 give samples at 30, 60, 90 and 100. sampleEvery must not be 0, as it
            // divides.
            if (c % options_.sampleEvery == 0 || c == options_.cycles)
                report_.samples.push_back(settledSample(c));
        }
        report_.flatness = judgeFlatness(report_.samples, options_.rssBoundKiB);
        report_.threadNames = threadNames();
        return report_;
    }

private:
    void newEngine() {
        // The old engine is destroyed before the new one is built, so the two never exist side by
        // side.
        engine_.reset();
        engine_ = std::make_unique<engine::ModuleEngine>(options_.programFolder);
        engine_->setListener(&listener_);
        if (!engine_->loadSerialLibrary())
            throw std::runtime_error("cannot load libserwire.so from " + options_.programFolder);
    }

    // A channel's threads end shortly after its close has been reported, and the library
    // frees a channel closed while its line went away at its next open: after a plain open
    // and close and settleTime, what is still there has stayed.
    ProcessSample settledSample(int cycle) {
        engine_->setPortName(portNames_[0]);
        if (engine_->openPort())
            engine_->closePort();
        const ProcessSample& first = report_.samples.front();
        const auto deadline = Clock::now() + settleTime;
        ProcessSample s = sampleProcess(cycle);
        // Returns as soon as both counts are back at the first sample's level. If they are still
        // higher at the deadline, the last sample is kept as it is and makes the verdict fail.
        // Needs the reference sample to be in the report already.
        while ((s.threads > first.threads || s.fds > first.fds) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            s = sampleProcess(cycle);
        }
        return s;
    }

    // Each cycle gets a seed of its own from the run's seed and its number, so its plan does not
    // depend on how many draws earlier cycles made. The unsigned arithmetic may wrap, also for
    // cycle -1.
    std::uint64_t cycleSeed(int cycle) const {
        return options_.seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(cycle);
    }

    // Counts the mismatch under its kind, which is also the heading in the summary, so the kind
    // must stay a fixed text and changing values belong in the detail. The line is flushed at once
    // and so is in the log even if the run ends early.
    void mismatch(const std::string& kind, const std::string& detail) {
        ++report_.mismatches[kind];
        std::ostringstream line;
        line << "MISMATCH seed " << options_.seed << " cycle " << cycle_ << " [" << plan_.describe()
             << "]: " << kind << ": " << detail;
        report_.mismatchLines.push_back(line.str());
        log_ << line.str() << '\n' << std::flush;
    }

    void applyFault() {
        switch (plan_.fault) {
        case Fault::none:
            break;
        case Fault::noise:
            sim_.call("fault garbage " + std::to_string(plan_.count));
            break;
        case Fault::slow:
            sim_.call("fault slow " + std::to_string(plan_.count));
            break;
        case Fault::drop:
            sim_.call("fault drop-after " + std::to_string(plan_.count));
            break;
        case Fault::cut:
            sim_.call("fault cut-after " + std::to_string(plan_.count));
            break;
        case Fault::noBanner:
            sim_.call("fault no-banner on");
            break;
        case Fault::noPrompt:
            sim_.call("fault no-prompt on");
            break;
        case Fault::error:
            sim_.call("fault error " + plan_.errorWord);
            break;
        }
    }

    // Stretches the wait where the fault itself costs time. At slow 400, 40 lines of 400 ms add 16
    // s to the 8 s; a cut at the first command line gives 8 + 20 = 28 s.
    std::chrono::milliseconds identifyWait() const {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(baseIdentifyWait);
        if (plan_.fault == Fault::slow)
            wait += std::chrono::milliseconds(commandsPerCycle * plan_.count);
        if (plan_.fault == Fault::cut && plan_.count == addressLine)
            wait += addressTries;
        return wait;
    }

    // Polls the engine's own state; true once it waits for a banner again.
    bool waitForRearm() {
        const auto deadline = Clock::now() + rearmWait;
        while (engine_->state() != engine::EngineState::beStateInitialization) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // One full cycle from power-off to power-off. The simulator's settings are read before the
    // power-on and again after the close, and these two states are what the checks compare with
    // the engine's reports.
    void runCycle(int cycle, bool counted) {
        cycle_ = cycle;
        std::mt19937_64 rng(cycleSeed(cycle));
        plan_ = drawPlan(rng, cycle);
        if (counted) {
            ++report_.cycles;
            ++report_.faults[faultName(plan_.fault)];
            if (plan_.refusedWord >= 0)
                ++report_.faults["refused value"];
        }
        // A cycle may have left early after a failed open, so the faults and the power are put
        // back here as well. The module must be off when the port is opened, since the banner to
        // be detected comes with the power-on.
        sim_.call("fault none");
        sim_.call("power off");
        sim_.call(std::string("attach ") + (plan_.rfc2217 ? "2" : "1") + " 1");
        const Truth before = truthOf(sim_.call("status 1"));
        listener_.reset();
        engine_->setPortName(portNames_[plan_.rfc2217 ? 1 : 0]);
        if (!engine_->openForDetection()) {
            mismatch("open failed", "openForDetection gave 0 (library result " +
                                        std::to_string(engine_->lastOpenResult()) + ")");
            closeEngine();
            return;
        }
        // The fault is set while the module is still off, so that it covers the start-up from the
        // banner on.
        applyFault();
        sim_.call("power on");
        bool identified = listener_.waitForIdentification(identifyWait());
        // Both are read now because a second power-on resets the listener, and checkCause needs
        // what the first start-up reported.
        const auto startupCause = listener_.startupFailure();
        bool portLost = listener_.portLost();
        const bool lineGone = plan_.fault == Fault::drop && !identified;
        const bool firstIdentified = identified;
        std::string outcome = identified ? "identified" : "not identified";
        // With the cable pulled a second power-on could not be seen, so a drop gets no second try.
        // The others get one with the fault removed, for which the base wait is enough.
        if (!identified && !lineGone) {
            // Switch it off and on again, as the user is told to.
            sim_.call("fault none");
            sim_.call("power off");
            if (waitForRearm()) {
                listener_.reset();
                sim_.call("power on");
                identified = listener_.waitForIdentification(baseIdentifyWait);
                outcome +=
                    identified ? ", identified after power-on again" : ", again not identified";
                if (!identified)
                    mismatch("no re-arm after a failed start-up",
                             "a second power-on was not noticed");
            } else {
                outcome += ", not waiting for a banner again";
                mismatch("no re-arm after a failed start-up",
                         "the engine was not waiting for a banner again " +
                             std::to_string(rearmWait.count()) + " s after the power went off");
            }
        }
        bool reported = false;
        bool wrote = false;
        std::chrono::milliseconds writeMs{0};
        if (identified) {
            if (counted)
                ++report_.identified;
            checkIdentification(before);
            // The asked set replaces what the engine read, so checkIdentification has to compare
            // the read settings before this line.
            engine_->parameters().serial = plan_.asked;
            const auto t0 = Clock::now();
            reported = engine_->writeParameterSet(-1);
            writeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
            wrote = true;
            if (counted && reported)
                ++report_.written;
            outcome +=
                (reported ? ", written" : ", write failed [" + listener_.failed.text() + "]") +
                " in " + std::to_string(writeMs.count()) + " ms";
        }
        // Nothing answers the write's last line, "go": the simulator may not have read it
        // yet when asked, and a close at once would race the cable it pulls. When the next
        // line strikes and "go" went out, the strike is certain; its notice is awaited, in the
        // time a user would notice in, before the close.
        if (plan_.fault == Fault::drop && !portLost) {
            // For example, a count of 1 with "go" sent means that the unanswered "go" is the line
            // that strikes. With a count of 5 the cable stays in for this cycle and there is
            // nothing to wait for.
            const int left = dropCountdown(sim_.call("status 1"));
            const auto failed = listener_.failed.words();
            const bool goSent =
                wrote && std::find(failed.begin(), failed.end(), "go\r") == failed.end();
            if (left < 0 || (left == 1 && goSent))
                portLost = listener_.waitForPortLost(lostWait);
        }
        closeEngine();
        // The notice may come from the library's thread up to the close.
        portLost = portLost || listener_.portLost();
        // Taken before "fault none", so that it shows the countdown as the cycle left it. It comes
        // after the close, when the engine can no longer send anything that would change the saved
        // settings.
        const std::string status = sim_.call("status 1");
        const Truth after = truthOf(status);
        sim_.call("fault none");
        sim_.call("power off");
        checkWrite(before.saved, after.saved, wrote, reported);
        // Judges the first start-up, not the second try: that one runs without the fault and has
        // no cause to match.
        checkCause(status, firstIdentified, startupCause, portLost);
        if (options_.verbose)
            log_ << "cycle " << cycle << " [" << plan_.describe() << "]: " << outcome
                 << " (threads " << sampleProcess(cycle).threads << ")\n"
                 << std::flush;
    }

    void checkIdentification(const Truth& before) {
        if (listener_.type() != engine::DeviceType::quentaX)
            mismatch("wrong type", "reported type " +
                                       std::to_string(static_cast<int>(listener_.type())) +
                                       ", the module is a QuentaX");
        const SerialSettings& read = engine_->parameters().serial;
        // The simulator's settings were read with the module off, before this start-up, and
        // nothing has been written since, so the two must be equal in every word.
        if (!(read == before.saved))
            mismatch("read wrong settings", "engine read {" + settingsText(read) +
                                                "}, module holds {" + settingsText(before.saved) +
                                                "}");
    }

    // Where the engine names a cause, it must be the one the simulator made.
    void checkCause(const std::string& status, bool identified,
                    std::optional<engine::StartupFailure> cause, bool portLost) {
        const bool struck =
            (plan_.fault == Fault::drop && dropCountdown(status) < 0) ||
            (plan_.fault == Fault::cut && status.find(" cut-after=off") != std::string::npos);
        // A struck drop must be reported whether or not the module was identified first, so this
        // check stands before the return below.
        if (plan_.fault == Fault::drop && struck && !portLost)
            mismatch("unplug not reported", "the cable was pulled, the engine never said so");
        if (identified)
            return;
        auto expect = [&](const char* what, bool holds) {
            if (!holds)
                mismatch("wrong start-up cause",
                         std::string("expected ") + what + ", reported " +
                             (cause ? std::to_string(static_cast<int>(*cause)) : "none"));
        };
        // Noise, slow, no-banner and drop have no fixed cause and are not checked here. After a
        // cut any cause will do, as it depends on the step that the power loss hit.
        if (plan_.fault == Fault::noPrompt)
            expect("no prompt", cause == engine::StartupFailure::noPrompt);
        else if (plan_.fault == Fault::error)
            expect("an error answer", cause == engine::StartupFailure::errorAnswer);
        else if (plan_.fault == Fault::cut && struck)
            expect("a failed start-up", cause.has_value());
    }

    // Does nothing when the port is not open, so it can be called after a failed open. A failed
    // close is a mismatch even if the second try succeeds; the engine is replaced only if the port
    // still counts as open after that.
    void closeEngine() {
        if (!engine_->isPortOpen())
            return;
        if (engine_->closePort())
            return;
        mismatch("close failed", std::string("closePort gave 0") +
                                     (engine_->closePort() ? ", a second close succeeded"
                                                           : ", a second close failed too"));
        if (engine_->isPortOpen())
            newEngine(); // the next cycle needs a port it can open
    }

    void checkWrite(const SerialSettings& before, const SerialSettings& after, bool wrote,
                    bool reported) {
        const SerialSettings& asked = plan_.asked;
        // Success means that the whole set was saved, so a plan with a refused value must not end
        // in a reported success.
        if (reported && !(after == asked))
            mismatch("success reported, other settings saved",
                     "asked {" + settingsText(asked) + "}, saved {" + settingsText(after) + "}");
        // A write that broke off may leave some words old and some new, so each word may hold its
        // old or its asked value. A word that was 1 and was asked to be 3 is reported if it now
        // holds 2. Without a write only the old value passes.
        std::string unasked;
        for (const auto& w : SerialSettings::words) {
            const int32_t v = after.*w.field;
            if (v != before.*w.field && !(wrote && v == asked.*w.field))
                unasked += " " + std::string(w.name) + "=" + std::to_string(v) + " (had " +
                           std::to_string(before.*w.field) +
                           (wrote ? ", asked " + std::to_string(asked.*w.field) : "") + ")";
        }
        if (!unasked.empty())
            mismatch("saved values nobody asked for", "saved" + unasked);
        // Left out when the asked set equals the old one, because the saved values then do not
        // show whether the write got through.
        if (wrote && !reported && after == asked && !(asked == before))
            mismatch("failure reported, asked settings saved",
                     "failed [" + listener_.failed.text() + "], saved {" + settingsText(after) +
                         "}");
        // Unless the line or the power went, or "conf" failed, the write reaches every word.
        if (wrote && plan_.refusedWord >= 0 && plan_.fault != Fault::drop &&
            plan_.fault != Fault::cut) {
            const std::string word(SerialSettings::words[plan_.refusedWord].name);
            const auto failed = listener_.failed.words();
            auto listed = [&](const std::string& w) {
                return std::find(failed.begin(), failed.end(), w) != failed.end();
            };
            // The refused word itself must be listed. A failed "conf" is accepted in its place,
            // because the write then need not have reached the word.
            if (!listed(word) && !listed("conf"))
                mismatch("refused value not reported",
                         word + " was refused; failed [" + listener_.failed.text() + "]");
        }
        // Slow answers, noise and the other faults may make a write fail; with no fault and no
        // refused value nothing excuses it.
        if (wrote && !reported && plan_.fault == Fault::none && plan_.refusedWord < 0)
            mismatch("failed without a fault", "failed [" + listener_.failed.text() + "]");
    }

    // Both references must outlive the Runner. The order of the members below matters: the
    // simulator works in dir_'s folder, and the engine holds a pointer to listener_. Destruction
    // runs backwards, so the engine goes before the listener and the simulator ends before its
    // folder goes.
    const SoakOptions& options_;
    std::ostream& log_;
    testing_support::TempDir dir_;
    SimProcess sim_;
    std::vector<std::string> portNames_;
    SoakListener listener_;
    std::unique_ptr<engine::ModuleEngine> engine_;
    SoakReport report_;
    int cycle_ = 0;
    Plan plan_;
};

} // namespace

int SoakReport::mismatchCount() const {
    int n = 0;
    for (const auto& [kind, count] : mismatches)
        n += count;
    return n;
}

std::string SoakReport::summary() const {
    std::ostringstream out;
    out << cycles << " cycles, " << identified << " identified, " << written
        << " sets written and reported as such\nfaults:";
    // A refused value is counted in addition to the cycle's fault, so these numbers can add up to
    // more than the cycles.
    for (const auto& [kind, count] : faults)
        out << ' ' << kind << '=' << count;
    out << "\nmismatches: " << mismatchCount();
    for (const auto& [kind, count] : mismatches)
        out << "\n  " << count << " x " << kind;
    out << '\n' << flatnessTable(samples);
    if (!samples.empty()) {
        out << "open descriptors " << (flatness.fdsFlat ? "flat" : "GREW") << " ("
            << samples.front().fds << " -> " << samples.back().fds << "), threads "
            << (flatness.threadsFlat ? "flat" : "GREW") << " (" << samples.front().threads << " -> "
            << samples.back().threads << "), resident memory "
            << (flatness.rssBounded ? "within bound" : "GREW BEYOND BOUND") << " (at most +"
            << flatness.rssGrowthKiB << " KiB)\n";
        if (!flatness.threadsFlat)
            out << "threads at the end: " << threadNames << '\n';
    }
    out << "verdict: " << (ok() ? "PASS" : "FAIL") << '\n';
    return out.str();
}

// Exceptions from starting the simulator, from its control calls or from loading the library pass
// through to the caller, and no report is returned then.
SoakReport runSoak(const SoakOptions& options, std::ostream& log) {
    Runner runner(options, log);
    return runner.run();
}

} // namespace soak
