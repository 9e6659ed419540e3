/*
 * Lays out, paints and hit-tests the non-client scroll bars from each window's ScrollBarState, and
 * turns presses on them into WM_VSCROLL or WM_HSCROLL messages posted to the window.
 * ScrollBarLayout is the one source of geometry: painting, hit testing, ScrollBarPartPoint and the
 * drag all call it. The file-level g_drag records one thumb drag at a time. While a drag is on,
 * ScrollBarMouse claims every mouse message, moves trackPos, which the layout then draws instead
 * of pos, and posts SB_THUMBTRACK, then SB_THUMBPOSITION and SB_ENDSCROLL when the button comes
 * up. The row helpers at the end map wheel and scroll messages onto a top-row index.
 */
#include "platform/win/window/scroll_bars.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <algorithm>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

// The thumb being dragged: its window, its bar and where in the thumb the
// pointer took it (pixels from the thumb's start along the bar).
struct ThumbDrag {
    // A null window means no drag is on. ScrollBarDragging and CancelScrollBarDrag rely on this.
    HWND hwnd = nullptr;
    int bar = SB_VERT;
    int grab = 0;
};
// One record is shared by all windows, so only one thumb can be dragged at a time.
ThumbDrag g_drag;

bool Dragging(const WindowData& w, int bar)
{
    return g_drag.hwnd == w.hwnd && g_drag.bar == bar;
}

// Positions the thumb can take beyond the first: the range less one page
// (a bar without a page moves through its whole range).
int64_t Travel(const ScrollBarState& s)
{
    // The range is inclusive and computed in 64 bits, so extreme min and max values cannot
    // overflow. With min 0, max 99 and page 10, travel is 90; without a page it is 99.
    const int64_t range = int64_t{s.max} - s.min + 1;
    return s.page ? range - s.page : range - 1;
}

// The bar's rectangle in window coordinates, empty when the window has none.
CRect BarRect(const WindowData& w, int bar)
{
    const RECT in = System().NonClientInsets(w);
    const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    // The bar starts at the inset on its side and runs kScrollBarThickness across. A bar is given
    // only when the window has that style.
    if (bar == SB_VERT && (w.style & WS_VSCROLL))
        return CRect(width - in.right, in.top, width - in.right + kScrollBarThickness, height - in.bottom);
    if (bar == SB_HORZ && (w.style & WS_HSCROLL))
        return CRect(in.left, height - in.bottom, width - in.right, height - in.bottom + kScrollBarThickness);
    return CRect(0, 0, 0, 0);
}

// Along the bar: the start and the length of a rectangle.
int Start(const CRect& r, bool vertical)
{
    return vertical ? r.top : r.left;
}
int Length(const CRect& r, bool vertical)
{
    return vertical ? r.Height() : r.Width();
}

// A piece of the bar from `from` to `to` along it, across its whole width.
CRect Piece(const CRect& bar, bool vertical, int from, int to)
{
    return vertical ? CRect(bar.left, from, bar.right, to) : CRect(from, bar.top, to, bar.bottom);
}

int ThumbLength(const ScrollBarState& s, int track)
{
    const int64_t range = int64_t{s.max} - s.min + 1;
    // Without a page, the thumb is a square of the bar's thickness, or the whole track if that is
    // shorter.
    if (!s.page) return std::min(track, kScrollBarThickness);
    // The thumb's length is proportional to page over range, at least 8 pixels and at most the
    // track. With track 200, page 10 and range 100, it is 20.
    return static_cast<int>(std::clamp<int64_t>(track * int64_t{s.page} / std::max<int64_t>(1, range), 8, track));
}

void PostScroll(HWND hwnd, int bar, UINT code, int pos)
{
    ::PostMessage(hwnd, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL,
                  MAKEWPARAM(code, static_cast<uint16_t>(pos)), 0);
}

// An arrow button: raised (sunken while it is pressed) with a small
// triangle pointing away from the track.
void PaintArrow(CDC& dc, const CRect& r, bool vertical, bool towardsEnd, bool enabled)
{
    if (r.Width() <= 0 || r.Height() <= 0) return;
    dc.FillSolidRect(r.left, r.top, r.Width(), r.Height(), GetSysColor(COLOR_BTNFACE));
    dc.Draw3dRect(&r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    const COLORREF ink = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    const CPoint c = r.CenterPoint();
    // Four rows of widths 1, 3, 5 and 7 pixels, stepping one pixel along the bar per row. For the
    // end arrow, row 0 sits 2 pixels past the centre, so the point faces the bar's end.
    for (int i = 0; i < 4; ++i) {
        // Row i of the triangle, from its point outwards.
        const int half = i;
        const int along = towardsEnd ? i - 2 : 2 - i;
        if (vertical) dc.FillSolidRect(c.x - half, c.y - along, 2 * half + 1, 1, ink);
        else dc.FillSolidRect(c.x - along, c.y - half, 1, 2 * half + 1, ink);
    }
}

void PaintBar(CDC& dc, const WindowData& w, int bar)
{
    const ScrollBarParts p = ScrollBarLayout(w, bar);
    if (!p.shown) return;
    const bool vertical = bar == SB_VERT;
    dc.FillSolidRect(p.track.left, p.track.top, p.track.Width(), p.track.Height(), GetSysColor(COLOR_SCROLLBAR));
    // A bar without a thumb draws its arrows greyed and no thumb.
    const bool enabled = !p.thumb.IsRectEmpty();
    PaintArrow(dc, p.lineUp, vertical, false, enabled);
    PaintArrow(dc, p.lineDown, vertical, true, enabled);
    if (!enabled) return;
    dc.FillSolidRect(p.thumb.left, p.thumb.top, p.thumb.Width(), p.thumb.Height(), GetSysColor(COLOR_BTNFACE));
    dc.Draw3dRect(&p.thumb, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
}

// A screen point in a window's own coordinates (its frame's top-left 0, 0).
POINT InWindow(HWND hwnd, POINT screen)
{
    const CRect frame = System().WindowRectScreen(hwnd);
    return POINT{screen.x - frame.left, screen.y - frame.top};
}

bool OnBar(const WindowData& w, POINT p)
{
    return BarRect(w, SB_VERT).PtInRect(p) || BarRect(w, SB_HORZ).PtInRect(p);
}

// Moves the dragged thumb to the pointer; true when its position changed.
bool FollowPointer(WindowData& w, POINT screen)
{
    const bool vertical = g_drag.bar == SB_VERT;
    const ScrollBarParts p = ScrollBarLayout(w, g_drag.bar);
    if (!p.shown) return false;
    const POINT at = InWindow(w.hwnd, screen);
    // Subtracting the grab keeps the point where the thumb was taken under the pointer.
    const int along = (vertical ? at.y : at.x) - Start(p.track, vertical);
    const int pos = ScrollPosAtThumbOffset(w, g_drag.bar, along - g_drag.grab);
    ScrollBarState& s = w.scroll[g_drag.bar];
    // An unchanged position reports false, so no message is posted.
    if (pos == s.trackPos) return false;
    s.trackPos = pos;
    return true;
}

}  // namespace

ScrollBarParts ScrollBarLayout(const WindowData& w, int bar)
{
    ScrollBarParts p;
    p.bar = BarRect(w, bar);
    if (p.bar.IsRectEmpty()) return p;
    p.shown = true;
    const bool vertical = bar == SB_VERT;
    const int start = Start(p.bar, vertical), length = Length(p.bar, vertical);
    // Short bars share their length between the arrows and have no track.
    const int arrow = std::min(kScrollBarThickness, length / 2);
    p.lineUp = Piece(p.bar, vertical, start, start + arrow);
    p.lineDown = Piece(p.bar, vertical, start + length - arrow, start + length);
    p.track = Piece(p.bar, vertical, start + arrow, start + length - arrow);
    const ScrollBarState& s = w.scroll[bar];
    const int track = Length(p.track, vertical);
    const int64_t travel = Travel(s);
    // With nothing to scroll, or a track shorter than the smallest thumb, the layout has no thumb,
    // and hit testing and painting treat the bar as disabled.
    if (travel <= 0 || track < 8) return p;  // nothing to scroll: no thumb
    const int thumb = ThumbLength(s, track);
    // During a drag the thumb follows trackPos, not pos.
    const int pos = Dragging(w, bar) ? s.trackPos : s.pos;
    const int64_t from = std::clamp<int64_t>(int64_t{pos} - s.min, 0, travel);
    // The offset is the free track scaled by the position's share of travel. With track 200, thumb
    // 20, travel 90 and position 45, it is 180 × 45 / 90 = 90.
    const int offset = static_cast<int>((track - thumb) * from / travel);
    const int at = Start(p.track, vertical) + offset;
    p.thumb = Piece(p.bar, vertical, at, at + thumb);
    return p;
}

int ScrollPosAtThumbOffset(const WindowData& w, int bar, int offset)
{
    const ScrollBarState& s = w.scroll[bar];
    const ScrollBarParts p = ScrollBarLayout(w, bar);
    const int track = Length(p.track, bar == SB_VERT);
    const int64_t travel = Travel(s);
    const int free = track - ThumbLength(s, track);
    // If nothing can move, every offset maps to min.
    if (travel <= 0 || free <= 0) return s.min;
    // Offsets before the track's start or past its free length are clamped.
    const int64_t clamped = std::clamp(offset, 0, free);
    // Rounded to the nearest position, so that each pixel of the track
    // reaches the position drawn there.
    return static_cast<int>(s.min + (clamped * travel + free / 2) / free);
}

ScrollBarPart ScrollBarHit(HWND hwnd, POINT screen, int& bar)
{
    WindowData* w = System().Find(hwnd);
    if (!w || !w->parent) return ScrollBarPart::None;  // top-level frames draw no bars
    const POINT p = InWindow(hwnd, screen);
    // The vertical bar is tested first. bar is written only when a bar is hit.
    for (int b : {SB_VERT, SB_HORZ}) {
        const ScrollBarParts parts = ScrollBarLayout(*w, b);
        if (!parts.shown || !parts.bar.PtInRect(p)) continue;
        bar = b;
        if (parts.lineUp.PtInRect(p)) return ScrollBarPart::LineUp;
        if (parts.lineDown.PtInRect(p)) return ScrollBarPart::LineDown;
        // A press on a bar without a thumb hits no part.
        if (parts.thumb.IsRectEmpty()) return ScrollBarPart::None;
        if (parts.thumb.PtInRect(p)) return ScrollBarPart::Thumb;
        const bool vertical = b == SB_VERT;
        // A press in the track before the thumb pages up, and one after it pages down.
        return (vertical ? p.y : p.x) < Start(parts.thumb, vertical) ? ScrollBarPart::PageUp : ScrollBarPart::PageDown;
    }
    return ScrollBarPart::None;
}

POINT ScrollBarPartPoint(HWND hwnd, int bar, ScrollBarPart part)
{
    WindowData* w = System().Find(hwnd);
    // An unknown window, or the None case, gives {−1, −1}.
    if (!w) return POINT{-1, -1};
    const ScrollBarParts p = ScrollBarLayout(*w, bar);
    const bool vertical = bar == SB_VERT;
    CRect r;
    switch (part) {
    case ScrollBarPart::LineUp: r = p.lineUp; break;
    case ScrollBarPart::LineDown: r = p.lineDown; break;
    case ScrollBarPart::Thumb: r = p.thumb; break;
    case ScrollBarPart::PageUp: r = Piece(p.bar, vertical, Start(p.track, vertical), Start(p.thumb, vertical)); break;
    case ScrollBarPart::PageDown:
        r = Piece(p.bar, vertical, Start(p.thumb, vertical) + Length(p.thumb, vertical),
                  Start(p.track, vertical) + Length(p.track, vertical));
        break;
    case ScrollBarPart::None: return POINT{-1, -1};
    }
    const RECT in = System().NonClientInsets(*w);
    const CPoint c = r.CenterPoint();
    // The centre is in window coordinates and is shifted by the left and top insets before it is
    // returned.
    return POINT{c.x - in.left, c.y - in.top};
}

void PaintScrollBars(CDC& dc, const WindowData& w)
{
    PaintBar(dc, w, SB_VERT);
    PaintBar(dc, w, SB_HORZ);
    const CRect v = BarRect(w, SB_VERT), h = BarRect(w, SB_HORZ);
    // Where both bars meet, the square corner between them is filled.
    if (!v.IsRectEmpty() && !h.IsRectEmpty())
        dc.FillSolidRect(v.left, h.top, v.Width(), h.Height(), GetSysColor(COLOR_BTNFACE));
}

void RepaintScrollBars(HWND hwnd)
{
    // The frame is drawn with the window's next paint: the bars then cannot
    // draw over a window that lies above this one.
    WindowData* w = System().Find(hwnd);
    // Only child windows with a bar style are invalidated.
    if (w && w->parent && (w->style & (WS_VSCROLL | WS_HSCROLL))) System().Invalidate(hwnd, nullptr, false, false);
}

bool ScrollBarDragging()
{
    return g_drag.hwnd != nullptr;
}

void CancelScrollBarDrag()
{
    g_drag = ThumbDrag{};
}

bool ScrollBarMouse(UINT message, POINT screen, HWND target)
{
    if (g_drag.hwnd) {
        WindowData* w = System().Find(g_drag.hwnd);
        // If the dragged window is gone, the drag is dropped and the message is left for others.
        if (!w) {
            CancelScrollBarDrag();
            return false;
        }
        // The thumb has the mouse until the button comes up, wherever the
        // pointer goes meanwhile.
        if (message == WM_MOUSEMOVE && FollowPointer(*w, screen)) {
            PostScroll(w->hwnd, g_drag.bar, SB_THUMBTRACK, w->scroll[g_drag.bar].trackPos);
            RepaintScrollBars(w->hwnd);
        } else if (message == WM_LBUTTONUP) {
            // The thumb takes the release point first, so the final position matches where the
            // button came up.
            FollowPointer(*w, screen);
            const HWND hwnd = w->hwnd;
            const int bar = g_drag.bar, pos = w->scroll[bar].trackPos;
            // The drag is cleared before the repaint, so the layout goes back to drawing pos.
            CancelScrollBarDrag();
            PostScroll(hwnd, bar, SB_THUMBPOSITION, pos);
            PostScroll(hwnd, bar, SB_ENDSCROLL, 0);
            RepaintScrollBars(hwnd);
        }
        return true;
    }
    // Only a press can start anything. Other messages, and presses with no target, are left
    // unclaimed.
    if ((message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) || !target) return false;
    int bar = SB_VERT;
    const ScrollBarPart part = ScrollBarHit(target, screen, bar);
    WindowData* w = System().Find(target);
    if (!w) return false;
    // A press on a bar with nothing to scroll still belongs to the bar.
    if (part == ScrollBarPart::None) return w->parent && OnBar(*w, InWindow(target, screen));
    switch (part) {
    // Each arrow or page press posts its code here, and then SB_ENDSCROLL below.
    case ScrollBarPart::LineUp: PostScroll(target, bar, SB_LINEUP, 0); break;
    case ScrollBarPart::LineDown: PostScroll(target, bar, SB_LINEDOWN, 0); break;
    case ScrollBarPart::PageUp: PostScroll(target, bar, SB_PAGEUP, 0); break;
    case ScrollBarPart::PageDown: PostScroll(target, bar, SB_PAGEDOWN, 0); break;
    case ScrollBarPart::Thumb: {
        const bool vertical = bar == SB_VERT;
        const ScrollBarParts p = ScrollBarLayout(*w, bar);
        const POINT at = InWindow(target, screen);
        g_drag.hwnd = target;
        g_drag.bar = bar;
        // The grab is the pointer's distance from the thumb's start along the bar.
        g_drag.grab = (vertical ? at.y : at.x) - Start(p.thumb, vertical);
        // trackPos starts at pos, so the thumb does not jump on the press. Nothing is posted until
        // the pointer moves.
        w->scroll[bar].trackPos = w->scroll[bar].pos;
        return true;
    }
    case ScrollBarPart::None: break;
    }
    PostScroll(target, bar, SB_ENDSCROLL, 0);
    return true;
}

int WheelLines(short delta)
{
    // One notch (WHEEL_DELTA) moves 3 lines, and a positive delta moves towards the top: 120 gives
    // −3 and −240 gives 6.
    return -3 * delta / WHEEL_DELTA;
}

}  // namespace win

namespace win {

int VisibleRowCount(HWND hwnd, int rowHeight)
{
    const RECT client = WindowSystem::Get().ClientRect(hwnd);
    // The result is at least 1, and a row height of 0 is treated as 1.
    return std::max(1, static_cast<int>(client.bottom) / std::max(1, rowHeight));
}

void SyncRowScrollBar(HWND hwnd, int rows, int& top, int rowHeight)
{
    const int visible = VisibleRowCount(hwnd, rowHeight);
    // top is clamped so the last page stays full. The range 0..rows−1 with a page of `visible`
    // gives the thumb a travel of rows − visible. With 50 rows and 10 visible, top is at most 40.
    top = std::clamp(top, 0, std::max(0, rows - visible));
    CWnd* window = CWnd::FromHandle(hwnd);
    if (!window) return;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, rows - 1),
                    static_cast<UINT>(visible), top, 0};
    window->SetScrollInfo(SB_VERT, &info, TRUE);
}

bool ScrollRows(HWND hwnd, UINT message, WPARAM wParam, int rows, int& top, int rowHeight)
{
    const int visible = VisibleRowCount(hwnd, rowHeight);
    int target = top;
    // Any message other than the wheel or WM_VSCROLL returns false. Scroll codes not listed, such
    // as SB_ENDSCROLL, are claimed without any change.
    if (message == WM_MOUSEWHEEL) {
        target += WheelLines(static_cast<short>(HIWORD(wParam)));
    } else if (message == WM_VSCROLL) {
        switch (LOWORD(wParam)) {
        case SB_LINEUP: --target; break;
        case SB_LINEDOWN: ++target; break;
        case SB_PAGEUP: target -= visible; break;
        case SB_PAGEDOWN: target += visible; break;
        case SB_TOP: target = 0; break;
        // SB_BOTTOM aims past the end and relies on the clamp below to land on the last full page.
        case SB_BOTTOM: target = rows; break;
        case SB_THUMBTRACK:
        // The thumb's position arrives as the 16-bit high word.
        case SB_THUMBPOSITION: target = HIWORD(wParam); break;
        default: return true;
        }
    } else {
        return false;
    }
    const int clamped = std::clamp(target, 0, std::max(0, rows - visible));
    // An unchanged top is claimed without a repaint or a scroll bar update.
    if (clamped == top) return true;
    top = clamped;
    WindowSystem::Get().Invalidate(hwnd, nullptr, true);
    if (CWnd* window = CWnd::FromHandle(hwnd)) window->SetScrollPos(SB_VERT, top, TRUE);
    return true;
}

void ShowRow(int row, int& top, int visibleRows)
{
    // The view scrolls only as far as needed to show the row. With top 0, 10 visible rows and row
    // 12, top becomes 3. The result never goes below 0.
    if (row < top) top = row;
    else if (row >= top + visibleRows) top = row - visibleRows + 1;
    top = std::max(0, top);
}

}  // namespace win
