// The user's actions as tests play them, each delivered through the input
// entry points of user_input.h and followed by a pump of the messages it
// caused: clicks and drags, typing, a combo item or list item chosen, a
// slider dragged, tree items expanded and selected, a command chosen from a
// frame, toolbar buttons pressed and hovered, files dropped from the
// desktop, a window's scroll bar worked.
#pragma once

#include "platform/win/window/user_input.h"
#include "platform/win/window/win_defs.h"

#include <string>
#include <vector>

class CWnd;
class CToolBar;

namespace win {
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
