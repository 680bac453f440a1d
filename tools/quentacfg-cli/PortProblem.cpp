#include "PortProblem.h"

#include "serial_library/PortEnumeration.h"
#include "serial_library/PortNames.h"

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

constexpr int32_t kBusy = 5; // serwire's answer for a port in use

std::string named(const std::string& port, const std::string& device) {
    return device.empty() || device == port ? port : port + " (" + device + ")";
}

PortProblem explainFor(const std::string& port, const std::string& device, int32_t result) {
    const std::string name = named(port, device);
    if (result == kBusy) {
        std::string message = name + " is in use by ";
        if (const auto holder =
                serwire::isNetworkPort(device) ? std::nullopt : serwire::findPortHolder(device))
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

} // namespace

PortProblem explainOpenFailure(const std::string& port, int32_t result) {
    // The library's own resolution, so that the message names the device it really tried.
    return explainFor(port, serwire::resolvePort(port).target, result);
}

std::optional<std::string> portMapNotice(const std::string& port) {
    std::string path;
    std::string why;
    if (port.empty()) {
        path = serwire::portMapPath();
        why = serwire::loadPortMap(path).ignoredBecause;
    } else {
        serwire::ResolvedPort resolved = serwire::resolvePort(port);
        path = std::move(resolved.mapPath);
        why = std::move(resolved.mapIgnoredBecause);
    }
    if (why.empty())
        return std::nullopt;
    return "The port map " + path + " was ignored: " + why + ".";
}

} // namespace cli
