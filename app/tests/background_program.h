// What the desktop tests share: the program under test started as a person
// starts it, in the background of a shell, and the points xdotool is given.
#pragma once

#include "core/win_types.h"
#include "testkit/testkit.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktoptest {

// Waits until `done` holds, looking every tenth of a second; false when
// `ms` passed first.
inline bool Within(int ms, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A point as xdotool takes it: "x y".
inline std::string At(POINT p)
{
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

// A program started in the background by a shell, its output in a log
// file, ended by its process id (at the latest when this goes).
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    ~BackgroundProgram() { Stop(); }

    bool Start(const std::string& commandLine, const std::string& log)
    {
        const auto started = testkit::Run(commandLine + " >'" + log + "' 2>&1 & echo $!");
        if (started.status != 0) return false;
        m_pid = std::stoi(started.output);
        return m_pid > 0;
    }
    // The same, the program a child of this process (the shell execs it):
    // its processor time is known once it has been reaped (Reaped).
    bool StartChild(const std::string& commandLine, const std::string& log)
    {
        const std::string shell = "exec env " + commandLine + " >'" + log + "' 2>&1";
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        m_pid = pid;
        m_child = true;
        return true;
    }
    int Pid() const { return m_pid; }
    // The processor time the running program has used so far, its threads'
    // user and system time, in milliseconds; -1 once it has gone (its
    // /proc file unreadable, or short).
    int ProcessorMs() const
    {
        const std::string text = testkit::ReadText("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t close = text.rfind(')');
        if (m_pid <= 0 || close == std::string::npos || close + 2 >= text.size()) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = -1, stime = -1;
        // After the name: state is field 3 of the file, utime 14, stime 15.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        if (utime < 0 || stime < 0) return -1;
        return static_cast<int>((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
    }
    // For a program started by StartChild: waits up to `ms` for it to end
    // and reaps it, giving its status (as waitpid) and its whole processor
    // time in milliseconds. False when it was still running.
    bool Reaped(int ms, int& status, int& processorMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            struct rusage use {};
            const pid_t done = m_child && m_pid > 0 ? wait4(m_pid, &status, WNOHANG, &use) : -1;
            if (done == m_pid) {
                processorMs = static_cast<int>((use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000 +
                                               (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000);
                m_pid = 0;
                return true;
            }
            if (done < 0 || std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Whether the process is there and has not ended (an ended one waiting
    // to be reaped counts as ended).
    bool Running() const { return testkit::ProcessRuns(m_pid); }
    // Waits up to `ms` for the program to end by itself (its id is then
    // forgotten).
    bool Ended(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_pid = 0;
        return true;
    }
    void Stop()
    {
        if (m_pid > 0)
            testkit::Run("kill " + std::to_string(m_pid) + " 2>/dev/null; sleep 0.5; kill -9 " + std::to_string(m_pid) +
                         " 2>/dev/null");
        if (m_pid > 0 && m_child) waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    int m_pid = 0;
    bool m_child = false;
};

}  // namespace desktoptest
