#include "Port.h"

#include "Module.h"
#include "PtyTransport.h"
#include "Rfc2217Transport.h"

#include <vector>

namespace qsim {

Port::Port(EventLoop& loop, PortHost& host, std::string name, bool pace)
    : loop_(loop), host_(host), name_(std::move(name)), pace_(pace) {}

Port::~Port() {
    if (paceTimerArmed_) {
        loop_.cancel(paceTimer_);
    }
}

void Port::open(Kind kind, const std::string& where) {
    kind_ = kind;
    if (kind == Kind::pty) {
        transport_ = std::make_unique<PtyTransport>(loop_, where, *this);
    } else {
        transport_ = std::make_unique<Rfc2217Transport>(loop_, where, *this);
    }
}

void Port::setModule(Module* module) {
    module_ = module;
    updateLines();
}

void Port::updateLines() {
    ModemLines lines;
    if (module_ && module_->powered()) {
        lines.dsr = true;
        lines.cts = true;
        lines.cd = module_->linked();
    }
    transport_->setModemLines(lines);
}

void Port::transmit(std::span<const std::uint8_t> bytes, const LineFrame& moduleFrame) {
    if (!transport_->hostConnected() || bytes.empty()) {
        return;
    }
    auto host = transport_->hostFrame();
    std::vector<std::uint8_t> onLine = host ? garble(bytes, moduleFrame, *host)
                                            : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    if (!pace_) {
        transport_->send(onLine);
        return;
    }
    for (std::uint8_t b : onLine) {
        paced_.push_back({b, moduleFrame.baud});
    }
    if (!paceTimerArmed_) {
        paceNext();
    }
}

void Port::paceNext() {
    paceTimerArmed_ = false;
    if (paced_.empty()) {
        return;
    }
    const auto now = EventLoop::Clock::now();
    if (nextFree_ < now) {
        nextFree_ = now;
    }
    const std::uint32_t sliceBaud = paced_.front().baud;
    const std::uint32_t baud = sliceBaud ? sliceBaud : 9600;
    // 10 bits per character at the rate the module sends with, in slices of 5 ms: well inside
    // the 10 ms a receiver waits before it ends a chunk, so a paced answer arrives as one stream.
    std::size_t count = std::max<std::size_t>(1, baud / 10 / 200);
    std::vector<std::uint8_t> slice;
    while (!paced_.empty() && slice.size() < count && paced_.front().baud == sliceBaud) {
        slice.push_back(paced_.front().byte);
        paced_.pop_front();
    }
    transport_->send(slice);
    nextFree_ += std::chrono::microseconds(slice.size() * 10ull * 1000000ull / baud);
    if (!paced_.empty()) {
        paceTimerArmed_ = true;
        paceTimer_ = loop_.at(nextFree_, [this] { paceNext(); });
    }
}

void Port::onHostData(std::span<const std::uint8_t> bytes) {
    if (!module_ || !module_->powered()) {
        return; // an unpowered UART hears nothing
    }
    auto host = transport_->hostFrame();
    if (host) {
        auto seen = garble(bytes, *host, module_->lineFrame());
        module_->onLineInput(seen);
    } else {
        module_->onLineInput(bytes);
    }
}

void Port::onHostConnected(bool connected) {
    if (!connected) {
        paced_.clear();
    }
    updateLines();
    host_.onPortHostConnected(*this, connected);
}

void Port::onTransportEvent(const std::string& text) {
    host_.onPortEvent(*this, text);
}

} // namespace qsim
