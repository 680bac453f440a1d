// The simulator through the real serial library over a pty, as the configurator reaches it.
#include "SimTestSupport.h"

#include "serial_library/serwire/serwire.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qsim::test {
namespace {

struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::string data;
    bool opened = false;
    bool closed = false;

    bool waitFor(const std::string& text) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kWait, [&] { return data.find(text) != std::string::npos; });
    }
    bool waitFlag(const bool& flag) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kWait, [&] { return flag; });
    }
};

void onEvent(uintptr_t user, uint32_t event, uintptr_t, uintptr_t p2, uintptr_t p3) {
    auto* r = reinterpret_cast<Received*>(user);
    std::lock_guard lock(r->m);
    if (event == comeOpened) {
        r->opened = true;
    } else if (event == comeClosed) {
        r->closed = true;
    } else if (event == comeDataReceived) {
        r->data.append(reinterpret_cast<const char*>(p2), p3);
    }
    r->cv.notify_all();
}

TEST(Serwire, BannerEscapeAndPromptThroughTheLibrary) {
    void* lib = ::dlopen(QUENTA_RUNTIME_DIR "/libserwire.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto open = reinterpret_cast<decltype(&comOpen)>(::dlsym(lib, "comOpen"));
    auto close = reinterpret_cast<decltype(&comClose)>(::dlsym(lib, "comClose"));
    auto write = reinterpret_cast<decltype(&comWrite)>(::dlsym(lib, "comWrite"));
    auto setProperty = reinterpret_cast<decltype(&comSetProperty)>(::dlsym(lib, "comSetProperty"));
    ASSERT_TRUE(open && close && write && setProperty);
    {
        TempDir dir;
        Config c;
        c.ports.push_back({Port::Kind::Pty, dir / "tty"});
        RunningSim sim(std::move(c));
        Received r;
        ComHandle h = nullptr;
        const std::string path = dir / "tty";
        ASSERT_EQ(open(path.c_str(), path.c_str(), onEvent, reinterpret_cast<uintptr_t>(&r), &h),
                  0);
        ASSERT_TRUE(r.waitFlag(r.opened));
        std::int32_t baud = 9600;
        ASSERT_EQ(setProperty(h, propBaudRate, &baud, 4), 0);
        ASSERT_TRUE(sim.transcriptHas("host opened the port"));
        ASSERT_EQ(sim.call("power on"), "ok");
        EXPECT_TRUE(r.waitFor("configurator +++"));
        static const char escape[] = "\r\r\x1b\x1b";
        ASSERT_EQ(write(h, escape, 4), 0);
        EXPECT_TRUE(r.waitFor("#"));
        static const char boad[] = "boad\r";
        ASSERT_EQ(write(h, boad, 5), 0);
        EXPECT_TRUE(r.waitFor("0012F3C0DE01\r\n#"));
        // A close while one of the channel's callbacks still runs is refused with 23 and
        // must be repeated; the channel stays open (and calls back) until it succeeds.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        int rc;
        while ((rc = close(h)) == comErrBadState && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(rc, 0);
        // The library calls back until it reports the close; only then may `r` go.
        ASSERT_TRUE(r.waitFlag(r.closed));
    }
    ::dlclose(lib);
}

} // namespace
} // namespace qsim::test
