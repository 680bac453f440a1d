// What a channel needs of the port behind it. One implementation drives a tty; a network
// serial port can stand in the same place.
#pragma once

#include "LineSettings.h"
#include "platform/Event.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace serwire {

struct IoResult {
    enum class Status { done, wouldBlock, lost, failed };
    Status status = Status::done;
    size_t bytes = 0;
    int error = 0;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the port exclusively. Returns 0 or an errno value (5 for a port in use).
    // A probe only reads the settings and puts everything back on close.
    virtual int open(const char* name, bool probe) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Readable when data arrived or the device was lost; writable when writing may go on.
    virtual int pollFd() const = 0;
    virtual IoResult read(std::span<uint8_t> buffer) = 0;
    virtual IoResult write(std::span<const uint8_t> data) = 0;
    // Called on the thread that will read, before it raises any event: a device that hears
    // answers through that thread knows from here on that someone listens.
    virtual void readerStarted() {}

    // 0 or an errno value.
    virtual int getSettings(LineSettings& settings) = 0;
    virtual int setSettings(const LineSettings& settings) = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // 0 and the modem-status bits, or an errno value (ENOTTY where there are no lines).
    virtual int modemStatus(uint32_t& bits) = 0;
    virtual bool clearBreak() = 0;
    // Line-error bits that arose since the last call.
    virtual uint32_t takeLineErrors() = 0;

    // Port events (modem-line changes) are gathered on the device's side; it sets `changed`
    // whenever takePortEvents has something new.
    virtual int startWatch(Event& changed) = 0;
    virtual void stopWatch() = 0;
    virtual uint32_t takePortEvents() = 0;
};

} // namespace serwire
