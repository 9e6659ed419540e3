// A guard for a step that must end on its own (a download from a hostile
// server, a wait for another process): when the step has not ended within a
// generous time, the test program stops with a line saying which step hung,
// instead of running until the suite's own time-out. It measures nothing:
// steps are never timed against it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class HangGuard {
public:
    explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(90))
        : m_what(std::move(what)), m_thread([this, limit] { Watch(limit); })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_wake.wait_for(lock, limit, [this] { return m_ended; })) return;
        std::fprintf(stderr, "hang guard: %s did not end within %lld s\n", m_what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::thread m_thread;  // last: it reads the members above
};

}  // namespace testkit
