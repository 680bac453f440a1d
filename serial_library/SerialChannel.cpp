#include "SerialChannel.h"

#include "trace/Trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace serwire {

using namespace trace;

namespace {
constexpr int errInvalidArgument = static_cast<int>(0x80070057u);

// The ordinary decimal conversion: blanks skipped, optional sign, stops at a non-digit,
// no digits give 0. A key given without a value counts as 0.
uint32_t decimal(const char* value) {
    return value != nullptr ? static_cast<uint32_t>(strtol(value, nullptr, 10)) : 0;
}
} // namespace

CSerialChannel::CSerialChannel() = default;
CSerialChannel::~CSerialChannel() = default;

bool CSerialChannel::isOpen() const {
    return device_ && device_->isOpen();
}

void CSerialChannel::setOption(const char* key, const char* value) {
    if (strcasecmp(key, "baudrate") == 0)
        baudRate_ = decimal(value);
    else if (strcasecmp(key, "parity") == 0)
        parity_ = decimal(value);
    else if (strcasecmp(key, "bytesize") == 0)
        byteSize_ = decimal(value);
    else if (strcasecmp(key, "stopbits") == 0)
        stopBits_ = decimal(value);
    else if (strcasecmp(key, "eventMask") == 0)
        eventMask_.store(decimal(value), std::memory_order_relaxed);
}

int CSerialChannel::setProperty(uint32_t id, const void* data, uint32_t /*length*/) {
    // The value is always a 32-bit integer, whatever length the caller gives.
    int32_t value = 0;
    if (data != nullptr)
        memcpy(&value, data, sizeof value);
    if (id == propDeliverPending) {
        // Waits on the receive thread, so without the lock that a close needs meanwhile.
        if (value < 0 || value > 10000)
            return EINVAL;
        return deliverPending(std::chrono::milliseconds(value));
    }
    // A reopening after a plug event rewrites the line-settings block and may swap the device:
    // one at a time. On the receive thread this gives way to a close that waits for it.
    std::unique_lock lock(lifecycle_, std::defer_lock);
    if (!lockLifecycle(lock))
        return comErrBadState;
    switch (id) {
    case propBaudRate:
        debugOut(levelInfo, "set baud rate %d", value);
        return setBaudRate(static_cast<uint32_t>(value));
    case propDtr:
        debugOut(levelInfo, value != 0 ? "set DTR" : "clear DTR");
        setDtr((value & 0xFF) != 0);
        return 0;
    case propRts:
        debugOut(levelInfo, value != 0 ? "set RTS" : "clear RTS");
        setRts((value & 0xFF) != 0);
        return 0;
    case propByteSize:
        debugOut(levelInfo, "set byte size %d", value);
        return setByteSize(static_cast<uint32_t>(value));
    case propParity:
        debugOut(levelInfo, "set parity %d", value);
        return setParity(static_cast<uint32_t>(value));
    case propStopBits:
        debugOut(levelInfo, "set stop bits %d", value);
        return setStopBits(static_cast<uint32_t>(value));
    case propReadInterval:
        debugOut(levelInfo, "set read interval %d", value);
        if (value < 0 || value > 1000)
            return EINVAL;
        readInterval_.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
        return 0;
    default:
        return 0;
    }
}

int CSerialChannel::getProperty(uint32_t, void*, uint32_t*) {
    return 0;
}

int CSerialChannel::readDcb() {
    lastError_ = 0;
    if (!device_) {
        lastError_ = EBADF;
    } else if (const int rc = device_->getSettings(dcb_)) {
        lastError_ = rc;
    }
    if (lastError_ != 0)
        debugSystemError("GetCommState() failed", lastError_);
    return lastError_;
}

int CSerialChannel::writeDcb() {
    const int rc = device_ ? device_->setSettings(dcb_) : EBADF;
    lastError_ = rc;
    if (rc != 0)
        debugSystemError("SetCommState() failed", rc);
    return lastError_;
}

int CSerialChannel::applyLineSettings() {
    lastError_ = 0;
    dcb_.binary = true;
    dcb_.parityCheck = true;
    dcb_.outxCtsFlow = true;
    dcb_.outxDsrFlow = false;
    dcb_.dtrControl = DtrControl::enable;
    dcb_.rtsControl = RtsControl::handshake;
    dcb_.outX = false;
    dcb_.inX = false;
    dcb_.baudRate = baudRate_;
    dcb_.byteSize = static_cast<uint8_t>(byteSize_);
    dcb_.parity = static_cast<uint8_t>(parity_);
    dcb_.stopBits = static_cast<uint8_t>(stopBits_);
    dcb_.eventChar = 0;
    dcb_.xonLim = 0;
    dcb_.xoffLim = 0;
    const int rc = device_ ? device_->setSettings(dcb_) : EBADF;
    if (rc != 0) {
        lastError_ = rc;
        debugOut(levelError, "! SetCommState() failed 0x%x", rc);
    }
    return lastError_;
}

// A value the port refuses is not kept, so that the next change of another setting does not
// fail on it.
int CSerialChannel::changeLineSetting(uint32_t& setting, uint32_t value) {
    const uint32_t before = setting;
    setting = value;
    if (device_) {
        if (const int rc = device_->getSettings(dcb_))
            debugOut(levelError, "! GetCommState() failed %X", rc);
    }
    const int rc = applyLineSettings();
    // Without a port nothing refused it: it stays wanted. The port may have taken part of a
    // refused one (a network port's server another rate): it gets the earlier settings again.
    if (rc != 0 && device_) {
        setting = before;
        applyLineSettings();
        lastError_ = rc;
    }
    return rc;
}

int CSerialChannel::setBaudRate(uint32_t value) {
    return changeLineSetting(baudRate_, value);
}

int CSerialChannel::setByteSize(uint32_t value) {
    return changeLineSetting(byteSize_, value);
}

int CSerialChannel::setParity(uint32_t value) {
    return changeLineSetting(parity_, value);
}

int CSerialChannel::setStopBits(uint32_t value) {
    const uint32_t code = value == 1 ? 0 : value == 2 ? 2 : stopBits_;
    return changeLineSetting(stopBits_, code);
}

bool CSerialChannel::setDtr(bool on) {
    return device_ && device_->setDtr(on);
}
bool CSerialChannel::setRts(bool on) {
    return device_ && device_->setRts(on);
}

int CSerialChannel::saSetupHandShakeMode(uint32_t mode) {
    lastError_ = 0;
    const int rc = device_ ? device_->getSettings(dcb_) : EBADF;
    if (rc != 0) {
        lastError_ = rc;
        debugOut(levelError, "saSetupHandShakeMode - Unable to obtain DCB information");
        return lastError_;
    }
    switch (mode) {
    case 0:
        dcb_.outxCtsFlow = true;
        dcb_.outxDsrFlow = true;
        dcb_.dtrControl = DtrControl::handshake;
        dcb_.outX = false;
        dcb_.inX = false;
        dcb_.rtsControl = RtsControl::handshake;
        break;
    case 1:
        dcb_.outxCtsFlow = false;
        dcb_.outxDsrFlow = false;
        dcb_.dtrControl = DtrControl::disable;
        dcb_.outX = true;
        dcb_.inX = true;
        dcb_.rtsControl = RtsControl::disable;
        break;
    case 2:
        dcb_.outxCtsFlow = false;
        dcb_.outxDsrFlow = false;
        dcb_.dtrControl = DtrControl::disable;
        dcb_.outX = false;
        dcb_.inX = false;
        dcb_.rtsControl = RtsControl::disable;
        break;
    default:
        lastError_ = errInvalidArgument;
        return lastError_;
    }
    if (const int wrc = device_->setSettings(dcb_)) {
        lastError_ = wrc;
        debugOut(levelError, "saSetupHandShakeMode - Unable to set DCB information");
    }
    return lastError_;
}

int CSerialChannel::setXonChar(char c) {
    return changeDcb([&](LineSettings& s) { s.xonChar = c; });
}

int CSerialChannel::setXoffChar(char c) {
    return changeDcb([&](LineSettings& s) { s.xoffChar = c; });
}

int CSerialChannel::setOutxCtsFlow(uint32_t on) {
    return changeDcb([&](LineSettings& s) { s.outxCtsFlow = (on & 1) != 0; });
}

int CSerialChannel::setOutxDsrFlow(uint32_t on) {
    return changeDcb([&](LineSettings& s) { s.outxDsrFlow = (on & 1) != 0; });
}

int CSerialChannel::setDtrControl(uint32_t mode) {
    return changeDcb([&](LineSettings& s) {
        s.dtrControl = static_cast<DtrControl>(std::min<uint32_t>(mode & 3, 2));
    });
}

int CSerialChannel::setRtsControl(uint32_t mode) {
    return changeDcb([&](LineSettings& s) { s.rtsControl = static_cast<RtsControl>(mode & 3); });
}

int CSerialChannel::setInX(uint32_t on) {
    return changeDcb([&](LineSettings& s) { s.inX = (on & 1) != 0; });
}

int CSerialChannel::setOutX(uint32_t on) {
    return changeDcb([&](LineSettings& s) { s.outX = (on & 1) != 0; });
}

uint32_t CSerialChannel::getModemStatus() {
    uint32_t bits = 0;
    const int rc = device_ ? device_->modemStatus(bits) : EBADF;
    if (rc == 0) {
        modemStatus_ = bits;
    } else {
        lastError_ = rc;
        debugSystemError("GetCommModemStatus() failed", rc);
    }
    return modemStatus_;
}

void CSerialChannel::onRxChar(uint32_t) {}

int CSerialChannel::openDevice(const char* name) {
    std::unique_lock lock(lifecycle_);
    if (closing())
        return comErrBadState; // a reopening after a plug event meets a close that went first
    const int rc = openPort(name);
    if (rc == 0) {
        setDtr(true);
        getModemStatus(); // a port without lines (a pty) still opens
    }
    return rc;
}

int CSerialChannel::closeDevice() {
    std::unique_lock lock(lifecycle_, std::defer_lock);
    if (!lockLifecycle(lock))
        return 0; // a closer holds the device and waits for this thread to end
    if (!isOpen())
        return 0;
    setDtr(false);
    setRts(false);
    closePort();
    if (counters_.overrun != 0 || counters_.rxOverflow != 0) {
        debugOut(levelInfo, " framing error          %u", counters_.framing);
        debugOut(levelInfo, " receiver overrun       %u", counters_.overrun);
        debugOut(levelInfo, " receive queue overflow %u", counters_.rxOverflow);
        debugOut(levelInfo, " tx queue full          %u", counters_.txFull);
    }
    // Counted while the lock is held: a close waiting for the lock then waits for this event.
    const bool announce = admitCallback();
    lock.unlock();
    // No lock of the library is held while the application hears of it.
    if (announce)
        notifyAdmitted(comeClosed, 0, 0, 0);
    return 0;
}

} // namespace serwire
