#include "core/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace parallel {

int HardwareThreads(int cap)
{
    // The CPUs this process may run on (a process pinned to some cores, or a
    // container's share), not every CPU of the machine: threads beyond them
    // only take turns.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    return std::clamp(cores, 1, std::max(1, cap));
}

void ForEach(int count, int threads, const std::function<void(int)>& work)
{
    if (count <= 0) return;
    threads = std::clamp(threads, 1, count);
    if (threads == 1) {
        for (int i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<int> next{0};
    // An exception (std::bad_alloc above all) may not end a thread of its
    // own: that would end the program. The first one stops the handing out
    // of items and is thrown again on the calling thread once every thread
    // has stopped; items already under way finish.
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (int i = next++; i < count; i = next++) work(i);
        } catch (...) {
            next = count;
            std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and this one do the rest.
    } catch (const std::bad_alloc&) {
        // Nor memory for another one: likewise.
    }
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel
