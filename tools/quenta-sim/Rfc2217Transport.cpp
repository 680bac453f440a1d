/*
 * Listens on a TCP port and serves one Telnet client at a time as the host of a serial port.
 * Received bytes go through the codec, which calls back with plain data, passed on to client_, and
 * with COM-PORT commands, which change settings_ and are answered. Outgoing bytes are put in
 * Telnet form, queued in out_ and written as the socket takes them. conn_ and codec_ are set up
 * and torn down together, while settings_ stays as the host left it until the next one is
 * accepted. A callback can close the connection, so conn_ is tested again after calls that may
 * lead there.
 */
#include "Rfc2217Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qsim {

namespace {

constexpr std::size_t maxQueued = 1024 * 1024;

// COM-PORT-OPTION commands from the client; the server answers with the number + 100.
enum : std::uint8_t {
    signature = 0,
    setBaudrate = 1,
    setDatasize = 2,
    setParity = 3,
    setStopsize = 4,
    setControl = 5,
    notifyModemstate = 7,
    flowSuspend = 8,
    flowResume = 9,
    setLinestateMask = 10,
    setModemstateMask = 11,
    purgeData = 12,
};

// Code 0 means the host never set a parity, so it comes out as unset, as does a code outside 1 to
// 5.
const char* parityName(std::uint8_t p) {
    switch (p) {
    case 1:
        return "none";
    case 2:
        return "odd";
    case 3:
        return "even";
    case 4:
        return "mark";
    case 5:
        return "space";
    default:
        return "unset";
    }
}

// The settings use 0 for never asked, so it must not be shown as if it were a number the host
// chose.
std::string valueOrUnset(unsigned v) {
    return v == 0 ? "unset" : std::to_string(v);
}

} // namespace

// Listens on the first resolved address that can be bound. Throws when the text has no colon, the
// name does not resolve or none of the addresses works.
Rfc2217Transport::Rfc2217Transport(EventLoop& loop, const std::string& hostPort, Client& client)
    : loop_(loop), client_(client), out_(maxQueued) {
    // The last colon splits, because an IPv6 host has colons of its own: "[::1]:4000" gives the
    // host "[::1]" and the service "4000".
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("--rfc2217 wants HOST:PORT, got " + hostPort);
    }
    host_ = hostPort.substr(0, colon);
    std::string service = hostPort.substr(colon + 1);
    // The brackets only set an IPv6 address off from the port; getaddrinfo wants it without them.
    if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') {
        host_ = host_.substr(1, host_.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With this flag a null host resolves to the wildcard address, so ":4000" is a valid argument.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    if (int rc =
            ::getaddrinfo(host_.empty() ? nullptr : host_.c_str(), service.c_str(), &hints, &res);
        rc != 0) {
        throw std::runtime_error("cannot resolve " + hostPort + ": " + ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
    int lastErr = 0;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // The listener must not block: onAccept() calls accept until it fails, which would
        // otherwise stall the whole loop once no connection was waiting.
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) {
            lastErr = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // errno is saved before continue, since closing s on the way out may change it.
        if (::bind(s.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.get(), 4) != 0) {
            lastErr = errno;
            continue;
        }
        // For service "0" the system picks the port, so the number is read back from the socket
        // rather than taken from the argument.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        port_ =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        listen_ = std::move(s);
        break;
    }
    // lastErr holds the failure of the last address tried; those before it were overwritten.
    if (!listen_) {
        throw std::system_error(lastErr, std::generic_category(), "listen on " + hostPort);
    }
    loop_.watch(listen_.get(), POLLIN, [this](short) { onAccept(); });
}

// The loop's callbacks hold this, so both descriptors are unwatched here, before the members that
// own them are destroyed.
Rfc2217Transport::~Rfc2217Transport() {
    if (conn_) {
        loop_.unwatch(conn_.get());
    }
    loop_.unwatch(listen_.get());
}

std::string Rfc2217Transport::address() const {
    std::string host = host_;
    if (host.empty() || host == "0.0.0.0") {
        host = "127.0.0.1";
    } else if (host == "::") {
        host = "::1";
    }
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "rfc2217://" + host + ":" + std::to_string(port_);
}

// Takes waiting connections until accept fails. One that comes while conn_ is open is accepted and
// closed at once, so that host sees an end instead of hanging in the backlog.
void Rfc2217Transport::onAccept() {
    while (true) {
        Fd s(::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!s) {
            return;
        }
        if (conn_) {
            client_.onTransportEvent("rfc2217 second connection refused: port in use");
            continue; // closed by Fd
        }
        // Sends small writes, such as one-byte command replies, without waiting for earlier data
        // to be acknowledged.
        int one = 1;
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conn_ = std::move(s);
        // Codec, settings and queue start afresh, so nothing of the previous host carries over.
        // This comes before onHostConnected(), whose receiver may already ask for the host's
        // frame.
        codec_ = std::make_unique<TelnetCodec>(*this);
        settings_ = Rfc2217Settings{};
        out_.clear();
        loop_.watch(conn_.get(), POLLIN, [this](short revents) { onConnection(revents); });
        client_.onTransportEvent("rfc2217 client connected");
        client_.onHostConnected(true);
    }
}

// The one way a connection ends while the transport lives; with none open it does nothing. The
// descriptor is unwatched while conn_ still knows its number, and client_ is told last, so
// hostConnected() is already false when it hears of it.
void Rfc2217Transport::closeConnection(const std::string& why) {
    if (!conn_) {
        return;
    }
    loop_.unwatch(conn_.get());
    conn_.reset();
    codec_.reset();
    out_.clear();
    client_.onTransportEvent("rfc2217 client gone: " + why);
    client_.onHostConnected(false);
}

void Rfc2217Transport::drop() {
    closeConnection("dropped");
}

// POLLIN goes before hang-up, so bytes sent just before the host left are still read; the end then
// shows as recv returning 0.
void Rfc2217Transport::onConnection(short revents) {
    if (revents & POLLIN) {
        std::array<std::uint8_t, 4096> buf{};
        auto n = ::recv(conn_.get(), buf.data(), buf.size(), 0);
        // Zero is an orderly close. EAGAIN and EINTR only mean that there is nothing to read this
        // time.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeConnection(n == 0 ? "closed" : "error");
            return;
        }
        if (n > 0) {
            codec_->feed(std::span(buf.data(), static_cast<std::size_t>(n)));
            // feed() calls back into client_, which may have dropped the host; the remaining
            // events then belong to a descriptor that is gone.
            if (!conn_) {
                return;
            }
        }
    } else if (revents & (POLLHUP | POLLERR)) {
        closeConnection("hang-up");
        return;
    }
    if ((revents & POLLOUT) && !out_.empty()) {
        const auto n = out_.flush([this](auto part) { return sendToClient(part); });
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closeConnection("send error");
            return;
        }
        updateEvents();
    }
}

// POLLOUT is asked for only while bytes wait. A socket with room is writable all the time, so
// leaving it on would keep waking the loop for nothing.
void Rfc2217Transport::updateEvents() {
    if (conn_) {
        loop_.setEvents(conn_.get(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)));
    }
}

// MSG_NOSIGNAL turns a write to a vanished host into an EPIPE error; without it SIGPIPE would end
// the process.
ssize_t Rfc2217Transport::sendToClient(std::span<const std::uint8_t> bytes) {
    return ::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Expects bytes already in Telnet form: escaped data from send(), subnegotiations, or what the
// codec passes to sendRaw().
void Rfc2217Transport::queue(std::span<const std::uint8_t> raw) {
    if (!conn_ || raw.empty()) {
        return;
    }
    if (out_.push(raw, [this](auto part) { return sendToClient(part); }))
        updateEvents();
}

// Byte 255 starts a command in Telnet, so data has to be escaped first. With no host connected the
// bytes are discarded.
void Rfc2217Transport::send(std::span<const std::uint8_t> bytes) {
    if (conn_) {
        queue(TelnetCodec::escape(bytes));
    }
}

void Rfc2217Transport::onTelnetData(std::span<const std::uint8_t> bytes) {
    client_.onHostData(bytes);
}

// The host has no earlier line state to compare with, so it gets the present one at once, with no
// change bits.
void Rfc2217Transport::onComPortEnabled() {
    client_.onTransportEvent("rfc2217 COM-PORT-OPTION enabled");
    sendModemState(0);
}

// The upper four bits are the levels of CD, RI, DSR and CTS, the lower four what changed. With DSR
// on and CTS just risen, deltas is 0x01 and the state 0x31. Under mask 0x10 no masked change is
// left and nothing is sent; deltas 0 skips that test.
void Rfc2217Transport::sendModemState(std::uint8_t deltas) {
    if (!conn_ || !codec_ || !codec_->comPortEnabled()) {
        return;
    }
    std::uint8_t state =
        static_cast<std::uint8_t>((lines_.cd ? 0x80 : 0) | (lines_.ri ? 0x40 : 0) |
                                  (lines_.dsr ? 0x20 : 0) | (lines_.cts ? 0x10 : 0) | deltas);
    if (deltas != 0 && (deltas & settings_.modemMask) == 0) {
        return;
    }
    // The mask cuts the level bits too: under mask 0x01 a state of 0x31 goes out as 0x01.
    const std::uint8_t payload[] = {static_cast<std::uint8_t>(state & settings_.modemMask)};
    queue(TelnetCodec::subnegotiation(notifyModemstate + 100, payload));
}

// CD, DSR and CTS count as changed on either edge, RI only when it ends, so the start of ringing
// alone sends nothing. lines_ is replaced after the comparison but before sendModemState(), which
// reads the levels from it.
void Rfc2217Transport::setModemLines(const ModemLines& lines) {
    std::uint8_t deltas = static_cast<std::uint8_t>(
        (lines.cd != lines_.cd ? 0x08 : 0) | (lines_.ri && !lines.ri ? 0x04 : 0) |
        (lines.dsr != lines_.dsr ? 0x02 : 0) | (lines.cts != lines_.cts ? 0x01 : 0));
    lines_ = lines;
    if (deltas != 0) {
        sendModemState(deltas);
    }
}

// Answers carry the command number + 100 and, for the line settings, the value now in force, so a
// refused request shows the host what still holds: data size 9 while 8 is set is answered 102 with
// 8. Suspend, resume, unknown commands and a signature with text get no reply.
void Rfc2217Transport::onComPortCommand(std::uint8_t command,
                                        std::span<const std::uint8_t> payload) {
    auto reply = [&](std::span<const std::uint8_t> p) {
        queue(TelnetCodec::subnegotiation(static_cast<std::uint8_t>(command + 100), p));
    };
    auto replyByte = [&](std::uint8_t v) {
        const std::uint8_t p[] = {v};
        reply(p);
    };
    auto event = [&](const std::string& text) {
        client_.onTransportEvent("rfc2217 " + text);
    };
    // An empty payload counts as 0, which asks for the current value in the size, parity, stop and
    // control commands but sets a mask to 0.
    const std::uint8_t arg = payload.empty() ? 0 : payload[0];
    switch (command) {
    case signature:
        if (payload.empty()) {
            static constexpr std::uint8_t sig[] = {'q', 'u', 'e', 'n', 't',
                                                   'a', '-', 's', 'i', 'm'};
            reply(sig);
        }
        break;
    case setBaudrate: {
        if (payload.size() != 4) {
            event("SET-BAUDRATE with " + std::to_string(payload.size()) + " bytes ignored");
            break;
        }
        // Most significant byte first: 00 01 C2 00 is 115200. Each byte is widened before its
        // shift, as a plain int could overflow into the sign bit.
        std::uint32_t v = (std::uint32_t{payload[0]} << 24) | (std::uint32_t{payload[1]} << 16) |
                          (std::uint32_t{payload[2]} << 8) | payload[3];
        if (v != 0) {
            settings_.baud = v;
            event("SET-BAUDRATE " + std::to_string(v));
        }
        std::uint32_t cur = settings_.baud;
        const std::uint8_t p[] = {
            static_cast<std::uint8_t>(cur >> 24), static_cast<std::uint8_t>(cur >> 16),
            static_cast<std::uint8_t>(cur >> 8), static_cast<std::uint8_t>(cur)};
        reply(p);
        break;
    }
    case setDatasize:
        if (arg >= 5 && arg <= 8) {
            settings_.dataSize = arg;
            event("SET-DATASIZE " + std::to_string(arg));
        } else if (arg != 0) {
            event("SET-DATASIZE " + std::to_string(arg) + " refused");
        }
        replyByte(settings_.dataSize);
        break;
    case setParity:
        if (arg >= 1 && arg <= 5) {
            settings_.parity = arg;
            event("SET-PARITY " + std::to_string(arg) + " (" + parityName(arg) + ")");
        } else if (arg != 0) {
            event("SET-PARITY " + std::to_string(arg) + " refused");
        }
        replyByte(settings_.parity);
        break;
    case setStopsize:
        if (arg >= 1 && arg <= 3) {
            settings_.stopSize = arg;
            event("SET-STOPSIZE " + std::to_string(arg));
        } else if (arg != 0) {
            event("SET-STOPSIZE " + std::to_string(arg) + " refused");
        }
        replyByte(settings_.stopSize);
        break;
    // One command covers several settings: 0 to 3 outbound flow, 4 to 6 break, 7 to 9 DTR, 10 to
    // 12 RTS. The first code of each group asks and is answered with the code that would set the
    // present state, so 7 with DTR on is answered 8.
    case setControl:
        switch (arg) {
        case 0:
            replyByte(settings_.flow);
            break;
        case 1:
        case 2:
        case 3:
            settings_.flow = arg;
            event("SET-CONTROL flow " + std::to_string(arg));
            replyByte(arg);
            break;
        case 4:
            replyByte(settings_.breakOn ? 5 : 6);
            break;
        case 5:
        case 6:
            settings_.breakOn = arg == 5;
            event(std::string("SET-CONTROL break ") + (settings_.breakOn ? "on" : "off"));
            replyByte(arg);
            break;
        case 7:
            replyByte(settings_.dtr ? 8 : 9);
            break;
        case 8:
        case 9:
            settings_.dtr = arg == 8;
            event(std::string("SET-CONTROL DTR ") + (settings_.dtr ? "on" : "off"));
            replyByte(arg);
            break;
        case 10:
            replyByte(settings_.rts ? 11 : 12);
            break;
        case 11:
        case 12:
            settings_.rts = arg == 11;
            event(std::string("SET-CONTROL RTS ") + (settings_.rts ? "on" : "off"));
            replyByte(arg);
            break;
        // Asks for inbound flow control. The choices are agreed to below but not stored, so the
        // answer is 14, none.
        case 13:
            replyByte(14);
            break;
        default:
            replyByte(arg); // inbound flow control choices: agreed, nothing to do
            break;
        }
        break;
    case flowSuspend:
    case flowResume:
        break;
    case setLinestateMask:
        settings_.lineMask = arg;
        replyByte(arg);
        break;
    case setModemstateMask:
        settings_.modemMask = arg;
        replyByte(arg);
        break;
    case purgeData:
        if (arg == 2 || arg == 3) {
            out_.clear();
            updateEvents();
        }
        replyByte(arg);
        break;
    default:
        event("unknown COM-PORT command " + std::to_string(command) + " ignored");
        break;
    }
}

// There is no frame without a host or before it has set a baud rate. Other settings it never sent
// fall back to 8 data bits, no parity and 1 stop bit.
std::optional<LineFrame> Rfc2217Transport::hostFrame() const {
    if (!conn_ || settings_.baud == 0) {
        return std::nullopt;
    }
    LineFrame f;
    f.baud = settings_.baud;
    f.dataBits = settings_.dataSize == 0 ? 8 : settings_.dataSize;
    switch (settings_.parity) {
    case 2:
        f.parity = Parity::odd;
        break;
    case 3:
        f.parity = Parity::even;
        break;
    case 4:
        f.parity = Parity::mark;
        break;
    case 5:
        f.parity = Parity::space;
        break;
    default:
        f.parity = Parity::none;
        break;
    }
    f.stopBits = settings_.stopSize == 2 ? 2 : 1;
    return f;
}

// With no host connected this still shows the last host's settings, since only a new connection
// resets them.
std::string Rfc2217Transport::describeHost() const {
    std::string s = std::string("host=") + (conn_ ? "connected" : "none");
    s += " baud=" + valueOrUnset(settings_.baud);
    s += " datasize=" + valueOrUnset(settings_.dataSize);
    s += std::string(" parity=") + parityName(settings_.parity);
    s += std::string(" stopsize=") +
         (settings_.stopSize == 3 ? "1.5" : valueOrUnset(settings_.stopSize));
    s += std::string(" dtr=") + (settings_.dtr ? "on" : "off");
    s += std::string(" rts=") + (settings_.rts ? "on" : "off");
    s += " flow=" + std::to_string(settings_.flow);
    return s;
}

} // namespace qsim
