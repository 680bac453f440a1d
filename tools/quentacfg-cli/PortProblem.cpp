#include "PortProblem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kBusy = 5; // serwire's answer for a port in use

std::optional<int> comNumber(std::string_view name) {
    if (name.starts_with("\\\\.\\"))
        name.remove_prefix(4);
    if (name.size() < 4 || name.substr(0, 3) != "COM")
        return std::nullopt;
    int n = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > 255)
            return std::nullopt;
    }
    return n;
}

std::string portMapFile() {
    if (const char* p = std::getenv("SERWIRE_PORTS"); p != nullptr && *p != '\0')
        return p;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/serwire/ports";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::string(home) + "/.config/serwire/ports";
    return {};
}

// Where a port name leads, as far as the message needs it; the library decides for real.
std::string deviceOf(const std::string& port) {
    if (port.starts_with("/") || port.starts_with("rfc2217://"))
        return port;
    const auto number = comNumber(port);
    if (!number)
        return {};
    std::ifstream map(portMapFile());
    for (std::string line; std::getline(map, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
        std::string target = line.substr(eq + 1);
        std::erase_if(target, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        if (comNumber(key) == number)
            return target;
    }
    if (*number >= 1 && *number <= 32)
        return "/dev/ttyS" + std::to_string(*number - 1);
    if (*number >= 33 && *number <= 48)
        return "/dev/ttyUSB" + std::to_string(*number - 33);
    if (*number >= 49 && *number <= 64)
        return "/dev/ttyACM" + std::to_string(*number - 49);
    return {};
}

struct Holder {
    long pid;
    std::string program;
};

// Another process with the device open, as far as /proc lets us see.
std::optional<Holder> holderOf(const std::string& device) {
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return std::nullopt;
    const std::string self = std::to_string(::getpid());
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) != target || linkError)
                continue;
            std::ifstream comm(process.path() / "comm");
            std::string program;
            std::getline(comm, program);
            return Holder{std::stol(pid), program};
        }
    }
    return std::nullopt;
}

std::string named(const std::string& port, const std::string& device) {
    return device.empty() || device == port ? port : port + " (" + device + ")";
}

} // namespace

PortProblem explainOpenFailure(const std::string& port, int32_t result) {
    const std::string device = deviceOf(port);
    const std::string name = named(port, device);
    if (result == kBusy) {
        std::string message = name + " is in use by ";
        if (const auto holder = device.starts_with("/") ? holderOf(device) : std::nullopt)
            message += holder->program + " (pid " + std::to_string(holder->pid) + ")";
        else
            message += "another program";
        message += ". Close it and try again.";
        return {ExitCode::portBusy, message};
    }
    if (result == EACCES || result == EPERM) {
        return {ExitCode::portDenied,
                "No permission to open " + name +
                    ". Serial ports belong to the dialout group: join it with "
                    "'sudo adduser $USER dialout', then log out and in again."};
    }
    if (result == ENOENT || result == ENODEV || result == ENXIO)
        return {ExitCode::portUnusable, "There is no port " + name + "."};
    if (result == ECONNREFUSED || result == EHOSTUNREACH || result == ETIMEDOUT)
        return {ExitCode::portUnusable,
                "The network port " + name + " cannot be reached: " + std::strerror(result) + "."};
    if (result == ENOTTY)
        return {ExitCode::portUnusable, name + " is not a serial port."};
    return {ExitCode::portUnusable, "Cannot open " + name + ": " + std::strerror(result) +
                                        " (code " + std::to_string(result) + ")."};
}

} // namespace cli
