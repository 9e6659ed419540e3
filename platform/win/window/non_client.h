// The frame around a window as the default window procedure runs it: where a
// point falls (caption, its close, maximise and minimise boxes, the menu
// bar), the boxes drawn on a child window's caption, and the default answers
// to the frame's input: a click on a box or a drag of the caption, a click on
// the menu bar, Alt with a letter, Alt alone and F10 (the keyboard's way into
// the menu bar), and the system commands these turn into (close, minimise,
// maximise, restore, move, the menu key).
#pragma once

#include "platform/win/window/win_defs.h"
#include "platform/win/window/win_defs_menus.h"

class CDC;

namespace win {

// The hit-test code of a screen point on a window (HTCLIENT inside its
// client area, HTNOWHERE outside the window).
UINT NonClientHitTest(HWND hwnd, POINT screen);

// The caption's boxes in window coordinates; an empty rectangle for a box
// the style does not ask for (close: WS_SYSMENU; maximise: WS_MAXIMIZEBOX;
// minimise: WS_MINIMIZEBOX).
struct CaptionBoxes {
    RECT close{};
    RECT maximize{};
    RECT minimize{};
};
CaptionBoxes CaptionBoxesOf(HWND hwnd);
// The right end of the caption's text, left of the boxes (window coordinates).
int CaptionTextRight(HWND hwnd);
// Draws the boxes on the caption; `dc` has its origin at the window's
// top-left corner.
void PaintCaptionBoxes(CDC& dc, HWND hwnd);
// Whether a child window is the active child of its MDI frame (its caption
// is drawn in the active colours).
bool IsActiveMdiChild(HWND hwnd);

// Where a minimised child window lies: a caption-sized strip along the
// bottom of its parent's client area, in the first place no other
// minimised sibling takes.
RECT IconicPlace(HWND hwnd);

// The default window procedure's handling of the frame's messages
// (WM_NCHITTEST, the non-client mouse messages, WM_SYSKEYDOWN/UP, WM_SYSCHAR,
// WM_SYSCOMMAND; the menu loop's notices, which a child passes to its
// parent). True when the message was one of them.
bool DefaultFrameMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace win
