/*
 * Plays a test's user input into windows. Each action turns client points into screen points,
 * holds Shift and Control down to match its key flags, delivers the mouse, wheel or key event
 * through the input entry points, and pumps pending messages after every event, so the handlers
 * have run before the next event or the caller's next check. Helpers for list rows, slider thumbs
 * and toolbar buttons first work out where the user would press from the control's own state, then
 * reuse Click or Drag. Edits, combos, trees and frame commands take custom messages or WM_COMMAND
 * instead, and nothing is sent when the window does not accept input.
 */
#include "platform/win/frames/user_actions.h"

#include "platform/win/controls/control_models.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

// Adds the client area's screen origin, so a client point (10,5) in a window whose client area
// starts at screen (200,100) becomes (210,105).
POINT ToScreen(HWND window, POINT client)
{
    const POINT o = System().ClientOriginScreen(window);
    return POINT{client.x + o.x, client.y + o.y};
}

// The client rectangle starts at 0,0, so half its right and bottom is the middle: an 80x20 control
// gives (40,10).
POINT CentreOf(HWND window)
{
    const RECT r = System().ClientRect(window);
    return POINT{r.right / 2, r.bottom / 2};
}

// Holds Shift and Ctrl down while an event is delivered, as the flags say.
class KeyScope {
public:
    // The real Shift and Control states are saved before they are overwritten, and the destructor
    // puts them back, so a flagged event never leaves a key held for the next one.
    explicit KeyScope(UINT keys) : m_shift(IsKeyDown(VK_SHIFT)), m_control(IsKeyDown(VK_CONTROL))
    {
        SetKeyDown(VK_SHIFT, (keys & MK_SHIFT) != 0);
        SetKeyDown(VK_CONTROL, (keys & MK_CONTROL) != 0);
    }
    ~KeyScope()
    {
        SetKeyDown(VK_SHIFT, m_shift);
        SetKeyDown(VK_CONTROL, m_control);
    }

private:
    bool m_shift;
    bool m_control;
};

void Pump()
{
    PumpPendingMessages();
}

}  // namespace

namespace user {

void MoveMouse(HWND window, POINT client, UINT keys)
{
    KeyScope scope(keys);
    MouseEvent(WM_MOUSEMOVE, ToScreen(window, client), keys);
    Pump();
}

void LeftDown(HWND window, POINT client, UINT keys)
{
    KeyScope scope(keys);
    MouseEvent(WM_LBUTTONDOWN, ToScreen(window, client), keys | MK_LBUTTON);
    Pump();
}

void LeftUp(HWND window, POINT client, UINT keys)
{
    KeyScope scope(keys);
    MouseEvent(WM_LBUTTONUP, ToScreen(window, client), keys);
    Pump();
}

// The screen point is computed before the scope, and both press and release use it, so the release
// lands on the same pixel even if the press moved or resized the window.
void Click(HWND window, POINT client, UINT keys)
{
    const POINT screen = ToScreen(window, client);
    KeyScope scope(keys);
    MouseEvent(WM_LBUTTONDOWN, screen, keys | MK_LBUTTON);
    Pump();
    MouseEvent(WM_LBUTTONUP, screen, keys);
    Pump();
}

// The second press arrives as WM_LBUTTONDBLCLK, as Windows delivers it, so handlers see down, up,
// double-click, up.
void DoubleClick(HWND window, POINT client, UINT keys)
{
    const POINT screen = ToScreen(window, client);
    KeyScope scope(keys);
    MouseEvent(WM_LBUTTONDOWN, screen, keys | MK_LBUTTON);
    Pump();
    MouseEvent(WM_LBUTTONUP, screen, keys);
    Pump();
    MouseEvent(WM_LBUTTONDBLCLK, screen, keys | MK_LBUTTON);
    Pump();
    MouseEvent(WM_LBUTTONUP, screen, keys);
    Pump();
}

void RightClick(HWND window, POINT client, UINT keys)
{
    const POINT screen = ToScreen(window, client);
    KeyScope scope(keys);
    MouseEvent(WM_RBUTTONDOWN, screen, keys | MK_RBUTTON);
    Pump();
    MouseEvent(WM_RBUTTONUP, screen, keys);
    Pump();
}

void Drag(HWND window, POINT from, POINT to, UINT keys, int steps)
{
    const POINT a = ToScreen(window, from), b = ToScreen(window, to);
    KeyScope scope(keys);
    MouseEvent(WM_LBUTTONDOWN, a, keys | MK_LBUTTON);
    Pump();
    // A step count of zero or less still makes one move, which lands on `to`.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // Each step moves a fraction i/steps of the way. From x 0 to x 100 in 4 steps the moves go
        // to 25, 50, 75 and 100, and the last step always lands exactly on `to`.
        const POINT p{a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps};
        MouseEvent(WM_MOUSEMOVE, p, keys | MK_LBUTTON);
        Pump();
    }
    MouseEvent(WM_LBUTTONUP, b, keys);
    Pump();
}

void Wheel(HWND window, POINT client, int notches, UINT keys)
{
    KeyScope scope(keys);
    // One notch is WHEEL_DELTA, so 2 notches send 240 and -1 sends -120.
    WheelEvent(ToScreen(window, client), notches * WHEEL_DELTA, keys);
    Pump();
}

void ClickControl(HWND control)
{
    Click(control, CentreOf(control));
}

void ClickControl(CWnd* control)
{
    if (control) ClickControl(control->m_hWnd);
}

// Focus comes first, so the edit has it when the text arrives. The text pointer stays valid
// because SendMessage returns only after the edit has handled it.
void TypeText(HWND edit, const std::string& text)
{
    if (!AcceptsInput(edit)) return;
    System().SetFocus(edit);
    ::SendMessage(edit, WMU_TYPE, 0, reinterpret_cast<LPARAM>(text.c_str()));
    Pump();
}

void Unfocus()
{
    System().SetFocus(nullptr);
    Pump();
}

void PressKey(UINT virtualKey)
{
    KeyEvent(virtualKey, true);
    Pump();
    KeyEvent(virtualKey, false);
    Pump();
}

// Pumping once after everything is queued lets the first key's menu loop read the rest from the
// queue.
void TypeKeys(const std::vector<Key>& keys)
{
    // Queued first and pumped once: a menu loop that the first key opens
    // takes the rest as the user typing on.
    QueueKeys(keys);
    Pump();
}

void QueueKeys(const std::vector<Key>& keys)
{
    for (const Key& key : keys) {
        // With Alt, the key goes out as system keys inside an Alt press. The control and shift
        // flags are not applied on this path.
        if (key.alt) {
            SysKeyEvent(VK_MENU, true);
            SysKeyEvent(key.virtualKey, true);
            SysKeyEvent(key.virtualKey, false);
            SysKeyEvent(VK_MENU, false);
            continue;
        }
        if (key.control) KeyEvent(VK_CONTROL, true);
        if (key.shift) KeyEvent(VK_SHIFT, true);
        // F10 and Alt on their own are system keys, so they go out as system key events that reach
        // menu handling.
        if (key.virtualKey == VK_F10 || key.virtualKey == VK_MENU) {
            SysKeyEvent(key.virtualKey, true);
            SysKeyEvent(key.virtualKey, false);
        } else {
            KeyEvent(key.virtualKey, true);
            KeyEvent(key.virtualKey, false);
        }
        if (key.shift) KeyEvent(VK_SHIFT, false);
        if (key.control) KeyEvent(VK_CONTROL, false);
    }
}

void SelectComboItem(HWND combo, int index)
{
    if (!AcceptsInput(combo)) return;
    System().SetFocus(combo);
    ::SendMessage(combo, WMU_PICK, static_cast<WPARAM>(index), 0);
    Pump();
}

// Rows are counted from the topmost visible row. With item 7 and top 5, the click lands in the
// middle of the third visible row, 4 pixels from the left edge.
void ClickListItem(HWND list, int index, UINT keys)
{
    const int top = static_cast<int>(::SendMessage(list, LB_GETTOPINDEX, 0, 0));
    Click(list, POINT{4, (index - top) * kListItemHeight + kListItemHeight / 2}, keys);
}

void DoubleClickListItem(HWND list, int index)
{
    const int top = static_cast<int>(::SendMessage(list, LB_GETTOPINDEX, 0, 0));
    DoubleClick(list, POINT{4, (index - top) * kListItemHeight + kListItemHeight / 2});
}

void DragSliderTo(HWND slider, int position)
{
    WindowData* w = System().Find(slider);
    if (!w) return;
    auto* model = static_cast<SliderModel*>(w->model.get());
    const CRect thumb(model->ThumbRect(*w));
    const RECT client = System().ClientRect(slider);
    const bool vertical = (w->style & TBS_VERT) != 0;
    // The thumb travels over the client length less a margin at each end.
    const int length = (vertical ? client.bottom : client.right) - 2 * kSliderMargin;
    // A range whose minimum equals its maximum still divides by 1.
    const int span = std::max(1, model->maxPos - model->minPos);
    // The product is taken in 64 bits before dividing. If the track between the margins is 100
    // pixels and the range is 0..200, position 50 lands 25 pixels past the margin.
    const int at = kSliderMargin +
                   static_cast<int>(static_cast<int64_t>(position - model->minPos) * length / span);
    const POINT to = vertical ? POINT{client.right / 2, at} : POINT{at, client.bottom / 2};
    Drag(slider, thumb.CenterPoint(), to, 0, 3);
}

void ExpandTreeItem(HWND tree, HTREEITEM item)
{
    if (!AcceptsInput(tree)) return;
    ::SendMessage(tree, WMU_EXPAND, 0, reinterpret_cast<LPARAM>(item));
    Pump();
}

void SelectTreeItem(HWND tree, HTREEITEM item)
{
    if (!AcceptsInput(tree)) return;
    System().SetFocus(tree);
    ::SendMessage(tree, WMU_SELECT, 0, reinterpret_cast<LPARAM>(item));
    Pump();
}

// Returns false, with nothing sent, for a missing frame or window, a frame that takes no input, or
// a command its update handlers leave disabled. Otherwise WM_COMMAND is handled before the pump.
bool ChooseCommand(CWnd* frame, UINT id)
{
    if (!frame || !frame->m_hWnd || !AcceptsInput(frame->m_hWnd)) return false;
    const CommandState state = QueryCommandState(frame, id);
    if (!state.enabled) return false;
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    Pump();
    return true;
}

void ClickToolBarButton(CToolBar& bar, int index)
{
    CRect r;
    bar.GetItemRect(index, &r);
    Click(bar.m_hWnd, r.CenterPoint());
}

// The pointer rests on the button's centre before the bar is asked for the tip, so the tip matches
// the hover.
std::string HoverToolBarButton(CToolBar& bar, int index)
{
    CRect r;
    bar.GetItemRect(index, &r);
    MoveMouse(bar.m_hWnd, r.CenterPoint());
    return bar.RequestToolTip(index);
}

void DropFiles(HWND window, const std::vector<std::string>& paths, POINT client)
{
    // The desktop hands files only to windows that accept them, or to the
    // nearest parent that does.
    HWND target = window;
    // The point is carried up the parent chain: it goes to screen and back into each parent's
    // client coordinates. The walk gives up without dropping if a window is unknown or no ancestor
    // accepts files.
    while (target) {
        WindowData* w = System().Find(target);
        if (!w) return;
        if (w->exStyle & WS_EX_ACCEPTFILES) break;
        if (!w->parent) return;
        const POINT screen = ToScreen(target, client);
        target = w->parent;
        const POINT o = System().ClientOriginScreen(target);
        client = POINT{screen.x - o.x, screen.y - o.y};
    }
    if (!target || !AcceptsInput(target)) return;
    ::PostMessage(target, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths, client)), 0);
    Pump();
}

// Any bar other than SB_VERT scrolls horizontally. The position travels in the high word, and
// SB_ENDSCROLL follows, as a scroll bar sends it when released.
void Scroll(HWND window, int bar, UINT code, int position)
{
    if (!AcceptsInput(window)) return;
    const UINT message = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    ::PostMessage(window, message, MAKEWPARAM(code, static_cast<unsigned>(position)), 0);
    Pump();
    ::PostMessage(window, message, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
    Pump();
}

}  // namespace user
}  // namespace win
