#include "platform/utilkit/child_process.h"
#include "platform/utilkit/log_base.h"
#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when the
// process is gone (a process reaped while its file is read included).
char ProcState(DWORD pid)
{
    const std::string all = testkit::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
}

std::vector<std::string> ReadWords(const std::string& path)
{
    const std::string all = testkit::ReadText(path);
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            words.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

struct Started {
    HANDLE handle = nullptr;
    PROCESS_INFORMATION pi{};
    ~Started()
    {
        // A test that stopped early leaves no child behind (nor the output
        // it holds open).
        if (handle) utilkit::TerminateChild(handle, 0);
        if (pi.hThread) utilkit::CloseChildHandle(pi.hThread);
        if (pi.hProcess) utilkit::CloseChildHandle(pi.hProcess);
    }
};

// How long a call that must not wait for a child's own end may take before
// the test calls it hung: far more than any loaded machine needs, far less
// than the children below live (they never end on their own, or only after
// ten minutes).
constexpr auto kHangGuard = std::chrono::seconds(60);

// Runs `call` on a thread of its own; true when it returns within the hang
// guard. Otherwise the child `pid` is killed, so that a call waiting for it
// returns, and the answer is false.
template <typename Call>
bool ReturnsBeforeTheChildEnds(DWORD pid, Call call)
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(kHangGuard) == std::future_status::ready) return true;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    done.wait();
    return false;
}

}  // namespace

TEST(ChildProcess, AMissingProgramGivesNoHandleAndAZeroedRecord)
{
    LogCapture log;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0xA5, sizeof pi);
    EXPECT_EQ(LogBase::ExecuteProcess("\\nonexistent\\Hollet.exe", "Hollet.exe --ptgui", &pi, false), nullptr);
    EXPECT_EQ(pi.hProcess, nullptr);
    EXPECT_EQ(pi.hThread, nullptr);
    EXPECT_EQ(pi.dwProcessId, 0u);
    EXPECT_EQ(pi.dwThreadId, 0u);
    EXPECT_TRUE(log.contains("ERROR LogBase::ExecuteProcess() cannot start /nonexistent/Hollet.exe"));
}

TEST(ChildProcess, ExitCodesWhileRunningAndAfterwards)
{
    ASSERT_TRUE(testkit::RequireTool("sh"));
    struct Case {
        const char* line;
        DWORD code;
    };
    const Case cases[] = {
        {"sh -c \"sleep 0.5; exit 3\"", 3},
        {"sh -c \"sleep 0.5; exit 200\"", 200},
        {"sh -c \"sleep 0.5; kill -9 $$\"", 128 + 9},
    };
    for (const Case& c : cases) {
        Started s;
        s.handle = LogBase::ExecuteProcess("/bin/sh", c.line, &s.pi, false);
        ASSERT_NE(s.handle, nullptr) << c.line;
        EXPECT_EQ(s.handle, s.pi.hProcess);
        EXPECT_NE(s.pi.hThread, nullptr);
        EXPECT_NE(s.pi.hThread, s.pi.hProcess);
        EXPECT_GT(s.pi.dwProcessId, 0u);
        DWORD code = 0;
        ASSERT_TRUE(utilkit::ChildExitCode(s.handle, &code));
        EXPECT_EQ(code, STILL_ACTIVE) << c.line;
        EXPECT_EQ(ProcState(s.pi.dwProcessId) != 0, true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (code == STILL_ACTIVE && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(utilkit::ChildExitCode(s.handle, &code));
        }
        EXPECT_EQ(code, c.code) << c.line;
        // Asked again: the same answer, and the child is gone (reaped).
        ASSERT_TRUE(utilkit::ChildExitCode(s.handle, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ProcState(s.pi.dwProcessId), 0);
        EXPECT_FALSE(utilkit::TerminateChild(s.handle, 0)) << "an ended child is not ended again";
    }
}

TEST(ChildProcess, TerminateEndsTheChildWithTheGivenCode)
{
    ASSERT_TRUE(testkit::RequireTool("sleep"));
    struct Case {
        // The second ignores SIGTERM and needs SIGKILL; it sleeps in short
        // steps, so the grandchild it leaves behind ends at once and does not
        // hold the test's output open.
        const char* line;
        UINT code;
    };
    for (const Case& c : {Case{"sleep 600", 0}, Case{"-c \"trap '' TERM; while :; do sleep 0.1; done\"", 5}}) {
        Started s;
        const char* program = c.line[0] == '-' ? "/bin/sh" : "/bin/sleep";
        s.handle = LogBase::ExecuteProcess(program, c.line, &s.pi, false);
        ASSERT_NE(s.handle, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the shell set its trap
        bool ended = false;
        EXPECT_TRUE(ReturnsBeforeTheChildEnds(s.pi.dwProcessId, [&] { ended = utilkit::TerminateChild(s.handle, c.code); }))
            << "TerminateChild waited for the child to end by itself";
        EXPECT_TRUE(ended);
        EXPECT_EQ(ProcState(s.pi.dwProcessId), 0);
        DWORD code = STILL_ACTIVE;
        ASSERT_TRUE(utilkit::ChildExitCode(s.handle, &code));
        EXPECT_EQ(code, c.code);
    }
}

TEST(ChildProcess, AClosedHandleLeavesNoZombie)
{
    PROCESS_INFORMATION pi;
    ASSERT_NE(LogBase::ExecuteProcess("/bin/sh", "-c \"sleep 0.3\"", &pi, false), nullptr);
    const DWORD pid = pi.dwProcessId;
    EXPECT_TRUE(utilkit::CloseChildHandle(pi.hThread));
    EXPECT_TRUE(utilkit::CloseChildHandle(pi.hProcess));
    EXPECT_NE(ProcState(pid), 0) << "still running when released";
    char state = 'R';
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((state = ProcState(pid)) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(state, 0) << "left in state " << state;
    // Released handles are no longer known.
    DWORD code = 0;
    EXPECT_FALSE(utilkit::ChildExitCode(pi.hProcess, &code));
    EXPECT_FALSE(utilkit::CloseChildHandle(pi.hProcess));
    EXPECT_FALSE(utilkit::CloseChildHandle(pi.hThread));
    EXPECT_FALSE(utilkit::TerminateChild(pi.hProcess, 0));
    EXPECT_FALSE(utilkit::CloseChildHandle(nullptr));
}

// A released child is still heard from: its exit code (128 + the signal
// when a signal ended it) reaches the function given with the release when
// it ends, on the thread that reaps it, or at once on the releasing thread
// when it had ended before. Each child runs until the test lets it end.
TEST(ChildProcess, AReleasedChildTellsItsEndWhenItComes)
{
    testkit::TempDir dir;
    struct Case {
        const char* name;
        const char* end;
        DWORD code;
        bool endsBeforeRelease;
    };
    const Case cases[] = {
        {"ends later", "exit 3", 3, false},
        {"killed later", "kill -9 $$", 128 + 9, false},
        {"ended before", "exit 5", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string release = dir.file(std::string("release-") + c.name);
        const std::string script = "i=0; while [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do sleep 0.05; " +
                                   "i=$((i+1)); done; " + c.end;
        const HANDLE child = utilkit::StartChildProcess("/bin/sh", {"sh", "-c", script}, nullptr);
        ASSERT_NE(child, nullptr);
        if (c.endsBeforeRelease) {
            std::ofstream(release) << "go";
            DWORD code = STILL_ACTIVE;
            EXPECT_TRUE(utilkit::WaitChild(child, &code));
        }
        struct Heard {
            DWORD code;
            std::thread::id thread;
        };
        auto told = std::make_shared<std::promise<Heard>>();
        std::future<Heard> heard = told->get_future();
        ASSERT_TRUE(utilkit::CloseChildHandle(
            child, [told](DWORD code) { told->set_value(Heard{code, std::this_thread::get_id()}); }));
        if (!c.endsBeforeRelease) {
            EXPECT_EQ(heard.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
                << "told before the child ended";
            std::ofstream(release) << "go";
        }
        ASSERT_EQ(heard.wait_for(kHangGuard), std::future_status::ready) << "the end was never told";
        const Heard end = heard.get();
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(end.thread == std::this_thread::get_id(), c.endsBeforeRelease);
    }
}

TEST(ChildProcess, ProgramAppStartsAreReapedToo)
{
    ASSERT_TRUE(LogBase::ExecuteApp("/bin/sh", "-c \"exit 0\"", false));
    // The child of ExecuteApp has no handle left to ask; nothing of it may
    // stay behind. Its pid is not known here, so look for any zombie child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool zombie = true;
    while (zombie && std::chrono::steady_clock::now() < deadline) {
        zombie = false;
        // Every process of the machine is read: one that ends meanwhile
        // reads as empty, and is passed over.
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string pid = it->path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string all = testkit::ReadText((it->path() / "stat").string());
            const size_t close = all.rfind(')');
            if (close == std::string::npos || close + 4 >= all.size()) continue;
            const long ppid = std::atol(all.c_str() + close + 4);
            if (all[close + 2] == 'Z' && ppid == ::getpid()) zombie = true;
        }
        if (zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(zombie);
}

TEST(ChildProcess, CommandLinesReachTheChildsArgumentsExactly)
{
    testkit::TempDir dir;
    const std::string out = dir.file("argv.bin");
    struct Case {
        std::string args;  // after the program and the output file
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"plain words", {"plain", "words"}},
        {"\"embedded  blanks\" x", {"embedded  blanks", "x"}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"C:\\dir\\ \"trail\\\\\"", {"C:\\dir\\", "trail\\"}},
        {"\"\" after-empty", {"", "after-empty"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"--scaledown 2  --ransacdist 0 -o \"0\"", {"--scaledown", "2", "--ransacdist", "0", "-o", "0"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        const std::string line = "shm_test_client --echo \"" + out + "\" " + c.args;
        PROCESS_INFORMATION pi;
        ASSERT_NE(LogBase::ExecuteProcess(SHM_TEST_CLIENT, line.c_str(), &pi, false), nullptr) << c.args;
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(utilkit::WaitChild(pi.hProcess, &code));
        EXPECT_EQ(code, 0u);
        utilkit::CloseChildHandle(pi.hThread);
        utilkit::CloseChildHandle(pi.hProcess);
        EXPECT_EQ(ReadWords(out), c.argv) << c.args;
    }

    // "\\Hollet.exe" is the program Hollet beside this one (the build puts
    // a link of that name to the test client there).
    ASSERT_TRUE(std::filesystem::exists(LogBase::GetAppDir0() + "/Hollet"));
    std::filesystem::remove(out);
    const std::string line = "Hollet.exe --echo \"" + out + "\" --ptgui";
    PROCESS_INFORMATION pi;
    ASSERT_NE(LogBase::ExecuteProcess("\\Hollet.exe", line.c_str(), &pi, false), nullptr);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(utilkit::WaitChild(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    utilkit::CloseChildHandle(pi.hThread);
    utilkit::CloseChildHandle(pi.hProcess);
    EXPECT_EQ(ReadWords(out), std::vector<std::string>{"--ptgui"});
}

TEST(ChildProcess, AWaiterDoesNotHoldUpTerminateFromAnotherThread)
{
    Started s;
    s.handle = LogBase::ExecuteProcess("/bin/sleep", "600", &s.pi, false);
    ASSERT_NE(s.handle, nullptr);
    DWORD waited = 0;
    std::thread waiter([&] { EXPECT_TRUE(utilkit::WaitChild(s.handle, &waited)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the waiter is blocked by now
    bool ended = false;
    EXPECT_TRUE(ReturnsBeforeTheChildEnds(s.pi.dwProcessId, [&] { ended = utilkit::TerminateChild(s.handle, 9); }))
        << "TerminateChild waited for the waiter, which waits for the child";
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(waited, 9u);
}
