#include "core/parallel_for.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every item is done exactly once, whatever the thread count asked for,
// including more threads than items and none at all.
TEST(ParallelFor, EveryItemExactlyOnce)
{
    struct Case {
        int count, threads;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 8}, Case{7, 1}, Case{7, 0}, Case{7, -3}, Case{5, 16}, Case{1000, 4},
                          Case{1000, 3}}) {
        std::vector<std::atomic<int>> done(static_cast<size_t>(c.count));
        parallel::ForEach(c.count, c.threads, [&](int i) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, c.count);
            ++done[static_cast<size_t>(i)];
        });
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(done[static_cast<size_t>(i)].load(), 1) << "item " << i << " of " << c.count << ", " << c.threads
                                                             << " threads";
    }
}

// The items really run side by side: with four threads asked for, four items
// that each wait for all four to have started all finish.
TEST(ParallelFor, ThreadsRunTheItemsAtOnce)
{
    std::atomic<int> started{0};
    std::mutex lock;
    std::set<std::thread::id> ids;
    parallel::ForEach(4, 4, [&](int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        ++started;
        while (started.load() < 4) std::this_thread::yield();
    });
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(ids.size(), 4u);
}

// An exception out of an item on a thread of the pool (memory running out
// in a worker) reaches the caller as it was thrown, after every thread has
// stopped, and no item is handed out after it; it used to end the program.
TEST(ParallelFor, AnExceptionOnAWorkerThreadReachesTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    constexpr int kCount = 400;
    std::atomic<bool> thrown{false};
    std::atomic<int> calls{0}, running{0}, afterThrow{0};
    auto work = [&](int) {
        ++calls;
        ++running;
        if (thrown) ++afterThrow;
        if (std::this_thread::get_id() != caller && !thrown.exchange(true)) {
            --running;
            throw std::bad_alloc();
        }
        // The caller keeps its first item until a worker has thrown, so
        // that the throw is surely a worker's (a hang guard of 20 s).
        for (int waited = 0; std::this_thread::get_id() == caller && !thrown && waited < 20000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The other items take a while, as a row of real work does.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
    };
    EXPECT_THROW(parallel::ForEach(kCount, 4, work), std::bad_alloc);
    EXPECT_TRUE(thrown.load());
    EXPECT_EQ(running.load(), 0) << "an item still ran when the exception reached the caller";
    EXPECT_LT(calls.load(), kCount) << "items were still handed out after the exception";
    // The handing out stops when the exception reaches the pool, a moment
    // after the item set `thrown`; on a loaded machine the throwing thread may
    // wait some milliseconds in between while the others go on with a few
    // items more. A pool that went on would run nearly all the rest.
    EXPECT_LT(afterThrow.load(), kCount / 4);
}

TEST(ParallelFor, OneThreadRunsOnTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    int order = 0;
    parallel::ForEach(5, 1, [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(i, order++);  // in index order
    });
    EXPECT_EQ(order, 5);
}

// A process whose address space cannot take more thread stacks: the threads
// it cannot have are refused, and the ones started and the calling thread
// still do every item once (the refusal used to end the program). Run in a child process, whose limit
// does not reach this one.
#if !defined(__SANITIZE_ADDRESS__)
TEST(ParallelFor, RefusedThreadsLeaveTheWorkToTheCaller)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20);
        // Only the soft limit is lowered, which any process may do.
        rlimit limit{};
        if (pages <= 0 || getrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? room : std::min(room, limit.rlim_max);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        // More threads than the stacks the runtime keeps for reuse, so
        // that some must be mapped anew and are refused.
        std::vector<std::atomic<int>> done(256);
        parallel::ForEach(256, 64, [&](int i) { ++done[static_cast<size_t>(i)]; });
        for (const std::atomic<int>& d : done)
            if (d.load() != 1) _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// Calls made one after another reuse the threads of the ones before instead
// of starting threads of their own each time (hundreds of calls per
// panorama, each start and end a quarter of a millisecond): the items of 200
// calls run on a few threads, not on hundreds.
TEST(ParallelFor, CallsReuseTheThreadsOfEarlierCalls)
{
    std::mutex lock;
    std::set<pid_t> threads;  // kernel thread ids, which a new thread never shares with an ended one this soon
    for (int call = 0; call < 200; ++call)
        parallel::ForEach(4, 4, [&](int) {
            std::lock_guard<std::mutex> guard(lock);
            threads.insert(gettid());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    EXPECT_GE(threads.size(), 2u);
    EXPECT_LE(threads.size(), 40u) << "threads were started for the calls";
}

// Calls from inside an item, and calls from several threads at once, each
// do every item exactly once and return (a call must never wait for a kept
// thread that is busy with the item that made it).
TEST(ParallelFor, NestedAndSimultaneousCallsEachFinish)
{
    constexpr int kOuter = 8, kInner = 300, kCallers = 4;
    std::vector<std::atomic<int>> done(static_cast<size_t>(kCallers * kOuter * kInner));
    const auto outer = [&](int caller) {
        parallel::ForEach(kOuter, 4, [&](int i) {
            parallel::ForEach(kInner, 4, [&](int j) {
                ++done[static_cast<size_t>((caller * kOuter + i) * kInner + j)];
            });
        });
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) callers.emplace_back(outer, c);
    for (std::thread& t : callers) t.join();
    int wrong = 0;
    for (const std::atomic<int>& d : done) wrong += d.load() != 1;
    EXPECT_EQ(wrong, 0);
}

// A child made by fork has none of its parent's threads: its calls still run
// their items side by side (four items that each wait for all four to have
// started), on threads of its own, instead of waiting for threads it does
// not have.
TEST(ParallelFor, AForkedChildRunsItsCallsOnThreadsOfItsOwn)
{
    parallel::ForEach(8, 4, [](int) {});  // the parent has kept threads
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> started{0};
        parallel::ForEach(4, 4, [&](int) {
            ++started;
            // A hang guard of 5 s per item: run one after another, they fail.
            for (int waited = 0; started.load() < 4 && waited < 5000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        _exit(started.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's items did not run side by side";
}

// A process pinned to some CPUs (taskset, a container's share) runs as many
// threads as it has CPUs: more only take turns on them.
TEST(ParallelFor, HardwareThreadsCountTheCpusThisThreadMayRunOn)
{
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    EXPECT_EQ(parallel::HardwareThreads(1000), CPU_COUNT(&saved));
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(parallel::HardwareThreads(1000), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(ParallelFor, HardwareThreadsStayWithinTheCap)
{
    for (int cap : {-1, 0, 1, 2, 8, 1000}) {
        const int n = parallel::HardwareThreads(cap);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, std::max(1, cap));
    }
}

}  // namespace
