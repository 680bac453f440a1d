#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qsim {

std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes);

// The module loader's XMODEM receiver (1K blocks with CRC; 128-byte blocks are taken too).
// It only parses and decides: the bytes to answer go to `reply`, a line per event to `log`;
// the module owns the timing ("C" requests, the time-out inside a block).
struct XmodemOptions {
    bool ackFirstEot = false; // standard receivers; the module's loader NAKs the first
    int nakEvery = 0;         // NAK every Nth block that arrives (1: all of them)
    int silentAfter = -1;     // answer nothing once this many blocks were taken
};

class XmodemReceiver {
public:
    using Options = XmodemOptions;
    enum class State { waitHeader, inBlock, done, cancelled };

    static constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15,
                                  CAN = 0x18;

    explicit XmodemReceiver(Options options = {}) : options_(options) {}

    void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& reply,
              std::vector<std::string>& log);
    // Nothing arrived for a while in the middle of a block: throw it away and ask again.
    void blockTimeout(std::vector<std::uint8_t>& reply, std::vector<std::string>& log);

    State state() const { return state_; }
    bool started() const { return started_; }
    const std::vector<std::uint8_t>& image() const { return image_; }
    int blocksTaken() const { return blocksTaken_; }

private:
    void endOfBlock(std::vector<std::uint8_t>& reply, std::vector<std::string>& log);
    void answer(std::uint8_t b, std::vector<std::uint8_t>& reply);

    Options options_;
    State state_ = State::waitHeader;
    bool started_ = false;
    bool lastWasCan_ = false;
    int eots_ = 0;
    int arrivals_ = 0;
    int blocksTaken_ = 0;
    std::uint8_t expected_ = 1;
    std::size_t blockSize_ = 0;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint8_t> image_;
};

} // namespace qsim
