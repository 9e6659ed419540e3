/*
 * Gives windows device contexts on the pixel surface that each top-level window keeps for its
 * client area. WindowSurface makes or resizes that surface, and PrepareWindowDC attaches a context
 * to it, with the origin at the window's corner and a clip cut down by every ancestor's client
 * area. BeginPaintOn runs one paint: it marks the children and the overlapping siblings above for
 * repainting, draws a child's frame, clips to the update rectangle, validates, then erases.
 * BeginPaintOn, EndPaintOn and a resize of the surface each raise the top level's surface version,
 * which SurfaceView passes on. The Win32-style and MFC-style entry points at the end wrap these
 * calls and allocate the contexts they hand out.
 */
#include "platform/win/gdi/window_dc.h"

#include "imaging/image.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"
// The caption's boxes.
#include "platform/win/window/non_client.h"

#include <algorithm>
#include <cstring>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

// Position of a window's client corner (or window corner) on the surface of
// its top level.
POINT OnSurface(HWND hwnd, bool wholeWindow)
{
    // Both corners are taken in screen coordinates and measured from the top level's client
    // origin: a client corner at screen 110,140 in a top level whose client starts at 100,120
    // lands at 10,20.
    const HWND top = System().TopLevelOf(hwnd);
    const POINT topOrigin = System().ClientOriginScreen(top);
    POINT p;
    if (wholeWindow) {
        const RECT r = System().WindowRectScreen(hwnd);
        p = POINT{r.left, r.top};
    } else {
        p = System().ClientOriginScreen(hwnd);
    }
    return POINT{p.x - topOrigin.x, p.y - topOrigin.y};
}

// The part of the surface a window may paint: its own area within each
// ancestor's client area.
CRect SurfaceClip(HWND hwnd, bool wholeWindow, int width, int height)
{
    // Starts as the whole surface, then is cut to the window's own rectangle and to each
    // ancestor's client rectangle in turn, so a child that sticks out of its parent paints only
    // the part inside.
    CRect clip(0, 0, width, height);
    const POINT o = OnSurface(hwnd, wholeWindow);
    const RECT own = wholeWindow ? System().WindowRectScreen(hwnd) : System().ClientRect(hwnd);
    // A client rectangle starts at 0,0, so its right and bottom are its size; a window rectangle
    // is in screen coordinates, so its size comes by subtraction.
    const CRect area = wholeWindow ? CRect(o.x, o.y, o.x + own.right - own.left, o.y + own.bottom - own.top)
                                   : CRect(o.x, o.y, o.x + own.right, o.y + own.bottom);
    clip.IntersectRect(clip, area);
    for (WindowData* w = System().Find(hwnd); w && w->parent; w = System().Find(w->parent)) {
        const POINT po = OnSurface(w->parent, false);
        const RECT pc = System().ClientRect(w->parent);
        clip.IntersectRect(clip, CRect(po.x, po.y, po.x + pc.right, po.y + pc.bottom));
    }
    return clip;
}

bool Overlap(const RECT& a, const RECT& b)
{
    // Edges that only touch do not count, as right and bottom are exclusive.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What covers a window must repaint after it: its children, and at every
// level the overlapping siblings above.
void MarkCovering(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    if (!w) return;
    // Children are invalidated whole, so they repaint over what the parent is about to draw.
    for (HWND child : w->children) System().Invalidate(child, nullptr, true, true);
    // Climbs one level per pass. At each level, the visible siblings listed before the window (or
    // its ancestor) that overlap it are invalidated.
    for (HWND h = hwnd; h;) {
        WindowData* d = System().Find(h);
        if (!d || !d->parent) break;
        const std::vector<HWND> siblings = System().Children(d->parent);
        for (HWND s : siblings) {
            if (s == h) break;  // the rest lie below
            WindowData* sd = System().Find(s);
            if (sd && (sd->style & WS_VISIBLE) && Overlap(sd->rect, d->rect)) System().Invalidate(s, nullptr, true, true);
        }
        h = d->parent;
    }
}

// The frame of a child window: border, caption and scroll bars, drawn on
// its parent's part of the surface.
void PaintNonClient(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    // Only child windows draw a frame here; a top level's surface holds only its client area.
    if (!w || !w->parent) return;
    const RECT in = System().NonClientInsets(*w);
    // A window without border, caption or scroll bars has nothing to draw.
    if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) return;
    CDC dc;
    if (!PrepareWindowDC(dc, hwnd, true)) return;
    const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    const CRect all(0, 0, width, height);
    int border = 0;
    // A thick frame wins over a dialog frame, and a dialog frame wins over a plain one-pixel
    // border.
    if (w->style & WS_THICKFRAME) border = kFrameBorder;
    else if ((w->style & WS_DLGFRAME) || (w->exStyle & WS_EX_DLGMODALFRAME)) border = kDialogFrameBorder;
    else if (w->style & WS_BORDER) border = 1;
    if (border == 1) {
        // A one-pixel border is a plain line in the window text colour; wider borders are filled
        // with the button face and given a raised 3D edge.
        dc.Draw3dRect(&all, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOWTEXT));
    } else if (border > 1) {
        dc.FillSolidRect(0, 0, width, border, GetSysColor(COLOR_BTNFACE));
        dc.FillSolidRect(0, height - border, width, border, GetSysColor(COLOR_BTNFACE));
        dc.FillSolidRect(0, 0, border, height, GetSysColor(COLOR_BTNFACE));
        dc.FillSolidRect(width - border, 0, border, height, GetSysColor(COLOR_BTNFACE));
        dc.Draw3dRect(&all, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    }
    if (w->exStyle & WS_EX_CLIENTEDGE) {
        // The sunken client edge sits inside the border as two rectangles: the outer one shadow
        // over highlight, the inner one dark shadow over button face.
        CRect edge(border, border, width - border, height - border);
        dc.Draw3dRect(&edge, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        edge.DeflateRect(1, 1);
        dc.Draw3dRect(&edge, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNFACE));
    }
    // WS_CAPTION is two bits, so both must be set for a caption.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        const bool active = IsActiveMdiChild(hwnd);
        CRect caption(border, border, width - border, border + kCaptionHeight);
        dc.FillSolidRect(caption.left, caption.top, caption.Width(), caption.Height(),
                         active ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNSHADOW));
        dc.SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
        dc.SetBkMode(TRANSPARENT);
        caption.left += 4;
        // The text's right edge comes from CaptionTextRight, and the boxes are drawn after the
        // text.
        caption.right = CaptionTextRight(hwnd);
        dc.DrawText(w->text, &caption, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        PaintCaptionBoxes(dc, hwnd);
    }
    PaintScrollBars(dc, *w);
}

}  // namespace

bool WindowSurface(HWND topLevel, SurfaceView& view)
{
    WindowData* w = System().Find(topLevel);
    // Only windows without a parent own a surface.
    if (!w || w->parent) return false;
    const RECT client = System().ClientRect(topLevel);
    // At least 1 by 1, so a window with an empty client area still gets a surface.
    const int width = std::max(1, static_cast<int>(client.right)), height = std::max(1, static_cast<int>(client.bottom));
    if (!w->surface || w->surfaceWidth != width || w->surfaceHeight != height) {
        // A new size loses the picture: everything paints again.
        w->surface = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(width) * height * 4, 0);
        w->surfaceWidth = width;
        w->surfaceHeight = height;
        // The new buffer is zeroed (black), so the whole top level is invalidated to repaint onto
        // it.
        ++w->surfaceVersion;
        System().Invalidate(topLevel, nullptr, true, true);
    }
    view = SurfaceView{w->surface->data(), width, height, width * 4, w->surfaceVersion};
    return true;
}

bool PrepareWindowDC(CDC& dc, HWND hwnd, bool wholeWindow)
{
    const HWND top = System().TopLevelOf(hwnd);
    WindowData* t = System().Find(top);
    if (!t) return false;
    SurfaceView view;
    // Getting the surface may resize it first, which already queues a repaint.
    if (!WindowSurface(top, view)) return false;
    if (!dc.AttachPixels(t->surface, view.data, view.width, view.height, view.rowBytes, 4)) return false;
    dc.SetDeviceOrigin(OnSurface(hwnd, wholeWindow));
    const CRect clip = SurfaceClip(hwnd, wholeWindow, view.width, view.height);
    dc.SetDeviceClip(&clip);
    return true;
}

void BeginPaintOn(CDC& dc, HWND hwnd, PAINTSTRUCT& paint)
{
    // The paint structure starts empty, so for a stale window it returns with no context attached
    // and an empty paint rectangle.
    paint = PAINTSTRUCT{&dc, FALSE, RECT{0, 0, 0, 0}};
    WindowData* w = System().Find(hwnd);
    if (!w) return;
    // The order matters. Covering windows are marked first so that they draw over this one
    // afterwards, and the frame is drawn before the context is set to the client area.
    MarkCovering(hwnd);
    PaintNonClient(hwnd);
    PrepareWindowDC(dc, hwnd, false);
    // The record is looked up again rather than reusing the earlier pointer, since the calls above
    // may change the window table.
    w = System().Find(hwnd);
    if (!w) return;
    const RECT client = System().ClientRect(hwnd);
    // Without a pending invalid area, the whole client area is painted.
    const RECT update = w->invalid ? w->updateRect : client;
    const bool erase = w->eraseBackground;
    // The window is validated before erasing, so anything the handlers invalidate from here on
    // waits for the next paint.
    System().Validate(hwnd, nullptr);
    dc.IntersectClipRect(&update);
    paint.rcPaint = update;
    // fErase becomes TRUE when the WM_ERASEBKGND handler returns zero, meaning the background
    // still needs erasing.
    if (erase) paint.fErase = ::SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0) ? FALSE : TRUE;
    if (WindowData* t = System().Find(System().TopLevelOf(hwnd))) ++t->surfaceVersion;
}

void EndPaintOn(HWND hwnd)
{
    if (WindowData* t = System().Find(System().TopLevelOf(hwnd))) ++t->surfaceVersion;
}

// Called for WM_PAINT by the default procedure: a control paints itself,
// anything else only its background.
void DefaultPaint(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    // A window with nothing invalid does not paint.
    if (!w || !w->invalid) return;
    CDC dc;
    PAINTSTRUCT paint;
    BeginPaintOn(dc, hwnd, paint);
    w = System().Find(hwnd);
    // Controls with a model paint themselves; other windows get only what BeginPaintOn did, the
    // frame and the background.
    if (w && w->model) w->model->Paint(*w, dc);
    EndPaintOn(hwnd);
}

void PaintWindowBackground(HWND hwnd, CDC* dc)
{
    WindowData* w = System().Find(hwnd);
    // A negative background colour index means the class paints no background.
    if (!w || !dc || w->windowClass->backgroundColor < 0) return;
    // A group box is a frame around its neighbours: erasing its inside would
    // paint over the controls it groups.
    if (w->windowClass->name == "Button" && (w->style & BS_TYPEMASK) == BS_GROUPBOX) return;
    const RECT client = System().ClientRect(hwnd);
    dc->FillSolidRect(0, 0, client.right, client.bottom, GetSysColor(w->windowClass->backgroundColor));
}

void ApplyClassCursor(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    if (w) ::SetCursor(::LoadStandardCursor(w->windowClass->cursor));
}

void ApplyScrollOrigin(CDC* dc, POINT scroll)
{
    if (dc) dc->SetViewportOrg(-scroll.x, -scroll.y);
}

Image* CaptureWindow(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    if (!w) return nullptr;
    SurfaceView view;
    if (!WindowSurface(System().TopLevelOf(hwnd), view)) return nullptr;
    const POINT o = OnSurface(hwnd, false);
    const RECT client = System().ClientRect(hwnd);
    // The client size is clamped to at least 1 by 1, as the surface is.
    auto* image = new Image(std::max(1, static_cast<int>(client.right)), std::max(1, static_cast<int>(client.bottom)), 3);
    for (int y = 0; y < image->GetHeight(); ++y) {
        unsigned char* out = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < image->GetWidth(); ++x) {
            const int sx = o.x + x, sy = o.y + y;
            // Client pixels that fall off the surface are skipped.
            if (sx < 0 || sy < 0 || sx >= view.width || sy >= view.height) continue;
            const unsigned char* p = view.data + static_cast<size_t>(sy) * view.rowBytes + static_cast<size_t>(sx) * 4;
            // The first three bytes of a surface pixel are B, G, R, so they copy straight into the
            // 3-channel image.
            std::memcpy(out + x * 3, p, 3);
        }
    }
    return image;
}

void PaintAll()
{
    // The guard caps the number of dispatches, so a window that keeps invalidating itself cannot
    // keep this loop running forever.
    for (int guard = 0; guard < 100000; ++guard) {
        const HWND h = System().NextWindowToPaint();
        if (!h) return;
        MSG msg{h, WM_PAINT, 0, 0, 0, POINT{0, 0}};
        MessageQueue::Get().Dispatch(msg);
    }
}

}  // namespace win

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    // The context allocated here is deleted by EndPaint through paint->hdc.
    if (!paint || !::IsWindow(hwnd)) return nullptr;
    auto* dc = new CDC();
    win::BeginPaintOn(*dc, hwnd, *paint);
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    win::EndPaintOn(hwnd);
    // Deletes the context that BeginPaint stored in the paint structure.
    if (paint) delete paint->hdc;
    return TRUE;
}

HDC GetDC(HWND hwnd)
{
    auto* dc = new CDC();
    // A stale window gives null, and no context is left behind.
    if (!win::PrepareWindowDC(*dc, hwnd, false)) {
        delete dc;
        return nullptr;
    }
    return dc;
}

int ReleaseDC(HWND hwnd, HDC dc)
{
    if (!dc) return 0;
    // Releasing raises the surface version, so what was drawn is presented.
    win::EndPaintOn(hwnd);
    delete dc;
    return 1;
}

CClientDC::CClientDC(CWnd* window) : m_pWnd(window)
{
    // For a null window the context stays unattached.
    if (window) win::PrepareWindowDC(*this, window->m_hWnd, false);
}

CClientDC::~CClientDC()
{
    // What was drawn shows on the next presentation.
    if (m_pWnd) win::EndPaintOn(m_pWnd->m_hWnd);
}

CWindowDC::CWindowDC(CWnd* window) : m_pWnd(window)
{
    // With the whole window, the origin is at the window corner, so the frame can be drawn.
    if (window) win::PrepareWindowDC(*this, window->m_hWnd, true);
}

CWindowDC::~CWindowDC()
{
    if (m_pWnd) win::EndPaintOn(m_pWnd->m_hWnd);
}

CPaintDC::CPaintDC(CWnd* window) : m_pWnd(window), m_hwnd(window ? window->m_hWnd : nullptr)
{
    // A null window also goes through BeginPaintOn, which then only clears m_ps.
    win::BeginPaintOn(*this, m_hwnd, m_ps);
}

CPaintDC::~CPaintDC()
{
    win::EndPaintOn(m_hwnd);
}

CDC* CWnd::GetDC()
{
    // The new context must go back through ReleaseDC, which deletes it.
    return new CClientDC(this);
}

int CWnd::ReleaseDC(CDC* dc)
{
    if (!dc) return 0;
    win::EndPaintOn(m_hWnd);
    delete dc;
    return 1;
}
