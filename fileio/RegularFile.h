// Small files that are read whole: only plain files, never a FIFO or a device,
// and never more than a bounded size, so a wrong path cannot hang a program or fill its memory.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace fileio {

// Enough for any port map or settings file; a file beyond it is not one.
inline constexpr size_t maxSmallFileSize = size_t{1} << 20;

enum class FileProblem {
    none,
    missing,    // no such file
    notRegular, // a FIFO, a device, a folder, a socket
    tooLarge,   // more than the limit
    unreadable, // exists, but opening or reading it failed (error says why)
};

struct FileText {
    std::string text;
    FileProblem problem = FileProblem::none;
    int error = 0; // errno for unreadable
};

// The whole file, if it is a regular file of at most `limit` bytes. Opening never blocks and
// a path that is not a regular file is not even opened.
FileText readRegularFile(const std::string& path, size_t limit = maxSmallFileSize);

// Why a file was not read, for messages: "it is not a regular file" and the like. Empty for
// FileProblem::none.
std::string describe(const FileText& result, size_t limit = maxSmallFileSize);

} // namespace fileio
