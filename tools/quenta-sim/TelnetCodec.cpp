/*
 * Splits a Telnet byte stream into plain data, option negotiation and sub-negotiations, one byte
 * at a time through a state machine. The state lives in the object, so a command may be cut
 * anywhere between two feed() calls. Plain bytes gather in a local buffer that is handed over
 * before a command is acted on, which keeps the handler's calls in stream order. The two static
 * functions build the outgoing side, with the same doubling of IAC that feed() undoes.
 */
#include "TelnetCodec.h"

namespace qsim {

using namespace telnet;

namespace {
// Counts the option and command bytes too, which leaves at most 62 bytes of payload.
constexpr std::size_t maxSubnegotiation = 64;

bool supported(std::uint8_t option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}
} // namespace

void TelnetCodec::feed(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> data;
    data.reserve(bytes.size());
    // The handler gets a view of this local buffer, which is cleared right afterwards, so the
    // bytes are valid only during the call.
    auto flush = [&] {
        if (!data.empty()) {
            handler_.onTelnetData(data);
            data.clear();
        }
    };
    for (std::uint8_t b : bytes) {
        switch (state_) {
        case State::data:
            if (b == IAC) {
                state_ = State::iac;
            } else {
                data.push_back(b);
            }
            break;
        case State::iac:
            if (b == IAC) {
                // A doubled IAC stands for one data byte of 255.
                data.push_back(IAC);
                state_ = State::data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = State::option;
            } else if (b == SB) {
                sb_.clear();
                sbOverflow_ = false;
                state_ = State::sb;
            } else {
                state_ = State::data; // NOP, BRK, AYT and the rest: nothing to do
            }
            break;
        case State::option:
            // Data that came before the command must reach the handler before the negotiation
            // changes anything.
            flush();
            negotiate(verb_, b);
            state_ = State::data;
            break;
        case State::sb:
            if (b == IAC) {
                state_ = State::sbIac;
            } else if (sb_.size() < maxSubnegotiation) {
                sb_.push_back(b);
            } else {
                // The excess is read and dropped until the closing SE, and the flag then makes
                // endSubnegotiation() discard the whole message instead of passing on a cut one.
                sbOverflow_ = true;
            }
            break;
        case State::sbIac:
            if (b == IAC) {
                if (sb_.size() < maxSubnegotiation) {
                    sb_.push_back(IAC);
                } else {
                    sbOverflow_ = true;
                }
                state_ = State::sb;
            } else if (b == SE) {
                flush();
                endSubnegotiation();
                state_ = State::data;
            } else {
                // IAC followed by anything else inside SB: the peer broke the framing; drop
                // the sub-negotiation and read on as data.
                state_ = State::data;
            }
            break;
        }
    }
    flush();
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option) {
    auto reply = [&](std::uint8_t answer) {
        const std::uint8_t msg[] = {IAC, answer, option};
        handler_.sendRaw(msg);
    };
    const bool wasComPort = comPort_;
    // Both sides follow one rule: an unsupported option is refused, a change is confirmed, and
    // a request for what already holds is not answered.
    auto settle = [&](bool& enabled, bool on, std::uint8_t agree, std::uint8_t refuse) {
        // Only switching on can be refused this way. A WONT or DONT for an unsupported option
        // finds the flag already false and gets no answer.
        if (on && !supported(option)) {
            reply(refuse);
        } else if (enabled != on) {
            // The first WILL 44 sets the flag and sends DO 44; a second finds it set and sends
            // nothing. This silence keeps two ends from confirming each other forever.
            enabled = on;
            reply(on ? agree : refuse);
        }
    };
    switch (verb) {
    case WILL:
    case WONT:
        // WILL and WONT speak of the peer's side, so the answer is DO or DONT; the other pair
        // speaks of ours. The option is one byte and the tables have 256 entries, so any value is
        // a valid index.
        settle(remote_[option], verb == WILL, DO, DONT);
        break;
    case DO:
    case DONT:
        settle(local_[option], verb == DO, WILL, WONT);
        break;
    default:
        break;
    }
    comPort_ = remote_[OPT_COM_PORT] || local_[OPT_COM_PORT];
    // Either direction enables COM-PORT, and the handler hears only of the step from off to on,
    // after the reply has gone out.
    if (comPort_ && !wasComPort) {
        handler_.onComPortEnabled();
    }
}

void TelnetCodec::endSubnegotiation() {
    // The size check comes first because the option and command bytes are read by index; a payload
    // of zero bytes is still passed on.
    if (sbOverflow_ || sb_.size() < 2 || sb_[0] != OPT_COM_PORT) {
        return;
    }
    handler_.onComPortCommand(sb_[1], std::span(sb_).subspan(2));
}

std::vector<std::uint8_t> TelnetCodec::escape(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 8);
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC) {
            out.push_back(IAC);
        }
    }
    return out;
}

std::vector<std::uint8_t> TelnetCodec::subnegotiation(std::uint8_t command,
                                                      std::span<const std::uint8_t> payload) {
    // The command goes out unescaped, so it must not be 255; only the payload is doubled where
    // needed.
    std::vector<std::uint8_t> out{IAC, SB, OPT_COM_PORT, command};
    auto escaped = escape(payload);
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

} // namespace qsim
