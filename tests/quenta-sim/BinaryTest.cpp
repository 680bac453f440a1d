// The quenta-sim program itself: its help, the port map, and its three control inputs.
#include "SimTestSupport.h"
#include "support/BuildPaths.h"
#include "support/ControlSocket.h"
#include "support/UmaskScope.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare this. It is passed to posix_spawn so that the
// simulator gets the test's own environment.
extern char** environ;

namespace qsim::test {
namespace {

const std::string kProgram = std::string(testing_support::runtimeDir()) + "/quenta-sim";

// The program with pipes on its standard input and output; killed and reaped when it goes.
class Program {
public:
    // Starts the program at once. `args` is taken by value because argv needs writable strings
    // that stay in place until the spawn is done. Standard error is not redirected and goes
    // wherever the test's own goes.
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        // All four pipe ends are close-on-exec, and the copies that dup2 makes on 0 and 1 are not.
        // Without this the child would inherit the write end of its own standard input, and
        // closeStdin() could never give it an end of file.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        args.insert(args.begin(), kProgram);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, so 0 is the value to compare with. It does
        // not search PATH.
        EXPECT_EQ(::posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed just above. Were the write end of its output still open
        // here, expect() would not see an end of file when the program ends.
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
    }
    ~Program() {
        // wait() sets `pid_` to -1, so a program already reaped is not signalled again. The check
        // matters, because kill() with -1 addresses every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    void write(const std::string& text) {
        [[maybe_unused]] auto n = ::write(stdin_.get(), text.data(), text.size());
    }
    // This is the one write end left, so the program reads an end of file once it has taken what
    // was written before.
    void closeStdin() { stdin_.reset(); }
    // Output up to and including `text`, or nothing when it did not come in time.
    std::optional<std::string> expect(const std::string& text, Ms timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The buffer is searched before anything is read, so text that arrived along with an
        // earlier match is found without waiting.
        while (buf_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            pollfd p{stdout_.get(), POLLIN, 0};
            // The time left is worked out anew in each round, so a program that keeps sending
            // other text cannot stretch the wait past the deadline.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            auto n = ::read(stdout_.get(), chunk, sizeof chunk);
            // An end of file also counts as "did not come". What was read so far stays in `buf_`.
            if (n <= 0) {
                return std::nullopt;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        // What follows the match is kept for the next call: with `a\nb\n` in the buffer, two calls
        // of expect("\n") return `a\n` and then `b\n`.
        auto end = buf_.find(text) + text.size();
        std::string got = buf_.substr(0, end);
        buf_.erase(0, end);
        return got;
    }
    // Exit status, waiting for the program to end.
    int wait() {
        // There is no time limit here, so a program that does not end holds up the test. The
        // result is -1 when a signal ended it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the program as reaped for the destructor. Call wait() once at most from a test:
        // with -1, waitpid would wait for any child of the test process.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    Fd stdin_, stdout_;
    // Output that was read from the pipe but not yet returned by expect().
    std::string buf_;
};

using testing_support::controlRequest;
using testing_support::UmaskScope;

TEST(Program, HelpNamesEveryOptionAndControlCommand) {
    Program p({"--help"});
    // expect() returns the text up to the first `quit`, so the words below are looked for in that
    // part alone. `quit` therefore has to stay the last entry of the help, and a mention of it
    // further up would cut the text short.
    auto text = p.expect("quit");
    ASSERT_TRUE(text);
    for (const char* word : {"--pty",
                             "--rfc2217",
                             "--com-base",
                             "--port-map",
                             "--module",
                             "--attach",
                             "--state",
                             "--image-dir",
                             "--window",
                             "--split-banner",
                             "--eot-ack-first",
                             "--auto-power",
                             "--pace",
                             "--transcript",
                             "--control",
                             "--no-stdin",
                             "--script",
                             "--help",
                             "status",
                             "state",
                             "watch on|off",
                             "power on|off",
                             "attach PORT",
                             "drop",
                             "garbage",
                             "banner",
                             "eot",
                             "set",
                             "no-banner",
                             "no-prompt",
                             "slow",
                             "error WORD",
                             "nak N",
                             "upload-silence",
                             "loader-delay",
                             "cut-after N",
                             "drop-after N",
                             "cut-at WORD",
                             "no-restart",
                             "transcript",
                             "quit"}) {
        EXPECT_NE(text->find(word), std::string::npos) << word;
    }
    EXPECT_EQ(p.wait(), 0);
}

TEST(Program, BadCommandLineEndsWithStatusTwo) {
    // The empty list stands for a command line without any port, which is refused too.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {}, {"--pty", "/tmp/x", "--module", "Q9"}, {"--window", "soon"}}) {
        Program p(args);
        // The message must not touch `args[0]` for the row without arguments.
        EXPECT_EQ(p.wait(), 2) << (args.empty() ? "" : args[0]);
    }
}

TEST(Program, PortMapControlSocketStdinAndScript) {
    TempDir dir;
    {
        // The inner block closes the stream, so the script is completely on disk before the
        // program opens it.
        std::ofstream script(dir / "script");
        script << "# switch on soon after the start\n0.2 power on\n+0.1 fault slow 10\n";
    }
    // Port 0 asks the system for any free port, so tests running side by side do not collide. COM
    // names count up from the base in the order of the port options: 7 gives COM7 to the RFC 2217
    // port and COM8 to the pty.
    Program p({"--rfc2217", "127.0.0.1:0", "--pty", dir / "tty", "--com-base", "7", "--port-map",
               dir / "ports", "--control", dir / "ctl", "--script", dir / "script", "--transcript",
               dir / "transcript", "--module", "K2,name=bench", "--window", "5000"});
    auto first = p.expect("\n");
    auto second = p.expect("\n");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->starts_with("COM7=rfc2217://127.0.0.1:")) << *first;
    EXPECT_EQ(*second, "COM8=" + (dir / "tty").string() + "\n");
    const auto port = std::stoi(first->substr(first->rfind(':') + 1));
    EXPECT_GT(port, 0);
    std::ifstream map(dir / "ports");
    std::stringstream mapText;
    mapText << map.rdbuf();
    // The port map must hold the same two lines as standard output, and must be complete by the
    // time they have been printed.
    EXPECT_EQ(mapText.str(), *first + *second);

    RfcHost h(static_cast<std::uint16_t>(port));
    h.setBaud(9600);
    EXPECT_TRUE(h.expect("configurator +++")) << "the script switched the module on";
    EXPECT_NE(controlRequest(dir / "ctl", "status bench").find("type=K2(3)"), std::string::npos);
    EXPECT_NE(controlRequest(dir / "ctl", "power sideways").find("error:"), std::string::npos);

    p.write("status\n");
    // The newline in front of `ok` makes sure that it is a line of its own, the one that closes
    // the reply, and not the end of some other word.
    auto status = p.expect("\nok\n");
    ASSERT_TRUE(status);
    // The value 10 comes from the script's second command, so this shows that the script went on
    // after `power on`.
    EXPECT_NE(status->find("slow=10"), std::string::npos);
    p.write("quit\n");
    EXPECT_TRUE(p.expect("ok\n"));
    EXPECT_EQ(p.wait(), 0);
    // The transcript is read after the program has ended, when nothing more can be added to it.
    std::ifstream t(dir / "transcript");
    std::stringstream tt;
    tt << t.rdbuf();
    EXPECT_NE(tt.str().find("script * power on -> ok"), std::string::npos);
}

TEST(Program, EndOfStandardInputKeepsItRunningUntilQuitOnTheSocket) {
    TempDir dir;
    Program p({"--pty", dir / "tty", "--control", dir / "ctl"});
    // The first line of output is the sign that the program is up. The control socket is used
    // right after it, so the socket has to exist by then.
    ASSERT_TRUE(p.expect("\n"));
    p.closeStdin();
    EXPECT_EQ(controlRequest(dir / "ctl", "power on"), "ok\n");
    EXPECT_EQ(controlRequest(dir / "ctl", "quit"), "ok\n");
    EXPECT_EQ(p.wait(), 0);
}

// The program run to its end with its standard error kept: for command lines it refuses.
struct Refusal {
    // Stays -1 when a signal ended the program, so a crash cannot pass for a refusal.
    int status = -1;
    std::string message;
};
Refusal runToEnd(std::vector<std::string> args) {
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is /dev/null, so a program that wrongly accepts its arguments cannot take
    // input meant for the test. Standard output is left as it is.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, kProgram.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(err[1]);
    Refusal r;
    char chunk[4096];
    // Reads until the program's end closes the pipe, and only then waits for it. The other way
    // round, a message larger than the pipe holds would block the program while the test waits for
    // its exit. The loop ends because the write end was closed here first.
    for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) {
        r.message.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Program, ACommandLineThatCannotBeMeantIsRefusedBeforeAnyPortExists) {
    TempDir dir;
    { std::ofstream(dir / "file") << "not a folder\n"; }
    // A symbolic link to an ordinary file: `--control` must refuse it as well, and neither follow
    // nor replace it.
    std::filesystem::create_symlink(dir / "file", dir / "link");
    const std::string tty = dir / "tty";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Ports and modules can be named in several ways, and the rows check that these meet. With the
    // default base the first port is COM5, so `1=1` and `com5=2` claim the same port, whatever the
    // case of the letters; a pty's path names it too. `/./tty` and `/tty` in one folder count as
    // one path. With base 255 the first port is COM255, so a second would need COM256 and is
    // refused.
    const Case cases[] = {
        {{"--rfc2217", "127.0.0.1:70000"}, "0 (any free one) to 65535, not 70000"},
        {{"--rfc2217", "127.0.0.1:telnet"}, "to 65535, not telnet"},
        {{"--rfc2217", "127.0.0.1:"}, "to 65535, not nothing"},
        {{"--pty", tty, "--com-base", "0"}, "COM names go from COM1 to COM255"},
        {{"--pty", tty, "--com-base", "255", "--pty", dir / "tty2"}, "names COM256"},
        {{"--pty", tty, "--image-dir", dir / "missing"}, "missing: no such folder"},
        {{"--pty", tty, "--image-dir", dir / "file"}, "file: not a folder"},
        {{"--pty", dir / "missing/tty"}, "there is no folder"},
        {{"--pty", tty, "--state", dir / "missing/state"},
         "--state " + (dir / "missing/state").string()},
        {{"--pty", tty, "--control", dir / "missing/ctl"}, "there is no folder"},
        {{"--pty", tty, "--control", dir / "file"}, "is not a socket is there"},
        {{"--pty", tty, "--control", dir / "link"}, "is not a socket is there"},
        {{"--pty", tty, "--pty", dir.path().string() + "/./tty"}, "two ports on"},
        {{"--rfc2217", "127.0.0.1:7", "--pty", tty, "--rfc2217", "127.0.0.1:7"}, "two ports on"},
        {{"--pty", tty, "--module", "X", "--module", "M", "--attach", "1=1", "--attach", "com5=2"},
         "two --attach for COM5: --attach 1=1 and --attach com5=2; a port holds one module"},
        {{"--pty", tty, "--attach", tty + "=none", "--attach", "1=1"}, "two --attach for COM5"},
        {{"--pty", tty, "--pty", dir / "tty2", "--attach", "1=1", "--attach", "COM6=m1"},
         "two ports for m1: --attach 1=1 and --attach COM6=m1; a module sits in one port"},
        {{"--pty", tty, "--attach", "2=1"}, "no port 2 (ports are numbered 1 to 1)"},
        {{"--pty", tty, "--attach", "COM6=1"}, "no port COM6 (the ports are COM5)"},
        {{"--pty", tty, "--attach", "1=2"}, "no module 2 (modules are numbered 1 to 1)"},
        {{"--pty", tty, "--attach", "1=bench"}, "no module named bench"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        // A port map is asked for in each row, so that its absence afterwards proves the refusal
        // came before it was written. `--no-stdin` keeps the standard input out of it.
        args.insert(args.end(), {"--port-map", dir / "ports", "--no-stdin"});
        const auto r = runToEnd(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
        EXPECT_TRUE(r.message.starts_with("quenta-sim: ")) << r.message;
        EXPECT_FALSE(std::filesystem::exists(dir / "ports")) << c.says;
        // symlink_status looks at the link itself. exists() on the plain path would follow it and
        // miss a link whose target is gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tty))) << c.says;
    }
    std::ifstream kept(dir / "file");
    std::stringstream keptText;
    keptText << kept.rdbuf();
    EXPECT_EQ(keptText.str(), "not a folder\n") << "a file at the --control path is left alone";
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
}

// What the command line itself gets wrong, before any port or module is looked at: the option
// named in the program's own words.
TEST(Program, ABadOptionIsNamedInTheProgramsOwnWords) {
    TempDir dir;
    const std::string tty = dir / "tty";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // These texts are compared whole, up to the newline. An empty value as in `--script=` counts
    // as none, `-3` is taken as the value of `--com-base` and refused as a number, and `--` does
    // not end the options. The options in the `--no-stdin --pace` row are valid, but no port is
    // given. In the last row `--help` does not hide the bad option after it.
    const Case cases[] = {
        {{"--bogus"}, "quenta-sim: unknown option --bogus (try --help)\n"},
        {{"--pty", tty, "stray"}, "quenta-sim: unknown option stray (try --help)\n"},
        {{"-pty", tty}, "quenta-sim: unknown option -pty (try --help)\n"},
        {{"--pty", tty, "--", "--pace"}, "quenta-sim: unknown option -- (try --help)\n"},
        {{"--pty", tty, "--window"}, "quenta-sim: --window wants a value\n"},
        {{"--pty", tty, "--script="}, "quenta-sim: --script wants a value\n"},
        {{"--pty", tty, "--window", "soon"}, "quenta-sim: --window wants a number, got soon\n"},
        {{"--pty", tty, "--window=5s"}, "quenta-sim: --window wants a number, got 5s\n"},
        {{"--pty", tty, "--com-base", "-3"}, "quenta-sim: --com-base wants a number, got -3\n"},
        {{"--pty", tty, "--attach", "1"}, "quenta-sim: --attach wants PORT=MODULE\n"},
        {{"--pty", tty, "--module", "Q9"},
         "quenta-sim: --module: unknown type Q9 (X, M, K2, Z or none)\n"},
        {{"--pty", tty, "--module", "X,boad=12"},
         "quenta-sim: --module: boad wants 12 hex digits, got 12\n"},
        {{"--pty", tty, "--module", "X,eot=maybe"}, "quenta-sim: --module: eot=ack or eot=nak\n"},
        {{"--pty", tty, "--module", "X,colour=red"}, "quenta-sim: --module: unknown key colour\n"},
        {{"--no-stdin", "--pace"},
         "quenta-sim: give at least one --pty PATH, --rfc2217 HOST:PORT or --tty DEVICE\n"},
        {{"--help", "--bogus"}, "quenta-sim: unknown option --bogus (try --help)\n"},
    };
    for (const auto& c : cases) {
        const auto r = runToEnd(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        // Equality, not a search: nothing else may appear on standard error.
        EXPECT_EQ(r.message, c.says);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tty))) << c.says;
    }
}

TEST(Program, ExitOnStandardInputEndsIt) {
    TempDir dir;
    Program p({"--pty", dir / "tty"});
    ASSERT_TRUE(p.expect("\n"));
    p.write("exit\n");
    EXPECT_TRUE(p.expect("ok\n"));
    EXPECT_EQ(p.wait(), 0);
}

TEST(Program, TheControlSocketIsTheOwnersAloneWhateverTheUmaskAndReplacesAStaleOne) {
    TempDir dir;
    const std::string ctl = dir / "ctl";
    {
        // A socket left behind by a run that was killed.
        Fd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The extra byte is the terminating zero. sun_path is a short fixed array (108 bytes on
        // Linux), so the temporary folder's path has to be short as well.
        std::memcpy(addr.sun_path, ctl.c_str(), ctl.size() + 1);
        // bind creates the socket file, and closing the descriptor at the end of the block does
        // not remove it. That leaves a file nobody listens on.
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // Optional, so that the program can be started inside the umask block below and outlive it.
    std::optional<Program> p;
    {
        // A child inherits the umask at its start. With 0 nothing is masked out, so mode 0600 can
        // come only from the program itself.
        UmaskScope open(0);
        p.emplace(std::vector<std::string>{"--pty", dir / "tty", "--control", ctl});
    }
    ASSERT_TRUE(p->expect("\n"));
    struct stat st {};
    ASSERT_EQ(::lstat(ctl.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(controlRequest(ctl, "quit"), "ok\n");
    EXPECT_EQ(p->wait(), 0);
}

TEST(Program, AttachMovesAModuleIntoAPortOnceAndANameReachesItsPort) {
    TempDir dir;
    // The first pty is COM5 and the second COM6. `right` is put into the first by its path, and
    // `COM6=none` leaves the second empty, so `left` must end up without a port.
    Program p({"--pty", dir / "a", "--pty", dir / "b", "--module", "X,name=left", "--module",
               "M,name=right", "--attach", (dir / "a").string() + "=right", "--attach",
               "COM6=none"});
    ASSERT_TRUE(p.expect("\n") && p.expect("\n"));
    p.write("status\n");
    auto status = p.expect("\nok\n");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("module=right"), std::string::npos) << *status;
    EXPECT_NE(status->find("left port=none"), std::string::npos) << *status;
    EXPECT_NE(status->find("right port=COM5"), std::string::npos) << *status;
}

// Pacing is checked by the least time the bytes can take, which a slow machine only lengthens.
TEST(Program, PaceHoldsTheHostsBytesToTheLineRateToo) {
    TempDir dir;
    Program p({"--pty", dir / "tty", "--pace", "--control", dir / "ctl"});
    ASSERT_TRUE(p.expect("\n"));
    PtyHost host(dir / "tty", 9600);
    ASSERT_TRUE(host.ok());
    testing_support::ControlSocket watcher(dir / "ctl");
    ASSERT_TRUE(watcher.connected());
    // Watching starts before the module is switched on, so that no transcript line is missed.
    ASSERT_TRUE(watcher.request("watch on").ends_with("ok\n"));
    p.write("power on\n");
    ASSERT_TRUE(host.expect("configurator +++\r\n"));
    host.send(kEscape);
    ASSERT_TRUE(host.expect("#"));
    // 480 line feeds, which the module's line editor passes over, then the command: 483
    // characters, at 9600 baud 503 ms on the line.
    const std::string command = "br" + std::string(480, '\n') + "\r";
    // The clock starts before the first byte is sent, so the measured time covers the whole
    // transfer.
    const auto sent = std::chrono::steady_clock::now();
    host.send(command);
    ASSERT_TRUE(watcher.expect("m1 < br\n"));
    // A character takes ten bits on the line with its start and stop bit: 483 * 10 / 9600 s is
    // about 503 ms. The limit lies just below that.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, Ms(500));
    EXPECT_TRUE(host.expect("br\r\n4\r\n#"));
}

// `status` shows a host's line settings in the same words on a pty and an RFC 2217 port.
TEST(Program, StatusNamesTheLineSettingsAlikeOnBothTransports) {
    TempDir dir;
    Program p({"--pty", dir / "tty", "--rfc2217", "127.0.0.1:0", "--module", "X", "--module", "M"});
    ASSERT_TRUE(p.expect("\n"));
    auto rfcLine = p.expect("\n");
    ASSERT_TRUE(rfcLine);
    const auto port = std::stoi(rfcLine->substr(rfcLine->rfind(':') + 1));

    PtyHost pty(dir / "tty", 19200);
    ASSERT_TRUE(pty.ok());
    {
        // Terminal settings belong to the device, not to the descriptor, so a second open changes
        // what `pty` uses and the change outlasts this block. Reading them first keeps the baud
        // rate that was set.
        termios tio{};
        Fd fd(::open((dir / "tty").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_EQ(::tcgetattr(fd.get(), &tio), 0);
        tio.c_cflag |= CSTOPB; // a pty keeps 8 bits and no parity whatever it is told
        ASSERT_EQ(::tcsetattr(fd.get(), TCSANOW, &tio), 0);
    }
    RfcHost rfc(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(rfc.connected());
    rfc.setBaud(19200);
    // RFC 2217 commands 2, 3 and 4 set data size, parity and stop size.
    rfc.comPort(2, {8});
    rfc.comPort(3, {1}); // none
    rfc.comPort(4, {2});
    // The server answers a command with its number plus 100, so 104 acknowledges the stop size. As
    // it was sent last, the settings before it have been received by then.
    ASSERT_TRUE(rfc.notice([](const RfcHost::Notice& n) { return n.command == 104; }));

    const std::string words = "baud=19200 datasize=8 parity=none stopsize=2";
    p.write("status\n");
    auto status = p.expect("\nok\n");
    ASSERT_TRUE(status);
    for (const char* which : {"port COM5 ", "port COM6 "}) {
        const auto at = status->find(which);
        ASSERT_NE(at, std::string::npos) << *status;
        // Cuts out this port's line alone, so that the words cannot be found in the other port's
        // line.
        const auto line = status->substr(at, status->find('\n', at) - at);
        EXPECT_NE(line.find(words), std::string::npos) << line;
        // Neither transport may use a second name for `stopsize`.
        EXPECT_EQ(line.find("stopbits"), std::string::npos) << line;
    }
}

} // namespace
} // namespace qsim::test
