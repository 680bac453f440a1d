// The channel that owns a real port: opening and closing it, the receive thread with the
// dispatch of port events, and the transmitter.
#pragma once

#include "SerialChannel.h"
#include "TxThread.h"
#include "platform/Event.h"
#include "serial_library/PortEnumeration.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace serwire {

class CSerialChannelPosix : public CSerialChannel {
public:
    static constexpr size_t rxBufferSize = 1024;

    // A channel whose caller has just seen that no other program holds its port (an
    // enumeration's probe) need not look again.
    explicit CSerialChannelPosix(HolderCheck holderCheck = HolderCheck::onOpen);
    ~CSerialChannelPosix() override;

    int writeData(const void* data, uint32_t length) override;
    int openPort(const char* name) override;
    int closePort() override;
    uint32_t clearCommError() override;
    bool clearBreak() override;
    bool quiescent() const override;
    bool hasLocalDevice() const override { return !networkDevice_; }
    void waitQuiescent() override;
    int deliverPending(std::chrono::milliseconds wait) override;

    virtual int createReceiveThread();
    void dispatchCommEvent(uint32_t events);
    void handleLineErrors(uint32_t bits);

protected:
    bool onReceiveThread() const override;
    bool receiveStopping() const override { return !running_.load(std::memory_order_acquire); }
    void awaitReceiveStop() override;

private:
    void receiveLoop();
    // gather: wait the read interval for further bytes; otherwise take only what is there.
    void receiveChunk(short revents, bool gather);
    void deliver();
    // Serves the requests of deliverPending made so far.
    void deliverAsked();
    // The receive loop serves requests (true) or has ended and serves none any more.
    void setServing(bool serving);
    // Joins a receive thread that has ended and releases what it used.
    void reapReceiveThread(bool wait);
    void reapReceiveThreadLocked(bool wait);
    static void notifyFromTransmitter(void* context, uint32_t event, uintptr_t p1, uintptr_t p2,
                                      uintptr_t p3);

    std::unique_ptr<Event> stopEvent_;
    std::unique_ptr<Event> portEvent_;
    std::unique_ptr<Event> rxThreadExitEvent_;
    // Kept while the channel lives: a caller of deliverPending may still be setting it.
    std::unique_ptr<Event> deliverEvent_;
    std::mutex deliverMutex_;
    std::condition_variable deliverDone_;
    uint64_t deliverAsked_ = 0;
    uint64_t deliverServed_ = 0;
    bool serving_ = false;
    // Held by whoever waits for the receive thread's end or joins it, and releases its events:
    // a close on the plug path and the caller's own close may meet.
    std::mutex reapMutex_;
    std::thread rxThread_;
    std::atomic<std::thread::id> rxThreadId_{};
    std::atomic<bool> rxEnded_{true};
    std::atomic<bool> running_{false};
    size_t bytesRead_ = 0;
    uint32_t pendingLineErrors_ = 0;
    bool networkDevice_ = false;
    const HolderCheck holderCheck_;
    CTxThread transmitter_;
    uint8_t rxBuffer_[rxBufferSize] = {};
};

} // namespace serwire
