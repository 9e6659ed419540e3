/*
 * Keeps a screen image the size of the client area and paints the pane from it. Compose clears the
 * screen and draws the foreground through m_foregroundMap. It then puts the background where the
 * foreground left pixels empty: either the colour, or the picture through the maker's background
 * map. Every change of picture, colour, size or map is followed by Compose and then Redraw, and
 * the paint only copies the screen. A left drag copies the current mode's map at the press and
 * re-applies the whole move to that copy on each mouse move. RenderTo repeats the composition at
 * the output's size.
 */
#include "app/panorama/mosaic_preview_pane.h"

#include "app/panorama/mosaic_maker_dlg.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/imgcore/ps_map.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The drawn left and right edge of a picture of `width` columns under a map.
void DrawnEdges(const PSMap& map, int width, double& left, double& right)
{
    // Only the first and last column of row 0 are mapped. The min and max keep left no greater
    // than right even when the map mirrors the picture.
    double x0 = 0, x1 = 0;
    map.MapPoint(0, 0, &x0, nullptr);
    map.MapPoint(width - 1, 0, &x1, nullptr);
    left = std::min(x0, x1);
    right = std::max(x0, x1);
}

// Null without memory for it.
Image* NewScreenImage(int w, int h)
{
    auto* image = new Image();
    // The 3 matches the 24-bit rows that OnPaint hands to StretchDIBits. A nonzero result is a
    // failed allocation.
    if (image->BmpInit(w, h, 3) != 0) {
        // The half-made image is released so that a failure keeps nothing.
        ReleaseImage(image);
        Logger::log("ERROR CMosaicPreviewPane::Compose Allocation error.", 1);
        return nullptr;
    }
    return image;
}

}  // namespace

// The owner may be null; every use of m_owner below checks it first.
CMosaicPreviewPane::CMosaicPreviewPane(CMosaicMakerDlg* owner) : CDialog(kTemplateId), m_owner(owner) {}

CMosaicPreviewPane::~CMosaicPreviewPane()
{
    ReleaseImage(m_screen);
    ReleaseImage(m_foreground);
    ReleaseImage(m_backgroundPicture);
    // The three held references are dropped before the window goes, and the pointers are cleared.
    m_screen = m_foreground = m_backgroundPicture = nullptr;
    if (m_hWnd) DestroyWindow();
}

void CMosaicPreviewPane::GetClientSize(int& width, int& height) const
{
    // With no window the size stays 0 x 0, so Compose, FitForeground and the drags do nothing
    // before the pane exists.
    width = height = 0;
    if (!m_hWnd) return;
    RECT client{};
    GetClientRect(&client);
    width = client.right - client.left;
    height = client.bottom - client.top;
}

double CMosaicPreviewPane::GetAspect() const
{
    int w = 0, h = 0;
    GetClientSize(w, h);
    return h > 0 ? static_cast<double>(w) / h : 0.0;
}

double CMosaicPreviewPane::GetForegroundScale() const
{
    int w = 0, h = 0;
    GetClientSize(w, h);
    if (!m_foreground || !m_foregroundMap || w <= 0) return 0.0;
    double left = 0, right = 0;
    DrawnEdges(*m_foregroundMap, m_foreground->GetWidth(), left, right);
    // For example, a 400-column foreground zoomed by 0.5 spans 0 to 199.5 in a 200-pixel pane,
    // giving a scale of 0.9975.
    return (right - left) / w;
}

void CMosaicPreviewPane::SetBackgroundColour(COLORREF colour)
{
    // In the pane, kind 1 is colour and 2 is picture, unlike the maker's 0 and 1. Changed is taken
    // before the fields are overwritten, so setting the same colour again skips the recompose.
    const bool changed = m_backgroundKind != 1 || m_backgroundColour != colour;
    m_backgroundKind = 1;
    m_backgroundColour = colour;
    if (!changed) return;
    Compose();
    Redraw();
}

void CMosaicPreviewPane::SetBackgroundImage(Image* picture)
{
    const bool changed = m_backgroundKind != 2 || m_backgroundPicture != picture;
    m_backgroundKind = 2;
    if (picture != m_backgroundPicture) {
        // The new reference is taken before the old one is dropped. Switching from colour back to
        // the same picture still recomposes, because the kind changed.
        RefAdd(picture);
        ReleaseImage(m_backgroundPicture);
        m_backgroundPicture = picture;
    }
    if (!changed) return;
    Compose();
    Redraw();
}

void CMosaicPreviewPane::SetForeground(Image* foreground)
{
    if (foreground != m_foreground) {
        RefAdd(foreground);
        ReleaseImage(m_foreground);
        m_foreground = foreground;
    }
    // The map is made and fitted only for the first foreground. Later foregrounds keep the user's
    // pan and zoom, and this path always recomposes, even for the same image.
    if (!m_foregroundMap && m_foreground) {
        m_foregroundMap = std::make_unique<PSMap>();
        FitForeground();
    }
    Compose();
    Redraw();
}

void CMosaicPreviewPane::FitForeground()
{
    int w = 0, h = 0;
    GetClientSize(w, h);
    if (!m_foreground || !m_foregroundMap || w <= 0 || m_foreground->GetWidth() <= 0) return;
    // The foreground's width is made to fill the pane, and it is centred vertically. For example,
    // 800 x 200 in a 400 x 300 pane gives k = 0.5, a drawn height of 100 and a shift of (300 -
    // 100) / 2 = 100.
    const double k = static_cast<double>(w) / m_foreground->GetWidth();
    m_foregroundMap->Reset();
    m_foregroundMap->ZoomAtPoint(k, 0, 0);
    m_foregroundMap->Shift(0, (h - static_cast<int>(m_foreground->GetHeight() * k)) / 2);
}

bool CMosaicPreviewPane::Compose()
{
    int w = 0, h = 0;
    GetClientSize(w, h);
    // An empty client area counts as success; there is nothing to compose.
    if (w <= 0 || h <= 0) return true;
    // The screen is reallocated only when the client size changed.
    if (!m_screen || m_screen->GetWidth() != w || m_screen->GetHeight() != h) {
        ReleaseImage(m_screen);
        m_screen = NewScreenImage(w, h);
        if (!m_screen) return false;  // the pane shows its background colour
    }
    // The foreground goes in first, so the background below only fills what it left empty.
    m_screen->Clear();
    if (m_foreground && m_foregroundMap) m_foregroundMap->MapImage(m_foreground, m_screen);
    if (m_backgroundKind == 1) {
        FillEmptyPixels(m_screen, static_cast<int>(m_backgroundColour));
    } else if (m_backgroundKind == 2 && m_backgroundPicture && m_owner) {
        PSMap* map = m_owner->GetBackgroundMap();
        // Under a constant map the picture is laid in at the mapped position of its origin without
        // resampling. Otherwise it is resampled into a temporary image of the screen's size.
        if (map->IsConstant()) {
            double x = 0, y = 0;
            map->MapPoint(0, 0, &x, &y);
            m_screen->Fill(m_backgroundPicture, static_cast<int>(x), static_cast<int>(y), 0);
        } else {
            auto* mapped = new Image(w, h, 3);
            const bool had = mapped->GetData() != nullptr;
            // If MapImage fails, the screen keeps the foreground alone and Compose still returns
            // true.
            if (had && map->MapImage(m_backgroundPicture, mapped)) m_screen->Fill(mapped, 0, 0, 0);
            ReleaseImage(mapped);
            if (!had) {
                Logger::log("ERROR CMosaicPreviewPane::Compose no memory for the background of %d x %d", 1, w, h);
                return false;
            }
        }
    }
    return true;
}

bool CMosaicPreviewPane::RenderTo(Image* output, Image* base)
{
    int cw = 0, ch = 0;
    GetClientSize(cw, ch);
    // A foreground map exists only once SetForeground has been given an image, so this also
    // rejects a pane that never had one.
    if (!output || !output->GetData() || !base || cw <= 0 || ch <= 0 || !m_foregroundMap) {
        Logger::log("ERROR CMosaicPreviewPane::RenderTo nothing to render", 1);
        return false;
    }
    const int W = output->GetWidth(), H = output->GetHeight();
    output->Clear();
    double px = 0, py = 0;
    m_foregroundMap->MapPoint(0, 0, &px, &py);
    // Only the foreground map's origin is carried over, scaled by output over client size. For a
    // 400 x 300 pane, a 4000 x 3000 output and an origin at (0, 50), the base is copied
    // unresampled at (0, 500). Only x is held at 0 or more.
    const int x = std::max(0, static_cast<int>(W * px / cw));
    const int y = static_cast<int>(H * py / ch);
    base->CopyDataTo(0, base->GetWidth() - 1, 0, base->GetHeight() - 1, output, x, y);
    if (m_backgroundKind == 1) {
        // A first sample of 0 would read as "no data" in the result.
        int colour = static_cast<int>(m_backgroundColour);
        // For example, black 0x000000 is written as 0x010000. Compose passes the colour unchanged.
        if ((colour & 0xFF0000) == 0) colour |= 0x010000;
        FillEmptyPixels(output, colour);
    } else if (m_backgroundKind == 2 && m_backgroundPicture && m_owner) {
        PSMap map;
        // A copy is used so that the pane's own view of the background is not changed. Both axes
        // take the width ratio; for example, a 400-pixel pane and a 2000-pixel output give k = 5.
        m_owner->GetBackgroundMap()->CopyTo(&map);
        const double k = static_cast<double>(W) / cw;
        map.Zoom(k, k);
        if (map.IsConstant()) {
            double bx = 0, by = 0;
            map.MapPoint(0, 0, &bx, &by);
            // The position is rounded here, where Compose truncates it.
            output->Fill(m_backgroundPicture, static_cast<int>(bx + 0.5), static_cast<int>(by + 0.5), 0);
        } else {
            auto* mapped = new Image(W, H, 3);
            const bool had = mapped->GetData() != nullptr;
            // Bilinear sampling is used for the result, where the preview uses MapImage's default.
            if (had && map.MapImage(m_backgroundPicture, mapped, PSMap::kBilinear)) output->Fill(mapped, 0, 0, 0);
            ReleaseImage(mapped);
            if (!had) {
                Logger::log("ERROR CMosaicPreviewPane::RenderTo no memory for the background of %d x %d", 1, W, H);
                return false;
            }
        }
    }
    return true;
}

// ---- Painting -------------------------------------------------------------------------

BOOL CMosaicPreviewPane::OnEraseBkgnd(CDC*)
{
    return TRUE;  // the paint covers the whole client area
}

void CMosaicPreviewPane::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    const int cw = client.right - client.left, ch = client.bottom - client.top;
    if (!m_screen || !m_screen->GetData()) {
        // Without a screen, either because it was not yet composed or because allocation failed,
        // the whole client area takes the background colour, even when the background is a
        // picture.
        dc.FillSolidRect(0, 0, cw, ch, m_backgroundColour);
        return;
    }
    const int iw = m_screen->GetWidth(), ih = m_screen->GetHeight();
    // The screen is centred when it is smaller than the client area; after Compose both are
    // normally the same size and the offsets are 0.
    const int ox = std::max(0, (cw - iw) / 2), oy = std::max(0, (ch - ih) / 2);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = iw;
    info.bmiHeader.biHeight = -ih;  // rows top-down, as the image keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    const bool shrunk = cw < iw || ch < ih;
    const int oldMode = shrunk ? dc.SetStretchBltMode(COLORONCOLOR) : 0;
    StretchDIBits(&dc, ox, oy, iw, ih, 0, 0, iw, ih, m_screen->GetData(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (shrunk) dc.SetStretchBltMode(oldMode);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The side strips span the full height, so the top and bottom strips need only cover the
    // image's columns.
    if (ox > 0) dc.FillSolidRect(0, 0, ox, ch, face);
    if (ox + iw < cw) dc.FillSolidRect(ox + iw, 0, cw - ox - iw, ch, face);
    if (oy > 0) dc.FillSolidRect(ox, 0, iw, oy, face);
    if (oy + ih < ch) dc.FillSolidRect(ox, oy + ih, iw, ch - oy - ih, face);
}

void CMosaicPreviewPane::Redraw()
{
    // FALSE asks for no erase, in keeping with OnEraseBkgnd.
    if (m_hWnd) Invalidate(FALSE);
}

void CMosaicPreviewPane::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    // A minimised pane reports 0 x 0 and is left as it was.
    if (cx <= 0 || cy <= 0) return;
    if (m_screen && m_screen->GetWidth() == cx && m_screen->GetHeight() == cy) return;
    // When the pane has grown to at least twice the foreground's width, the owner makes the base
    // image at the new width. MakeBackground hands over one reference, so none is added here. The
    // map is then scaled by old over new width; for example, 300 to 640 gives 0.46875.
    if (m_foreground && m_foregroundMap && m_owner && cx >= 2 * m_foreground->GetWidth()) {
        const int oldWidth = m_foreground->GetWidth();
        if (Image* larger = m_owner->MakeBackground(cx)) {
            ReleaseImage(m_foreground);
            m_foreground = larger;
            const double k = static_cast<double>(oldWidth) / cx;
            m_foregroundMap->Zoom(k, k);
        }
    }
    if (m_foreground && m_foregroundMap) {
        double left = 0, right = 0;
        DrawnEdges(*m_foregroundMap, m_foreground->GetWidth(), left, right);
        // A foreground drawn wider than the pane is zoomed about the pane's centre until it fits,
        // then shifted back inside.
        if (right - left > cx) m_foregroundMap->ZoomAtPoint(cx / (right - left), cx / 2, cy / 2);
        KeepForegroundInside();
    }
    Compose();
    Redraw();
}

// ---- Mouse ----------------------------------------------------------------------------

PSMap* CMosaicPreviewPane::MapOfMode() const
{
    // Modes 1 to 3 act on the maker's background map and 4 and 5 on the foreground map. kNone gets
    // null, so a press does nothing.
    if (m_mode >= kPanBack && m_mode <= kRotateBack) return m_owner ? m_owner->GetBackgroundMap() : nullptr;
    if (m_mode == kPanFore || m_mode == kZoomFore) return m_foregroundMap.get();
    return nullptr;
}

void CMosaicPreviewPane::KeepForegroundInside()
{
    int cw = 0, ch = 0;
    GetClientSize(cw, ch);
    if (!m_foreground || !m_foregroundMap) return;
    double left = 0, right = 0;
    DrawnEdges(*m_foregroundMap, m_foreground->GetWidth(), left, right);
    // The edges are pushed back inside horizontally only. The max keeps the left edge from passing
    // 0. For example, left 20 and right 450 in a 400-pixel pane shift by -20, not -50.
    if (left < 0)
        m_foregroundMap->Shift(-left, 0);
    else if (right > cw)
        m_foregroundMap->Shift(std::max(-left, cw - right), 0);
}

void CMosaicPreviewPane::OnLButtonDown(UINT, CPoint point)
{
    if (m_mode == kNone) return;
    // The press point is kept even when the dead zone refuses the drag below.
    m_startX = m_lastX = point.x;
    m_startY = m_lastY = point.y;
    int cw = 0, ch = 0;
    GetClientSize(cw, ch);
    if (m_mode == kZoomBack || m_mode == kRotateBack || m_mode == kZoomFore) {
        const int dx = point.x - cw / 2, dy = point.y - ch / 2;
        // A kDeadZone of 200 squared pixels is a radius of about 14 pixels around the centre.
        if (dx * dx + dy * dy < kDeadZone) return;
    }
    PSMap* map = MapOfMode();
    if (!map) return;
    if (!m_savedMap) m_savedMap = std::make_unique<PSMap>();
    // The snapshot lets each move rebuild the map from the press instead of piling small steps on
    // one another.
    map->CopyTo(m_savedMap.get());
    m_dragging = true;
    // Resetting m_lastZoom lets the first zoom move always apply.
    m_lastZoom = 0.0f;
    // Capture keeps the moves arriving when the mouse leaves the pane.
    if (m_hWnd) SetCapture();
}

void CMosaicPreviewPane::OnLButtonUp(UINT, CPoint)
{
    if (!m_dragging) return;
    m_dragging = false;
    // Releasing the button keeps the map where the drag left it.
    if (m_hWnd && GetCapture() == this) ReleaseCapture();
}

void CMosaicPreviewPane::OnMouseMove(UINT, CPoint point)
{
    if (!m_dragging) return;
    switch (m_mode) {
    case kPanBack:
    case kPanFore: DragPan(point.x, point.y); break;
    case kZoomBack:
    case kZoomFore: DragZoom(point.x, point.y); break;
    case kRotateBack: DragRotate(point.x, point.y); break;
    default: return;
    }
    // The drags measure from m_startX and m_startY, not from these.
    m_lastX = point.x;
    m_lastY = point.y;
}

void CMosaicPreviewPane::DragPan(int x, int y)
{
    PSMap* map = MapOfMode();
    if (!map || !m_savedMap) return;
    double dx = x - m_startX, dy = y - m_startY;
    if (dx == 0 && dy == 0) return;
    // The map is restored first, so it always equals the snapshot plus one shift.
    m_savedMap->CopyTo(map);
    if (m_mode == kPanFore && m_foreground) {
        int cw = 0, ch = 0;
        GetClientSize(cw, ch);
        double left = 0, right = 0;
        DrawnEdges(*map, m_foreground->GetWidth(), left, right);
        // The clamp uses the restored map's edges, so the foreground stays within the pane
        // horizontally. For example, edges 0 and 300 in a 400-pixel pane allow dx from 0 to 100.
        // Vertical moves are not limited.
        dx = std::max(std::min(dx, cw - right), -left);
    }
    map->Shift(dx, dy);
    Compose();
    Redraw();
}

void CMosaicPreviewPane::DragZoom(int x, int y)
{
    PSMap* map = MapOfMode();
    if (!map || !m_savedMap) return;
    int cw = 0, ch = 0;
    GetClientSize(cw, ch);
    const double cx = cw / 2, cy = ch / 2;
    const double start = (m_startX - cx) * (m_startX - cx) + (m_startY - cy) * (m_startY - cy);
    const double now = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (start <= 0) return;
    // The factor is distance from the centre now over distance at the press. For example, a press
    // 50 pixels out dragged to 100 pixels out gives k = 2, held between 0.2 and 3.
    double k = std::clamp(std::sqrt(now / start), kMinZoom, kMaxZoom);
    if (m_mode == kZoomFore && m_foreground) {
        double left = 0, right = 0;
        DrawnEdges(*m_savedMap, m_foreground->GetWidth(), left, right);
        // The foreground may not zoom wider than the pane.
        if (right - left > 0) k = std::min(k, cw / (right - left));
    }
    // The factor is compared as a float, so moves that give the same factor skip the recompose.
    if (static_cast<float>(k) == m_lastZoom) return;
    m_savedMap->CopyTo(map);
    map->ZoomAtPoint(k, cx, cy);
    if (m_mode == kZoomFore) KeepForegroundInside();
    m_lastZoom = static_cast<float>(k);
    Compose();
    Redraw();
}

void CMosaicPreviewPane::DragRotate(int x, int y)
{
    PSMap* map = MapOfMode();
    if (!map || !m_savedMap) return;
    int cw = 0, ch = 0;
    GetClientSize(cw, ch);
    const double cx = cw / 2, cy = ch / 2;
    const double ax = m_startX - cx, ay = m_startY - cy, bx = x - cx, by = y - cy;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
    if (b2 < kDeadZone || a2 <= 0) return;
    // Sine comes from the normalised cross product, and the dot product gives cosine its sign. For
    // example, a press at (100, 0) from the centre dragged to (0, 100) gives sine 1 and cosine 0,
    // a quarter turn.
    double sine = (ax * by - bx * ay) / (std::sqrt(a2) * std::sqrt(b2));
    double cosine = 0;
    if (sine * sine < 1) {
        cosine = std::sqrt(1 - sine * sine);
        if (ax * bx + ay * by < 0) cosine = -cosine;
    } else {
        // Rounding can push |sine| to 1 or beyond, and it is then held at ±1 with cosine 0.
        sine = sine <= 0 ? -1 : 1;
    }
    m_savedMap->CopyTo(map);
    map->Rotate(cx, cy, sine, cosine);
    Compose();
    Redraw();
}

UINT CMosaicPreviewPane::CursorForMode() const
{
    switch (m_mode) {
    case kPanBack:
    case kPanFore: return IDC_SIZEALL;
    case kZoomBack:
    case kZoomFore: return kZoomCursor;
    case kRotateBack: return kRotateCursor;
    default: return IDC_ARROW;
    }
}

BOOL CMosaicPreviewPane::OnSetCursor(CWnd*, UINT, UINT)
{
    const UINT id = CursorForMode();
    // Only the arrow and the four-way arrow are standard cursors; the others are resource ids. A
    // missing cursor falls back to the arrow, and returning TRUE stops the default handler from
    // setting another one.
    HCURSOR cursor = (id == IDC_ARROW || id == IDC_SIZEALL) ? LoadStandardCursor(id) : LoadResourceCursor(id);
    SetCursor(cursor ? cursor : LoadStandardCursor(IDC_ARROW));
    return TRUE;
}

// ---- Menu 287 -------------------------------------------------------------------------

void CMosaicPreviewPane::PrepareMenu(CMenu* popup) const
{
    if (!popup) return;
    const UINT backgroundItems[3] = {kBackgroundPan, kBackgroundZoom, kBackgroundRotate};
    // The background items work only with a picture background.
    if (m_backgroundKind != 2)
        for (UINT id : backgroundItems) popup->EnableMenuItem(id, MF_BYCOMMAND | MF_GRAYED);
    // The texts are indexed by mode, so entry 0, for kNone, is never read.
    static const char* const kCancelTexts[] = {nullptr, "Cancel Background Pan", "Cancel Background Zoom",
                                               "Cancel Background Rotation", "Cancel Forground Pan",
                                               "Cancel Forground Zoom"};
    if (m_mode >= kPanBack && m_mode <= kZoomFore) {
        // Menu ids and modes run in the same order. For example, mode 5 (kZoomFore) maps to 33146,
        // kForegroundZoom. Renaming keeps the item's grayed state.
        const UINT id = kBackgroundPan + static_cast<UINT>(m_mode - kPanBack);
        const UINT grayed = popup->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED;
        popup->ModifyMenu(id, MF_BYCOMMAND | MF_STRING | grayed, id, kCancelTexts[m_mode]);
    }
}

void CMosaicPreviewPane::OnRButtonDown(UINT, CPoint point)
{
    CMenu menu;
    // The menu is loaded fresh on each click, so PrepareMenu always starts from its template.
    if (!menu.LoadMenu(kMenuId)) {
        Logger::log("ERROR CMosaicPreviewPane::OnRButtonDown no menu %u", 1, kMenuId);
        return;
    }
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup) return;
    PrepareMenu(popup);
    CPoint screen = point;
    if (m_hWnd) ClientToScreen(&screen);
    // The chosen item comes back as a command through the message map's range to OnMenuCommand.
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void CMosaicPreviewPane::OnMenuCommand(UINT id)
{
    switch (id) {
    case kDockLeft:
    case kDockRight:
    case kDockBottom:
        // The sides follow PositionPane: 0 below, 1 left, 2 right.
        m_dockSide = id == kDockLeft ? 1 : id == kDockRight ? 2 : 0;
        if (m_owner) m_owner->PositionPane(m_dockSide);
        return;
    case kForegroundFit:
        FitForeground();
        Compose();
        Redraw();
        return;
    default:
        break;
    }
    if (id < kBackgroundPan || id > kForegroundZoom) return;
    // For example, 33144 gives mode 3, kRotateBack.
    const int mode = kPanBack + static_cast<int>(id - kBackgroundPan);
    if (mode <= kRotateBack && m_backgroundKind != 2) return;  // the items are disabled
    // Choosing the active mode's item, shown as "Cancel …", turns it off; any other mode item
    // switches to that mode.
    m_mode = m_mode == mode ? kNone : mode;
    m_dragging = false;
}

const win::MessageMap* CMosaicPreviewPane::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::CommandRange(kDockLeft, kForegroundFit, &CMosaicPreviewPane::OnMenuCommand),
                                     });
    return &map;
}
