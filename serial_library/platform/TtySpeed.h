// Any baud rate on a tty, standard or not. Kept apart because the kernel's termios2 header
// cannot share a file with the C library's <termios.h>.
#pragma once

#include <cstdint>

namespace serwire {

// 0 or an errno value.
int ttySetSpeed(int fd, uint32_t baud);
int ttyGetSpeed(int fd, uint32_t& baud);

} // namespace serwire
