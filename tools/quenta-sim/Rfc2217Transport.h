#pragma once

#include "EventLoop.h"
#include "Fd.h"
#include "OutputQueue.h"
#include "TelnetCodec.h"
#include "Transport.h"

#include <memory>
#include <vector>

namespace qsim {

// What the host asked for through COM-PORT-OPTION, as it asked (RFC 2217 codes; 0 = never).
struct Rfc2217Settings {
    std::uint32_t baud = 0;
    std::uint8_t dataSize = 0;
    std::uint8_t parity = 0;   // 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t stopSize = 0; // 1 one, 2 two, 3 one and a half
    std::uint8_t flow = 1;     // 1 none, 2 XON/XOFF, 3 hardware
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;
    std::uint8_t modemMask = 255;
    std::uint8_t lineMask = 0;
};

// An RFC 2217 server for one port. One host at a time, as with a real COM port; a second
// connection is refused while the first is open.
class Rfc2217Transport : public Transport, public TelnetCodec::Handler {
public:
    Rfc2217Transport(EventLoop& loop, const std::string& hostPort, Client& client);
    ~Rfc2217Transport() override;

    std::string address() const override;
    bool hostConnected() const override { return static_cast<bool>(conn_); }
    std::optional<LineFrame> hostFrame() const override;
    void send(std::span<const std::uint8_t> bytes) override;
    void setModemLines(const ModemLines& lines) override;
    void drop() override;
    std::string describeHost() const override;
    const Rfc2217Settings& settings() const { return settings_; }
    std::uint16_t port() const { return port_; }

private:
    void onAccept();
    void onConnection(short revents);
    void closeConnection(const std::string& why);
    void queue(std::span<const std::uint8_t> raw);
    void updateEvents();
    ssize_t sendToClient(std::span<const std::uint8_t> bytes);
    void sendModemState(std::uint8_t deltas);

    void onTelnetData(std::span<const std::uint8_t> bytes) override;
    void onComPortCommand(std::uint8_t command, std::span<const std::uint8_t> payload) override;
    void onComPortEnabled() override;
    void sendRaw(std::span<const std::uint8_t> bytes) override { queue(bytes); }

    EventLoop& loop_;
    Client& client_;
    std::string host_;
    std::uint16_t port_ = 0;
    Fd listen_;
    Fd conn_;
    std::unique_ptr<TelnetCodec> codec_;
    OutputQueue out_;
    Rfc2217Settings settings_;
    ModemLines lines_;
};

} // namespace qsim
