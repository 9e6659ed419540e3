/*
 * Shows a dialog for setting the overlap of neighbouring image pairs, with a child preview strip
 * that lays the chain's frames out from their pair links and lets the user drag them. The dialog
 * gets the frame array from the super manager's chain and hands the same pointer to the preview.
 * The preview chains positions in LayOut, builds one composite image in Compose and blits it in
 * OnPaint. A slider or a drag writes the changed overlap into the pair's link, then the strip is
 * laid out and composed again. Positions and a laid-out flag live on the frames themselves, so
 * they last between calls.
 */
#include "app/pairview/pair_overlap_dlg.h"

#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/mapproj/one_img_rs.h"
#include "platform/win/controls/controls.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "viewkit/bmp_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Added to the dialog's height in OnInitDialog so that the preview's horizontal scroll bar fits
// below the strip.
constexpr int kScrollBarHeight = 17;  // the horizontal scroll bar below the strip
// OnPaint draws the corner marks and number labels of the current pair's two frames in this colour
// and those of all other frames in kOtherColour.
constexpr COLORREF kPairColour = RGB(0, 255, 0);
constexpr COLORREF kOtherColour = RGB(255, 0, 0);

// Overlap fractions of a's link to b, or the defaults without a link.
void LinkOverlap(ImageFrame* a, ImageFrame* b, float& h, float& v)
{
    // A missing frame or a missing link both fall back to the defaults. h is the horizontal
    // fraction, used against the width; v is the vertical fraction, used against the height. With
    // h 0.4 and a width of 100, LayOut places the next frame 60 pixels further right.
    Neighbor* link = a && b ? a->FindNeighbor(b) : nullptr;
    if (link) {
        h = link->GetOverlapH();
        v = link->GetOverlapV();
        return;
    }
    // These are the same defaults that the slider shows when all pairs are chosen.
    const PAIR_ALIGN_INIT_SETTING* setting = Neighbor::GetPairAlignInitSetting();
    h = setting->overlapH;
    v = setting->overlapV;
}

// The new image gets its reference before the old one is released, so holding the image that is
// already held does not drop its count first.
void Hold(Image*& slot, Image* image)
{
    if (image) RefAdd(image);
    RefRelease(slot);
    slot = image;
}

// Each size is raised to at least 1, so an empty or inverted span still gives a 1x1 canvas. The
// canvas has three channels because ComposeInto draws only three-channel images. On failure the
// function logs and returns null, and every caller then skips its drawing.
Image* NewCanvas(int w, int h)
{
    auto* image = new Image(std::max(w, 1), std::max(h, 1), 3);
    if (image->BmpInit() != 0 || !image->GetData()) {
        Logger::log("ERROR COverlapPreviewWnd: cannot make a %dx%d composite", 1, w, h);
        RefRelease(image);
        return nullptr;
    }
    image->Clear();
    return image;
}

}  // namespace

// ---- Preview ------------------------------------------------------------------------

COverlapPreviewWnd::COverlapPreviewWnd(CPairOverlapDlg* owner) : m_owner(owner) {}

// Releases the composite by holding nothing in its place.
COverlapPreviewWnd::~COverlapPreviewWnd()
{
    Hold(m_composite, nullptr);
}

const win::MessageMap* COverlapPreviewWnd::GetMessageMap() const
{
    static const win::MessageMap map(CWnd::GetMessageMap(),
                                     {
                                         win::on::Command(kShowCurrentPair, &COverlapPreviewWnd::OnShowCurrent),
                                         win::on::Command(kShowAllPairs, &COverlapPreviewWnd::OnShowAll),
                                     });
    return &map;
}

// Index m_count is the loop slot, where the first frame shows again after the last. With four
// frames, indexes 0 to 3 give the frames themselves and index 4 gives frame 0. Any other index
// gives null, and so does an empty array.
ImageFrame* COverlapPreviewWnd::Frame(int index) const
{
    if (!m_frames || m_count <= 0) return nullptr;
    return index == m_count ? m_frames[0] : (index >= 0 && index < m_count ? m_frames[index] : nullptr);
}

// Reuses the frame's cached warped image. Otherwise it warps the stamp with the stitch settings'
// focal length, or 35 without a manager, and stores the result on the frame. It then drops its own
// reference and returns the copy the frame holds. ApplyFocalSetting clears these caches, so the
// next call warps again with the new focal length.
Image* COverlapPreviewWnd::Warped(ImageFrame* frame) const
{
    if (!frame) return nullptr;
    if (Image* warped = frame->GetWarpedBmp()) return warped;
    Image* stamp = frame->GetStampBmp();
    if (!stamp) return nullptr;  // placed with its nominal size
    SuperManager* manager = GetSuperManager();
    const float focal = manager ? manager->GetStitchSettings()->focalLength : 35.0f;
    Image* warped = COneImgRS::ImgToImgWM(stamp, focal, 0, 0, 0, 1.0f);
    if (!warped) return nullptr;
    frame->SetWarpedImage(warped);
    RefRelease(warped);
    return frame->GetWarpedBmp();
}

// Uses the warped size when there is one. Otherwise it uses the stamp size setting, or 100 when
// that is unset or not positive, at 4:3; 100 gives 100x75.
SIZE COverlapPreviewWnd::FrameSize(ImageFrame* frame) const
{
    if (Image* warped = Warped(frame)) return SIZE{warped->GetWidth(), warped->GetHeight()};
    // A frame without a stamp: the stamp size setting, 4 by 3.
    SuperManager* manager = GetSuperManager();
    const int size = manager && manager->GetStampSize() > 0 ? manager->GetStampSize() : 100;
    return SIZE{size, size * 3 / 4};
}

// A real frame's position is the overlap window location stored on it; the loop slot's position is
// m_loopPos. Both are in composite pixels, starting with frame 0 at 0,0.
RECT COverlapPreviewWnd::FrameRect(int index) const
{
    ImageFrame* frame = Frame(index);
    if (!frame) return RECT{0, 0, 0, 0};
    POINT at = m_loopPos;
    if (index < m_count) {
        short x = 0, y = 0;
        frame->GetOverlapWndLocation(&x, &y);
        at = POINT{x, y};
    }
    const SIZE size = FrameSize(frame);
    return RECT{at.x, at.y, at.x + size.cx, at.y + size.cy};
}

// The array is not owned here and stays owned by the dialog. m_pair is kept between 1 and the
// number of pairs: count in a loop, count - 1 otherwise. With four frames and no loop it stays in
// 1..3. The forced layout recomputes every stored position from the links.
void COverlapPreviewWnd::SetFrames(ImageFrame** frames, int count, bool loop)
{
    m_frames = frames;
    m_count = frames ? count : 0;
    m_loop = loop;
    m_pair = std::clamp(m_pair, 1, std::max(1, m_loop ? m_count : m_count - 1));
    LayOut(true);
    Compose();
}

// Only the first frame's flag decides whether the positions are rebuilt. force clears it, so the
// slider's new overlaps take effect; without force, positions moved by a drag are kept. place puts
// the next frame at the previous one's position plus width*(1-h) across and height*v down. For
// example, a width of 200, h 0.3, a height of 150 and v 0.05 give +140 and +7.
void COverlapPreviewWnd::LayOut(bool force)
{
    if (m_count < 1) return;
    ImageFrame* first = m_frames[0];
    if (force) first->SetOverlapState(false);
    auto place = [&](ImageFrame* previous, ImageFrame* next, POINT at) {
        const SIZE size = FrameSize(previous);
        float h = 0, v = 0;
        LinkOverlap(previous, next, h, v);
        return POINT{at.x + static_cast<int>(size.cx * (1.0f - h)), at.y + static_cast<int>(size.cy * v)};
    };
    POINT at{0, 0};
    if (!first->IsOverlapStateSet()) {
        first->SetOverlapWndLocation(0, 0);
        first->SetOverlapState(true);
        // Each frame is placed from the one before it, so changing one link shifts every later
        // frame.
        for (int i = 1; i < m_count; ++i) {
            at = place(m_frames[i - 1], m_frames[i], at);
            m_frames[i]->SetOverlapWndLocation(static_cast<short>(at.x), static_cast<short>(at.y));
            m_frames[i]->SetOverlapState(true);
        }
    } else {
        // Kept positions: the loop slot is still chained from the last frame's stored place.
        const RECT last = FrameRect(m_count - 1);
        at = POINT{last.left, last.top};
    }
    // The loop slot is recomputed on both paths, from the last frame's link to the first.
    if (m_loop && m_count > 1) m_loopPos = place(m_frames[m_count - 1], first, at);
}

// Draws frames fromIndex to toIndex, capped at the last slot, each moved by shift. dragPart is
// true while a drag is live; it then draws the current pair opaque inline and skips the pair block
// at the end.
void COverlapPreviewWnd::ComposeInto(Image* target, int fromIndex, int toIndex, POINT shift, bool dragPart)
{
    const int k = m_pair;
    const int last = m_loop && m_count > 1 ? m_count : m_count - 1;
    for (int i = fromIndex; i <= std::min(toIndex, last); ++i) {
        Image* warped = Warped(Frame(i));
        // The skipped frame still has a rect, so its label and marks are drawn and it can be hit.
        if (!warped || warped->GetChannels() != 3) continue;  // nothing to draw: the frame keeps its place
        const RECT r = FrameRect(i);
        const bool inPair = i == k - 1 || i == k;
        // In current-pair-only mode, frames outside the pair are drawn faint at 0.25.
        float opacity = m_currentOnly ? 0.25f : 1.0f;
        if (m_currentOnly && inPair) {
            if (!dragPart) continue;  // laid on as a pair below
            opacity = 1.0f;           // while dragging both images of the pair show opaque
        }
        target->OverlapImage(r.left + shift.x, r.top + shift.y, warped, opacity);
    }
    // The pair block is drawn only when composing normally in current-pair-only mode and both of
    // the pair's indexes lie in the drawn range.
    if (!m_currentOnly || dragPart || k - 1 < fromIndex || k > toIndex) return;
    // The current pair: the left one copied into a canvas spanning both,
    // the right one laid over it, the whole laid on at 0.75.
    Image* left = Warped(Frame(k - 1));
    Image* right = Warped(Frame(k));
    const RECT lr = FrameRect(k - 1), rr = FrameRect(k);
    // The canvas spans from the left frame's left edge to whichever right edge is further out. Its
    // height is the left frame's height only.
    const int span = std::max(lr.right, rr.right) - lr.left;
    Image* pair = NewCanvas(span, lr.bottom - lr.top);
    if (!pair) return;
    if (left && left->GetChannels() == 3) pair->OverlapImage(0, 0, left, 1.0f);
    if (right && right->GetChannels() == 3) pair->OverlapImage(rr.left - lr.left, rr.top - lr.top, right, 1.0f);
    target->OverlapImage(lr.left + shift.x, lr.top + shift.y, pair, 0.75f);
    RefRelease(pair);
}

// The width runs from frame 0's left edge to the furthest right edge over all slots, the loop slot
// included. The height is frame 0's height. A new canvas replaces the held one only when it was
// made.
void COverlapPreviewWnd::Compose()
{
    if (m_count < 1) return;
    const int last = m_loop && m_count > 1 ? m_count : m_count - 1;
    const RECT firstRect = FrameRect(0);
    int right = FrameRect(last).right;
    for (int i = 0; i <= last; ++i) right = std::max<int>(right, FrameRect(i).right);
    Image* composite = NewCanvas(right - firstRect.left, firstRect.bottom - firstRect.top);
    if (!composite) return;
    ComposeInto(composite, 0, last, POINT{0, 0}, false);
    Hold(m_composite, composite);
    RefRelease(composite);
}

// Frames before m_pair stay fixed and frames from m_pair on, the loop slot included, are drawn
// shifted by offset. This matches what OnLButtonUp moves. The canvas keeps the size of the current
// composite.
void COverlapPreviewWnd::ComposeDragged(POINT offset)
{
    if (!m_composite) return;
    const int last = m_loop && m_count > 1 ? m_count : m_count - 1;
    Image* composite = NewCanvas(m_composite->GetWidth(), m_composite->GetHeight());
    if (!composite) return;
    // The fixed part, then the moving part (frames k and after) shifted.
    const int k = m_pair;
    ComposeInto(composite, 0, k - 1, POINT{0, 0}, true);
    ComposeInto(composite, k, last, offset, true);
    Hold(m_composite, composite);
    RefRelease(composite);
}

// Does nothing when the mode is unchanged, so no needless recompose happens.
void COverlapPreviewWnd::SetCurrentPairOnly(bool on)
{
    if (m_currentOnly == on) return;
    m_currentOnly = on;
    Compose();
    if (GetSafeHwnd()) Invalidate(FALSE);
}

void COverlapPreviewWnd::OnShowCurrent()
{
    SetCurrentPairOnly(true);
}

void COverlapPreviewWnd::OnShowAll()
{
    SetCurrentPairOnly(false);
}

// A composite that fits is centred: a client width of 600 and a composite width of 400 give 100. A
// wider one starts at minus the scroll offset.
int COverlapPreviewWnd::CompositeLeft() const
{
    RECT client{};
    GetClientRect(&client);
    const int width = m_composite ? m_composite->GetWidth() : 0;
    return width <= client.right ? (client.right - width) / 2 : -GetScrollOffset();
}

// The columns that lie beyond the client width, or 0 when the composite fits or there is no
// window.
int COverlapPreviewWnd::MaxScrollOffset() const
{
    if (!m_composite || !GetSafeHwnd()) return 0;
    RECT client{};
    GetClientRect(&client);
    return std::max(0, m_composite->GetWidth() - static_cast<int>(client.right));
}

void COverlapPreviewWnd::UpdateScrollBar()
{
    if (!GetSafeHwnd()) return;
    m_scroll = GetScrollOffset();
    RECT client{};
    GetClientRect(&client);
    const int width = m_composite ? m_composite->GetWidth() : 0;
    // Range over the composite's columns, a page of the client width: the
    // highest position is the largest offset. A composite that fits hides it.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    // When the composite fits, the info keeps a zero range and page, which hides the bar.
    if (width > client.right) {
        info.nMax = width - 1;
        info.nPage = static_cast<UINT>(std::max(static_cast<int>(client.right), 0));
        info.nPos = m_scroll;
    }
    SetScrollInfo(SB_HORZ, &info, TRUE);
}

// The offset is stored even before the window exists; scrolling and repainting happen only once it
// does.
void COverlapPreviewWnd::SetScrollOffset(int offset)
{
    m_scroll = offset;
    m_scroll = GetScrollOffset();
    if (!GetSafeHwnd()) return;
    UpdateScrollBar();
    Invalidate(FALSE);
}

// Only the window's own bar is handled here; a bar that is a control goes to the base class. An
// arrow click moves 16 pixels and a page moves one client width. SB_LEFT and SB_RIGHT jump to 0
// and to the largest offset.
void COverlapPreviewWnd::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    if (scrollCtrl) {
        CWnd::OnHScroll(code, pos, scrollCtrl);
        return;
    }
    RECT client{};
    GetClientRect(&client);
    constexpr int kLine = 16;  // pixels per arrow click
    int offset = GetScrollOffset();
    switch (code) {
    case SB_LINELEFT: offset -= kLine; break;
    case SB_LINERIGHT: offset += kLine; break;
    case SB_PAGELEFT: offset -= client.right; break;
    case SB_PAGERIGHT: offset += client.right; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: offset = static_cast<int>(pos); break;
    case SB_LEFT: offset = 0; break;
    case SB_RIGHT: offset = MaxScrollOffset(); break;
    default: return;  // SB_ENDSCROLL
    }
    SetScrollOffset(offset);
}

// Only x is shifted, because the composite is always drawn from the client's top.
POINT COverlapPreviewWnd::ToComposite(POINT client) const
{
    return POINT{client.x - CompositeLeft(), client.y};
}

// Erases nothing, because OnPaint fills every pixel that the composite does not cover.
BOOL COverlapPreviewWnd::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

// Fills the margins left of, right of and below the composite with the 3D face colour. It blits
// the composite at 1:1 and then draws each slot's corner marks and number.
void COverlapPreviewWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    if (!m_composite) {
        dc.FillSolidRect(0, 0, client.right, client.bottom, face);
        return;
    }
    const int left = CompositeLeft();
    const int w = m_composite->GetWidth(), h = m_composite->GetHeight();
    if (left > 0) dc.FillSolidRect(0, 0, left, client.bottom, face);
    if (left + w < client.right) dc.FillSolidRect(left + w, 0, client.right - left - w, client.bottom, face);
    if (h < client.bottom) dc.FillSolidRect(0, h, client.right, client.bottom - h, face);
    if (BITMAPINFO* info = FillBmpInfo(m_composite)) {
        std::vector<unsigned char> scratch;
        if (const unsigned char* rows = DibRows(m_composite, scratch))
            StretchDIBits(&dc, left, 0, w, h, 0, 0, w, h, rows, info, DIB_RGB_COLORS, SRCCOPY);
    }
    dc.SetBkMode(TRANSPARENT);
    // Each slot gets 5-pixel ticks at its top-left and bottom-left corners and a 1-based label.
    // The loop slot is labelled 1 because it shows the first frame again.
    const int last = m_loop && m_count > 1 ? m_count : m_count - 1;
    for (int i = 0; i <= last; ++i) {
        const RECT r = FrameRect(i);
        const COLORREF colour = (i == m_pair - 1 || i == m_pair) ? kPairColour : kOtherColour;
        CPen pen(PS_SOLID, 1, colour);
        CPen* previous = dc.SelectObject(&pen);
        // Only x moves with the composite; y needs no offset because the strip starts at the top.
        const int x = r.left + left, top = r.top, bottom = r.bottom - 1;
        dc.MoveTo(x, top + 5);
        dc.LineTo(x, top);
        dc.LineTo(x + 5, top);
        dc.MoveTo(x, bottom - 5);
        dc.LineTo(x, bottom);
        dc.LineTo(x + 5, bottom);
        dc.SelectObject(previous);
        char label[16];
        std::snprintf(label, sizeof label, "%d", i == m_count ? 1 : i + 1);
        dc.SetTextColor(colour);
        dc.TextOut(x + 2, top + 2, label);
    }
    UpdateScrollBar();
}

// Turns the cursor's move since the press into the dragged frame's offset. The frame's left edge
// stays between kDragMinOverlapShift and kDragMaxOverlapShift of the previous frame's width. Its
// top stays within kDragVerticalLimit of the previous frame's height from that frame's top. With
// the previous frame at 0 and 200 wide, a maximum of 0.9 gives a rightmost left edge of 179.
POINT COverlapPreviewWnd::LimitedOffset(POINT point) const
{
    const RECT p = FrameRect(m_pair - 1);
    const RECT r = FrameRect(m_pair);
    const int pw = p.right - p.left, ph = p.bottom - p.top;
    int dx = point.x - m_press.x, dy = point.y - m_press.y;
    const int minLeft = p.left + static_cast<int>(kDragMinOverlapShift * pw);
    const int maxLeft = p.left + static_cast<int>(kDragMaxOverlapShift * pw) - 1;  // left of 0.9
    // std::max keeps the upper bound from falling below the lower one for very narrow frames, as
    // std::clamp needs.
    dx = std::clamp<int>(dx, minLeft - r.left, std::max<int>(minLeft, maxLeft) - r.left);
    const int limit = static_cast<int>(kDragVerticalLimit * ph);
    dy = std::clamp<int>(dy, p.top - limit - r.top, p.top + limit - r.top);
    return POINT{dx, dy};
}

// Draws with R2_NOT, so drawing the same outline a second time restores the pixels. Callers
// therefore draw the old offset again to erase it before drawing the new one. The raster mode and
// pen are restored afterwards.
void COverlapPreviewWnd::DrawOutline(POINT offset)
{
    if (!GetSafeHwnd()) return;
    CClientDC dc(this);
    RECT r = FrameRect(m_pair);
    const int left = CompositeLeft();
    CPen pen(PS_DOT, 1, RGB(255, 255, 255));
    CPen* previous = dc.SelectObject(&pen);
    const int rop = dc.SetROP2(R2_NOT);
    const POINT corners[5] = {{r.left + left + offset.x, r.top + offset.y},
                              {r.right + left + offset.x - 1, r.top + offset.y},
                              {r.right + left + offset.x - 1, r.bottom + offset.y - 1},
                              {r.left + left + offset.x, r.bottom + offset.y - 1},
                              {r.left + left + offset.x, r.top + offset.y}};
    dc.Polyline(corners, 5);
    dc.SetROP2(rop);
    dc.SelectObject(previous);
}

// A press outside the composite, on frame 0 or on no frame is ignored. Hitting slot i makes the
// current pair the one that ends with slot i, and the dialog's list shows it at index i - 1.
// Capture keeps the move and release messages coming here.
void COverlapPreviewWnd::OnLButtonDown(UINT, CPoint point)
{
    if (!m_composite || m_count < 2) return;
    const POINT c = ToComposite(point);
    if (c.x < 0 || c.y < 0 || c.x >= m_composite->GetWidth() || c.y >= m_composite->GetHeight()) return;
    // The return above for fewer than two frames makes this last index agree with the one used
    // elsewhere.
    const int last = m_loop ? m_count : m_count - 1;
    int hit = -1;
    // Searching from the last slot down means that where frames overlap, the later frame wins.
    // That is also the one ComposeInto draws on top.
    for (int i = last; i >= 0 && hit < 0; --i) {
        const RECT r = FrameRect(i);
        if (c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom) hit = i;
    }
    if (hit <= 0) return;  // the first frame does not move
    m_pair = hit;
    m_press = point;
    m_last = point;
    m_dragging = true;
    DrawOutline(POINT{0, 0});
    if (m_owner) m_owner->SelectPair(m_pair - 1);
    SetCapture();
}

// Erases the outline at the previous offset, recomposes with the new offset and repaints at once.
// UpdateWindow makes the paint finish before the new outline is drawn, so the paint does not cover
// it.
void COverlapPreviewWnd::OnMouseMove(UINT, CPoint point)
{
    if (!m_dragging) return;
    DrawOutline(LimitedOffset(m_last));
    m_last = point;
    const POINT offset = LimitedOffset(point);
    ComposeDragged(offset);
    Invalidate(FALSE);
    UpdateWindow();
    DrawOutline(offset);
}

// Erases the outline last drawn, at m_last's offset, and not at the release point. It then makes
// the drag permanent and turns the new geometry into the pair's link overlap.
void COverlapPreviewWnd::OnLButtonUp(UINT, CPoint point)
{
    if (!m_dragging) return;
    m_dragging = false;
    ReleaseCapture();
    const POINT offset = LimitedOffset(point);
    DrawOutline(LimitedOffset(m_last));
    const int k = m_pair;
    // A real frame: it and every later frame move by the offset, and so does the loop slot. The
    // overlap is then measured from the new rects: with the previous frame spanning 0..200 and the
    // moved frame's left edge at 140, h is 0.3; a top of 10 on a height of 150 gives v of about
    // 0.067.
    if (k < m_count) {
        for (int i = k; i < m_count; ++i) {
            short x = 0, y = 0;
            m_frames[i]->GetOverlapWndLocation(&x, &y);
            m_frames[i]->SetOverlapWndLocation(static_cast<short>(x + offset.x), static_cast<short>(y + offset.y));
        }
        m_loopPos.x += offset.x;
        m_loopPos.y += offset.y;
        const RECT p = FrameRect(k - 1), r = FrameRect(k);
        const float w = static_cast<float>(p.right - p.left), h = static_cast<float>(p.bottom - p.top);
        Neighbor* link = m_frames[k - 1]->FindNeighbor(m_frames[k]);
        // A missing link is added so that the drag always has somewhere to be written.
        if (!link) link = m_frames[k - 1]->AddNeighbor(m_frames[k]);
        if (link && w > 0 && h > 0) {
            link->SetOverlapH((p.right - r.left) / w);
            link->SetOverlapV((r.top - p.top) / h);
        }
    } else {
        // The loop pair: the last frame's link to the first is corrected by
        // the drag, measured on the last frame's warped size.
        m_loopPos.x += offset.x;
        m_loopPos.y += offset.y;
        ImageFrame* lastFrame = m_frames[m_count - 1];
        const SIZE size = FrameSize(lastFrame);
        Neighbor* link = lastFrame->FindNeighbor(m_frames[0]);
        if (!link) link = lastFrame->AddNeighbor(m_frames[0]);
        if (link && size.cx > 0 && size.cy > 0) {
            // The loop link is adjusted by the drag and not measured: an offset of -20 on a width
            // of 200 raises h by 0.1.
            link->SetOverlapH(link->GetOverlapH() - static_cast<float>(offset.x) / size.cx);
            link->SetOverlapV(link->GetOverlapV() + static_cast<float>(offset.y) / size.cy);
        }
    }
    // Rebuilds the composite without the drag shift, then tells the dialog which pair is current.
    Compose();
    Invalidate(FALSE);
    if (m_owner) m_owner->SelectPair(k - 1);
}

// The two commands come back through the message map to OnShowCurrent and OnShowAll.
void COverlapPreviewWnd::OnRButtonDown(UINT, CPoint point)
{
    CMenu menu;
    if (!menu.CreatePopupMenu()) return;
    menu.AppendMenu(MF_STRING, kShowCurrentPair, "Show curent pair only");
    menu.AppendMenu(MF_STRING, kShowAllPairs, "Show all pairs");
    ClientToScreen(&point);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
}

// ---- Dialog -------------------------------------------------------------------------

CPairOverlapDlg::CPairOverlapDlg(CWnd* parent) : CDialog(kTemplateId, parent) {}

// The preview goes first, since it points into the frame array that FreeFrames deletes.
CPairOverlapDlg::~CPairOverlapDlg()
{
    if (COverlapPreviewWnd* preview = std::exchange(m_preview, nullptr)) {
        if (preview->GetSafeHwnd()) preview->DestroyWindow();
        delete preview;
    }
    FreeFrames();
}

const win::MessageMap* CPairOverlapDlg::GetMessageMap() const
{
    return CDialog::GetMessageMap();
}

// Deletes only the pointer array and leaves the frames it points to alone.
void CPairOverlapDlg::FreeFrames()
{
    delete[] std::exchange(m_frames, nullptr);
    m_count = 0;
}

// Drops any earlier array first. A chain with fewer than two frames gives false and leaves m_count
// at 0, which CreateOverlapDialog checks.
bool CPairOverlapDlg::TakeFrames()
{
    FreeFrames();
    SuperManager* manager = GetSuperManager();
    ImageChain* chain = manager ? manager->GetChain() : nullptr;
    uint32_t count = 0;
    bool loop = false;
    ImageFrame** frames = chain ? chain->GetFrameArray(&count, &loop) : nullptr;
    if (!frames || count < 2) {
        delete[] frames;
        return false;
    }
    m_frames = frames;
    m_count = static_cast<int>(count);
    m_loop = loop;
    return true;
}

// List index i - 1 is the pair of frames i and i+1, which is the index that SelectPair and
// SetPairOverlap use. A loop adds a last entry pairing the last frame with the first.
void CPairOverlapDlg::FillList()
{
    auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kPairList));
    if (!list) return;
    list->ResetContent();
    char text[32];
    for (int i = 1; i < m_count; ++i) {
        std::snprintf(text, sizeof text, " %d & %d", i, i + 1);
        list->AddString(text);
    }
    if (m_loop && m_count > 1) {
        std::snprintf(text, sizeof text, " %d & %d", m_count, 1);
        list->AddString(text);
    }
}

// The fraction is shown as a truncated percent, so 0.376 shows as 37.
void CPairOverlapDlg::ShowOverlap(float overlap)
{
    const int value = static_cast<int>(overlap * 100.0f);
    if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kSlider))) slider->SetPos(value);
    char text[16];
    std::snprintf(text, sizeof text, "%2d", value);
    SetDlgItemText(kSliderValue, text);
}

// The four fixed entries are matched exactly. Any other value replaces the fifth entry that
// OnInitDialog adds, so 50 shows as "50.00".
void CPairOverlapDlg::ShowFocal(float focal)
{
    auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo));
    if (!combo) return;
    const float entries[4] = {18, 24, 35, 38};
    for (int i = 0; i < 4; ++i)
        if (focal == entries[i]) {
            combo->SetCurSel(i);
            return;
        }
    char text[32];
    std::snprintf(text, sizeof text, "%5.2f", focal);
    combo->DeleteString(4);
    combo->InsertString(4, text);
    combo->SetCurSel(4);
}

// Returns FALSE when there are too few frames. The slider covers 10 to 85 percent. The preview
// takes the hidden placeholder's rect, widened to the composite up to the screen width minus the
// margins. On a 1920-pixel screen with a left margin of 12, a 2500-pixel composite gets 1892
// pixels and scrolls. The dialog is then sized around the preview and centred when it fits.
BOOL CPairOverlapDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (!TakeFrames()) return FALSE;
    FillList();
    SuperManager* manager = GetSuperManager();
    if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo))) {
        combo->ResetContent();
        for (const char* entry : {"18", "24", "35", "38", "  "}) combo->AddString(entry);
    }
    ShowFocal(manager ? manager->GetStitchSettings()->focalLength : 35.0f);
    if (auto* slider = dynamic_cast<CSliderCtrl*>(GetDlgItem(kSlider))) {
        slider->SetRange(10, 85);
        slider->SetPageSize(1);
        slider->SetTicFreq(5);
    }
    ShowOverlap(Neighbor::GetPairAlignInitSetting()->overlapH);
    CheckRadioButton(kAllPairs, kOnePair, m_allPairs ? kAllPairs : kOnePair);
    if (CWnd* list = GetDlgItem(kPairList)) list->EnableWindow(!m_allPairs);

    CWnd* holder = GetDlgItem(kPlaceHolder);
    RECT place{10, 120, 400, 200};
    if (holder) {
        holder->GetWindowRect(&place);
        ScreenToClient(&place);
        holder->ShowWindow(SW_HIDE);
    }
    m_preview = new COverlapPreviewWnd(this);
    m_preview->SetFrames(m_frames, m_count, m_loop);
    Image* composite = m_preview->GetComposite();
    const int cw = composite ? composite->GetWidth() : 0, ch = composite ? composite->GetHeight() : 0;
    const int limit = GetSystemMetrics(SM_CXSCREEN) - 2 * place.left - 4;
    const int width = cw <= limit ? std::max<int>(place.right - place.left, cw) : limit;
    const RECT rect{place.left, place.top, place.left + width, place.top + ch + 2};
    if (!m_preview->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, rect, this,
                           COverlapPreviewWnd::kControlId)) {
        Logger::log("ERROR CPairOverlapDlg::OnInitDialog cannot make the preview", 1);
        m_preview = nullptr;  // a failed window deletes its object
    }
    ShowWindow(SW_SHOW);
    RECT own{};
    GetWindowRect(&own);
    const int dialogWidth = width + 4 + 2 * place.left;
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    const int x = dialogWidth < screen ? (screen - dialogWidth) / 2 : 0;
    const int height = place.top + ch + 10 + GetSystemMetrics(SM_CYCAPTION) + kScrollBarHeight;
    MoveWindow(x, own.top, dialogWidth, height);
    UpdateFocalCombo();
    return TRUE;
}

// Clears the list before reloading, so a failed reload leaves it empty.
bool CPairOverlapDlg::FillPairList()
{
    if (auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kPairList))) list->ResetContent();
    if (!TakeFrames()) return false;
    FillList();
    if (CWnd* holder = GetDlgItem(kPlaceHolder)) holder->ShowWindow(SW_HIDE);
    if (m_preview) {
        m_preview->SetFrames(m_frames, m_count, m_loop);
        m_preview->Invalidate(FALSE);
    }
    Invalidate(FALSE);
    return true;
}

// fromCombo false means the focal length changed outside the combo, so the combo is updated to
// show it. Every frame's warped image is cleared; SetFrames then lays out and composes with images
// warped again at the new length. The combo is enabled only when the change came from it.
void CPairOverlapDlg::ApplyFocalSetting(bool fromCombo)
{
    SuperManager* manager = GetSuperManager();
    if (!fromCombo && manager) ShowFocal(manager->GetStitchSettings()->focalLength);
    for (int i = 0; i < m_count; ++i) m_frames[i]->SetWarpedImage(nullptr);
    if (m_preview) {
        m_preview->SetFrames(m_frames, m_count, m_loop);
        if (m_preview->GetSafeHwnd()) m_preview->Invalidate(FALSE);
    }
    if (CWnd* combo = GetDlgItem(kFocalCombo)) combo->EnableWindow(fromCombo);
}

// The combo is disabled while a camera info file name is set and the camera info flag is on.
void CPairOverlapDlg::UpdateFocalCombo()
{
    SuperManager* manager = GetSuperManager();
    const char* name = manager ? manager->GetCamInfoFileName() : nullptr;
    const bool camInfo = name && *name && manager->GetCameraInfoFlag();
    if (CWnd* combo = GetDlgItem(kFocalCombo)) combo->EnableWindow(!camInfo);
}

// Called by the preview after a press or a drop; index is the list index, the pair number minus 1.
// It switches to one-pair mode and shows that pair's stored overlap.
void CPairOverlapDlg::SelectPair(int index)
{
    m_allPairs = false;
    CheckRadioButton(kAllPairs, kOnePair, kOnePair);
    auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kPairList));
    if (list) {
        list->EnableWindow(TRUE);
        list->SetCurSel(index);
    }
    float h = 0, v = 0;
    if (SuperManager* manager = GetSuperManager()) manager->GetPairOverlap(index, &h, &v);
    ShowOverlap(h);
}

// Blank text, or text that starts with a space like the empty fifth entry, means 35 and selects
// the "35" entry. Text that is not a number, or lies outside 10 to 100, gets a message and shows
// the current length truncated to an integer, and nothing changes. "50mm" is accepted as 50. An
// unchanged value does nothing.
void CPairOverlapDlg::ApplyFocalText(const std::string& text)
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo));
    float focal = 35.0f;
    if (text.empty() || text[0] == ' ') {
        if (combo) combo->SetCurSel(2);
    } else {
        char* end = nullptr;
        focal = std::strtof(text.c_str(), &end);
        if (end == text.c_str() || !(focal >= 10.0f && focal <= 100.0f)) {
            AfxMessageBox("Select focal length between 10 and 100 please.");
            char current[16];
            std::snprintf(current, sizeof current, "%d", static_cast<int>(manager->GetStitchSettings()->focalLength));
            if (combo) {
                combo->DeleteString(4);
                combo->InsertString(4, current);
            }
            return;
        }
    }
    if (focal == manager->GetStitchSettings()->focalLength) return;
    manager->GetStitchSettings()->focalLength = focal;
    ApplyFocalSetting(true);
}

void CPairOverlapDlg::OnOK()
{
    // Enter does not close the dialog: in the focal combo it applies what was typed.
    auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo));
    CWnd* focus = CWnd::GetFocus();
    if (!combo || !(focus == combo || (focus && combo->IsChild(focus)))) return;
    std::string text = combo->GetWindowText();
    // Truncated to 15 characters. Text that matches an entry selects it; anything else takes the
    // fifth slot.
    if (text.size() > 15) text.resize(15);
    int index = combo->FindStringExact(-1, text.c_str());
    if (index < 0) {
        combo->DeleteString(4);
        combo->InsertString(4, text.c_str());
        index = 4;
    }
    combo->SetCurSel(index);
    ApplyFocalText(text);
}

// The manager is fetched before the window is destroyed. Nothing here touches a member after the
// object is deleted.
void CPairOverlapDlg::OnClose()
{
    SuperManager* manager = GetSuperManager();
    DestroyWindow();
    if (manager && manager->IsOverlapDialogOpen())
        manager->CloseOverlapDialog(true);  // deletes this dialog
    else
        delete this;
}

// Three sources arrive here: the dialog's own bar comes with a null control, the slider comes as
// itself, and any other control goes to the base class. On the own bar, a range of 0..1000 gives a
// page of 100.
void CPairOverlapDlg::OnHScroll(UINT code, UINT pos, CWnd* scrollCtrl)
{
    auto* slider = dynamic_cast<CSliderCtrl*>(scrollCtrl);
    if (!scrollCtrl) {
        // The dialog's own scroll bar: a line is 1, a page a tenth of the
        // range; the new position becomes the preview's offset.
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(SB_HORZ, &info, SIF_ALL);
        int position = info.nPos;
        const int page = (info.nMax - info.nMin) / 10;
        switch (code) {
        case SB_LINELEFT: position -= 1; break;
        case SB_LINERIGHT: position += 1; break;
        case SB_PAGELEFT: position -= page; break;
        case SB_PAGERIGHT: position += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: position = static_cast<int>(pos); break;
        default: return;
        }
        SetScrollPos(SB_HORZ, position);
        if (m_preview) m_preview->SetScrollOffset(GetScrollPos(SB_HORZ));
        return;
    }
    if (!slider) {
        CDialog::OnHScroll(code, pos, scrollCtrl);
        return;
    }
    // The label follows every slider message, but the overlap is written only at TB_ENDTRACK. In
    // all-pairs mode the index passed is -1. The forced layout then rebuilds the positions from
    // the new overlaps.
    const int value = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<int>(pos) : slider->GetPos();
    char text[16];
    std::snprintf(text, sizeof text, "%2d", value);
    SetDlgItemText(kSliderValue, text);
    if (code != TB_ENDTRACK) return;
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    const float overlap = value / 100.0f;
    if (m_allPairs) {
        manager->SetPairOverlap(-1, overlap);
    } else {
        auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kPairList));
        const int index = list ? list->GetCurSel() : -1;
        if (index < 0) return;
        manager->SetPairOverlap(index, overlap);
    }
    if (m_preview) {
        m_preview->LayOut(true);
        m_preview->Compose();
        if (m_preview->GetSafeHwnd()) m_preview->Invalidate(FALSE);
    }
}

// Keeps the preview's top and height. Its width fills the dialog with its left margin repeated on
// the right, and is never less than 1.
void CPairOverlapDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    if (!m_preview || !m_preview->GetSafeHwnd()) return;
    RECT r{};
    m_preview->GetWindowRect(&r);
    ScreenToClient(&r);
    m_preview->MoveWindow(r.left, r.top, std::max<int>(1, cx - 2 * r.left), r.bottom - r.top);
}

// The stored overlap of the pair chosen in the list, when one is chosen.
void CPairOverlapDlg::ShowSelectedPairOverlap(SuperManager* manager)
{
    auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kPairList));
    const int index = list ? list->GetCurSel() : -1;
    if (index < 0 || !manager) return;
    float h = 0, v = 0;
    manager->GetPairOverlap(index, &h, &v);
    ShowOverlap(h);
}

// Handles the radio buttons, the pair list, a focal combo selection and the settings button;
// everything else goes to CDialog.
BOOL CPairOverlapDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    SuperManager* manager = GetSuperManager();
    if (id == kAllPairs && code == BN_CLICKED) {
        m_allPairs = true;
        ShowOverlap(Neighbor::GetPairAlignInitSetting()->overlapH);
        if (CWnd* list = GetDlgItem(kPairList)) list->EnableWindow(FALSE);
        return TRUE;
    }
    if (id == kOnePair && code == BN_CLICKED) {
        m_allPairs = false;
        if (CWnd* list = GetDlgItem(kPairList)) list->EnableWindow(TRUE);
        ShowSelectedPairOverlap(manager);
        return TRUE;
    }
    if (id == kPairList && code == CBN_SELCHANGE) {
        ShowSelectedPairOverlap(manager);
        return TRUE;
    }
    if (id == kFocalCombo && code == CBN_SELCHANGE) {
        auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(kFocalCombo));
        const int index = combo ? combo->GetCurSel() : -1;
        if (index >= 0) {
            std::string text;
            combo->GetLBText(index, text);
            ApplyFocalText(text);
        }
        return TRUE;
    }
    if (id == kSettings && code == BN_CLICKED) {
        if (manager) manager->ShowStitchSettings(true);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// ---- Wiring -------------------------------------------------------------------------

namespace {

// Creates the dialog modeless. A failed creation, or OnInitDialog finding fewer than two frames,
// destroys and deletes it and returns null.
CDialog* CreateOverlapDialog()
{
    SuperManager* manager = GetSuperManager();
    (void)manager;
    CWnd* parent = AfxGetMainWnd();
    auto* dialog = new CPairOverlapDlg(parent);
    if (!dialog->Create(CPairOverlapDlg::kTemplateId, parent) || dialog->GetFrameCount() < 2) {
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
        return nullptr;
    }
    return dialog;
}

// Each hook ignores any dialog that is not a CPairOverlapDlg.
bool FillOverlapPairList(CDialog* dialog)
{
    auto* d = dynamic_cast<CPairOverlapDlg*>(dialog);
    return d && d->FillPairList();
}

void UpdateOverlapFocalCombo(CDialog* dialog)
{
    if (auto* d = dynamic_cast<CPairOverlapDlg*>(dialog)) d->UpdateFocalCombo();
}

// The int argument is ignored.
void ApplyOverlapFocal(CDialog* dialog, int)
{
    if (auto* d = dynamic_cast<CPairOverlapDlg*>(dialog)) {
        d->ApplyFocalSetting(false);
        d->UpdateFocalCombo();
    }
}

}  // namespace

// Gives the manager its four callbacks for creating the dialog, reloading the pair list, updating
// the focal combo and applying a changed focal length.
void InstallOverlapDialogHooks(SuperManager* manager)
{
    if (!manager) return;
    manager->SetOverlapDialogHooks({&CreateOverlapDialog, &FillOverlapPairList, &UpdateOverlapFocalCombo,
                                    &ApplyOverlapFocal});
}

// Builds the dialog's template in code. Controls whose id is 0xFFFF are labels that the dialog
// never looks up. The last static only marks the area that the preview takes over.
void RegisterPairOverlapDialog()
{
    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate dialog;
    dialog.id = CPairOverlapDlg::kTemplateId;
    dialog.caption = "Set Image Pair Overlap";
    dialog.size = SIZE{520, 230};
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog.controls = {
        ControlTemplate(CPairOverlapDlg::kOverlapGroup, ControlKind::GroupBox, RECT{8, 4, 200, 60}, "Overlap"),
        ControlTemplate(CPairOverlapDlg::kSlider, ControlKind::Slider, RECT{14, 20, 150, 48}, "", WS_GROUP),
        ControlTemplate(CPairOverlapDlg::kSliderValue, ControlKind::Static, RECT{154, 26, 178, 42}, "40"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{180, 26, 194, 42}, "%"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{206, 4, 360, 60}, "Apply To"),
        ControlTemplate(CPairOverlapDlg::kAllPairs, ControlKind::RadioButton, RECT{212, 18, 290, 34}, "All Pairs", WS_GROUP),
        ControlTemplate(CPairOverlapDlg::kOnePair, ControlKind::RadioButton, RECT{212, 38, 290, 54}, "One Pair"),
        ControlTemplate(CPairOverlapDlg::kPairList, ControlKind::ComboDropList, RECT{292, 36, 356, 120}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{366, 4, 512, 60}, "Focal Length"),
        ControlTemplate(CPairOverlapDlg::kFocalCombo, ControlKind::ComboDropDown, RECT{372, 22, 420, 120}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{422, 26, 446, 42}, "mm"),
        ControlTemplate(CPairOverlapDlg::kSettings, ControlKind::PushButton, RECT{448, 22, 508, 44}, "Setting..."),
        ControlTemplate(CPairOverlapDlg::kPlaceHolder, ControlKind::Static, RECT{8, 66, 512, 220}, ""),
    };
    win::Resources::App().AddDialog(std::move(dialog));
}
