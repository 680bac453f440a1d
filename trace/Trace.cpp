#include "Trace.h"

#include "fileio/PrivateAppend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#ifndef QUENTA_VERSION
#define QUENTA_VERSION ""
#endif

namespace trace {
namespace {

constexpr uint32_t formatTagFirst = 1;
constexpr size_t bufferSize = maxLineLength + 1;

std::atomic<uint32_t> traceMask{0xFFFFFFFFu};
std::atomic<int> traceDepth{0};
std::atomic<OutputFunction> output{nullptr};
const uint32_t formatFlags = formatTagFirst;
const bool timeStamps = true;
const int tagWidth = 10;

// Written once by initialise, before any thread of the module can trace. Plain arrays: the
// library's load-time constructor may run before this file's dynamic initialisers.
char traceTag[16] = "undef";
char buildDate[32] = "";
char buildTime[32] = "";

void* crashHandlerLibrary = nullptr;
using CrashHandler = int (*)(uintptr_t);
int noCrashHandler(uintptr_t) {
    return 0;
}
CrashHandler crashHandler = noCrashHandler;

// The default sink: discarded unless SERWIRE_TRACE or QUENTACFG_TRACE names a file, or "-"
// for standard error. Lines end in LF only there, as Linux tools expect.
class DefaultSink {
public:
    void write(const char* line) {
        int fd = fd_.load(std::memory_order_acquire);
        if (fd == unopened) {
            std::lock_guard lock(opening_);
            if (fd_.load(std::memory_order_acquire) == unopened)
                fd_.store(open(), std::memory_order_release);
            fd = fd_.load(std::memory_order_acquire);
        }
        if (fd < 0)
            return;
        size_t n = strlen(line);
        char buf[bufferSize + 1];
        n = std::min(n, sizeof(buf) - 2);
        memcpy(buf, line, n);
        if (n >= 2 && buf[n - 2] == '\r' && buf[n - 1] == '\n') {
            buf[n - 2] = '\n';
            n -= 1;
        }
        // One write per line keeps lines of several threads whole in an O_APPEND file.
        ssize_t rc;
        do {
            rc = ::write(fd, buf, n);
        } while (rc < 0 && errno == EINTR);
    }

    // A library loaded and unloaded again and again must not leave a descriptor each time; a
    // line written after this opens the file anew.
    void close() {
        std::lock_guard lock(opening_);
        const int fd = fd_.exchange(unopened, std::memory_order_acq_rel);
        if (fd > STDERR_FILENO)
            ::close(fd);
    }

private:
    static constexpr int unopened = -2;

    static int open() {
        const char* name = getenv("SERWIRE_TRACE");
        if (name == nullptr || *name == '\0')
            name = getenv("QUENTACFG_TRACE");
        if (name == nullptr || *name == '\0')
            return -1;
        if (strcmp(name, "-") == 0)
            return STDERR_FILENO;
        // Traces show what a user did: only its owner reads the file.
        const fileio::AppendTarget file = fileio::openPrivateForAppend(name);
        if (file.fd < 0)
            dprintf(STDERR_FILENO, "%s: trace file %s not used: %s\n", traceTag, name,
                    file.problem.c_str());
        return file.fd;
    }

    std::mutex opening_;
    std::atomic<int> fd_{unopened};
};

DefaultSink& defaultSink() {
    static DefaultSink sink;
    return sink;
}

void defaultOutput(const char* line) {
    defaultSink().write(line);
}

void emit(const char* line) {
    OutputFunction fn = output.load(std::memory_order_acquire);
    (fn != nullptr ? fn : defaultOutput)(line);
}

void lowerDepth() {
    int d = traceDepth.load(std::memory_order_relaxed);
    while (d > 0 && !traceDepth.compare_exchange_weak(d, d - 1, std::memory_order_relaxed)) {
    }
}

// Traced text may come from outside (a port name, a module's answer): a control byte in it
// must not end the line and start one that looks like the trace's own.
void copyEscaped(const char* from, char* to, size_t room) {
    static constexpr char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (; *from != '\0'; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        const bool control = c < 0x20 || c == 0x7f;
        if (n + (control ? 4 : 1) >= room)
            break;
        if (control) {
            to[n++] = '\\';
            to[n++] = 'x';
            to[n++] = hex[c >> 4];
            to[n++] = hex[c & 0xf];
        } else {
            to[n++] = static_cast<char>(c);
        }
    }
    to[n] = '\0';
}

void formatLine(char (&line)[bufferSize], uint32_t level, const char* format, va_list args) {
    if (level & levelLeave)
        lowerDepth();
    const int depthNow = traceDepth.load(std::memory_order_relaxed);

    char stamp[24] = "";
    if (timeStamps)
        snprintf(stamp, sizeof stamp, "%9lu ", tickCount());

    int prefixLength;
    int column;
    if (formatFlags & formatTagFirst) {
        prefixLength = snprintf(line, bufferSize, "%-8s: %s", traceTag, stamp);
        prefixLength = std::min<int>(prefixLength, bufferSize - 1);
        const int blanks = std::min<int>(19, bufferSize - 1 - prefixLength);
        memset(line + prefixLength, ' ', blanks);
        prefixLength += blanks;
        column = tagWidth + depthNow + 10;
    } else {
        prefixLength = snprintf(line, bufferSize, "%s", stamp);
        const int blanks = std::min<int>(23, bufferSize - 1 - prefixLength);
        memset(line + prefixLength, ' ', blanks);
        prefixLength += blanks;
        column = depthNow + 10;
    }
    line[prefixLength] = '\0';
    column = std::min(column, prefixLength);

    // Room for the message so that CR LF still fits into the line; longer messages are cut.
    const size_t room = maxLineLength - 2 - column + 1;
    char message[bufferSize];
    vsnprintf(message, sizeof message, format, args);
    copyEscaped(message, line + column, room);

    if (level & levelEnter)
        traceDepth.fetch_add(1, std::memory_order_relaxed);
    strcat(line, "\r\n");
}

std::string moduleFileName(const void* moduleAddress) {
    Dl_info info{};
    if (moduleAddress == nullptr || dladdr(moduleAddress, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

void loadCrashHandler(const std::string& moduleFile) {
    const auto slash = moduleFile.rfind('/');
    if (slash == std::string::npos)
        return;
    // Only from the module's own folder: a bare name would let the search path decide.
    const std::string path = moduleFile.substr(0, slash + 1) + "libfaultlens.so";
    crashHandlerLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (crashHandlerLibrary == nullptr)
        return;
    if (void* fn = dlsym(crashHandlerLibrary, "faultlensCrashHandler"))
        crashHandler = reinterpret_cast<CrashHandler>(fn);
}

void writeBanner(const std::string& moduleFile) {
    std::string version;
    if (moduleFile.empty())
        debugOut(levelError, "! cannot get module file name too get program path");
    else
        version = QUENTA_VERSION;
    if (version.empty())
        version = "??";
    struct utsname system {};
    if (uname(&system) != 0)
        return;
    debugOut(levelInfo, "%s %s build %s %s ,file version %s (%s,%s)", system.sysname,
             system.release, system.version, system.machine, version.c_str(), buildDate, buildTime);
}

} // namespace

unsigned long tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long>(ts.tv_sec) * 1000ul +
           static_cast<unsigned long>(ts.tv_nsec / 1000000);
}

uint32_t mask() {
    return traceMask.load(std::memory_order_relaxed);
}

int depth() {
    return traceDepth.load(std::memory_order_relaxed);
}

void debugOut(uint32_t level, const char* format, ...) {
    try {
        char line[bufferSize];
        va_list args;
        va_start(args, format);
        formatLine(line, level, format, args);
        va_end(args);
        emit(line);
    } catch (...) {
        defaultOutput("! debugOut Exception\n");
    }
}

void debugSystemError(const char* text, int code) {
    char buffer[128];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    if (message != nullptr && *message != '\0')
        debugOut(levelError, "! %s (0x%x - %s)", text, code, message);
    else
        debugOut(levelError, "! %s (0x%x)", text, code);
}

void hexDump(std::span<const uint8_t> bytes) {
    for (size_t offset = 0; offset < bytes.size(); offset += 16) {
        char line[8 + 16 * 3 + 3 + 16 + 3];
        char* p = line;
        memset(p, ' ', 8);
        p += 8;
        const size_t n = std::min<size_t>(16, bytes.size() - offset);
        for (size_t i = 0; i < 16; ++i) {
            if (i < n)
                p += snprintf(p, 4, "%02X ", bytes[offset + i]);
            else {
                memcpy(p, "   ", 3);
                p += 3;
            }
        }
        memcpy(p, " - ", 3);
        p += 3;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = bytes[offset + i];
            *p++ = (c < 0x20 || c >= 0x80 || c == '%') ? '.' : static_cast<char>(c);
        }
        *p++ = '\r';
        *p++ = '\n';
        *p = '\0';
        emit(line);
    }
}

void initialise(const char* tag, const char* date, const char* time, const void* moduleAddress) {
    snprintf(buildDate, sizeof buildDate, "%s", date != nullptr ? date : "");
    snprintf(buildTime, sizeof buildTime, "%s", time != nullptr ? time : "");
    const std::string moduleFile = moduleFileName(moduleAddress);
    loadCrashHandler(moduleFile);
    snprintf(traceTag, sizeof traceTag, "%s", tag);
    writeBanner(moduleFile);
    traceMask.store(0x7FFFFFFFu, std::memory_order_relaxed);
}

void shutdown() {
    defaultSink().close();
    crashHandler = noCrashHandler;
    if (crashHandlerLibrary != nullptr) {
        dlclose(crashHandlerLibrary);
        crashHandlerLibrary = nullptr;
    }
}

OutputFunction captureOutput(OutputFunction fn) {
    output.store(fn, std::memory_order_release);
    return fn;
}

} // namespace trace
