// Input as the user makes it: the pointer moves, buttons go down and up,
// keys are typed. Input goes to the window under the pointer (or the one
// that captured the mouse) through the message queue, and nowhere when that
// window or one of its parents is disabled (a frame behind a modal dialog).
// Tests drive the program with these; the X11 presenter feeds real input
// through the same entry points.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>
#include <vector>

class CWnd;
class CToolBar;

namespace win {

// The low-level entry points: a mouse event at a screen point, a key event
// to the focus window. They queue the messages; the caller pumps. A mouse
// event goes to the topmost window at the point, or, when `topLevel` is
// given (a presenter passes the top-level window whose display window the
// user pressed), to that window's child at the point: what the user sees
// on top is what takes the click.
void MouseEvent(UINT message, POINT screen, UINT keys, HWND topLevel = nullptr);
void KeyEvent(UINT virtualKey, bool down);
// The wheel turned by `delta` (WHEEL_DELTA a notch, positive away from the
// user) over a screen point: WM_MOUSEWHEEL to the window under the pointer.
void WheelEvent(POINT screen, int delta, UINT keys);
void CharEvent(char ch);
// The window that takes mouse input at a screen point (plain statics and
// group boxes let it through to their parent).
HWND InputWindowAt(POINT screen);
// A key with Alt held, F10 or Alt itself: WM_SYSKEYDOWN / WM_SYSKEYUP to the
// focus window (the menu bar's way in).
void SysKeyEvent(UINT virtualKey, bool down);
// The window a key message typed by the user goes to as it is taken from
// the queue: the focus window (or, but for characters, the active one);
// null when none takes input.
HWND KeyboardTarget(UINT message);

namespace user {

// Each of these delivers the input and pumps the messages it caused.
void MoveMouse(HWND window, POINT client, UINT keys = 0);
void LeftDown(HWND window, POINT client, UINT keys = 0);
void LeftUp(HWND window, POINT client, UINT keys = 0);
void Click(HWND window, POINT client, UINT keys = 0);
void DoubleClick(HWND window, POINT client, UINT keys = 0);
void RightClick(HWND window, POINT client, UINT keys = 0);
// Press at `from`, move in `steps` steps, release at `to`.
void Drag(HWND window, POINT from, POINT to, UINT keys = 0, int steps = 4);
// The wheel turned `notches` notches (positive away from the user) with the
// pointer at a client point.
void Wheel(HWND window, POINT client, int notches, UINT keys = 0);
// A click in the middle of a control.
void ClickControl(HWND control);
void ClickControl(CWnd* control);
// Focus to the edit (or editable combo), its text replaced by typing.
void TypeText(HWND edit, const std::string& text);
// Moves the focus away (the control loses it as when the user tabs on).
void Unfocus();
void PressKey(UINT virtualKey);
// Keys as the user types them one after another (Alt+F, Down, Enter ...),
// queued together and then pumped: what a menu the first one opens does
// with the rest is what the user sees.
struct Key {
    UINT virtualKey = 0;
    bool alt = false;
    bool control = false;
    bool shift = false;
};
void TypeKeys(const std::vector<Key>& keys);
// The same keys queued only: the caller pumps.
void QueueKeys(const std::vector<Key>& keys);
void SelectComboItem(HWND combo, int index);
void ClickListItem(HWND list, int index, UINT keys = 0);
void DoubleClickListItem(HWND list, int index);
// Grabs the thumb, moves it through the positions between, releases it.
void DragSliderTo(HWND slider, int position);
void ExpandTreeItem(HWND tree, HTREEITEM item);
void SelectTreeItem(HWND tree, HTREEITEM item);
// A menu or toolbar command as the user picks it: nothing happens when the
// update-command-UI routing of `frame` disables it. True when it ran.
bool ChooseCommand(CWnd* frame, UINT id);
void ClickToolBarButton(CToolBar& bar, int index);
// The tip shown while the pointer rests on a toolbar button.
std::string HoverToolBarButton(CToolBar& bar, int index);
// Files dragged from the desktop onto a window that accepts them.
void DropFiles(HWND window, const std::vector<std::string>& paths, POINT client);
// A click on a window's own scroll bar (SB_HORZ or SB_VERT).
void Scroll(HWND window, int bar, UINT code, int position = 0);

}  // namespace user
}  // namespace win
