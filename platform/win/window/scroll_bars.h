// The scroll bars in a window's frame (WS_HSCROLL, WS_VSCROLL) as the user
// works them: an arrow at each end steps a line, the track beside the thumb
// steps a page, the thumb is dragged; each reaches the window as
// WM_HSCROLL / WM_VSCROLL with the platform's codes, and the window moves
// its contents and the bar's position itself. The window painting draws the
// bars through PaintScrollBars; the mouse input routes presses on a bar here
// (ScrollBarMouse) before the client area sees them.
#pragma once

#include "platform/win/window/win_defs.h"
#include "platform/win/window/win_rect.h"

class CDC;

namespace win {

struct WindowData;

enum class ScrollBarPart { None, LineUp, PageUp, Thumb, PageDown, LineDown };

// The parts of one bar in window coordinates (the frame's top-left corner is
// 0, 0); `shown` false when the window has no such bar. While the user drags
// the thumb it sits at the dragged position, not at the window's position.
struct ScrollBarParts {
    bool shown = false;
    CRect bar;
    CRect lineUp;    // the arrow at the top (left)
    CRect lineDown;  // the arrow at the bottom (right)
    CRect track;     // between the arrows
    CRect thumb;
};
ScrollBarParts ScrollBarLayout(const WindowData& w, int bar);

// The part of a window's bars under a screen point; `bar` receives SB_HORZ
// or SB_VERT.
ScrollBarPart ScrollBarHit(HWND hwnd, POINT screen, int& bar);
// The middle of a part in the window's client coordinates (outside the
// client area, where the frame is): where a test or a person clicks.
POINT ScrollBarPartPoint(HWND hwnd, int bar, ScrollBarPart part);

// Draws both bars (and the corner square between them) on a context whose
// origin is the window's top-left corner.
void PaintScrollBars(CDC& dc, const WindowData& w);
// Draws the bars again at once after their state changed.
void RepaintScrollBars(HWND hwnd);

// Mouse input for the scroll bars: a press on a bar of `target` (the window
// under the pointer) and, while the thumb is dragged, every input until the
// button is released. True when the bar took the input.
bool ScrollBarMouse(UINT message, POINT screen, HWND target);
bool ScrollBarDragging();
// Ends a thumb drag without a release (its window went, or between tests).
void CancelScrollBarDrag();

// The position a thumb at `offset` pixels into the track stands for.
int ScrollPosAtThumbOffset(const WindowData& w, int bar, int offset);

// The lines one wheel event scrolls (three a notch, negative upwards).
int WheelLines(short delta);

}  // namespace win

namespace win {

// Controls that show rows from a first visible one (list boxes, tree views)
// keep their vertical bar in step with it: `top` is clamped so that the last
// rows fill the window, and the bar shows only while rows are hidden.
int VisibleRowCount(HWND hwnd, int rowHeight);
void SyncRowScrollBar(HWND hwnd, int rows, int& top, int rowHeight);
// The bar's and the wheel's messages (WM_VSCROLL of the window's own bar,
// WM_MOUSEWHEEL) move `top`; false for any other message.
bool ScrollRows(HWND hwnd, UINT message, WPARAM wParam, int rows, int& top, int rowHeight);
// Moves `top` the least so that `row` is shown.
void ShowRow(int row, int& top, int visibleRows);

}  // namespace win
