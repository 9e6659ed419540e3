/*
 * Lays out and runs an editable row of image stamps for an ImageChain, spread over several
 * ImageTray windows linked through m_prev and m_next under an ImageTrayHost; they all share one
 * TrayState. Layout, run on the first row, fills rows in order, asks the host to add or drop rows,
 * and then fits the scroll origin and the vertical position. TrayHitTest sorts a point into a
 * thumbnail half, gap, link or loop link and records hitIndex and hitFrame in the shared state;
 * the drop, insert, mouse and menu code read them right after calling it. A press on a thumbnail
 * starts a drag kept in host coordinates. The release rotates, moves or removes the image, and
 * each change ends in AfterChainChange, which lays out again, refreshes the host and tells the
 * manager.
 */
#include "app/shell/image_tray.h"

#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/camera/utilities.h"
#include "app/shell/image_tray_host.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "imaging/image.h"
#include "core/logger.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "viewkit/bmp_info.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const COLORREF kNumberColour = RGB(255, 0, 0);
const COLORREF kNameColour = RGB(0, 180, 0);
const COLORREF kMergedColour = RGB(0, 255, 0);
const COLORREF kBlockedColour = RGB(255, 0, 0);
const COLORREF kOpenColour = RGB(0, 0, 255);
// A longer name is drawn as two lines, each holding half of it.
constexpr size_t kNameSplitLength = 15;
constexpr int kLinkPenWidth = 5;
constexpr int kArrowPenWidth = 2;

// A null frame or a missing stamp counts as zero-sized, so layout and painting simply skip its
// width.
int StampWidth(ImageFrame* frame)
{
    Image* stamp = frame ? frame->GetStampBmp() : nullptr;
    return stamp ? stamp->GetWidth() : 0;
}

int StampHeight(ImageFrame* frame)
{
    Image* stamp = frame ? frame->GetStampBmp() : nullptr;
    return stamp ? stamp->GetHeight() : 0;
}

// The colour of the link from `a` to `b`: green merged, red blocked, blue
// not stitched or missing.
COLORREF LinkColour(ImageFrame* a, ImageFrame* b)
{
    const Neighbor* link = a && b ? a->FindNeighbor(b) : nullptr;
    if (link && link->IsMerged()) return kMergedColour;
    if (link && link->IsBlocked()) return kBlockedColour;
    return kOpenColour;
}

// The row background follows the system button-face colour.
COLORREF Background() { return GetSysColor(COLOR_BTNFACE); }

SuperManager* Manager() { return GetSuperManager(); }

bool ManagerBusy()
{
    // While the manager is busy, OnLButtonDown ignores presses.
    SuperManager* manager = Manager();
    return manager && manager->IsBusy();
}

// The pair window closes when it shows a photograph that turns (any
// photograph: `turned` null): its pictures and markers are of the old
// orientation.
void ClosePairWindowOnTurned(const ImageFrame* turned)
{
    SuperManager* manager = Manager();
    EngineWindows* windows = GetEngineWindows();
    ImageFrame* a = nullptr;
    ImageFrame* b = nullptr;
    // Nothing happens unless a pair window is open and its two frames can be found.
    if (!manager || !manager->GetPairWindow() || !windows ||
        !windows->GetPairWindowFrames(manager->GetPairWindow(), &a, &b))
        return;
    if (!turned || a == turned || b == turned) manager->ClosePairWindow(false);
}

}  // namespace

// ---- Drops from the image browser -------------------------------------------------

DROPEFFECT TrayDropTarget::OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point)
{
    // Entering uses the same rule as hovering.
    return OnDragOver(window, data, keyState, point);
}

DROPEFFECT TrayDropTarget::OnDragOver(CWnd* /*window*/, COleDataObject* /*data*/, DWORD keyState, CPoint /*point*/)
{
    // Ctrl offers a copy and anything else a move; OnDrop ignores the effect.
    return (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
}

BOOL TrayDropTarget::OnDrop(CWnd* /*window*/, COleDataObject* data, DROPEFFECT /*effect*/, CPoint point)
{
    return m_row->TrayDrop(data, point) ? TRUE : FALSE;
}

bool ImageTray::TrayDrop(COleDataObject* data, POINT point)
{
    // Only text in the CF_TEXT format is looked at. The block that GetGlobalData returns belongs
    // to this code, so it is unlocked and freed here on every path past this point.
    if (!data || !data->IsDataAvailable(CF_TEXT)) return false;
    HGLOBAL block = data->GetGlobalData(CF_TEXT);
    if (!block) return false;
    // The text must end inside the block: an unterminated block is refused
    // rather than read past its end.
    const size_t size = GlobalSize(block);
    const auto* text = static_cast<const char*>(GlobalLock(block));
    // The length counts the terminating zero, so the text must equal kBrowserDropText exactly, not
    // merely start with it.
    const size_t wanted = std::strlen(kBrowserDropText) + 1;
    const bool ours = text && size >= wanted && std::memcmp(text, kBrowserDropText, wanted) == 0;
    GlobalUnlock(block);
    GlobalFree(block);
    if (!ours) return false;
    const int code = TrayHitTest(point);
    // Drops are taken only on a thumbnail half, a link or the loop link. The manager gets the
    // point in host client coordinates and does the actual insertion.
    if (code != kHitLink && code != kHitLeftHalf && code != kHitRightHalf && code != kHitLoopLink) return false;
    if (SuperManager* manager = Manager()) manager->NotifyBrowserOfDrop(ToHost(point));
    return true;
}

// ---- Window -----------------------------------------------------------------------

ImageTray::~ImageTray()
{
    // The drop target is revoked before the window goes away.
    m_dropTarget.Revoke();
    if (m_hWnd) DestroyWindow();
}

BOOL ImageTray::Create(const RECT& rect, CWnd* parent, UINT id)
{
    // The row's place in the host is stored before creation, because Layout reads m_x, m_y,
    // m_width and m_height.
    m_x = rect.left;
    m_y = rect.top;
    m_width = rect.right - rect.left;
    m_height = rect.bottom - rect.top;
    return CWnd::Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_DLGFRAME, rect, parent, id);
}

int ImageTray::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) return -1;
    m_dropTarget.Register(this);
    return 0;
}

BOOL ImageTray::OnEraseBkgnd(CDC* /*dc*/)
{
    return TRUE;  // OnPaint covers the whole row
}

// ---- Layout -----------------------------------------------------------------------

void ImageTray::Layout()
{
    // Layout runs from the first row: it resets that row and starts every later row again as it
    // reaches it.
    TrayState& s = *m_shared;
    ImageChain* chain = s.chain;
    if (!chain) return;
    ImageTray* row = this;
    row->m_usedWidth = row->m_height = row->m_first = row->m_count = 0;
    int maxUsed = 0;
    for (int i = 0; i < chain->GetCount(); ++i) {
        ImageFrame* frame = chain->GetFrame(i);
        const int w = StampWidth(frame);
        const int h = StampHeight(frame);
        // A new row starts only when the current one holds at least minPerRow stamps and the next
        // stamp plus its gap would pass the width. With a width of 500 and 420 used, a 100-pixel
        // stamp with a gap of 10 reaches 530, so it starts a new row. Each row is 4 pixels taller
        // than its tallest stamp.
        if (row->m_count >= s.minPerRow && row->m_usedWidth + w + s.gapX > row->m_width) {
            maxUsed = std::max(maxUsed, row->m_usedWidth);
            const int y = row->m_y + row->m_height + s.gapY;
            ImageTray* next = row->m_next;
            // An existing next row is reused; otherwise the host appends one gapY below. If it
            // cannot, the remaining frames are left unplaced.
            if (!next) next = m_host->AppendRow(RECT{row->m_x, y, row->m_x + row->m_width, y + h + 4});
            if (!next) break;
            next->m_x = row->m_x;
            next->m_y = y;
            next->m_width = row->m_width;
            next->m_first = i;
            next->m_count = 1;
            next->m_usedWidth = w + s.gapX;
            next->m_height = h + 4;
            row = next;
        } else {
            ++row->m_count;
            row->m_usedWidth += w + s.gapX;
            row->m_height = std::max(row->m_height, h + 4);
        }
    }
    maxUsed = std::max(maxUsed, row->m_usedWidth);
    // Rows after the last one used are removed.
    m_host->DropRowsAfter(row);

    const bool empty = chain->GetCount() == 0;
    // An empty chain takes the size of the row itself as its content size.
    s.contentWidth = empty ? m_width : maxUsed;
    s.contentHeight = empty ? m_height : row->m_y + row->m_height - m_y;

    bool horizontal = false, vertical = false;
    m_host->GetScrollNeeds(&horizontal, &vertical);
    // origin is zero or negative. Without horizontal scrolling it is 0. Otherwise it is pulled
    // right when the content would end short of the row's right edge: width 500, content 800 and
    // origin -400 end at 400, so the origin becomes -300.
    if (!horizontal)
        s.origin = 0;
    else if (s.origin + s.contentWidth < m_width)
        s.origin = std::min(0, m_width - s.contentWidth);
    // The vertical position follows the same rule, with kMarginTop as the top; every row is then
    // moved by the same shift.
    int top = m_y;
    if (!vertical)
        top = ImageTrayHost::kMarginTop;
    else if (m_y + s.contentHeight < m_host->ClientHeight())
        top = std::min(ImageTrayHost::kMarginTop, m_host->ClientHeight() - s.contentHeight);
    const int shift = top - m_y;
    for (ImageTray* r = this; r; r = r->m_next) r->m_y += shift;

    // Stamp locations: x along the continuous strip, origin included.
    int p = s.origin;
    for (int i = 0; i < chain->GetCount(); ++i) {
        ImageFrame* frame = chain->GetFrame(i);
        // Stamp locations are stored as short values.
        frame->SetStampLocation(static_cast<short>(p), 0);
        p += StampWidth(frame) + s.gapX;
    }
}

bool ImageTray::InsertAt(ImageFrame* frame, POINT point)
{
    ImageChain* chain = m_shared->chain;
    // The point is relative to this row, and its x must lie inside the row width.
    if (!frame || !chain || point.x < 0 || point.x >= m_width) return false;
    ImageTray* row = this;
    int y = point.y;
    // The walk goes down the rows, taking off each row's height plus gapY: with rows 80 high and a
    // gap of 6, y = 100 becomes y = 14 in the second row. A point that falls in a gap between rows
    // fails.
    while (row && y > row->m_height) {
        y -= row->m_height + m_shared->gapY;
        if (y < 0) return false;
        row = row->m_next;
    }
    if (!row || y < 0) return false;
    const int code = row->TrayHitTest(POINT{point.x, y});
    int index = -1;
    // A right half or a link inserts after the hit image, a left half before it, and the loop link
    // after the last image of the row.
    switch (code) {
    case kHitLink:
    case kHitRightHalf:
        index = m_shared->hitIndex + 1;
        break;
    case kHitLeftHalf:
        index = m_shared->hitIndex;
        break;
    case kHitLoopLink:
        index = row->m_first + row->m_count;
        break;
    default:
        return false;
    }
    if (index < 0 || index > chain->GetCount() || chain->Insert(frame, static_cast<unsigned short>(index)) < 0)
        return false;
    // The new frame changes the layout of every row, so Layout runs on this row.
    Layout();
    return true;
}

int ImageTray::TrayHitTest(POINT point)
{
    TrayState& s = *m_shared;
    // The hit results are cleared first, so codes that hit no image leave -1 and null.
    s.hitIndex = -1;
    s.hitFrame = nullptr;
    if (point.x < 0 || point.x > m_width) return kHitNothing;
    // kHitOutside, unlike kHitNothing, tells MoveDragged to look for the point in another row.
    if (point.y < 0 || point.y > m_height) return kHitOutside;
    // An empty row falls through to the last step: on the empty tray that
    // is the place after the chain's (absent) last image, where a first
    // image dropped from the browser goes.
    if (point.x < s.origin || !s.chain) return kHitNothing;
    const int last = s.chain->GetCount() - 1;
    // The link band is 6 pixels around the middle of the row, where the links are drawn: a height
    // of 84 gives y from 40 to 45.
    const int band = (m_height - 6) / 2;
    const bool inBand = band < point.y && point.y <= band + 6;
    auto hit = [&](int index) {
        s.hitIndex = index;
        s.hitFrame = s.chain->GetFrame(index);
    };
    int left = s.origin;
    for (int k = 0; k < m_count; ++k) {
        const int index = m_first + k;
        const int w = StampWidth(s.chain->GetFrame(index));
        const int right = left + w;
        // The 5 pixels on either side of each gap belong to the gap. With the origin at 0, stamps
        // 100 wide and a gap of 10, x 0 to 49 is the left half, 50 to 94 the right half, 95 to 114
        // the gap or link, and the next stamp starts at 115.
        if (point.x < right - 5) {
            hit(index);
            return point.x >= right - w / 2 ? kHitRightHalf : kHitLeftHalf;
        }
        const int nextLeft = right + s.gapX;
        if (point.x < nextLeft + 5) {
            hit(index);
            // The gap after the chain's last image is the loop link inside the band and
            // kHitLastGap elsewhere.
            if (index == last) return inBand ? kHitLoopLink : kHitLastGap;
            return inBand ? kHitLink : kHitGap;
        }
        left = nextLeft;
    }
    const int index = m_first + m_count - 1;
    hit(index);
    // Past every stamp, the point counts as the row's last image; after the chain's last image it
    // is the loop link at any height.
    if (index == last) return kHitLoopLink;
    return inBand ? kHitLink : kHitGap;
}

ImageTray* ImageTray::FindRow(POINT point, POINT* inRow)
{
    // The bounds are inclusive, so a point on the line shared with the next row finds the upper
    // one.
    const POINT host = ToHost(point);
    for (ImageTray* row = m_host->GetFirstRow(); row; row = row->m_next)
        if (host.y >= row->m_y && host.y <= row->m_y + row->m_height) {
            *inRow = row->FromHost(host);
            return row;
        }
    return nullptr;
}

POINT ImageTray::ToHost(POINT point) const
{
    // Both conversions go through screen coordinates, so they work between any two windows.
    ClientToScreen(&point);
    m_host->ScreenToClient(&point);
    return point;
}

POINT ImageTray::FromHost(POINT point) const
{
    m_host->ClientToScreen(&point);
    ScreenToClient(&point);
    return point;
}

RECT ImageTray::ThumbRect(int k) const
{
    TrayState& s = *m_shared;
    int left = s.origin;
    for (int j = 0; j < k; ++j) left += StampWidth(s.chain->GetFrame(m_first + j)) + s.gapX;
    ImageFrame* frame = s.chain->GetFrame(m_first + k);
    const int w = StampWidth(frame), h = StampHeight(frame);
    // A stamp is centred in the row height less the 4-pixel margin, as in OnPaint.
    const int top = (m_height - h - 4) / 2;
    return RECT{left, top, left + w, top + h};
}

POINT ImageTray::AppendPoint() const
{
    // On an empty row the origin point leads TrayHitTest to its final step.
    if (m_count == 0) return POINT{m_shared->origin, 0};
    // The right half of the last thumbnail, clear of the 5-pixel gap.
    const RECT last = ThumbRect(m_count - 1);
    const int width = last.right - last.left;
    return POINT{width >= 12 ? last.right - 6 : (last.left + last.right) / 2, (last.top + last.bottom) / 2};
}

// ---- Painting ---------------------------------------------------------------------

void ImageTray::OnPaint()
{
    CPaintDC dc(this);
    TrayState& s = *m_shared;
    const COLORREF background = Background();
    // An empty row, or a row with no chain, only gets the background.
    if (m_count == 0 || !s.chain) {
        dc.FillSolidRect(0, 0, m_width, m_height, background);
        return;
    }
    const int oldMode = dc.SetBkMode(TRANSPARENT);
    int x = s.origin;
    std::vector<unsigned char> scratch;
    // Drawing stops once x passes the right edge. Stamps to the left of 0 are skipped but still
    // move x on.
    for (int k = 0; k < m_count && x <= m_width; ++k) {
        const int index = m_first + k;
        ImageFrame* frame = s.chain->GetFrame(index);
        Image* stamp = frame->GetStampBmp();
        const int w = StampWidth(frame), h = StampHeight(frame);
        if (x + w >= 0) {
            const int top = (m_height - h - 4) / 2;
            // Above and below a stamp the background is filled only when there is space.
            if (top > 0) {
                dc.FillSolidRect(x, 0, w, top, background);
                dc.FillSolidRect(x, top + h, w, m_height - top - h, background);
            }
            BITMAPINFO* info = stamp ? FillBmpInfo(stamp) : nullptr;
            // One scratch buffer is reused for every stamp in the row.
            const unsigned char* pixels = stamp ? DibRows(stamp, scratch) : nullptr;
            if (info && pixels)
                SetDIBitsToDevice(&dc, x, top, w, h, 0, 0, 0, h, pixels, info, DIB_RGB_COLORS);
            // The numbers shown start at 1.
            const std::string number = std::to_string(index + 1);
            dc.SetTextColor(kNumberColour);
            dc.TextOut(x + 2, 2, number);
            const char* name = frame->GetShortName();
            if ((s.state & kTrayShowNames) && name) {
                const std::string text(name);
                dc.SetTextColor(kNameColour);
                // A name of 20 characters is drawn as two lines of 10, at y 2 and y 10.
                if (text.size() > kNameSplitLength) {
                    dc.TextOut(x + 25, 2, text.substr(0, text.size() / 2));
                    dc.TextOut(x + 25, 10, text.substr(text.size() / 2));
                } else {
                    dc.TextOut(x + 25, 2, text);
                }
            }
        }
        dc.FillSolidRect(x + w, 0, s.gapX, m_height, background);
        x += w + s.gapX;
    }
    if (x < m_width) dc.FillSolidRect(x, 0, m_width - x, m_height, background);
    dc.SetBkMode(oldMode);
    // The links are drawn last, so they lie over the gaps that were just filled.
    TrayDrawLinks(dc);
}

void ImageTray::TrayDrawLinks(CDC& dc)
{
    TrayState& s = *m_shared;
    ImageChain* chain = s.chain;
    if (!chain || m_count == 0) return;
    const int y = (m_height - 4) / 2;
    int x = s.origin + StampWidth(chain->GetFrame(m_first));
    // Each pass draws the link between index-1 and index across the gap that follows index-1. The
    // last pass links the row's last image to the first image of the next row, unless the chain
    // ends.
    for (int k = 1; k <= m_count && x <= m_width; ++k) {
        const int index = m_first + k;
        if (index >= chain->GetCount()) break;
        if (x + s.gapX > 0) {
            CPen pen(PS_SOLID, kLinkPenWidth, LinkColour(chain->GetFrame(index - 1), chain->GetFrame(index)));
            CPen* old = dc.SelectObject(&pen);
            dc.MoveTo(x, y);
            dc.LineTo(x + s.gapX, y);
            dc.SelectObject(old);
        }
        x += s.gapX + StampWidth(chain->GetFrame(index));
    }
    const int count = chain->GetCount();
    // The loop arrow appears only on the row holding the chain's last image, and only when the
    // chain is a loop whose first and last frames differ.
    if (m_first + m_count == count && chain->IsLoop() && chain->GetFrame(0) != chain->GetFrame(count - 1))
        DrawLoopArrow(dc, x, y);
}

// The arrow is a short line to the right, then 10 pixels up with a two-stroke head, coloured by
// the link between the first and last frames.
void ImageTray::DrawLoopArrow(CDC& dc, int x, int y)
{
    ImageChain* chain = m_shared->chain;
    CPen pen(PS_SOLID, kArrowPenWidth, LinkColour(chain->GetFrame(0), chain->GetFrame(chain->GetCount() - 1)));
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(x, y);
    dc.LineTo(x + 6, y);
    dc.LineTo(x + 6, y - 10);
    dc.LineTo(x + 3, y - 7);
    dc.MoveTo(x + 6, y - 10);
    dc.LineTo(x + 9, y - 7);
    dc.SelectObject(old);
}

// dragRect is in host coordinates, so each row converts it to its own client area and draws only
// the part inside itself.
void ImageTray::DrawDragRectIn(ImageTray* row)
{
    const RECT& r = m_shared->dragRect;
    CClientDC dc(row);
    CPen pen(PS_DASH, 1, RGB(255, 255, 255));
    const int oldRop = dc.SetROP2(R2_NOT);
    CPen* oldPen = dc.SelectObject(&pen);
    const POINT topLeft = row->FromHost(POINT{r.left, r.top});
    const POINT bottomRight = row->FromHost(POINT{r.right, r.bottom});
    const POINT outline[5] = {topLeft, {bottomRight.x, topLeft.y}, bottomRight, {topLeft.x, bottomRight.y}, topLeft};
    dc.Polyline(outline, 5);
    dc.SelectObject(oldPen);
    dc.SetROP2(oldRop);
}

void ImageTray::DrawDragRect()
{
    const RECT& r = m_shared->dragRect;
    if (r.right <= r.left || r.bottom <= r.top) return;
    DrawDragRectIn(this);
    // The outline is also drawn in the previous or the next row when it reaches past the gap into
    // that row. Drawing twice erases it.
    if (m_prev && r.top < m_y - m_shared->gapY) DrawDragRectIn(m_prev);
    if (m_next && r.bottom > m_y + m_height + m_shared->gapY) DrawDragRectIn(m_next);
}

// ---- Mouse ------------------------------------------------------------------------

void ImageTray::OnLButtonDown(UINT /*flags*/, CPoint point)
{
    if (ManagerBusy()) return;
    TrayState& s = *m_shared;
    const int code = TrayHitTest(point);
    // A press on a link opens the pair menu instead of starting a drag.
    if (code == kHitLink || code == kHitLoopLink) {
        PairMenu(code, point);
        return;
    }
    if (code != kHitLeftHalf && code != kHitRightHalf) return;
    s.state |= kTrayDragging;
    // The press points are stored in host coordinates so the drag can cross rows.
    s.pressPoint = s.lastPoint = ToHost(point);
    s.frameA = s.hitFrame;
    s.indexA = s.hitIndex;
    // ThumbRect takes a position within this row, not a chain index.
    const RECT thumb = ThumbRect(s.indexA - m_first);
    const POINT topLeft = ToHost(POINT{thumb.left, thumb.top});
    s.dragRect = RECT{topLeft.x, topLeft.y, topLeft.x + thumb.right - thumb.left, topLeft.y + thumb.bottom - thumb.top};
    DrawDragRect();
    SetCapture();
    if (SuperManager* manager = Manager()) {
        // The brightness dialog switches to the pressed image only when it is already open.
        if (manager->IsBrightnessDialogOpen()) manager->ShowBrightnessDialog(1, s.frameA);
        ShowExifInfoDialog(s.frameA, false);
    }
}

void ImageTray::OnMouseMove(UINT /*flags*/, CPoint point)
{
    TrayState& s = *m_shared;
    // Without a drag, the cursor only hints at links.
    if (!(s.state & kTrayDragging)) {
        const int code = TrayHitTest(point);
        const bool onLink = code == kHitLink || code == kHitLoopLink;
        SetCursor(onLink ? LoadResourceCursor(kLinkCursor) : LoadStandardCursor(IDC_ARROW));
        return;
    }
    const POINT host = ToHost(point);
    RECT client{};
    m_host->GetClientRect(&client);
    const bool inside = host.x >= client.left && host.x < client.right && host.y >= client.top && host.y < client.bottom;
    const bool tool = (s.state & kTrayToolMask) != 0;
    // In tool mode the remove cursor never shows and the outline does not move; kTrayRemoveCursor
    // records which cursor is set.
    if (!inside && !tool) {
        SetCursor(LoadResourceCursor(kRemoveCursor));
        s.state |= kTrayRemoveCursor;
    } else if (inside && (s.state & kTrayRemoveCursor)) {
        s.state &= ~kTrayRemoveCursor;
        SetCursor(LoadStandardCursor(IDC_ARROW));
    }
    if (!tool) {
        DrawDragRect();
        // The outline moves by the change since the last point, so it keeps its offset from where
        // the stamp was grabbed.
        const int dx = host.x - s.lastPoint.x, dy = host.y - s.lastPoint.y;
        s.dragRect = RECT{s.dragRect.left + dx, s.dragRect.top + dy, s.dragRect.right + dx, s.dragRect.bottom + dy};
        DrawDragRect();
    }
    s.lastPoint = host;
}

void ImageTray::OnLButtonUp(UINT flags, CPoint point)
{
    TrayState& s = *m_shared;
    if (!(s.state & kTrayDragging)) return;
    s.state &= ~kTrayDragging;
    // The outline is erased before its rectangle is cleared.
    DrawDragRect();
    s.dragRect = RECT{0, 0, 0, 0};
    const uint32_t tool = s.state & kTrayToolMask;
    const POINT host = ToHost(point);
    RECT client{};
    m_host->GetClientRect(&client);
    const bool inside = host.x >= client.left && host.x < client.right && host.y >= client.top && host.y < client.bottom;
    if (tool) {
        const int code = TrayHitTest(point);
        // A tool acts only when the release is on a thumbnail of the frame that was pressed:
        // rotate-left turns by -90 and any other tool by 90.
        if ((code == kHitLeftHalf || code == kHitRightHalf) && s.hitFrame == s.frameA && s.frameA) {
            const int angle = tool == kTrayToolRotateLeft ? -90 : 90;
            // A turned image invalidates every result of its pairs, the
            // feature markers included.
            bool placed = false;
            // With Shift or Ctrl every image turns, and placed is true if any of them is merged;
            // otherwise only the pressed image turns.
            if (flags & (MK_SHIFT | MK_CONTROL)) {
                for (int i = 0; i < s.chain->GetCount(); ++i) placed = placed || s.chain->GetFrame(i)->IsMerged();
                ClosePairWindowOnTurned(nullptr);
                RotateAll(angle);
                s.chain->ResetPairStates(true, true, 0, -1, true);
            } else {
                placed = s.frameA->IsMerged();
                ClosePairWindowOnTurned(s.frameA);
                s.frameA->RotateImage(angle);
                s.chain->ResetPairStates(true, true, s.indexA, s.indexA, true);
            }
            // placed is passed on as stitchDropped.
            AfterChainChange(placed);
        }
    } else if (inside) {
        // Without a tool, a release inside the host moves the image and one outside removes it.
        if (MoveDragged(point)) AfterChainChange();
    } else if (s.frameA) {
        RemoveDragged();
    }
    // The mouse capture is released on every path.
    ReleaseCapture();
}

void ImageTray::RemoveDragged()
{
    TrayState& s = *m_shared;
    ImageChain* chain = s.chain;
    const int drag = s.indexA;
    // Nothing happens unless indexA still names frameA in the chain.
    if (!chain || drag < 0 || drag >= chain->GetCount() || chain->GetFrame(drag) != s.frameA) return;
    // Whether the image was at an end, and whether the chain was a loop, are taken before the
    // removal changes the chain.
    const bool end = drag == 0 || drag == chain->GetCount() - 1;
    const bool loop = chain->IsLoop();
    ImageFrame* frame = s.frameA;
    chain->RemoveData(drag);
    // Every shared reference to the frame is cleared before the manager gets it.
    s.frameA = s.frameB = s.hitFrame = nullptr;
    s.indexA = s.indexB = s.hitIndex = -1;
    // The manager deletes the frame: nothing below may touch it.
    if (SuperManager* manager = Manager()) manager->RemoveImageFrame(frame, end && !loop);
    AfterChainChange();
    s.state &= ~kTrayRemoveCursor;
    SetCursor(LoadStandardCursor(IDC_ARROW));
    // The loop survives only when the image came from the middle of a loop that still has at least
    // 4 images; otherwise the host is told there is no loop.
    if (loop && !end && chain->GetCount() >= 4) return;
    m_host->SetLoop(false);
}

bool ImageTray::MoveDragged(POINT point)
{
    TrayState& s = *m_shared;
    ImageChain* chain = s.chain;
    if (!chain) return false;
    int code = TrayHitTest(point);
    // A release above or below this row is hit-tested again in whichever row lies under the point.
    if (code == kHitOutside) {
        POINT inRow{};
        ImageTray* row = FindRow(point, &inRow);
        if (!row) return false;
        code = row->TrayHitTest(inRow);
    }
    const int hit = s.hitIndex, drag = s.indexA;
    // A release on the dragged image itself is not a move.
    if (hit < 0 || drag < 0 || hit == drag) return false;
    int target = -1;
    switch (code) {
    case kHitLink:
    case kHitRightHalf:
    case kHitLoopLink:
        // target is the index after removal: dragging 2 onto the right half of 5 gives 5, and
        // dragging 5 onto the right half of 2 gives 3. On a left half, 2 onto 5 gives 4 and 5 onto
        // 2 gives 2.
        target = hit >= drag ? hit : hit + 1;
        break;
    case kHitLeftHalf:
        target = hit >= drag ? hit - 1 : hit;
        break;
    default:
        return false;
    }
    if (target == drag || target < 0 || target >= chain->GetCount()) return false;
    return chain->MoveData(drag, target);
}

void ImageTray::RotateAll(int angle)
{
    ImageChain* chain = m_shared->chain;
    for (int i = 0; chain && i < chain->GetCount(); ++i) chain->GetFrame(i)->RotateImage(angle);
}

void ImageTray::AfterChainChange(bool stitchDropped)
{
    // Layout always starts at the first row, since rows are chained from there.
    ImageTray* first = m_host->GetFirstRow();
    first->Layout();
    m_host->MoveRows();
    // The host hears of the change by message, then the manager hears of the new order and whether
    // a stitch was dropped, then the host and the overlap dialog are refreshed.
    m_host->SendMessage(WM_TRAY_CHANGED);
    if (SuperManager* manager = Manager()) manager->TrayOrderChanged(stitchDropped);
    m_host->Refresh(true);
    if (SuperManager* manager = Manager()) manager->RefreshOverlapDialog();
}

void ImageTray::OnLButtonDblClk(UINT /*flags*/, CPoint point)
{
    // Double-clicks are ignored in tool mode.
    if (m_shared->state & kTrayToolMask) return;
    const int code = TrayHitTest(point);
    if (code == kHitLeftHalf || code == kHitRightHalf) ShowFullSize(m_shared->hitFrame);
}

void ImageTray::OnRButtonDown(UINT /*flags*/, CPoint point)
{
    TrayState& s = *m_shared;
    const int code = TrayHitTest(point);
    if (code == kHitLeftHalf || code == kHitRightHalf) {
        s.frameA = s.hitFrame;
        s.indexA = s.hitIndex;
        // The commands of the image menu act on frameA, so it is set before the menu opens.
        ShowMenu(kImageMenu, point);
    } else if (code == kHitLink || code == kHitLoopLink) {
        PairMenu(code, point);
    }
}

void ImageTray::PairMenu(int code, POINT point)
{
    TrayState& s = *m_shared;
    ImageChain* chain = s.chain;
    // The loop link has a menu only when the chain is a loop.
    if (!chain || (code == kHitLoopLink && !chain->IsLoop())) return;
    const int ia = s.hitIndex;
    // A link pairs the hit image with the next one, and the loop link pairs it with image 0.
    const int ib = code == kHitLink ? ia + 1 : 0;
    ImageFrame* a = s.hitFrame;
    ImageFrame* b = chain->GetFrame(ib);
    if (!a || !b || a == b) return;
    const Neighbor* link = a->FindNeighbor(b);
    // The pair menu opens only for a pair whose link is merged or blocked, when either image is
    // merged, or for the link after the first image.
    const bool adjustable = (link && (link->IsMerged() || link->IsBlocked())) || a->IsMerged() || b->IsMerged() ||
                            (code == kHitLink && ia == 0);
    if (!adjustable) return;
    s.frameA = a;
    s.frameB = b;
    s.indexA = ia;
    s.indexB = ib;
    ShowMenu(kPairMenu, point);
}

void ImageTray::ShowMenu(UINT menuId, POINT point)
{
    CMenu menu;
    if (!menu.LoadMenu(menuId)) {
        Logger::log("ERROR ImageTray::ShowMenu: menu %u cannot be loaded", 1, menuId);
        return;
    }
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup) return;
    TrayState& s = *m_shared;
    if (menuId == kPairMenu) {
        int mode = -1;
        SuperManager* manager = Manager();
        // The item for the current blend mode, 0 to 2, is checked in every submenu that has it.
        if (manager && manager->GetPairBlendMode(s.frameA, s.frameB, &mode) && mode >= 0 && mode <= 2) {
            static const UINT kModeItems[3] = {33014, 33016, 33018};
            for (int i = 0; i < popup->GetMenuItemCount(); ++i)
                if (CMenu* sub = popup->GetSubMenu(i)) sub->CheckMenuItem(kModeItems[mode], MF_BYCOMMAND | MF_CHECKED);
        }
    } else if (menuId == kImageMenu && (s.state & kTrayShowNames)) {
        // While names are shown, the toggle item is relabelled.
        popup->ModifyMenu(33027, MF_BYCOMMAND | MF_STRING, 33027, "Hide Image Names");
    }
    POINT screen = point;
    ClientToScreen(&screen);
    // The menu is centred 10 pixels above the click.
    popup->TrackPopupMenu(TPM_CENTERALIGN | TPM_RIGHTBUTTON, screen.x, screen.y - 10, this);
}

BOOL ImageTray::OnCommand(WPARAM wParam, LPARAM lParam)
{
    TrayState& s = *m_shared;
    SuperManager* manager = Manager();
    // The commands act on frameA and frameB, which were set before the menu opened.
    switch (LOWORD(wParam)) {
    case 32899:
        if (manager) manager->ShowBrightnessDialog(1, s.frameA);
        return TRUE;
    case 33172:
        ShowExifInfoDialog(s.frameA, true);
        return TRUE;
    case 32900:
        ShowFullSize(s.frameA);
        return TRUE;
    case 33027:
        // The names flag is toggled and the host repaints.
        s.state ^= kTrayShowNames;
        m_host->Refresh(true);
        return TRUE;
    case 33013:
        if (manager) manager->AdjustImagePair(s.frameA, s.frameB);
        return TRUE;
    case 33014:
    case 33016:
    case 33018:
        // The three mode items are 2 apart, so the id minus 33014, halved, gives modes 0, 1 and 2.
        if (manager) manager->SetPairBlendMode(s.frameA, s.frameB, static_cast<uint8_t>((LOWORD(wParam) - 33014) / 2));
        return TRUE;
    default:
        return CWnd::OnCommand(wParam, lParam);
    }
}

void ImageTray::ShowFullSize(ImageFrame* frame)
{
    if (!frame) return;
    // A null name becomes an empty string.
    const std::string name = frame->GetName() ? frame->GetName() : "";
    // Short of memory for the copy, the photograph read again or its turn,
    // the user is told and no window opens.
    const PictureMemoryWatch watch;
    Image* copy = nullptr;
    // The image in memory is copied unless IsBeamDown is set; otherwise the file is loaded again
    // and turned by the frame's stored angle.
    if (frame->GetImage() && !frame->IsBeamDown()) {
        copy = frame->GetImage()->Duplicate();  // comes with its creator's reference
    } else {
        if (LoadImage(frame->GetName(), &copy) != 1 || !copy) {
            ReleaseImage(copy);
            watch.TellIfShort(name);
            return;
        }
        if (const int angle = frame->GetImageRotationAngle(); angle && copy->Rotate(angle) != 0) {
            ReleaseImage(copy);
            watch.TellIfShort(name);
            return;
        }
    }
    if (!copy) {
        watch.TellIfShort(name);
        return;
    }
    Utilities::RaiseZeroPixels(copy);
    OpenImageWindow(copy, name.c_str());
    // After the window opens, the reference that Duplicate or LoadImage gave is released.
    ReleaseImage(copy);
}
