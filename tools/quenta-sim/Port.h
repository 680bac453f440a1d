#pragma once

#include "EventLoop.h"
#include "Transport.h"

#include <deque>
#include <memory>
#include <string>

namespace qsim {

class Module;
class Port;

class PortHost {
public:
    virtual void onPortHostConnected(Port& port, bool connected) = 0;
    virtual void onPortEvent(Port& port, const std::string& text) = 0;

protected:
    ~PortHost() = default;
};

// One simulated COM port: the host's transport on one side, the module plugged into it on
// the other. Bytes cross the line here, garbled when the two ends disagree on the frame and,
// with pacing, no faster than the module's baud rate allows.
class Port final : public Transport::Client {
public:
    enum class Kind { pty, rfc2217 };

    Port(EventLoop& loop, PortHost& host, std::string name, bool pace);
    ~Port();
    void open(Kind kind, const std::string& where);

    const std::string& name() const { return name_; }
    std::string mapLine() const { return name_ + "=" + transport_->address(); }
    Transport& transport() { return *transport_; }
    const Transport& transport() const { return *transport_; }
    Kind kind() const { return kind_; }

    Module* module() const { return module_; }
    void setModule(Module* module);
    // The module's lines as this port shows them (a pty shows none).
    void updateLines();
    // Bytes the module's UART sends with its frame.
    void transmit(std::span<const std::uint8_t> bytes, const LineFrame& moduleFrame);

private:
    void onHostData(std::span<const std::uint8_t> bytes) override;
    void onHostConnected(bool connected) override;
    void onTransportEvent(const std::string& text) override;
    void paceNext();

    EventLoop& loop_;
    PortHost& host_;
    std::string name_;
    bool pace_;
    Kind kind_ = Kind::pty;
    std::unique_ptr<Transport> transport_;
    Module* module_ = nullptr;

    struct Paced {
        std::uint8_t byte;
        std::uint32_t baud;
    };
    std::deque<Paced> paced_;
    bool paceTimerArmed_ = false;
    EventLoop::TimerId paceTimer_ = 0;
    EventLoop::Clock::time_point nextFree_{};
};

} // namespace qsim
