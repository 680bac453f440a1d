/*
 * Turns a failed open into an exit code, a stable key and a sentence for the user, and looks
 * through the port map for things worth telling. explainOpenFailure takes the diagnosis from
 * ports::diagnoseOpenFailure, phrased chooses the words by its reason, and the finished message is
 * escaped once at the end. portMapNotices is a separate path: it reads the map file itself and
 * lets serwire judge each line. Nothing is kept between calls, so the map and the environment are
 * read afresh each time.
 */
#include "PortProblem.h"

#include "Printable.h"
#include "fileio/RegularFile.h"
#include "ports/OpenFailure.h"
#include "serial_library/PortNames.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace cli {

namespace {

using ports::OpenFailure;

// Only a busy port and a denied one have an exit status of their own. The other reasons share
// portUnusable, so a script has to tell them apart by the reason key that phrased adds.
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

// Starts with a blank because it is appended right after a sentence's full stop.
constexpr const char* seePorts = " quentacfg-cli ports lists the ports there are.";

// "rfc2217://host:port" as host and port.
std::pair<std::string, std::string> hostAndPort(const std::string& device) {
    // The 3 steps over "://". The device must contain it, which holds because phrased calls this
    // only for network ports.
    std::string rest = device.substr(device.find("://") + 3);
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos)
        return {rest, {}};
    return {rest.substr(0, colon), rest.substr(colon + 1)};
}

// The message leaves here with raw names in it. Escaping a part here as well would double its
// backslashes twice, since explainOpenFailure escapes the whole.
PortProblem phrased(const OpenFailure& f) {
    const std::string name = f.displayName();
    const bool network = serwire::isNetworkPort(f.device);
    const ExitCode code = exitCodeOf(f.reason);
    switch (f.reason) {
    case OpenFailure::Reason::inUse:
        // A holderPid of 0 stands for a holder that could not be named.
        return {code, "port-busy",
                name + " is in use by " +
                    (f.holderPid != 0 ? f.holder + " (pid " + std::to_string(f.holderPid) + ")"
                                      : std::string("another program")) +
                    ". Close it and try again."};
    case OpenFailure::Reason::noPermission:
        return {code, "no-permission",
                "No permission to open " + name +
                    ". Serial ports belong to the dialout group: join it with "
                    "'sudo adduser $USER dialout', then log out and in again."};
    case OpenFailure::Reason::noSuchPort:
        if (network) {
            // The library answers a host that has no address as a missing port.
            const auto [host, port] = hostAndPort(f.device);
            return {code, "unknown-host",
                    "The network port " + name + " cannot be reached: the host '" + host +
                        "' is unknown (no address found for it)."};
        }
        return {code, "no-such-port", "There is no port " + name + "." + seePorts};
    case OpenFailure::Reason::unreachable:
        // A refused connection means that the host was reached, so the advice is about the port
        // server. Other causes keep the system's own text.
        if (network && f.result == ECONNREFUSED) {
            const auto [host, port] = hostAndPort(f.device);
            return {code, "connection-refused",
                    "The network port " + name +
                        " refused the connection: nothing listens on "
                        "port " +
                        port + " of " + host + " (is the port server running?)."};
        }
        return {code, "unreachable",
                "The network port " + name + " cannot be reached: " + f.systemText() + "."};
    case OpenFailure::Reason::notSerial:
        return {code, "not-serial", name + " is not a serial port." + seePorts};
    // Leaves the switch for the general message below, which gives the number as well as the
    // system's text.
    case OpenFailure::Reason::other:
        break;
    }
    return {code, "cannot-open",
            "Cannot open " + name + ": " + f.systemText() + " (code " + std::to_string(f.result) +
                ")."};
}

// '\r' counts as blank because std::getline leaves it at the end of each line of a file with CR LF
// line ends.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    // Both positions belong to the kept text, hence the + 1: in "  ab " first is 2 and last is 3,
    // which makes a length of 2.
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

PortProblem explainOpenFailure(const std::string& port, int32_t result) {
    PortProblem problem = phrased(ports::diagnoseOpenFailure(port, result));
    problem.message = printable(problem.message);
    return problem;
}

std::vector<std::string> portMapNotices(const std::string& port) {
    // Only a COM name goes through the map; the port list shows the map's ports.
    if (!port.empty() && !serwire::comNumber(port))
        return {};
    const std::string path = serwire::portMapPath();
    if (path.empty())
        return {};
    const fileio::FileText file = fileio::readRegularFile(path);
    // A SERWIRE_PORTS that is set but empty counts as not set, so a missing map is then passed
    // over in silence.
    const char* named = std::getenv("SERWIRE_PORTS");
    const bool chosen = named != nullptr && *named != '\0';
    if (file.problem == fileio::FileProblem::missing) {
        if (!chosen)
            return {}; // no map of one's own is the usual case
        return {"The port map " + printable(path) +
                " that SERWIRE_PORTS names does not exist: only the fixed rule (COM1-32 ttyS, "
                "COM33-48 ttyUSB, COM49-64 ttyACM) names ports."};
    }
    if (file.problem != fileio::FileProblem::none)
        return {"The port map " + printable(path) + " was ignored: " + fileio::describe(file) +
                "."};
    std::vector<std::string> notices;
    std::istringstream lines(file.text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before the blank and comment lines are skipped, so that the number matches the
        // one an editor shows.
        ++number;
        std::string_view content = line;
        // Without a '#' find gives npos and substr keeps the whole line; a line that is only a
        // comment leaves nothing.
        content = content.substr(0, content.find('#'));
        if (trimmed(content).empty())
            continue;
        // The library's own reading of the line decides: a line it does not take is ignored.
        if (serwire::parsePortMap(line).empty())
            notices.push_back("The port map " + printable(path) + ", line " +
                              std::to_string(number) + ": '" + printable(trimmed(line)) +
                              "' is ignored: a line is COMn = /dev/DEVICE or COMn = "
                              "rfc2217://HOST:PORT.");
    }
    return notices;
}

} // namespace cli
