#include "PortProblem.h"

#include "OpenFailure.h"
#include "serial_library/PortNames.h"

namespace cli {

namespace {

ExitCode exitCodeOf(OpenFailure::Reason reason) {
    switch (reason) {
    case OpenFailure::Reason::inUse:
        return ExitCode::portBusy;
    case OpenFailure::Reason::noPermission:
        return ExitCode::portDenied;
    default:
        return ExitCode::portUnusable;
    }
}

std::string phrased(const OpenFailure& f) {
    const std::string name = f.displayName();
    switch (f.reason) {
    case OpenFailure::Reason::inUse:
        return name + " is in use by " +
               (f.holderPid != 0 ? f.holder + " (pid " + std::to_string(f.holderPid) + ")"
                                 : std::string("another program")) +
               ". Close it and try again.";
    case OpenFailure::Reason::noPermission:
        return "No permission to open " + name +
               ". Serial ports belong to the dialout group: join it with "
               "'sudo adduser $USER dialout', then log out and in again.";
    case OpenFailure::Reason::noSuchPort:
        return "There is no port " + name + ".";
    case OpenFailure::Reason::unreachable:
        return "The network port " + name + " cannot be reached: " + f.systemText() + ".";
    case OpenFailure::Reason::notSerial:
        return name + " is not a serial port.";
    case OpenFailure::Reason::other:
        break;
    }
    return "Cannot open " + name + ": " + f.systemText() + " (code " + std::to_string(f.result) +
           ").";
}

} // namespace

PortProblem explainOpenFailure(const std::string& port, int32_t result) {
    const OpenFailure failure = diagnoseOpenFailure(port, result);
    return {exitCodeOf(failure.reason), phrased(failure)};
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
