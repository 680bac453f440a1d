// The simulator through the real serial library over a pty, as the configurator reaches it.
#include "SimTestSupport.h"
#include "support/BuildPaths.h"

#include "serwire/serwire.h"
#include "support/ChannelEvents.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace qsim::test {
namespace {

using Received = testing_support::ChannelEvents;

TEST(Serwire, BannerEscapeAndPromptThroughTheLibrary) {
    void* lib = ::dlopen((std::string(testing_support::runtimeDir()) + "/libserwire.so").c_str(),
                         RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto open = reinterpret_cast<decltype(&comOpen)>(::dlsym(lib, "comOpen"));
    auto close = reinterpret_cast<decltype(&comClose)>(::dlsym(lib, "comClose"));
    auto write = reinterpret_cast<decltype(&comWrite)>(::dlsym(lib, "comWrite"));
    auto setProperty = reinterpret_cast<decltype(&comSetProperty)>(::dlsym(lib, "comSetProperty"));
    ASSERT_TRUE(open && close && write && setProperty);
    {
        TempDir dir;
        Config c;
        c.ports.push_back({Port::Kind::pty, dir / "tty"});
        RunningSim sim(std::move(c));
        Received r;
        ComHandle h = nullptr;
        const std::string path = dir / "tty";
        ASSERT_EQ(open(path.c_str(), path.c_str(), Received::onEvent,
                       reinterpret_cast<uintptr_t>(&r), &h),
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
        int rc = comErrBadState;
        testing_support::eventually([&] { return (rc = close(h)) != comErrBadState; });
        ASSERT_EQ(rc, 0);
        // The library calls back until it reports the close; only then may `r` go.
        ASSERT_TRUE(r.waitFlag(r.closed));
    }
    ::dlclose(lib);
}

} // namespace
} // namespace qsim::test
