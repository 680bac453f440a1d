// What a non-blocking descriptor has not taken yet, up to a limit: past it, bytes are lost, as
// on a line whose far end does not read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

namespace qsim {

class OutputQueue {
public:
    explicit OutputQueue(std::size_t limit) : limit_(limit) {}

    bool empty() const { return bytes_.empty(); }
    void clear() { bytes_.clear(); }

    // Hands bytes to write at once when nothing waits before them, and queues what it did not
    // take. True when something was queued.
    template <typename Write> bool push(std::span<const std::uint8_t> bytes, Write write) {
        std::size_t done = 0;
        if (bytes_.empty()) {
            const ssize_t n = write(bytes);
            if (n > 0)
                done = static_cast<std::size_t>(n);
        }
        if (done == bytes.size())
            return false;
        const std::size_t room = limit_ > bytes_.size() ? limit_ - bytes_.size() : 0;
        const std::size_t take = std::min(room, bytes.size() - done);
        bytes_.insert(bytes_.end(), bytes.begin() + done, bytes.begin() + done + take);
        return true;
    }

    // Hands the front of the queue to write and drops what it took; what write returned.
    template <typename Write> ssize_t flush(Write write) {
        const ssize_t n = write(std::span<const std::uint8_t>(bytes_));
        if (n > 0)
            bytes_.erase(bytes_.begin(), bytes_.begin() + n);
        return n;
    }

private:
    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace qsim
