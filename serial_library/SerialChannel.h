// Line settings, properties and modem status of a serial channel, whatever the port is.
#pragma once

#include "ComChannel.h"
#include "LineSettings.h"
#include "SerialDevice.h"

#include <chrono>
#include <memory>

namespace serwire {

class CSerialChannel : public CComChannel {
public:
    CSerialChannel();
    ~CSerialChannel() override;

    int setProperty(uint32_t id, const void* data, uint32_t length) override;
    int getProperty(uint32_t id, void* data, uint32_t* length) override;
    void setOption(const char* key, const char* value) override;
    int openDevice(const char* name) override;
    int closeDevice() override;

    virtual bool isOpen() const;
    virtual int openPort(const char* name) = 0;
    virtual int closePort() = 0;
    virtual bool setDtr(bool on);
    virtual bool setRts(bool on);
    virtual int setBaudRate(uint32_t value);
    virtual int setByteSize(uint32_t value);
    virtual int setParity(uint32_t value);
    virtual int setStopBits(uint32_t value);
    virtual int saSetupHandShakeMode(uint32_t mode);
    virtual int setXonChar(char c);
    virtual int setXoffChar(char c);
    virtual int setOutxCtsFlow(uint32_t on);
    virtual int setOutxDsrFlow(uint32_t on);
    virtual int setDtrControl(uint32_t mode);
    virtual int setRtsControl(uint32_t mode);
    virtual int setInX(uint32_t on);
    virtual int setOutX(uint32_t on);
    virtual uint32_t getModemStatus();
    virtual uint32_t clearCommError() = 0;
    static int isDcdOn(uint32_t status) { return (status & modemDcd) ? 1 : 0; }
    static int isRingOn(uint32_t status) { return (status & modemRing) ? 1 : 0; }
    static int isCtsOn(uint32_t status) { return (status & modemCts) ? 1 : 0; }
    static int isDsrOn(uint32_t status) { return (status & modemDsr) ? 1 : 0; }
    static uint32_t isModemOnLine(uint32_t status) { return status & modemDsr; }
    virtual bool clearBreak() = 0;
    virtual void onRxChar(uint32_t status);
    // Returns once what the port held at the call has been delivered, or after the wait:
    // 0 or ETIMEDOUT. A channel without a receive thread has nothing to wait for.
    virtual int deliverPending(std::chrono::milliseconds) { return 0; }

    // Wanted line settings and their state, for tests and traces.
    uint32_t baudRate() const { return baudRate_; }
    uint32_t parity() const { return parity_; }
    uint32_t stopBits() const { return stopBits_; }
    uint32_t byteSize() const { return byteSize_; }
    uint32_t eventMask() const { return eventMask_.load(std::memory_order_relaxed); }
    uint32_t readInterval() const { return readInterval_.load(std::memory_order_relaxed); }
    int lastError() const { return lastError_; }
    const LineSettings& dcb() const { return dcb_; }

    // Line-error counters, in the order breaks, framing, overrun, queue overflow, parity,
    // transmit queue full.
    struct Counters {
        uint32_t breaks = 0, framing = 0, overrun = 0, rxOverflow = 0, parity = 0, txFull = 0;
    };

protected:
    int applyLineSettings();
    // Sets one wanted line setting and writes all four; a refused value leaves the old one.
    int changeLineSetting(uint32_t& setting, uint32_t value);
    int readDcb();
    int writeDcb();
    // Reads the line settings, lets change alter them and writes them back; the last error.
    template <typename Change> int changeDcb(Change change) {
        if (readDcb() == 0) {
            change(dcb_);
            writeDcb();
        }
        return lastError_;
    }
    SerialDevice* device() const { return device_.get(); }
    void setDevice(std::unique_ptr<SerialDevice> device) { device_ = std::move(device); }

    // Written by property calls and by the receive thread alike.
    std::atomic<uint32_t> modemStatus_{0};
    LineSettings dcb_;
    Counters counters_;
    std::atomic<int> lastError_{0};
    std::atomic<uint32_t> eventMask_{0};
    std::atomic<uint32_t> readInterval_{10}; // ms of silence that end a received chunk
    uint32_t baudRate_ = 115200;
    uint32_t parity_ = 0;
    uint32_t stopBits_ = 0;
    uint32_t byteSize_ = 8;

private:
    std::unique_ptr<SerialDevice> device_;
};

} // namespace serwire
