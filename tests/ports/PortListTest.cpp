// The port list on the real libserwire.so: the ports of the port map, and what it says while
// another enumeration of the process holds the library.
#include "ports/PortList.h"
#include "support/BuildPaths.h"
#include "support/HeldEnumeration.h"
#include "support/HoldingProcess.h"
#include "support/InChild.h"
#include "support/Pty.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ports::PortListing;
using Outcome = ports::PortListing::Outcome;
using testing_support::HeldEnumeration;
using testing_support::LoadedSerwire;

class PortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded());
        // Network ports are listed without being opened: nothing here reaches the network.
        std::ofstream(map) << "COM9=rfc2217://127.0.0.1:7\nCOM12=rfc2217://127.0.0.1:9\n";
        ::setenv("SERWIRE_PORTS", map.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SERWIRE_PORTS"); }

    static std::vector<std::string> names(const PortListing& listing) {
        std::vector<std::string> out;
        for (const auto& p : listing.ports)
            out.push_back(p.name);
        return out;
    }

    testing_support::TempDir dir;
    const std::string map = (dir / "ports").string();
    LoadedSerwire library;
};

const std::vector<std::string> mapPorts{"COM9", "\\\\.\\COM12"};

bool listsMapPorts(const PortListing& listing) {
    std::vector<std::string> found;
    for (const auto& p : listing.ports)
        if (std::find(mapPorts.begin(), mapPorts.end(), p.name) != mapPorts.end())
            found.push_back(p.name);
    return found == mapPorts;
}

TEST_F(PortListTest, ListsThePortMapsPortsWithWhatTheyAre) {
    const PortListing listing = ports::listPorts(testing_support::runtimeDir());
    EXPECT_EQ(listing.outcome, Outcome::listed);
    EXPECT_TRUE(listsMapPorts(listing)) << ::testing::PrintToString(names(listing));
    for (const auto& p : listing.ports)
        EXPECT_FALSE(p.friendlyName.empty()) << p.name;
}

TEST_F(PortListTest, WithoutTheLibraryNothingIsListed) {
    const PortListing listing = ports::listPorts(dir.path());
    EXPECT_EQ(listing.outcome, Outcome::noLibrary);
    EXPECT_TRUE(listing.ports.empty());
}

// Held through every try, the other enumeration is told as such, not as a machine without
// ports; it is left to end as it would.
TEST_F(PortListTest, AnEnumerationRunningThroughEveryTryIsSaidToBeBusy) {
    HeldEnumeration held(library);
    ASSERT_TRUE(held.holding());
    const PortListing listing = ports::listPorts(testing_support::runtimeDir());
    EXPECT_EQ(listing.outcome, Outcome::busy);
    EXPECT_TRUE(listing.ports.empty());
    // The machine's own serial hardware may be counted too.
    EXPECT_GE(held.finish(), static_cast<int32_t>(mapPorts.size()))
        << "the held enumeration lists its ports all the same";
    const PortListing after = ports::listPorts(testing_support::runtimeDir());
    EXPECT_EQ(after.outcome, Outcome::listed);
    EXPECT_TRUE(listsMapPorts(after)) << ::testing::PrintToString(names(after));
}

const ports::PortEntry* entryNamed(const PortListing& listing, std::string_view name) {
    for (const auto& p : listing.ports)
        if (p.name == name)
            return &p;
    return nullptr;
}

// The ports the library leaves out are listed all the same, with why: one that `sleep` holds
// open, with its holder, and one this user may not open (taken as another user, since root
// may open anything). A port that can be had carries no reason.
TEST_F(PortListTest, PortsThatCannotBeOpenedNowAreListedWithWhy) {
    using Reason = ports::Unavailable::Reason;
    testing_support::Pty held, denied;
    std::ofstream(map) << "COM5=" << held.slavePath() << "\nCOM6=" << denied.slavePath()
                       << "\nCOM9=rfc2217://127.0.0.1:7\n";
    const testing_support::HoldingProcess sleep(held.slavePath(), {"sleep", "1000"});
    const PortListing listing = ports::listPorts(testing_support::runtimeDir());
    ASSERT_EQ(listing.outcome, Outcome::listed);
    const ports::PortEntry* inUse = entryNamed(listing, "COM5");
    ASSERT_NE(inUse, nullptr) << ::testing::PrintToString(names(listing));
    ASSERT_TRUE(inUse->unavailable);
    EXPECT_EQ(inUse->unavailable->reason, Reason::inUse);
    EXPECT_EQ(inUse->unavailable->holder, "sleep");
    EXPECT_EQ(inUse->unavailable->holderPid, sleep.pid());
    EXPECT_FALSE(inUse->friendlyName.empty());
    for (const char* free : {"COM6", "COM9"}) {
        const ports::PortEntry* entry = entryNamed(listing, free);
        ASSERT_NE(entry, nullptr) << free;
        EXPECT_FALSE(entry->unavailable) << free;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to look as another user";
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chmod(denied.slavePath().c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(map.c_str(), 0644), 0);
    const int seen = testing_support::runInChild([&] {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            return 100;
        const PortListing asNobody = ports::listPorts(testing_support::runtimeDir());
        const ports::PortEntry* entry = entryNamed(asNobody, "COM6");
        if (entry == nullptr)
            return 101;
        if (!entry->unavailable || entry->unavailable->reason != Reason::noPermission)
            return 102;
        return 0;
    });
    ::chmod(denied.slavePath().c_str(), 0620);
    EXPECT_EQ(seen, 0);
}

// The library's refusal is traced on the refused caller's thread: the held enumeration ends
// there, so that the list's next try finds the library free.
std::atomic<HeldEnumeration*> toEnd{nullptr};
std::atomic<std::thread::id> refusedThread{};
std::atomic<int> refusals{0};

void endHeldOnRefusal(const char* line) {
    if (std::this_thread::get_id() != refusedThread.load() ||
        std::string_view(line).find("! enumeration al") == std::string_view::npos)
        return;
    ++refusals;
    if (HeldEnumeration* held = toEnd.exchange(nullptr))
        held->finish();
}

TEST_F(PortListTest, AnEnumerationThatEndsBetweenTheTriesIsWaitedFor) {
    HeldEnumeration held(library);
    ASSERT_TRUE(held.holding());
    toEnd = &held;
    refusals = 0;
    const ComTraceOutput before = library.captureOutput(&endHeldOnRefusal);
    PortListing listing;
    std::thread lister([&] {
        refusedThread = std::this_thread::get_id();
        listing = ports::listPorts(testing_support::runtimeDir());
    });
    lister.join();
    library.captureOutput(before);
    EXPECT_EQ(refusals.load(), 1) << "refused once, then listed";
    EXPECT_EQ(listing.outcome, Outcome::listed);
    EXPECT_TRUE(listsMapPorts(listing)) << ::testing::PrintToString(names(listing));
}

} // namespace
