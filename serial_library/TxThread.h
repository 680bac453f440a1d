// The transmitter: queues the application's writes, sends one at a time and reports each.
#pragma once

#include "SafeList.h"
#include "SerialDevice.h"
#include "WorkThread.h"
#include "serwire/serwire.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace serwire {

// One queued write. It points at the caller's bytes, which stay the caller's until
// comeDataSent hands the pointer back; the node copies nothing.
class CDataNode final : public _listitem {
public:
    void reset() {
        data = nullptr;
        length = 0;
        sent = 0;
    }

    const void* data = nullptr;
    uint32_t length = 0;
    std::atomic<uint32_t> sent{0}; // bytes the device took so far
};

using NotifyFunction = void (*)(void* context, uint32_t event, uintptr_t p1, uintptr_t p2,
                                uintptr_t p3);

class CTxThread final : public CWorkThread {
public:
    static constexpr int poolSize = 10;

    CTxThread() = default;
    ~CTxThread() override;

    int start(SerialDevice* device, NotifyFunction notifyFunction, void* context);
    int queueWrite(const void* data, uint32_t length);
    int startNextWrite();
    void onEvent(int index) override;
    void beforeWait() override {}
    int stop(uint32_t timeoutMs) override;
    const char* threadName() const override { return "serwire-tx"; }

private:
    // The thread is started with its device only; the base start stays reachable from here.
    using CWorkThread::start;
    // Sends what the device takes now; false when the device refused the write.
    bool sendSome(CDataNode& node, int& error);
    void finishWrite(CDataNode& node);

    CSafeList freeNodes;
    CSafeList inFlight;
    CSafeList pending;
    NotifyFunction notifyFunction = nullptr;
    void* notifyContext = nullptr;
    const std::unique_ptr<Event> writeDoneEvent = std::make_unique<Event>(Event::Reset::automatic);
    SerialDevice* device_ = nullptr;
    // Keeps one write in flight at a time when the caller and the thread both start writes.
    std::mutex writeMutex_;
};

} // namespace serwire
