// The processes a test waits for, found by what their command line names:
// a process that ends, or is reaped, while it is looked at is gone, never an
// error; a zombie names nothing and does not run; one that runs is found
// every time.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A child that waits for the end of a pipe, then ends: with `marker`, a
// shell whose command line names it; without, a copy of this program.
class WaitingChild {
public:
    explicit WaitingChild(const char* marker = nullptr)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[0], 0);
            if (marker) ::execl("/bin/sh", "sh", "-c", "read line", marker, static_cast<char*>(nullptr));
            // Not the other children's pipes: they end when theirs closes.
            ::close_range(3, ~0u, 0);
            char byte;
            while (::read(0, &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        m_writer = fds[1];
    }
    ~WaitingChild()
    {
        Release();
        Reap();
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;
    int Pid() const { return m_pid; }
    // Lets the child end.
    void Release()
    {
        if (m_writer >= 0) ::close(m_writer);
        m_writer = -1;
    }
    // Waits until it has ended, leaving it a zombie.
    bool AwaitEnd() const
    {
        siginfo_t info{};
        return m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) == 0;
    }
    void Reap()
    {
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_pid = -1;
    int m_writer = -1;
};

// A child that ends as it starts, a zombie until it is reaped.
pid_t EndedChild()
{
    const pid_t pid = ::vfork();
    if (pid == 0) ::_exit(0);
    return pid;
}

bool Names(const std::vector<int>& pids, int pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Until `found` says yes of ProcessesNaming(part), a minute at the most
// (a shell's start on a loaded machine).
template <typename Found>
bool FoundWithin(const std::string& part, Found found)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!found(testkit::ProcessesNaming(part))) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(ProcessesNaming, FindsARunningChildAndNotAZombie)
{
    const testkit::TempDir folder;
    const std::string marker = folder.path().string();
    WaitingChild running(marker.c_str()), ending(marker.c_str());
    ASSERT_GT(running.Pid(), 0);
    ASSERT_GT(ending.Pid(), 0);
    ASSERT_TRUE(FoundWithin(marker, [&](const std::vector<int>& pids) {
        return Names(pids, running.Pid()) && Names(pids, ending.Pid());
    })) << "the shells naming the marker were not found";
    ending.Release();
    ASSERT_TRUE(ending.AwaitEnd());
    const std::vector<int> found = testkit::ProcessesNaming(marker);
    EXPECT_EQ(found, std::vector<int>{running.Pid()}) << "the zombie " << ending.Pid() << " was counted";
    EXPECT_TRUE(testkit::ProcessesNaming(marker + "-not-named").empty());
    EXPECT_TRUE(testkit::ProcessRuns(running.Pid()));
    EXPECT_FALSE(testkit::ProcessRuns(ending.Pid())) << "a zombie runs";
    const int reaped = ending.Pid();
    ending.Reap();
    EXPECT_FALSE(testkit::ProcessRuns(reaped)) << "a reaped child runs";
}

TEST(ProcessesNaming, ChildrenEndingAndReapedAroundItAreGoneNotAnError)
{
    const testkit::TempDir folder;
    const std::string marker = folder.path().string();
    WaitingChild stays(marker.c_str());
    ASSERT_GT(stays.Pid(), 0);
    ASSERT_TRUE(FoundWithin(marker, [&](const std::vector<int>& pids) { return Names(pids, stays.Pid()); }));

    // Batches of children reaped at once, while lists are made on four
    // threads: each list reads the files of the children reaped meanwhile.
    // The first child of a batch runs a shell naming the marker until it is
    // let go; the others end as they start, and wait as zombies.
    constexpr int kBatches = 60, kBatch = 50, kListers = 8;
    std::atomic<bool> done{false}, failed{false};
    std::set<int> shortLived;
    int batches = 0;
    std::thread churn([&] {
        for (; batches < kBatches && !failed; ++batches) {
            std::vector<std::unique_ptr<WaitingChild>> named;
            std::vector<pid_t> ended;
            for (int i = 0; i < kBatch; ++i) {
                if (i == 0) {
                    named.push_back(std::make_unique<WaitingChild>(marker.c_str()));
                    shortLived.insert(named.back()->Pid());
                } else if (const pid_t pid = EndedChild(); pid > 0) {
                    ended.push_back(pid);
                }
            }
            for (auto& child : named) child->Release();
            for (const pid_t pid : ended) ::waitpid(pid, nullptr, 0);
            for (auto& child : named) child->Reap();
        }
        done = true;
    });
    struct Lister {
        int lists = 0, missed = 0;
        std::string error;
        std::vector<int> strangers;
    };
    std::vector<Lister> listers(kListers);
    std::vector<std::thread> threads;
    for (Lister& l : listers)
        threads.emplace_back([&] {
            do {
                try {
                    const std::vector<int> pids = testkit::ProcessesNaming(marker);
                    ++l.lists;
                    l.missed += !Names(pids, stays.Pid());
                    for (const int pid : pids)
                        if (pid != stays.Pid()) l.strangers.push_back(pid);
                } catch (const std::exception& e) {
                    l.error = e.what();
                    failed = true;
                }
            } while (!done && l.error.empty());
        });
    for (std::thread& t : threads) t.join();
    churn.join();
    int lists = 0;
    for (const Lister& l : listers) {
        lists += l.lists;
        EXPECT_EQ(l.error, "") << "a child that ended while it was read was an error";
        EXPECT_EQ(l.missed, 0) << "the running child was missing from " << l.missed << " of " << l.lists << " lists";
        for (const int pid : l.strangers) EXPECT_TRUE(shortLived.count(pid)) << pid << " does not name the marker";
        EXPECT_GT(l.lists, 0);
    }
    std::printf("%d lists while %d children started and ended\n", lists, batches * kBatch);
}

TEST(ReadText, AProcessReapedBetweenOpenAndReadReadsAsEmpty)
{
    WaitingChild child;
    ASSERT_GT(child.Pid(), 0);
    // Opened while the child runs; read again through this process's own
    // descriptor once the child is reaped.
    const int fd = ::open(("/proc/" + std::to_string(child.Pid()) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    child.Release();
    child.Reap();
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    std::string text = "unread";
    testkit::Bytes bytes{1};
    EXPECT_NO_THROW(text = testkit::ReadText(opened));
    EXPECT_NO_THROW(bytes = testkit::ReadBytes(opened));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(bytes.empty());
    ::close(fd);
}
