// The one object per loaded library that owns every channel and checks every handle.
#pragma once

#include "ComChannel.h"
#include "SafeList.h"
#include "platform/PlugMonitor.h"
#include "serial_library/PortEnumeration.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace serwire {

class CComInterface final {
public:
    CComInterface() = default;
    // Closes and destroys what is left, waiting for callbacks still running.
    ~CComInterface();
    CComInterface(const CComInterface&) = delete;
    CComInterface& operator=(const CComInterface&) = delete;

    int open(CComChannel** handle);
    int close(CComChannel* channel);
    int write(CComChannel* channel, const void* data, uint32_t length);
    int setProperty(CComChannel* channel, uint32_t id, const void* data, uint32_t length);
    int getProperty(CComChannel* channel, uint32_t id, void* data, uint32_t* length);
    int callControl(CComChannel* channel, uint32_t operation, uintptr_t argument);
    int enumAdapters(ComEnumCallback callback, uintptr_t context);
    // The same on another system tree, for tests.
    int enumAdapters(ComEnumCallback callback, uintptr_t context, const SystemRoots& roots);

    // An adapter came or went: channels on that device are reopened or told it is gone.
    void onPlugEvent(PlugAction action, const std::string& deviceNode);
    // Starts watching for plug events once the first channel is open.
    void channelOpened();

    // Destroys the deferred channels whose callbacks and threads have ended.
    void purgeDeferred();

private:
    // Keeps a channel from being destroyed while a call uses it; empty for an unknown handle.
    class Lease {
    public:
        explicit Lease(CComChannel* channel = nullptr) : channel_(channel) {}
        Lease(Lease&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (channel_ != nullptr)
                channel_->release();
        }
        explicit operator bool() const { return channel_ != nullptr; }
        CComChannel* operator->() const { return channel_; }

    private:
        CComChannel* channel_;
    };
    // Checked and held under the list's lock, so a close on another thread cannot destroy the
    // channel between the check and its use.
    Lease lease(CComChannel* channel);
    Lease leaseFirst();

    CSafeList channels;
    CSafeList deferred;
    std::atomic<bool> enumRunning{false};
    std::mutex plugMutex_;
    std::unique_ptr<PlugMonitor> plugMonitor_;
    bool plugTried_ = false;
};

} // namespace serwire
