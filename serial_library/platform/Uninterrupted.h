// A system call made again for as long as a signal interrupts it.
#pragma once

#include <cerrno>
#include <sys/types.h>

namespace serwire {

template <typename Call> ssize_t uninterrupted(Call call) {
    ssize_t result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace serwire
