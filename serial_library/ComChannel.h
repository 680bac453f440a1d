// What every channel has: state, callback, settings text, open/close sequence, plug signals.
#pragma once

#include "SafeList.h"
#include "serwire/serwire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace serwire {

enum class ChannelState : uint32_t {
    ctIdle = 0,
    ctOpen = 1,
    ctOpenPending = 2,
    ctListenPending = 3,
    ctOffline = 4,
    ctConnectPending = 5,
    ctConnected = 6,
    ctDisconnectPending = 7,
    ctDisconnect = 8,
    ctIncomingCall = 9,
    ctHangupPending = 10,
    ctSuspend = 11,
    ctClosePending = 12,
    ctClose = 13,
};

const char* stateName(ChannelState state);

class CComChannel : public _listitem {
public:
    static constexpr size_t settingsTextSize = 128;
    static constexpr size_t workBufferSize = 256;

    CComChannel() = default;
    ~CComChannel() override = default;
    CComChannel(const CComChannel&) = delete;
    CComChannel& operator=(const CComChannel&) = delete;

    virtual int open(const char* name, ComEventCallback callback, uintptr_t userData);
    virtual int close();
    virtual int write(const void* data, uint32_t length);
    virtual int setProperty(uint32_t id, const void* data, uint32_t length) = 0;
    virtual int getProperty(uint32_t id, void* data, uint32_t* length) = 0;
    virtual int callControl(uint32_t operation, uintptr_t argument);
    virtual int callConnect(uintptr_t argument);
    virtual int callDisconnect(uintptr_t argument);
    virtual int callListen(uintptr_t argument);
    virtual int callAccept(uintptr_t argument);
    virtual int callHangup(uintptr_t argument);
    virtual void signalPlug(uint32_t event, uintptr_t p1);
    virtual void notify(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3);
    virtual void signalRemove();
    virtual void reinit();
    virtual void suspend();
    virtual void resume();
    virtual int openDevice(const char* name) = 0;
    virtual int closeDevice() = 0;
    virtual int writeData(const void* data, uint32_t length) = 0;
    virtual void setOption(const char* key, const char* value);

    // True when no callback runs and no thread of the channel is left: it may be destroyed.
    virtual bool quiescent() const;
    // Waits, without limit, until no callback runs and a closed channel's threads have ended.
    virtual void waitQuiescent();
    // The close has gone past its last refusal: the device is never opened again and plug
    // signals pass the channel by.
    bool closing() const { return closing_.load(std::memory_order_acquire); }

    void setSettingsText(const char* text);
    const char* settingsText() const { return settingsText_; }
    const std::string& deviceName() const { return deviceName_; }
    ChannelState state() const { return state_.load(std::memory_order_acquire); }
    void setState(ChannelState state);
    int signalDepth() const { return signalDepth_.load(std::memory_order_acquire); }
    bool probeOnly() const { return callback_ == nullptr; }

    // Whether system plug events concern the channel (a local device does, a network port not).
    virtual bool hasLocalDevice() const { return false; }
    // The device node behind the channel as the system names it, for plug events.
    bool isDevice(const std::string& node) const;
    // A call or a plug event works on the channel: it is not destroyed meanwhile.
    void hold() { users_.fetch_add(1, std::memory_order_acq_rel); }
    void release() { users_.fetch_sub(1, std::memory_order_acq_rel); }

protected:
    void parse(const char* text);
    void setSystemPath(const std::string& path);
    // Serialises opening and closing the device (the application's threads, plug signals and
    // the channel's own receive thread may all try at once).
    std::mutex lifecycle_;
    // The receive thread closing its own device must not wait for a closer that waits for it:
    // it gives way as soon as its loop is asked to stop. False when it gave way.
    bool lockLifecycle(std::unique_lock<std::mutex>& lock);
    virtual bool onReceiveThread() const { return false; }
    virtual bool receiveStopping() const { return false; }
    // Waits a little for the receive loop's stop request.
    virtual void awaitReceiveStop() {}
    // A callback counted now, to be raised with notifyAdmitted() once the locks are let go;
    // false when the channel has no callback or is closed. Whoever closes the device admits
    // its comeClosed under the lifecycle lock, so that a close that takes the lock after it
    // waits for that event instead of dropping it.
    bool admitCallback();
    void notifyAdmitted(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3);

private:
    // Waits until no callback runs, at most for limit; false when one still runs.
    bool awaitCallbacksEnd(std::chrono::milliseconds limit);
    void endCallback();

    ComEventCallback callback_ = nullptr;
    uintptr_t userData_ = 0;
    std::atomic<ChannelState> state_{ChannelState::ctIdle};
    // Whole, however long: a name cut short could name another device.
    std::string deviceName_;
    char settingsText_[settingsTextSize] = {};
    // Callbacks running, each counted before it looks at silenced_: a closer that raises the
    // gate and then finds the count at zero knows none runs and none will.
    std::atomic<int> signalDepth_{0};
    // Guards the count's fall to zero, so that whoever waits for it (and then destroys the
    // channel) never returns while the last callback's thread still touches the channel.
    mutable std::mutex quietMutex_;
    std::condition_variable quiet_;
    std::atomic<bool> closing_{false};
    // Raised once by the close after its comeClosed: no callback starts after it.
    std::atomic<bool> silenced_{false};
    char workBuffer_[workBufferSize] = {};
    mutable std::mutex pathMutex_;
    std::string systemPath_;
    std::atomic<int> users_{0};
};

} // namespace serwire
