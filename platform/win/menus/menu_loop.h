// The menu loop: while a menu is open the runtime takes every mouse and key
// message itself, as Windows' menu mode does. The mouse highlights items,
// opens submenus and chooses; the keys move through the items (Up, Down),
// into and out of submenus and along the menu bar (Right, Left), choose
// (Enter, an item's mnemonic letter) and close (Escape, Alt, F10, a click
// elsewhere: while only a title of the bar is highlighted, that click goes
// on to the window it was made in, as Windows does). A greyed item highlights but is never chosen. Each menu is
// brought up to date by WM_INITMENUPOPUP to its owner before it shows, and
// the owner hears WM_MENUSELECT for every highlighted item (the frames show
// the item's prompt in the status bar) and WM_ENTERMENULOOP/WM_EXITMENULOOP.
//
// Headless, the loop plays the input already queued and ends, with nothing
// chosen, when none is left; on a display it waits for the user.
#pragma once

#include "platform/win/window/win_defs.h"

#include <vector>

namespace win {

// A popup menu at a screen point (TrackPopupMenu's placement flags: left,
// centre or right aligned; top or bottom). The chosen command, 0 when none.
UINT RunPopupMenu(HMENU menu, POINT screen, UINT flags, HWND owner);

// The menu bar of a top-level window, starting on title `item`: its menu is
// dropped at once when `drop`, with its first item highlighted when
// `selectFirst` (keyboard); otherwise the title is only highlighted (F10,
// Alt). The chosen command is posted to the window as WM_COMMAND.
void RunMenuBar(HWND window, int item, bool drop, bool selectFirst);

// True while a menu loop runs; the popup windows it shows, outermost first;
// the window whose menu bar it runs on (null for a popup menu).
bool MenuLoopRunning();
std::vector<HWND> MenuLoopPopups();
HWND MenuLoopBar();

}  // namespace win
