/*
 * Models what a serial receiver makes of bytes when its line settings differ from the sender's.
 * garble() first has levelsOf() spell the bytes out as one line level per sender bit, then walks
 * that list the way a receiver does: find a falling edge, confirm the start bit, sample the data
 * bits in their middle, check parity and the stop bit, and hunt again. Both steps use parityBit(),
 * so the two ends agree on what a parity setting means.
 */
#include "LineSpeed.h"

namespace qsim {

std::string LineFrame::text() const {
    static constexpr char names[] = {'N', 'O', 'E', 'M', 'S'};
    return std::to_string(baud) + "-" + std::to_string(dataBits) + names[static_cast<int>(parity)] +
           std::to_string(stopBits);
}

namespace {

int parityBit(Parity parity, unsigned ones) {
    switch (parity) {
    case Parity::odd:
        return (ones & 1) ? 0 : 1;
    case Parity::even:
        return (ones & 1) ? 1 : 0;
    case Parity::mark:
        return 1;
    case Parity::space:
        return 0;
    case Parity::none:
        break;
    }
    return 1;
}

std::vector<std::uint8_t> levelsOf(std::span<const std::uint8_t> bytes, const LineFrame& frame) {
    std::vector<std::uint8_t> levels;
    // Twelve levels cover a start bit, 8 data bits, a parity bit and 2 stop bits.
    levels.reserve(bytes.size() * 12);
    for (std::uint8_t b : bytes) {
        levels.push_back(0);
        unsigned ones = 0;
        for (int i = 0; i < frame.dataBits; ++i) {
            int bit = (b >> i) & 1;
            ones += bit;
            levels.push_back(static_cast<std::uint8_t>(bit));
        }
        if (frame.parity != Parity::none) {
            levels.push_back(static_cast<std::uint8_t>(parityBit(frame.parity, ones)));
        }
        for (int i = 0; i < frame.stopBits; ++i) {
            levels.push_back(1);
        }
    }
    return levels;
}

} // namespace

std::vector<std::uint8_t> garble(std::span<const std::uint8_t> bytes, const LineFrame& sender,
                                 const LineFrame& receiver) {
    if (sender.baud == receiver.baud && sender.dataBits == receiver.dataBits &&
        sender.parity == receiver.parity) {
        return {bytes.begin(), bytes.end()};
    }
    // A receiver speed of 0 would make txBit 0, and the divisions by it below would be undefined.
    if (bytes.empty() || sender.baud == 0 || receiver.baud == 0) {
        return {};
    }
    const auto levels = levelsOf(bytes, sender);
    // Time in ticks of 1 / (2 * sender.baud * receiver.baud) s keeps every edge and every
    // mid-bit sampling point on an integer.
    const std::uint64_t txBit = 2ull * receiver.baud;
    // With the sender at 9600 and the receiver at 115200, txBit is 230400 ticks and rxBit 19200,
    // so one sent bit spans 12 receiver bits.
    const std::uint64_t rxBit = 2ull * sender.baud;
    const std::uint64_t rxHalf = sender.baud;
    const std::size_t n = levels.size();
    auto level = [&](std::uint64_t t) {
        std::uint64_t i = t / txBit;
        // Past the last sent bit the line idles high, so a character that runs over the end of the
        // burst is completed with ones.
        return i < n ? levels[i] : std::uint8_t{1};
    };

    std::vector<std::uint8_t> out;
    std::uint64_t from = 0;
    while (true) {
        // Hunt for a falling edge at or after `from`; the line idles high before the burst.
        std::size_t idx = static_cast<std::size_t>((from + txBit - 1) / txBit);
        while (idx < n && !(levels[idx] == 0 && (idx == 0 || levels[idx - 1] == 1))) {
            ++idx;
        }
        if (idx >= n) {
            break;
        }
        const std::uint64_t edge = idx * txBit;
        if (level(edge + rxHalf) != 0) {
            from = edge + rxHalf + 1; // glitch shorter than half a bit: no start bit
            continue;
        }
        unsigned value = 0;
        unsigned ones = 0;
        std::uint64_t k = 1;
        for (int i = 0; i < receiver.dataBits; ++i, ++k) {
            unsigned bit = level(edge + rxHalf + k * rxBit);
            value |= bit << i;
            ones += bit;
        }
        bool bad = false;
        if (receiver.parity != Parity::none) {
            bad = level(edge + rxHalf + k * rxBit) != parityBit(receiver.parity, ones);
            ++k;
        }
        // One stop bit is sampled, whatever receiver.stopBits says.
        const std::uint64_t stopAt = edge + rxHalf + k * rxBit;
        if (level(stopAt) == 0) {
            bad = true;
        }
        out.push_back(bad ? 0 : static_cast<std::uint8_t>(value));
        from = stopAt + 1;
    }
    return out;
}

} // namespace qsim
