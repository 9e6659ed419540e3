// A named pipe planted where the program is to write a file, for the tests
// of its refusal. A writer that opens a pipe waits until someone reads it:
// should the program under test wait so, the watch opens the pipe for
// reading after a generous time, lets the writer go and drops what it
// writes, so that the test fails instead of hanging. It measures nothing:
// Waited only says whether the watch had to step in.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

class PlantedPipe {
public:
    explicit PlantedPipe(std::string path, std::chrono::seconds limit = std::chrono::seconds(20))
        : m_path(std::move(path)), m_made(::mkfifo(m_path.c_str(), 0600) == 0),
          m_thread([this, limit] { Watch(limit); })
    {
    }
    ~PlantedPipe()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    PlantedPipe(const PlantedPipe&) = delete;
    PlantedPipe& operator=(const PlantedPipe&) = delete;

    bool Made() const { return m_made; }
    // The watch had to open the pipe: a writer was waiting on it.
    bool Waited() const { return m_waited; }

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_made || m_wake.wait_for(lock, limit, [this] { return m_ended; })) return;
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        m_waited = true;
        // Drops what comes until the writer closed its end (or the test ended).
        char buffer[4096];
        bool seen = false;
        while (!m_ended) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) seen = true;
            if (n == 0 && seen) break;
            if (n <= 0) m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_ended; });
        }
        ::close(fd);
    }

    std::string m_path;
    bool m_made;
    std::atomic<bool> m_waited{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;
    std::thread m_thread;  // last: it reads the members above
};

}  // namespace testkit
