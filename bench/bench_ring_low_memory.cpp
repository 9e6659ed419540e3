// The ring of 8 views 2880 x 2160 (ring_views.h) through the headless
// application with the real Hollet, Stitch then Blend, in a process of its
// own whose address space is limited as `ulimit -v` limits it. The argument
// is the limit in MB. Each run must end within 60 s with a panorama or with
// a message to the user; the counters say how many runs of the limit did
// (panorama, message), ended with neither (silent), were still running
// after 60 s and were killed (hang), or ended by a signal or an exit code
// other than 0 (crash), and the longest run's seconds. The messages are
// printed on standard error, each with its count.
//
// RING_LOW_MEMORY_RUNS sets the runs per limit (32), RING_LOW_MEMORY_JOBS
// how many run at once (2: the machine is often shared).
#include "bench/app_bench_support.h"
#include "bench/ring_views.h"

#include "app/manager/super_manager.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "imaging/image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 2880;
constexpr auto kRunLimit = std::chrono::seconds(60);

std::string g_self;  // this program, for the runs

int EnvInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// One run, in the process the limit applies to: the views of `folder`
// stitched and blended; prints "PANORAMA", "MESSAGE <text>" for each
// message box, or "SILENT".
int RunOnce(const std::string& folder)
{
    std::vector<std::string> paths;
    for (int k = 0; k < ringviews::kViews; ++k) paths.push_back(folder + "/view" + std::to_string(k) + ".jpg");
    // Inside the views' folder (a WorkFolder's prefix is a name in /tmp),
    // which the benchmark removes: a run killed as hung cannot remove its
    // own.
    const std::string inViews = folder.substr(std::string("/tmp/").size()) + "/run";
    const appbench::WorkFolder work(inViews.c_str(), HOLLET_PROGRAM);
    if (!work.Made()) return 3;
    Logger::setLogOff();
    appbench::HeadlessApp app(work, JPEGKIT_LIBRARY);
    if (!app.Started()) return 4;
    SuperManager& manager = app.Manager();
    for (const std::string& p : paths) manager.AddImageFrame(new Image(64, 48, 3), p.c_str(), nullptr);
    manager.GetStitchSettings()->focalType = 0;
    manager.GetImageTray()->GetHost()->SetLoop(true);
    manager.GetStitchBar()->PostMessage(WM_COMMAND, CStitchBar::kStitch, 0);
    appbench::PumpUntilIdle(manager, 3600000);
    if (app.Questions().empty()) {
        manager.GetStitchBar()->PostMessage(WM_COMMAND, CStitchBar::kBlend, 0);
        appbench::PumpUntilIdle(manager, 3600000);
    }
    for (const std::string& q : app.Questions()) {
        std::string line = q;
        std::replace(line.begin(), line.end(), '\n', '|');
        std::printf("MESSAGE %s\n", line.c_str());
    }
    if (app.Questions().empty()) std::printf((manager.GetFlags() & kFlagBlendStage) ? "PANORAMA\n" : "SILENT\n");
    std::fflush(stdout);
    return 0;
}

struct Run {
    pid_t pid = 0;
    std::string output;
    std::chrono::steady_clock::time_point started;
};

// Starts a run under the limit, its output into `output`, in a process group
// of its own (so that a hung run's matcher goes with it).
pid_t StartRun(const std::string& folder, long limitMb, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
    const rlim_t bytes = static_cast<rlim_t>(limitMb) << 20;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    ::execl(g_self.c_str(), g_self.c_str(), "--run", folder.c_str(), nullptr);
    ::_exit(127);
}

void BM_RingUnderAddressSpaceLimit(benchmark::State& state)
{
    const long limitMb = state.range(0);
    const appbench::WorkFolder views("fendrake_ring_views", HOLLET_PROGRAM);
    std::vector<std::string> paths;
    std::string why;
    if (!views.Made() || !ringviews::RenderRing(kWidth, views.Path(), paths, why)) {
        state.SkipWithError(why.empty() ? "no temporary folder" : why.c_str());
        return;
    }
    const int runs = EnvInt("RING_LOW_MEMORY_RUNS", 32), jobs = EnvInt("RING_LOW_MEMORY_JOBS", 2);
    std::map<std::string, int> outcomes, messages;
    double longest = 0;
    for (auto _ : state) {
        std::vector<Run> running;
        int started = 0;
        while (started < runs || !running.empty()) {
            while (started < runs && static_cast<int>(running.size()) < jobs) {
                Run run;
                run.output = views.Path() + "/run" + std::to_string(started++) + ".txt";
                run.started = std::chrono::steady_clock::now();
                run.pid = StartRun(views.Path(), limitMb, run.output);
                running.push_back(run);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (auto it = running.begin(); it != running.end();) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - it->started).count();
                int status = 0;
                const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
                std::string outcome;
                if (done == 0 && seconds < std::chrono::duration<double>(kRunLimit).count()) {
                    ++it;
                    continue;
                }
                if (done == 0) {
                    ::kill(-it->pid, SIGKILL);
                    ::waitpid(it->pid, &status, 0);
                    outcome = "hang";
                } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    outcome = "crash";
                    std::fprintf(stderr, "%ld MB: run ended %s %d\n", limitMb,
                                 WIFSIGNALED(status) ? "by signal" : "with status",
                                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                } else {
                    std::ifstream in(it->output);
                    std::string line;
                    outcome = "silent";
                    while (std::getline(in, line)) {
                        if (line == "PANORAMA") outcome = "panorama";
                        if (line.starts_with("MESSAGE ")) {
                            outcome = "message";
                            ++messages[line.substr(8)];
                        }
                    }
                }
                ++outcomes[outcome];
                longest = std::max(longest, seconds);
                it = running.erase(it);
            }
        }
    }
    for (const char* outcome : {"panorama", "message", "silent", "hang", "crash"})
        state.counters[outcome] = outcomes[outcome];
    state.counters["longest s"] = longest;
    for (const auto& [text, count] : messages) std::fprintf(stderr, "%ld MB, %d x: %s\n", limitMb, count, text.c_str());
}
BENCHMARK(BM_RingUnderAddressSpaceLimit)
    ->Arg(350)
    ->Arg(400)
    ->Arg(450)
    ->Arg(500)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// "--run FOLDER": one run (what the benchmark starts under each limit);
// otherwise the benchmarks.
int main(int argc, char** argv)
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return RunOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
