// What the desktop tests share: the program under test started as a person
// starts it, in the background of a shell, and the points xdotool is given.
#pragma once

#include "core/win_types.h"
#include "testkit/testkit.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>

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
    int Pid() const { return m_pid; }
    // Whether the process is there and has not ended (an ended one waiting
    // to be reaped counts as ended).
    bool Running() const
    {
        struct stat st {};
        if (m_pid <= 0 || stat(("/proc/" + std::to_string(m_pid)).c_str(), &st) != 0) return false;
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text;
        std::getline(in, text);
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }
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
        m_pid = 0;
    }

private:
    int m_pid = 0;
};

}  // namespace desktoptest
