// XMODEM-1K sender (1024-byte blocks, 16-bit CRC) into a receiver behind the engine's raw mode.
#pragma once

#include "firmware/MediaTimer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

namespace engine {
class SerialCommandEngine;
}

namespace firmware {

enum class XmodemState : int32_t {
    xmStateNone = 0,
    xmStateTransmit = 1,
    xmStateEndWaitNak = 2,
    xmStateEndWaitAck = 3,
};

// What the client hears (code of the client callback).
enum class XmodemEvent : uint32_t {
    xmEventNeedData = 0,   // p1: the 1024-byte data area, p2: uint32_t* count, 1024 on entry
    xmEventBlockAcked = 1, // p2: const uint32_t* client bytes in the acknowledged block
    xmEventFailed = 2,
    xmEventDone = 3,
    xmEventCancelled = 4, // p1: 1 when the abort went out on the line, 0 when it did not
};

class XmodemSender final {
public:
    using ClientCallback = void (*)(void* context, XmodemEvent code, uintptr_t p1, uintptr_t p2);

    static constexpr uint8_t STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
    static constexpr std::size_t blockSize = 1029;
    static constexpr std::size_t dataSize = 1024;
    static constexpr uint32_t responseTimeoutMs = 5000;
    static constexpr uint32_t maxResends = 10;
    // The abort as lrzsz sends it: the receiver takes two CANs in a row as the end; the
    // backspaces wipe them again from a terminal that shows them.
    static constexpr std::array<uint8_t, 20> abortSequence{
        CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

    explicit XmodemSender(engine::SerialCommandEngine& engine);
    // Clears the engine's client and stops the timer. The engine's port must be closed, or
    // its client events otherwise over, before the sender goes.
    ~XmodemSender();
    XmodemSender(const XmodemSender&) = delete;
    XmodemSender& operator=(const XmodemSender&) = delete;

    // A callback under way finishes before clearClient returns elsewhere; callbacks may call
    // clearClient themselves. Callbacks run on the engine's and the timer's threads and must
    // not wait for the thread that calls clearClient.
    bool setClient(ClientCallback callback, void* context);
    void clearClient();
    void start();
    // Ends the transfer at once, in whatever state, and sends the receiver the abort: no block,
    // EOT or resend goes out after it, and start() does nothing until the next attach(). The
    // client hears xmEventCancelled once everything written before has left, the abort last.
    void cancel();

    void attach();
    // The wait for each answer; shorter only for a caller with no use for sitting it out.
    void setResponseTimeout(std::chrono::milliseconds timeout);
    XmodemState state() const;
    uint8_t blockNumber() const;

private:
    void setState(XmodemState state);
    void sendEot();
    void onReceive(std::span<const uint8_t> bytes);
    void onWriteDone(uint32_t count);
    void onAck();
    void onNak();
    void onCancel();
    void sendNextBlock();
    void resendBlock();
    uint16_t crc16(std::span<const uint8_t> bytes) const;
    void sendByte(uint8_t byte);
    void onEngineEvent(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3);

    static void engineEvent(void* context, uint32_t event, uintptr_t p1, uintptr_t p2,
                            uintptr_t p3);
    static void timeoutExpired(uintptr_t context, MediaTimer* timer, uintptr_t);
    void callClient(XmodemEvent code, uintptr_t p1, uintptr_t p2);
    // Writes through the engine and counts the write until its report.
    bool write(std::span<const uint8_t> bytes);
    void finish(XmodemEvent code);

    engine::SerialCommandEngine& engine_;
    // Receive thread, timer thread and client thread all end up here; the client's callbacks
    // run under it, so clearClient may be called from inside one.
    mutable std::recursive_mutex mutex_;
    XmodemState state_ = XmodemState::xmStateNone;
    std::array<uint8_t, blockSize> block_{};
    uint8_t blockNumber_ = 0;
    uint32_t retries_ = 0;
    uint32_t responseTimeout_ = responseTimeoutMs;
    uint32_t lastBlockBytes_ = 0;
    // False while the engine refused the current block: an ACK then answers nothing of ours.
    bool blockOnLine_ = false;
    // Accepted writes whose report (event 4) has not come yet; serwire reads the bytes
    // until then.
    uint32_t writesPending_ = 0;
    bool nextDue_ = false; // acknowledged while still being written
    bool cancelled_ = false;
    bool cancelReported_ = false;
    void* clientContext_ = nullptr;
    ClientCallback clientCallback_ = nullptr;
    // Last, so that it goes first: its callback uses the fields above.
    MediaTimer timer_;
};

} // namespace firmware
