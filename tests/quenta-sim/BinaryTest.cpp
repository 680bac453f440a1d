// The quenta-sim program itself: its help, the port map, and its three control inputs.
#include "SimTestSupport.h"
#include "support/ControlSocket.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qsim::test {
namespace {

const std::string kProgram = std::string(QUENTA_RUNTIME_DIR) + "/quenta-sim";

// The program with pipes on its standard input and output; killed and reaped when it goes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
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
        EXPECT_EQ(::posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    void write(const std::string& text) {
        [[maybe_unused]] auto n = ::write(stdin_.get(), text.data(), text.size());
    }
    void closeStdin() { stdin_.reset(); }
    // Output up to and including `text`, or nothing when it did not come in time.
    std::optional<std::string> expect(const std::string& text, Ms timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buf_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            pollfd p{stdout_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            auto n = ::read(stdout_.get(), chunk, sizeof chunk);
            if (n <= 0) {
                return std::nullopt;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        auto end = buf_.find(text) + text.size();
        std::string got = buf_.substr(0, end);
        buf_.erase(0, end);
        return got;
    }
    // Exit status, waiting for the program to end.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    Fd stdin_, stdout_;
    std::string buf_;
};

using testing_support::controlRequest;

TEST(Program, HelpNamesEveryOptionAndControlCommand) {
    Program p({"--help"});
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
                             "transcript",
                             "quit"}) {
        EXPECT_NE(text->find(word), std::string::npos) << word;
    }
    EXPECT_EQ(p.wait(), 0);
}

TEST(Program, BadCommandLineEndsWithStatusTwo) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {}, {"--pty", "/tmp/x", "--module", "Q9"}, {"--window", "soon"}}) {
        Program p(args);
        EXPECT_EQ(p.wait(), 2) << (args.empty() ? "" : args[0]);
    }
}

TEST(Program, PortMapControlSocketStdinAndScript) {
    TempDir dir;
    {
        std::ofstream script(dir / "script");
        script << "# switch on soon after the start\n0.2 power on\n+0.1 fault slow 10\n";
    }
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
    EXPECT_EQ(mapText.str(), *first + *second);

    RfcHost h(static_cast<std::uint16_t>(port));
    h.setBaud(9600);
    EXPECT_TRUE(h.expect("configurator +++")) << "the script switched the module on";
    EXPECT_NE(controlRequest(dir / "ctl", "status bench").find("type=K2(3)"), std::string::npos);
    EXPECT_NE(controlRequest(dir / "ctl", "power sideways").find("error:"), std::string::npos);

    p.write("status\n");
    auto status = p.expect("\nok\n");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("slow=10"), std::string::npos);
    p.write("quit\n");
    EXPECT_TRUE(p.expect("ok\n"));
    EXPECT_EQ(p.wait(), 0);
    std::ifstream t(dir / "transcript");
    std::stringstream tt;
    tt << t.rdbuf();
    EXPECT_NE(tt.str().find("script * power on -> ok"), std::string::npos);
}

TEST(Program, EndOfStandardInputKeepsItRunningUntilQuitOnTheSocket) {
    TempDir dir;
    Program p({"--pty", dir / "tty", "--control", dir / "ctl"});
    ASSERT_TRUE(p.expect("\n"));
    p.closeStdin();
    EXPECT_EQ(controlRequest(dir / "ctl", "power on"), "ok\n");
    EXPECT_EQ(controlRequest(dir / "ctl", "quit"), "ok\n");
    EXPECT_EQ(p.wait(), 0);
}

} // namespace
} // namespace qsim::test
