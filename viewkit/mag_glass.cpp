/*
 * Runs a small magnifying window that follows the cursor over its parent view. Init creates a
 * top-down 32-bit capture DIB of kCaptureSize square and an all-white 1-bit mask. Update fills the
 * capture from the view around the last point, and Display follows the cursor by scrolling the
 * kept pixels and blitting in only the uncovered strips. ShowMagnified stretches the capture's
 * centre into the window, and Place sets the window diagonally off the cursor, switching quadrant
 * at the limits. Mouse messages on the glass go to the parent in the parent's own client
 * coordinates.
 */
#include "viewkit/mag_glass.h"

#include "core/logger.h"
#include "platform/win/gdi/window_dc.h"

#include <cstdlib>
#include <cstring>

namespace {

// Capture origins are the point minus this, so the point lies at the capture's middle.
constexpr int kHalfCapture = CMagGlass::kCaptureSize / 2;
// The glass shows the capture's centre 48 x 48 doubled.
constexpr int kShownFrom = 96;
constexpr int kShownSize = 48;
// The glass's centre stands this far from the cursor, diagonally.
constexpr int kPlacement = 64;

// A header with room for the two colours of the 1-bit mask.
struct MaskInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
};

// The negative height makes the DIB top-down, so row 0 of the bits is the top screen row;
// CaptureArea and ScrollCapture index rows on that basis.
BITMAPINFOHEADER CaptureHeader(int bits)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = CMagGlass::kCaptureSize;
    h.biHeight = -CMagGlass::kCaptureSize;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    return h;
}

}  // namespace

CMagGlass::CMagGlass() = default;

CMagGlass::~CMagGlass()
{
    m_mask.DeleteObject();
    m_capture.DeleteObject();
}

int CMagGlass::Init(int x, int y)
{
    m_lastX = x;
    m_lastY = y;
    // Deleting first lets Init run again without keeping the previous bitmaps.
    m_mask.DeleteObject();
    m_capture.DeleteObject();
    CClientDC dc(this);
    BITMAPINFO captureInfo{};
    captureInfo.bmiHeader = CaptureHeader(32);
    void* bits = nullptr;
    HBITMAP capture = CreateDIBSection(&dc, &captureInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!capture) {
        Logger::log("ERROR CMagGlass::Init cannot create the capture bitmap", 1);
        return 0;
    }
    m_capture.Attach(capture);
    m_captureBits = static_cast<unsigned char*>(bits);

    MaskInfo maskInfo{};
    maskInfo.header = CaptureHeader(1);
    // colours[0] stays zero from value-initialisation, so index 0 is black and index 1 white.
    maskInfo.colours[1] = RGBQUAD{255, 255, 255, 0};
    HBITMAP mask =
        CreateDIBSection(&dc, reinterpret_cast<const BITMAPINFO*>(&maskInfo), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!mask) {
        Logger::log("ERROR CMagGlass::Init cannot create the mask bitmap", 1);
        return 0;
    }
    m_mask.Attach(mask);
    m_maskBits = static_cast<unsigned char*>(bits);
    // Every bit is set, so every mask pixel takes index 1, white.
    std::memset(m_maskBits, 0xFF, static_cast<size_t>(DibRowBytes(kCaptureSize, 1)) * kCaptureSize);
    return 1;
}

void CMagGlass::CaptureArea(CDC* dc, int originX, int originY, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    // What lies off the view reads as black, the same for a strip as for a
    // whole recapture.
    for (int row = y; row < y + height; ++row)
        std::memset(m_captureBits + static_cast<size_t>(row) * kCaptureRowBytes + static_cast<size_t>(x) * 4, 0,
                    static_cast<size_t>(width) * 4);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    // If the bitmap cannot be attached, the cleared rectangle stays black.
    if (!win::AttachBitmap(memory, m_capture.m_hObject)) return;
    // The points are the view's device pixels; the blit reads logical ones.
    const POINT viewport = dc->GetViewportOrg();
    // Example: origin 200, x 0 and a viewport origin of -50 read logical column 250.
    memory.BitBlt(x, y, width, height, dc, originX + x - viewport.x, originY + y - viewport.y, SRCCOPY);
}

bool CMagGlass::Update(CDC* dc)
{
    // Once an Update has run, state 1 refuses further full captures until EnableUpdate raises it
    // to 2; Display accepts both 1 and 2.
    if (m_updateState == 1 || !dc || !m_captureBits) return false;
    CaptureArea(dc, m_lastX - kHalfCapture, m_lastY - kHalfCapture, 0, 0, kCaptureSize, kCaptureSize);
    ShowMagnified(false);
    m_updateState = 1;
    return true;
}

void CMagGlass::EnableUpdate()
{
    // Only 1 becomes 2, so calling this before any Update leaves state 0 and Display still does
    // nothing.
    if (m_updateState == 1) m_updateState = 2;
}

void CMagGlass::ScrollCapture(int dx, int dy)
{
    // The kept part moves by (-dx, -dy): rows in the order that never
    // overwrites a row still to be read, pixels within a row by memmove.
    const int keptWidth = kCaptureSize - std::abs(dx);
    const int keptHeight = kCaptureSize - std::abs(dy);
    const size_t bytes = static_cast<size_t>(keptWidth) * 4;
    // Example: dx = 3 reads each row from byte 12 and writes at byte 0; dx = -3 reads from 0 and
    // writes at 12.
    const size_t from = static_cast<size_t>(dx > 0 ? dx : 0) * 4;
    const size_t to = static_cast<size_t>(dx < 0 ? -dx : 0) * 4;
    auto move = [&](int target) {
        const int source = target + dy;
        std::memmove(m_captureBits + static_cast<size_t>(target) * kCaptureRowBytes + to,
                     m_captureBits + static_cast<size_t>(source) * kCaptureRowBytes + from, bytes);
    };
    // For dy >= 0 each source row lies below its target, so going top-down reads every row before
    // it is overwritten; for dy < 0 the bottom-up loop does the same. The caller keeps |dx| and
    // |dy| below kCaptureSize.
    if (dy >= 0) {
        for (int row = 0; row < keptHeight; ++row) move(row);
    } else {
        for (int row = kCaptureSize - 1; row >= -dy; --row) move(row);
    }
}

void CMagGlass::Display(CDC* dc, int x, int y, int limitX, int limitY)
{
    if (m_updateState == 0 || !dc || !m_captureBits) return;
    RECT client{};
    GetClientRect(&client);
    // Returning here leaves m_lastX and m_lastY unchanged, so the next call measures the motion
    // from the older point.
    if (client.right - client.left != kWindowSize || client.bottom - client.top != kWindowSize) return;
    const int dx = x - m_lastX;
    const int dy = y - m_lastY;
    const int keptWidth = kCaptureSize - std::abs(dx);
    const int keptHeight = kCaptureSize - std::abs(dy);
    const int originX = x - kHalfCapture;
    const int originY = y - kHalfCapture;
    // A move of a whole capture width or height leaves no pixels to keep, so everything is
    // captured again.
    if (keptWidth < 1 || keptHeight < 1) {
        CaptureArea(dc, originX, originY, 0, 0, kCaptureSize, kCaptureSize);
    } else if (dx != 0 || dy != 0) {
        ScrollCapture(dx, dy);
        // Example: dy = 4 keeps rows 0 to kCaptureSize - 5 and captures the 4 new rows at the
        // bottom. For a diagonal move the corner is captured twice.
        if (dy > 0) CaptureArea(dc, originX, originY, 0, keptHeight, kCaptureSize, dy);
        if (dy < 0) CaptureArea(dc, originX, originY, 0, 0, kCaptureSize, -dy);
        if (dx > 0) CaptureArea(dc, originX, originY, keptWidth, 0, dx, kCaptureSize);
        if (dx < 0) CaptureArea(dc, originX, originY, 0, 0, -dx, kCaptureSize);
    }
    m_lastX = x;
    m_lastY = y;
    // Placed first: a window that moves or appears is drawn where it stands.
    Place(x, y, limitX, limitY);
    ShowMagnified(true);
}

void CMagGlass::ShowMagnified(bool withCross)
{
    if (!m_hWnd) return;
    CClientDC glass(this);
    CDC memory;
    memory.CreateCompatibleDC(&glass);
    if (!win::AttachBitmap(memory, m_capture.m_hObject)) return;
    glass.SetStretchBltMode(COLORONCOLOR);
    glass.StretchBlt(0, 0, kWindowSize, kWindowSize, &memory, kShownFrom, kShownFrom, kShownSize, kShownSize,
                     SRCCOPY);
    if (withCross) DrawCenter(&glass);
}

void CMagGlass::Place(int x, int y, int limitX, int limitY)
{
    const int half = kWindowSize / 2;
    // Quadrants 1 and 3 put the glass right of the cursor and 1 and 2 above it. Because m_quadrant
    // persists, the glass stays on one side until a limit forces it over.
    int cx = (m_quadrant == 1 || m_quadrant == 3) ? x + kPlacement : x - kPlacement;
    // Example: at x = 760 with limitX 800, cx = 824 goes past the limit, so the glass moves to 696
    // and quadrant 1 becomes 2.
    if (cx + half > limitX) {
        cx = x - kPlacement;
        if (m_quadrant == 1) m_quadrant = 2;
        if (m_quadrant == 3) m_quadrant = 4;
    } else if (cx - half < 0) {
        cx = x + kPlacement;
        if (m_quadrant == 2) m_quadrant = 1;
        if (m_quadrant == 4) m_quadrant = 3;
    }
    int cy = (m_quadrant == 1 || m_quadrant == 2) ? y - kPlacement : y + kPlacement;
    if (cy + half > limitY) {
        cy = y - kPlacement;
        if (m_quadrant == 3) m_quadrant = 1;
        if (m_quadrant == 4) m_quadrant = 2;
    } else if (cy - half < 0) {
        cy = y + kPlacement;
        if (m_quadrant == 1) m_quadrant = 3;
        if (m_quadrant == 2) m_quadrant = 4;
    }
    MoveWindow(cx - half, cy - half, kWindowSize, kWindowSize);
    ShowWindow(SW_SHOW);
}

void CMagGlass::DrawCenter(CDC* dc)
{
    CPen pen(PS_SOLID, 1, RGB(255, 255, 255));
    CPen* old = dc->SelectObject(&pen);
    // A white cross marks client point (48, 48); LineTo leaves out its end point, so each arm
    // covers 11 pixels.
    dc->MoveTo(43, 48);
    dc->LineTo(54, 48);
    dc->MoveTo(48, 43);
    dc->LineTo(48, 54);
    dc->SelectObject(old);
}

void CMagGlass::SendParentMessage(UINT message, UINT flags, CPoint& point)
{
    CWnd* parent = GetParent();
    if (!parent) return;
    RECT window{};
    GetWindowRect(&window);
    parent->ScreenToClient(&window);
    // The glass's top-left, taken in parent client coordinates, turns the glass point into the
    // parent point under it.
    const int x = point.x + window.left;
    const int y = point.y + window.top;
    parent->SendMessage(message, flags, MAKEPOINTLPARAM(x, y));
}

void CMagGlass::OnLButtonDown(UINT flags, CPoint point)
{
    SendParentMessage(WM_LBUTTONDOWN, flags, point);
}

void CMagGlass::OnMouseMove(UINT flags, CPoint point)
{
    SendParentMessage(WM_MOUSEMOVE, flags, point);
}

void CMagGlass::OnLButtonUp(UINT flags, CPoint point)
{
    SendParentMessage(WM_LBUTTONUP, flags, point);
}

void CMagGlass::OnLButtonDblClk(UINT flags, CPoint point)
{
    SendParentMessage(WM_LBUTTONDBLCLK, flags, point);
}

void CMagGlass::OnRButtonDown(UINT flags, CPoint point)
{
    SendParentMessage(WM_RBUTTONDOWN, flags, point);
}

BOOL CMagGlass::OnEraseBkgnd(CDC* /*dc*/)
{
    // Returning nonzero reports the background as erased, so no fill is drawn before the stretched
    // image covers the client.
    return 1;
}
