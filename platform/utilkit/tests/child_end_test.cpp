// How helper programs and what they leave end: a helper started for a
// waiting caller dies with the thread that started it, runs in a process
// group of its own and starts with no signal blocked, and a signal reaching it
// before its exec runs none of our handlers; a stopped child is seen as stopped and still ended;
// channels left by processes that are gone are removed at start-up, and no
// others; SIGINT and SIGTERM reach the program as a call, not as its end.
#include "platform/utilkit/child_process.h"
#include "platform/utilkit/log_base.h"
#include "platform/utilkit/shm_comm.h"
#include "platform/utilkit/stop_signals.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Polls `done` for up to 60 s (a hang guard, not a time limit).
template <class Condition>
bool Within60s(Condition done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The id of a process that has ended and been reaped.
pid_t DeadPid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

TEST(ChildEnd, AHelperEndsWithTheThreadThatStartedItAndLeadsItsOwnGroup)
{
    PROCESS_INFORMATION pi{};
    std::thread starter([&] { LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &pi, false); });
    starter.join();
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(getpgid(static_cast<pid_t>(pi.dwProcessId)), static_cast<pid_t>(pi.dwProcessId));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(Within60s([&] { return utilkit::ChildExitCode(pi.hProcess, &code) && code != STILL_ACTIVE; }))
        << "the helper outlived its starter";
    EXPECT_EQ(utilkit::ChildEndSignal(pi.hProcess), SIGKILL);
    EXPECT_EQ(code, DWORD{128 + SIGKILL});
    utilkit::CloseChildHandle(pi.hThread);
    utilkit::CloseChildHandle(pi.hProcess);
}

// The signal mask and handlers of /proc/<pid>/status, as hexadecimal masks.
struct SignalState {
    unsigned long long blocked = ~0ull, ignored = 0, caught = ~0ull;
};

SignalState SignalsOf(pid_t pid)
{
    SignalState state;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) state.blocked = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigIgn:", 0) == 0) state.ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigCgt:", 0) == 0) state.caught = std::stoull(line.substr(7), nullptr, 16);
    }
    return state;
}

// The helper starts in this process's memory and must leave it untouched:
// whatever the starting thread blocks and catches, the program starts with
// no signal blocked and none of our handlers; what we ignore stays ignored,
// as across any exec.
TEST(ChildEnd, AHelperStartsWithNoSignalBlockedAndNoHandlerOfOurs)
{
    struct sigaction caught {}, ignored {}, oldUsr2 {}, oldWinch {};
    caught.sa_handler = [](int) {};
    ignored.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &caught, &oldUsr2), 0);
    ASSERT_EQ(sigaction(SIGWINCH, &ignored, &oldWinch), 0);
    PROCESS_INFORMATION pi{};
    std::thread starter([&] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &pi, false);
        const SignalState state = SignalsOf(static_cast<pid_t>(pi.dwProcessId));
        EXPECT_EQ(state.blocked, 0ull);
        EXPECT_EQ(state.caught & (1ull << (SIGUSR2 - 1)), 0ull);
        EXPECT_NE(state.ignored & (1ull << (SIGWINCH - 1)), 0ull);
        utilkit::TerminateChild(pi.hProcess, 0);
    });
    starter.join();
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    sigaction(SIGWINCH, &oldWinch, nullptr);
    ASSERT_NE(pi.hProcess, nullptr);
    utilkit::CloseChildHandle(pi.hThread);
    utilkit::CloseChildHandle(pi.hProcess);
}

// Where the parent's handlers would do harm: in the helper before it
// executes the program, where a signal let in would run our handler on the
// helper's stack in this process's memory. The helper is held in its first
// call after the start (setpgid, made while every signal is still blocked)
// by a seccomp listener of the test's; the test sends it a signal we catch,
// which waits there and arrives once the helper lets signals in, before its
// exec. Our handler for it, had it been left in place, would leave a mark.
namespace {

int g_handlerMarkFd = -1;

void LeaveHandlerMark(int)
{
    const char mark = 'x';
    [[maybe_unused]] const ssize_t written = ::write(g_handlerMarkFd, &mark, 1);
}

// A filter on the calling thread, inherited by the helpers it starts, that
// hands every setpgid call to the returned listener; -errno when the kernel
// offers none.
int HoldSetpgidCalls()
{
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return -ENOSYS;
#endif
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setpgid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
    const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return listener < 0 ? -errno : static_cast<int>(listener);
}

// Bit `sig` of a /proc status mask.
bool HasSignal(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1u; }

unsigned long long SharedPendingOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

}  // namespace

TEST(ChildEnd, ASignalReachingAHelperBeforeItsExecRunsNoHandlerOfOurs)
{
    int mark[2];
    ASSERT_EQ(::pipe2(mark, O_CLOEXEC | O_NONBLOCK), 0);
    g_handlerMarkFd = mark[1];
    struct sigaction leaveMark {}, old {};
    leaveMark.sa_handler = &LeaveHandlerMark;
    ASSERT_EQ(sigaction(SIGURG, &leaveMark, &old), 0);

    std::promise<int> listening;
    std::future<int> listener = listening.get_future();
    PROCESS_INFORMATION pi{};
    std::thread starter([&] {
        const int fd = HoldSetpgidCalls();
        listening.set_value(fd);
        if (fd >= 0) LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &pi, false);
    });
    const int fd = listener.get();  // set at once, whatever the kernel says
    bool held = false, marked = false;
    if (fd >= 0) {
        // The helper's setpgid: signals blocked, the handlers already put back.
        pollfd ready{fd, POLLIN, 0};
        seccomp_notif request{};
        held = ::poll(&ready, 1, 60000) == 1 && ::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0;
        if (held) {
            const pid_t helper = static_cast<pid_t>(request.pid);
            EXPECT_EQ(::kill(helper, SIGURG), 0);
            EXPECT_TRUE(HasSignal(SignalsOf(helper).blocked, SIGURG)) << "the helper lets signals in too early";
            EXPECT_TRUE(HasSignal(SharedPendingOf(helper), SIGURG)) << "the signal does not wait in the helper";
            seccomp_notif_resp go{};
            go.id = request.id;
            go.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            EXPECT_EQ(::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &go), 0) << std::strerror(errno);
        }
        // Closed, the listener lets a call it still holds go on (failed).
        ::close(fd);
    }
    starter.join();
    char got = 0;
    marked = ::read(mark[0], &got, 1) == 1;
    if (pi.hProcess) {
        utilkit::TerminateChild(pi.hProcess, 0);
        utilkit::CloseChildHandle(pi.hThread);
        utilkit::CloseChildHandle(pi.hProcess);
    }
    sigaction(SIGURG, &old, nullptr);
    g_handlerMarkFd = -1;
    ::close(mark[0]);
    ::close(mark[1]);
    if (fd < 0) GTEST_SKIP() << "no seccomp listener to hold the helper with: " << std::strerror(-fd);
    EXPECT_TRUE(held) << "the helper was never seen in its setpgid after the start";
    EXPECT_NE(pi.hProcess, nullptr) << "the helper did not start";
    EXPECT_FALSE(marked) << "our SIGURG handler ran in the helper before its exec: the start let signals in with "
                            "the parent's handlers still set";
}

TEST(ChildEnd, AMissingHelperSaysWhyItDidNotStart)
{
    PROCESS_INFORMATION pi{};
    errno = 0;
    EXPECT_EQ(LogBase::ExecuteProcess("/nonexistent/Hollet", "Hollet --ptgui", &pi, false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(LogBase::ExecuteProcess("/proc/self/status", "status", &pi, false), nullptr);
    EXPECT_EQ(errno, EACCES);
}

TEST(ChildEnd, AStoppedChildIsSeenStoppedAndStillEnds)
{
    PROCESS_INFORMATION pi{};
    ASSERT_NE(LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &pi, false), nullptr);
    EXPECT_FALSE(utilkit::IsChildStopped(pi.hProcess));
    ASSERT_EQ(kill(static_cast<pid_t>(pi.dwProcessId), SIGSTOP), 0);
    EXPECT_TRUE(Within60s([&] { return utilkit::IsChildStopped(pi.hProcess); }));
    EXPECT_TRUE(utilkit::TerminateChild(pi.hProcess, 7));
    DWORD code = 0;
    EXPECT_TRUE(utilkit::ChildExitCode(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(utilkit::IsChildStopped(pi.hProcess));
    // Ended by the grace's SIGTERM, which the SIGCONT let through: the
    // process is gone, not stopped for ever behind a pending signal.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pi.dwProcessId)));
    utilkit::CloseChildHandle(pi.hThread);
    utilkit::CloseChildHandle(pi.hProcess);
}

TEST(ChildEnd, TerminateAllEndsEveryChildStillHeld)
{
    PROCESS_INFORMATION a{}, b{};
    ASSERT_NE(LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &a, false), nullptr);
    ASSERT_NE(LogBase::ExecuteProcess("/bin/sleep", "sleep 600", &b, false), nullptr);
    EXPECT_EQ(utilkit::TerminateAllChildren(), 2);
    for (PROCESS_INFORMATION* pi : {&a, &b}) {
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(utilkit::ChildExitCode(pi->hProcess, &code));
        EXPECT_NE(code, STILL_ACTIVE);
        utilkit::CloseChildHandle(pi->hThread);
        utilkit::CloseChildHandle(pi->hProcess);
    }
    EXPECT_EQ(utilkit::TerminateAllChildren(), 0);
}

TEST(ChildEnd, OnlyChannelsOfEndedProcessesOfOursAreRemoved)
{
    const std::string prefix = "UtilkitStaleTest" + std::to_string(getpid()) + "x";
    struct Case {
        std::string suffix;
        bool removed;
    };
    const Case cases[] = {
        {"20240501_120000_042_3_" + std::to_string(DeadPid()), true},
        {"20240501_120000_042_4_" + std::to_string(getpid()), false},  // its process runs
        {"20240501_120000_042_5_1", false},                            // init's: runs, and not ours
        {"20240501_120000_042_" + std::to_string(DeadPid()), false},   // no serial: not a time text
        {"notatimetext_" + std::to_string(DeadPid()), false},
        {"20240501_120000_042_6_" + std::to_string(DeadPid()) + ".bak", false},
    };
    for (const Case& c : cases) std::ofstream("/dev/shm/" + prefix + c.suffix) << "x";
    EXPECT_EQ(ShmCommServer::RemoveStaleChannels(prefix.c_str()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(std::filesystem::exists("/dev/shm/" + prefix + c.suffix), !c.removed);
        std::filesystem::remove("/dev/shm/" + prefix + c.suffix);
    }
}

TEST(StopSignals, ASignalBecomesOneCallAndTheHandlersAreGivenBack)
{
    // SIGHUP: the terminal or the session closing.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::atomic<int> seen{0};
        std::atomic<int> calls{0};
        ASSERT_TRUE(utilkit::WatchStopSignals([&](int s) {
            seen = s;
            ++calls;
        }));
        EXPECT_FALSE(utilkit::WatchStopSignals([](int) {})) << "a second watch";
        EXPECT_FALSE(utilkit::StopSignalReceived());
        ASSERT_EQ(raise(signal), 0);  // the test goes on: the program was not ended
        EXPECT_TRUE(Within60s([&] { return calls.load() == 1; }));
        EXPECT_EQ(seen.load(), signal);
        EXPECT_TRUE(utilkit::StopSignalReceived());
        utilkit::StopWatchingStopSignals();
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
        EXPECT_EQ(calls.load(), 1);
    }
}

// A program started with SIGHUP ignored (nohup) keeps it ignored: the
// hang-up neither stops it nor ends it.
TEST(StopSignals, AHangUpIgnoredAtStartStaysIgnored)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
    std::atomic<int> calls{0}, seen{0};
    ASSERT_TRUE(utilkit::WatchStopSignals([&](int s) {
        seen = s;
        ++calls;
    }));
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGTERM), 0);  // the watch runs: its one call is SIGTERM's
    EXPECT_TRUE(Within60s([&] { return calls.load() == 1; }));
    EXPECT_EQ(seen.load(), SIGTERM);
    utilkit::StopWatchingStopSignals();
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &before, nullptr);
}
