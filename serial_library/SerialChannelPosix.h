// The channel that owns a real port: opening and closing it, the receive thread with the
// dispatch of port events, and the transmitter.
#pragma once

#include "SerialChannel.h"
#include "TxThread.h"
#include "platform/Event.h"
#include "serial_library/PortEnumeration.h"

#include <atomic>
#include <memory>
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

    virtual int createReceiveThread();
    void dispatchCommEvent(uint32_t events);
    void handleLineErrors(uint32_t bits);

protected:
    bool onReceiveThread() const override;
    bool receiveStopping() const override { return !running_.load(std::memory_order_acquire); }
    void awaitReceiveStop() override;

private:
    void receiveLoop();
    void receiveChunk(short revents);
    void deliver();
    // Joins a receive thread that has ended and releases what it used.
    void reapReceiveThread(bool wait);
    static void notifyFromTransmitter(void* context, uint32_t event, uintptr_t p1, uintptr_t p2,
                                      uintptr_t p3);

    std::unique_ptr<Event> stopEvent_;
    std::unique_ptr<Event> portEvent_;
    std::unique_ptr<Event> rxThreadExitEvent_;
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
