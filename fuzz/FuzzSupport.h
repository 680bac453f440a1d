// What the fuzz targets share: random chunking of an input and a scratch file per process.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

// A finding: the fuzzer reports the input that broke what must hold.
inline void check(bool ok) {
    if (!ok)
        abort();
}

// The rest of the input cut into pieces of 1 to maxChunk bytes, as reads would deliver them.
inline std::vector<std::vector<uint8_t>> chunks(FuzzedDataProvider& in, size_t maxChunk) {
    std::vector<std::vector<uint8_t>> out;
    while (in.remaining_bytes() > 0) {
        const size_t n = in.ConsumeIntegralInRange<size_t>(1, maxChunk);
        out.push_back(in.ConsumeBytes<uint8_t>(n));
        if (out.back().empty())
            out.pop_back();
    }
    return out;
}

// Waits up to timeoutMs for fd to become readable. libFuzzer's watchdog interrupts system
// calls once a second, so an interrupted wait goes on for the rest of its time.
inline bool readable(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

// A file in the temporary folder that lives as long as the process; rewritten per input.
class ScratchFile {
public:
    explicit ScratchFile(const char* name) {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenta-fuzz-" +
                std::to_string(getpid()) + "-" + name;
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& write(std::span<const uint8_t> bytes) {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            abort();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0)
                abort();
            done += static_cast<size_t>(w);
        }
        close(fd);
        return path_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace fuzz
