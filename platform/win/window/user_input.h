// Input as the user makes it: the pointer moves, buttons go down and up,
// keys are typed. Input goes to the window under the pointer (or the one
// that captured the mouse) through the message queue, and nowhere when that
// window or one of its parents is disabled (a frame behind a modal dialog).
// The X11 presenter feeds real input through these entry points; tests
// drive the program through the user's actions built on them
// (frames/user_actions.h).
#pragma once

#include "platform/win/window/win_defs.h"

namespace win {

struct WindowData;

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

// Whether a window takes input: neither it nor one of its parents is
// disabled.
bool AcceptsInput(HWND hwnd);
// Controls that let mouse input through to their parent (plain statics,
// group boxes).
bool IsTransparentToMouse(const WindowData& w);

}  // namespace win
