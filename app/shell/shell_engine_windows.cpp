#include "app/shell/shell_engine_windows.h"

#include "app/dialogs/progress_dlg.h"
#include "app/shell/main_frame.h"

void ShellEngineWindows::SetStatusText(const char* text)
{
    m_frame.SetPaneText59000(text);
}

void ShellEngineWindows::SetMessageText(const char* text)
{
    m_frame.SetMessageText(text);
}

bool ShellEngineWindows::PostToMainWindow(unsigned message)
{
    return m_frame.GetSafeHwnd() && m_frame.PostMessage(message, 0, 0);
}

bool ShellEngineWindows::ShowPanoramaWindow(WorldMap* map)
{
    return m_frame.ShowPanoramaWindow(map);
}

// ---- The manager's windows --------------------------------------------------

// ---- Progress ---------------------------------------------------------------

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

// ---- The stitching engine's windows -----------------------------------------
