// The program's own trace lines, captured while an object of this class lives.
#pragma once

#include "trace/Trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Hands the trace module a static callback that appends lines to one mutex-guarded list shared
// process-wide, so captures must not overlap: a second object empties the first's list, and either
// destructor unhooks both.
class TraceLines {
public:
    TraceLines() {
        std::lock_guard lock(mutex());
        // The list outlives the object, so an earlier capture's lines are still there.
        lines().clear();
        trace::captureOutput(&take);
    }
    ~TraceLines() { trace::captureOutput(nullptr); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    std::vector<std::string> taken() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void take(const char* line) {
        // Copies the text under the lock, as taken() may run on another thread.
        std::lock_guard lock(mutex());
        lines().emplace_back(line);
    }
};

} // namespace testing_support
