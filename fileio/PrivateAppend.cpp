/*
 * Opens a file for appending after two checks: lstat judges the path before anything is opened,
 * and fstat judges the file that was really opened. Descriptor closes it on each refusal after the
 * open, and success hands it to the caller.
 */
#include "PrivateAppend.h"

#include "Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace fileio {

namespace {

constexpr const char* symlinkProblem =
    "it is a symbolic link (name the file itself; a link may have been put there to make this "
    "program write elsewhere)";
constexpr const char* notRegularProblem = "it is not a regular file";

AppendTarget refused(std::string problem) {
    return {-1, std::move(problem)};
}

} // namespace

AppendTarget openPrivateForAppend(const std::string& path, AppendAccess access) {
    struct stat st {};
    // A failing lstat is no refusal: the file may not exist yet, and open then creates it or
    // reports the error.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return refused(symlinkProblem);
        if (!S_ISREG(st.st_mode))
            return refused(notRegularProblem);
    }
    // O_NOFOLLOW for a link planted after the look; non-blocking for a FIFO planted so.
    const int readOrNot = access == AppendAccess::readWrite ? O_RDWR : O_WRONLY;
    Descriptor fd(
        ::open(path.c_str(),
               readOrNot | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               S_IRUSR | S_IWUSR));
    if (fd.get() < 0)
        return refused(errno == ELOOP ? symlinkProblem : std::strerror(errno));
    if (::fstat(fd.get(), &st) != 0)
        return refused(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return refused(notRegularProblem);
    // Non-blocking mode was wanted for the open alone; the caller's writes should not inherit it.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return {fd.release(), {}};
}

} // namespace fileio
