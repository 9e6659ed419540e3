// Child processes behind Windows-shaped handles: the application starts the
// matchers and the blender through LogBase::ExecuteProcess and then polls,
// ends and releases them by handle (platform/win's GetExitCodeProcess,
// TerminateProcess and CloseHandle call these). Handles are keys of a
// registry here, never process ids, so a handle never reaches a recycled pid.
#pragma once

#include "core/win_types.h"

#include <functional>
#include <string>
#include <vector>

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;  // a token only: there is no thread to act on
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// The exit code reported while the child runs.
constexpr DWORD STILL_ACTIVE = 259;

namespace utilkit {

// Starts `file` with `argv` (argv[0] included). Returns the process handle
// and fills `info` (when given) with both handles and the ids; null when the
// program could not start, `info` then zeroed (the caller reports it).
// `endsWithStarter`: for the helper programs this process waits for. The
// child gets SIGKILL when the thread that started it ends, so that it never
// outlives this program, however that ends (the starter must therefore wait
// for it on the same thread), and it runs in a process group of its own, so
// that a Ctrl+C at the terminal reaches this program, which ends it cleanly,
// and not the child behind its back. Programs handed to the user (a browser,
// a file manager) are started without it.
HANDLE StartChildProcess(const std::string& file, const std::vector<std::string>& argv, PROCESS_INFORMATION* info,
                         bool endsWithStarter = false);

// STILL_ACTIVE while the child runs; afterwards its exit status, 128 + the
// signal when a signal ended it, or the code given to TerminateChild. False
// for a handle that is not an open process handle.
bool ChildExitCode(HANDLE process, DWORD* code);

// The signal that ended the child (0 while it runs, after a normal exit, or
// when TerminateChild ended it), so that a crash can be told from an exit
// status of 128 and more.
int ChildEndSignal(HANDLE process);

// True while the child is stopped (SIGSTOP, a terminal stop, a debugger):
// it is alive but does nothing until continued.
bool IsChildStopped(HANDLE process);

// Blocks until the child has ended; then as ChildExitCode.
bool WaitChild(HANDLE process, DWORD* code);

// Ends the child (SIGTERM, and SIGCONT so that a stopped child takes it;
// SIGKILL after a short grace) and reaps it; later queries report `code`.
// False when the handle is unknown or the child had already ended.
bool TerminateChild(HANDLE process, UINT code);

// Ends every child still running whose process handle is open, as
// TerminateChild does (code 0); the number ended. For a program that must
// stop at once: the threads waiting for those children then see them ended.
int TerminateAllChildren();

// The first executable file `name` in the folders of $PATH (/usr/bin and /bin
// when it is unset), as a shell finds a command; empty when there is none.
std::string FindProgramOnPath(const std::string& name);

// Releases a process handle or a thread token. A child still running when
// its process handle is released is reaped when it ends, never left as a
// zombie. `whenEnded`, for a process handle, learns its exit code (as
// ChildExitCode gives it) once it has ended: at once on the calling thread
// when it already has, otherwise on the thread that waits for it, so that
// a program handed to the user can be heard from without anybody waiting.
// False for a handle that is not open.
bool CloseChildHandle(HANDLE handle, std::function<void(DWORD code)> whenEnded = {});

}  // namespace utilkit
