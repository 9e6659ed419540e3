// A guard for a step that must end on its own (a download from a hostile
// server, a wait for another process): when the step has not ended within a
// generous time, the test fails with a line saying which step hung, instead
// of running until the suite's own time-out. It measures nothing: steps are
// never timed against it.
//
// A guard told how to end the step (end the process it waits on, close the
// socket it reads) does so, and the test goes on to its end and fails there:
// the program's later tests still run. Without that, or when the step has
// still not ended a while after it, the program stops (abort), since nothing
// else would end it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class HangGuard {
public:
    explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(90),
                       std::function<void()> endStep = {})
        : m_what(std::move(what)), m_endStep(std::move(endStep)), m_thread([this, limit] { Watch(limit); })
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
        if (m_endStep) {
            ADD_FAILURE() << "hang guard: " << m_what << " did not end within " << limit.count() << " s; it was ended";
            lock.unlock();
            m_endStep();
            lock.lock();
            if (m_wake.wait_for(lock, kEndingTime, [this] { return m_ended; })) return;
            std::fprintf(stderr, "hang guard: %s did not end when it was ended either\n", m_what.c_str());
            std::fflush(stderr);
        }
        std::abort();
    }

    // How long a step that was ended may take to come back.
    static constexpr std::chrono::seconds kEndingTime{60};

    std::string m_what;
    std::function<void()> m_endStep;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::thread m_thread;  // last: it reads the members above
};

}  // namespace testkit
