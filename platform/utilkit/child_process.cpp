#include "platform/utilkit/child_process.h"

#include "core/logger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long a child may take to end after SIGTERM before it gets SIGKILL.
constexpr auto kTerminateGrace = std::chrono::milliseconds(1000);
constexpr auto kTerminatePoll = std::chrono::milliseconds(5);

struct Child {
    std::mutex lock;  // whoever holds it may reap the child: its status is collected once
    pid_t pid = 0;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    int endSignal = 0;
};

struct Registry {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Child>> processes;
    std::set<uintptr_t> threadTokens;
    // Process handles step by 8 from a range no other handle of the runtime
    // uses; the thread token is the process handle + 4.
    uintptr_t next = 0xA0000;
};

Registry& R()
{
    static Registry* registry = new Registry();  // lives for the process: handles may be released during exit
    return *registry;
}

DWORD StatusToCode(int status)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<DWORD>(128 + WTERMSIG(status));
    return STILL_ACTIVE;
}

// Collects the child's status when it has ended (blocking when `wait`);
// the child's lock is held by the caller.
void Reap(Child& child, bool wait)
{
    if (child.reaped) return;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(child.pid, &status, wait ? 0 : WNOHANG);
        if (r == child.pid) {
            child.reaped = true;
            child.exitCode = StatusToCode(status);
            child.endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return;
        }
        if (r == 0) return;
        if (errno == EINTR) continue;
        // ECHILD: someone else collected it; its status is lost.
        Logger::log("ERROR ChildProcess::Reap() pid %d: %s", 1, static_cast<int>(child.pid), std::strerror(errno));
        child.reaped = true;
        child.exitCode = 0;
        return;
    }
}

std::shared_ptr<Child> Find(HANDLE process)
{
    Registry& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.processes.find(reinterpret_cast<uintptr_t>(process));
    return it == r.processes.end() ? nullptr : it->second;
}

bool QueryExitCode(HANDLE process, DWORD* code, bool wait)
{
    const std::shared_ptr<Child> child = Find(process);
    if (!child || !code) return false;
    if (wait) {
        // Wait for the end without taking the child's status or its lock, so
        // that a TerminateChild from another thread is not held up.
        pid_t pid = 0;
        {
            std::lock_guard<std::mutex> guard(child->lock);
            if (!child->reaped) pid = child->pid;
        }
        siginfo_t info{};
        while (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> guard(child->lock);
    Reap(*child, wait);
    *code = child->exitCode;
    return true;
}

// What the child of SpawnTied needs, and where it leaves why it could not
// start the program.
struct TiedStart {
    const char* file;
    char* const* args;
    char* const* env;
    pid_t parent;
    int error;  // errno of a failed exec; 0 when the program runs
};

// The kernel's record of a signal's handling (rt_sigaction), x86-64 layout.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// The child of SpawnTied until it executes the program: on a stack of its
// own and in this process's memory (which it must not change), so only
// system calls, made directly: no library code of the parent's (its locks,
// a sanitizer's bookkeeping) runs here.
__attribute__((no_sanitize("address", "undefined"))) int StartTied(void* data)
{
    auto* start = static_cast<TiedStart*>(data);
    // A handler of the parent's would run here, in the parent's memory, once
    // the signals are let in: every caught signal goes back to its default
    // (an ignored one stays ignored, as across any exec).
    const KernelSigaction byDefault{};
    for (int sig = 1; sig < NSIG; ++sig) {
        KernelSigaction was{};
        if (syscall(SYS_rt_sigaction, sig, nullptr, &was, sizeof(unsigned long)) == 0 && was.handler != SIG_IGN &&
            was.handler != SIG_DFL)
            syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, sizeof(unsigned long));
    }
    syscall(SYS_setpgid, 0, 0);
    // The parent may have ended before the request took effect.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != start->parent)
        syscall(SYS_exit, 127);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, start->file, start->args, start->env);
    start->error = errno;
    syscall(SYS_exit, 127);
    return 127;
}

// A child tied to the calling thread: it gets SIGKILL when that thread
// ends and leads a process group of its own. Started as posix_spawn starts
// one: the child shares this process's memory and the calling thread waits
// until the child has executed the program or failed to, so no copy of this
// process's page tables is made (a large application took 10 ms and more
// for the copy of a fork) and a failed exec reports its errno directly. The
// child's pid, or 0 with `error` set.
pid_t SpawnTied(const char* file, char* const* args, int* error)
{
    constexpr size_t kStackBytes = 64 * 1024;
    void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        *error = errno;
        return 0;
    }
    TiedStart start{file, args, environ, ::getpid(), 0};
    // No signal reaches the child before it has put the handlers back.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::clone(&StartTied, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kStackBytes);
    if (pid < 0) {
        *error = cloneError;
        return 0;
    }
    if (start.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = start.error;
        return 0;
    }
    return pid;
}

}  // namespace

namespace utilkit {

HANDLE StartChildProcess(const std::string& file, const std::vector<std::string>& argv, PROCESS_INFORMATION* info,
                         bool endsWithStarter)
{
    if (info) std::memset(info, 0, sizeof *info);
    std::vector<std::string> words = argv.empty() ? std::vector<std::string>{file} : argv;
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = 0;
    if (endsWithStarter)
        pid = SpawnTied(file.c_str(), args.data(), &err);
    else
        err = ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, args.data(), environ);
    if (err != 0 || pid <= 0) {
        errno = err;
        return nullptr;
    }
    auto child = std::make_shared<Child>();
    child->pid = pid;
    Registry& r = R();
    uintptr_t key = 0;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        key = r.next;
        r.next += 8;
        r.processes.emplace(key, std::move(child));
        if (info) r.threadTokens.insert(key + 4);
    }
    if (info) {
        info->hProcess = reinterpret_cast<HANDLE>(key);
        info->hThread = reinterpret_cast<HANDLE>(key + 4);
        info->dwProcessId = static_cast<DWORD>(pid);
        info->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the process id
    }
    return reinterpret_cast<HANDLE>(key);
}

bool ChildExitCode(HANDLE process, DWORD* code)
{
    return QueryExitCode(process, code, false);
}

bool WaitChild(HANDLE process, DWORD* code)
{
    return QueryExitCode(process, code, true);
}

int ChildEndSignal(HANDLE process)
{
    const std::shared_ptr<Child> child = Find(process);
    if (!child) return 0;
    std::lock_guard<std::mutex> guard(child->lock);
    Reap(*child, false);
    return child->endSignal;
}

bool IsChildStopped(HANDLE process)
{
    const std::shared_ptr<Child> child = Find(process);
    if (!child) return false;
    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> guard(child->lock);
        Reap(*child, false);
        if (child->reaped) return false;
        pid = child->pid;
    }
    // The state letter follows the command name, which may hold blanks and
    // parentheses: it comes after the last ')'.
    char text[512];
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

bool TerminateChild(HANDLE process, UINT code)
{
    const std::shared_ptr<Child> child = Find(process);
    if (!child) return false;
    std::lock_guard<std::mutex> guard(child->lock);
    Reap(*child, false);
    if (child->reaped) return false;
    ::kill(child->pid, SIGTERM);
    ::kill(child->pid, SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    while (!child->reaped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kTerminatePoll);
        Reap(*child, false);
    }
    if (!child->reaped) {
        ::kill(child->pid, SIGKILL);
        Reap(*child, true);
    }
    child->exitCode = static_cast<DWORD>(code);
    child->endSignal = 0;
    return true;
}

int TerminateAllChildren()
{
    std::vector<uintptr_t> keys;
    {
        Registry& r = R();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& entry : r.processes) keys.push_back(entry.first);
    }
    int ended = 0;
    for (uintptr_t key : keys)
        if (TerminateChild(reinterpret_cast<HANDLE>(key), 0)) ++ended;
    return ended;
}

std::string FindProgramOnPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* path = std::getenv("PATH");
    const std::string folders = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start) {
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool CloseChildHandle(HANDLE handle, std::function<void(DWORD code)> whenEnded)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    Registry& r = R();
    std::shared_ptr<Child> child;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.threadTokens.erase(key)) return true;
        const auto it = r.processes.find(key);
        if (it == r.processes.end()) return false;
        child = std::move(it->second);
        r.processes.erase(it);
    }
    DWORD code = STILL_ACTIVE;
    pid_t running = 0;
    {
        std::lock_guard<std::mutex> guard(child->lock);
        Reap(*child, false);
        if (child->reaped)
            code = child->exitCode;
        else
            running = child->pid;
    }
    if (!running) {
        if (whenEnded) whenEnded(code);
        return true;
    }
    // Nobody asks after this child any more: a thread of its own waits for
    // its end so that it does not stay behind as a zombie.
    std::thread([pid = running, whenEnded = std::move(whenEnded)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (whenEnded) whenEnded(StatusToCode(status));
    }).detach();
    return true;
}

}  // namespace utilkit
