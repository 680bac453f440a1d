// The port's configuration record: what the channel reads from and writes to the device.
#pragma once

#include <cstdint>

namespace serwire {

enum class DtrControl : uint8_t { disable = 0, enable = 1, handshake = 2 };
enum class RtsControl : uint8_t { disable = 0, enable = 1, handshake = 2, toggle = 3 };

struct LineSettings {
    uint32_t baudRate = 9600;
    uint8_t byteSize = 8;
    uint8_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    bool binary = true;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    DtrControl dtrControl = DtrControl::enable;
    RtsControl rtsControl = RtsControl::enable;
    bool outX = false; // XON/XOFF on output
    bool inX = false;  // XON/XOFF on input
    char xonChar = 0x11;
    char xoffChar = 0x13;
    char eventChar = 0;
    uint16_t xonLim = 0;
    uint16_t xoffLim = 0;

    bool operator==(const LineSettings&) const = default;
};

// Modem-status bits as the channel reports them.
inline constexpr uint32_t modemCts = 0x10;
inline constexpr uint32_t modemDsr = 0x20;
inline constexpr uint32_t modemRing = 0x40;
inline constexpr uint32_t modemDcd = 0x80;

// Port-event bits.
inline constexpr uint32_t evRxChar = 0x001;
inline constexpr uint32_t evRxFlag = 0x002;
inline constexpr uint32_t evTxEmpty = 0x004;
inline constexpr uint32_t evCts = 0x008;
inline constexpr uint32_t evDsr = 0x010;
inline constexpr uint32_t evRlsd = 0x020;
inline constexpr uint32_t evBreak = 0x040;
inline constexpr uint32_t evErr = 0x080;
inline constexpr uint32_t evRing = 0x100;

// Line-error bits.
inline constexpr uint32_t ceRxOver = 0x001;
inline constexpr uint32_t ceOverrun = 0x002;
inline constexpr uint32_t ceRxParity = 0x004;
inline constexpr uint32_t ceFrame = 0x008;
inline constexpr uint32_t ceBreak = 0x010;
inline constexpr uint32_t ceTxFull = 0x100;

} // namespace serwire
