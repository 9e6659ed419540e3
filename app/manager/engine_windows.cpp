/*
 * Keeps the installed windows in one process-wide atomic pointer and forwards each progress call
 * to it. With none installed, opening and stepping answer true, cancellation answers false and the
 * other calls do nothing, so the engine runs unwatched.
 */
#include "app/manager/engine_windows.h"

#include "app/manager/progress.h"

#include <atomic>

namespace {

// Null until InstallEngineWindows stores a pointer; it is read from worker threads too, hence
// atomic.
std::atomic<EngineWindows*> g_windows{nullptr};

}  // namespace

void InstallEngineWindows(EngineWindows* windows)
{
    g_windows.store(windows);
}

EngineWindows* GetEngineWindows()
{
    return g_windows.load();
}

bool OpenProgressDialog(int position, int range, bool showCancel)
{
    EngineWindows* windows = GetEngineWindows();
    return windows ? windows->OpenProgress(position, range, showCancel) : true;
}

void CloseProgressDialog()
{
    if (EngineWindows* windows = GetEngineWindows()) windows->CloseProgress();
}

bool StepProgressDialog()
{
    EngineWindows* windows = GetEngineWindows();
    return windows ? windows->StepProgress() : true;
}

void SetProgressText(const char* text)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->SetProgressText(text);
}

bool IsProgressCancelled()
{
    EngineWindows* windows = GetEngineWindows();
    return windows && windows->IsProgressCancelled();
}

void CancelProgress()
{
    if (EngineWindows* windows = GetEngineWindows()) windows->CancelProgress();
}
