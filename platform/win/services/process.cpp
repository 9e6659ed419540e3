/*
 * Wraps the utility module's child-process registry in the platform's BOOL calls; a failed
 * exit-code query or close sets ERROR_INVALID_HANDLE, while TerminateProcess leaves the last error
 * untouched.
 */
#include "platform/win/services/process.h"

#include "platform/win/services/file_system.h"

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    if (utilkit::ChildExitCode(process, exitCode)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    return utilkit::TerminateChild(process, exitCode) ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle)
{
    if (utilkit::CloseChildHandle(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
