// The port list on the real libserwire.so: the ports of the port map, and what it says while
// another enumeration of the process holds the library.
#include "ports/PortList.h"
#include "support/BuildPaths.h"
#include "support/HeldEnumeration.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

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
