/*
 * Tests how settings are read from and written to an ini file, where that file is placed, and how
 * a file is replaced as a whole. Most tests make a temporary folder that plays the program's
 * folder, put a prepared quentacfg.ini into it, build the settings through settingsIn, then load,
 * change, save and compare the bytes on disk. Steps that could block, that end the process or that
 * need another user run in a child process, and the parent judges them by the exit status and by
 * what is left on disk.
 */
#include "app/AppSettings.h"
#include "app/AtomicFile.h"
#include "app/IniFile.h"
#include "app/SettingsLocation.h"
#include "fileio/Descriptor.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using app::AppSettings;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the text is in the file when this returns.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Settings of a program that lies in `folder`.
AppSettings settingsIn(const fs::path& folder, const std::string& program = "QuentaCfg") {
    // AppSettings is given a callable that yields the program's path. The path is captured by
    // value, so the callable does not depend on the parameters of this function.
    return AppSettings([p = folder / program] { return p; });
}

// How often a file of that name was moved into `folder` (a replace renames a finished copy
// over it) from the watch's start to now.
class MovesInto {
public:
    // The descriptor does not block, so that count() can empty the queue and return instead of
    // waiting for a further event.
    MovesInto(const fs::path& folder, std::string name)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        // The kernel merges an event into the one before when they are alike: the creation of
        // each temporary copy keeps the moves apart.
        if (fd_.get() < 0 ||
            ::inotify_add_watch(fd_.get(), folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
            throw std::runtime_error("no inotify watch");
    }
    // The kernel queues an event as the rename happens: those of a finished call are all in.
    int count() {
        // The kernel writes inotify_event records into this buffer and they are read in place,
        // hence the alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail, which is the normal way out. The
            // total stays in moves_, so a later call adds to it.
            if (n <= 0)
                return moves_;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // The temporary copies raise IN_CREATE and are passed over here. The name is
                // padded with NULs, so it compares as a C string; an event without a name has len
                // 0.
                if ((e->mask & IN_MOVED_TO) && e->len > 0 && name_ == e->name)
                    ++moves_;
                // Records differ in length: the header plus len, which includes the padding. For
                // quentacfg.ini that is 16 + 16 = 32 bytes.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    fileio::Descriptor fd_;
    std::string name_;
    int moves_ = 0;
};

} // namespace

TEST(AppSettings, NoFileGivesTheDefaultsAndSaveWritesThreeSectionsOfTenKeys) {
    TempDir dir;
    AppSettings s = settingsIn(dir.path());
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.filePath, dir / "quentacfg.ini");
    EXPECT_EQ(s.ComPort, "COM1");
    EXPECT_EQ(s.AppMode, 0);
    for (const auto& p : {s.wizard, s.sheet}) {
        EXPECT_EQ(p.Left, -1);
        EXPECT_EQ(p.Top, -1);
        EXPECT_EQ(p.Width, 380);
        EXPECT_EQ(p.Height, 420);
    }
    EXPECT_FALSE(fs::exists(s.filePath)) << "loading creates nothing";
    ASSERT_TRUE(s.save());
    // FactoryPin is not among the ten keys: a file made from nothing does not mention it.
    EXPECT_EQ(readFile(s.filePath), "[WIZARD]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n\n"
                                    "[PROPSHEET]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n\n"
                                    "[PARAMETERS]\nComPort=COM1\nAppMode=0\n");
}

TEST(AppSettings, ValuesRoundTripAndOtherContentStays) {
    TempDir dir;
    // Section and key names are in another case than the program writes, Left also occurs in a
    // foreign section, AppMode and Height are missing, and there is no PROPSHEET section at all.
    const std::string original = "; written by hand\n"
                                 "[parameters]\n"
                                 "Extra = kept\n"
                                 "comport = COM7\n"
                                 "\n"
                                 "# another comment\n"
                                 "[Other]\n"
                                 "Left=5\n"
                                 "[WIZARD]\n"
                                 "Width=1000\n"
                                 "Left=-1\n"
                                 "Top=200\n";
    writeFile(dir / "quentacfg.ini", original);
    AppSettings s = settingsIn(dir.path());
    s.load();
    EXPECT_EQ(s.ComPort, "COM7");
    EXPECT_EQ(s.wizard.Left, -1);
    EXPECT_EQ(s.wizard.Top, 200);
    EXPECT_EQ(s.wizard.Width, 1000);
    s.AppMode = 2;
    ASSERT_TRUE(s.save());
    ASSERT_TRUE(s.save()) << "any number of runs";
    // Known keys keep their line but take the program's spelling. Missing keys go behind the last
    // key of their section, so AppMode lands before the blank line, and a missing section goes to
    // the end. The line of the unknown key keeps even its spaces.
    EXPECT_EQ(readFile(s.filePath), "; written by hand\n"
                                    "[parameters]\n"
                                    "Extra = kept\n"
                                    "ComPort=COM7\n"
                                    "AppMode=2\n"
                                    "\n"
                                    "# another comment\n"
                                    "[Other]\n"
                                    "Left=5\n"
                                    "[WIZARD]\n"
                                    "Width=1000\n"
                                    "Left=-1\n"
                                    "Top=200\n"
                                    "Height=420\n"
                                    "\n"
                                    "[PROPSHEET]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n");
}

// A save is one replace of the whole file, whatever it held before, and gives the same bytes
// as setting the values one after the other would.
TEST(AppSettings, SaveReplacesTheFileOnceWithAllValues) {
    struct Case {
        const char* what;
        const char* before; // null: no file
        const char* after;
    };
    // The third case comes out with plain LF line ends. In the fourth the missing keys go directly
    // behind Height, before the closing comment of the section.
    const Case cases[] = {
        {"no file", nullptr,
         "[WIZARD]\nLeft=3\nTop=4\nWidth=500\nHeight=600\n\n"
         "[PROPSHEET]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n\n"
         "[PARAMETERS]\nComPort=COM5\nAppMode=1\n"},
        {"the same values", "[WIZARD]\nLeft=3\nTop=4\nWidth=500\nHeight=600\n",
         "[WIZARD]\nLeft=3\nTop=4\nWidth=500\nHeight=600\n\n"
         "[PROPSHEET]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n\n"
         "[PARAMETERS]\nComPort=COM5\nAppMode=1\n"},
        {"line ends of CR LF, the last line without one, keys in another case",
         "; mine\r\n[parameters]\r\nappmode=7\r\nFactoryPin=1111\r\n[propsheet]\r\nTOP=9",
         "; mine\n[parameters]\nAppMode=1\nFactoryPin=1111\nComPort=COM5\n"
         "[propsheet]\nTop=9\nLeft=-1\nWidth=380\nHeight=420\n\n"
         "[WIZARD]\nLeft=3\nTop=4\nWidth=500\nHeight=600\n"},
        {"other sections and comments between",
         "[Other]\nx=1\n\n# note\n[WIZARD]\nHeight=1\n; end\n",
         "[Other]\nx=1\n\n# note\n[WIZARD]\nHeight=600\nLeft=3\nTop=4\nWidth=500\n; end\n\n"
         "[PROPSHEET]\nLeft=-1\nTop=-1\nWidth=380\nHeight=420\n\n"
         "[PARAMETERS]\nComPort=COM5\nAppMode=1\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.before)
            writeFile(dir / "quentacfg.ini", c.before);
        AppSettings s = settingsIn(dir.path());
        // The third case depends on this load: it takes TOP=9 from the file, and the save writes
        // it back as Top=9.
        s.load();
        s.wizard = {3, 4, 500, 600};
        s.ComPort = "COM5";
        s.AppMode = 1;
        // Started after the old file is in place and loaded, so the count covers the save alone.
        // Writing the ten values one by one would show as several moves.
        MovesInto moves(dir.path(), "quentacfg.ini");
        ASSERT_TRUE(s.save()) << c.what;
        EXPECT_EQ(moves.count(), 1) << c.what;
        EXPECT_EQ(readFile(s.filePath), c.after) << c.what;
    }
}

TEST(AppSettings, IntegersAndTextsAreReadAsStoredWithinTheirLimits) {
    struct Case {
        const char* stored;
        int32_t expected;
    };
    // The fallback 7 differs from AppMode's own default of 0, so a 7 proves that the argument was
    // used. 2147483648 is one above the largest int32_t and gives the fallback, not a wrapped or
    // clamped number; 12abc is refused as a whole, not read as 12.
    const Case cases[] = {
        {"-1", -1},   {"380", 380}, {" 42 ", 42}, {"2147483647", 2147483647}, {"2147483648", 7},
        {"12abc", 7}, {"abc", 7},   {"", 7},      {"-2147483648", INT32_MIN}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "quentacfg.ini", std::string("[PARAMETERS]\nAppMode=") + c.stored + "\n");
        AppSettings s = settingsIn(dir.path());
        // No load() comes before this: readInt looks into the file itself.
        EXPECT_EQ(s.readInt("PARAMETERS", "AppMode", 7), c.expected) << c.stored;
    }

    TempDir dir;
    // A text that is too long is cut, not refused: of 300 characters the first 259 remain.
    writeFile(dir / "quentacfg.ini", "[PARAMETERS]\nComPort=" + std::string(300, 'P') + "\n");
    AppSettings s = settingsIn(dir.path());
    s.load();
    EXPECT_EQ(s.ComPort, std::string(259, 'P'));
}

TEST(AppSettings, AFactoryPinIsTakenOnlyAsFourDigitsAndNeverWritten) {
    struct Case {
        const char* file; // the PARAMETERS lines
        const char* expected;
    };
    // Three digits, five digits, a letter among the digits and an empty value give the same result
    // as a missing key.
    const Case cases[] = {
        {"", "7294"},
        {"FactoryPin=0000\n", "0000"},
        {"FactoryPin=1234\n", "1234"},
        {"FactoryPin=123\n", "7294"},
        {"FactoryPin=12345\n", "7294"},
        {"FactoryPin=12a4\n", "7294"},
        {"FactoryPin=\n", "7294"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "quentacfg.ini", std::string("[PARAMETERS]\n") + c.file);
        AppSettings s = settingsIn(dir.path());
        s.load();
        EXPECT_EQ(s.FactoryPin, c.expected) << c.file;
        // Saving keeps a configured value as it stands and adds none.
        ASSERT_TRUE(s.save());
        const std::string saved = readFile(s.filePath);
        // The key must be in the saved file exactly when it was there before.
        EXPECT_EQ(saved.find("FactoryPin") != std::string::npos, *c.file != '\0') << saved;
        if (*c.file != '\0') {
            // The searched text includes the line end, so a refused value such as 123 must also
            // still stand there unchanged, not replaced by the default in use.
            EXPECT_NE(saved.find(c.file), std::string::npos) << saved;
        }
    }
}

TEST(AppSettings, ALineBreakInATextCannotAddKeysOrSections) {
    TempDir dir;
    AppSettings s = settingsIn(dir.path());
    s.load();
    // Written as it is, this text would put a second WIZARD section with Left=77 into the file.
    s.ComPort = "COM3\n[WIZARD]\nLeft=77";
    ASSERT_TRUE(s.save());
    // A second object, so that the values checked come from the disk and not from memory. The two
    // line breaks have become spaces.
    AppSettings again = settingsIn(dir.path());
    again.load();
    EXPECT_EQ(again.wizard.Left, -1);
    EXPECT_EQ(again.ComPort, "COM3 [WIZARD] Left=77");
}

TEST(AppSettings, SaveStopsAtTheFirstValueThatCannotBeWritten) {
    TempDir dir;
    fs::create_directory(dir / "quentacfg.ini"); // a folder where the file should be
    AppSettings s = settingsIn(dir.path());
    s.load();
    EXPECT_EQ(s.ComPort, "COM1");
    EXPECT_FALSE(s.save());
    // The failed save must not have removed the folder to make room for the file.
    EXPECT_TRUE(fs::is_directory(dir / "quentacfg.ini"));
}

TEST(SettingsLocation, FileNameIsTheProgramNameInLowerCase) {
    struct Case {
        const char* program;
        const char* settings;
    };
    // Within the file name .exe becomes .ini in any case of letters and wherever it stands, hence
    // setup.ini.ini; a name without it gets .ini added. The folder part is left alone, with its
    // capitals and even a folder called a.exe.
    const Case cases[] = {
        {"/opt/Tools/QuentaCfg", "/opt/Tools/quentacfg.ini"},
        {"/opt/Tools/QUENTACFG.EXE", "/opt/Tools/quentacfg.ini"},
        {"/x/Setup.exe.Exe", "/x/setup.ini.ini"},
        {"/x/a.exe/Prog", "/x/a.exe/prog.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::settingsFileBeside(c.program), fs::path(c.settings)) << c.program;
}

TEST(SettingsLocation, UnwritableProgramFolderFallsBackToTheUserConfigFolder) {
    TempDir dir;
    const fs::path programFolder = dir / "installed";
    const fs::path config = dir / "config";
    fs::create_directories(programFolder);
    fs::create_directories(config);
    // Root writes anywhere, so the check runs as an ordinary user in a child process.
    const bool root = ::geteuid() == 0;
    fs::permissions(programFolder, fs::perms(0555));
    // The other user must be able to pass through the temporary folder to reach the two folders
    // inside it.
    fs::permissions(dir.path(), fs::perms(0755));
    // The child creates the QuentaCfg folder in here under its other user id, so anyone may write.
    fs::permissions(config, fs::perms(0777));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process no longer has the right to change it. The
        // exit codes tell the parent which step failed: 10 the change of user, 11 the save, 12 the
        // place of the file.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Built after the change of user and of XDG_CONFIG_HOME, because both bear on where the
        // file goes.
        AppSettings s = settingsIn(programFolder);
        s.load();
        s.AppMode = 1;
        const bool saved = s.save();
        const bool fellBack = s.filePath == config / "QuentaCfg" / "quentacfg.ini";
        ::_exit(!saved ? 11 : !fellBack ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(config / "QuentaCfg" / "quentacfg.ini"));
    EXPECT_FALSE(fs::exists(programFolder / "quentacfg.ini"));

    // A writable program folder keeps the file beside the program.
    const fs::path writable = dir / "portable";
    fs::create_directories(writable);
    EXPECT_EQ(app::settingsFileFor(writable / "QuentaCfg"), writable / "quentacfg.ini");
}

TEST(SettingsLocation, AnInstalledCopyKeepsItsSettingsInTheUserConfigFolderEvenWhenWritable) {
    TempDir dir;
    const fs::path installed = dir / "lib" / "quentacfg";
    fs::create_directories(installed);
    // This marker makes the difference: the folder is as writable as the portable one in the test
    // above, yet the settings go to the user's folder.
    writeFile(installed / app::installedCopyMarker, "installed\n");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(app::settingsFileFor(installed / "QuentaCfg"),
              dir / "config" / "QuentaCfg" / "quentacfg.ini");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(AtomicFile, ACrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
    TempDir dir;
    const fs::path file = dir / "quentacfg.ini";
    const std::string old = "[PARAMETERS]\nComPort=COM4\n";
    writeFile(file, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The callback runs when the new content is written but not yet renamed into place.
        // Leaving there with _exit skips all cleanup, as a crash would; exit code 1 means that the
        // replace went past it.
        app::replaceFileAtomically(file, std::string(100000, 'x'), [] { ::_exit(0); });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child stopped between write and rename";
    EXPECT_EQ(readFile(file), old);

    // The next run reads the old values and replaces the file as usual.
    AppSettings s = settingsIn(dir.path());
    s.load();
    EXPECT_EQ(s.ComPort, "COM4");
    ASSERT_TRUE(s.save());
    // The old text had no AppMode, so finding the key shows that the file really was replaced.
    EXPECT_NE(readFile(file).find("AppMode=0"), std::string::npos);
}

TEST(AtomicFile, ReplaceKeepsThePermissionsOfTheOldFile) {
    TempDir dir;
    const fs::path file = dir / "f.ini";
    writeFile(file, "a\n");
    fs::permissions(file, fs::perms(0600));
    ASSERT_TRUE(app::replaceFileAtomically(file, "b\n"));
    EXPECT_EQ(readFile(file), "b\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    // A missing folder is reported by the return value; it is not created.
    EXPECT_FALSE(app::replaceFileAtomically(dir / "missing-folder" / "f.ini", "c\n"));
}

TEST(AppSettings, ASettingsFileThatIsNoFileIsNeitherReadNorReplaced) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    // Starts with valid settings followed by one comment line of 2 << 20 = 2097152 semicolons. If
    // the file were read after all, ComPort would be COM7 and not the default.
    const std::string huge = "[PARAMETERS]\nComPort=COM7\n" + std::string(2 << 20, ';') + "\n";
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) {
             // Judged by type, without opening it: a read from a FIFO could block, and this check
             // runs in the parent.
             return fs::is_fifo(p);
         }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) {
             return fs::read_symlink(p) == "/dev/zero";
         }},
        {"a file of 2 MiB", [&](const fs::path& p) { writeFile(p, huge); },
         [&](const fs::path& p) {
             return readFile(p) == huge;
         }},
    };
    for (const auto& c : cases) {
        const fs::path ini = dir / "quentacfg.ini";
        // Takes away the entry of the case before. For a link that is the link itself, not its
        // target, and on the first round there is nothing to remove.
        fs::remove(ini);
        c.make(ini);
        // In a process of its own: a read that blocks or never ends fails the case.
        const int status = testing_support::runInChild([&] {
            AppSettings s = settingsIn(dir.path());
            s.load();
            const bool defaults = s.ComPort == "COM1" && s.AppMode == 0;
            s.ComPort = "COM9";
            // Zero needs both: the defaults after loading and a refused save.
            return defaults && !s.save() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << c.what << ": defaults, and the save refused";
        EXPECT_TRUE(c.unchanged(ini)) << c.what << " is left as it was";
    }
}
