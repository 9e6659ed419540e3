#include "core/logger.h"

#include "core/app_data.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log is process-wide and may be written from worker threads.
struct LogState {
    std::mutex lock;
    int level = 4;
    FILE* file = nullptr;
    std::string fileName;
    Logger::Sink sink;
    // FENDRAKE_LOG=stderr echoes every line, which helps when debugging a tool.
    bool echo = std::getenv("FENDRAKE_LOG") != nullptr;
};

LogState& state()
{
    static LogState s;
    return s;
}

// The innermost error note of this thread, null when none listens.
thread_local LogErrorNote* t_note = nullptr;

// The log folder under the common application-data folder, where the
// support instructions tell users to look.
std::string defaultLogFolder()
{
    return CommonLogFolder();
}

std::string formatLine(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    std::string line(buf.data(), static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void writeLine(int level, const std::string& line)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (level > s.level) return;
    if (s.sink) s.sink(level, line);
    if (s.echo) std::fprintf(stderr, "[%d] %s\n", level, line.c_str());
    if (s.file) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tmNow{};
        localtime_r(&now, &tmNow);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmNow);
        std::fprintf(s.file, "%s [%d] %s\n", stamp, level, line.c_str());
        std::fflush(s.file);
    }
}

}  // namespace

void Logger::log(const char* format, int level, ...)
{
    va_list args;
    va_start(args, level);
    logV(format, level, args);
    va_end(args);
}

void Logger::logV(const char* format, int level, va_list args)
{
    if (!format) return;
    const bool noted = level == 1 && t_note && t_note->m_first.empty();
    {
        LogState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (!noted && (level > s.level || (!s.sink && !s.echo && !s.file))) return;
    }
    const std::string line = formatLine(format, args);
    if (noted) t_note->m_first = line;
    writeLine(level, line);
}

void Logger::logMsg(const char* text, int level)
{
    if (!text) return;
    if (level == 1 && t_note && t_note->m_first.empty()) t_note->m_first = text;
    writeLine(level, text);
}

bool Logger::setLogOn(const char* appName, const char* folder, std::string* file, int* cause)
{
    if (file) file->clear();
    if (cause) *cause = 0;
    const std::string dir = folder && *folder ? std::string(folder) : defaultLogFolder();
    if (dir.empty()) {
        if (cause) *cause = ENOENT;
        log("ERROR Logger::setLogOn: there is no folder for the log (no home folder)", 1);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string name = dir + "/" + (appName && *appName ? appName : "Fendrake") + ".log";
    if (file) *file = name;
    // Only a regular file of the user's own takes the log, in a folder of
    // the user's own, and a pipe under its name is not waited on: the log
    // folder may lie in a folder others can write to, where they could
    // have made it first or planted a link to a file of the user under the
    // log's name.
    int refusal = 0;
    const int fd = SafeSave::OpenForAppending(name, &refusal);
    FILE* f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) {
            refusal = errno;
            ::close(fd);
        }
        if (cause) *cause = refusal;
        log("ERROR Logger::setLogOn: cannot open %s: %s", 1, name.c_str(), RegularFileErrorText(refusal).c_str());
        return false;
    }
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = f;
    s.fileName = name;
    return true;
}

void Logger::setLogOff()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

bool Logger::isLogOn()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.file != nullptr;
}

void Logger::setLogLevel(int level)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.level = level;
}

int Logger::getLogLevel()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.level;
}

const char* Logger::getLogFileName()
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.fileName.c_str();
}

void Logger::setSink(Sink sink)
{
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = std::move(sink);
}

LogErrorNote::LogErrorNote() : m_outer(t_note)
{
    t_note = this;
}

LogErrorNote::~LogErrorNote()
{
    t_note = m_outer;
}

std::string LogErrorNote::Reason() const
{
    std::string text = m_first;
    if (text.starts_with("ERROR ")) text.erase(0, 6);
    // The first word names the code when it ends in a colon
    // ("GetJpegHeader():", "Class::Method:") or holds "::" or a bracket.
    const std::string head = text.substr(0, text.find(' '));
    const bool names = !head.empty() && (head.back() == ':' || head.find("::") != std::string::npos ||
                                         head.find('(') != std::string::npos);
    if (!names || head.size() >= text.size()) return text;
    text.erase(0, head.size() + 1);
    if (text.starts_with(": ")) text.erase(0, 2);
    return text;
}

LogCapture::LogCapture()
{
    Logger::setSink([this](int level, const std::string& line) {
        m_text += line;
        m_text += '\n';
        if (level == 1) ++m_errors;
    });
}

LogCapture::~LogCapture()
{
    Logger::setSink(nullptr);
}
