#pragma once

#include "EventLoop.h"
#include "Fd.h"
#include "OutputQueue.h"
#include "Transport.h"

namespace qsim {

// The module's side of an existing tty, such as a USB gadget's serial port, whose far end is
// the host's real tty driver. Power is the tty being open: the gadget raises DSR and DCD on
// the host's side while its tty is open, and drops them when it closes. Such a device does
// not tell the host's line settings, so the line follows the module.
class TtyTransport : public Transport {
public:
    TtyTransport(EventLoop& loop, std::string devicePath, Client& client);
    ~TtyTransport() override;

    std::string address() const override { return devicePath_; }
    bool hostConnected() const override { return static_cast<bool>(device_); }
    std::optional<LineFrame> hostFrame() const override { return std::nullopt; }
    void send(std::span<const std::uint8_t> bytes) override;
    void setModemLines(const ModemLines& lines) override;
    void drop() override;
    std::string describeHost() const override;

private:
    void openDevice();
    void closeDevice(const std::string& why);
    void onDevice(short revents);
    void updateEvents();
    ssize_t writeDevice(std::span<const std::uint8_t> bytes);

    EventLoop& loop_;
    std::string devicePath_;
    Client& client_;
    Fd device_;
    OutputQueue pending_;
};

} // namespace qsim
