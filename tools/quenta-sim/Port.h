#pragma once

#include "EventLoop.h"
#include "Transport.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// with pacing, in both directions no faster than the sender's baud rate allows.
class Port final : public Transport::Client {
public:
    enum class Kind { pty, rfc2217, tty };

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
    // One direction of the line when it is paced: bytes wait here and leave in slices, each
    // no sooner than the characters before it took at the rate they were sent with.
    class PacedLine {
    public:
        using Deliver = std::function<void(std::span<const std::uint8_t>)>;
        PacedLine(EventLoop& loop, Deliver deliver);
        ~PacedLine();
        PacedLine(const PacedLine&) = delete;
        PacedLine& operator=(const PacedLine&) = delete;
        void push(std::span<const std::uint8_t> bytes, std::uint32_t baud);
        void clear();

    private:
        void sendSlice();
        void arrive();

        struct Paced {
            std::uint8_t byte;
            std::uint32_t baud;
        };
        EventLoop& loop_;
        Deliver deliver_;
        std::deque<Paced> queue_;
        std::vector<std::uint8_t> inFlight_;
        bool timerArmed_ = false;
        EventLoop::TimerId timer_ = 0;
        EventLoop::Clock::time_point nextFree_{};
    };

    void onHostData(std::span<const std::uint8_t> bytes) override;
    void onHostConnected(bool connected) override;
    void onTransportEvent(const std::string& text) override;
    void toModule(std::span<const std::uint8_t> bytes);

    EventLoop& loop_;
    PortHost& host_;
    std::string name_;
    bool pace_;
    Kind kind_ = Kind::pty;
    std::unique_ptr<Transport> transport_;
    Module* module_ = nullptr;
    PacedLine toHost_;
    PacedLine fromHost_;
};

} // namespace qsim
