/*
 * Checks the ports of a run by reducing each name to a key for the device behind it and comparing
 * the keys. Names are resolved through the serial library, then network targets are normalised as
 * text and local ones through the file system. The first port that is missing or repeated ends the
 * check with a UsageError.
 */
#include "BatchPorts.h"

#include "CommandLine.h"
#include "Printable.h"
#include "serial_library/PortNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

namespace cli {

namespace {

struct Device {
    std::string key;    // the same for every name of one device
    std::string target; // what the library would open
    bool missing = false;
};

Device deviceOf(const std::string& port) {
    const std::string target = serwire::resolvePort(port).target;
    // A name that resolves to nothing serves as its own key, so naming it twice is still caught
    // when the run waits for ports.
    if (target.empty())
        return {port, target, true};
    if (serwire::isNetworkPort(target)) {
        std::string key = target;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Case and trailing slashes make no difference: "HOST:4000/" and "host:4000" share one
        // key. No file is looked up, so a network port never counts as missing.
        while (key.ends_with('/'))
            key.pop_back();
        return {key, target, false};
    }
    // Symlinks such as /dev/serial/by-id/... and a map's own links lead to the one device.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(target, error);
    if (!error)
        return {real.string(), target, false};
    // Only a path that does not exist counts as missing. Another error, such as a denied
    // permission, lets the port pass with its path tidied as text for a key.
    const bool missing = error.value() == ENOENT || error.value() == ENOTDIR;
    return {std::filesystem::path(target).lexically_normal().string(), target, missing};
}

std::string named(const std::string& port, const Device& d) {
    return d.target.empty() || d.target == port
               ? printable(port)
               : printable(port) + " (" + printable(d.target) + ")";
}

} // namespace

void checkBatchPorts(const std::vector<std::string>& ports, bool waitForMissing) {
    std::vector<Device> devices;
    for (const auto& port : ports) {
        const Device d = deviceOf(port);
        if (d.missing && !waitForMissing)
            throw UsageError("There is no port " + named(port, d) +
                             ". quentacfg-cli ports lists the ports there are; with --loop batch "
                             "waits for a port that is not there yet.");
        // Each earlier port added exactly one device, so index i fits both lists.
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].key == d.key)
                throw UsageError("--ports names one port twice: " + printable(ports[i]) + " and " +
                                 printable(port) + " are both " + printable(d.key));
        devices.push_back(d);
    }
}

} // namespace cli
