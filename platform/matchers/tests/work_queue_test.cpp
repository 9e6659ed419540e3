// The matchers' work queue: searches in file order, each pair handed out once
// and only after both its images were searched, ahead of searches still
// waiting; unreadable-image reports in file order; Stop frees waiting threads;
// a task that fails stops every thread.
#include "platform/matchers/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

std::string Name(const WorkQueue::Task& t)
{
    if (t.kind == WorkQueue::Kind::kNone) return "end";
    return (t.kind == WorkQueue::Kind::kSearch ? "S" : "M") + std::to_string(t.index);
}

// One thread takes the tasks in the order the queue hands them out.
TEST(WorkQueue, OneThreadMatchesEachPairAsSoonAsItsImagesAreSearched)
{
    struct Case {
        const char* what;
        int images;
        Pairs pairs;
        std::vector<std::string> order;
    } cases[] = {
        // "*": handed out when every image had been searched.
        {"consecutive", 4, {{0, 1}, {1, 2}, {2, 3}}, {"S0", "S1", "M0", "S2", "M1", "S3", "M2*", "end*"}},
        {"closed loop", 3, {{0, 1}, {1, 2}, {2, 0}}, {"S0", "S1", "M0", "S2", "M1*", "M2*", "end*"}},
        {"all pairs", 3, {{0, 1}, {0, 2}, {1, 2}}, {"S0", "S1", "M0", "S2", "M1*", "M2*", "end*"}},
        {"no pairs", 2, {}, {"S0", "S1", "end*"}},
    };
    for (const Case& c : cases) {
        std::vector<int> reported;
        WorkQueue queue(c.images, c.pairs, [&](int k) { reported.push_back(k); });
        std::vector<std::string> order;
        for (;;) {
            const WorkQueue::Task t = queue.Next();
            order.push_back(Name(t) + (queue.AllSearched() ? "*" : ""));
            if (t.kind == WorkQueue::Kind::kNone) break;
            if (t.kind == WorkQueue::Kind::kSearch) queue.Searched(t.index);
        }
        EXPECT_EQ(order, c.order) << c.what;
        std::vector<int> all;
        for (int k = 0; k < c.images; ++k) all.push_back(k);
        EXPECT_EQ(reported, all) << c.what;
    }
}

// Searches finishing out of order: the later images' searches end first.
// No pair is handed out before both its images are searched, every task is
// handed out once, and the reports still come in file order, each after its
// image's search.
TEST(WorkQueue, ThreadsFinishingOutOfOrderKeepEveryRule)
{
    const int images = 12;
    Pairs pairs;
    for (int i = 0; i < images; ++i)
        for (int j = i + 1; j < images; ++j) pairs.emplace_back(i, j);
    std::vector<std::atomic<int>> searchedTimes(images), matchedTimes(pairs.size());
    std::vector<std::atomic<bool>> done(images);
    std::atomic<int> early{0}, reportedBeforeDone{0};
    std::vector<int> reported;
    WorkQueue queue(images, pairs, [&](int k) {
        if (!done[static_cast<size_t>(k)]) ++reportedBeforeDone;
        reported.push_back(k);
    });
    auto work = [&] {
        for (WorkQueue::Task t = queue.Next(); t.kind != WorkQueue::Kind::kNone; t = queue.Next()) {
            const size_t k = static_cast<size_t>(t.index);
            if (t.kind == WorkQueue::Kind::kSearch) {
                ++searchedTimes[k];
                std::this_thread::sleep_for(std::chrono::milliseconds(2 * (images - t.index)));
                done[k] = true;
                queue.Searched(t.index);
            } else {
                ++matchedTimes[k];
                if (!done[static_cast<size_t>(pairs[k].first)] || !done[static_cast<size_t>(pairs[k].second)]) ++early;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    for (int k = 0; k < images; ++k) EXPECT_EQ(searchedTimes[static_cast<size_t>(k)], 1) << "image " << k;
    for (size_t k = 0; k < pairs.size(); ++k) EXPECT_EQ(matchedTimes[k], 1) << "pair " << k;
    EXPECT_EQ(early, 0);
    EXPECT_EQ(reportedBeforeDone, 0);
    std::vector<int> all;
    for (int k = 0; k < images; ++k) all.push_back(k);
    EXPECT_EQ(reported, all);
}

// A thread waiting for a pair whose search never ends (the run was
// cancelled) returns when the queue stops, and so does every later call.
TEST(WorkQueue, StopFreesAThreadWaitingForAPair)
{
    WorkQueue queue(2, {{0, 1}}, [](int) {});
    ASSERT_EQ(Name(queue.Next()), "S0");
    ASSERT_EQ(Name(queue.Next()), "S1");
    queue.Searched(0);
    std::atomic<bool> returned{false};
    std::string got;
    std::thread waiter([&] {
        got = Name(queue.Next());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);  // image 1 is still being searched
    queue.Stop();
    waiter.join();
    EXPECT_EQ(got, "end");
    EXPECT_EQ(Name(queue.Next()), "end");
}

// A task that throws, as a search does when memory runs out: every thread
// returns, those waiting for a pair of the failed image included, the failed
// thread with the exception; the queue names the task, and images after the
// failure are no longer reported. A queue whose threads still wait after ten
// seconds has hung: it is stopped so that the test can end.
TEST(WorkQueue, ATaskThatFailsEndsTheRunForEveryThread)
{
    struct Case {
        const char* what;
        int threads;
        std::string failing;  // the task that throws
        bool badAlloc;        // std::bad_alloc, else another exception
    } cases[] = {
        {"a search, one thread", 1, "S1", true},
        {"a search, threads waiting for its pairs", 4, "S1", true},
        {"the last search", 4, "S5", false},
        {"a match", 4, "M2", true},
    };
    const int images = 6;
    const Pairs pairs = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> reported;
        WorkQueue queue(images, pairs, [&](int k) { reported.push_back(k); });
        std::atomic<int> returned{0}, threw{0};
        auto work = [&] {
            try {
                queue.Serve([&](const WorkQueue::Task& t) {
                    // The others wait in Next while the failing one runs.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (Name(t) != c.failing) return;
                    if (c.badAlloc) throw std::bad_alloc();
                    throw std::runtime_error("no");
                });
            } catch (const std::bad_alloc&) {
                if (c.badAlloc) ++threw;
            } catch (const std::runtime_error&) {
                if (!c.badAlloc) ++threw;
            }
            ++returned;
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) threads.emplace_back(work);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (returned < c.threads && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(returned, c.threads) << "threads still wait for a task after the failure";
        queue.Stop();
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(threw, 1);
        EXPECT_EQ(Name(queue.Failed()), c.failing);
        EXPECT_EQ(Name(queue.Next()), "end");
        if (c.failing[0] == 'S') {
            const int failed = c.failing[1] - '0';
            for (int k : reported) EXPECT_LT(k, failed) << "image " << k << " reported after the failure";
        }
    }
}

// A run without a failure names none.
TEST(WorkQueue, ARunWithoutAFailureNamesNone)
{
    WorkQueue queue(3, {{0, 1}, {1, 2}}, [](int) {});
    std::vector<std::string> order;
    queue.Serve([&](const WorkQueue::Task& t) { order.push_back(Name(t)); });
    EXPECT_EQ(order, (std::vector<std::string>{"S0", "S1", "M0", "S2", "M1"}));
    EXPECT_EQ(Name(queue.Failed()), "end");
}

}  // namespace
