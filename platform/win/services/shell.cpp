#include "platform/win/services/shell.h"

#include "core/logger.h"
#include "platform/utilkit/child_process.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/wnd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_lock;
std::vector<win::ShellRequest> g_requests;
std::atomic<bool> g_launch{false};

constexpr uintptr_t kShellSuccess = 42;
constexpr uintptr_t kShellFileNotFound = 2;
constexpr uintptr_t kShellNoAssociation = 31;  // the desktop had no opener that could run

// Why the last request of this thread started nothing, in words for the user.
thread_local std::string t_failure;

// Who hears of the desktop opener's end (nobody for a plain ShellExecute).
struct OpenerWatch {
    HWND hwnd = nullptr;
    UINT message = 0;
    LPARAM cookie = 0;
};

// Starts a program of the user's (a viewer, the screen saver, xdg-open) that
// outlives the request: nobody waits for it, and it is reaped when it ends
// (a finished child left unreaped stays a zombie for the life of this
// program).
bool Spawn(const std::vector<std::string>& args)
{
    const HANDLE process = utilkit::StartChildProcess(args[0], args, nullptr);
    if (!process) {
        Logger::log("ERROR ShellExecute cannot start %s: %s", 1, args[0].c_str(), std::strerror(errno));
        return false;
    }
    return utilkit::CloseChildHandle(process);
}

// Starts the desktop's opener on `target` and leaves it running: its answer
// is not waited for. xdg-open that hands an address to a running browser
// ends at once, one that runs the browser itself lives as long as the
// browser, and one whose browser entries fail may take seconds to say so,
// each entry being tried in turn. When it ends, a failure is logged and
// the watcher, if any, is told the status (0 too). False, with the reason
// noted, when the opener could not be started.
bool OpenOnDesktop(const std::string& opener, const std::string& target, const OpenerWatch& watch)
{
    const HANDLE process = utilkit::StartChildProcess(opener, {opener, target}, nullptr);
    if (!process) {
        t_failure = opener + " could not be started (" + std::strerror(errno) + ")";
        Logger::log("ERROR ShellExecute cannot start %s: %s", 1, opener.c_str(), std::strerror(errno));
        return false;
    }
    utilkit::CloseChildHandle(process, [target, watch](DWORD code) {
        if (code != 0) Logger::log("ERROR ShellExecute %s: %s", 1, target.c_str(), win::OpenerFailure(code).c_str());
        if (watch.hwnd) ::PostMessage(watch.hwnd, watch.message, static_cast<WPARAM>(code), watch.cookie);
    });
    return true;
}

bool EndsWithExe(const std::string& name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsThere(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

HINSTANCE Launch(const char* verb, const char* file, const char* parameters, const char* directory, int show,
                 const OpenerWatch& watch)
{
    win::ShellRequest request{verb ? verb : "open", file ? file : "", parameters ? parameters : "",
                              directory ? directory : "", show};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_requests.push_back(request);
    }
    t_failure.clear();
    if (!g_launch) return reinterpret_cast<HINSTANCE>(kShellSuccess);
    if (request.file.empty()) {
        t_failure = "no file was named";
        return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
    }
    const bool url = request.file.find("://") != std::string::npos;
    if (!url) {
        const std::string program = win::ProgramPath(request.file);
        if (IsExecutableFile(program)) {
            std::vector<std::string> args{program};
            for (std::string& w : win::SplitCommandLine(request.parameters)) args.push_back(std::move(w));
            if (Spawn(args)) return reinterpret_cast<HINSTANCE>(kShellSuccess);
            t_failure = program + " could not be started";
            return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
        }
        // A program that is not there, or a file that is not, is the
        // platform's "file not found", not something for the desktop to open.
        if (EndsWithExe(request.file) || !IsThere(win::ResolvePath(request.file))) {
            Logger::log("ERROR ShellExecute %s: no such %s", 1, request.file.c_str(),
                        EndsWithExe(request.file) ? "program" : "file");
            t_failure = EndsWithExe(request.file) ? "the program is not there" : "the file is not there";
            return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
        }
    }
    const std::string opener = utilkit::FindProgramOnPath("xdg-open");
    if (opener.empty()) {
        Logger::log("ERROR ShellExecute %s: xdg-open is not installed", 1, request.file.c_str());
        t_failure = "no xdg-open was found to open it";
        return reinterpret_cast<HINSTANCE>(kShellFileNotFound);
    }
    const std::string target = url ? request.file : win::ResolvePath(request.file);
    return reinterpret_cast<HINSTANCE>(OpenOnDesktop(opener, target, watch) ? kShellSuccess : kShellNoAssociation);
}

}  // namespace

HINSTANCE ShellExecute(HWND, const char* verb, const char* file, const char* parameters, const char* directory,
                       int show)
{
    return Launch(verb, file, parameters, directory, show, OpenerWatch{});
}

long RegOpenKeyEx(HKEY, const char*, DWORD, DWORD, HKEY* result)
{
    if (result) *result = nullptr;
    return ERROR_FILE_NOT_FOUND;
}

long RegQueryValueEx(HKEY, const char*, DWORD*, DWORD*, BYTE*, DWORD*)
{
    return ERROR_FILE_NOT_FOUND;
}

long RegCloseKey(HKEY)
{
    return ERROR_SUCCESS;
}

long RegCreateKeyEx(HKEY, const char*, DWORD, char*, DWORD, DWORD, void*, HKEY* result, DWORD*)
{
    if (result) *result = nullptr;
    return ERROR_ACCESS_DENIED;
}

long RegSetValueEx(HKEY, const char*, DWORD, DWORD, const BYTE*, DWORD)
{
    return ERROR_ACCESS_DENIED;
}

namespace win {

std::vector<std::string> SplitCommandLine(const std::string& parameters)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : parameters) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty argument
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::vector<ShellRequest> ShellRequests()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_requests;
}

std::string ShellFailure()
{
    return t_failure;
}

HINSTANCE ShellOpenAndWatch(HWND hwnd, UINT message, LPARAM cookie, const char* file)
{
    return Launch("open", file, nullptr, nullptr, SW_SHOWNORMAL, OpenerWatch{hwnd, message, cookie});
}

std::string OpenerFailure(DWORD status)
{
    return "xdg-open ended with exit status " + std::to_string(status);
}

void ClearShellRequests()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_requests.clear();
}

void SetShellLaunching(bool launch)
{
    g_launch = launch;
}

}  // namespace win
