/*
 * Implements an edit control's behaviour over the text held in WindowData. Handle routes each
 * message to a handler for typing, keys, mouse, settings, focus or the clipboard; those handlers
 * change w.text or move selStart (the anchor) and selEnd (the caret). Text edits go through
 * ReplaceSelection, TypeText or SetText, which end by scrolling with ShowCaret, redrawing and
 * sending EN_CHANGE to the parent. Lines, LineOf, XOf and OffsetAt rebuild the layout from the
 * current text and client width on every call. ShowCaret sets m_scrollX and m_firstLine, and Paint
 * and OffsetAt read them to map between pixels and byte offsets.
 */
#include "platform/win/controls/edit_model.h"

#include "platform/win/services/clipboard.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_defs_menus.h"

#include <cctype>
#include <cstring>

namespace win {

namespace {

// Lines, OffsetAt, ShowCaret and Paint all use this margin, and Lines and ShowCaret take it off
// both sides of the client width.
constexpr int kTextLeft = 2;  // the text's left edge inside the frame

WindowSystem& System()
{
    return WindowSystem::Get();
}

void Redraw(HWND hwnd)
{
    System().Invalidate(hwnd, nullptr, true);
}

bool IsMultiLine(const WindowData& w)
{
    return (w.style & ES_MULTILINE) != 0;
}

bool IsReadOnly(const WindowData& w)
{
    return (w.style & ES_READONLY) != 0;
}

// A byte inside a UTF-8 character, after its first byte.
bool IsContinuation(const std::string& text, int i)
{
    // UTF-8 continuation bytes have the form 10xxxxxx. For example, in "é" (C3 A9) offset 1 is
    // one. Offset 0 and offsets outside the text count as no continuation, which stops the
    // stepping loops at the text's ends.
    return i > 0 && i < static_cast<int>(text.size()) && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Steps one byte, then past any continuation bytes. In "aé" (61 C3 A9), going forward from 1
// reaches 2, which is a continuation, and stops at 3. At or past the end it returns the length.
int NextBoundary(const std::string& text, int i)
{
    const int n = static_cast<int>(text.size());
    if (i >= n) return n;
    ++i;
    while (IsContinuation(text, i)) ++i;
    return i;
}

// Steps back one byte, then back over continuation bytes. In "aé", going back from 3 reaches 2 and
// then 1. At 0 or below it stays at 0.
int PreviousBoundary(const std::string& text, int i)
{
    if (i <= 0) return 0;
    --i;
    while (IsContinuation(text, i)) --i;
    return i;
}

// Letters, digits, the underscore and anything beyond ASCII make words.
bool IsWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Skips non-word bytes first, then word bytes. In "ab  cd", starting from 2 it passes the spaces
// and "cd" and stops at 6. This is where Ctrl+Right goes.
int WordEndAfter(const std::string& text, int i)
{
    const int n = static_cast<int>(text.size());
    while (i < n && !IsWordByte(text[static_cast<size_t>(i)])) ++i;
    while (i < n && IsWordByte(text[static_cast<size_t>(i)])) ++i;
    return i;
}

// Works like WordEndAfter but backwards, looking at the byte before i. In "ab  cd", starting from
// 4 it gives 0.
int WordStartBefore(const std::string& text, int i)
{
    while (i > 0 && !IsWordByte(text[static_cast<size_t>(i - 1)])) --i;
    while (i > 0 && IsWordByte(text[static_cast<size_t>(i - 1)])) --i;
    return i;
}

// The run of word bytes (or of other bytes) around offset i.
std::pair<int, int> WordAround(const std::string& text, int i)
{
    const int n = static_cast<int>(text.size());
    if (n == 0) return {0, 0};
    // An offset at or past the end looks at the last byte, so a double click after the text takes
    // the last run.
    const int at = std::min(i, n - 1);
    const bool word = IsWordByte(text[static_cast<size_t>(at)]);
    // Grows in both directions while the bytes keep the same word or non-word kind. In "ab  cd",
    // offset 3 gives {2, 4}, the two spaces.
    int a = at, b = at;
    while (a > 0 && IsWordByte(text[static_cast<size_t>(a - 1)]) == word) --a;
    while (b < n && IsWordByte(text[static_cast<size_t>(b)]) == word) ++b;
    return {a, b};
}

bool Held(LPARAM flags, LPARAM bit)
{
    return (flags & bit) != 0;
}

// The text of the clipboard's CF_TEXT block, empty without one.
std::string ClipboardText(HWND owner)
{
    std::string text;
    // Each path that opens the clipboard also closes it before returning.
    if (!OpenClipboard(owner)) return text;
    if (HGLOBAL block = GetClipboardData(CF_TEXT)) {
        if (const auto* p = static_cast<const char*>(GlobalLock(block))) {
            // strnlen is bounded by the block's size, so a block without a terminating zero is
            // read only up to its own size.
            text.assign(p, strnlen(p, GlobalSize(block)));
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}

bool PutOnClipboard(HWND owner, const std::string& text)
{
    if (!OpenClipboard(owner)) return false;
    // Emptying makes the owner window the clipboard's owner before the new data is set.
    EmptyClipboard();
    bool ok = false;
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* p = GlobalLock(block)) {
            // Copies the terminating zero as well, so CF_TEXT readers find the end.
            std::memcpy(p, text.c_str(), text.size() + 1);
            GlobalUnlock(block);
            ok = SetClipboardData(CF_TEXT, block) != nullptr;
        }
        // The block is freed here only if it was not handed over. After a successful
        // SetClipboardData the system owns it.
        if (!ok) GlobalFree(block);
    }
    CloseClipboard();
    return ok;
}

}  // namespace

// Returns true when the edit took the message; result is set only for messages that have a return
// value. Any other message is offered to the settings, mouse and focus handlers in that order, and
// the first one that takes it wins.
bool EditModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETTEXT:
        SetText(w, lParam);
        result = TRUE;
        return true;
    case WMU_TYPE: TypeText(w, lParam); return true;
    case WM_CHAR: TypeChar(w, static_cast<char>(wParam)); return true;
    case WM_KEYDOWN: return HandleKey(w, static_cast<UINT>(wParam), lParam);
    case WM_GETDLGCODE:
        // Arrows and characters are the edit's; a box of lines takes Enter
        // and the other keys too.
        result = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (IsMultiLine(w) ? DLGC_WANTALLKEYS : 0);
        return true;
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR: return HandleClipboard(w, message);
    default:
        return HandleSettings(w, message, wParam, lParam, result) || HandleMouse(w, message, wParam, lParam) ||
               HandleFocus(w, message);
    }
}

// A single-line edit reports every change of its text, also by program.
void EditModel::SetText(WindowData& w, LPARAM text)
{
    // A null text gives an empty string. Neither the read-only style nor the limit applies here.
    // The caret goes to the end, and scrolling restarts from the top left before ShowCaret places
    // it again.
    w.text = text ? reinterpret_cast<const char*>(text) : "";
    selStart = selEnd = static_cast<int>(w.text.size());
    m_scrollX = 0;
    m_firstLine = 0;
    ShowCaret(w);
    Redraw(w.hwnd);
    NotifyParent(w.hwnd, EN_CHANGE);
}

// A whole text typed by the user: cut to the limit, digits only in number
// edits.
void EditModel::TypeText(WindowData& w, LPARAM typed)
{
    if (IsReadOnly(w)) return;
    std::string text = typed ? reinterpret_cast<const char*>(typed) : "";
    // A limit of 0 means no limit. The text is cut by bytes before the digit filter runs.
    if (limit > 0 && static_cast<int>(text.size()) > limit) text.resize(static_cast<size_t>(limit));
    if (w.style & ES_NUMBER) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }), text.end());
    }
    // The whole text is replaced, not the selection, and the caret ends up after it with no
    // selection.
    w.text = text;
    selStart = selEnd = static_cast<int>(w.text.size());
    Changed(w);
}

// One typed character replaces the selection; backspace deletes it or the
// character before the caret.
void EditModel::TypeChar(WindowData& w, char c)
{
    if (IsReadOnly(w)) return;
    if (c == '\b') {
        // With nothing selected, the anchor moves back one character so that ReplaceSelection
        // deletes it. At offset 0 the selection stays empty and nothing changes.
        if (SelectionHigh() == SelectionLow()) selStart = PreviousBoundary(w.text, selEnd);
        ReplaceSelection(w, std::string());
        return;
    }
    if (static_cast<unsigned char>(c) < 32 || c == 127) return;  // control characters are no text
    // A number edit drops any key that is not a digit.
    if ((w.style & ES_NUMBER) && (c < '0' || c > '9')) return;
    ReplaceSelection(w, std::string(1, c));
}

bool EditModel::ReplaceSelection(WindowData& w, std::string text)
{
    if (IsReadOnly(w)) return false;
    // A line of its own takes the pasted text up to its first line break.
    if (!IsMultiLine(w)) {
        // For example, "12\r\n34" becomes "12".
        const size_t end = text.find_first_of("\r\n");
        if (end != std::string::npos) text.erase(end);
    }
    if (w.style & ES_NUMBER)
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }), text.end());
    // The bounds are clamped to the text so that the replace call below stays inside it.
    const int low = std::clamp(SelectionLow(), 0, static_cast<int>(w.text.size()));
    const int high = std::clamp(SelectionHigh(), low, static_cast<int>(w.text.size()));
    if (limit > 0) {
        // Room is the limit less what remains once the selection is removed. With a limit of 10, a
        // text of 8 bytes and 3 selected, room is 10 − 5 = 5.
        const int room = std::max(0, limit - (static_cast<int>(w.text.size()) - (high - low)));
        if (static_cast<int>(text.size()) > room) {
            int cut = room;
            while (IsContinuation(text, cut)) --cut;
            text.resize(static_cast<size_t>(cut));
        }
    }
    // Inserting nothing over an empty selection changes nothing and sends no EN_CHANGE.
    if (text.empty() && low == high) return false;
    w.text.replace(static_cast<size_t>(low), static_cast<size_t>(high - low), text);
    selStart = selEnd = low + static_cast<int>(text.size());
    Changed(w);
    return true;
}

void EditModel::Changed(WindowData& w)
{
    // The remembered column is dropped, so the next Up or Down measures again from the new caret.
    m_column = -1;
    ShowCaret(w);
    Redraw(w.hwnd);
    NotifyParent(w.hwnd, EN_CHANGE);
}

void EditModel::MoveCaret(WindowData& w, int to, bool extend)
{
    to = std::clamp(to, 0, static_cast<int>(w.text.size()));
    // Nothing changes when the caret is already there and the anchor would stay where it is, so no
    // redraw happens.
    if (selEnd == to && (extend || selStart == to)) return;
    selEnd = to;
    if (!extend) selStart = to;
    ShowCaret(w);
    Redraw(w.hwnd);
}

// Selection, length limit and read-only state.
bool EditModel::HandleSettings(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const int n = static_cast<int>(w.text.size());
    switch (message) {
    case EM_SETSEL: {
        // Casting through intptr_t turns a −1 passed in wParam back into −1.
        int a = static_cast<int>(static_cast<intptr_t>(wParam));
        int b = static_cast<int>(lParam);
        // A start of −1 removes the selection and puts the caret at the end. An end of −1 means
        // the end of the text, so EM_SETSEL(0, −1) selects everything.
        if (a < 0) a = b = n;  // -1: no selection
        if (b < 0) b = n;
        // Offsets past the end are capped at the text's length.
        selStart = std::min(a, n);
        selEnd = std::min(b, n);
        ShowCaret(w);
        Redraw(w.hwnd);
        return true;
    }
    case EM_GETSEL: {
        const auto low = static_cast<DWORD>(SelectionLow()), high = static_cast<DWORD>(SelectionHigh());
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = low;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = high;
        // MAKELPARAM keeps 16 bits of each bound.
        result = static_cast<LRESULT>(MAKELPARAM(low, high));
        return true;
    }
    case EM_REPLACESEL:
        ReplaceSelection(w, lParam ? reinterpret_cast<const char*>(lParam) : "");
        return true;
    // The new limit applies to later edits only. It does not cut the existing text. 0 means no
    // limit.
    case EM_LIMITTEXT: limit = static_cast<int>(wParam); return true;
    case EM_SETREADONLY:
        // Paint reads this style to grey the background and hide the caret, and the editing paths
        // refuse to change the text while it is set.
        if (wParam) w.style |= ES_READONLY;
        else w.style &= ~ES_READONLY;
        Redraw(w.hwnd);
        result = TRUE;
        return true;
    default: return false;
    }
}

bool EditModel::HandleFocus(WindowData& w, UINT message)
{
    const HWND hwnd = w.hwnd;
    switch (message) {
    case WM_SETFOCUS:
        focused = true;
        Redraw(hwnd);
        NotifyParent(hwnd, EN_SETFOCUS);
        return true;
    case WM_KILLFOCUS:
        focused = false;
        // A drag ends when focus goes, so later mouse moves no longer extend the selection.
        m_dragging = false;
        Redraw(hwnd);
        NotifyParent(hwnd, EN_KILLFOCUS);
        return true;
    default: return false;
    }
}

// A press puts the caret under the pointer (Shift extends the selection
// to it), dragging selects, a double click takes the word.
bool EditModel::HandleMouse(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND hwnd = w.hwnd;
    const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_LBUTTONDOWN:
        // Taking the focus notifies the parent, which may destroy the window, so the window is
        // checked again before the model is used.
        if (System().GetFocus() != hwnd) System().SetFocus(hwnd);
        if (!System().IsWindow(hwnd)) return true;
        // Shift extends from the existing anchor. Capturing the mouse keeps the drag's moves
        // coming when the pointer leaves the window.
        MoveCaret(w, OffsetAt(w, at), (wParam & MK_SHIFT) != 0);
        m_column = -1;
        m_dragging = true;
        System().SetCapture(hwnd);
        return true;
    case WM_LBUTTONDBLCLK: {
        if (System().GetFocus() != hwnd) System().SetFocus(hwnd);
        if (!System().IsWindow(hwnd)) return true;
        // The anchor goes to the run's start and the caret to its end, so Shift+arrows then extend
        // from the end.
        const auto [a, b] = WordAround(w.text, OffsetAt(w, at));
        selStart = a;
        MoveCaret(w, b, true);
        Redraw(hwnd);
        return true;
    }
    case WM_MOUSEMOVE:
        // The selection extends only while a drag is on and the left button is down. Moves are
        // claimed only during a drag, so other moves fall through.
        if (m_dragging && (wParam & MK_LBUTTON)) MoveCaret(w, OffsetAt(w, at), true);
        return m_dragging;
    case WM_LBUTTONUP:
        // A button release without a press in this edit is left unclaimed.
        if (!m_dragging) return false;
        m_dragging = false;
        if (System().GetCapture() == hwnd) System().ReleaseCapture();
        return true;
    default: return false;
    }
}

bool EditModel::HandleKey(WindowData& w, UINT key, LPARAM flags)
{
    // Ctrl and Shift come from bits in the key message's flags, not from the keyboard's state.
    const bool control = Held(flags, kKeyControlHeld), shift = Held(flags, kKeyShiftHeld);
    const std::string& text = w.text;
    const int n = static_cast<int>(text.size());
    if (control) {
        switch (key) {
        case 'A':
            selStart = 0;
            MoveCaret(w, n, true);
            Redraw(w.hwnd);
            return true;
        case 'C':
        // Any other Ctrl key falls through to the movement keys, so Ctrl+Left, Ctrl+Home and the
        // like work.
        case VK_INSERT: return HandleClipboard(w, WM_COPY);
        case 'X': return HandleClipboard(w, WM_CUT);
        case 'V': return HandleClipboard(w, WM_PASTE);
        default: break;
        }
    }
    const std::vector<Line> lines = Lines(w);
    // This is the line that holds the caret, taken from a fresh layout.
    const Line line = lines[static_cast<size_t>(LineOf(lines, selEnd))];
    const bool selected = SelectionLow() != SelectionHigh();
    switch (key) {
    case VK_LEFT:
        m_column = -1;
        // With a selection and no Shift, Left collapses the selection to its low end instead of
        // moving. Right below does the same at the high end.
        if (selected && !shift) MoveCaret(w, SelectionLow(), false);
        else MoveCaret(w, control ? WordStartBefore(text, selEnd) : PreviousBoundary(text, selEnd), shift);
        return true;
    case VK_RIGHT:
        m_column = -1;
        if (selected && !shift) MoveCaret(w, SelectionHigh(), false);
        else MoveCaret(w, control ? WordEndAfter(text, selEnd) : NextBoundary(text, selEnd), shift);
        return true;
    case VK_HOME:
        m_column = -1;
        // Home goes to the start of the shown line, which may be a wrapped line. Ctrl+Home goes to
        // the start of the text.
        MoveCaret(w, control ? 0 : line.start, shift);
        return true;
    case VK_END:
        m_column = -1;
        MoveCaret(w, control ? n : line.end, shift);
        return true;
    case VK_UP:
    case VK_DOWN: {
        // In a single-line edit, Up and Down act as Left and Right.
        if (!IsMultiLine(w)) return HandleKey(w, key == VK_UP ? VK_LEFT : VK_RIGHT, flags);
        const int k = LineOf(lines, selEnd) + (key == VK_UP ? -1 : 1);
        // The pixel x is taken at the first Up or Down of a run, so passing through a short line
        // does not lose the column.
        if (m_column < 0) m_column = XOf(w, line, selEnd);
        // On the first or last line the caret stays where it is.
        if (k < 0 || k >= static_cast<int>(lines.size())) return true;
        const Line& to = lines[static_cast<size_t>(k)];
        const int column = m_column;
        const int lineHeight = LineHeight();
        // The y is the middle of the target row relative to the first shown line. Adding kTextLeft
        // and taking off m_scrollX undoes what OffsetAt applies, so the same x comes back. The
        // clamp keeps the caret on the target line.
        const int y = (k - m_firstLine) * lineHeight + lineHeight / 2;
        MoveCaret(w, std::clamp(OffsetAt(w, POINT{column + kTextLeft - m_scrollX, y}), to.start, to.end), shift);
        // The column is kept for the next Up or Down of the run.
        m_column = column;
        return true;
    }
    case VK_DELETE:
        // Shift+Delete cuts.
        if (shift) return HandleClipboard(w, WM_CUT);
        if (IsReadOnly(w)) return true;
        // With nothing selected, the selection extends over the next character so that
        // ReplaceSelection deletes it. At the end NextBoundary returns the length and nothing
        // changes.
        if (!selected) selStart = NextBoundary(text, selEnd);
        ReplaceSelection(w, std::string());
        return true;
    case VK_INSERT:
        if (shift) return HandleClipboard(w, WM_PASTE);
        return false;
    case VK_RETURN:
        // Enter in a single-line edit is left unclaimed.
        if (!IsMultiLine(w)) return false;
        // Lines breaks at the '\n' and leaves the '\r' out of the shown line.
        ReplaceSelection(w, "\r\n");
        return true;
    default: return false;
    }
}

bool EditModel::HandleClipboard(WindowData& w, UINT message)
{
    const int low = SelectionLow(), high = SelectionHigh();
    // The selection is copied out before the switch, because cut and clear change w.text.
    const std::string selected = w.text.substr(static_cast<size_t>(low), static_cast<size_t>(high - low));
    switch (message) {
    case WM_COPY:
        if (!selected.empty()) PutOnClipboard(w.hwnd, selected);
        return true;
    case WM_CUT:
        if (selected.empty() || IsReadOnly(w)) return true;
        // The text is deleted only once the clipboard has taken it, so a failed cut keeps the
        // text.
        if (PutOnClipboard(w.hwnd, selected)) ReplaceSelection(w, std::string());
        return true;
    // Clear deletes without the clipboard. ReplaceSelection refuses if the edit is read-only.
    case WM_CLEAR: ReplaceSelection(w, std::string()); return true;
    case WM_PASTE: {
        const HWND hwnd = w.hwnd;
        const std::string text = ClipboardText(hwnd);
        // The clipboard may have run the desktop's loop meanwhile.
        WindowData* still = System().Find(hwnd);
        // The edit goes through the data found again, not through w.
        if (still && !text.empty()) ReplaceSelection(*still, text);
        return true;
    }
    default: return false;
    }
}

// ---- Layout ------------------------------------------------------------------------------

int EditModel::LineHeight() const
{
    CDC dc;
    TEXTMETRIC metrics{};
    // The height comes from the DC's font metrics, with a fixed fallback when the metrics fail or
    // report no height.
    return dc.GetTextMetrics(&metrics) && metrics.tmHeight > 0 ? metrics.tmHeight : 13;
}

std::vector<EditModel::Line> EditModel::Lines(const WindowData& w) const
{
    const std::string& text = w.text;
    const int n = static_cast<int>(text.size());
    // A single-line edit is one line over the whole text, line breaks included.
    if (!IsMultiLine(w)) return {Line{0, n}};
    // Only a multi-line edit without ES_AUTOHSCROLL wraps. Otherwise each paragraph is one line.
    const bool wrap = !(w.style & ES_AUTOHSCROLL);
    // The width is the client width less both margins, and at least 1.
    const int width = std::max(1, static_cast<int>(System().ClientRect(w.hwnd).right) - 2 * kTextLeft);
    CDC dc;
    std::vector<Line> lines;
    for (int start = 0;;) {
        int end = start;
        while (end < n && text[static_cast<size_t>(end)] != '\n') ++end;
        // next is −1 on the last paragraph. A text ending in '\n' therefore ends with one empty
        // line.
        const int next = end < n ? end + 1 : -1;
        // The '\r' before a '\n' is left out of the line.
        if (end > start && text[static_cast<size_t>(end - 1)] == '\r') --end;
        if (!wrap) {
            lines.push_back(Line{start, end});
        } else {
            // Words that pass the width go to the next line; a word wider
            // than the box is broken where it passes.
            const std::string part = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
            // x holds the pixel offset of each byte boundary, from 0 to the part's length, so x[i]
            // is the width of the first i bytes.
            const std::vector<int> x = dc.GetTextOffsets(part);
            int from = 0;
            const int length = end - start;
            do {
                int to = from;
                while (to < length && x[static_cast<size_t>(to + 1)] - x[static_cast<size_t>(from)] <= width) ++to;
                if (to < length) {
                    int space = to;
                    while (space > from && part[static_cast<size_t>(space - 1)] != ' ') --space;
                    // The break comes after the last space that fits. With no space, the break
                    // comes where the width runs out, and at least one character is taken so the
                    // loop always moves on. For example, if "hello wo" fits, "hello world" breaks
                    // into "hello " and "world".
                    to = space > from ? space : std::max(to, NextBoundary(part, from));
                    while (IsContinuation(part, to)) ++to;
                }
                // An empty paragraph still yields one empty line, because the loop body runs at
                // least once.
                lines.push_back(Line{start + from, start + to});
                from = to;
            } while (from < length);
        }
        if (next < 0) break;
        start = next;
    }
    return lines;
}

int EditModel::LineOf(const std::vector<Line>& lines, int offset) const
{
    for (size_t k = 0; k + 1 < lines.size(); ++k)
        if (offset < lines[k + 1].start) return static_cast<int>(k);
    return static_cast<int>(lines.size()) - 1;
}

int EditModel::XOf(const WindowData& w, const Line& line, int offset) const
{
    CDC dc;
    const std::string part = w.text.substr(static_cast<size_t>(line.start), static_cast<size_t>(line.end - line.start));
    const std::vector<int> x = dc.GetTextOffsets(part);
    // The offset is clamped into the line before its pixel x is looked up.
    return x[static_cast<size_t>(std::clamp(offset - line.start, 0, line.end - line.start))];
}

int EditModel::OffsetAt(const WindowData& w, POINT client) const
{
    const std::vector<Line> lines = Lines(w);
    size_t k = 0;
    if (IsMultiLine(w)) {
        // Negative y gives row −1, so points above the box map to the line before the first one
        // shown. Plain division would put them in row 0. The row is then clamped to the existing
        // lines. A single-line edit ignores y.
        const int row = client.y < 0 ? -1 : client.y / LineHeight();
        k = static_cast<size_t>(std::clamp(m_firstLine + row, 0, static_cast<int>(lines.size()) - 1));
    }
    const Line& line = lines[k];
    CDC dc;
    const std::string part = w.text.substr(static_cast<size_t>(line.start), static_cast<size_t>(line.end - line.start));
    const std::vector<int> x = dc.GetTextOffsets(part);
    // The pointer's x is converted to text coordinates by removing the margin and adding the
    // scroll.
    const int wanted = client.x - kTextLeft + m_scrollX;
    // The nearest boundary between characters.
    int best = 0;
    for (int i = 0; i <= line.end - line.start; ++i) {
        if (IsContinuation(part, i)) continue;
        // Boundaries inside a character are skipped. On a tie the earlier boundary wins. With x =
        // {0, 7, 14} and wanted 11, boundary 2 (distance 3) beats boundary 1 (distance 4).
        if (std::abs(x[static_cast<size_t>(i)] - wanted) < std::abs(x[static_cast<size_t>(best)] - wanted)) best = i;
    }
    return line.start + best;
}

void EditModel::ShowCaret(WindowData& w)
{
    const RECT client = System().ClientRect(w.hwnd);
    // One pixel fewer than the text area leaves room for the caret's 1-pixel bar.
    const int width = std::max(1, static_cast<int>(client.right) - 2 * kTextLeft - 1);
    const std::vector<Line> lines = Lines(w);
    const int k = LineOf(lines, selEnd);
    const Line& line = lines[static_cast<size_t>(k)];
    if (IsMultiLine(w)) {
        const int rows = std::max(1, static_cast<int>(client.bottom) / LineHeight());
        if (k < m_firstLine) m_firstLine = k;
        if (k >= m_firstLine + rows) m_firstLine = k - rows + 1;
    }
    CDC dc;
    const std::string part = w.text.substr(static_cast<size_t>(line.start), static_cast<size_t>(line.end - line.start));
    const std::vector<int> x = dc.GetTextOffsets(part);
    const int caret = x[static_cast<size_t>(std::clamp(selEnd - line.start, 0, line.end - line.start))];
    // The sideways scroll keeps the caret's x within the width. With width 100 and the caret at
    // 130, m_scrollX becomes 30.
    if (caret - m_scrollX > width) m_scrollX = caret - width;
    if (caret < m_scrollX) m_scrollX = caret;
    // No empty room on the right while text is scrolled off on the left.
    m_scrollX = std::max(0, std::min(m_scrollX, x.back() - width));
    if (caret < m_scrollX) m_scrollX = caret;
}

void EditModel::Paint(WindowData& w, CDC& dc)
{
    const CRect client = System().ClientRect(w.hwnd);
    const bool disabled = (w.style & WS_DISABLED) != 0;
    const bool greyed = disabled || IsReadOnly(w);
    // The background is greyed for a disabled or read-only edit.
    dc.FillSolidRect(0, 0, client.Width(), client.Height(), GetSysColor(greyed ? COLOR_BTNFACE : COLOR_WINDOW));
    dc.SetBkMode(TRANSPARENT);
    const int lineHeight = LineHeight();
    const std::vector<Line> lines = Lines(w);
    const bool multi = IsMultiLine(w);
    // The selection shows while the edit has the focus.
    const int low = focused && !disabled ? SelectionLow() : 0, high = focused && !disabled ? SelectionHigh() : 0;
    const COLORREF ink = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
    // A multi-line edit starts at the first line shown. A single-line edit centres its one line
    // vertically.
    for (int k = multi ? m_firstLine : 0; k < static_cast<int>(lines.size()); ++k) {
        const int top = multi ? (k - m_firstLine) * lineHeight : (client.Height() - lineHeight) / 2;
        // Lines stop once a row starts below the client area.
        if (top >= client.bottom) break;
        const Line& line = lines[static_cast<size_t>(k)];
        const std::string part =
            w.text.substr(static_cast<size_t>(line.start), static_cast<size_t>(line.end - line.start));
        const std::vector<int> x = dc.GetTextOffsets(part);
        const int left = kTextLeft - m_scrollX;
        // a and b are the selection's bounds within this line, clamped to it. A line outside the
        // selection gets a == b.
        const int a = std::clamp(low - line.start, 0, static_cast<int>(part.size()));
        const int b = std::clamp(high - line.start, 0, static_cast<int>(part.size()));
        // Before, inside and after the selection, each where the whole line
        // would put it.
        dc.SetTextColor(ink);
        if (a > 0) dc.TextOut(left, top, part.substr(0, static_cast<size_t>(a)));
        if (b > a) {
            // The highlight spans the selected bytes' pixel extent at full line height.
            dc.FillSolidRect(left + x[static_cast<size_t>(a)], top, x[static_cast<size_t>(b)] - x[static_cast<size_t>(a)],
                             lineHeight, GetSysColor(COLOR_HIGHLIGHT));
            dc.SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
            dc.TextOut(left + x[static_cast<size_t>(a)], top, part.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
            dc.SetTextColor(ink);
        }
        if (b < static_cast<int>(part.size()))
            dc.TextOut(left + x[static_cast<size_t>(b)], top, part.substr(static_cast<size_t>(b)));
        // A selected line break shows as a little room after the line.
        if (multi && high > line.end && low <= line.end && k + 1 < static_cast<int>(lines.size()))
            dc.FillSolidRect(left + x.back(), top, 4, lineHeight, GetSysColor(COLOR_HIGHLIGHT));
        // The caret is drawn only on its own line, and only while the edit has focus and is
        // editable.
        if (focused && !IsReadOnly(w) && LineOf(lines, selEnd) == k) {
            const int caret = x[static_cast<size_t>(std::clamp(selEnd - line.start, 0, static_cast<int>(part.size())))];
            dc.FillSolidRect(left + caret, top + 1, 1, std::max(1, lineHeight - 2), GetSysColor(COLOR_WINDOWTEXT));
        }
    }
}

}  // namespace win
