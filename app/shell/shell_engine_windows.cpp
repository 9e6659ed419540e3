#include "app/shell/shell_engine_windows.h"

#include "app/dialogs/progress_dlg.h"
#include "app/shell/main_frame.h"

bool ShellEngineWindows::OpenProgress(int position, int range, bool showCancel)
{
    return OpenProgressWindow(position, range, showCancel);
}

void ShellEngineWindows::CloseProgress()
{
    CloseProgressWindow();
}

bool ShellEngineWindows::StepProgress()
{
    return StepProgressWindow();
}

void ShellEngineWindows::SetProgressText(const char* text)
{
    SetProgressWindowText(text);
}

bool ShellEngineWindows::IsProgressCancelled()
{
    return IsProgressWindowCancelled();
}

void ShellEngineWindows::CancelProgress()
{
    CancelProgressWindow();
}
