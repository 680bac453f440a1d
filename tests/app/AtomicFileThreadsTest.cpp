// Replacing a file while other threads of the program create files of their own.
#include "app/AtomicFile.h"
#include "fileio/Descriptor.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::UmaskScope;

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The umask is the process's, not a thread's: a replace that changed it for a moment would
// give a file another thread creates meanwhile the wrong permissions.
TEST(AtomicFile, OtherThreadsCreatingFilesMeanwhileKeepTheUmask) {
    const UmaskScope mask(022);
    TempDir dir;
    const fs::path existing = dir / "kept.ini";
    ASSERT_TRUE(app::replaceFileAtomically(existing, "a\n"));
    fs::permissions(existing, fs::perms(0640));

    std::atomic<int> created{0};
    std::atomic<int> wrong{0};
    std::vector<std::jthread> creators;
    for (int t = 0; t < 4; ++t) {
        // A failed assertion below ends the test: the threads stop with their destructors.
        creators.emplace_back([&, t](const std::stop_token& stop) {
            const std::string name = (dir / ("other-" + std::to_string(t))).string();
            while (!stop.stop_requested()) {
                fileio::Descriptor fd(
                    ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
                struct stat st {};
                if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
                    continue;
                created.fetch_add(1);
                if ((st.st_mode & 07777) != 0644)
                    wrong.fetch_add(1);
                ::unlink(name.c_str());
            }
        });
    }
    // Mostly new files, whose mode comes from the umask; now and then an existing one.
    int badNew = 0;
    int badExisting = 0;
    for (int i = 0; i < 4000; ++i) {
        const fs::path fresh = dir / ("new-" + std::to_string(i % 8) + ".ini");
        fs::remove(fresh);
        ASSERT_TRUE(app::replaceFileAtomically(fresh, "b\n"));
        badNew += modeOf(fresh) != 0644;
        if (i % 8 == 0) {
            ASSERT_TRUE(app::replaceFileAtomically(existing, "c\n"));
            badExisting += modeOf(existing) != 0640;
        }
    }
    creators.clear();
    EXPECT_GT(created.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "files of other threads with another mode than the umask's, of "
                               << created.load();
    EXPECT_EQ(badNew, 0) << "new files with another mode than 0666 less the umask";
    EXPECT_EQ(badExisting, 0) << "replaced files that lost their mode";
    EXPECT_EQ(::umask(022), 022) << "the umask is as it was";
}
