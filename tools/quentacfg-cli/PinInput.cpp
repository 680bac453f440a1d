#include "PinInput.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace cli {

namespace {

constexpr size_t longest = 64; // far more than OLD:NEW; a file passed by mistake ends here

// The first line, read byte by byte so that nothing after it is taken from a shared input.
std::string firstLine(int fd, const std::string& what) {
    std::string text;
    while (text.size() < longest) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw UsageError(what + " cannot be read");
        if (n == 0 || c == '\n')
            break;
        text += c;
    }
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty())
        throw UsageError(what + " gave no PIN change OLD:NEW");
    return text;
}

} // namespace

std::string readPinAssignment(const PinSource& source) {
    switch (source.kind) {
    case PinSource::Kind::none:
        return {};
    case PinSource::Kind::standardInput:
        return "pin=" + firstLine(0, "--pin-stdin: standard input");
    case PinSource::Kind::fileDescriptor:
        return "pin=" +
               firstLine(source.fd, "--pin-fd: file descriptor " + std::to_string(source.fd));
    case PinSource::Kind::environment: {
        const char* value = std::getenv(source.variable.c_str());
        if (value == nullptr || *value == '\0')
            throw UsageError("--pin-env: the environment variable " + source.variable +
                             " is not set");
        return "pin=" + std::string(value);
    }
    }
    return {};
}

} // namespace cli
