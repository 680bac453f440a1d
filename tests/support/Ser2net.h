// ser2net serving a device as an RFC 2217 port on 127.0.0.1, for as long as the object lives.
#pragma once

#include "support/Eventually.h"
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

inline int freeTcpPort() {
    uint16_t port = 0;
    const int s = bindLoopback(0, port);
    if (s >= 0)
        close(s);
    return port;
}

inline bool canConnect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = connectLoopback(s, static_cast<uint16_t>(port));
    close(s);
    return ok;
}

class Ser2net {
public:
    explicit Ser2net(const std::string& device) : port_(freeTcpPort()) {
        config_ = "/tmp/serwire-ser2net-" + std::to_string(getpid()) + "-" + std::to_string(port_) +
                  ".yaml";
        std::ofstream(config_) << "connection: &con0\n"
                               << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                               << "    connector: serialdev," << device << ",9600n81,local\n"
                               << "    options:\n"
                               << "      kickolduser: true\n";
        start();
    }
    ~Ser2net() {
        kill();
        unlink(config_.c_str());
    }
    // Serves the device again on the same port, as a restarted port server does.
    void start() {
        kill();
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("ser2net", "ser2net", "-n", "-u", "-c", config_.c_str(), nullptr);
            _exit(127);
        }
        // ser2net gives no sign of being ready but its listening port.
        eventually([&] { return canConnect(port_); }, kPatience, std::chrono::milliseconds(20));
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    bool running() const { return pid_ > 0 && canConnect(port_); }

private:
    int port_;
    pid_t pid_ = -1;
    std::string config_;
};

} // namespace testing_support
