/*
 * Starts and resets the windowing runtime. InitRuntime records the calling thread as the
 * user-interface thread. ResetRuntime first does the same for the thread doing the reset. It then
 * joins the workers, destroys windows, menus and bitmaps, and returns each service to its starting
 * state.
 */
#include "platform/win/frames/runtime.h"

#include "platform/win/services/clipboard.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/services/profile.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/screen_session.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/window_system.h"

#include <thread>

namespace win {

void InitRuntime()
{
    WindowSystem::Get().SetUiThread(std::this_thread::get_id());
}

void ResetRuntime()
{
    // The thread resetting becomes the user-interface thread before anything is destroyed.
    InitRuntime();
    // Workers still running get a moment to finish; their sends are answered.
    JoinWorkerThreads(2000);
    // Windows go before menus and bitmaps. The queue is emptied only after that, so messages
    // posted while windows are destroyed are dropped too.
    WindowSystem::Get().DestroyAll();
    DestroyAllMenus();
    DeleteAllBitmaps();
    MessageQueue::Get().Reset();
    // The clock goes back to automatic time, and the session returns to not interactive.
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
