#include "core/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>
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

namespace {

// One call's items, shared by the calling thread and the pool threads that
// join it.
struct Job {
    const std::function<void(int)>* work = nullptr;
    int count = 0;
    int helpersWanted = 0;  // the pool's lock guards these two
    int helpersJoined = 0;
    int helpersActive = 0;  // and this one: helpers still running items
    std::atomic<int> next{0};
    // An exception (std::bad_alloc above all) may not end a thread of its
    // own: that would end the program. The first one stops the handing out
    // of items and is thrown again on the calling thread once every thread
    // has stopped; items already under way finish.
    std::mutex failureLock;
    std::exception_ptr failure;

    void Run()
    {
        try {
            for (int i = next++; i < count; i = next++) (*work)(i);
        } catch (...) {
            next = count;
            std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) failure = std::current_exception();
        }
    }
};

// Threads kept from call to call: starting a thread and ending it again for
// every call cost more than many a call's work (a quarter of a millisecond
// for four threads on a virtual machine, and a program makes hundreds of
// calls for one panorama). The threads wait for jobs; a call's job is
// offered to as many of them as it wants helpers, and threads are started
// when too few wait. A call nested in an item is a job like any other: its
// caller works on it too, so it never waits for a thread that is busy.
class Pool {
public:
    void Run(Job& job)
    {
        Offer(job);
        job.Run();
        std::unique_lock<std::mutex> lock(m_lock);
        // No more helpers for it; those that joined finish their items.
        const auto queued = std::find(m_jobs.begin(), m_jobs.end(), &job);
        if (queued != m_jobs.end()) m_jobs.erase(queued);
        m_done.wait(lock, [&] { return job.helpersActive == 0; });
    }

private:
    void Offer(Job& job)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs.push_back(&job);
        for (int missing = job.helpersWanted - m_waiting; missing > 0; --missing) {
            try {
                std::thread(&Pool::Serve, this).detach();
                // Counted from its start: the next call starts none for the
                // same need.
                ++m_waiting;
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones there and the caller do the rest
            } catch (const std::bad_alloc&) {
                break;  // nor memory for another one: likewise
            }
        }
        for (int k = 0; k < job.helpersWanted; ++k) m_wake.notify_one();
    }

    void Serve()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_jobs.empty(); });
            --m_waiting;
            Job* job = m_jobs.front();
            if (++job->helpersJoined >= job->helpersWanted) m_jobs.pop_front();
            ++job->helpersActive;
            lock.unlock();
            job->Run();
            lock.lock();
            if (--job->helpersActive == 0) m_done.notify_all();
            ++m_waiting;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::deque<Job*> m_jobs;  // jobs that want more helpers
    int m_waiting = 0;        // threads waiting for a job, or starting to
};

// The process's pool, never destroyed: its threads wait for jobs until the
// process ends. A child made by fork has none of its parent's threads, and
// its copy of the pool's lock may be held by one of them: it starts a pool
// of its own.
std::atomic<Pool*> g_pool{nullptr};

Pool& ThePool()
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { g_pool.store(nullptr); }); });
    Pool* pool = g_pool.load(std::memory_order_acquire);
    if (pool) return *pool;
    auto* fresh = new Pool;
    if (g_pool.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread made it first
    return *pool;
}

}  // namespace

void ForEach(int count, int threads, const std::function<void(int)>& work)
{
    if (count <= 0) return;
    threads = std::clamp(threads, 1, count);
    if (threads == 1) {
        for (int i = 0; i < count; ++i) work(i);
        return;
    }
    Job job;
    job.work = &work;
    job.count = count;
    job.helpersWanted = threads - 1;
    ThePool().Run(job);
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace parallel
