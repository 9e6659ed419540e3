// The application in a process of its own (stitch_fault_child.cpp) on the
// tests' ring: stopped by SIGTERM or SIGINT while its matcher or its
// blender (the stand-in, stand_in_matcher.cpp) keeps it waiting, killed
// outright and started again, and blending under an address-space limit.
// Checked from outside: how the program ended, and that no process, no
// shared-memory channel and no temporary file of the run stays behind.
#include "app/stitch/tests/fault_ring.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace fault_ring;

class StitchStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"program", "photos", "tmp", "config", "data", "appdata"})
            std::filesystem::create_directories(m_home.file(folder));
    }

    void Install(const std::string& program)
    {
        std::filesystem::create_symlink(STAND_IN_MATCHER, m_home.file("program/" + program));
    }

    // Starts the child program; its output goes to HOME/out.txt, with
    // `echoLog` its log's lines too.
    pid_t Spawn(const std::vector<std::string>& words, const std::string& standIn, bool echoLog = false)
    {
        const std::map<std::string, std::string> own = {
            {"TMPDIR", m_home.file("tmp")},
            {"STAND_IN_DIR", m_home.path().string()},
            {"STAND_IN_MATCHER", standIn},
            {"XDG_CONFIG_HOME", m_home.file("config")},
            {"XDG_DATA_HOME", m_home.file("data")},
            {"FENDRAKE_APPDATA", m_home.file("appdata")},
        };
        // The child's own folders in place of any this process has set: a
        // name given twice is read where it comes first.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!own.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
        }
        for (const auto& [key, value] : own) env.push_back(key + "=" + value);
        if (echoLog) env.push_back("FENDRAKE_LOG=1");  // the log's lines on standard error
        std::vector<std::string> args = {FAULT_CHILD};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_home.file("out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, FAULT_CHILD, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        return error == 0 ? pid : 0;
    }

    // The child's status once it ended; false when it did not within 60 s.
    static bool Reap(pid_t pid, int& status)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the stand-in has written its process id (it has started
    // and the program waits for it); 0 after 60 s without.
    int StandInPid(const std::string& program)
    {
        const std::string path = m_home.file(program + ".pid");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(path);
            int pid = 0;
            if ((in >> pid) && pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // A process is over when it is gone or a zombie (whoever inherited it
    // reaps it); false when it still runs after 60 s.
    static bool Ends(int pid)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            const std::string stat = ProcStat(std::to_string(pid));
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z')) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string Output() const { return testkit::ReadText(m_home.file("out.txt")); }

    testkit::TempDir m_home;
};

}  // namespace

TEST_F(StitchStopTest, ASignalWhileTheProgramWaitsEndsItAndLeavesNothingBehind)
{
    struct Case {
        const char* what;
        const char* mode;
        const char* program;  // the stand-in's name: what the program waits for
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM while matching", "stitch", "Hollet", SIGTERM},
        {"Ctrl+C (SIGINT) while matching", "stitch", "Hollet", SIGINT},
        {"SIGTERM while blending", "blend", "Swelder", SIGTERM},
        // The terminal or the session closing: as SIGTERM. It used to end
        // the program at once, its private folder left with the chips.
        {"SIGHUP while blending", "blend", "Swelder", SIGHUP},
        {"SIGHUP while matching", "stitch", "Hollet", SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_home.file(std::string(c.program) + ".pid"));
        std::filesystem::remove(m_home.file("program/" + std::string(c.program)));
        Install(c.program);
        const std::set<int> children = ChildrenOf(getpid());
        const pid_t child = Spawn({c.mode, m_home.path().string()}, "quiet 0", true);
        ASSERT_GT(child, 0);
        const int standIn = StandInPid(c.program);
        ASSERT_GT(standIn, 0) << Output();
        // The program has made its channel and, for the blend, its files:
        // the chips in its private folder.
        EXPECT_EQ(ShmChannels(child).size(), 1u);
        if (std::string(c.mode) == "blend") {
            EXPECT_EQ(Names(m_home.file("tmp"), "fendrake-" + std::to_string(child) + "-").size(), 1u);
            EXPECT_FALSE(FilesBelow(m_home.file("tmp")).empty());
        }
        ASSERT_EQ(kill(child, c.signal), 0);
        int status = 0;
        ASSERT_TRUE(Reap(child, status)) << Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)))
            << "\n" << Output();
        // Said in the log, which FENDRAKE_LOG echoes; nothing on standard output.
        EXPECT_NE(Output().find("] CMainFrame::OnStopRequested: ending on signal " + std::to_string(c.signal)),
                  std::string::npos)
            << Output();
        EXPECT_EQ(Output().find("MESSAGE"), std::string::npos) << "a stopping program asks nothing:\n" << Output();
        EXPECT_TRUE(Ends(standIn)) << "the " << c.program << " stand-in outlived the program";
        EXPECT_TRUE(ShmChannels(child).empty()) << *ShmChannels(child).begin();
        EXPECT_TRUE(Names(m_home.file("tmp")).empty()) << *Names(m_home.file("tmp")).begin();
        EXPECT_EQ(ChildrenOf(getpid()), children);
    }
}

TEST_F(StitchStopTest, AKilledProgramTakesItsMatcherAlongAndTheNextStartRemovesItsChannel)
{
    Install("Hollet");
    // Channels that are not the program's to remove: one of a process that
    // runs (this one), one of a name the program does not make.
    const std::string alive = "QuorvaneShm20240501_120000_000_0_" + std::to_string(getpid());
    const std::string foreign = "QuorvaneShmNotATimeText_1";
    for (const std::string& name : {alive, foreign}) std::ofstream("/dev/shm/" + name) << "x";

    const pid_t child = Spawn({"stitch", m_home.path().string()}, "quiet 0");
    ASSERT_GT(child, 0);
    const int standIn = StandInPid("Hollet");
    ASSERT_GT(standIn, 0) << Output();
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(Reap(child, status));
    EXPECT_TRUE(WIFSIGNALED(status));
    // Nothing could clean up, but the matcher did not stay.
    EXPECT_TRUE(Ends(standIn)) << "the matcher outlived the program that started it";
    ASSERT_EQ(ShmChannels(child).size(), 1u) << "the killed program's channel";

    const pid_t next = Spawn({"start", m_home.path().string()}, "");
    ASSERT_GT(next, 0);
    ASSERT_TRUE(Reap(next, status)) << Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    EXPECT_TRUE(ShmChannels(child).empty()) << "the killed program's channel is still there";
    for (const std::string& name : {alive, foreign}) {
        EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << name << " was not the program's to remove";
        std::filesystem::remove("/dev/shm/" + name);
    }
}

// A program killed during an elastic blend leaves its private folder with
// the chips; the next start removes it. A running process's folder, and
// names of another form, stay.
TEST_F(StitchStopTest, TheNextStartRemovesTheKilledProgramsPrivateFolder)
{
    Install("Swelder");
    const pid_t child = Spawn({"blend", m_home.path().string()}, "quiet 0");
    ASSERT_GT(child, 0);
    const int standIn = StandInPid("Swelder");
    ASSERT_GT(standIn, 0) << Output();
    // The program's private folder, the only thing in its temporary folder.
    const std::string tmp = m_home.file("tmp");
    ASSERT_EQ(Names(tmp).size(), 1u);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_TRUE(Reap(child, status));
    EXPECT_TRUE(Ends(standIn));
    ASSERT_FALSE(FilesBelow(tmp).empty()) << "the killed program's chips";

    const std::set<std::string> kept = {"fendrake-" + std::to_string(getpid()) + "-a1B2c3", "fendrake-Zz9Yy8",
                                        "fendrake-" + std::to_string(child) + "-abc", "fendrakes"};
    for (const std::string& name : kept) {
        std::filesystem::create_directories(tmp + "/" + name);
        std::ofstream(tmp + "/" + name + "/x") << "x";
    }
    const pid_t next = Spawn({"start", m_home.path().string()}, "");
    ASSERT_GT(next, 0);
    ASSERT_TRUE(Reap(next, status)) << Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    EXPECT_EQ(Names(tmp), kept);
}

TEST_F(StitchStopTest, UnderAnAddressSpaceLimitTheBlendIsWholeOrStopsWithAMessageAndThePreview)
{
    if (FAULT_CHILD_SANITIZED)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an address-space "
                        "limit cannot work under it; this case runs in the Release build";
    // The slider's largest output scale, 2: the panorama is 3156 x 447
    // pixels (4 MB), each frame's projection 640 x 480.
    const char* scale = "2";
    auto run = [&](long megabytes, std::map<std::string, std::string>& out) {
        const pid_t child = Spawn({"limit", m_home.path().string(), megabytes < 0 ? "none" : std::to_string(megabytes),
                                   scale},
                                  "");
        int status = 0;
        if (child <= 0 || !Reap(child, status)) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << megabytes << " MB: " << (WIFSIGNALED(status) ? "crashed, signal " + std::to_string(WTERMSIG(status))
                                                            : "exit status " + std::to_string(WEXITSTATUS(status)))
            << "\n" << Output();
        std::istringstream lines(Output());
        std::string line;
        out.clear();
        while (std::getline(lines, line)) {
            const size_t space = line.find(' ');
            if (space != std::string::npos) out[line.substr(0, space)] += line.substr(space + 1);
        }
        return true;
    };
    std::map<std::string, std::string> whole;
    ASSERT_TRUE(run(-1, whole));
    ASSERT_EQ(whole.count("MESSAGE"), 0u) << whole["MESSAGE"];
    ASSERT_NE(whole["MAP"], whole["PREVIEW"]);
    int stopped = 0, completed = 0;
    for (long megabytes : {2, 6, 12, 16, 64}) {
        SCOPED_TRACE(megabytes);
        std::map<std::string, std::string> out;
        ASSERT_TRUE(run(megabytes, out));
        EXPECT_EQ(out["TEMP"], "0") << "temporary files left";
        if (out.count("MESSAGE")) {
            ++stopped;
            EXPECT_TRUE(out["MESSAGE"].starts_with("There is not enough memory for ") ||
                        out["MESSAGE"].starts_with("Blending failed"))
                << out["MESSAGE"];
            EXPECT_EQ(out["MAP"], out["PREVIEW"]) << "the map is not the preview after a stopped blend";
            EXPECT_EQ(out["PREVIEWSTAGE"], "1");
        } else {
            ++completed;
            EXPECT_EQ(out["MAP"], whole["MAP"]) << "the panorama came out different, and nobody was told";
        }
        std::printf("%4ld MB more address space: %s\n", megabytes,
                    out.count("MESSAGE") ? out["MESSAGE"].c_str() : "the whole panorama");
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(completed, 0);
}

// Memory runs out in the worker threads of the blend (every allocation off
// the user-interface thread fails): the exception reaches the blend on the
// user-interface thread, which stops with its message about the frame's
// projection and shows the preview again. It used to end the program
// (std::terminate out of a worker), leaving the blend's files behind.
TEST_F(StitchStopTest, MemoryRunningOutInTheBlendsWorkerThreadsStopsItWithAMessage)
{
    const pid_t child = Spawn({"workers", m_home.path().string()}, "");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(Reap(child, status)) << Output();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "crashed, signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)))
        << "\n" << Output();
    std::map<std::string, std::string> out;
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(0, space)] += line.substr(space + 1);
    }
    ASSERT_NE(out["REFUSED"], "0") << "no worker thread asked for memory: the blend ran on one thread\n" << Output();
    // Which frame's projection meets the refusal first depends on which
    // thread took it: any of the eight, named with its number.
    EXPECT_TRUE(out["MESSAGE"].starts_with("There is not enough memory for the projection of image ") &&
                out["MESSAGE"].find(" of 8 onto the panorama (") != std::string::npos)
        << out["MESSAGE"];
    EXPECT_EQ(out["MAP"], out["PREVIEW"]) << "the map is not the preview after a stopped blend";
    EXPECT_EQ(out["PREVIEWSTAGE"], "1");
    EXPECT_EQ(out["TEMP"], "0") << "temporary files left";
}
