// The device context's mapping modes, clip box, rectangle helpers, text in
// a rectangle and device capabilities (the drawing primitives are in
// gdi.cpp, the blits and bitmaps in dib.cpp).
#include "platform/win/gdi/gdi.h"

#include "imaging/image.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/text_layout.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// round(a * b / c), half away from zero, without overflow.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c)
{
    // A zero divisor gives 0 instead of a division trap, so any offset scaled by a zero extent
    // comes out as 0.
    if (c == 0) return 0;
    // The product is formed in 128 bits, so two full 64-bit operands cannot overflow before the
    // division.
    const __int128 num = static_cast<__int128>(a) * b;
    const __int128 n = num < 0 ? -num : num;
    const __int128 d = c < 0 ? -static_cast<__int128>(c) : static_cast<__int128>(c);
    // Rounds the magnitudes and then puts the sign back, which rounds halves away from zero: a=5,
    // b=1, c=2 gives (5+1)/2 = 3, and a=-5 gives -3.
    const __int128 q = (n + d / 2) / d;
    return static_cast<int64_t>(((num < 0) != (c < 0)) ? -q : q);
}

// Zero counts as positive.
int Sign(int v)
{
    return v < 0 ? -1 : 1;
}

}  // namespace

POINT CDC::OffsetViewportOrg(int dx, int dy)
{
    // Moves the origin relative to the current viewport origin through SetViewportOrg, so that
    // setter's recording and its return of the previous origin apply here too.
    return SetViewportOrg(m_viewportOrg.x + dx, m_viewportOrg.y + dy);
}

int CDC::SetMapMode(int mode)
{
    // Only these three modes are accepted; any other value changes nothing, records nothing and
    // returns 0.
    if (mode != MM_TEXT && mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC) return 0;
    Record("SetMapMode", {mode});
    const int old = std::exchange(m_mapMode, mode);
    // Going back to MM_TEXT resets both extents to 1, so a later switch to a scaled mode starts
    // from a one-to-one mapping rather than from old extents.
    if (mode == MM_TEXT) {
        m_windowExt = SIZE{1, 1};
        m_viewportExt = SIZE{1, 1};
    }
    return old;
}

SIZE CDC::SetWindowExt(int cx, int cy)
{
    const SIZE old = m_windowExt;
    // Extents cannot change in MM_TEXT, and a zero extent is refused because extents are divisors
    // in TargetX, TargetY and DPtoLP; a refused call only returns the current value and records
    // nothing.
    if (m_mapMode == MM_TEXT || cx == 0 || cy == 0) return old;
    Record("SetWindowExt", {cx, cy});
    m_windowExt = SIZE{cx, cy};
    return old;
}

SIZE CDC::SetViewportExt(int cx, int cy)
{
    // The previous value returned is the effective, isotropic-adjusted extent, not the stored one.
    const SIZE old = GetViewportExt();
    if (m_mapMode == MM_TEXT || cx == 0 || cy == 0) return old;
    Record("SetViewportExt", {cx, cy});
    m_viewportExt = SIZE{cx, cy};
    return old;
}

SIZE CDC::GetViewportExt() const
{
    if (m_mapMode != MM_ISOTROPIC) return m_viewportExt;
    // Equal units on both axes: the axis that would be stretched more gives
    // way, keeping its sign.
    const int64_t vx = std::abs(int64_t{m_viewportExt.cx}), vy = std::abs(int64_t{m_viewportExt.cy});
    const int64_t wx = std::abs(int64_t{m_windowExt.cx}), wy = std::abs(int64_t{m_windowExt.cy});
    SIZE out = m_viewportExt;
    // Compares vx/wx with vy/wy by cross-multiplying. For example, window 100x100 and viewport
    // 400x200 give 400*100 > 200*100, so cx becomes 100*200/100 = 200 and both axes get 2 pixels
    // per unit. The else branch shrinks cy in the same way.
    if (vx * wy > vy * wx) out.cx = static_cast<int>(Sign(m_viewportExt.cx) * MulDivRound(wx, vy, wy));
    else if (vx * wy < vy * wx) out.cy = static_cast<int>(Sign(m_viewportExt.cy) * MulDivRound(wy, vx, wx));
    return out;
}

POINT CDC::SetWindowOrg(int x, int y)
{
    Record("SetWindowOrg", {x, y});
    // Unlike the extent setters, this works in every mode, MM_TEXT included.
    return std::exchange(m_windowOrg, POINT{x, y});
}

int64_t CDC::TargetX(int64_t x) const
{
    // Maps a logical x to a target pixel: subtract the window origin, scale by viewport/window
    // extent outside MM_TEXT, then add the viewport origin and m_deviceOrigin. With window origin
    // 10, window extent 1, viewport extent 2 and viewport origin 5, x=20 gives (20-10)*2+5 = 25.
    int64_t d = x - m_windowOrg.x;
    if (m_mapMode != MM_TEXT) d = MulDivRound(d, GetViewportExt().cx, m_windowExt.cx);
    return d + m_viewportOrg.x + m_deviceOrigin.x;
}

int64_t CDC::TargetY(int64_t y) const
{
    int64_t d = y - m_windowOrg.y;
    if (m_mapMode != MM_TEXT) d = MulDivRound(d, GetViewportExt().cy, m_windowExt.cy);
    return d + m_viewportOrg.y + m_deviceOrigin.y;
}

void CDC::LPtoDP(POINT* points, int count) const
{
    for (int i = 0; points && i < count; ++i) {
        // Device coordinates exclude m_deviceOrigin, so it is taken back out of the target
        // coordinate; the result is narrowed to 32 bits.
        points[i].x = static_cast<int32_t>(TargetX(points[i].x) - m_deviceOrigin.x);
        points[i].y = static_cast<int32_t>(TargetY(points[i].y) - m_deviceOrigin.y);
    }
}

void CDC::LPtoDP(RECT* rect) const
{
    // Treats the RECT as two consecutive POINTs, top-left then bottom-right.
    if (rect) LPtoDP(reinterpret_cast<POINT*>(rect), 2);
}

void CDC::DPtoLP(POINT* points, int count) const
{
    // This is the inverse of LPtoDP: subtract the viewport origin, scale by window/viewport
    // extent, add the window origin. The effective extent is computed once for all the points.
    const SIZE ve = GetViewportExt();
    for (int i = 0; points && i < count; ++i) {
        int64_t x = int64_t{points[i].x} - m_viewportOrg.x;
        int64_t y = int64_t{points[i].y} - m_viewportOrg.y;
        if (m_mapMode != MM_TEXT) {
            x = MulDivRound(x, m_windowExt.cx, ve.cx);
            y = MulDivRound(y, m_windowExt.cy, ve.cy);
        }
        points[i].x = static_cast<int32_t>(x + m_windowOrg.x);
        points[i].y = static_cast<int32_t>(y + m_windowOrg.y);
    }
}

void CDC::DPtoLP(RECT* rect) const
{
    if (rect) DPtoLP(reinterpret_cast<POINT*>(rect), 2);
}

// ---- clipping ---------------------------------------------------------------

void CDC::SetDeviceClip(const RECT* targetRect)
{
    // A null rectangle removes the device clip. Either way the current clip is reset to the device
    // clip, which drops any narrowing made by IntersectClipRect.
    m_hasDeviceClip = targetRect != nullptr;
    if (targetRect) m_deviceClip = *targetRect;
    ResetClip();
}

void CDC::ResetClip()
{
    // m_clip is copied even when there is no device clip, but m_hasClip is then false and the
    // copied rectangle is not used.
    m_hasClip = m_hasDeviceClip;
    m_clip = m_deviceClip;
}

int CDC::IntersectClipRect(int left, int top, int right, int bottom)
{
    Record("IntersectClipRect", {left, top, right, bottom});
    // The arguments are logical, but the clip is kept in target pixels.
    int64_t l = TargetX(left), r = TargetX(right), t = TargetY(top), b = TargetY(bottom);
    // Reorders the edges so that a negative extent, which flips an axis, still gives an ordered
    // rectangle.
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    RECT current = m_hasClip ? m_clip : RECT{0, 0, m_pixels.width, m_pixels.height};
    current.left = static_cast<int32_t>(std::max<int64_t>(current.left, l));
    current.top = static_cast<int32_t>(std::max<int64_t>(current.top, t));
    current.right = static_cast<int32_t>(std::min<int64_t>(current.right, r));
    current.bottom = static_cast<int32_t>(std::min<int64_t>(current.bottom, b));
    // An empty intersection collapses to zero width or height instead of becoming inverted, so
    // later intersections stay empty.
    if (current.right < current.left) current.right = current.left;
    if (current.bottom < current.top) current.bottom = current.top;
    m_clip = current;
    m_hasClip = true;
    // Even when nothing is left the clip stays set, so the result is NULLREGION and later drawing
    // is clipped away entirely.
    return (current.right > current.left && current.bottom > current.top) ? SIMPLEREGION : NULLREGION;
}

int CDC::GetClipBox(RECT* rect) const
{
    const RECT box = m_hasClip ? m_clip : RECT{0, 0, m_pixels.width, m_pixels.height};
    if (rect) {
        // Converts the box from target pixels to device pixels by removing m_deviceOrigin, then to
        // logical units with DPtoLP. The edges are reordered afterwards because a negative extent
        // can swap them.
        RECT out{static_cast<int32_t>(box.left - m_deviceOrigin.x), static_cast<int32_t>(box.top - m_deviceOrigin.y),
                 static_cast<int32_t>(box.right - m_deviceOrigin.x), static_cast<int32_t>(box.bottom - m_deviceOrigin.y)};
        DPtoLP(&out);
        if (out.right < out.left) std::swap(out.left, out.right);
        if (out.bottom < out.top) std::swap(out.top, out.bottom);
        *rect = out;
    }
    return (box.right > box.left && box.bottom > box.top) ? SIMPLEREGION : NULLREGION;
}

// ---- rectangles -------------------------------------------------------------

void CDC::FillRect(const RECT* rect, CBrush* brush)
{
    // A hollow brush draws nothing; FillSolidRect takes a width and a height, so they are derived
    // from the edges.
    if (!rect || !brush || brush->IsHollow()) return;
    FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, brush->GetColor());
}

void CDC::FrameRect(const RECT* rect, CBrush* brush)
{
    if (!rect || !brush || brush->IsHollow()) return;
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    // Empty or inverted rectangles draw nothing.
    if (w <= 0 || h <= 0) return;
    const COLORREF c = brush->GetColor();
    // Four one-pixel strips (top, bottom, left, right), all inside the rectangle.
    FillSolidRect(rect->left, rect->top, w, 1, c);
    FillSolidRect(rect->left, rect->bottom - 1, w, 1, c);
    FillSolidRect(rect->left, rect->top, 1, h, c);
    FillSolidRect(rect->right - 1, rect->top, 1, h, c);
}

void CDC::Draw3dRect(const RECT* rect, COLORREF topLeft, COLORREF bottomRight)
{
    if (rect) Draw3dRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, topLeft, bottomRight);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight)
{
    // Top and left edges in one colour, bottom and right in the other; the
    // two corners where they meet belong to the second.
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    // The top-left strips stop one pixel short, and the bottom-right strips run full length. For
    // x=0, y=0, cx=4, cy=3 this puts (3,0) and (0,2) in the bottomRight colour.
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

void CDC::InvertRect(const RECT* rect)
{
    if (!rect) return;
    Record("InvertRect", {rect->left, rect->top, rect->right, rect->bottom});
    // The bounds are converted to target pixels; rows and columns outside the pixel buffer are
    // skipped.
    for (int64_t y = TargetY(rect->top); y < TargetY(rect->bottom); ++y) {
        if (y < 0 || y >= m_pixels.height) continue;
        for (int64_t x = TargetX(rect->left); x < TargetX(rect->right); ++x) {
            if (x >= 0 && x < m_pixels.width) BlendTarget(x, y, 0, DSTINVERT);
        }
    }
}

void CDC::DrawFocusRect(const RECT* rect)
{
    if (!rect) return;
    Record("DrawFocusRect", {rect->left, rect->top, rect->right, rect->bottom});
    // Every other pixel of the outline inverted: drawing it twice erases it.
    const int64_t l = TargetX(rect->left), r = TargetX(rect->right) - 1;
    const int64_t t = TargetY(rect->top), b = TargetY(rect->bottom) - 1;
    if (r < l || b < t) return;
    std::vector<std::pair<int64_t, int64_t>> outline;
    for (int64_t x = l; x <= r; ++x) {
        outline.emplace_back(x, t);
        // In a one-row rectangle the bottom edge is the top edge; adding it twice would invert
        // those pixels twice and cancel them out.
        if (b != t) outline.emplace_back(x, b);
    }
    // The sides start below the top row and stop above the bottom row, so each corner is listed
    // only once.
    for (int64_t y = t + 1; y < b; ++y) {
        outline.emplace_back(l, y);
        if (r != l) outline.emplace_back(r, y);
    }
    for (const auto& [x, y] : outline) {
        // Pixels are chosen by parity of their distance from the top-left corner: (l,t) is
        // inverted, (l+1,t) is not, (l+1,t+1) is.
        if (((x - l) + (y - t)) % 2 == 0) BlendTarget(x, y, 0, DSTINVERT);
    }
}

int CDC::DrawText(const std::string& text, RECT* rect, UINT format)
{
    if (!rect) return 0;
    Record("DrawText", {rect->left, rect->top, rect->right, rect->bottom, format}, text);
    const bool single = (format & DT_SINGLELINE) != 0;
    // Lines are broken to the rectangle's width, and each piece is measured with GetTextExtent in
    // the current font.
    const std::vector<win::TextLine> lines = win::LayOutText(
        text, rect->right - rect->left, format, [this](const std::string& piece) { return GetTextExtent(piece).cx; });
    // Every line gets the same height, taken from the extent of "Ag".
    const int lineHeight = GetTextExtent("Ag").cy;
    int width = 0;
    for (const win::TextLine& line : lines) width = std::max(width, line.width);
    const int height = lineHeight * static_cast<int>(lines.size());
    // DT_CALCRECT only sets the rectangle to the widest line and the total height; nothing is
    // drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    int y = rect->top;
    // Vertical alignment applies only with DT_SINGLELINE; other text starts at the top. With top
    // 0, bottom 30 and one 14-pixel line, DT_VCENTER gives y = (30-14)/2 = 8.
    if (single && (format & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - height) / 2;
    else if (single && (format & DT_BOTTOM)) y = rect->bottom - height;
    const bool clip = !(format & DT_NOCLIP);
    // The clip is saved so that intersecting with the rectangle affects only this call's text; it
    // is restored at the end.
    const bool hadClip = m_hasClip;
    const RECT savedClip = m_clip;
    if (clip) IntersectClipRect(rect);
    const bool recording = m_recording;
    m_recording = false;  // one record for the whole call
    for (const win::TextLine& line : lines) {
        int x = rect->left;
        // Horizontal alignment is worked out per line from that line's own width.
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - line.width) / 2;
        else if (format & DT_RIGHT) x = rect->right - line.width;
        TextOut(x, y, line.text);
        if (line.underlineWidth > 0) {
            // The mnemonic's underline, one pixel below the baseline.
            TEXTMETRIC metrics{};
            // The baseline is the font's ascent; if the metrics are unavailable, it is taken as
            // two pixels above the line height.
            const int baseline = GetTextMetrics(&metrics) ? metrics.tmAscent : lineHeight - 2;
            FillSolidRect(x + line.underlineX, y + baseline + 1, line.underlineWidth, 1, m_textColour);
        }
        y += lineHeight;
    }
    m_recording = recording;
    if (clip) {
        m_hasClip = hadClip;
        m_clip = savedClip;
    }
    return height;
}

// ---- capabilities and printing ------------------------------------------------

int CDC::GetDeviceCaps(int index) const
{
    // A context that is not in memory reports the screen size; a memory context reports its own
    // pixel buffer.
    const bool window = !m_memory;
    const int width = window ? ::GetSystemMetrics(SM_CXSCREEN) : m_pixels.width;
    const int height = window ? ::GetSystemMetrics(SM_CYSCREEN) : m_pixels.height;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return m_dotsPerInch;
    case HORZRES:
    case PHYSICALWIDTH: return width;
    case VERTRES:
    case PHYSICALHEIGHT: return height;
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY: return 0;
    // Millimetres are computed as pixels*25.4/dpi in integers, with dpi held at least 1. For
    // example, 1920 pixels at 96 dpi give 1920*254/960 = 508.
    case HORZSIZE: return static_cast<int>(width * 254 / (10 * std::max(1, m_dotsPerInch)));
    case VERTSIZE: return static_cast<int>(height * 254 / (10 * std::max(1, m_dotsPerInch)));
    // Channel counts other than 1 or 3 report 32 bits.
    case BITSPIXEL: return m_pixels.channels == 1 ? 8 : (m_pixels.channels == 3 ? 24 : 32);
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_STRETCHDIB | RC_DI_BITMAP;
    default: return 0;
    }
}

// All five document and page calls do nothing and return -1, whatever their arguments.
int CDC::StartDoc(const char*)
{
    return -1;
}

int CDC::StartPage()
{
    return -1;
}

int CDC::EndPage()
{
    return -1;
}

int CDC::EndDoc()
{
    return -1;
}

int CDC::AbortDoc()
{
    return -1;
}
