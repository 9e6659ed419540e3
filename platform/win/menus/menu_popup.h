// The window of a dropped-down menu: a top-level popup of the runtime that
// shows the items of one menu (texts with their mnemonic underlined, the
// accelerator text right-aligned, check marks, greyed items, separators and
// the arrow of a submenu) with one item highlighted. The menu loop
// (menu_loop.h) makes, moves the highlight of and destroys these windows;
// the presenter shows them like any other top-level window.
#pragma once

#include "platform/win/window/win_defs.h"
#include "platform/win/window/win_rect.h"

#include <vector>

namespace win {

constexpr int kMenuItemHeight = 19;
constexpr int kMenuSeparatorHeight = 9;
constexpr int kMenuPopupBorder = 3;
constexpr int kMenuCheckColumn = 20;
constexpr int kMenuArrowColumn = 16;
constexpr const char* kMenuPopupClass = "#32768";

// Where the items of a menu lie in its popup (client coordinates, one row
// per item, separators included) and how large the popup is.
struct MenuPopupLayout {
    SIZE size{0, 0};
    std::vector<RECT> rows;
};
MenuPopupLayout LayoutMenuPopup(HMENU menu);

// A shown, not activated popup for `menu` with its top-left at `screen`,
// moved back onto the screen when it would pass its right or bottom edge.
// `avoid`, when not empty, is the screen rectangle the popup must not cover
// when it moves (its parent item): it then goes to the other side of it.
HWND CreateMenuPopup(HMENU menu, POINT screen, const RECT& avoid);

HMENU MenuOfPopup(HWND popup);
int MenuPopupHot(HWND popup);
void SetMenuPopupHot(HWND popup, int index);
// The row under a screen point (separators too), -1 outside the popup.
int MenuPopupItemAt(HWND popup, POINT screen);
// A row in screen coordinates.
RECT MenuPopupItemRect(HWND popup, int index);

}  // namespace win
