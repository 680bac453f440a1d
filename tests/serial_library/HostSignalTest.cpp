// What a program does with the library's wake signal after opening a port cannot keep the
// port from closing. A pty has no modem lines, so this program's ioctl() gives one pty lines
// and a TIOCMIWAIT that waits as a driver's does: in the kernel, until a line changes (never
// here) or a signal interrupts it, restarted after a handler that asks for restarts.
#include "serwire/serwire.h"
#include "support/Channels.h"
#include "support/InChild.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<dev_t> withLines{0};
int neverWritten[2] = {-1, -1};
int waitEntered = -1;

bool isThePortWithLines(int fd) {
    const dev_t device = withLines.load();
    struct stat st {};
    return device != 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

} // namespace

// Found before the C library's by the serial library, whose calls of it this program answers.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCMGET || request == TIOCMIWAIT) && isThePortWithLines(fd)) {
        if (request == TIOCMGET) {
            *static_cast<int*>(arg) = TIOCM_DSR | TIOCM_CTS;
            return 0;
        }
        ::eventfd_write(waitEntered, 1);
        char byte = 0;
        return ::read(neverWritten[0], &byte, 1) < 0 ? -1 : 0;
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

namespace {

// As serwire.h names it.
int wakeSignal() {
    return SIGRTMAX - 2;
}

volatile sig_atomic_t hostHandlerCalls = 0;
void hostHandler(int) {
    hostHandlerCalls = hostHandlerCalls + 1;
}

void setDisposition(void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(wakeSignal(), &sa, nullptr);
}

bool dispositionIs(void (*handler)(int), int flags) {
    struct sigaction now {};
    return sigaction(wakeSignal(), nullptr, &now) == 0 && now.sa_handler == handler &&
           (now.sa_flags & flags) == flags;
}

void blockInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, wakeSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool blockedInThisThread() {
    sigset_t set;
    return pthread_sigmask(SIG_BLOCK, nullptr, &set) == 0 && sigismember(&set, wakeSignal());
}

void noEvents(uintptr_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

// The child's exit status: why the port did not close as it should.
constexpr int closed = 0, notOpened = 1, neverWaited = 2, closeFailed = 3, hostSettingChanged = 4;

} // namespace

TEST(HostSignal, ThePortClosesWhateverTheProgramDidWithTheWakeSignal) {
    struct Case {
        const char* host;
        std::function<void()> beforeOpen;
        std::function<void()> afterOpen;
        std::function<bool()> leftAsSet; // after the close
    };
    const auto nothing = [] {
    };
    const Case cases[] = {
        {"leaves it alone", nothing, nothing,
         [] {
             return true;
         }},
        {"ignores it", nothing, [] { setDisposition(SIG_IGN, 0); },
         [] {
             return dispositionIs(SIG_IGN, 0);
         }},
        {"sets its default back, which would end the process", nothing,
         [] { setDisposition(SIG_DFL, 0); },
         [] {
             return dispositionIs(SIG_DFL, 0);
         }},
        {"handles it itself and has interrupted calls restarted", nothing,
         [] { setDisposition(hostHandler, SA_RESTART); },
         [] {
             return dispositionIs(hostHandler, SA_RESTART) && hostHandlerCalls == 0;
         }},
        {"blocks it in the thread that opens the port", blockInThisThread, nothing,
         blockedInThisThread},
        {"blocks it after opening", nothing, blockInThisThread, blockedInThisThread},
    };
    for (const Case& c : cases) {
        testing_support::Pty pty;
        // In a process of its own: a close that never returns, or a signal that ends the
        // process, fails the case.
        const int status = testing_support::runInChild(
            [&] {
                struct stat st {};
                if (::stat(pty.slavePath().c_str(), &st) != 0 || ::pipe(neverWritten) != 0)
                    return notOpened;
                waitEntered = ::eventfd(0, EFD_CLOEXEC);
                withLines.store(st.st_rdev);
                c.beforeOpen();
                ComHandle h = nullptr;
                if (comOpen(pty.slavePath().c_str(), "", noEvents, 0, &h) != comOk)
                    return notOpened;
                pollfd entered{waitEntered, POLLIN, 0};
                if (::poll(&entered, 1, 15000) != 1)
                    return neverWaited;
                c.afterOpen();
                if (testing_support::closeChannel(h) != comOk)
                    return closeFailed;
                return c.leftAsSet() ? closed : hostSettingChanged;
            },
            std::chrono::seconds(30));
        EXPECT_EQ(status, closed) << "a program that " << c.host
                                  << " (-1: the close did not return, or the process died)";
    }
}
