/*
 * Sets and reads a tty's speed as a plain number, changing only the speed fields of the current
 * settings.
 */
#include "TtySpeed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace serwire {

int ttySetSpeed(int fd, uint32_t baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // Old rate codes, output and input, must go first: left in, their bits would mix with BOTHER,
    // which selects the numeric speeds.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

int ttyGetSpeed(int fd, uint32_t& baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // Only the output speed is reported, even where input differs.
    baud = tio.c_ospeed;
    return 0;
}

} // namespace serwire
