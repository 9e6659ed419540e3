/*
 * Shows the tour's vistas as a horizontally scrolling strip of thumbnails and edits the
 * TourProject from mouse, key and menu input. GetItemRect centres each thumbnail in a slot at
 * least kMinSlotWidth wide, kGap apart; UpdateContent sums the same slots for the scroll range, so
 * it must run after the vista list changes. A click activates a vista; a drag drops it on another
 * to move it or outside the drawing band to remove it; dragging the active vista's marker, or an
 * arrow key, sets its initial view. The parent gets kNotify: 0 for a new active vista, 1 for a new
 * initial view, 2 for a changed order or count.
 */
#include "tour/tessiv/bench_wnd.h"

#include "platform/win/gdi/dib.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "tour/tessiv/tessiv_resources.h"
#include "tour/tessiv/tour_colors.h"
#include "tour/tessiv/tour_map_settings.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/vista.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr COLORREF kStripBackground = 0x00808080;
constexpr COLORREF kActiveFrame = 0x000000FF;  // red
constexpr COLORREF kMarkerColour = 0x0000FFFF;  // yellow
constexpr COLORREF kDragFrame = 0x00FFFFFF;

// A BITMAPINFO with a full 256-entry grey palette, so one-channel 8-bit images draw as grey
// levels.
struct GreyHeader {
    BITMAPINFOHEADER header;
    RGBQUAD palette[256];
};

GreyHeader& Grey()
{
    // Built once, on first use; palette entry i is grey level i.
    static GreyHeader grey = [] {
        GreyHeader g{};
        g.header.biSize = sizeof(BITMAPINFOHEADER);
        g.header.biPlanes = 1;
        g.header.biCompression = BI_RGB;
        for (int i = 0; i < 256; ++i) {
            const BYTE v = static_cast<BYTE>(i);
            g.palette[i] = RGBQUAD{v, v, v, 0};
        }
        return g;
    }();
    return grey;
}

}  // namespace

BITMAPINFO* TessivBmpInfo(const Image& image)
{
    GreyHeader& g = Grey();
    // Each call rewrites the one shared header, so the pointer describes only the latest call's
    // image. A negative height makes GDI take the first row in memory as the top row.
    g.header.biWidth = image.GetWidth();
    g.header.biHeight = -image.GetHeight();
    // Three-channel images draw as 24-bit, where the palette is not used.
    g.header.biBitCount = image.GetChannels() == 1 ? 8 : 24;
    return reinterpret_cast<BITMAPINFO*>(&g);
}

const unsigned char* TessivDibRows(const Image& image, std::vector<unsigned char>& scratch)
{
    // No data or an empty size gives null, which DrawTessivImage treats as nothing to draw.
    if (!image.GetData() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return nullptr;
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * image.GetChannels();
    // GDI needs each DIB row padded to a multiple of four bytes: a 101-pixel, 3-channel row is 303
    // bytes and pads to 304.
    const size_t padded = (rowBytes + 3) & ~size_t{3};
    // Rows that already have that stride are used in place; otherwise they are copied into
    // scratch, which must outlive any use of the returned pointer.
    if (static_cast<size_t>(image.GetRowByte()) == padded) return image.GetData();
    scratch.assign(padded * image.GetHeight(), 0);
    for (int y = 0; y < image.GetHeight(); ++y)
        std::memcpy(scratch.data() + padded * y, image.GetData() + static_cast<size_t>(image.GetRowByte()) * y,
                    rowBytes);
    return scratch.data();
}

void DrawTessivImage(CDC& dc, const Image& image, const RECT& dest, int srcX, int srcY, int srcWidth, int srcHeight)
{
    const int channels = image.GetChannels();
    // Only one- and three-channel images are drawn, the two formats TessivBmpInfo can describe.
    if (channels != 1 && channels != 3) return;
    std::vector<unsigned char> scratch;
    const unsigned char* rows = TessivDibRows(image, scratch);
    const int width = dest.right - dest.left, height = dest.bottom - dest.top;
    if (!rows || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    // HALFTONE when the image is shrunk in either direction, COLORONCOLOR when it is enlarged or
    // kept at size; the old mode is put back after drawing.
    const int oldMode = dc.SetStretchBltMode(width < srcWidth || height < srcHeight ? HALFTONE : COLORONCOLOR);
    StretchDIBits(&dc, dest.left, dest.top, width, height, srcX, srcY, srcWidth, srcHeight, rows,
                  TessivBmpInfo(image), DIB_RGB_COLORS, SRCCOPY);
    dc.SetStretchBltMode(oldMode);
}

void DrawTessivFocus(CDC& dc, const RECT& r, COLORREF under)
{
    // The dotted pen uses ContrastColor of the colour underneath; the null brush leaves the inside
    // unpainted.
    CPen dots(PS_DOT, 1, ContrastColor(under));
    CPen* old = dc.SelectObject(&dots);
    dc.SelectStockObject(NULL_BRUSH);
    dc.Rectangle(r);
    dc.SelectObject(old);
}

BOOL BenchWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    // A stop of its own for Tab, and a group of its own: the arrows are the
    // strip's, not a walk to the button before it.
    return CWnd::Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_TABSTOP | WS_GROUP, rect, parent, id);
}

void BenchWnd::SetTour(TourProject* tour)
{
    // Layout and scroll range are redone at once, since both depend on the new tour's vistas.
    m_tour = tour;
    UpdateContent();
}

SIZE BenchWnd::ItemSize(int kind, int w, int h, int H)
{
    // A non-positive size gives an empty item, which still takes a minimal slot but is never hit.
    if (w <= 0 || h <= 0 || H <= 0) return SIZE{0, 0};
    auto flat = [&](int width, int height) -> SIZE {
        // Flat: the height is 128, or H if smaller, and the width follows the aspect ratio.
        const int itemHeight = std::min(128, H);
        return SIZE{itemHeight * width / height, itemHeight};
    };
    // Wide: the width is the limit and the height follows; if that is taller than H, the height
    // becomes H and the width shrinks to match.
    auto wide = [&](int width, int height, int limit) -> SIZE {
        const int itemHeight = limit * height / width;
        if (itemHeight > H) return SIZE{H * width / height, H};
        return SIZE{limit, itemHeight};
    };
    switch (kind) {
    case 1:
    case 4:
        // Kind 1, 400 by 300, H 200: 128 * 300 / 400 = 96 fits, so 128 by 96. A 300 by 400
        // portrait goes flat: 128 high, 96 wide.
        return w >= h ? wide(w, h, 128) : flat(w, h);
    case 3:
        // Only four sixths of a kind 3 width counts: 1200 by 400 becomes 800, not more than twice
        // 400, so with H 150 it goes flat at 256 by 128.
        w = w * 4 / 6;
        if (w <= 0) return SIZE{0, 0};
        [[fallthrough]];
    case 2:
        // Kind 2, 2000 by 500, H 100: 256 * 500 / 2000 = 64, so 256 by 64.
        return w > 2 * h ? wide(w, h, 256) : flat(w, h);
    default:
        return SIZE{0, 0};
    }
}

POINT BenchWnd::MarkerPoint(SIZE size, float h, float v)
{
    // Maps h and v from -1..1 to 0..size, rounded: on a width of 128, h 0 gives 64 and h 1 gives
    // 128.
    return POINT{static_cast<int>((h + 1.0f) * 0.5f * size.cx + 0.5f),
                 static_cast<int>((v + 1.0f) * 0.5f * size.cy + 0.5f)};
}

int BenchWnd::GetDrawHeight() const
{
    RECT client{};
    GetClientRect(&client);
    // Clamped at zero when the client area is shorter than kBottomMargin; items are drawn and hit
    // only in the band above it.
    return std::max(0, static_cast<int>(client.bottom - client.top) - kBottomMargin);
}

Vista* BenchWnd::VistaAt(int index) const { return m_tour ? m_tour->GetVista(index) : nullptr; }

SIZE BenchWnd::ItemSizeOf(const Vista& vista) const
{
    // GetShownThumbnail is not const, hence the cast; a vista without a thumbnail gets size zero.
    const RefPtr<Image> thumbnail = RefPtr<Image>::adopt(const_cast<Vista&>(vista).GetShownThumbnail());
    if (!thumbnail) return SIZE{0, 0};
    return ItemSize(vista.GetKind(), thumbnail->GetWidth(), thumbnail->GetHeight(), GetDrawHeight());
}

RECT BenchWnd::GetItemRect(int index) const
{
    const Vista* target = VistaAt(index);
    if (!target) return RECT{};
    RECT client{};
    GetClientRect(&client);
    const int H = GetDrawHeight();
    // Items start at minus the scroll offset, so scrolling shifts them all left.
    int x = -m_scroll;
    // When the tour allows only one vista, that item ignores scrolling and sits in the middle.
    if (m_tour->GetVistaLimit() == 1) {
        // The single item is centred.
        const SIZE size = ItemSizeOf(*target);
        x = (client.right - size.cx) / 2;
        const int top = (H - size.cy) / 2;
        return RECT{x, top, x + size.cx, top + size.cy};
    }
    // Every call walks the slots from the first, adding each slot width and kGap, the same sum
    // UpdateContent uses for the scroll range.
    for (int i = 0; i < m_tour->GetVistaCount(); ++i) {
        const SIZE size = ItemSizeOf(*VistaAt(i));
        const int slot = std::max<int>(kMinSlotWidth, size.cx);
        if (i == index) {
            // Within its slot the item is centred both ways: an item 40 wide in a slot 80 wide
            // starts 20 in.
            const int left = x + (slot - size.cx) / 2;
            const int top = (H - size.cy) / 2;
            return RECT{left, top, left + size.cx, top + size.cy};
        }
        x += slot + kGap;
    }
    return RECT{};
}

int BenchWnd::HitTest(POINT point) const
{
    // No tour, a point above or below the drawing band, or a point in a gap between items gives
    // -1.
    if (!m_tour || point.y < 0 || point.y >= GetDrawHeight()) return -1;
    for (int i = 0; i < m_tour->GetVistaCount(); ++i) {
        const RECT r = GetItemRect(i);
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return i;
    }
    return -1;
}

void BenchWnd::UpdateContent()
{
    // An empty or missing tour still gets a content width of 200.
    m_contentWidth = 200;
    m_tallest = 0;
    if (m_tour && m_tour->GetVistaCount() > 0) {
        int width = 0;
        for (int i = 0; i < m_tour->GetVistaCount(); ++i) {
            const SIZE size = ItemSizeOf(*VistaAt(i));
            // A gap comes only between items, matching GetItemRect.
            width += std::max<int>(kMinSlotWidth, size.cx) + (i ? kGap : 0);
            m_tallest = std::max<int>(m_tallest, size.cy);
        }
        m_contentWidth = width;
    }
    // SetTour may call this before the window exists; then only the sizes are kept.
    if (m_hWnd) {
        RECT client{};
        GetClientRect(&client);
        // The range is how far the content overhangs the client: content 900 in a 600-wide client
        // gives 300, and m_scroll is pulled back into it.
        const int range = std::max(0, m_contentWidth - static_cast<int>(client.right));
        SetScrollRange(SB_HORZ, 0, range, FALSE);
        m_scroll = std::clamp(m_scroll, 0, range);
        SetScrollPos(SB_HORZ, m_scroll, TRUE);
        Invalidate();
    }
}

void BenchWnd::Notify(WPARAM what, LPARAM value)
{
    // SendMessage is synchronous, so data pointed to by value only has to live until the parent
    // returns.
    if (CWnd* parent = GetParent()) parent->SendMessage(kNotify, what, value);
}

void BenchWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // Filling the whole client area lets repaints that skip erasing, as the focus handlers ask
    // for, still start clean.
    dc.FillSolidRect(0, 0, client.right, client.bottom, kStripBackground);
    if (!m_tour) return;
    const Vista* active = m_tour->GetActiveVista();
    for (int i = 0; i < m_tour->GetVistaCount(); ++i) {
        Vista* vista = VistaAt(i);
        const RECT r = GetItemRect(i);
        // Items with no width or lying wholly outside the client area are skipped.
        if (r.right <= r.left || r.right < 0 || r.left > client.right) continue;
        if (const RefPtr<Image> thumbnail = RefPtr<Image>::adopt(vista->GetShownThumbnail()))
            DrawTessivImage(dc, *thumbnail, r, 0, 0, thumbnail->GetWidth(), thumbnail->GetHeight());
        // Only the active vista gets the frame and the marker.
        if (vista != active) continue;
        CPen frame(PS_SOLID, 2, kActiveFrame);
        CPen* old = dc.SelectObject(&frame);
        dc.SelectStockObject(NULL_BRUSH);
        dc.Rectangle(r.left - 2, r.top - 2, r.right + 2, r.bottom + 2);
        // The initial-view marker: a cross of arrow marks, 4 pixels off its
        // centre and 10 long.
        POINT m = MarkerPoint(SIZE{r.right - r.left, r.bottom - r.top}, vista->GetInitialViewH(),
                              vista->GetInitialViewV());
        // While this marker is being dragged, the cross follows m_marker instead of the stored
        // view.
        if (m_pressedId == vista->GetId() && m_onMarker) m = m_marker;
        const int x = r.left + m.x, y = r.top + m.y;
        CPen marker(PS_SOLID, 1, kMarkerColour);
        dc.SelectObject(&marker);
        dc.MoveTo(x - 14, y);
        dc.LineTo(x - 4, y);
        dc.MoveTo(x + 4, y);
        dc.LineTo(x + 14, y);
        dc.MoveTo(x, y - 14);
        dc.LineTo(x, y - 4);
        dc.MoveTo(x, y + 4);
        dc.LineTo(x, y + 14);
        dc.SelectObject(old);
    }
    // During an item drag the dotted frame follows the cursor; a marker drag draws none.
    if (m_pressedId && !m_onMarker) {
        CPen drag(PS_DOT, 1, kDragFrame);
        CPen* old = dc.SelectObject(&drag);
        dc.SelectStockObject(NULL_BRUSH);
        dc.Rectangle(m_dragRect);
        dc.SelectObject(old);
    }
    if (CWnd::GetFocus() == this)
        DrawTessivFocus(dc, RECT{2, 2, client.right - 2, client.bottom - 2}, kStripBackground);
}

void BenchWnd::OnSetFocus(CWnd* oldWnd)
{
    CWnd::OnSetFocus(oldWnd);
    // Repaint to add or remove the focus rectangle.
    Invalidate(FALSE);
}

void BenchWnd::OnKillFocus(CWnd* newWnd)
{
    CWnd::OnKillFocus(newWnd);
    Invalidate(FALSE);
}

LRESULT BenchWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Asks the dialog manager to hand the arrow keys to OnKeyDown instead of moving focus with
    // them; Tab keeps its dialog meaning.
    if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
    return CWnd::WindowProc(message, wParam, lParam);
}

void BenchWnd::OnKeyDown(UINT ch, UINT repeat, UINT flags)
{
    // The arrows move the active vista's initial view a twentieth of the
    // way from the middle to an edge, as a drag of its marker would.
    int dx = 0, dy = 0;
    switch (ch) {
    case VK_LEFT: dx = -1; break;
    case VK_RIGHT: dx = 1; break;
    case VK_UP: dy = -1; break;
    case VK_DOWN: dy = 1; break;
    default: CWnd::OnKeyDown(ch, repeat, flags); return;
    }
    Vista* vista = m_tour ? m_tour->GetActiveVista() : nullptr;
    // Ignored during a mouse press, so keys and mouse do not change the same view at once.
    if (!vista || m_pressedId) return;
    // The value is snapped to the nearest twentieth, moved one step and kept in -1..1: 0.33 rounds
    // to 7/20 and steps to 8/20 = 0.4.
    auto step = [](float at, int by) { return std::clamp((std::round(at * 20.0f) + by) / 20.0f, -1.0f, 1.0f); };
    SetInitialView(*vista, step(vista->GetInitialViewH(), dx), step(vista->GetInitialViewV(), dy));
}

void BenchWnd::SetInitialView(Vista& vista, float h, float v)
{
    // Nothing is marked or announced when the view is unchanged, as when an arrow pushes against
    // -1 or 1.
    if (h == vista.GetInitialViewH() && v == vista.GetInitialViewV()) return;
    vista.SetInitialView(h, v);
    m_tour->MarkChanged();
    // Every map's compass of the vista starts where the vista does.
    TourMapSettings& tourMap = m_tour->GetTourMap();
    for (int j = 0; j < tourMap.GetMapCount(); ++j)
        if (TourMap* map = tourMap.GetMap(j))
            if (TourCompass* compass = map->FindCompass(&vista)) compass->view = h;
    float hv[2] = {h, v};
    // A stack array is enough because Notify sends synchronously.
    Notify(1, reinterpret_cast<LPARAM>(hv));
    Invalidate();
}

void BenchWnd::OnLButtonDown(UINT, CPoint point)
{
    // Focus is taken first, so arrow keys come here after any click, even on empty space.
    SetFocus();
    const int index = HitTest(point);
    // Clearing the drag state first means a click that hits nothing ends any earlier press.
    m_pressedId = 0;
    m_onMarker = false;
    if (index < 0) return;
    Vista* vista = VistaAt(index);
    const RECT r = GetItemRect(index);
    // The id is kept, not the index, so the press still names the same vista if indices shift.
    m_pressedId = vista->GetId();
    m_pressPoint = point;
    m_dragRect = r;
    if (vista == m_tour->GetActiveVista()) {
        const POINT m = MarkerPoint(SIZE{r.right - r.left, r.bottom - r.top}, vista->GetInitialViewH(),
                                    vista->GetInitialViewV());
        // The marker is grabbed only on the active vista and only within kMarkerReach pixels of
        // its centre on both axes.
        if (std::abs(point.x - (r.left + m.x)) <= kMarkerReach && std::abs(point.y - (r.top + m.y)) <= kMarkerReach) {
            m_onMarker = true;
            m_marker = m;
            m_markerStart = m;
        }
    }
    // Capture keeps moves and the release coming here after the cursor leaves the window, which
    // dropping outside the band relies on.
    SetCapture();
}

void BenchWnd::OnMouseMove(UINT, CPoint point)
{
    if (!m_pressedId) return;
    // If the pressed vista is no longer in the tour, moves are ignored.
    const int index = m_tour->GetVistaIndex(m_pressedId);
    if (index < 0) return;
    if (m_onMarker) {
        const RECT r = GetItemRect(index);
        // The marker is held inside the item, from 0 to its width and height.
        m_marker.x = std::clamp(static_cast<int>(point.x - r.left), 0, static_cast<int>(r.right - r.left));
        m_marker.y = std::clamp(static_cast<int>(point.y - r.top), 0, static_cast<int>(r.bottom - r.top));
    } else {
        const RECT start = GetItemRect(index);
        const int dx = point.x - m_pressPoint.x, dy = point.y - m_pressPoint.y;
        // The drag frame keeps the item's size and moves by the cursor's offset from the press
        // point.
        m_dragRect = RECT{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
    }
    // Outside the drawing band the cursor changes, since releasing a dragged vista there removes
    // it.
    const bool inside = point.y >= 0 && point.y < GetDrawHeight();
    if (inside) {
        SetCursor(LoadStandardCursor(IDC_ARROW));
    } else {
        // The scope makes the cursor load from the Tessiv resources.
        win::ModuleScope scope(TessivResources());
        SetCursor(LoadResourceCursor(kOutsideCursor));
    }
    Invalidate(FALSE);
}

void BenchWnd::EndDrag()
{
    // Called on every release path, so no press state survives into the next click.
    m_pressedId = 0;
    m_onMarker = false;
    if (CWnd::GetCapture() == this) ReleaseCapture();
}

void BenchWnd::OnLButtonUp(UINT, CPoint point)
{
    if (!m_pressedId || !m_tour) {
        EndDrag();
        return;
    }
    const int from = m_tour->GetVistaIndex(m_pressedId);
    Vista* vista = VistaAt(from);
    // Copied before EndDrag, which clears them.
    const bool marker = m_onMarker;
    const POINT markerAt = m_marker;
    const POINT markerStart = m_markerStart;
    EndDrag();
    if (!vista) return;

    if (marker) {
        // A marker released where it was grabbed changes nothing.
        if (markerAt.x == markerStart.x && markerAt.y == markerStart.y) {
            Invalidate();
            return;  // released where it started
        }
        const RECT r = GetItemRect(from);
        const int w = r.right - r.left, h = r.bottom - r.top;
        // Back to -1..1: on an item 128 wide, x 96 gives 2 * 96 / 128 - 1 = 0.5; a zero-sized item
        // gives 0.
        SetInitialView(*vista, w > 0 ? 2.0f * markerAt.x / w - 1.0f : 0.0f,
                       h > 0 ? 2.0f * markerAt.y / h - 1.0f : 0.0f);
        Invalidate();
        return;
    }

    const int to = HitTest(point);
    bool changed = false;
    // Released on its own item, the vista becomes active; the parent is told only if
    // SetActiveVista reports a change.
    if (to == from) {
        if (m_tour->SetActiveVista(vista)) {
            Invalidate();
            Notify(0);
        }
        return;
    }
    // Dropped on another item it moves there; dropped above or below the band it is removed;
    // dropped in a gap within the band only a repaint clears the drag frame.
    if (to >= 0) {
        changed = m_tour->MoveVista(from, to);
    } else if (point.y < 0 || point.y >= GetDrawHeight()) {
        changed = m_tour->RemoveVista(from);
    }
    if (changed) {
        // A changed order or count needs new layout and scroll range before the parent is told.
        UpdateContent();
        Notify(2);
    } else {
        Invalidate();
    }
}

void BenchWnd::OnRButtonDown(UINT, CPoint point)
{
    const int index = HitTest(point);
    // HitTest gives -1 without a tour, so m_tour is not read then; with fewer than two vistas
    // there is nothing to reorder.
    if (index < 0 || m_tour->GetVistaCount() < 2) return;
    // The id is kept for OnCommand, which gets the menu choice after the menu closes.
    m_menuVistaId = VistaAt(index)->GetId();
    // The scope makes the menu load from the Tessiv resources.
    win::ModuleScope scope(TessivResources());
    CMenu menu;
    if (!menu.LoadMenu(kPopupMenu)) return;
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup) return;
    POINT screen = point;
    ClientToScreen(&screen);
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

BOOL BenchWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // Ids from kMoveBeforeActive through kMoveToLeft are taken as this strip's move commands;
    // anything else goes to the base class.
    if (id < kMoveBeforeActive || id > kMoveToLeft || !m_tour) return CWnd::OnCommand(wParam, lParam);
    const int from = m_tour->GetVistaIndex(m_menuVistaId);
    // Targets are counted from the active vista's index at the time of the command; MoveVista
    // decides whether a target is accepted.
    const int active = m_tour->GetVistaIndex(m_tour->GetActiveVistaId());
    int to = -1;
    switch (id) {
    case kMoveBeforeActive: to = active - 1; break;
    case kMoveAfterActive: to = active + 1; break;
    case kMoveToLeft: to = 0; break;
    case kMoveToRight: to = m_tour->GetVistaCount() - 1; break;
    default: break;
    }
    if (from >= 0 && active >= 0 && m_tour->MoveVista(from, to)) {
        UpdateContent();
        Notify(2);
    }
    // The command counts as handled even when nothing moved.
    return TRUE;
}

void BenchWnd::OnHScroll(UINT code, UINT pos, CWnd*)
{
    RECT client{};
    GetClientRect(&client);
    const int range = std::max(0, m_contentWidth - static_cast<int>(client.right));
    int next = m_scroll;
    switch (code) {
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: next = static_cast<int>(pos); break;
    // Arrows scroll 20 pixels and page clicks one client width; every result is clamped into the
    // range UpdateContent set.
    case SB_LINELEFT: next -= 20; break;
    case SB_LINERIGHT: next += 20; break;
    case SB_PAGELEFT: next -= client.right; break;
    case SB_PAGERIGHT: next += client.right; break;
    default: break;
    }
    next = std::clamp(next, 0, range);
    if (next == m_scroll) return;
    m_scroll = next;
    SetScrollPos(SB_HORZ, m_scroll, TRUE);
    Invalidate();
}
