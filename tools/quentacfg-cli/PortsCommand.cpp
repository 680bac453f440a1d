#include "PortsCommand.h"

#include "ExitCode.h"
#include "Json.h"
#include "Output.h"
#include "Printable.h"
#include "serial_library/PortEnumeration.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace cli {

namespace {

struct UsbIds {
    std::string vid, pid;
};

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device above a tty, as sysfs shows it: the nearest folder with idVendor.
std::optional<UsbIds> usbIds(const std::string& device) {
    if (!device.starts_with("/dev/"))
        return std::nullopt;
    const std::string tty = std::filesystem::path(device).filename();
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical("/sys/class/tty/" + tty + "/device", ec);
    if (ec)
        return std::nullopt;
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "idVendor", ec))
            return UsbIds{firstLine(dir / "idVendor"), firstLine(dir / "idProduct")};
    }
    return std::nullopt;
}

enum class State { free, inUse, noPermission, absent, network };

const char* stateKey(State s) {
    switch (s) {
    case State::free:
        return "free";
    case State::inUse:
        return "in-use";
    case State::noPermission:
        return "no-permission";
    case State::absent:
        return "absent";
    case State::network:
        return "network";
    }
    return "free";
}

struct Port {
    serwire::PortInfo info;
    State state = State::free;
    std::optional<serwire::PortHolder> holder;
    std::optional<UsbIds> usb;

    std::string stateText() const {
        switch (state) {
        case State::inUse:
            return holder ? "in use by " + printable(holder->program) + " (pid " +
                                std::to_string(holder->pid) + ")"
                          : "in use";
        case State::noPermission:
            return "no permission";
        case State::absent:
            return "not there";
        case State::network:
            return "network";
        case State::free:
            break;
        }
        return "free";
    }
};

// Nothing is opened to find this out: an open of a tty raises DTR and may reset a module.
State stateOf(const serwire::PortInfo& info, const serwire::PortHolders& holders,
              std::optional<serwire::PortHolder>& holder) {
    if (info.network)
        return State::network;
    if (::access(info.target.c_str(), F_OK) != 0)
        return State::absent;
    holder = holders.find(info.target);
    if (holder)
        return State::inUse;
    if (::access(info.target.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return State::noPermission;
    return State::free;
}

Json usbJson(const Port& p) {
    if (!p.usb)
        return nullptr;
    return Json{{"vid", utf8Text(p.usb->vid)},
                {"pid", utf8Text(p.usb->pid)},
                {"manufacturer", utf8Text(p.info.manufacturer)},
                {"product", utf8Text(p.info.product)},
                {"serialNumber", utf8Text(p.info.serialNumber)}};
}

std::string usbText(const Port& p) {
    if (!p.usb)
        return {};
    std::string out = "USB " + printable(p.usb->vid) + ":" + printable(p.usb->pid);
    for (const auto& [label, text] : {std::pair<std::string, std::string>{"", p.info.manufacturer},
                                      {"", p.info.product},
                                      {"serial ", p.info.serialNumber}})
        if (!text.empty())
            out += ", " + label + printable(text);
    return out;
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

} // namespace

int runPorts(const CommandLine& line) {
    const serwire::PortHolders holders;
    std::vector<Port> ports;
    for (auto& info : serwire::findPorts()) {
        Port p;
        p.state = stateOf(info, holders, p.holder);
        p.usb = usbIds(info.target);
        p.info = std::move(info);
        ports.push_back(std::move(p));
    }
    if (line.json) {
        Json list = Json::array();
        for (const auto& p : ports) {
            Json holder = nullptr;
            if (p.holder)
                holder = Json{{"program", utf8Text(p.holder->program)}, {"pid", p.holder->pid}};
            list.push_back(Json{{"name", utf8Text(p.info.name)},
                                {"friendlyName", utf8Text(p.info.friendlyName)},
                                {"device", utf8Text(p.info.target)},
                                {"state", stateKey(p.state)},
                                {"holder", holder},
                                {"usb", usbJson(p)}});
        }
        outLine(jsonLine(Json{{"ok", true}, {"rc", 0}, {"ports", list}}));
        return status(ExitCode::ok);
    }
    if (ports.empty()) {
        errLine("No serial ports found.");
        return status(ExitCode::ok);
    }
    size_t nameWidth = 4, deviceWidth = 6, stateWidth = 5;
    for (const auto& p : ports) {
        nameWidth = std::max(nameWidth, printable(p.info.name).size());
        deviceWidth = std::max(deviceWidth, printable(p.info.target).size());
        stateWidth = std::max(stateWidth, p.stateText().size());
    }
    outLine(padded("PORT", nameWidth + 2) + padded("DEVICE", deviceWidth + 2) +
            padded("STATE", stateWidth + 2) + "WHAT");
    for (const auto& p : ports) {
        const std::string usb = usbText(p);
        std::string row = padded(printable(p.info.name), nameWidth + 2) +
                          padded(printable(p.info.target), deviceWidth + 2) +
                          padded(p.stateText(), stateWidth + 2) +
                          (usb.empty() ? printable(p.info.friendlyName) : usb);
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        outLine(row);
    }
    return status(ExitCode::ok);
}

} // namespace cli
