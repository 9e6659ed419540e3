// Accelerator tables at work: a key typed with the modifiers of a table
// entry becomes that entry's command, sent to the frame as a menu command
// would be. Frames run their table (the resource of their id) over every
// key message before it is dispatched (CFrameWnd::PreTranslateMessage).
#pragma once

#include "platform/win/window/message_queue.h"
#include "platform/win/window/resources.h"

#include <vector>

namespace win {

// True when the key message matches an entry of `table` (the key is then
// taken); the command goes to `window` as WM_COMMAND unless its
// update-command-UI handler disables it.
bool TranslateAccelerator(HWND window, const std::vector<Accelerator>& table, const MSG& msg);

}  // namespace win
