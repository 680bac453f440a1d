#pragma once

#include "LineSpeed.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qsim {

struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool cd = false;
    bool operator==(const ModemLines&) const = default;
};

// The host's end of one simulated serial port.
class Transport {
public:
    class Client {
    public:
        virtual void onHostData(std::span<const std::uint8_t> bytes) = 0;
        virtual void onHostConnected(bool connected) = 0;
        virtual void onTransportEvent(const std::string& text) = 0;

    protected:
        ~Client() = default;
    };

    virtual ~Transport() = default;
    // What a port map names: a path or an rfc2217:// address.
    virtual std::string address() const = 0;
    virtual bool hostConnected() const = 0;
    // The frame the host set, or none when it has not said (the line then follows the module).
    virtual std::optional<LineFrame> hostFrame() const = 0;
    // The host changed its frame so shortly before the bytes being handed over that they may
    // have been written before the change: the frame it had until then. None otherwise, and
    // where changes travel in order with the bytes.
    virtual std::optional<LineFrame> frameBeforeChange() const { return std::nullopt; }
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    virtual void setModemLines(const ModemLines& lines) = 0;
    // Cuts the host off as an unplugged adapter would.
    virtual void drop() = 0;
    virtual std::string describeHost() const = 0;
};

} // namespace qsim
