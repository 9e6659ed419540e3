/*
 * Draws a horizontal, scrollable row of thumbnails for the items of a StripItemList, with each
 * item's name under it. The same layout is worked out again on each call: GetThumbSize sizes one
 * thumbnail from its image and kind, GetSlotRect adds up slot widths from the scroll offset, and
 * painting, hit testing and centre picking all go through these two. RecalcLayout caches the total
 * row width for the scroll bar, and OnHScroll sets the offset. The three mouse handlers share
 * m_pressed, m_dragRect and m_dragShown to select, reorder or remove items, and a Ctrl-click sets
 * the view centre of the selected item. Each change reaches the parent through Notify with code 0,
 * 1 or 2.
 */
#include "app/shell/image_strip.h"

#include "platform/win/gdi/dib.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "viewkit/bmp_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const COLORREF kSelectedText = RGB(255, 0, 0);
const COLORREF kOtherText = RGB(0, 0, 255);
const COLORREF kFrame = RGB(255, 0, 0);
const COLORREF kCross = RGB(255, 255, 0);
// Room under the thumbnails for the names.
constexpr int kTextRoom = 12;
// The names are drawn in a band 13 pixels tall whose bottom sits this far above the bottom of the
// slot.
constexpr int kTextAbove = 15;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

ImageStrip::~ImageStrip()
{
    // The scroll bar is a child window, so it is destroyed here while this object still exists;
    // the unique_ptr frees the wrapper afterwards.
    if (m_scrollBar && m_scrollBar->m_hWnd) m_scrollBar->DestroyWindow();
}

void ImageStrip::SetList(StripItemList* list)
{
    m_list = list;
    // Every slot depends on every item, so a new list recomputes the row width and the tallest
    // thumbnail at once.
    RecalcLayout();
}

int ImageStrip::AvailableHeight() const
{
    RECT r{};
    GetClientRect(&r);
    // This can be negative in a very low window; GetThumbSize then limits the height to zero.
    return r.bottom - r.top - kTextRoom;
}

void ImageStrip::GetThumbSize(const StripItem* item, int& width, int& height) const
{
    // A null item, a missing image or an empty image gives 0 x 0, so callers get an empty
    // thumbnail rectangle.
    width = height = 0;
    if (!item || !item->image || item->image->GetWidth() <= 0 || item->image->GetHeight() <= 0) return;
    const int64_t w = item->image->GetWidth();
    const int64_t h = item->image->GetHeight();
    // Kind 1 fits the image in a 128-pixel square: 400x300 gives 128x96 and 300x400 gives 96x128.
    switch (item->GetKind()) {
    case 1:
        if (w >= h) {
            width = 128;
            height = static_cast<int>(128 * h / w);
        } else {
            height = 128;
            width = static_cast<int>(height * w / h);
        }
        break;
    // Kind 2 gives images wider than 2:1 a width of 256 and all others a height of 128: 1000x200
    // gives 256x51, and 400x300 gives 170x128.
    case 2:
        if (w > 2 * h) {
            width = 256;
            height = static_cast<int>(256 * h / w);
        } else {
            height = 128;
            width = static_cast<int>(height * w / h);
        }
        break;
    // The default kind first narrows the width to two thirds, then applies the kind 2 rule.
    // 1200x400 narrows to 800, which is not below 800, so it gives 256x128; 900x600 narrows to 600
    // and gives 128x128. The max with 1 keeps the divisor above zero for a 1-pixel-wide image.
    default: {
        const int64_t narrowed = std::max<int64_t>(1, w * 4 / 6);
        if (narrowed < 2 * h) {
            height = 128;
            width = static_cast<int>(height * narrowed / h);
        } else {
            width = 256;
            height = static_cast<int>(256 * h / narrowed);
        }
        break;
    }
    }
    // Too tall for the client area means scaling both sides down and keeping the ratio: 256x128
    // under a limit of 100 becomes 200x100. The max with 1 keeps the old height usable as a
    // divisor.
    const int limit = AvailableHeight();
    if (height > limit) {
        const int64_t oldHeight = std::max(height, 1);
        height = std::max(limit, 0);
        width = static_cast<int>(int64_t{width} * height / oldHeight);
    }
}

RECT ImageStrip::GetSlotRect(int index) const
{
    RECT r{};
    GetClientRect(&r);
    // Slots start at minus the scroll offset, so slots scrolled off to the left have negative x.
    int x = -m_scroll;
    for (int i = 0; m_list && i < m_list->GetCount(); ++i) {
        int w = 0, h = 0;
        GetThumbSize(m_list->Get(i), w, h);
        // A slot is at least kSlotWidth wide, and a narrower thumbnail is centred in it; kGap
        // follows each slot.
        const int slot = std::max(kSlotWidth, w);
        if (i == index) return RECT{x, 0, x + slot, r.bottom};
        x += slot + kGap;
    }
    // An index past the end gives an empty rectangle.
    return RECT{0, 0, 0, 0};
}

RECT ImageStrip::GetThumbRect(int index) const
{
    const RECT slot = GetSlotRect(index);
    int w = 0, h = 0;
    GetThumbSize(m_list ? m_list->Get(index) : nullptr, w, h);
    // The thumbnail is centred across the slot, and vertically in the height left above the name
    // room.
    const int x = slot.left + (slot.right - slot.left - w) / 2;
    const int y = (AvailableHeight() - h) / 2;
    return RECT{x, y, x + w, y + h};
}

int ImageStrip::ItemAt(POINT point) const
{
    RECT client{};
    GetClientRect(&client);
    // A point in the gap between slots matches no slot, so it also gives -1.
    if (point.y < 0 || point.y >= client.bottom) return -1;
    for (int i = 0; m_list && i < m_list->GetCount(); ++i) {
        const RECT slot = GetSlotRect(i);
        if (point.x >= slot.left && point.x < slot.right) return i;
    }
    return -1;
}

void ImageStrip::RecalcLayout()
{
    int width = 0;
    int tallest = 0;
    for (int i = 0; m_list && i < m_list->GetCount(); ++i) {
        int w = 0, h = 0;
        GetThumbSize(m_list->Get(i), w, h);
        // This is the same sum as in GetSlotRect, so the row width includes the gap after the last
        // slot.
        width += std::max(kSlotWidth, w) + kGap;
        tallest = std::max(tallest, h);
    }
    m_rowWidth = width;
    m_thumbHeight = tallest;
    // SetList can run before OnCreate, when there is no scroll bar window yet.
    if (m_scrollBar && m_scrollBar->m_hWnd) m_scrollBar->SetRowWidth(m_rowWidth);
}

int ImageStrip::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) return -1;
    RECT r{};
    GetClientRect(&r);
    // The scroll bar lies along the bottom edge; if it cannot be created, the strip fails its own
    // creation.
    m_scrollBar = std::make_unique<StripScrollBar>(this);
    if (!m_scrollBar->Create(nullptr, "", WS_CHILD | WS_VISIBLE,
                             RECT{0, r.bottom - StripScrollBar::kHeight, r.right, r.bottom}, this,
                             StripScrollBar::kId)) {
        m_scrollBar.reset();
        return -1;
    }
    RecalcLayout();
    return 0;
}

void ImageStrip::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // The scroll bar stays on the new bottom edge, and thumbnail sizes depend on the client
    // height, so the layout is recomputed.
    if (m_scrollBar && m_scrollBar->m_hWnd)
        m_scrollBar->MoveWindow(0, cy - StripScrollBar::kHeight, cx, StripScrollBar::kHeight);
    RecalcLayout();
}

BOOL ImageStrip::OnEraseBkgnd(CDC* /*dc*/)
{
    // OnPaint fills the whole client area, so skipping the erase avoids flicker.
    return TRUE;
}

void ImageStrip::OnPaint()
{
    CPaintDC dc(this);
    RECT r{};
    GetClientRect(&r);
    dc.FillSolidRect(0, 0, r.right, r.bottom, kBackground);
    for (int i = 0; m_list && i < m_list->GetCount(); ++i) {
        const RECT slot = GetSlotRect(i);
        // Slots lying wholly outside the client width are not drawn.
        if (slot.right < 0 || slot.left >= r.right) continue;
        DrawThumb(dc, i);
    }
}

void ImageStrip::DrawThumb(CDC& dc, int index)
{
    StripItem* item = m_list->Get(index);
    Image* image = item ? item->image : nullptr;
    const RECT t = GetThumbRect(index);
    const int channels = image ? image->GetChannels() : 0;
    // Only images with data and 1 or 3 channels are drawn, and only into a thumbnail of nonzero
    // size; other items still get their name and marks.
    if (image && image->GetData() && t.right > t.left && t.bottom > t.top && (channels == 1 || channels == 3)) {
        BITMAPINFO* info = FillBmpInfo(image);
        // An image made without BmpInit may have unpadded rows.
        std::vector<unsigned char> padded;
        // padded lives in this scope so that whatever DibRows puts in it outlasts the
        // StretchDIBits call below.
        const unsigned char* pixels = DibRows(image, padded);
        const bool shrunk = t.right - t.left < image->GetWidth() || t.bottom - t.top < image->GetHeight();
        // HALFTONE is used only when the image is shrunk; the old mode is restored after the copy.
        const int oldMode = dc.SetStretchBltMode(shrunk ? HALFTONE : COLORONCOLOR);
        if (info && pixels)
            StretchDIBits(&dc, t.left, t.top, t.right - t.left, t.bottom - t.top, 0, 0, image->GetWidth(),
                          image->GetHeight(), pixels, info, DIB_RGB_COLORS, SRCCOPY);
        dc.SetStretchBltMode(oldMode);
    }
    const bool selected = index == m_list->GetSelected();
    char text[260];
    // The name is drawn only when the list supplies one, into a buffer whose size is passed along.
    if (m_list->GetDisplayText(index, text, sizeof text)) {
        const RECT slot = GetSlotRect(index);
        RECT textRect{slot.left, slot.bottom - kTextAbove - 13, slot.right, slot.bottom - kTextAbove};
        const COLORREF oldColour = dc.SetTextColor(selected ? kSelectedText : kOtherText);
        const int oldMode = dc.SetBkMode(TRANSPARENT);
        dc.DrawText(text, &textRect, DT_CENTER | DT_SINGLELINE | DT_BOTTOM);
        dc.SetBkMode(oldMode);
        dc.SetTextColor(oldColour);
    }
    // The frame, cross and extent box are drawn only for the selected item, and only when its
    // thumbnail has width.
    if (!selected || t.right <= t.left) return;
    // The frame of the picked thumbnail, its view centre and extent.
    CPen frame(PS_SOLID, 2, kFrame);
    CPen* oldPen = dc.SelectObject(&frame);
    const POINT outline[5] = {{t.left, t.top}, {t.right, t.top}, {t.right, t.bottom}, {t.left, t.bottom}, {t.left, t.top}};
    dc.Polyline(outline, 5);
    CPen cross(PS_SOLID, 1, kCross);
    dc.SelectObject(&cross);
    const int w = t.right - t.left;
    const int h = t.bottom - t.top;
    // Centre values run from -1 to 1 across the thumbnail: with 0.5 and a width of 128, cx is 96
    // pixels from the left edge.
    const int cx = t.left + static_cast<int>((item->centre[0] + 1) / 2 * w);
    const int cy = t.top + static_cast<int>((item->centre[1] + 1) / 2 * h);
    // LineTo leaves out its end point, so each arm of the cross covers cx-3 to cx+3.
    dc.MoveTo(cx - 3, cy);
    dc.LineTo(cx + 4, cy);
    dc.MoveTo(cx, cy - 3);
    dc.LineTo(cx, cy + 4);
    // This is the same test as the horizontal check in ClampCentre. The extent is angle times
    // view[0] over 360, scaled from size[0] to the thumbnail width. With angle 90, view[0] 3600,
    // size[0] 3600 and a width of 256, the extent is 900 and half is 32 pixels.
    if (item->size[0] > 0 && item->view[0] > 0 && 300 * item->view[1] > item->view[0]) {
        const double extent = static_cast<double>(m_list->GetAngle()) * item->view[0] / 360.0;
        const int half = static_cast<int>(extent / item->size[0] * w / 2);
        if (half > 0) {
            const POINT box[5] = {{cx - half, t.top}, {cx + half, t.top}, {cx + half, t.bottom - 1}, {cx - half, t.bottom - 1}, {cx - half, t.top}};
            dc.Polyline(box, 5);
        }
    }
    // The old pen goes back before the local pens are destroyed at the end of the scope.
    dc.SelectObject(oldPen);
}

void ImageStrip::DrawDragRect(CDC& dc)
{
    // An empty rectangle means there is no drag outline.
    if (m_dragRect.right <= m_dragRect.left) return;
    CPen pen(PS_DASH, 1, RGB(255, 255, 255));
    // R2_NOT inverts pixels, so drawing the same outline twice restores the screen; the mouse
    // handlers rely on this to move it.
    const int oldRop = dc.SetROP2(R2_NOT);
    CPen* oldPen = dc.SelectObject(&pen);
    const RECT& r = m_dragRect;
    const POINT outline[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}};
    dc.Polyline(outline, 5);
    dc.SelectObject(oldPen);
    dc.SetROP2(oldRop);
}

void ImageStrip::Notify(WPARAM code, LPARAM param)
{
    // SendMessage is synchronous, so the parent has handled the change before Notify returns.
    if (CWnd* parent = GetParent()) parent->SendMessage(kStripMessage, code, param);
}

void ImageStrip::OnLButtonDown(UINT flags, CPoint point)
{
    const int index = ItemAt(point);
    if (index < 0 || !m_list) return;
    // A Ctrl-click never starts a drag; it moves the centre, and only on the selected item.
    if (flags & MK_CONTROL) {
        if (index == m_list->GetSelected()) SetCentre(index, point);
        return;
    }
    m_pressed = index;
    SetCapture();
    const RECT t = GetThumbRect(index);
    const int w = t.right - t.left, h = t.bottom - t.top;
    // The outline is the size of the thumbnail and centred on the cursor; for an odd width the
    // extra pixel goes to the right.
    m_dragRect = RECT{point.x - w / 2, point.y - h / 2, point.x + w - w / 2, point.y + h - h / 2};
    CClientDC dc(this);
    DrawDragRect(dc);
    // m_dragShown tells the next move or release that there is an outline to erase first.
    m_dragShown = true;
}

void ImageStrip::OnMouseMove(UINT /*flags*/, CPoint point)
{
    if (m_pressed < 0) return;
    CClientDC dc(this);
    if (m_dragShown) DrawDragRect(dc);
    const int w = m_dragRect.right - m_dragRect.left, h = m_dragRect.bottom - m_dragRect.top;
    // The outline keeps its size and is centred on the new cursor position after the old one has
    // been erased.
    m_dragRect = RECT{point.x - w / 2, point.y - h / 2, point.x + w - w / 2, point.y + h - h / 2};
    DrawDragRect(dc);
    m_dragShown = true;
    RECT client{};
    GetClientRect(&client);
    const bool inside = point.y >= 0 && point.y < client.bottom;
    // Below or above the strip the cursor shows that a release will remove the item.
    SetCursor(inside ? LoadStandardCursor(IDC_ARROW) : LoadResourceCursor(kRemoveCursor));
}

void ImageStrip::OnLButtonUp(UINT /*flags*/, CPoint point)
{
    if (m_pressed < 0) return;
    {
        // The device context is released at the end of this block, before the list changes.
        CClientDC dc(this);
        if (m_dragShown) DrawDragRect(dc);
    }
    m_dragShown = false;
    m_dragRect = RECT{0, 0, 0, 0};
    ReleaseCapture();
    SetCursor(LoadStandardCursor(IDC_ARROW));
    // The press is cleared before the list changes or the parent is notified.
    const int pressed = std::exchange(m_pressed, -1);
    RECT client{};
    GetClientRect(&client);
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < client.right && point.y < client.bottom;
    const int target = ItemAt(point);
    // A release on the item that was pressed is a click: it selects the item and sends code 0, but
    // only when the selection changes.
    if (inside && target == pressed) {
        if (m_list->GetSelected() == pressed) return;
        m_list->SetSelected(pressed);
        Invalidate();
        Notify(0, 0);
        return;
    }
    // A release on another item moves the pressed item there; outside the client area it removes
    // the item; inside but over a gap nothing happens.
    if (inside && target >= 0) {
        m_list->Move(pressed, target);
    } else if (!inside) {
        m_list->Remove(pressed);
    } else {
        return;
    }
    // Moving or removing an item changes the row width, so the layout is recalculated before the
    // parent gets code 2.
    RecalcLayout();
    Invalidate();
    Notify(2, 0);
}

void ImageStrip::ClampCentre(StripItem& item, float& x, float& y) const
{
    // Horizontally the view's extent e (of the item's first size value S)
    // stays inside the item; only for views narrower than 300 times their
    // height.
    const float size0 = static_cast<float>(item.size[0]);
    if (size0 > 0 && item.view[0] > 0 && 300 * item.view[1] > item.view[0]) {
        const float e = static_cast<float>(m_list->GetAngle()) * item.view[0] / 360.0f;
        // p is the centre in item units. With size0 3600 and e 900, x = 0.9 gives p = 3420 and
        // 3420 + 450 > 3600, so x becomes 0.75 and the view ends at 3600. x = -0.9 gives p = 180
        // and 360 < 900, so x becomes -0.75. An extent as wide as the item centres it at 0.
        const float p = std::round((x + 1) / 2 * size0);
        if (e >= size0)
            x = 0;
        else if (p + e / 2 > size0)
            x = (2 * size0 - e) / size0 - 1;
        else if (2 * p < e)
            x = e / size0 - 1;
    }
    // Vertically the same with the second size value; the extent is the
    // vertical angle that the list's value pair gives for this item.
    int a = 0, b = 0;
    m_list->GetValues(a, b);
    const float size1 = static_cast<float>(item.size[1]);
    if (size1 > 0 && item.view[0] > 0 && item.view[2] > 0 && a > 0) {
        const double q = static_cast<double>(a) / item.view[2];
        const double half = m_list->GetAngle() * kPi / 360.0;
        // The vertical angle comes from the horizontal one through tan and the ratio q: with an
        // angle of 90, tan(45 degrees) is 1, so q = 0.5 gives 2*atan(0.5), about 53.13 degrees.
        const double degrees = 2 * std::atan(std::tan(half) * q) * 180.0 / kPi;
        const float e = static_cast<float>(degrees * item.view[0] / 360.0);
        const float p = std::round((y + 1) / 2 * size1);
        if (e >= size1)
            y = 0;
        else if (p + e / 2 > size1)
            y = (2 * size1 - e) / size1 - 1;
        else if (2 * p < e)
            y = e / size1 - 1;
    }
    // The final clamp keeps both values in -1..1 even when neither check above applied.
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
}

void ImageStrip::SetCentre(int index, POINT point)
{
    StripItem* item = m_list->Get(index);
    if (!item) return;
    const RECT slot = GetSlotRect(index);
    const RECT t = GetThumbRect(index);
    const int slotWidth = slot.right - slot.left;
    const int thumbHeight = t.bottom - t.top;
    // Clicks above or below the thumbnail, and empty slots or thumbnails, leave the centre as it
    // is.
    if (slotWidth <= 0 || thumbHeight <= 0 || point.y < t.top || point.y >= t.bottom) return;
    // The click position is mapped to -1..1: x across the slot and y down the thumbnail.
    float x = 2.0f * static_cast<float>(point.x - slot.left) / slotWidth - 1;
    float y = 2.0f * static_cast<float>(point.y - t.top) / thumbHeight - 1;
    ClampCentre(*item, x, y);
    // An unchanged centre sends no message and causes no repaint.
    if (x == item->centre[0] && y == item->centre[1]) return;
    item->centre[0] = x;
    item->centre[1] = y;
    // lParam points to the item's own two-float centre array, not to a copy.
    Notify(1, reinterpret_cast<LPARAM>(item->centre));
    Invalidate();
}

void ImageStrip::OnHScroll(UINT /*code*/, UINT pos, CWnd* /*scrollCtrl*/)
{
    // The scroll position is used directly as the pixel offset that GetSlotRect subtracts.
    m_scroll = static_cast<int32_t>(pos);
    Invalidate();
}
