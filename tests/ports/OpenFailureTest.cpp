// Why an open failed, as the library's own port resolution and /proc show it.
#include "ports/OpenFailure.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

using R = ports::OpenFailure::Reason;

TEST(OpenFailure, TheDiagnosisNamesTheDeviceTheLibraryTried) {
    testing_support::TempDir dir;
    const std::string map = (dir / "ports").string();
    // The temporary stream closes at the end of this statement, so the map is complete on disk
    // before anything reads it.
    std::ofstream(map) << "COM7=/nonexistent/ttyQQ\n";
    ::setenv("SERWIRE_PORTS", map.c_str(), 1);
    const ports::OpenFailure f = ports::diagnoseOpenFailure("COM7", ENOENT);
    EXPECT_EQ(f.reason, R::noSuchPort);
    EXPECT_EQ(f.displayName(), "COM7 (/nonexistent/ttyQQ)");
    EXPECT_EQ(ports::diagnoseOpenFailure("/dev/ttyQQ9", EACCES).displayName(), "/dev/ttyQQ9");
    // The errno passed in picks the reason: the same COM7 gives noSuchPort with ENOENT and
    // noPermission here, though its mapped device does not exist.
    EXPECT_EQ(ports::diagnoseOpenFailure("COM7", EACCES).reason, R::noPermission);
    ::unsetenv("SERWIRE_PORTS");
}

} // namespace
