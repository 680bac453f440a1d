#include "ports/OpenFailure.h"

#include "serial_library/PortEnumeration.h"
#include "serial_library/PortNames.h"
#include "serwire/serwire.h"

#include <cerrno>
#include <cstring>

namespace ports {
namespace {

OpenFailure::Reason reasonOf(int32_t result) {
    using R = OpenFailure::Reason;
    switch (result) {
    case comErrBusy:
        return R::inUse;
    case EACCES:
    case comErrNotPermitted:
        return R::noPermission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return R::noSuchPort;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return R::unreachable;
    case ENOTTY:
        return R::notSerial;
    default:
        return R::other;
    }
}

} // namespace

std::string OpenFailure::displayName() const {
    return device.empty() || device == port ? port : port + " (" + device + ")";
}

std::string OpenFailure::systemText() const {
    return std::strerror(result == comErrNotPermitted ? EPERM : result);
}

OpenFailure diagnoseOpenFailure(const std::string& port, int32_t result) {
    OpenFailure failure;
    failure.reason = reasonOf(result);
    failure.port = port;
    // The library's own resolution, so that the words name the device it really tried.
    failure.device = serwire::resolvePort(port).target;
    failure.result = result;
    if (failure.reason == OpenFailure::Reason::inUse && !serwire::isNetworkPort(failure.device)) {
        // The port was refused: a pty's owner that holds it (by its lock) is who to name.
        if (const auto holder =
                serwire::findPortHolder(failure.device, "/proc", serwire::PtyOwners::counted)) {
            failure.holder = holder->program;
            failure.holderPid = holder->pid;
        }
    }
    return failure;
}

} // namespace ports
