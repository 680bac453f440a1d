/*
 * Reads a regular file whole into memory, or returns the reason it did not. The path is judged by
 * stat before the open and the descriptor by fstat after it, and the read loop applies the size
 * limit again to the bytes that really arrive. A refusal returns a fresh result, so text read
 * before a failure is never handed out.
 */
#include "RegularFile.h"

#include "Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {
namespace {

FileText problem(FileProblem p, int error = 0) {
    FileText result;
    result.problem = p;
    result.error = error;
    return result;
}

} // namespace

FileText readRegularFile(const std::string& path, size_t limit) {
    struct stat st {};
    // Opening a device or a FIFO may block or have effects of its own: look before opening.
    if (::stat(path.c_str(), &st) != 0)
        return problem(errno == ENOENT || errno == ENOTDIR ? FileProblem::missing
                                                           : FileProblem::unreadable,
                       errno);
    if (!S_ISREG(st.st_mode))
        return problem(FileProblem::notRegular);
    // A file of exactly the limit passes; one byte more is refused before it is opened.
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return problem(FileProblem::tooLarge);
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return problem(errno == ENOENT ? FileProblem::missing : FileProblem::unreadable, errno);
    // The path may have been swapped for something else between the look and the open.
    if (::fstat(fd.get(), &st) != 0)
        return problem(FileProblem::unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return problem(FileProblem::notRegular);
    FileText result;
    // The size only saves reallocations: the loop reads until read returns 0, whatever fstat said.
    result.text.reserve(static_cast<size_t>(st.st_size));
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the read before it delivered anything, so the same read is
            // tried again.
            if (errno == EINTR)
                continue;
            return problem(FileProblem::unreadable, errno);
        }
        // The file may have grown since it was looked at.
        if (result.text.size() + static_cast<size_t>(n) > limit)
            return problem(FileProblem::tooLarge);
        result.text.append(chunk, static_cast<size_t>(n));
    }
    return result;
}

std::string describe(const FileText& result, size_t limit) {
    switch (result.problem) {
    case FileProblem::none:
        return {};
    case FileProblem::missing:
        return "it does not exist";
    case FileProblem::notRegular:
        return "it is not a regular file";
    case FileProblem::tooLarge:
        // Whole mebibytes are named as such: 1048576 gives "1 MiB", while 524288 leaves a
        // remainder and gives "524288 bytes".
        return limit % (size_t{1} << 20) == 0
                   ? "it is larger than " + std::to_string(limit >> 20) + " MiB"
                   : "it is larger than " + std::to_string(limit) + " bytes";
    case FileProblem::unreadable:
        break;
    }
    return std::string("it cannot be read: ") + std::strerror(result.error);
}

} // namespace fileio
