/*
 * Checks what a receiver makes of characters sent with another line setting, and the checksum used
 * for XMODEM blocks. Text goes through garble() with a sender's and a receiver's frame: equal
 * frames must return it unchanged, unequal ones must lose it. The checks avoid exact garbage and
 * test only properties such as missing text, zeros or a smaller count.
 */
#include "LineSpeed.h"
#include "XmodemReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qsim {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(Garble, MatchingFramesPassUnchanged) {
    const auto text = bytes("AT**bpin=7294,1234\r\xFF\x00");
    for (std::uint32_t baud : {1200u, 9600u, 115200u}) {
        LineFrame f{baud, 8, Parity::none, 1};
        LineFrame twoStop{baud, 8, Parity::none, 2};
        EXPECT_EQ(garble(text, f, f), text);
        EXPECT_EQ(garble(text, f, twoStop), text) << "stop bits alone do not garble";
    }
}

TEST(Garble, MismatchedFramesNeverDeliverTheText) {
    const auto text = bytes("OK\r\n#configurator +++\r\n");
    struct Case {
        LineFrame sender, receiver;
    };
    // In the last pair both frames are ten bits long, so only parity can tell them apart. O and #
    // have an odd number of one bits, so both fail the even parity check.
    const Case cases[] = {
        {{9600, 8, Parity::none, 1}, {115200, 8, Parity::none, 1}},
        {{115200, 8, Parity::none, 1}, {9600, 8, Parity::none, 1}},
        {{9600, 8, Parity::none, 1}, {19200, 8, Parity::none, 1}},
        {{57600, 8, Parity::none, 1}, {115200, 8, Parity::none, 1}},
        {{9600, 8, Parity::none, 1}, {9600, 7, Parity::even, 1}},
    };
    for (const auto& c : cases) {
        auto seen = garble(text, c.sender, c.receiver);
        std::string s(seen.begin(), seen.end());
        EXPECT_EQ(s.find("OK"), std::string::npos)
            << c.sender.text() << " -> " << c.receiver.text();
        EXPECT_EQ(s.find('#'), std::string::npos) << c.sender.text() << " -> " << c.receiver.text();
    }
}

TEST(Garble, SlowSenderIntoFastReceiverGivesBreakLikeZeros) {
    // Every start bit of a 9600 character outlasts a whole 115200 character: framing errors.
    auto seen = garble(bytes("AT\r"), {9600, 8, Parity::none, 1}, {115200, 8, Parity::none, 1});
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Garble, FastSenderIntoSlowReceiverLosesCharacters) {
    std::vector<std::uint8_t> text(120, 'U');
    auto seen = garble(text, {115200, 8, Parity::none, 1}, {9600, 8, Parity::none, 1});
    // 120 characters of 10 bits at 115200 baud last as long as 100 bits at 9600, room for about 10
    // characters. The limit of 20 leaves a margin.
    EXPECT_LT(seen.size(), text.size() / 6);
}

TEST(Crc16Xmodem, KnownCheckValue) {
    // 0x31C3 is the published check value of this CRC for these nine digits.
    EXPECT_EQ(crc16Xmodem(bytes("123456789")), 0x31C3);
    EXPECT_EQ(crc16Xmodem({}), 0);
}

} // namespace
} // namespace qsim
