/*
 * Rebuilds XMODEM blocks from the sender's bytes and decides on the answer to each. feed() runs a
 * byte-wise state machine whose state lasts between calls, so a block may arrive in pieces; once
 * it is full, endOfBlock() checks it and either adds its data to the image or asks for it again.
 * The caller sends what lands in reply and calls blockTimeout() when a started block stalls.
 */
#include "XmodemReceiver.h"

namespace qsim {

// Most significant bit first, from 0 and with no final inversion. The single byte 0x01 gives
// 0x0100, seven plain shifts make it 0x8000, and the eighth drops the top bit and leaves 0x1021.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

void XmodemReceiver::answer(std::uint8_t b, std::vector<std::uint8_t>& reply) {
    // blocksTaken_ goes up after the ACK, so with silentAfter 2 the second block is still answered
    // and silence starts after it.
    if (options_.silentAfter >= 0 && blocksTaken_ >= options_.silentAfter) {
        return;
    }
    reply.push_back(b);
}

void XmodemReceiver::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& reply,
                          std::vector<std::string>& log) {
    for (std::uint8_t b : bytes) {
        switch (state_) {
        case State::waitHeader:
            if (b == STX || b == SOH) {
                // Header, number, complement and two CRC bytes surround the data: 133 or 1029
                // bytes in all.
                blockSize_ = (b == STX ? 1024 : 128) + 5;
                block_.assign(1, b);
                state_ = State::inBlock;
                started_ = true;
                lastWasCan_ = false;
            } else if (b == EOT) {
                lastWasCan_ = false;
                if (eots_++ == 0 && !options_.ackFirstEot) {
                    log.push_back("EOT 1 -> NAK");
                    answer(NAK, reply);
                } else {
                    log.push_back("EOT " + std::to_string(eots_) + " -> ACK, transfer done");
                    answer(ACK, reply);
                    state_ = State::done;
                }
            } else if (b == CAN) {
                if (lastWasCan_) {
                    log.push_back("CAN CAN: transfer cancelled by the sender");
                    state_ = State::cancelled;
                }
                lastWasCan_ = true;
            } else {
                lastWasCan_ = false; // line noise between blocks
            }
            break;
        case State::inBlock:
            block_.push_back(b);
            if (block_.size() == blockSize_) {
                endOfBlock(reply, log);
            }
            break;
        case State::done:
        case State::cancelled:
            return;
        }
    }
}

void XmodemReceiver::endOfBlock(std::vector<std::uint8_t>& reply, std::vector<std::string>& log) {
    state_ = State::waitHeader;
    ++arrivals_;
    const std::uint8_t number = block_[1];
    const std::size_t dataSize = blockSize_ - 5;
    std::span<const std::uint8_t> data(block_.data() + 3, dataSize);
    const std::uint16_t crc =
        static_cast<std::uint16_t>((block_[3 + dataSize] << 8) | block_[4 + dataSize]);
    const std::string head =
        "block " + std::to_string(number) + " (" + std::to_string(dataSize) + " bytes)";
    // Number and complement add up to 0xFF: block 1 carries 0xFE.
    if (static_cast<std::uint8_t>(number + block_[2]) != 0xFF) {
        log.push_back(head + " bad complement -> NAK");
        answer(NAK, reply);
        return;
    }
    if (crc16Xmodem(data) != crc) {
        log.push_back(head + " bad CRC -> NAK");
        answer(NAK, reply);
        return;
    }
    if (options_.nakEvery > 0 && arrivals_ % options_.nakEvery == 0) {
        log.push_back(head + " -> NAK (fault)");
        answer(NAK, reply);
        return;
    }
    // The sender missed the ACK and sent the block again, so its data must not enter the image
    // twice. expected_ starts at 1: without the blocksTaken_ test a first block numbered 0 would
    // pass as a repeat.
    if (number == static_cast<std::uint8_t>(expected_ - 1) && blocksTaken_ > 0) {
        log.push_back(head + " repeated -> ACK");
        answer(ACK, reply);
        return;
    }
    if (number != expected_) {
        log.push_back(head + " out of order, expected " + std::to_string(expected_) + " -> NAK");
        answer(NAK, reply);
        return;
    }
    image_.insert(image_.end(), data.begin(), data.end());
    ++expected_;
    log.push_back(head + " -> ACK");
    answer(ACK, reply);
    ++blocksTaken_;
}

void XmodemReceiver::blockTimeout(std::vector<std::uint8_t>& reply, std::vector<std::string>& log) {
    if (state_ != State::inBlock) {
        return;
    }
    log.push_back("block incomplete after " + std::to_string(block_.size()) + " bytes -> NAK");
    state_ = State::waitHeader;
    block_.clear();
    answer(NAK, reply);
}

} // namespace qsim
