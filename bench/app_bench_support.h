// What the benchmarks that run the headless application as a user would
// share: the application started in a temporary folder with the matcher
// beside it and ended again, pumping its messages until a run is idle, the
// resident memory of the process (and of its children together), and
// Debian's hugin-tools pipeline run by a timed script, and the program's
// start: the heap in huge pages, as the application's own start gives it.
#pragma once

#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_pair.h"
#include "app/stitch/stitch_wiring.h"
#include "app/manager/super_manager.h"
#include "app/shell/fendrake_app.h"
#include "app/shell/stitch_bar.h"
#include "core/huge_pages.h"
#include "core/logger.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/services/dynamic_library.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/prompter.h"
#include "platform/win/frames/runtime.h"
#include "platform/win/window/win_thread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace appbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// With the environment variable `name` set to a level n, the log lines up
// to level n are copied to the standard error, each with its time in
// milliseconds since this call: the run's timeline. Without it the log is off.
inline void CopyLogFromEnv(const char* name)
{
    Logger::setLogOff();
    const char* level = std::getenv(name);
    if (!level) return;
    Logger::setLogLevel(std::atoi(level));
    static Clock::time_point start;
    start = Clock::now();
    Logger::setSink([](int, const std::string& line) {
        std::fprintf(stderr, "log %8.1f: %s\n", Seconds(start, Clock::now()) * 1000, line.c_str());
    });
}

// Pumps until the run is idle; `firstPair`, when given, receives the moment the
// first pair solve began (the end of the matching), else the end.
inline bool PumpUntilIdle(SuperManager& manager, int limitMs, Clock::time_point* firstPair = nullptr)
{
    CStitchBar& bar = *manager.GetStitchBar();
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    bool seen = false;
    win::PumpPendingMessages();
    while (Clock::now() < end) {
        win::PumpPendingMessages();
        if (firstPair && !seen && GetStitchThreadBlock()->busy != 0) {
            *firstPair = Clock::now();
            seen = true;
        }
        if (bar.IsIdle() && !manager.IsWorkerActive() && GetStitchThreadBlock()->busy == 0 &&
            win::RunningWorkerCount() == 0) {
            if (firstPair && !seen) *firstPair = Clock::now();
            return true;
        }
        // As the program's own loop waits: woken by the next message (the
        // stitch's steps come one message after another), at most a
        // millisecond for a worker that ends without one.
        win::MessageQueue::Get().WaitForWork(1);
    }
    return false;
}

inline double PeakRssMb(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// This process's resident peak since the last ResetPeakRss, in MB (0 where
// the kernel keeps none).
inline double PeakRssSinceResetMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Lowers the resident peak to the present size, so that the next stage's
// peak is its own.
inline void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The largest resident memory of this process and its descendants together
// (the matcher program runs beside the application while it matches),
// sampled every 10 ms from /proc while the sampler lives.
class TreeRssSampler {
public:
    TreeRssSampler() : m_thread([this] { Run(); }) {}
    ~TreeRssSampler() { Stop(); }
    double PeakMb()
    {
        Stop();
        return static_cast<double>(m_peakKb) / 1024.0;
    }

private:
    static long RssKb(int pid)
    {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long pages = 0, resident = 0;
        if (!(statm >> pages >> resident)) return 0;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    }
    static void Children(int pid, std::vector<int>& out)
    {
        std::error_code ec;
        // The tasks of a process that ends meanwhile are gone (the folder
        // then fails to read on).
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
             !ec && it != end; it.increment(ec)) {
            std::ifstream list(it->path() / "children");
            for (int child = 0; list >> child;) out.push_back(child);
        }
    }
    static long TreeKb()
    {
        long total = 0;
        std::vector<int> pending{static_cast<int>(getpid())};
        while (!pending.empty()) {
            const int pid = pending.back();
            pending.pop_back();
            total += RssKb(pid);
            Children(pid, pending);
        }
        return total;
    }
    void Run()
    {
        while (!m_stop) {
            m_peakKb = std::max(m_peakKb.load(), TreeKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peakKb{0};
    std::thread m_thread;
};

// The folders of one benchmark run under /tmp: the program folder with the
// matcher linked in, the per-user folders, removed at the end.
class WorkFolder {
public:
    WorkFolder(const char* prefix, const char* matcher)
    {
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_path = pattern;
        std::filesystem::create_directories(Program());
        std::filesystem::create_symlink(matcher, Program() + "/Hollet");
        setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
        setenv("FENDRAKE_APPDATA", (m_path + "/appdata").c_str(), 1);
    }
    ~WorkFolder()
    {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool Made() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string Program() const { return m_path + "/program"; }

private:
    std::string m_path;
};

// The application started as AfxWinMain would, headless, with the stitch
// services of a real run, and ended with its workers when it goes away.
// `questions` receives every message box the run asks.
class HeadlessApp {
public:
    HeadlessApp(const WorkFolder& work, const char* jpegkitLibrary)
        : m_prompter([this](const std::string& what) { m_questions.push_back(what); })
    {
        win::ResetRuntime();
        win::SetPrompter(&m_prompter);
        SetDllDirectoryA(std::filesystem::path(jpegkitLibrary).parent_path().c_str());
        CFendrakeApp::SetProgramDir(work.Program());
        CFendrakeApp::SetSplashTime(0);
        SuperManager::SetWebLinkId(0);
        m_app = std::make_unique<CFendrakeApp>();
        m_app->m_args = {work.Program() + "/Fendrake"};
        m_app->m_pszExeName = "Fendrake";
        m_started = m_app->InitInstance() != FALSE;
        if (!m_started) return;
        LogBase::SetAppDir0Override(work.Program());
        InstallStitchServices();
        ClearMatchingRequest();
    }
    ~HeadlessApp()
    {
        win::JoinWorkerThreads(60000);
        if (m_app->m_pMainWnd) m_app->m_pMainWnd->DestroyWindow();
        LogBase::SetAppDir0Override("");
        win::ResetRuntime();
        win::SetPrompter(nullptr);
        m_app.reset();
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    bool Started() const { return m_started; }
    SuperManager& Manager() { return *GetSuperManager(); }
    const std::vector<std::string>& Questions() const { return m_questions; }

private:
    std::vector<std::string> m_questions;
    win::ScriptedPrompter m_prompter;
    std::unique_ptr<CFendrakeApp> m_app;
    bool m_started = false;
};

// False, the benchmark skipped with an error, when the application did not
// start.
inline bool StartedOrSkip(const HeadlessApp& app, benchmark::State& state)
{
    if (!app.Started()) state.SkipWithError("the application did not start");
    return app.Started();
}

// Runs the hugin-tools `steps` (one shell command each, in the work folder)
// as one timed script: each step's seconds become a counter "hugin <tool>
// s", the whole run's wall time "hugin wall s" and the largest step's peak
// RSS "hugin peak RSS MB". False, the benchmark skipped with an error, when
// a step fails.
inline bool RunHuginScript(benchmark::State& state, const std::string& work, const std::vector<std::string>& steps)
{
    const std::string scriptPath = work + "/hugin.sh", times = work + "/hugin.steps";
    if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fprintf(f, "set -e\ncd '%s'\n", work.c_str());
        std::fprintf(
            f,
            "step() { local t=$(date +%%s%%N); \"$@\"; echo \"$1 $(( ($(date +%%s%%N) - t) / 1000000 ))\" >> '%s'; }\n",
            times.c_str());
        for (const std::string& s : steps) std::fprintf(f, "step %s\n", s.c_str());
        std::fclose(f);
    }
    // Hugin's tools run as a user starts them: without the huge-page setting
    // this program gave itself at its start.
    const std::string command = std::string(hugepages::HeapUsesHugePages() ? "env -u GLIBC_TUNABLES " : "") +
                                "/usr/bin/time -f '%e %M' -o '" + work + "/hugin.time' bash '" + scriptPath + "' > '" +
                                work + "/hugin.log' 2>&1";
    const int status = std::system(command.c_str());
    double wall = 0, rssKb = 0;
    if (FILE* f = std::fopen((work + "/hugin.time").c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf", &wall, &rssKb) != 2) wall = rssKb = 0;
        std::fclose(f);
    }
    if (status != 0) {
        std::fprintf(stderr,
                     "hugin-tools pipeline failed (status %d; package hugin-tools and enblend); see %s/hugin.log\n",
                     status, work.c_str());
        state.SkipWithError("the hugin-tools pipeline failed");
        return false;
    }
    if (FILE* f = std::fopen(times.c_str(), "r")) {
        char tool[64];
        double ms = 0;
        while (std::fscanf(f, "%63s %lf", tool, &ms) == 2)
            state.counters[std::string("hugin ") + tool + " s"] = ms / 1000.0;
        std::fclose(f);
    }
    state.counters["hugin wall s"] = wall;
    state.counters["hugin peak RSS MB"] = rssKb / 1024.0;
    return true;
}

// The main of a benchmark that runs the application: started as the
// application starts (with its heap in huge pages), then the benchmarks.
inline int RunAsTheApplication(int argc, char** argv)
{
    hugepages::RestartWithHugePages(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace appbench
