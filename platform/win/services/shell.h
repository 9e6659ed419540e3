// The shell launcher and the registry. Headless, ShellExecute only records
// what was asked (tests read the record); with launching switched on (a
// display is there) a program runs directly and any other existing file or
// address goes to xdg-open. What is started is the user's: it outlives this
// program and is reaped when it ends. Nothing is waited for: xdg-open may
// take seconds to find that the desktop cannot open what it was given, and
// a caller that tells the user so hears of it by a posted message
// (ShellOpenAndWatch). The registry is empty: every key is missing, which
// is how the program learns that HTML Help is not installed.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>
#include <vector>

// Above 32 once started; 2 (file not found) when nothing could be started:
// a program ("X.exe") or a file that is not there is not handed to
// xdg-open, nor anything when there is no xdg-open; 31 (no association)
// when xdg-open could not be started. How xdg-open ends is only logged.
HINSTANCE ShellExecute(HWND owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show);

long RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* result);
long RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
long RegCloseKey(HKEY key);
long RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, DWORD access,
                    void* security, HKEY* result, DWORD* disposition);
long RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

namespace win {

struct ShellRequest {
    std::string verb;
    std::string file;
    std::string parameters;
    std::string directory;
    int show = SW_SHOWNORMAL;
};

std::vector<ShellRequest> ShellRequests();
// Why the last ShellExecute of this thread started nothing, in words for the
// user ("no xdg-open was found to open it"); empty after a success.
std::string ShellFailure();
// ShellExecute(hwnd, "open", file, ...) for a caller that tells the user
// when the desktop cannot open `file`, however long its opener takes to
// find that out: once the xdg-open started for it has ended, `message` is
// posted to `hwnd` with xdg-open's exit status in wParam (0: opened; 128 +
// the signal when a signal ended it) and `cookie` in lParam. Nothing is
// posted when the answer is not above 32 (ShellFailure says why) nor when
// no xdg-open was asked (a program started directly, launching off).
HINSTANCE ShellOpenAndWatch(HWND hwnd, UINT message, LPARAM cookie, const char* file);
// xdg-open's exit status in words for the user ("xdg-open ended with exit
// status 4").
std::string OpenerFailure(DWORD status);
// The arguments of a parameter string as a launched program receives them:
// split at blanks, except inside double quotes, which are removed (a quoted
// path with spaces stays one argument).
std::vector<std::string> SplitCommandLine(const std::string& parameters);
void ClearShellRequests();
// Off by default; the presenter switches it on.
void SetShellLaunching(bool launch);

}  // namespace win
