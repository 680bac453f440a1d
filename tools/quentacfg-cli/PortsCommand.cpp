/*
 * Lists the serial ports as an aligned table or as one JSON object. runPorts asks
 * serwire::describePorts once and hands the result to writeTable or, port by port, to portJson.
 * Both take the state sentence from stateText, so the table and the JSON "message" agree. Text
 * from outside goes through printable for the table, while the JSON fields take it through
 * utf8Text.
 */
#include "PortsCommand.h"

#include "ExitCode.h"
#include "Json.h"
#include "Output.h"
#include "Printable.h"
#include "serial_library/PortFacts.h"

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

// Characters, as far as a terminal's columns go.
std::size_t columns(std::string_view text) {
    // Counts the bytes that do not continue a UTF-8 character (those are 10xxxxxx). "é" is C3 A9
    // and counts as 1, where size() would give 2 and shift the columns after it.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A port can be known to be busy without its process being known; then holder is empty.
std::string holderText(const PortFacts& port) {
    if (!port.holder)
        return "in use by another program";
    return "in use by " + printable(port.holder->program) + " (pid " +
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
        // The two usual errors get plain words of their own; any other number is left to strerror.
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
    std::string text = printable(port.path);
    // The arrow appears only when the path leads to another name, as a link does; a plain device
    // is not shown twice.
    if (!port.device.empty() && port.device != port.path)
        text += " -> " + printable(port.device);
    return text;
}

// Empty for a port that is not on USB. Otherwise the ids come first, then whichever strings the
// adapter has: "1a2b:3c4d Maker, Cable, serial 77", or the ids alone when it has none.
std::string usbText(const PortFacts& port) {
    if (!port.usb)
        return {};
    const serwire::UsbFacts& usb = *port.usb;
    std::string text = printable(usb.vendorId) + ":" + printable(usb.productId);
    std::string strings;
    for (const std::string& s : {usb.manufacturer, usb.product})
        if (!s.empty())
            strings += (strings.empty() ? "" : ", ") + printable(s);
    if (!usb.serialNumber.empty())
        strings += (strings.empty() ? "" : ", ") + ("serial " + printable(usb.serialNumber));
    return strings.empty() ? text : text + " " + strings;
}

void writeTable(const std::vector<PortFacts>& ports) {
    using Row = std::array<std::string, 4>;
    // The titles are an ordinary row, so they count towards the column widths too.
    std::vector<Row> rows{{"PORT", "DEVICE", "STATE", "USB ADAPTER"}};
    // A port without a COM name is listed under its own name instead.
    for (const PortFacts& p : ports)
        rows.push_back({printable(p.comName.empty() ? p.name : p.comName), pathText(p),
                        stateText(p), usbText(p)});
    // The widths need a pass over all rows before the first line can be written.
    std::array<std::size_t, 4> width{};
    for (const Row& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c)
            width[c] = std::max(width[c], columns(r[c]));
    for (const Row& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            // Pads to the column's width plus two blanks: in a column 7 wide, "COM5" gets 3 + 2.
            // The width is the column's maximum, so the subtraction cannot go below zero.
            if (c + 1 < r.size())
                line.append(width[c] - columns(r[c]) + 2, ' ');
        }
        // An empty last cell would leave the padding of the cell before it at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        outLine(line);
    }
}

// Every key is there for every port, with null for a missing holder, error or USB adapter, so a
// script need not test for the key itself.
Json portJson(const PortFacts& p) {
    // Outside text read as every command reads a module's: UTF-8, else Latin-1.
    Json j;
    // name and friendlyName first, where scripts written for the earlier list look.
    j["name"] = utf8Text(p.name);
    j["friendlyName"] = utf8Text(p.friendlyName);
    j["comName"] = utf8Text(p.comName);
    j["path"] = utf8Text(p.path);
    j["device"] = utf8Text(p.device);
    j["state"] = std::string(serwire::portStateName(p.state));
    j["message"] = stateText(p);
    if (p.holder)
        j["holder"] = {{"pid", p.holder->pid}, {"program", utf8Text(p.holder->program)}};
    else
        j["holder"] = nullptr;
    // The symbolic name, such as "ENOENT", does not change with the user's language. An error of 0
    // and a number without a name both end as null.
    const char* errorName = p.error != 0 ? ::strerrorname_np(p.error) : nullptr;
    if (errorName != nullptr)
        j["error"] = errorName;
    else
        j["error"] = nullptr;
    if (p.usb)
        j["usb"] = {{"vendorId", utf8Text(p.usb->vendorId)},
                    {"productId", utf8Text(p.usb->productId)},
                    {"manufacturer", utf8Text(p.usb->manufacturer)},
                    {"product", utf8Text(p.usb->product)},
                    {"serialNumber", utf8Text(p.usb->serialNumber)}};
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

int runPorts(const PortsOptions& options) {
    const auto ports = serwire::describePorts(
        options.roots, options.probe ? serwire::Probe::open : serwire::Probe::lookOnly);
    if (options.json) {
        Json list = Json::array();
        for (const PortFacts& p : ports)
            list.push_back(portJson(p));
        // A machine without ports still gives "ok": true and an empty "ports" array.
        const Json out = {{"ok", true}, {"rc", status(ExitCode::ok)}, {"ports", list}};
        outLine(jsonLine(out));
    } else if (ports.empty()) {
        // Goes out by errLine, so that the output a script reads stays empty. Finding no port is
        // not a failure: the status is still ok.
        errLine("No serial ports found.");
    } else {
        writeTable(ports);
    }
    return status(ExitCode::ok);
}

} // namespace cli
