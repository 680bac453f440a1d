// A port enumeration of the real libserwire.so that stays in its first report until it is let
// go, on a thread of its own: the library then refuses every other enumeration of the process.
// The copy is the one a program's dlopen of the same file gets.
#pragma once

#include "serwire/serwire.h"
#include "support/BuildPaths.h"

#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class LoadedSerwire {
public:
    LoadedSerwire()
        : handle_(::dlopen((std::string(runtimeDir()) + "/libserwire.so").c_str(), RTLD_NOW)) {
        if (handle_ != nullptr) {
            enumAdapters =
                reinterpret_cast<decltype(&::comEnumAdapters)>(::dlsym(handle_, "comEnumAdapters"));
            captureOutput = reinterpret_cast<decltype(&::debugCaptureOutput)>(
                ::dlsym(handle_, "debugCaptureOutput"));
        }
    }
    ~LoadedSerwire() {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
    LoadedSerwire(const LoadedSerwire&) = delete;
    LoadedSerwire& operator=(const LoadedSerwire&) = delete;

    bool loaded() const { return enumAdapters != nullptr && captureOutput != nullptr; }

    decltype(&::comEnumAdapters) enumAdapters = nullptr;
    decltype(&::debugCaptureOutput) captureOutput = nullptr;

private:
    void* handle_;
};

// The port map must hold a port the enumeration reports, such as a network port, which it
// lists without opening.
class HeldEnumeration {
public:
    explicit HeldEnumeration(const LoadedSerwire& library)
        : thread_([this, &library] {
              const int32_t result =
                  library.enumAdapters(&onPort, reinterpret_cast<uintptr_t>(this));
              std::lock_guard lock(mutex_);
              result_ = result;
              returned_ = true;
              changed_.notify_all();
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ || returned_; });
    }
    ~HeldEnumeration() {
        release();
        thread_.join();
    }
    HeldEnumeration(const HeldEnumeration&) = delete;
    HeldEnumeration& operator=(const HeldEnumeration&) = delete;

    // Whether it stays in its report now (false: it listed nothing and has returned).
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_ && !released_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Lets it go and waits until the library has ended it; its result.
    int32_t finish() {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return returned_; });
        return result_;
    }

private:
    static void onPort(uintptr_t context, const char*, const char*) {
        auto* self = reinterpret_cast<HeldEnumeration*>(context);
        std::unique_lock lock(self->mutex_);
        if (self->holding_)
            return;
        self->holding_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [self] { return self->released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool returned_ = false;
    int32_t result_ = 0;
    std::thread thread_; // last: it runs on the members above
};

} // namespace testing_support
