#include "FirmwareFile.h"

#include "fileio/Descriptor.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace firmware {

using namespace trace;

namespace {

using FileDescriptor = fileio::Descriptor;

} // namespace

const char* describe(FileProblem problem) {
    switch (problem) {
    case FileProblem::none:
        return "the file is a valid firmware image";
    case FileProblem::missing:
        return "the file does not exist";
    case FileProblem::notAFile:
        return "it is not a regular file";
    case FileProblem::unreadable:
        return "the file cannot be read";
    case FileProblem::empty:
        return "the file is empty";
    case FileProblem::tooBig:
        return "the file is larger than 524288 bytes (512 KiB)";
    case FileProblem::noMarker:
        return "the file is not a Quenta firmware image (the marker NwF@ is missing)";
    }
    return "unknown problem";
}

bool FirmwareFile::refuse(FileProblem problem, int error) {
    debugOut(levelError, "! FirmwareFile::load(%s): %s", path_.c_str(), describe(problem));
    data_.clear();
    open_ = false;
    size_ = 0;
    bytesRead_ = 0;
    problem_ = problem;
    error_ = error;
    return false;
}

bool FirmwareFile::load(const std::filesystem::path& path) {
    close();
    path_ = path;
    problem_ = FileProblem::none;
    error_ = 0;
    // Non-blocking, so that a named pipe cannot hold the open; such files are refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return refuse(errno == ENOENT || errno == ENOTDIR ? FileProblem::missing
                                                          : FileProblem::unreadable,
                      errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return refuse(FileProblem::unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return refuse(FileProblem::notAFile);
    if (st.st_size == 0)
        return refuse(FileProblem::empty);
    if (st.st_size > static_cast<off_t>(maxSize))
        return refuse(FileProblem::tooBig);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // One byte more than allowed tells a file that grew since fstat.
    std::vector<uint8_t> data(maxSize + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(FileProblem::unreadable, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0)
        return refuse(FileProblem::empty);
    if (got > maxSize)
        return refuse(FileProblem::tooBig);
    data.resize(got);
    if (std::search(data.begin(), data.end(), marker.begin(), marker.end()) == data.end())
        return refuse(FileProblem::noMarker);
    data_ = std::move(data);
    size_ = static_cast<uint32_t>(got);
    bytesRead_ = 0;
    open_ = true;
    return true;
}

uint32_t FirmwareFile::read(std::span<uint8_t> buffer) {
    if (!open_)
        return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), size_ - bytesRead_);
    std::copy_n(data_.begin() + bytesRead_, n, buffer.begin());
    bytesRead_ += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n);
}

void FirmwareFile::close() {
    data_.clear();
    data_.shrink_to_fit();
    open_ = false;
    size_ = 0;
    bytesRead_ = 0;
}

} // namespace firmware
