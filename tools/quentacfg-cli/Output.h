// Lines on standard output and standard error, each in one write(): parallel runs that share
// a terminal, a pipe or a file never mix inside a line.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text and a newline in one write() (repeated only for what a signal or a full pipe cut).
void writeLine(int fd, std::string_view text);
inline void outLine(std::string_view text) {
    writeLine(1, text);
}
inline void errLine(std::string_view text) {
    writeLine(2, text);
}
// Text that already ends with its newline, such as a help page, in one write().
// False when the rest could not be written.
bool writeText(int fd, std::string_view text);

} // namespace cli
