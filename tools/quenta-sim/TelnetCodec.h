#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qsim {

namespace telnet {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t OPT_BINARY = 0, OPT_SGA = 3, OPT_COM_PORT = 44;
} // namespace telnet

// The server side of a Telnet stream with the COM-PORT option: splits data from commands,
// answers option negotiation, and hands COM-PORT sub-negotiations on. Hostile input (stray
// commands, endless sub-negotiations) is absorbed; nothing the peer sends can grow memory
// without bound.
class TelnetCodec {
public:
    class Handler {
    public:
        virtual void onTelnetData(std::span<const std::uint8_t> bytes) = 0;
        virtual void onComPortCommand(std::uint8_t command,
                                      std::span<const std::uint8_t> payload) = 0;
        virtual void onComPortEnabled() = 0;
        virtual void sendRaw(std::span<const std::uint8_t> bytes) = 0;

    protected:
        ~Handler() = default;
    };

    explicit TelnetCodec(Handler& handler) : handler_(handler) {}
    void feed(std::span<const std::uint8_t> bytes);
    bool comPortEnabled() const { return comPort_; }

    static std::vector<std::uint8_t> escape(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> subnegotiation(std::uint8_t command,
                                                    std::span<const std::uint8_t> payload);

private:
    enum class State { data, iac, option, sb, sbIac };
    void negotiate(std::uint8_t verb, std::uint8_t option);
    void endSubnegotiation();

    Handler& handler_;
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sb_;
    bool sbOverflow_ = false;
    bool comPort_ = false;
    // Per option: whether we agreed to do it (local) and whether the peer does (remote).
    bool local_[256] = {};
    bool remote_[256] = {};
};

} // namespace qsim
