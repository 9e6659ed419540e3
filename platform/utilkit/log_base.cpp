/*
 * Implements LogBase on a POSIX system, converting each Windows-spelled path with ToNativePath
 * before it reaches the filesystem. Program starts go through Spawn, which finds the program file,
 * builds the argument words (split from a command line or taken as given) and hands them to
 * utilkit::StartChildProcess. WaitFor waits on the handle Spawn returned and then closes it.
 * SetAppDir0Override and GetAppDir0 share an override folder under one mutex. Downloads go to
 * HttpDownloadToFile for http(s) addresses and to SaveCopyOf for anything else.
 */
#include "platform/utilkit/log_base.h"

#include "core/app_data.h"
#include "core/logger.h"
#include "core/private_temp_folder.h"
#include "core/regular_file.h"
#include "core/safe_save.h"
#include "platform/utilkit/http_client.h"
#include "platform/utilkit/native_path.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Drops a trailing ".exe" or ".EXE" only when something is left before it, so "/a/tool.exe" gives
// "tool" but a file named ".exe" keeps its name; used to compare program names apart from folder
// and extension.
std::string BaseName(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.resize(name.size() - 4);
    return name;
}

// The program file to run: the converted path, or without ".exe" when only
// that exists (programs built here carry no extension). A bare "\\X.exe"
// that names nothing at the root is the program X beside this one.
std::string ResolveProgram(const char* program)
{
    const std::string path = LogBase::ToNativePath(program);
    // An existing path wins; otherwise, for a name ending in ".exe", the same path without it, so
    // "/opt/x/tool.exe" finds "/opt/x/tool"; an error from exists counts as not existing, and
    // empty means neither was found.
    const auto existing = [](const std::string& p) -> std::string {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) return p;
        if (p.size() > 4 && (p.ends_with(".exe") || p.ends_with(".EXE"))) {
            const std::string bare = p.substr(0, p.size() - 4);
            if (std::filesystem::exists(bare, ec)) return bare;
        }
        return {};
    };
    if (std::string found = existing(path); !found.empty()) return found;
    // Only a single root-level part such as "/tool.exe" (no second slash) is retried under
    // GetAppDir0(); that folder has no trailing slash and the path starts with one, giving
    // "folder/tool.exe".
    if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos) {
        if (std::string found = existing(LogBase::GetAppDir0() + path); !found.empty()) return found;
    }
    // When nothing was found the converted path is still returned, so the start attempt itself
    // reports the missing program.
    return path;
}

// When the first word names the same program (base names compared, so "tool.exe -x" matches
// "\\bin\\tool.exe"), the words are used as they are, the first word as written; otherwise the
// resolved file is put in front. An empty line gives just the file.
std::vector<std::string> BuildArgv(const std::string& file, const char* program, const char* commandLine)
{
    std::vector<std::string> words = LogBase::SplitCommandLine(commandLine);
    if (words.empty() || BaseName(LogBase::ToNativePath(words[0].c_str())) != BaseName(LogBase::ToNativePath(program)))
        words.insert(words.begin(), file);
    return words;
}

// `arguments` null: the words of `commandLine`; else the program and them.
// `tied`: a helper the caller waits for, ended with this program.
HANDLE Spawn(const char* program, const char* commandLine, const std::vector<std::string>* arguments,
             PROCESS_INFORMATION* info, bool tied)
{
    // Zeroed before any check so that every failure leaves the record zeroed.
    if (info) std::memset(info, 0, sizeof *info);
    if (!program || !*program) {
        Logger::log("ERROR LogBase::ExecuteProcess() no program", 1);
        return nullptr;
    }
    const std::string file = ResolveProgram(program);
    std::vector<std::string> argv;
    // Given words are not split or quoted: the resolved file comes first, then each word
    // unchanged.
    if (arguments) {
        argv.push_back(file);
        argv.insert(argv.end(), arguments->begin(), arguments->end());
    } else {
        argv = BuildArgv(file, program, commandLine);
    }
    const HANDLE process = utilkit::StartChildProcess(file, argv, info, tied);
    if (!process) {
        // errno is saved before logging, which may change it, and restored so that the caller sees
        // why the start failed.
        const int error = errno;
        Logger::log("ERROR LogBase::ExecuteProcess() cannot start %s: %s", 1, file.c_str(), std::strerror(error));
        errno = error;
    }
    return process;
}

int WaitFor(HANDLE process)
{
    // A null handle from a failed start gives -1. The handle is closed whether or not the wait
    // succeeded, so callers must not use it afterwards.
    if (!process) return -1;
    DWORD code = 0;
    const bool ended = utilkit::WaitChild(process, &code);
    utilkit::CloseChildHandle(process);
    return ended ? static_cast<int>(code) : -1;
}

}  // namespace

std::string LogBase::ToNativePath(const char* path)
{
    return utilkit::WindowsToPosixPath(path ? path : "");
}

std::vector<std::string> LogBase::SplitCommandLine(const char* commandLine)
{
    // Windows rules: whitespace separates words; "..." groups; \" is a
    // quote; backslashes are literal unless they precede a quote.
    std::vector<std::string> words;
    if (!commandLine) return words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char* p = commandLine; *p; ++p) {
        if (*p == '\\') {
            size_t slashes = 0;
            while (p[slashes] == '\\') ++slashes;
            if (p[slashes] == '"') {
                word.append(slashes / 2, '\\');
                if (slashes % 2) {
                    word += '"';
                    p += slashes;
                } else {
                    p += slashes - 1;
                }
            } else {
                word.append(slashes, '\\');
                p += slashes - 1;
            }
            inWord = true;
        } else if (*p == '"') {
            // The quote itself is not copied; setting inWord lets "" produce an empty word.
            quoted = !quoted;
            inWord = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    // Flushes the last word; trailing whitespace has already reset inWord, so it adds nothing.
    if (inWord) words.push_back(word);
    return words;
}

bool LogBase::GetCommonAppDataDir(const char* subPath, std::string& out)
{
    // An empty root fails with `out` cleared.
    std::string path = CommonAppDataRoot();
    if (path.empty()) {
        out.clear();
        return false;
    }
    const std::string sub = ToNativePath(subPath);
    // A separator is added only when the converted part does not begin with one, so "\\a\\b" and
    // "a/b" both give root/a/b.
    if (!sub.empty() && sub.front() != '/') path += '/';
    path += sub;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    out = path;
    std::error_code ec;
    // Creating folders that already exist is not an error; success is judged by is_directory
    // alone, and `out` holds the path even when it fails.
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool LogBase::GetCommonAppDataDir(const char* subPath, std::string* out)
{
    std::string path;
    const bool ok = GetCommonAppDataDir(subPath, path);
    // `out` may be null; when given it receives the path even on failure.
    if (out) *out = path;
    return ok;
}

std::string LogBase::getPath_log()
{
    return CommonLogFolder();
}

namespace {
// Guards g_appDirOverride; GetAppDir0 holds it only to read the override, not while asking the
// filesystem.
std::mutex g_appDirMutex;
std::string g_appDirOverride;
}  // namespace

void LogBase::SetAppDir0Override(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_appDirMutex);
    g_appDirOverride = folder;
}

std::string LogBase::GetAppDir0()
{
    {
        std::lock_guard<std::mutex> lock(g_appDirMutex);
        if (!g_appDirOverride.empty()) return g_appDirOverride;
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the executable link cannot be read, the working directory is used instead (empty if
    // that also fails).
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

bool LogBase::IsFileExists(const char* path)
{
    if (!path || !*path) return false;
    std::error_code ec;
    return std::filesystem::exists(ToNativePath(path), ec);
}

bool LogBase::canWriteFile(const char* path)
{
    if (!path || !*path) return false;
    const std::string p = ToNativePath(path);
    std::error_code ec;
    // A folder or an existing file is checked for write access itself; a missing file is checked
    // through its parent, "." when the path has no folder part, so "out.txt" checks the working
    // directory.
    if (std::filesystem::is_directory(p, ec)) return ::access(p.c_str(), W_OK) == 0;
    if (std::filesystem::exists(p, ec)) return ::access(p.c_str(), W_OK) == 0;
    const std::filesystem::path parent = std::filesystem::path(p).parent_path();
    return ::access(parent.empty() ? "." : parent.c_str(), W_OK) == 0;
}

int LogBase::makeTimeString(char* buffer, int size, bool readable)
{
    if (!buffer || size <= 0) return 0;
    // Atomic so that threads calling at once still get different serials.
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[96];
    size_t n = std::strftime(text, sizeof text, readable ? "%Y-%m-%d %H:%M:%S" : "%Y%m%d_%H%M%S", &local);
    if (!readable) {
        // Unique names: the millisecond, a serial number within the process,
        // and the process, since two programs (or two test processes) that
        // start together count their serials alike and would otherwise name
        // their channels and files the same.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, "_%03lld_%u_%ld", static_cast<long long>(ms),
                                               serial.fetch_add(1), static_cast<long>(::getpid())));
    }
    // The text needs n + 1 bytes with its terminator: with size 16, n = 15 fits and n = 16 leaves
    // an empty buffer and returns 0.
    if (n + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, text, n + 1);
    return static_cast<int>(n);
}

bool LogBase::makeFilename(const char* prefix, const char* extension, const char* folder, std::string& out)
{
    std::string dir;
    if (folder && *folder) {
        dir = ToNativePath(folder);
    } else {
        // Never the shared temporary folder itself: a name there can be
        // planted by another user before this one or the blender uses it.
        int error = 0;
        // PrivateTempFolder reports its cause in `error`, which becomes errno for the caller.
        dir = PrivateTempFolder(&error);
        if (dir.empty()) {
            Logger::log("ERROR LogBase::makeFilename() cannot make a folder in %s: %s", 1, SharedTempFolder().c_str(),
                        std::strerror(error));
            errno = error;
            return false;
        }
    }
    const std::string ext = extension ? extension : "";
    std::string pattern = dir + "/" + (prefix ? prefix : "") + "XXXXXX" + ext;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkstemps replaces the six X's and keeps the last ext.size() characters as the suffix,
    // creating the file exclusively so that no existing name is reused.
    const int fd = ::mkstemps(buf.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        const int error = errno;
        Logger::log("ERROR LogBase::makeFilename() cannot make a file in %s: %s", 1, dir.c_str(), std::strerror(error));
        errno = error;
        return false;
    }
    ::close(fd);
    out = buf.data();
    return true;
}

HANDLE LogBase::ExecuteProcess(const char* program, const char* commandLine, PROCESS_INFORMATION* processInfo, bool)
{
    // The show flag has no effect here; tied is true, so the child ends with the starting thread.
    return Spawn(program, commandLine, nullptr, processInfo, true);
}

int LogBase::ExecuteWait(const char* program, const char* arguments, bool)
{
    return WaitFor(Spawn(program, arguments, nullptr, nullptr, true));
}

int LogBase::ExecuteWait(const char* program, const std::vector<std::string>& arguments, bool)
{
    return WaitFor(Spawn(program, nullptr, &arguments, nullptr, true));
}

bool LogBase::ExecuteApp(const char* program, const char* arguments, bool)
{
    // Nobody waits for it: closing the handle has it reaped when it ends.
    const HANDLE process = Spawn(program, arguments, nullptr, nullptr, false);
    // True only when both the start and the closing of the handle succeeded.
    return process && utilkit::CloseChildHandle(process);
}

int LogBase::downloadFile(const char* address, const char* localPath)
{
    if (!address || !*address || !localPath || !*localPath) return -1;
    std::string from = address;
    const std::string to = ToNativePath(localPath);
    if (from.starts_with("http://") || from.starts_with("https://")) {
        // Bounded: a dead server or an endless body cannot hold the caller
        // (the share library's update runs at start-up). Anything but a
        // complete 2xx body is a failure and leaves no file behind.
        HttpRequest request;
        request.url = from;
        request.followRedirects = true;
        request.maxRedirects = kDownloadMaxRedirects;
        request.connectTimeoutMs = kDownloadConnectTimeoutMs;
        request.totalTimeoutMs = kDownloadTotalTimeoutMs;
        std::string error;
        const long status = HttpDownloadToFile(request, to, &error);
        if (status >= 200 && status <= 299) return 0;
        // A negative status means no answer or a body that could not be written, logged with the
        // client's text; any other non-2xx status is logged by its number.
        if (status < 0)
            Logger::log("ERROR LogBase::downloadFile() %s: %s", 1, address, error.c_str());
        else
            Logger::log("ERROR LogBase::downloadFile() %s: HTTP status %ld", 1, address, status);
        return -1;
    }
    if (from.starts_with("file://")) from = from.substr(7);
    int error = 0;
    if (!SaveCopyOf(ToNativePath(from.c_str()), to, &error)) {
        Logger::log("ERROR LogBase::downloadFile() %s: %s", 1, address, RegularFileErrorText(error).c_str());
        return -1;
    }
    return 0;
}
