/*
 * Keeps every worker made by AfxBeginThread in one registry of CWinThread pointers under one
 * mutex. AfxBeginThread first reaps the workers that have ended, then registers the new object
 * and, unless CREATE_SUSPENDED is given, starts a std::thread. That thread runs the procedure,
 * stores the exit code and sets the finished flag. Wait and JoinWorkerThreads poll that flag; on
 * the user-interface thread they handle sent messages between polls. Because reaping deletes
 * auto-delete objects that have ended, such a pointer may dangle after any later AfxBeginThread or
 * JoinWorkerThreads call.
 */
#include "platform/win/window/win_thread.h"

#include "core/logger.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

class WorkerRegistry {
public:
    static WorkerRegistry& Get()
    {
        // The registry is allocated once and never freed, so it stays usable while other static
        // objects are destroyed at exit.
        static WorkerRegistry* registry = new WorkerRegistry();  // lives for the process
        return *registry;
    }

    void Add(CWinThread* thread)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.push_back(thread);
    }

    void Finished()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_finishedCount;
        }
        m_changed.notify_all();
        // A user-interface thread waiting for workers wakes up too.
        win::MessageQueue::Get().Wake();
    }

    int Running()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only started threads that have not ended are counted: a CREATE_SUSPENDED thread that was
        // never resumed does not hold up JoinWorkerThreads.
        return static_cast<int>(std::count_if(m_threads.begin(), m_threads.end(),
                                              [](CWinThread* t) { return t->m_started && !t->IsFinished(); }));
    }

    // The thread object is assigned under the lock, so that a reaper that
    // sees the thread finished also sees it joinable.
    void Start(CWinThread* thread)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (thread->m_started) return;
        thread->m_thread = std::thread([thread] { thread->Run(); });
        thread->m_started = true;
    }

    // Joins the finished threads and deletes those that delete themselves.
    void Reap(bool all)
    {
        std::vector<CWinThread*> done;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The predicate is true for the entries to keep, so partition moves the ones to reap
            // to the tail. With all set, every entry is taken, including running ones (the join
            // then waits for them) and unstarted ones (not joinable, only deleted).
            auto keep = std::partition(m_threads.begin(), m_threads.end(),
                                       [&](CWinThread* t) { return !((t->m_started && t->IsFinished()) || all); });
            done.assign(keep, m_threads.end());
            m_threads.erase(keep, m_threads.end());
        }
        // Joining and deleting happen outside the lock, since a thread being joined may still need
        // the lock in Finished.
        for (CWinThread* t : done) {
            if (t->m_thread.joinable()) t->m_thread.join();
            if (t->m_bAutoDelete) delete t;
        }
    }

    void Remove(CWinThread* thread)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The destructor calls this, so the registry never keeps a pointer to a deleted object.
        m_threads.erase(std::remove(m_threads.begin(), m_threads.end(), thread), m_threads.end());
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CWinThread*> m_threads;
    uint64_t m_finishedCount = 0;
};

namespace {
// The counters are atomic because threads may be created from any thread; each object gets its own
// handle value and id.
std::atomic<uintptr_t> g_nextThreadHandle{0x9000};
std::atomic<DWORD> g_nextThreadId{1};
}  // namespace

CWinThread::CWinThread(AFX_THREADPROC proc, void* param, int priority)
    : m_proc(proc), m_param(param), m_priority(priority)
{
    m_hThread = reinterpret_cast<HANDLE>(g_nextThreadHandle.fetch_add(4));
    m_nThreadID = g_nextThreadId.fetch_add(1);
}

CWinThread::~CWinThread()
{
    WorkerRegistry::Get().Remove(this);
    // A std::thread destroyed while still joinable ends the program, so the destructor waits for
    // the thread here.
    if (m_thread.joinable()) m_thread.join();
}

void CWinThread::Run()
{
    // The exit code is stored before the finished flag, so anyone who sees IsFinished true reads
    // the final code.
    m_exitCode = m_proc(m_param);
    m_finished = true;
    // The flag is set before waking the waiters, so a woken waiter that checks finds the thread
    // ended.
    WorkerRegistry::Get().Finished();
}

void CWinThread::Start()
{
    WorkerRegistry::Get().Start(this);
}

DWORD CWinThread::ResumeThread()
{
    if (m_started) return 0;
    Start();
    return 1;
}

BOOL CWinThread::SetThreadPriority(int priority)
{
    // Priorities are advisory here: the scheduler of the platform decides.
    m_priority = priority;
    return TRUE;
}

bool CWinThread::Wait(DWORD timeoutMs)
{
    using namespace std::chrono;
    // The deadline is unused for INFINITE; the check below skips it.
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    const bool onUiThread = win::WindowSystem::Get().IsUiThread();
    while (!m_finished) {
        if (timeoutMs != INFINITE && steady_clock::now() >= deadline) return false;
        if (onUiThread) {
            // A worker that sends a message to the user-interface thread blocks until it is
            // answered. Answering here, instead of sleeping, lets that worker finish rather than
            // both threads waiting forever.
            win::MessageQueue::Get().HandleSentMessages();
            win::MessageQueue::Get().WaitForSent(5);
        } else {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    return true;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, void* param, int priority, UINT, DWORD flags, void*)
{
    // A null procedure yields null without registering anything.
    if (!proc) return nullptr;
    // Reaping on every new thread keeps the list from growing with threads that have already
    // ended.
    WorkerRegistry::Get().Reap(false);
    auto* thread = new CWinThread(proc, param, priority);
    WorkerRegistry::Get().Add(thread);
    if (!(flags & CREATE_SUSPENDED)) {
        try {
            thread->Start();
        } catch (const std::system_error& e) {
            Logger::log("ERROR AfxBeginThread the thread could not start: %s", 1, e.what());
            WorkerRegistry::Get().Remove(thread);
            delete thread;
            return nullptr;
        }
    }
    return thread;
}

namespace win {

int RunningWorkerCount()
{
    return WorkerRegistry::Get().Running();
}

bool JoinWorkerThreads(DWORD timeoutMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    const bool onUiThread = WindowSystem::Get().IsUiThread();
    while (WorkerRegistry::Get().Running() > 0) {
        if (timeoutMs != INFINITE && steady_clock::now() >= deadline) {
            // On timeout the threads that have ended are still joined and released; the rest stay
            // registered.
            WorkerRegistry::Get().Reap(false);
            return false;
        }
        if (onUiThread) {
            MessageQueue::Get().HandleSentMessages();
            MessageQueue::Get().WaitForSent(5);
        } else {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    WorkerRegistry::Get().Reap(false);
    return true;
}

}  // namespace win
