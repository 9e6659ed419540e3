// The menu bar of a top-level window: the strip between its caption and its
// client area that shows the titles of its menu (WindowData::menu), laid out
// left to right with their mnemonics underlined, one of them highlighted
// while the menu loop runs on it. The bar is drawn into a picture of its own
// beside the window's client surface; the presenter shows it above the
// client area and sends the clicks on it back as non-client input.
#pragma once

#include "platform/win/window/win_defs.h"
#include "platform/win/gdi/window_dc.h"

#include <vector>

class Image;

namespace win {

// The bar in screen coordinates; empty for a window without a menu bar.
RECT MenuBarRect(HWND window);
// The titles' places, relative to the bar's top-left corner, one per item
// of the menu.
std::vector<RECT> MenuBarLayout(HWND window);
// The title under a screen point, -1 for none.
int MenuBarItemAt(HWND window, POINT screen);
// A title's place in screen coordinates.
RECT MenuBarItemRect(HWND window, int index);

// The highlighted title (-1 none); `open` when its menu is dropped down.
void SetMenuBarHighlight(HWND window, int index, bool open);
int MenuBarHighlight(HWND window);

// The bar's picture (B, G, R, unused), painted again when the menu, the
// highlight or the width changed; the version moves with every painting.
// False without a menu bar.
bool MenuBarSurface(HWND window, SurfaceView& view);
// The bar as it shows now: a new 3-channel image (B, G, R) the caller
// releases; null without a menu bar.
Image* CaptureMenuBar(HWND window);

}  // namespace win
