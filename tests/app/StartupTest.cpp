// Starts the real program on the offscreen platform, with a probe plugin that reports and
// closes each message box.
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::TempDir;

namespace {

// What the probe reported of one kind ("message-box|" or "dialog|"), without the kind.
std::vector<std::string> reported(const std::string& output, std::string_view kind) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kind))
            found.push_back(line.substr(kind.size()));
    return found;
}

std::vector<std::string> messageBoxes(const std::string& output) {
    return reported(output, "message-box|");
}

// The program alone in a folder, or with what the caller copies beside it.
struct Installation {
    TempDir dir;
    fs::path program = dir / "QuentaCfg";
    explicit Installation(bool withResources) {
        const fs::path built = testing_support::runtimeDir();
        fs::copy_file(built / "QuentaCfg", program);
        if (withResources)
            fs::copy_file(built / "libQuentaCfgRes.so", dir / "libQuentaCfgRes.so");
        fs::create_directories(dir / "config");
    }
    std::vector<std::string> env(const std::string& lang) const {
        std::vector<std::string> e{
            "QT_QPA_PLATFORM=offscreen",
            std::string("QT_PLUGIN_PATH=") + QUENTA_TEST_PLUGIN_DIR,
            "QT_QPA_GENERIC_PLUGINS=quentamsgprobe",
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_RUNTIME_DIR=" + dir.path().string(),
            "HOME=" + dir.path().string(),
            "LANG=" + lang,
            "LC_ALL=" + lang,
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(name))
                e.push_back(std::string(name) + "=" + v);
        return e;
    }
};

} // namespace

TEST(Startup, WithoutTheResourceLibraryShowsTheStartupErrorAndExitsWithMinusOne) {
    Installation alone(false);
    const auto r = runProgram(alone.program.string(), alone.env("C"));
    ASSERT_TRUE(r.finished) << r.errorOutput;
    EXPECT_EQ(r.exitStatus, 255) << "exit code -1" << r.errorOutput;
    const auto boxes = messageBoxes(r.errorOutput);
    ASSERT_EQ(boxes.size(), 1u) << r.errorOutput;
    // Icon 3 is the stop icon.
    EXPECT_EQ(boxes[0], "3|Startup Error|Failed to load resource library.\\nThe application "
                        "cannot be started.");
}

TEST(Startup, WithTheResourceLibraryOpensTheSetupWizardInTheUsersLanguage) {
    struct Case {
        const char* lang;
        const char* title;
    };
    const Case cases[] = {
        {"C", "Quenta Configurator"},
        {"de_DE.UTF-8", "Quenta-Konfigurator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        Installation installed(true);
        const auto r = runProgram(installed.program.string(), installed.env(c.lang));
        ASSERT_TRUE(r.finished) << r.errorOutput;
        EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
        EXPECT_TRUE(messageBoxes(r.errorOutput).empty()) << r.errorOutput;
        // The probe closes the wizard as a user's Cancel would; the pass then ends as usual.
        EXPECT_EQ(reported(r.errorOutput, "dialog|"), std::vector<std::string>{c.title})
            << r.errorOutput;
        EXPECT_TRUE(fs::exists(installed.dir / "quentacfg.ini")) << "the pass saves its settings";
    }
}
