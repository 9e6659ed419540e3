// The edit control's state and behaviour: one line of text (or, with
// ES_MULTILINE, lines broken at line breaks and, without ES_AUTOHSCROLL,
// at words) that the user types into, with a selection made by the mouse
// (press and drag; a double click takes a word; Shift extends) or by the
// keys (Shift with the arrows, Home and End; Ctrl+A takes it all), Delete
// and Backspace over the selection, and cut, copy and paste through the
// clipboard (Ctrl+X, C and V, Shift+Delete, Ctrl+Insert, Shift+Insert).
// The text scrolls to keep the caret in view. Offsets are byte indexes of
// the text; the caret never stops inside a UTF-8 character.
#pragma once

#include "platform/win/window/window_system.h"

#include <algorithm>
#include <string>
#include <vector>

namespace win {

class EditModel : public ControlModel {
public:
    int selStart = 0;  // the selection's anchor
    int selEnd = 0;    // the caret, the selection's moving end
    int limit = 0;
    bool focused = false;
    bool Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void Paint(WindowData& w, CDC& dc) override;

    int SelectionLow() const { return std::min(selStart, selEnd); }
    int SelectionHigh() const { return std::max(selStart, selEnd); }

    // One line as the control shows it: the text's bytes [start, end),
    // without the line break that ends it.
    struct Line {
        int start = 0;
        int end = 0;
    };

private:
    void SetText(WindowData& w, LPARAM text);
    void TypeText(WindowData& w, LPARAM typed);
    void TypeChar(WindowData& w, char c);
    // Replaces the selection by `text` (cut to the limit, digits only in a
    // number edit), the caret after it; false when nothing changed.
    bool ReplaceSelection(WindowData& w, std::string text);
    bool HandleSettings(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool HandleFocus(WindowData& w, UINT message);
    bool HandleMouse(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam);
    bool HandleKey(WindowData& w, UINT key, LPARAM flags);
    bool HandleClipboard(WindowData& w, UINT message);
    // The caret to `to`; with `extend` the anchor stays, else it follows.
    void MoveCaret(WindowData& w, int to, bool extend);
    void Changed(WindowData& w);

    std::vector<Line> Lines(const WindowData& w) const;
    int LineOf(const std::vector<Line>& lines, int offset) const;
    int OffsetAt(const WindowData& w, POINT client) const;
    int XOf(const WindowData& w, const Line& line, int offset) const;
    int LineHeight() const;
    // Scrolls sideways (one line) or by lines (several) to show the caret.
    void ShowCaret(WindowData& w);

    int m_scrollX = 0;    // pixels of the line scrolled off the left
    int m_firstLine = 0;  // the first line shown
    bool m_dragging = false;
    int m_column = -1;    // Up and Down keep the caret's x
};

}  // namespace win
