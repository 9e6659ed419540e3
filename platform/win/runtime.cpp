/*
 * Makes the calling thread the user-interface thread and returns every platform service to its
 * starting state, so the process can run again from scratch.
 */
#include "platform/win/runtime.h"

#include "platform/win/clipboard.h"
#include "platform/win/dialog.h"
#include "platform/win/dib.h"
#include "platform/win/drag_drop.h"
#include "platform/win/file_system.h"
#include "platform/win/menu.h"
#include "platform/win/message_queue.h"
#include "platform/win/profile.h"
#include "platform/win/prompter.h"
#include "platform/win/resources.h"
#include "platform/win/screen_session.h"
#include "platform/win/scroll_bars.h"
#include "platform/win/shell.h"
#include "platform/win/system.h"
#include "platform/win/win_thread.h"
#include "platform/win/window_system.h"

#include <thread>

namespace win {

void InitRuntime()
{
    WindowSystem::Get().SetUiThread(std::this_thread::get_id());
}

void ResetRuntime()
{
    // Run again so that the thread doing the reset is the user-interface thread for all of the
    // teardown that follows.
    InitRuntime();
    // Workers still running get a moment to finish; their sends are answered.
    JoinWorkerThreads(2000);
    WindowSystem::Get().DestroyAll();
    DestroyAllMenus();
    DeleteAllBitmaps();
    // This comes after the windows are destroyed, so anything queued while they were torn down is
    // dropped as well.
    MessageQueue::Get().Reset();
    Clock::UseManual(false);
    ResetSystemState();
    ResetScreenSession();
    Resources::ClearAll();
    SetInteractive(false);
    ResetClipboard();
    ResetDragDrop();
    CancelScrollBarDrag();
    ClearShellRequests();
    SetShellLaunching(false);
    Profile::Get().Reset();
    ResetFileSystem();
}

}  // namespace win
