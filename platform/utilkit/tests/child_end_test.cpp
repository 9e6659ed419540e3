// How helper programs and what they leave end: a helper started for a
// waiting caller dies with the thread that started it, runs in a process
// group of its own and starts with no signal blocked; a stopped child is seen as stopped and still ended;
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <pthread.h>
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
