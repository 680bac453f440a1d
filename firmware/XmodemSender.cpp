#include "XmodemSender.h"

#include "engine/SerialCommandEngine.h"
#include "serwire/serwire.h"
#include "trace/Trace.h"

#include <algorithm>
#include <utility>

namespace firmware {

using namespace trace;

namespace {

constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crcTable = makeCrcTable();

constexpr std::array<uint8_t, 256> makeByteValues() {
    std::array<uint8_t, 256> values{};
    for (uint32_t i = 0; i < 256; ++i)
        values[i] = static_cast<uint8_t>(i);
    return values;
}

// serwire holds on to the pointer of a write until it has gone out: single bytes are
// written from here, where they never change.
constexpr std::array<uint8_t, 256> byteValues = makeByteValues();

constexpr std::size_t headerSize = 3;

} // namespace

XmodemSender::XmodemSender(engine::SerialCommandEngine& engine) : engine_(engine) {}

XmodemSender::~XmodemSender() {
    engine_.clearClientCallback();
    timer_.stopTimer();
}

void XmodemSender::attach() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = false;
        cancelReported_ = false;
    }
    engine_.setClientCallback(&XmodemSender::engineEvent, this);
}

bool XmodemSender::setClient(ClientCallback callback, void* context) {
    if (callback == nullptr || context == nullptr)
        return false;
    std::lock_guard lock(mutex_);
    clientCallback_ = callback;
    clientContext_ = context;
    return true;
}

void XmodemSender::clearClient() {
    std::lock_guard lock(mutex_);
    clientCallback_ = nullptr;
    clientContext_ = nullptr;
}

XmodemState XmodemSender::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

uint8_t XmodemSender::blockNumber() const {
    std::lock_guard lock(mutex_);
    return blockNumber_;
}

void XmodemSender::setResponseTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    responseTimeout_ = static_cast<uint32_t>(timeout.count());
}

void XmodemSender::start() {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    blockNumber_ = 0;
    lastBlockBytes_ = 0;
    nextDue_ = false;
    setState(XmodemState::xmStateTransmit);
    timer_.stopTimer();
    timer_.start(responseTimeout_, reinterpret_cast<uintptr_t>(this), &timeoutExpired, 0, false);
    sendNextBlock();
}

void XmodemSender::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    cancelled_ = true;
    timer_.stopTimer();
    nextDue_ = false;
    setState(XmodemState::xmStateNone);
    // A refused abort leaves nothing to wait for: the client hears of it at once.
    if (!write(abortSequence)) {
        debugOut(levelError, "! xmodem: the abort was not written");
        cancelReported_ = true;
        callClient(XmodemEvent::xmEventCancelled, 0, 0);
    }
}

void XmodemSender::setState(XmodemState state) {
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "xmodem state %d -> %d", static_cast<int>(state_),
                 static_cast<int>(state));
    state_ = state;
}

void XmodemSender::sendEot() {
    setState(XmodemState::xmStateEndWaitNak);
    sendByte(EOT);
}

void XmodemSender::onReceive(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (state_ == XmodemState::xmStateNone || bytes.empty())
        return;
    if (bytes.size() > 1)
        hexDump(bytes);
    // Line noise, a late "C" or a 0x00 may come before the answer in the same chunk; what
    // follows the first answer belongs to no block, since only one block is ever outstanding.
    const auto answer = std::find_if(bytes.begin(), bytes.end(),
                                     [](uint8_t b) { return b == ACK || b == NAK || b == CAN; });
    if (answer == bytes.end())
        return;
    // Only an answer holds the transfer open: a receiver that keeps sending "C" or noise
    // would otherwise keep it waiting for ever.
    if (*answer != CAN) {
        timer_.stopTimer();
        timer_.start(responseTimeout_, reinterpret_cast<uintptr_t>(this), &timeoutExpired, 0,
                     false);
    }
    switch (*answer) {
    case ACK:
        onAck();
        break;
    case NAK:
        onNak();
        break;
    default:
        onCancel();
        break;
    }
}

void XmodemSender::onWriteDone(uint32_t) {
    if (writesPending_ > 0)
        --writesPending_;
    if (cancelled_) {
        // Writes go out in order: the last one reported is the abort.
        if (writesPending_ == 0 && !std::exchange(cancelReported_, true))
            callClient(XmodemEvent::xmEventCancelled, 1, 0);
        return;
    }
    if (writesPending_ == 0 && std::exchange(nextDue_, false) &&
        state_ == XmodemState::xmStateTransmit)
        sendNextBlock();
}
void XmodemSender::onCancel() {}

void XmodemSender::onAck() {
    switch (state_) {
    case XmodemState::xmStateTransmit:
        if (!blockOnLine_)
            break;
        callClient(XmodemEvent::xmEventBlockAcked, 0,
                   reinterpret_cast<uintptr_t>(&lastBlockBytes_));
        // The library may still be reading the block (the answer can overtake its report):
        // the next one is built over it only once the write is done.
        if (writesPending_ > 0)
            nextDue_ = true;
        else
            sendNextBlock();
        break;
    case XmodemState::xmStateEndWaitNak: // standard receivers acknowledge the first EOT
    case XmodemState::xmStateEndWaitAck:
        finish(XmodemEvent::xmEventDone);
        break;
    case XmodemState::xmStateNone:
        break;
    }
}

void XmodemSender::onNak() {
    switch (state_) {
    case XmodemState::xmStateTransmit:
        if (nextDue_)
            break; // the next block is not out yet: nothing to answer
        if (retries_ >= maxResends) {
            setState(XmodemState::xmStateNone);
            sendByte(EOT);
            callClient(XmodemEvent::xmEventFailed, 0, 0);
            return;
        }
        resendBlock();
        break;
    case XmodemState::xmStateEndWaitNak:
        setState(XmodemState::xmStateEndWaitAck);
        sendByte(EOT);
        break;
    case XmodemState::xmStateEndWaitAck:
    case XmodemState::xmStateNone:
        break;
    }
}

void XmodemSender::sendNextBlock() {
    uint32_t count = dataSize;
    const std::span<uint8_t> data(block_.data() + headerSize, dataSize);
    if (clientCallback_ != nullptr) {
        callClient(XmodemEvent::xmEventNeedData, reinterpret_cast<uintptr_t>(data.data()),
                   reinterpret_cast<uintptr_t>(&count));
        if (count == 0) {
            sendEot();
            return;
        }
        count = std::min<uint32_t>(count, dataSize);
    }
    ++blockNumber_;
    block_[0] = STX;
    block_[1] = blockNumber_;
    block_[2] = static_cast<uint8_t>(255 - blockNumber_);
    std::fill(data.begin() + count, data.end(), uint8_t{0xFF});
    const uint16_t crc = crc16(data);
    block_[headerSize + dataSize] = static_cast<uint8_t>(crc >> 8);
    block_[headerSize + dataSize + 1] = static_cast<uint8_t>(crc & 0xFF);
    // Kept for a refused block too: a NAK may still get it onto the line.
    lastBlockBytes_ = count;
    retries_ = 0;
    blockOnLine_ = write(block_);
    if (!blockOnLine_)
        debugOut(levelError, "! xmodem: block %u not written", blockNumber_);
}

void XmodemSender::resendBlock() {
    if (!write(block_))
        return;
    // A block the engine refused before goes out for the first time now.
    if (std::exchange(blockOnLine_, true))
        ++retries_;
}

uint16_t XmodemSender::crc16(std::span<const uint8_t> bytes) const {
    uint16_t crc = 0;
    for (uint8_t b : bytes)
        crc = static_cast<uint16_t>((crc << 8) ^ crcTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

void XmodemSender::sendByte(uint8_t byte) {
    write({&byteValues[byte], 1});
}

bool XmodemSender::write(std::span<const uint8_t> bytes) {
    if (!engine_.writeData(bytes))
        return false;
    ++writesPending_;
    return true;
}

void XmodemSender::onEngineEvent(uint32_t event, uintptr_t, uintptr_t p2, uintptr_t p3) {
    switch (event) {
    case comeDataReceived:
        if (p2 != 0)
            onReceive({reinterpret_cast<const uint8_t*>(p2), static_cast<std::size_t>(p3)});
        break;
    case comeDataSent: {
        std::lock_guard lock(mutex_);
        onWriteDone(static_cast<uint32_t>(p3));
        break;
    }
    default:
        break;
    }
}

void XmodemSender::engineEvent(void* context, uint32_t event, uintptr_t p1, uintptr_t p2,
                               uintptr_t p3) {
    static_cast<XmodemSender*>(context)->onEngineEvent(event, p1, p2, p3);
}

void XmodemSender::timeoutExpired(uintptr_t context, MediaTimer*, uintptr_t) {
    auto* self = reinterpret_cast<XmodemSender*>(context);
    std::lock_guard lock(self->mutex_);
    // A byte that arrived while this expiry waited for the lock started the timer anew.
    if (self->timer_.running() || self->state_ == XmodemState::xmStateNone)
        return;
    debugOut(levelError, "! xmodem: no answer for %u ms", self->responseTimeout_);
    self->setState(XmodemState::xmStateNone);
    self->callClient(XmodemEvent::xmEventFailed, 0, 0);
}

void XmodemSender::callClient(XmodemEvent code, uintptr_t p1, uintptr_t p2) {
    if (clientCallback_ != nullptr)
        clientCallback_(clientContext_, code, p1, p2);
}

void XmodemSender::finish(XmodemEvent code) {
    timer_.cancel();
    setState(XmodemState::xmStateNone);
    callClient(code, 0, 0);
}

} // namespace firmware
