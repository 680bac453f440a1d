// TCP on 127.0.0.1 for the peers and servers that tests and fuzz targets play.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

inline sockaddr_in loopbackAddress(uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket bound to a free port of 127.0.0.1, listening when backlog > 0; -1 on failure.
inline int bindLoopback(int backlog, uint16_t& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddress();
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        (backlog > 0 && listen(s, backlog) != 0)) {
        if (s >= 0)
            close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

inline bool connectLoopback(int fd, uint16_t port) {
    const sockaddr_in a = loopbackAddress(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

} // namespace testing_support
