/*
 * Collects what the engine reports about a module and lets another thread wait for the result.
 * Notices store their news under mutex_, and those that matter to the wait also signal changed_;
 * waitForModule sleeps on that signal and judges the whole state afresh after each wake. The
 * outcome starts as waiting and leaves it when identification, a failure or a lost port is
 * reported. The getters lock the same mutex and return copies, so they may be called while notices
 * still arrive.
 */
#include "CliListener.h"

namespace cli {

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::chrono::seconds progressEvery{10};
// A module switched on while the program waits has started up well within this.
constexpr std::chrono::seconds startUpAfterPowerOn{5};
} // namespace

void CliListener::onModuleActive() {
    {
        std::lock_guard lock(mutex_);
        switchedOn_ = true;
        // A later power-on overwrites the time, while nothing sets switchedOn_ back.
        switchedOnAt_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void CliListener::setDeviceType(engine::DeviceType type) {
    std::lock_guard lock(mutex_);
    type_ = type;
}

void CliListener::onModuleIdentified() {
    {
        std::lock_guard lock(mutex_);
        outcome_ = Outcome::identified;
    }
    changed_.notify_all();
}

void CliListener::onUnsupportedModule(std::string_view identification) {
    {
        std::lock_guard lock(mutex_);
        identification_ = identification;
        outcome_ = Outcome::unsupported;
    }
    changed_.notify_all();
}

void CliListener::onStartupFailed(engine::StartupFailure why) {
    {
        std::lock_guard lock(mutex_);
        // A late start-up failure must not replace a result already reached, such as identified;
        // the reason is stored only together with the outcome it explains.
        if (outcome_ == Outcome::waiting) {
            startupFailure_ = why;
            outcome_ = Outcome::startupFailed;
        }
    }
    changed_.notify_all();
}

void CliListener::onPortLost() {
    {
        std::lock_guard lock(mutex_);
        // Recorded even when the outcome is settled: a port lost after identification leaves
        // outcome_ at identified, while portLost() turns true.
        portLost_ = true;
        if (outcome_ == Outcome::waiting)
            outcome_ = Outcome::portLost;
    }
    changed_.notify_all();
}

void CliListener::onSettingKept(std::string_view word) {
    std::lock_guard lock(mutex_);
    kept_.emplace_back(word);
}

void CliListener::onSetNotSaved() {
    std::lock_guard lock(mutex_);
    setNotSaved_ = true;
}

CliListener::Outcome
CliListener::waitForModule(std::optional<std::chrono::seconds> wait,
                           const std::function<void(const std::string&)>& progress) {
    // Without a limit only the module or stopWaiting ends the wait, and no time is left to tell.
    const auto deadline = wait ? Clock::now() + *wait : Clock::time_point::max();
    auto nextProgress = Clock::now() + progressEvery;
    bool toldSwitchedOn = false;
    // A module that shows power but no start-up after this was on before the port opened.
    bool hintPending = false;
    Clock::time_point hintAt;
    std::unique_lock lock(mutex_);
    while (true) {
        // Told before what ends the wait: on a busy machine the power and the module found
        // may come in one wake.
        if (switchedOn_ && !toldSwitchedOn) {
            toldSwitchedOn = true;
            hintPending = true;
            hintAt = Clock::now() + startUpAfterPowerOn;
            // The callback runs without the mutex, or notices would block for as long as it takes.
            // State may change meanwhile, hence the continue that checks everything again.
            lock.unlock();
            progress("the module is switched on, waiting for it to start up");
            lock.lock();
            continue;
        }
        if (outcome_ != Outcome::waiting || stopped_)
            break;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // Power seen at 3 s gives the hint at 8 s; with a 60 s limit and power at 57 s the
        // deadline comes first and no hint is given.
        if (hintPending && now >= hintAt) {
            hintPending = false;
            lock.unlock();
            progress("the module is switched on but has not started up in " +
                     std::to_string(startUpAfterPowerOn.count()) +
                     " s: it was on already, and it offers its configuration mode only right "
                     "after power-on. Switch it off and on again now.");
            lock.lock();
            continue;
        }
        // A module that has come is being identified: no one is still waiting for it.
        if (wait && now >= nextProgress && switchedOn_) {
            // The time moves on although nothing is said: left in the past, it would make
            // wait_until return at once and the loop spin.
            nextProgress = now + progressEvery;
            continue;
        }
        if (wait && now >= nextProgress) {
            // Rounded up, so 49.8 s left reads as 50 and a wait not yet over never shows 0.
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now);
            nextProgress = now + progressEvery;
            lock.unlock();
            progress("still waiting for the module (" + std::to_string(left.count()) + " s left)");
            lock.lock();
            continue;
        }
        // nextProgress counts only with a limit; without one nothing moves it on, and once past it
        // would keep the loop spinning.
        auto until = wait ? std::min(deadline, nextProgress) : deadline;
        if (hintPending)
            until = std::min(until, hintAt);
        changed_.wait_until(lock, until, [&] {
            return outcome_ != Outcome::waiting || stopped_ || (switchedOn_ && !toldSwitchedOn);
        });
    }
    // Still waiting here means that the time ran out or stopWaiting was called; waitingStopped()
    // tells whether it was the latter.
    return outcome_;
}

void CliListener::stopWaiting() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool CliListener::waitingStopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool CliListener::switchedOn() {
    std::lock_guard lock(mutex_);
    return switchedOn_;
}

std::optional<std::chrono::steady_clock::time_point> CliListener::switchedOnAt() {
    std::lock_guard lock(mutex_);
    return switchedOnAt_;
}

engine::DeviceType CliListener::type() {
    std::lock_guard lock(mutex_);
    return type_;
}

std::string CliListener::identification() {
    std::lock_guard lock(mutex_);
    return identification_;
}

engine::StartupFailure CliListener::startupFailure() {
    std::lock_guard lock(mutex_);
    return startupFailure_;
}

bool CliListener::portLost() {
    std::lock_guard lock(mutex_);
    return portLost_;
}

std::vector<std::string> CliListener::kept() {
    std::lock_guard lock(mutex_);
    return kept_;
}

bool CliListener::setNotSaved() {
    std::lock_guard lock(mutex_);
    return setNotSaved_;
}

} // namespace cli
