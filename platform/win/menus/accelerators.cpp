#include "platform/win/menus/accelerators.h"

#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/wnd.h"

namespace win {

namespace {

// The modifiers a key message was typed with: Ctrl and Shift as the runtime
// kept them in the message, Alt for the system keys.
unsigned char ModifiersOf(const MSG& msg)
{
    unsigned char held = 0;
    if (msg.lParam & kKeyControlHeld) held |= FCONTROL;
    if (msg.lParam & kKeyShiftHeld) held |= FSHIFT;
    if (msg.message == WM_SYSKEYDOWN) held |= FALT;
    return held;
}

}  // namespace

bool TranslateAccelerator(HWND window, const std::vector<Accelerator>& table, const MSG& msg)
{
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
    const unsigned char held = ModifiersOf(msg);
    // Virtual keys as they are: letters are upper case, and the lower-case
    // codes are other keys (F1 is 'p').
    const UINT key = static_cast<UINT>(msg.wParam);
    for (const Accelerator& entry : table) {
        const unsigned char wanted = entry.modifiers & (FCONTROL | FSHIFT | FALT);
        if (entry.key != key || wanted != held) continue;
        CWnd* target = CWnd::FromHandle(window);
        if (!target) return false;
        // A command whose update handler greys it does nothing, as its menu item.
        if (QueryCommandState(target, entry.command).enabled)
            target->SendMessage(WM_COMMAND, MAKEWPARAM(entry.command, 0), 0);
        return true;
    }
    return false;
}

}  // namespace win
