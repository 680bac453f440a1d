// A line to a standard XMODEM receiver (a bootloader, lrzsz's rx): nothing starts it, its
// first "C" says it is ready.
#pragma once

#include "engine/SerialCommandEngine.h"
#include "firmware/LoaderStart.h"
#include "firmware/MediaTimer.h"

#include <mutex>

namespace firmware {

class ReceiverLine : public engine::SerialCommandEngine, public LoaderStart {
public:
    static constexpr uint32_t defaultWaitMs = 10000;

    explicit ReceiverLine(std::filesystem::path libraryFolder, uint32_t waitMs = defaultWaitMs);
    ~ReceiverLine() override;

    // Opens the port with the given line settings, 8 data bits, no parity, 1 stop bit.
    bool openAt(uint32_t baudRate);

    engine::SerialCommandEngine& line() override { return *this; }
    bool startLoader(Callback callback, void* context) override;
    void withdraw() override;

protected:
    void onRawData(std::span<const uint8_t> bytes) override;
    void onUnsolicitedLine(std::string_view line) override;
    void onWriteDone(uint32_t length) override;
    void beforeClose() override;
    void onPortLost() override;

private:
    static void waitExpired(uintptr_t context, MediaTimer* timer, uintptr_t);
    void call(int timedOut);

    uint32_t waitMs_;
    // Calls run under it, so that a withdrawal waits for one under way.
    std::recursive_mutex mutex_;
    Callback callback_ = nullptr;
    void* context_ = nullptr;
    bool waiting_ = false;
    bool asked_ = false; // a "C" came before anyone waited for it
    MediaTimer waitTimer_;
};

} // namespace firmware
