// The command line's configuration as a whole, checked before a port is opened, so that a
// mistake ends the program with a message instead of a simulator that is not what was meant.
#include "Simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace qsim {

namespace {

constexpr int lastComNumber = 255; // what a COM name can say

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A number that fits, or nothing (so "99999999999999" is out of range, not a crash).
std::optional<long> smallNumber(const std::string& s) {
    // The length is tested before the conversion because std::stol throws on overflow. Nine digits
    // give at most 999999999, which fits even a 32-bit long. Leading zeros count as digits, so
    // "0000000001" gives nothing.
    if (!allDigits(s) || s.size() > 9) {
        return std::nullopt;
    }
    return std::stol(s);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Makes two spellings of a path comparable as text: in /tmp, both "a/../b" and "/tmp/b" become
// "/tmp/b". The folding is purely lexical, so the path need not exist yet and links in it are not
// followed.
std::string normalPath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

void checkRfc2217Address(const std::string& hostPort) {
    // The last colon separates the port, so a host with colons of its own stays whole:
    // "[::1]:4000" gives the service "4000".
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("--rfc2217 wants HOST:PORT, got " + hostPort);
    }
    const std::string service = hostPort.substr(colon + 1);
    auto port = smallNumber(service);
    // smallNumber() has already refused an empty text, a sign or a space, so only the upper limit
    // is left to test.
    if (!port || *port > 65535) {
        throw std::runtime_error("--rfc2217 " + hostPort + ": the TCP port must be a number from " +
                                 "0 (any free one) to 65535, not " +
                                 (service.empty() ? "nothing" : service));
    }
}

// A file the simulator makes later, once its ports exist, must have its folder already.
void checkFolderOf(const std::string& option, const std::string& path) {
    if (path.empty()) {
        return;
    }
    // The path is made absolute first because a bare "map.txt" has an empty parent, which would be
    // refused; "/tmp/map.txt" gives "/tmp".
    const auto folder = std::filesystem::path(normalPath(path)).parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        throw std::runtime_error(option + " " + path + ": there is no folder " + folder.string());
    }
}

// The socket replaces a stale socket at its path, never a file someone else may need.
void checkControlSocket(const std::string& path) {
    checkFolderOf("--control", path);
    std::error_code ec;
    // The link itself is looked at, not its target, so a symbolic link is refused even when it
    // leads to a socket. A path where nothing exists passes.
    const auto st = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::exists(st) && st.type() != std::filesystem::file_type::socket) {
        throw std::runtime_error("--control " + path +
                                 ": something that is not a socket is there; name a new path "
                                 "or remove it first");
    }
}

void checkImageDir(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        throw std::runtime_error("--image-dir " + dir + ": no such folder");
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        throw std::runtime_error("--image-dir " + dir + ": not a folder");
    }
    // Making a file in a folder takes search permission as well as write permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        throw std::runtime_error("--image-dir " + dir + ": no permission to write there");
    }
}

// Turns the two sides of an --attach into zero-based indices, throwing when a side matches
// nothing. It keeps a reference, so the Config must outlive it.
class Resolver {
public:
    explicit Resolver(const Config& c) : c_(c) {}

    std::size_t port(const std::string& ref) const {
        // Digits alone always mean a port's number, never its address: "2" gives index 1, and a
        // path named 2 has to be written "./2".
        if (allDigits(ref)) {
            auto n = smallNumber(ref);
            if (n && *n >= 1 && static_cast<std::size_t>(*n) <= c_.ports.size()) {
                return static_cast<std::size_t>(*n - 1);
            }
            throw std::runtime_error("--attach: no port " + ref + " (ports are numbered 1 to " +
                                     std::to_string(c_.ports.size()) + ")");
        }
        for (std::size_t i = 0; i < c_.ports.size(); ++i) {
            const auto& p = c_.ports[i];
            const bool named = sameIgnoringCase(ref, comName(i));
            const bool addressed =
                p.kind != Port::Kind::rfc2217
                    ? normalPath(ref) == normalPath(p.where)
                    : ref == p.where || ref == std::string("rfc2217://") + p.where;
            if (named || addressed) {
                return i;
            }
        }
        throw std::runtime_error(
            "--attach: no port " + ref + " (the ports are " + comName(0) +
            (c_.ports.size() > 1 ? " to " + comName(c_.ports.size() - 1) : std::string()) + ")");
    }

    int module(const std::string& ref) const {
        // Tested before the names, so "none" always means an empty port. The -1 it gives must not
        // be used as an index.
        if (ref == "none") {
            return -1;
        }
        if (allDigits(ref)) {
            auto n = smallNumber(ref);
            if (n && *n >= 1 && static_cast<std::size_t>(*n) <= moduleCount()) {
                return static_cast<int>(*n - 1);
            }
            throw std::runtime_error("--attach: no module " + ref + " (modules are numbered 1 to " +
                                     std::to_string(moduleCount()) + ")");
        }
        // Module names are case-sensitive, unlike COM names, and the first of two equal names
        // wins.
        for (std::size_t i = 0; i < moduleCount(); ++i) {
            if (moduleName(i) == ref) {
                return static_cast<int>(i);
            }
        }
        throw std::runtime_error("--attach: no module named " + ref);
    }

    std::string comName(std::size_t port) const {
        return "COM" + std::to_string(c_.comBase + static_cast<int>(port));
    }
    std::string moduleName(std::size_t i) const {
        // The size test matters when no module was described: index 0 is still valid then and gets
        // the default name for number 1.
        if (i < c_.modules.size() && !c_.modules[i].name.empty()) {
            return c_.modules[i].name;
        }
        return defaultModuleName(static_cast<int>(i + 1));
    }

private:
    // The simulator adds one module when none was described.
    std::size_t moduleCount() const { return std::max<std::size_t>(1, c_.modules.size()); }

    const Config& c_;
};

} // namespace

// Throws std::runtime_error at the first mistake found; otherwise returns the attachments in the
// order they were given, as zero-based indices.
std::vector<Attachment> checkConfig(const Config& c) {
    // The last name counts the first port in: base 250 with 6 ports ends at COM255 and passes,
    // with 7 it would reach COM256.
    const long lastCom = static_cast<long>(c.comBase) + static_cast<long>(c.ports.size()) - 1;
    if (c.comBase < 1 || lastCom > lastComNumber) {
        throw std::runtime_error("--com-base " + std::to_string(c.comBase) + " with " +
                                 std::to_string(c.ports.size()) + " port(s) names COM" +
                                 std::to_string(c.comBase < 1 ? c.comBase : lastCom) +
                                 ": COM names go from COM1 to COM255");
    }
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
        const auto& p = c.ports[i];
        if (p.kind == Port::Kind::pty) {
            checkFolderOf("--pty", p.where);
        } else if (p.kind == Port::Kind::tty) {
            // The device is checked when the port opens: it names what is wrong with it.
        } else {
            checkRfc2217Address(p.where);
        }
        // Looking only at earlier ports compares each pair once and never a port with itself.
        for (std::size_t j = 0; j < i; ++j) {
            const auto& q = c.ports[j];
            if (p.kind != q.kind) {
                continue;
            }
            const bool same = p.kind != Port::Kind::rfc2217
                                  ? normalPath(p.where) == normalPath(q.where)
                                  : p.where == q.where && !p.where.ends_with(":0");
            if (same) {
                throw std::runtime_error(
                    "two ports on " + p.where +
                    ": each --pty, --rfc2217 or --tty needs an address of its own");
            }
        }
    }
    // An empty folder name is refused here, whereas the three checks below let an empty path pass.
    checkImageDir(c.imageDir);
    checkFolderOf("--port-map", c.portMapFile);
    checkFolderOf("--state", c.stateFile);
    checkControlSocket(c.controlSocket);

    Resolver resolve(c);
    std::vector<Attachment> result;
    // Each slot holds the option text that claimed the port or module, for the message about a
    // second claim; empty means free. The sizes match the ranges Resolver accepts, so its indices
    // can be used directly.
    std::vector<std::string> byPort(c.ports.size());
    std::vector<std::string> byModule(std::max<std::size_t>(1, c.modules.size()));
    for (const auto& [portRef, moduleRef] : c.attach) {
        const std::string given = "--attach " + portRef + "=" + moduleRef;
        // Braces evaluate from left to right, so a wrong port is reported before a wrong module.
        const Attachment a{resolve.port(portRef), resolve.module(moduleRef)};
        if (!byPort[a.port].empty()) {
            throw std::runtime_error("two --attach for " + resolve.comName(a.port) + ": " +
                                     byPort[a.port] + " and " + given +
                                     "; a port holds one module at a time");
        }
        // Recorded for "none" too: "1=none" followed by "1=2" is refused. Several ports may still
        // be "none", since only real modules claim a slot in byModule.
        byPort[a.port] = given;
        if (a.module >= 0) {
            auto& earlier = byModule[static_cast<std::size_t>(a.module)];
            if (!earlier.empty()) {
                throw std::runtime_error(
                    "two ports for " + resolve.moduleName(static_cast<std::size_t>(a.module)) +
                    ": " + earlier + " and " + given + "; a module sits in one port at a time");
            }
            earlier = given;
        }
        result.push_back(a);
    }
    return result;
}

} // namespace qsim
