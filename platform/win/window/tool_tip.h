// The tool tip: one line of text in a small window on the tip colour, shown
// just below the pointer when it has rested a moment on a toolbar button or
// on a control of a bar, and gone when the pointer leaves, a button is
// pressed or the bar goes. One tip shows at a time; the bars
// (control_bars.h) decide when, this shows it.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>

namespace win {

constexpr int kToolTipDelayMs = 500;
constexpr COLORREF kToolTipColour = RGB(255, 255, 225);

// Shows `text` with the tip's top-left corner at a screen point (moved back
// onto the screen when it would pass an edge), replacing any tip shown.
void ShowToolTip(const std::string& text, POINT screen);
void HideToolTip();
// The tip window shown now (null for none) and its text.
HWND ToolTipWindow();
std::string ToolTipText();
// Whether a window is a tip: it never takes the pointer, which reaches the
// window below it (the tool the tip is about, or the next one).
bool IsToolTip(HWND hwnd);

}  // namespace win
