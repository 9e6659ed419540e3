/*
 * Maps a row wider than the bar onto the bar's client width through m_scale, the number of thumb
 * pixels per row pixel. SetRowWidth recomputes the scale, thumb length and position whenever the
 * row width changes. MoveThumbTo clamps a new position, repaints, and tells the strip the row
 * position. A press beside the thumb steps by kStep. A press on the thumb starts a drag, which
 * follows captured mouse moves until the button is released.
 */
#include "app/shell/strip_scroll_bar.h"

#include "platform/win/gdi/window_dc.h"

#include <algorithm>
#include <cmath>

namespace {
const COLORREF kBackground = RGB(210, 218, 250);
const COLORREF kThumb = RGB(180, 255, 120);
}  // namespace

int StripScrollBar::ClientWidth() const
{
    RECT r{};
    GetClientRect(&r);
    return r.right - r.left;
}

void StripScrollBar::SetRowWidth(int rowWidth)
{
    const int w = ClientWidth();
    m_range = rowWidth;
    if (w <= 0) return;
    // Example: client 400, row 1600, thumb 100. Since 1600 > 500, the scale becomes 0.25 and the
    // thumb 100. The old position is divided by the old scale and multiplied by the new one, so
    // the thumb keeps the same row position.
    if (rowWidth > w + m_thumbLength) {
        const float scale = static_cast<float>(w) / rowWidth;
        m_thumbPos = static_cast<int32_t>(std::lround(m_thumbPos / m_scale * scale));
        m_scale = scale;
        m_thumbLength = static_cast<int32_t>(std::lround(static_cast<double>(w) * w / rowWidth));
    } else if (rowWidth > w) {
        // Too little to scroll for a scaled thumb: one row pixel a thumb
        // pixel, the thumb at the row's end.
        m_scale = 1.0f;
        // Example: client 400, row 450. The thumb becomes 350 long at position 50, so it ends
        // exactly at the client's right edge.
        m_thumbLength = 2 * w - rowWidth;
        m_thumbPos = rowWidth - w;
    } else {
        m_scale = 1.0f;
        m_thumbLength = w;
        m_thumbPos = 0;
    }
    // std::max keeps the upper bound at 0 when the thumb is longer than the client.
    m_thumbPos = std::clamp(m_thumbPos, 0, std::max(0, w - m_thumbLength));
    Invalidate();
}

void StripScrollBar::MoveThumbTo(int position)
{
    const int clamped = std::clamp(position, 0, std::max(0, ClientWidth() - m_thumbLength));
    if (clamped == m_thumbPos) return;
    m_thumbPos = clamped;
    Invalidate();
    if (m_strip) {
        // Thumb position 50 at scale 0.25 sends row position 200.
        const auto rowPosition = static_cast<unsigned>(std::lround(m_thumbPos / m_scale));
        m_strip->SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, rowPosition),
                             reinterpret_cast<LPARAM>(m_hWnd));
    }
}

void StripScrollBar::OnPaint()
{
    CPaintDC dc(this);
    RECT r{};
    GetClientRect(&r);
    dc.FillSolidRect(0, 0, r.right, r.bottom, kBackground);
    // With kHeight 7 the top is 3 - 3 = 0.
    dc.FillSolidRect(m_thumbPos, 3 - kHeight / 2, m_thumbLength, kHeight, kThumb);
}

BOOL StripScrollBar::OnEraseBkgnd(CDC* /*dc*/)
{
    // Nothing is erased here because OnPaint fills the whole client itself.
    return TRUE;
}

void StripScrollBar::OnLButtonDown(UINT /*flags*/, CPoint point)
{
    if (point.x < m_thumbPos) {
        MoveThumbTo(m_thumbPos - kStep);
    } else if (point.x > m_thumbPos + m_thumbLength) {
        MoveThumbTo(m_thumbPos + kStep);
    } else {
        m_dragging = true;
        m_dragX = point.x;
        SetCapture();
    }
}

void StripScrollBar::OnMouseMove(UINT /*flags*/, CPoint point)
{
    if (!m_dragging) return;
    // dx is measured from the last move, not from the press. When the thumb is clamped at an end,
    // reversing the pointer moves it back at once.
    const int dx = point.x - m_dragX;
    m_dragX = point.x;
    MoveThumbTo(m_thumbPos + dx);
}

void StripScrollBar::OnLButtonUp(UINT /*flags*/, CPoint /*point*/)
{
    if (!m_dragging) return;
    m_dragging = false;
    ReleaseCapture();
}

BOOL StripScrollBar::OnMouseWheel(UINT /*flags*/, short /*delta*/, CPoint /*point*/)
{
    // Wheel turns are consumed without scrolling.
    return TRUE;
}
