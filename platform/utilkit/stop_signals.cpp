/*
 * Turns SIGINT, SIGTERM and, unless it was ignored, SIGHUP into a call of the caller's function on
 * an ordinary thread. The handler only sets a flag and writes the signal number into a pipe. A
 * watcher thread reads the pipe and calls onStop once. WatchStopSignals installs this only when no
 * install is active, and StopWatchingStopSignals restores the earlier handlers, sends the end byte
 * and joins the thread. The handler shares the pipe's write end and the received flag as atomics;
 * the rest sits in the Watch record under its mutex.
 */
#include "platform/utilkit/stop_signals.h"

#include "core/logger.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The byte the watcher reads to end itself; signal numbers are below it.
constexpr unsigned char kEndWatch = 0xFF;

// -1 means no pipe, and the handler then only sets g_received.
std::atomic<int> g_writeFd{-1};
std::atomic<bool> g_received{false};

struct Watch {
    std::mutex lock;
    std::thread thread;
    int readFd = -1;
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    struct sigaction previousHup {};
    bool hupWatched = false;  // false when SIGHUP was ignored at install time
    bool installed = false;
};

Watch& W()
{
    static Watch* watch = new Watch();  // lives for the process: a signal may come during exit
    return *watch;
}

// Async-signal-safe only: an atomic store and write(2). SA_RESETHAND has
// already put the default action back, so a second signal ends the program.
void OnSignal(int signal)
{
    // errno is saved and restored so the interrupted code does not see write's errno.
    const int saved = errno;
    g_received.store(true);
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

void WatchLoop(int fd, std::function<void(int)> onStop)
{
    bool told = false;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        // EINTR retries the read; end of file, another read error or the end byte ends the thread.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kEndWatch) return;
        // Later signals are read and dropped, so onStop runs at most once per install.
        if (told) continue;
        told = true;
        Logger::log("utilkit::WatchStopSignals: signal %d, stopping", 2, static_cast<int>(byte));
        onStop(static_cast<int>(byte));
    }
}

}  // namespace

namespace utilkit {

bool WatchStopSignals(std::function<void(int signal)> onStop)
{
    Watch& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    // A second install or an empty function is refused, and the first install stays.
    if (w.installed || !onStop) return false;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of programs started later.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Logger::log("ERROR utilkit::WatchStopSignals: no pipe: %s", 1, std::strerror(errno));
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal broke into; SA_RESETHAND lets the next signal
    // take the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    g_received = false;
    // The write end is published before the handlers go in, so a signal right after installation
    // finds the pipe.
    g_writeFd = fds[1];
    try {
        w.thread = std::thread(&WatchLoop, fds[0], std::move(onStop));
    } catch (const std::system_error& e) {
        Logger::log("ERROR utilkit::WatchStopSignals: no thread: %s", 1, e.what());
        g_writeFd = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    ::sigaction(SIGINT, &action, &w.previousInt);
    ::sigaction(SIGTERM, &action, &w.previousTerm);
    ::sigaction(SIGHUP, nullptr, &w.previousHup);
    // A SIGHUP that was ignored at install stays ignored and is not restored later.
    w.hupWatched = w.previousHup.sa_handler != SIG_IGN;
    if (w.hupWatched) ::sigaction(SIGHUP, &action, nullptr);
    w.readFd = fds[0];
    w.installed = true;
    return true;
}

void StopWatchingStopSignals()
{
    Watch& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.installed) return;
    ::sigaction(SIGINT, &w.previousInt, nullptr);
    ::sigaction(SIGTERM, &w.previousTerm, nullptr);
    if (w.hupWatched) ::sigaction(SIGHUP, &w.previousHup, nullptr);
    // Handlers are restored first and the write end taken away by exchange, so a late handler
    // writes nothing to a pipe about to close.
    const int writeFd = g_writeFd.exchange(-1);
    const unsigned char end = kEndWatch;
    (void)!::write(writeFd, &end, 1);
    // join returns once the watcher has read the end byte, after any onStop call it is running has
    // finished.
    if (w.thread.joinable()) w.thread.join();
    ::close(writeFd);
    ::close(w.readFd);
    w.readFd = -1;
    w.installed = false;
}

bool StopSignalReceived()
{
    // The flag stays set after StopWatchingStopSignals; only the next install clears it.
    return g_received.load();
}

}  // namespace utilkit
