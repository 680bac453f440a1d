// Why serwire could not open a port, found out as far as the system shows it. The command-line
// front end and the wizard each say it in their own words.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace ports {

struct OpenFailure {
    enum class Reason {
        inUse,        // another program (or this one) has it open
        noPermission, // the user may not open it
        noSuchPort,   // nothing there, or the device has gone
        unreachable,  // a network port whose server does not answer
        notSerial,    // something that is not a serial port
        other,
    };
    Reason reason = Reason::other;
    std::string port;   // as the user named it
    std::string device; // what the library tried to open (the port map's or the fixed rule's)
    // The program holding the port (inUse), when /proc shows it; pid 0 when unknown.
    std::string holder;
    pid_t holderPid = 0;
    // What the library answered (an errno value for the platform's own errors).
    int32_t result = 0;

    // "COM5 (/dev/ttyUSB0)", or the port alone when it names the device itself.
    std::string displayName() const;
    // The platform's text for the result, for the reasons that carry no words of their own.
    std::string systemText() const;
};

// result: what serwire answered to the open (not 0).
OpenFailure diagnoseOpenFailure(const std::string& port, int32_t result);

} // namespace ports
