#include "platform/win/window/user_input.h"

#include "platform/win/window/message_queue.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/window/tool_tip.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"
// The frame's hit test and the key messages' modifier bits.
#include "platform/win/window/non_client.h"

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

// Ctrl and Shift as they are while the key is typed, kept with its message:
// the key is handled after later input may have released them.
LPARAM HeldModifiers()
{
    return (IsKeyDown(VK_CONTROL) ? kKeyControlHeld : 0) | (IsKeyDown(VK_SHIFT) ? kKeyShiftHeld : 0);
}

// The non-client message of a mouse message, 0 for none.
UINT NonClientMessage(UINT message)
{
    switch (message) {
    case WM_MOUSEMOVE: return WM_NCMOUSEMOVE;
    case WM_LBUTTONDOWN: return WM_NCLBUTTONDOWN;
    case WM_LBUTTONUP: return WM_NCLBUTTONUP;
    case WM_LBUTTONDBLCLK: return WM_NCLBUTTONDBLCLK;
    case WM_RBUTTONDOWN: return WM_NCRBUTTONDOWN;
    case WM_RBUTTONUP: return WM_NCRBUTTONUP;
    default: return 0;
    }
}

// Input on a window's frame (its caption with the boxes, its menu bar) goes
// to it as non-client input with the screen point; true when it did.
bool FrameInput(HWND target, UINT message, POINT screen)
{
    const UINT hit = NonClientHitTest(target, screen);
    if (hit != HTMENU && hit != HTCAPTION && hit != HTCLOSE && hit != HTMINBUTTON && hit != HTMAXBUTTON) return false;
    const UINT nonClient = NonClientMessage(message);
    if (!nonClient) return true;
    if (nonClient == WM_NCLBUTTONDOWN || nonClient == WM_NCRBUTTONDOWN || nonClient == WM_NCLBUTTONDBLCLK)
        System().SetActiveWindow(target);
    if (!System().IsWindow(target)) return true;
    ::SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, message));
    ::PostMessage(target, nonClient, hit, MAKEPOINTLPARAM(screen.x, screen.y));
    return true;
}

// The window of `top` (a shown top-level window that holds the point) that
// takes mouse input at a screen point; null when `top` does not hold it.
HWND InputWindowIn(HWND top, POINT screen)
{
    WindowData* t = System().Find(top);
    if (!t || !(t->style & WS_VISIBLE) || t->windowClass->name == "Desktop" || IsToolTip(top)) return nullptr;
    if (!CRect(t->rect).PtInRect(screen)) return nullptr;
    HWND found = top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        const POINT o = System().ClientOriginScreen(found);
        const POINT client{screen.x - o.x, screen.y - o.y};
        // Children show only inside their parent's client area: over the
        // parent's frame (its scroll bars) the parent takes the input.
        if (!CRect(System().ClientRect(found)).PtInRect(client)) break;
        for (HWND child : System().Children(found)) {
            WindowData* c = System().Find(child);
            if (!c || !(c->style & WS_VISIBLE) || IsTransparentToMouse(*c)) continue;
            if (!CRect(c->rect).PtInRect(client)) continue;
            found = child;
            deeper = true;
            break;
        }
    }
    return found;
}

}  // namespace

bool AcceptsInput(HWND hwnd)
{
    for (WindowData* w = System().Find(hwnd); w; w = System().Find(w->parent)) {
        if (w->style & WS_DISABLED) return false;
        if (!w->parent) break;
    }
    return hwnd != nullptr;
}

bool IsTransparentToMouse(const WindowData& w)
{
    const std::string& name = w.windowClass->name;
    if (name == "Static") return !(w.style & SS_NOTIFY);
    if (name == "Button") return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
    return false;
}

HWND InputWindowAt(POINT screen)
{
    for (HWND top : System().TopLevelWindows())
        if (HWND found = InputWindowIn(top, screen)) return found;
    return nullptr;
}

void MouseEvent(UINT message, POINT screen, UINT keys, HWND topLevel)
{
    SetPointerPosition(screen);
    // The buttons' state follows the input, wherever it goes.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) SetKeyDown(VK_LBUTTON, true);
    if (message == WM_LBUTTONUP) SetKeyDown(VK_LBUTTON, false);
    if (message == WM_RBUTTONDOWN) SetKeyDown(VK_RBUTTON, true);
    if (message == WM_RBUTTONUP) SetKeyDown(VK_RBUTTON, false);
    // A scroll bar's thumb being dragged takes every input until the release.
    if (ScrollBarDragging() && ScrollBarMouse(message, screen, nullptr)) return;
    const HWND capture = System().GetCapture();
    // A display's window takes what is pressed on it, whatever the
    // runtime's order of the windows behind it says. While a button is held
    // the display keeps reporting to the window it was pressed on, also
    // outside it (a drag onto another window): there the point decides.
    HWND target = capture;
    // A tip under the pointer lets it through to what lies below.
    if (!target && topLevel && !IsToolTip(topLevel)) target = InputWindowIn(topLevel, screen);
    if (!target) target = InputWindowAt(screen);
    if (!target) return;
    if (!capture && !AcceptsInput(target)) return;  // disabled, or behind a modal dialog
    if (!capture && FrameInput(target, message, screen)) return;
    const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK;
    if (press && !capture) System().SetActiveWindow(target);
    if (!System().IsWindow(target)) return;
    // The scroll bars in the window's frame work themselves.
    if (!capture && ScrollBarMouse(message, screen, target)) return;
    ::SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, message));
    const POINT o = System().ClientOriginScreen(target);
    const LPARAM at = MAKEPOINTLPARAM(screen.x - o.x, screen.y - o.y);
    if (message == WM_RBUTTONUP) {
        ::PostMessage(target, message, keys, at);
        // The platform follows a right click with the context-menu request.
        ::PostMessage(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), MAKEPOINTLPARAM(screen.x, screen.y));
        return;
    }
    ::PostMessage(target, message, keys, at);
}

void WheelEvent(POINT screen, int delta, UINT keys)
{
    SetPointerPosition(screen);
    const HWND capture = System().GetCapture();
    const HWND target = capture ? capture : InputWindowAt(screen);
    if (!target || (!capture && !AcceptsInput(target))) return;
    ::PostMessage(target, WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<uint16_t>(delta)),
                  MAKEPOINTLPARAM(screen.x, screen.y));
}

void KeyEvent(UINT virtualKey, bool down)
{
    if (virtualKey == VK_SHIFT || virtualKey == VK_CONTROL) SetKeyDown(virtualKey, down);
    HWND target = System().GetFocus();
    if (!target) target = System().GetActiveWindow();
    if (!target || !AcceptsInput(target)) return;
    ::PostMessage(target, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, 1 | HeldModifiers() | kKeyFromUser);
}

void SysKeyEvent(UINT virtualKey, bool down)
{
    HWND target = System().GetFocus();
    if (!target) target = System().GetActiveWindow();
    if (!target || !AcceptsInput(target)) return;
    ::PostMessage(target, down ? WM_SYSKEYDOWN : WM_SYSKEYUP, virtualKey, 0x20000000 | HeldModifiers() | kKeyFromUser);
}

void CharEvent(char ch)
{
    HWND target = System().GetFocus();
    if (!target || !AcceptsInput(target)) return;
    ::PostMessage(target, WM_CHAR, static_cast<unsigned char>(ch), 1 | kKeyFromUser);
}

HWND KeyboardTarget(UINT message)
{
    HWND target = System().GetFocus();
    if (!target && message != WM_CHAR) target = System().GetActiveWindow();
    return target && AcceptsInput(target) ? target : nullptr;
}

}  // namespace win
