// The RFC 2217 receive path: the input is what a server sends, over a real TCP connection to
// the device; the device reads it in random pieces, then a line setting goes out.
#include "FuzzSupport.h"
#include "LineSettings.h"
#include "platform/Rfc2217Device.h"
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using serwire::IoResult;
using serwire::Rfc2217Device;

namespace {

using fuzz::check;

// Serves every connection of one input (the device asks again when the first is dropped):
// each gets the input and is closed; what the device sends is read and thrown away, so that
// the device never waits for buffer space. A connection left over from an earlier input would
// take the next input's bytes, so each input's server takes all of its own.
class Server {
public:
    Server() {
        uint16_t port = 0;
        listener_ = testing_support::bindLoopback(4, port);
        if (listener_ < 0 || pipe2(stop_, O_CLOEXEC) != 0)
            abort();
        address_ = "rfc2217://127.0.0.1:" + std::to_string(port);
    }
    ~Server() {
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
    }
    const std::string& address() const { return address_; }

    // Runs while the device opens and reads, until finish().
    std::thread serve(std::vector<uint8_t> bytes) {
        return std::thread([this, bytes = std::move(bytes)] {
            for (;;) {
                pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                // libFuzzer's watchdog interrupts system calls; each is simply made again.
                if (poll(p, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    abort();
                }
                if (p[1].revents != 0) {
                    char c;
                    while (read(stop_[0], &c, 1) < 0 && errno == EINTR) {
                    }
                    return;
                }
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    answer(fd, bytes);
            }
        });
    }
    void finish(std::thread& server) {
        const char c = 0;
        while (write(stop_[1], &c, 1) < 0 && errno == EINTR) {
        }
        server.join();
    }

private:
    static void answer(int fd, const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t w = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
        shutdown(fd, SHUT_WR);
        char sink[4096];
        for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);)
            n = recv(fd, sink, sizeof sink, 0);
        close(fd);
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::string address_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    FuzzedDataProvider in(data, size);
    // Most inputs begin with the server's consent, so that the data path is reached at all.
    const bool consent = in.ConsumeBool();
    std::vector<size_t> pieces;
    for (int i = 0; i < 8; ++i)
        pieces.push_back(in.ConsumeIntegralInRange<size_t>(1, 1024));
    std::vector<uint8_t> bytes;
    if (consent)
        bytes = {255, 253, 44}; // IAC DO COM-PORT-OPTION
    const auto rest = in.ConsumeRemainingBytes<uint8_t>();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    std::thread peer = server.serve(std::move(bytes));
    {
        // A peer without consent drops the connection, which the device takes for a port still
        // in use and asks again until its budget is spent: keep that short.
        Rfc2217Device device(std::chrono::milliseconds(30));
        if (device.open(server.address().c_str(), false) == 0) {
            std::vector<uint8_t> buffer(1024);
            for (size_t i = 0;; ++i) {
                if (!fuzz::readable(device.pollFd(), 2000))
                    abort(); // the server has closed: the device must see it
                const IoResult r = device.read({buffer.data(), pieces[i % pieces.size()]});
                check(r.bytes <= pieces[i % pieces.size()]);
                if (r.status == IoResult::Status::lost || r.status == IoResult::Status::failed)
                    break;
            }
            uint32_t bits = 0;
            check(device.modemStatus(bits) == 0 &&
                  (bits & ~(serwire::modemCts | serwire::modemDsr | serwire::modemRing |
                            serwire::modemDcd)) == 0);
            device.takePortEvents();
            device.takeLineErrors();
            serwire::LineSettings s;
            device.setSettings(s);
        }
        device.close();
    }
    server.finish(peer);
    return 0;
}
