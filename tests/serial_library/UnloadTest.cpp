// Unloading the library closes the channels still open, with event 2 for each.
#include "serwire/serwire.h"
#include "support/BuildPaths.h"
#include "support/EventLog.h"
#include "support/Pty.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

using testing_support::EventLog;
using testing_support::Pty;

namespace {

// Entries beginning with a dot are skipped. The descriptor that opendir itself uses is counted,
// the same in each call, so two results can be compared though neither is exact.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace

TEST(Unload, ClosesEveryChannelStillOpen) {
    // RTLD_LOCAL keeps the library's names out of the global scope, so the test reaches its
    // functions through dlsym.
    void* lib = dlopen((std::string(testing_support::runtimeDir()) + "/libserwire.so").c_str(),
                       RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // decltype takes just the type from the header; the address comes from the copy loaded here.
    auto open = reinterpret_cast<decltype(&comOpen)>(dlsym(lib, "comOpen"));
    ASSERT_NE(open, nullptr);
    Pty a, b;
    EventLog logA, logB;
    ComHandle ha = nullptr, hb = nullptr;
    ASSERT_EQ(open(a.slavePath().c_str(), "", EventLog::callback,
                   reinterpret_cast<uintptr_t>(&logA), &ha),
              0);
    ASSERT_EQ(open(b.slavePath().c_str(), "", EventLog::callback,
                   reinterpret_cast<uintptr_t>(&logB), &hb),
              0);
    ASSERT_TRUE(logA.waitForEvent(comeOpened));
    ASSERT_TRUE(logB.waitForEvent(comeOpened));
    // The lists are read right after this without waiting, so both close events must have been
    // delivered by the time dlclose returns.
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(logA.numbers(), (std::vector<uint32_t>{comeOpened, comeClosed}));
    EXPECT_EQ(logB.numbers(), (std::vector<uint32_t>{comeOpened, comeClosed}));

    // The ports are free again for the next loading.
    lib = dlopen((std::string(testing_support::runtimeDir()) + "/libserwire.so").c_str(),
                 RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    open = reinterpret_cast<decltype(&comOpen)>(dlsym(lib, "comOpen"));
    auto close = reinterpret_cast<decltype(&comClose)>(dlsym(lib, "comClose"));
    ComHandle again = nullptr;
    // A channel may be opened without a callback. The open succeeds only if the first loading let
    // go of the port.
    EXPECT_EQ(open(a.slavePath().c_str(), "", nullptr, 0, &again), 0);
    EXPECT_EQ(close(again), 0);
    dlclose(lib);
}

TEST(Unload, AChannelLeftClosingIsClosedToo) {
    void* lib = dlopen((std::string(testing_support::runtimeDir()) + "/libserwire.so").c_str(),
                       RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&comOpen)>(dlsym(lib, "comOpen"));
    auto close = reinterpret_cast<decltype(&comClose)>(dlsym(lib, "comClose"));
    Pty pty;
    EventLog log;
    ComHandle h = nullptr;
    // -1 means that no close has been tried yet, so further data events do not try again.
    std::atomic<int> refused{-1};
    // A close from inside the callback is refused and leaves the channel in ctClosePending.
    log.setHook([&](const testing_support::Event& e) {
        if (e.event == comeDataReceived && refused.load() == -1)
            refused = close(h);
    });
    ASSERT_EQ(open(pty.slavePath().c_str(), "", EventLog::callback,
                   reinterpret_cast<uintptr_t>(&log), &h),
              0);
    pty.send("x");
    ASSERT_TRUE(log.waitForEvent(comeDataReceived));
    EXPECT_EQ(refused.load(), comErrBadState);
    // The hook reaches into the library through its close pointer, so it is taken out before the
    // unload.
    log.setHook(nullptr);
    ASSERT_EQ(dlclose(lib), 0);
    // Exactly one close event, although a close had already been asked for and refused.
    EXPECT_EQ(testing_support::EventLog::countOf(log.events(), comeClosed), 1u);
}

TEST(Unload, TheTraceFileIsClosedWithTheLibrary) {
    const testing_support::TempDir dir;
    const std::string traceFile = dir / "serwire.trace";
    // Set before the first load, so that the library finds it however early it looks.
    ASSERT_EQ(setenv("SERWIRE_TRACE", traceFile.c_str(), 1), 0);
    const std::string library = std::string(testing_support::runtimeDir()) + "/libserwire.so";
    const int before = openDescriptors();
    // A descriptor lost per loading would make the count grow by 20.
    constexpr int loads = 20;
    for (int i = 0; i < loads; ++i) {
        void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        ASSERT_EQ(dlclose(lib), 0);
    }
    unsetenv("SERWIRE_TRACE");
    EXPECT_EQ(openDescriptors(), before);
    std::ifstream trace(traceFile);
    int unloads = 0;
    // All 20 lines can be there only if each loading adds to the file instead of starting it anew.
    for (std::string line; std::getline(trace, line);)
        unloads += line.find("DLL_PROCESS_DETACH") != std::string::npos;
    EXPECT_EQ(unloads, loads) << "every loading traced into the file";
}
