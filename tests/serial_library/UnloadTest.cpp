// Unloading the library closes the channels still open, with event 2 for each.
#include "serwire/serwire.h"
#include "support/BuildPaths.h"
#include "support/EventLog.h"
#include "support/Pty.h"

#include <atomic>
#include <dlfcn.h>
#include <gtest/gtest.h>

using testing_support::EventLog;
using testing_support::Pty;

TEST(Unload, ClosesEveryChannelStillOpen) {
    void* lib = dlopen((std::string(testing_support::runtimeDir()) + "/libserwire.so").c_str(),
                       RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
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
    log.setHook(nullptr);
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(testing_support::EventLog::countOf(log.events(), comeClosed), 1u);
}
