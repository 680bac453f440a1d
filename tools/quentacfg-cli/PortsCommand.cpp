#include "PortsCommand.h"

#include "ExitCode.h"
#include "serial_library/PortFacts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

using serwire::PortFacts;
using serwire::PortState;

// One write() per line, so that lines of programs sharing the terminal or a log never mix.
void writeLine(int fd, std::string line) {
    line += '\n';
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The length of the UTF-8 sequence at the start of `text` that stands for a character a
// terminal shows as itself, or 0.
std::size_t printableSequence(std::string_view text) {
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = b(0);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b(i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // C1 controls: some terminals take U+009B as the start of a control sequence.
    if (code >= 0x80 && code <= 0x9F)
        return 0;
    return length;
}

// Characters, as far as a terminal's columns go.
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string holderText(const PortFacts& port) {
    if (!port.holder)
        return "in use by another program";
    return "in use by " + terminalSafe(port.holder->program) + " (pid " +
           std::to_string(port.holder->pid) + ")";
}

std::string stateText(const PortFacts& port) {
    switch (port.state) {
    case PortState::free:
        return "free";
    case PortState::busy:
        return holderText(port);
    case PortState::noPermission:
        return "no permission: join the dialout group";
    case PortState::absent:
        if (port.error == ENOENT)
            return "absent: no such device";
        if (port.error == ENOTTY)
            return "absent: not a serial port";
        return std::string("absent: ") + std::strerror(port.error);
    case PortState::network:
        return "network port (not looked at)";
    }
    return {};
}

std::string pathText(const PortFacts& port) {
    std::string text = terminalSafe(port.path);
    if (!port.device.empty() && port.device != port.path)
        text += " -> " + terminalSafe(port.device);
    return text;
}

std::string usbText(const PortFacts& port) {
    if (!port.usb)
        return {};
    const serwire::UsbFacts& usb = *port.usb;
    std::string text = terminalSafe(usb.vendorId) + ":" + terminalSafe(usb.productId);
    std::string strings;
    for (const std::string& s : {usb.manufacturer, usb.product})
        if (!s.empty())
            strings += (strings.empty() ? "" : ", ") + terminalSafe(s);
    if (!usb.serialNumber.empty())
        strings += (strings.empty() ? "" : ", ") + ("serial " + terminalSafe(usb.serialNumber));
    return strings.empty() ? text : text + " " + strings;
}

void writeTable(const std::vector<PortFacts>& ports) {
    using Row = std::array<std::string, 4>;
    std::vector<Row> rows{{"PORT", "DEVICE", "STATE", "USB ADAPTER"}};
    for (const PortFacts& p : ports)
        rows.push_back({terminalSafe(p.comName.empty() ? p.name : p.comName), pathText(p),
                        stateText(p), usbText(p)});
    std::array<std::size_t, 4> width{};
    for (const Row& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c)
            width[c] = std::max(width[c], columns(r[c]));
    for (const Row& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            if (c + 1 < r.size())
                line.append(width[c] - columns(r[c]) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        writeLine(1, std::move(line));
    }
}

nlohmann::ordered_json portJson(const PortFacts& p) {
    nlohmann::ordered_json j;
    // name and friendlyName first, where scripts written for the earlier list look.
    j["name"] = p.name;
    j["friendlyName"] = p.friendlyName;
    j["comName"] = p.comName;
    j["path"] = p.path;
    j["device"] = p.device;
    j["state"] = std::string(serwire::portStateName(p.state));
    j["message"] = stateText(p);
    if (p.holder)
        j["holder"] = {{"pid", p.holder->pid}, {"program", p.holder->program}};
    else
        j["holder"] = nullptr;
    const char* errorName = p.error != 0 ? ::strerrorname_np(p.error) : nullptr;
    if (errorName != nullptr)
        j["error"] = errorName;
    else
        j["error"] = nullptr;
    if (p.usb)
        j["usb"] = {{"vendorId", p.usb->vendorId},
                    {"productId", p.usb->productId},
                    {"manufacturer", p.usb->manufacturer},
                    {"product", p.usb->product},
                    {"serialNumber", p.usb->serialNumber}};
    else
        j["usb"] = nullptr;
    return j;
}

} // namespace

serwire::SystemRoots systemRootsUnder(const std::string& dir) {
    serwire::SystemRoots roots;
    roots.sysfs = dir + "/sys";
    roots.dev = dir + "/dev";
    return roots;
}

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = text.front() == '\\' ? 0 : printableSequence(text);
        if (n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(text.front());
        out += '\\';
        out += 'x';
        out += hex[b >> 4];
        out += hex[b & 0x0F];
        text.remove_prefix(1);
    }
    return out;
}

int runPorts(const PortsOptions& options) {
    const auto ports = serwire::describePorts(
        options.roots, options.probe ? serwire::Probe::open : serwire::Probe::lookOnly);
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PortFacts& p : ports)
            list.push_back(portJson(p));
        const nlohmann::ordered_json out = {{"rc", status(ExitCode::ok)}, {"ports", list}};
        // Device strings and program names are outside input: a byte that is no UTF-8
        // becomes U+FFFD rather than ending the program.
        writeLine(1, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else if (ports.empty()) {
        writeLine(2, "No serial ports found.");
    } else {
        writeTable(ports);
    }
    return status(ExitCode::ok);
}

} // namespace cli
