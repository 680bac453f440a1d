/*
 * Waits for a receiver's "C" and then hands the line over in raw mode for the blocks. Once openAt
 * has set up the port, startLoader either answers at once from a remembered "C" or arms a one-shot
 * timer. The "C", the timeout and the loss of the port each clear waiting_ and report through the
 * callback, under mutex_.
 */
#include "ReceiverLine.h"

#include "serwire/serwire.h"
#include "trace/Trace.h"

namespace firmware {

using namespace trace;

ReceiverLine::ReceiverLine(std::filesystem::path libraryFolder, uint32_t waitMs)
    : SerialCommandEngine(std::move(libraryFolder)), waitMs_(waitMs) {}

ReceiverLine::~ReceiverLine() {
    withdraw();
    // Closed here, while this class's overrides can still be reached; the base destructor would no
    // longer call them.
    if (isPortOpen())
        closePort();
}

bool ReceiverLine::openAt(uint32_t baudRate) {
    {
        std::lock_guard lock(mutex_);
        // A "C" from an earlier opening must not count, and a new one may come as soon as the port
        // opens.
        asked_ = false;
    }
    if (!openPort() || !setBaudRate(baudRate) || !setDataBits(8) || !setParity(0) ||
        !setStopBits(0))
        return false;
    setMode(engine::EngineMode::comEngineModeAT);
    return true;
}

bool ReceiverLine::startLoader(Callback callback, void* context) {
    if (callback == nullptr || context == nullptr || !isPortOpen())
        return false;
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
    // A receiver asks every few seconds (rx every 14 s): one that asked while the port
    // was already open is taken at its word.
    if (asked_) {
        asked_ = false;
        // Raw mode comes before the callback, which may begin the transfer at once.
        setMode(engine::EngineMode::comEngineModeRaw);
        call(0);
        return true;
    }
    waiting_ = true;
    waitTimer_.stopTimer();
    waitTimer_.start(waitMs_, reinterpret_cast<uintptr_t>(this), &waitExpired, 0, false);
    return true;
}

void ReceiverLine::withdraw() {
    waitTimer_.stopTimer();
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
    context_ = nullptr;
    waiting_ = false;
}

void ReceiverLine::onUnsolicitedLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (line.find('C') == std::string_view::npos)
        return;
    if (!waiting_) {
        // Remembered only while no callback is set. A further "C" after the callback has run
        // clears the flag, so it cannot satisfy a later start.
        asked_ = callback_ == nullptr;
        return;
    }
    waitTimer_.stopTimer();
    waiting_ = false;
    setMode(engine::EngineMode::comEngineModeRaw);
    call(0);
}

void ReceiverLine::waitExpired(uintptr_t context, MediaTimer*, uintptr_t) {
    auto* self = reinterpret_cast<ReceiverLine*>(context);
    std::lock_guard lock(self->mutex_);
    // stopTimer does not wait for an expiry under way, which may be held up at the mutex. If the
    // "C" or a withdrawal got there first, the timeout is dropped.
    if (!self->waiting_)
        return;
    debugOut(levelError, "! receiver did not ask for data");
    self->waiting_ = false;
    self->call(1);
}

void ReceiverLine::call(int timedOut) {
    if (callback_ != nullptr)
        callback_(context_, timedOut);
}

void ReceiverLine::onRawData(std::span<const uint8_t> bytes) {
    sendClientEvent(comeDataReceived, 0, reinterpret_cast<uintptr_t>(bytes.data()), bytes.size());
}

void ReceiverLine::onWriteDone(uint32_t length) {
    sendClientEvent(comeDataSent, 0, 0, length);
}

void ReceiverLine::onPortLost() {
    waitTimer_.stopTimer();
    std::lock_guard lock(mutex_);
    waiting_ = false;
    call(LoaderStart::portLost);
}

void ReceiverLine::beforeClose() {
    withdraw();
}

} // namespace firmware
