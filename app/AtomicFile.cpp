#include "app/AtomicFile.h"

#include "fileio/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using fileio::Descriptor;

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A name beside `path` that no other writer takes: this process's id and a count of its own.
// A leftover of an earlier process that had the same id is skipped by the O_EXCL of the open.
std::string temporaryName(const std::filesystem::path& folder, const std::filesystem::path& path) {
    static std::atomic<unsigned> made{0};
    return (folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                      std::to_string(made.fetch_add(1))))
        .string();
}

} // namespace

bool replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           const std::function<void()>& beforeRename) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // A new file gets 0666 less the umask from the kernel; the umask is the process's and is
    // never changed here, since another thread may be creating a file of its own.
    std::string temp;
    Descriptor fd(-1);
    for (int attempt = 0; fd.get() < 0 && attempt < 100; ++attempt) {
        temp = temporaryName(folder, path);
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0 && errno != EEXIST)
            return false;
    }
    if (fd.get() < 0)
        return false;
    // An existing file keeps its permissions, which fchmod gives the copy as they are.
    struct stat old {};
    const bool kept =
        ::stat(path.c_str(), &old) != 0 || ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    const bool written =
        kept && writeAll(fd.get(), contents) && ::fsync(fd.get()) == 0 && fd.closeNow();
    if (!written) {
        ::unlink(temp.c_str());
        return false;
    }
    if (beforeRename)
        beforeRename();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder's entry.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

} // namespace app
