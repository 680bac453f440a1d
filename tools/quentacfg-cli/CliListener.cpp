#include "CliListener.h"

namespace cli {

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::chrono::seconds kProgressEvery{10};
}

void CliListener::onModuleActive() {
    {
        std::lock_guard lock(mutex_);
        switchedOn_ = true;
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

CliListener::Outcome
CliListener::waitForModule(std::chrono::seconds wait,
                           const std::function<void(const std::string&)>& progress) {
    const auto deadline = Clock::now() + wait;
    auto nextProgress = Clock::now() + kProgressEvery;
    bool toldSwitchedOn = false;
    std::unique_lock lock(mutex_);
    while (outcome_ == Outcome::waiting) {
        if (switchedOn_ && !toldSwitchedOn) {
            toldSwitchedOn = true;
            lock.unlock();
            progress("the module is switched on, waiting for it to start up");
            lock.lock();
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        if (now >= nextProgress) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now);
            nextProgress = now + kProgressEvery;
            lock.unlock();
            progress("still waiting for the module (" + std::to_string(left.count()) + " s left)");
            lock.lock();
            continue;
        }
        changed_.wait_until(lock, std::min(deadline, nextProgress), [&] {
            return outcome_ != Outcome::waiting || (switchedOn_ && !toldSwitchedOn);
        });
    }
    return outcome_;
}

bool CliListener::switchedOn() {
    std::lock_guard lock(mutex_);
    return switchedOn_;
}

engine::DeviceType CliListener::type() {
    std::lock_guard lock(mutex_);
    return type_;
}

std::string CliListener::identification() {
    std::lock_guard lock(mutex_);
    return identification_;
}

} // namespace cli
