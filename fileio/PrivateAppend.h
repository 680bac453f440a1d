// Files a program appends its own records to (traces, logs, reports): only the user's, only a
// plain file, and never through a symbolic link, which someone else may have planted where the
// file is expected (in /tmp, say) to make a program run by root write into a file of their choice.
#pragma once

#include <string>

namespace fileio {

struct AppendTarget {
    int fd = -1;         // the caller's to close; -1 when it was refused
    std::string problem; // why it was refused, in plain words: "it is a symbolic link ..."
};

// readWrite for a file whose earlier records are read back (with pread) before appending.
enum class AppendAccess { writeOnly, readWrite };

// Opens path for appending, creating it readable and writable by its owner only. An existing
// symbolic link (even one to a good file), FIFO, device or folder is refused without being
// written, and the open never blocks.
AppendTarget openPrivateForAppend(const std::string& path,
                                  AppendAccess access = AppendAccess::writeOnly);

} // namespace fileio
