/*
 * Loads a firmware image whole, checks it and hands it out in consecutive pieces. load first drops
 * the image held before, then takes over the new bytes only when every check has passed; each
 * failure goes through refuse, which leaves the object closed with the reason kept. read works
 * from memory and moves a position that only a new load or close sets back.
 */
#include "FirmwareFile.h"

#include "fileio/RegularFile.h"
#include "trace/Trace.h"

#include <algorithm>
#include <utility>

namespace firmware {

using namespace trace;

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

// Always returns false, so that load can record a refusal and leave in one statement. path_ must
// be set before, as the trace line names it.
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

bool FirmwareFile::load(const std::filesystem::path& path, Accept accept) {
    close();
    path_ = path;
    problem_ = FileProblem::none;
    error_ = 0;
    const fileio::FileText file = fileio::readRegularFile(path.string(), maxSize);
    switch (file.problem) {
    case fileio::FileProblem::none:
        break;
    case fileio::FileProblem::missing:
        return refuse(FileProblem::missing, file.error);
    case fileio::FileProblem::notRegular:
        return refuse(FileProblem::notAFile);
    case fileio::FileProblem::tooLarge:
        return refuse(FileProblem::tooBig);
    case fileio::FileProblem::unreadable:
        return refuse(FileProblem::unreadable, file.error);
    }
    if (file.text.empty())
        return refuse(FileProblem::empty);
    std::vector<uint8_t> data(file.text.begin(), file.text.end());
    // The marker may stand anywhere in the image, not just at its start; with anyFile the search
    // is skipped.
    if (accept == Accept::moduleImage &&
        std::search(data.begin(), data.end(), marker.begin(), marker.end()) == data.end())
        return refuse(FileProblem::noMarker);
    data_ = std::move(data);
    size_ = static_cast<uint32_t>(data_.size());
    bytesRead_ = 0;
    open_ = true;
    return true;
}

uint32_t FirmwareFile::read(std::span<uint8_t> buffer) {
    if (!open_)
        return 0;
    // bytesRead_ never passes size_, so the difference cannot wrap. With 1000 bytes loaded and 896
    // read, a 128-byte buffer gets 104, and the next call 0.
    const std::size_t n = std::min<std::size_t>(buffer.size(), size_ - bytesRead_);
    std::copy_n(data_.begin() + bytesRead_, n, buffer.begin());
    bytesRead_ += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n);
}

// path_, problem_ and error_ stay, so the last outcome can still be asked for afterwards.
void FirmwareFile::close() {
    data_.clear();
    data_.shrink_to_fit();
    open_ = false;
    size_ = 0;
    bytesRead_ = 0;
}

} // namespace firmware
