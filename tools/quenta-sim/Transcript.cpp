/*
 * Turns each event into one time-stamped line and passes it to the file, if there is one, then the
 * listener, then the history in memory. Times count from construction on a steady clock, so
 * changes to the system clock do not disturb them. The history is bounded, while the file keeps
 * every line.
 */
#include "Transcript.h"

#include <cstdio>
#include <stdexcept>

namespace qsim {

namespace {
constexpr std::size_t maxLines = 50000;
}

Transcript::Transcript(const std::string& file) : start_(std::chrono::steady_clock::now()) {
    if (file == "-") {
        // stderr is borrowed: ownFile_ stays false, so the destructor does not close it.
        file_ = stderr;
    } else if (!file.empty()) {
        file_ = std::fopen(file.c_str(), "w");
        if (!file_) {
            throw std::runtime_error("cannot write transcript " + file);
        }
        ownFile_ = true;
    }
}

Transcript::~Transcript() {
    if (ownFile_) {
        std::fclose(file_);
    }
}

std::string Transcript::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Reading as unsigned char keeps bytes from 0x80 up positive, so 0xE9 prints as \xE9.
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Transcript::add(std::string_view who, char kind, std::string_view text) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start_)
                  .count();
    char stamp[32];
    // 12005 ms gives "12.005 "; the padding to three digits keeps it from reading as 12.5.
    std::snprintf(stamp, sizeof stamp, "%lld.%03lld ", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    std::string line = stamp;
    line.append(who);
    line += ' ';
    line += kind;
    line += ' ';
    line += escape(text);
    if (file_) {
        std::fprintf(file_, "%s\n", line.c_str());
        // Flushed per line so the file can be followed while the program runs.
        std::fflush(file_);
    }
    if (listener_) {
        listener_(line);
    }
    // The line is moved away here, so the file and the listener must have had it before.
    lines_.push_back(std::move(line));
    if (lines_.size() > maxLines) {
        lines_.pop_front();
    }
}

} // namespace qsim
