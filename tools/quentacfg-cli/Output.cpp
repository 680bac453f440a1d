/*
 * Writes straight to a descriptor: writeLine() joins text and newline in one buffer, and
 * writeText() repeats the write until all is out or an error other than EINTR stops it.
 */
#include "Output.h"

#include <cerrno>
#include <unistd.h>

namespace cli {

bool writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeLine(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    writeText(fd, line);
}

} // namespace cli
