// A serial port on a Linux tty: raw mode, exclusive open, modem lines where the driver has them.
#pragma once

#include "SerialDevice.h"
#include "serial_library/PortEnumeration.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <termios.h>
#include <thread>

namespace serwire {

class TtyDevice final : public SerialDevice {
public:
    explicit TtyDevice(HolderCheck holderCheck = HolderCheck::onOpen) : holderCheck_(holderCheck) {}
    ~TtyDevice() override;

    int open(const char* name, bool probe) override;
    void close() override;
    bool isOpen() const override;

    int pollFd() const override { return fd_.load(std::memory_order_acquire); }
    IoResult read(std::span<uint8_t> buffer) override;
    IoResult write(std::span<const uint8_t> data) override;

    int getSettings(LineSettings& settings) override;
    int setSettings(const LineSettings& settings) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    int modemStatus(uint32_t& bits) override;
    bool clearBreak() override;
    uint32_t takeLineErrors() override;

    int startWatch(Event& changed) override;
    void stopWatch() override;
    uint32_t takePortEvents() override;

private:
    struct LineCounts {
        int cts = 0, dsr = 0, rng = 0, dcd = 0;
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    };
    enum class WatchMode { kernelWait, polling };

    bool readCounts(LineCounts& counts);
    bool setModemLine(int line, bool on);
    void watchLoop();
    void notePortEvents(uint32_t events);

    // Guards the descriptor against being closed while another thread uses it.
    mutable std::shared_mutex access_;
    std::atomic<int> fd_{-1};
    const HolderCheck holderCheck_;
    bool probe_ = false;
    termios original_{};
    // We asked the driver for low latency and give its old setting back on close.
    bool lowLatencySet_ = false;
    bool haveCounts_ = false;
    LineCounts errorCounts_{};

    // Modem-line watcher.
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::atomic<bool> watchEnded_{true};
    Event* changed_ = nullptr;
    std::atomic<uint32_t> pendingEvents_{0};
};

} // namespace serwire
