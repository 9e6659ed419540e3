/*
 * Shows the document in one of two modes and lets the mouse move it. OnUpdate takes references
 * from the document, picks a mode and lays out the view image. Panorama mode blits a flat picture
 * through a source and a destination rectangle. Perspective mode lets a face list render the
 * current view into that image. A left drag zooms from the centre box or sets a pan direction,
 * then a timer steps the view on each tick. The flags word holds the mode, the drag state and the
 * guards that all handlers share.
 */
#include "viewer/vistrel/vistrel_view.h"

#include "core/logger.h"
#include "core/no_memory_text.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "viewer/vistrel/vistrel_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Cursor resources of the hit zones and the drag directions.
constexpr UINT kCursorPan = 130;
// These ids are the cursors registered from 130 to 141.
constexpr UINT kCursorRight = 131, kCursorLeft = 132, kCursorUp = 133, kCursorDown = 134;
constexpr UINT kCursorUpLeft = 135, kCursorUpRight = 136, kCursorDownLeft = 137, kCursorDownRight = 138;
constexpr UINT kCursorZoom = 139, kCursorZoomIn = 140, kCursorZoomOut = 141;

// Frames above this size are rendered at half size while the view moves.
constexpr int kHalfSizeWidth = 1024, kHalfSizeHeight = 512;

struct Axis {
    // Destination values are window pixels and source values are image pixels.
    int destOffset, destSize, srcOffset, srcSize;
};

// One axis of the flat layout: a picture of `size` pixels at `zoom` in a
// window of `window` pixels. Wider than the window: the whole window shows
// the part around `centre` (image pixels), kept within the image; else the
// picture is centred with margins.
Axis LayoutAxis(int window, int size, double zoom, double centre)
{
    // Wider: window 800, size 2000, zoom 1, centre 1000 gives 800 visible from offset 600.
    // Narrower: window 800, size 400 gives 400 drawn from offset 200.
    const double scaled = size * zoom;
    if (scaled > window) {
        // The lower bound of 1 keeps a very large zoom from asking for zero pixels.
        const int visible = std::clamp(static_cast<int>(window / zoom), 1, size);
        const int offset = std::clamp(static_cast<int>(centre - visible / 2.0), 0, size - visible);
        return {0, window, offset, visible};
    }
    const int drawn = static_cast<int>(scaled);
    return {(window - drawn) / 2, drawn, 0, size};
}

}  // namespace

void RotateRows(Image& image, int step, std::vector<uint8_t>& scratch)
{
    const int width = image.GetWidth();
    if (width <= 0 || !image.GetData() || !image.IsInterleaved()) return;
    // For width 100 and step -30 the shift is 70, which is over half the row, so each row turns
    // right by 30 instead.
    int shift = step % width;  // a step longer than the row wraps round
    if (shift < 0) shift += width;
    if (shift == 0) return;
    const size_t pixel = static_cast<size_t>(image.GetPixelBytes());
    const size_t rowBytes = static_cast<size_t>(width) * pixel;
    // Turn the shorter way: left by `shift` or right by width - shift.
    const bool left = shift <= width / 2;
    const size_t moved = (left ? static_cast<size_t>(shift) : static_cast<size_t>(width - shift)) * pixel;
    // The scratch buffer only grows, so it is reused from tick to tick.
    if (scratch.size() < moved) scratch.resize(moved);
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Rows are found by the image's own stride, so any padding past rowBytes is never touched.
        uint8_t* row = image.GetData() + static_cast<size_t>(y) * static_cast<size_t>(image.GetRowByte());
        if (left) {
            std::memcpy(scratch.data(), row, moved);
            std::memmove(row, row + moved, rowBytes - moved);
            std::memcpy(row + rowBytes - moved, scratch.data(), moved);
        } else {
            std::memcpy(scratch.data(), row + rowBytes - moved, moved);
            std::memmove(row + moved, row, rowBytes - moved);
            std::memcpy(row, scratch.data(), moved);
        }
    }
}

CVistrelView::CVistrelView()
{
    // A 40-byte header with one plane and no compression, then the grey
    // palette that one-channel pictures are drawn through.
    bitmapInfo.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    BITMAPINFOHEADER& h = Header()->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    RGBQUAD* palette = Header()->bmiColors;
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}

CVistrelView::~CVistrelView()
{
    ReleasePicture();
}

CVistrelDoc* CVistrelView::GetDocument() const
{
    // Null when the attached document is not a CVistrelDoc; callers check for it.
    return dynamic_cast<CVistrelDoc*>(m_pDocument);
}

const win::MessageMap* CVistrelView::GetMessageMap() const
{
    // Commands route here from the menu, the toolbars and the floating menu alike; the three
    // UpdateUI handlers grey out and check the mode and rotate items.
    static const win::MessageMap map(CView::GetMessageMap(), {
        win::on::Command(32781, &CVistrelView::OnZoomIn),
        win::on::Command(32771, &CVistrelView::OnZoomOut),
        win::on::Command(32773, &CVistrelView::OnNoZoom),
        win::on::Command(32774, &CVistrelView::OnPanoramaMode),
        win::on::Command(32775, &CVistrelView::OnPerspectiveMode),
        win::on::Command(32785, &CVistrelView::OnRotate),
        win::on::Command(32769, &CVistrelView::OnCancelEditSrvr),
        win::on::UpdateUI(32774, &CVistrelView::OnUpdatePanoramaMode),
        win::on::UpdateUI(32775, &CVistrelView::OnUpdatePerspectiveMode),
        win::on::UpdateUI(32785, &CVistrelView::OnUpdateRotate),
    });
    return &map;
}

// ---- Update ------------------------------------------------------------------------------

void CVistrelView::ReleasePicture()
{
    // The faces were cut from the picture that goes: they go with it.
    faceList.reset();
    viewParams.reset();
    // Each pointer is nulled after it is released, so calling this twice releases nothing twice.
    if (worldMap) worldMap->Release();
    worldMap = nullptr;
    if (stripImage) ReleaseImage(stripImage);
    stripImage = nullptr;
    if (viewImage) ReleaseImage(viewImage);
    viewImage = nullptr;
}

void CVistrelView::OnUpdate(CView*, LPARAM, CObject*)
{
    CVistrelDoc* doc = GetDocument();
    // With no picture only the frame size changes; the current state and its references stay.
    if (!doc || (!doc->worldMap && !doc->image)) {
        // The empty viewer opens wide enough for its whole toolbar.
        SizeFrameToClient(std::max(wantW, ToolBarWidth()), wantH);
        return;
    }
    // True until a picture has been shown once, since kShown is set only after a successful show
    // and is never cleared here.
    const bool first = (flags & kShown) == 0;
    ReleasePicture();
    // Each new picture starts at the start field of view with no offset, but the zoom carries over
    // from the previous picture.
    fov = kStartFov;
    flags &= ~(kFullCircle | kPlainImage | kHalfSize);
    srcX = srcY = 0;
    uint32_t mode = Mode();
    if (doc->worldMap) {
        worldMap = doc->worldMap;
        worldMap->AddReference();
        int x0, y0, x1, y1, w, h;
        worldMap->GetDataArea(x0, y0, x1, y1, w, h);
        const int W = worldMap->GetWidth();
        // The data width's share of the full 2π width: W 4000 and w 2000 give π, capped at
        // kMaxFov.
        maxHFov = static_cast<float>(std::min(w * kTwoPi / W, static_cast<double>(kMaxFov)));
        maxVFov = static_cast<float>(std::min(h * kTwoPi / W, static_cast<double>(kMaxFov)));
        const RECT* r = worldMap->GetMapRect();
        const int64_t missing = std::max<int64_t>(0, int64_t{W} - (int64_t{r->right} - r->left + 1));
        // Counted as a full circle when the map starts at column 0 or lacks under 0.5% of its
        // width: W 4000 with 3990 columns lacks 10, and 10000 is under 20000. The 64-bit product
        // cannot overflow.
        if (r->left == 0 || missing * 1000 < int64_t{W} * 5) flags |= kFullCircle;
    } else if (doc->isFaceStrip) {
        stripImage = doc->image;
        RefAdd(stripImage);
        maxHFov = maxVFov = kMaxFov;
        mode = kPerspective;
    } else {
        viewImage = doc->image;
        RefAdd(viewImage);
        flags |= kPlainImage;
        mode = kPanorama;
    }
    // The mode is stored before the first sizing, because WantFirstSize and ApplyStartOptions read
    // the flags.
    flags = (flags & ~kModeMask) | mode;
    // Only the first picture sizes the window to itself and takes the command-line options; later
    // pictures keep the current window.
    if (first) {
        WantFirstSize();
        ApplyStartOptions();
    }
    // Forced, so the layout is rebuilt for the new picture even when the mode is unchanged.
    SetMode(Mode(), true);
    if (worldMap && Mode() == kPanorama && !viewImage) {
        // No memory for the flat picture of the panorama: the user is told,
        // and the viewer stands empty, as started, rather than showing a
        // blank window under the file's name.
        int x0, y0, x1, y1, w, h;
        worldMap->GetDataArea(x0, y0, x1, y1, w, h);
        const std::string text = NoMemoryText("the panorama " + doc->GetPathName(), w, h, worldMap->GetChannels());
        Logger::log("ERROR CVistrelView::OnUpdate: %s", 1, text.c_str());
        ReleasePicture();
        doc->Forget();
        // Back to the empty viewer's size, widened to fit the toolbar as at start.
        wantW = kEmptyWidth;
        wantH = kEmptyHeight;
        SizeFrameToClient(std::max(wantW, ToolBarWidth()), wantH);
        Invalidate();
        // The message box comes last, once the frame already shows the empty state.
        AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    flags |= kShown;
    SizeFrameToClient(wantW, wantH);
    Invalidate();
}

void CVistrelView::WantFirstSize()
{
    if (stripImage) {
        // A strip gives R = 4 × height × zoom / 2π; for a strip 500 high at zoom 1, R is about
        // 318, so a field of view of 1 radian would ask for about 348 by 232.
        const double width = 2 * PixelsPerRadian() * std::tan(fov / 2.0);
        wantW = static_cast<int>(width);
        wantH = static_cast<int>(width * 2 / 3);
    } else if (flags & kPlainImage) {
        wantW = viewImage->GetWidth();
        wantH = viewImage->GetHeight();
    } else {
        int x0, y0, x1, y1;
        worldMap->GetDataArea(x0, y0, x1, y1, wantW, wantH);
    }
    // Kept within the usable screen less a margin and the caption, and never below 1 by 1.
    wantW = std::min(wantW, GetSystemMetrics(SM_CXFULLSCREEN) - 20);
    wantH = std::min(wantH, GetSystemMetrics(SM_CYFULLSCREEN) - GetSystemMetrics(SM_CYCAPTION) - 50);
    wantW = std::max(wantW, 1);
    wantH = std::max(wantH, 1);
}

void CVistrelView::ApplyStartOptions()
{
    // Null when the application does not offer start options; the view then keeps the mode it
    // chose.
    const auto* options = dynamic_cast<const VistrelStartOptions*>(AfxGetApp());
    if (!options) return;
    const bool plain = (flags & kPlainImage) != 0;
    // Mode 1 asks for perspective, which plain images cannot have; mode 2 asks for panorama, which
    // strips cannot have.
    if (options->StartMode() == 1 && !plain) flags = (flags & ~kModeMask) | kPerspective;
    if (options->StartMode() == 2 && !stripImage) flags = (flags & ~kModeMask) | kPanorama;
    if (options->SpinSpeed() != 0 && !plain) {
        dragStartX = dragStartY = dragY = 0;
        // Spin acts as a drag of SpinSpeed pixels to the right from the origin, so each tick moves
        // the view as that drag would.
        dragX = options->SpinSpeed();
        StartTimer();
    }
}

double CVistrelView::PixelsPerRadian() const
{
    // Pixels per full turn: the map's width, four strip heights for a strip, or 100 when there is
    // neither; times zoom, divided by 2π.
    double samples = 100;
    if (worldMap) samples = worldMap->GetWidth();
    else if (stripImage) samples = 4.0 * stripImage->GetHeight();
    return samples * zoom / kTwoPi;
}

void CVistrelView::ComputeViewSize(int w, int h, int& viewW, int& viewH)
{
    const double R = PixelsPerRadian();
    // For R 1000 and a window 800 wide, hfov is 2·atan(0.4), about 0.76 rad; above maxHFov the
    // width shrinks to what maxHFov covers.
    double hfov = 2 * std::atan(w / (2 * R));
    viewW = w;
    if (hfov > maxHFov) {
        hfov = maxHFov;
        viewW = static_cast<int>(2 * R * std::tan(hfov / 2));
    }
    const double vfov = 2 * std::atan(h / (2 * R));
    viewH = h;
    if (vfov > maxVFov) viewH = static_cast<int>(2 * R * std::tan(maxVFov / 2.0));
    viewW = std::max(viewW, 1);
    viewH = std::max(viewH, 1);
    // Only the horizontal angle is kept as the field of view; the vertical one limits the height
    // alone.
    fov = static_cast<float>(hfov);
}

// ---- Modes and zoom ------------------------------------------------------------------------

void CVistrelView::SetMode(uint32_t mode, bool force)
{
    // Without force, asking for the current mode does nothing.
    if (!force && mode == Mode()) return;
    flags = (flags & ~kModeMask) | mode;
    if (mode == kPanorama) {
        if (worldMap) FillPanoramaImage();
        // Without a view image the layout is skipped; OnUpdate checks for this case after the
        // call.
        if (!viewImage) return;
        LayoutPanorama(false, true);
        return;
    }
    // The view parameters are made once per picture and survive mode changes; ReleasePicture drops
    // them.
    if (!viewParams) viewParams = std::make_unique<CViewParams>();
    SetupPerspective(true);
}

// A bitmap-row image (DIB rows) of w x h; the plain image is never resized
// here because it is the document's.
bool CVistrelView::ResizeViewImage(int w, int h, int channels)
{
    // A different channel count needs a new image, so the old one is released rather than resized.
    if (viewImage && viewImage->GetChannels() != channels) {
        ReleaseImage(viewImage);
        viewImage = nullptr;
    }
    if (!viewImage) {
        viewImage = new Image();
        // A nonzero result from BmpInit means failure; the image is released and the view is left
        // with none.
        if (viewImage->BmpInit(w, h, channels) != 0) {
            ReleaseImage(viewImage);
            viewImage = nullptr;
            Logger::log("ERROR CVistrelView::ResizeViewImage cannot make %d x %d", 1, w, h);
            return false;
        }
        return true;
    }
    if (viewImage->GetWidth() == w && viewImage->GetHeight() == h) return true;
    // After half-size frames the header may describe less than the buffer;
    // Resize frees that buffer and makes a new one.
    viewImage->Resize(w, h);
    // Success is judged by whether the resized image has a buffer.
    return viewImage->GetData() != nullptr;
}

void CVistrelView::FillPanoramaImage()
{
    int x0, y0, x1, y1, w, h;
    // An empty or missing data area leaves the view image as it was.
    if (!worldMap->GetDataArea(x0, y0, x1, y1, w, h) || w <= 0 || h <= 0) return;
    if (!ResizeViewImage(w, h, worldMap->GetChannels())) return;
    viewImage->Clear();
    const int W = worldMap->GetWidth();
    // x1 is exclusive. For W 4000, x0 3000 and x1 5000, columns 3000 to 3999 go to x 0, then
    // columns 0 to 999 go to x 1000.
    if (x1 > W) {
        // The data area wraps past the right edge: its two pieces.
        worldMap->ComputePanoImage(x0, W - 1, y0, y1 - 1, viewImage, 0, 0);
        worldMap->ComputePanoImage(0, x1 - W - 1, y0, y1 - 1, viewImage, W - x0, 0);
    } else {
        worldMap->ComputePanoImage(x0, x1 - 1, y0, y1 - 1, viewImage, 0, 0);
    }
}

// Flat layout of the view image in a window of wantW x wantH. keepCentre:
// the visible part keeps its centre (zooming); else a larger picture shows
// its centre part. Without keepWindow a smaller picture shrinks the frame.
void CVistrelView::LayoutPanorama(bool keepCentre, bool keepWindow)
{
    // The caller must make sure there is a view image, since its size is read without a check.
    const int w = viewImage->GetWidth(), h = viewImage->GetHeight();
    if (!keepWindow) {
        // The frame only shrinks, and only to fit a scaled picture smaller than the window.
        const int scaledW = static_cast<int>(w * zoom), scaledH = static_cast<int>(h * zoom);
        if (scaledW < wantW || scaledH < wantH) {
            wantW = std::max(1, std::min(wantW, scaledW));
            wantH = std::max(1, std::min(wantH, scaledH));
            SizeFrameToClient(wantW, wantH);
        }
    }
    // Keeps the centre of the part now shown; before any layout srcW is 0, so the image centre is
    // used.
    const double cx = keepCentre && srcW > 0 ? srcX + srcW / 2.0 : w / 2.0;
    const double cy = keepCentre && srcH > 0 ? srcY + srcH / 2.0 : h / 2.0;
    const Axis ax = LayoutAxis(wantW, w, zoom, cx);
    const Axis ay = LayoutAxis(wantH, h, zoom, cy);
    destX = ax.destOffset, destW = ax.destSize, srcX = ax.srcOffset, srcW = ax.srcSize;
    destY = ay.destOffset, destH = ay.destSize, srcY = ay.srcOffset, srcH = ay.srcSize;
}

void CVistrelView::SetupPerspective(bool keepWindow)
{
    if (!worldMap && !stripImage) return;
    int vw = 0, vh = 0;
    // This may shrink the view below the window and sets the field of view.
    ComputeViewSize(wantW, wantH, vw, vh);
    const int channels = worldMap ? worldMap->GetChannels() : stripImage->GetChannels();
    if (!ResizeViewImage(vw, vh, channels)) return;
    // A full-size rebuild ends any half-size state.
    flags &= ~kHalfSize;
    srcX = srcY = 0;
    srcW = destW = vw;
    srcH = destH = vh;
    // A view smaller than the window is centred, leaving margins for OnEraseBkgnd.
    destX = (wantW - vw) / 2;
    destY = (wantH - vh) / 2;
    // Faces are built once per picture; later calls only point them at a view image that may be
    // new.
    if (faceList) {
        faceList->SetViewImage(viewImage);
    } else {
        faceList = std::make_unique<CViewFaceList>();
        if (worldMap) {
            int x0, y0, x1, y1, w, h;
            worldMap->GetDataArea(x0, y0, x1, y1, w, h);
            // The limits come from the map's data area, with the bottom row inclusive, so the view
            // cannot turn past the data.
            viewParams->SetLimitsFromMap(x0, x1, y0, y1 - 1, worldMap->GetWidth());
            if (!faceList->Init(worldMap, zoom, viewImage))
                Logger::log("ERROR CVistrelView::SetMode the panorama gives no faces", 1);
        } else {
            faceList->SetViewImage(viewImage);
            if (!AddFaceStrip(*faceList, stripImage))
                Logger::log("ERROR CVistrelView::SetMode the strip gives no faces", 1);
        }
    }
    // The aspect ratio is vh/vw, so a view 800 by 400 gives 0.5.
    viewParams->SetFov(fov, static_cast<float>(vh) / static_cast<float>(vw));
    RenderFrame(true);
    // The frame shrinks only when the view is smaller in both directions.
    if (!keepWindow && vw < wantW && vh < wantH) {
        wantW = vw;
        wantH = vh;
        destX = destY = 0;
        SizeFrameToClient(wantW, wantH);
    }
}

void CVistrelView::RenderFrame(bool bilinear)
{
    if (!faceList || !viewParams || !viewImage) return;
    // Bilinear is false only for half-size frames while the view moves.
    faceList->Render(viewParams.get(), fov, viewParams->GetRoll(), bilinear, false, true);
}

void CVistrelView::SetZoom(float z, bool keepWindow)
{
    // An equal value does nothing: pressing zoom in at the 3.0 cap leaves everything as it is.
    if (z == zoom) return;
    zoom = z;
    if (Mode() == kPanorama) {
        if (viewImage) LayoutPanorama(true, keepWindow);
    } else if (viewParams) {
        SetupPerspective(keepWindow);
    }
    Invalidate();
}

void CVistrelView::OnZoomIn()
{
    // Each step multiplies by 1.2 (1, 1.2, 1.44…) up to 3; zooming in keeps the window, and
    // zooming out may shrink the frame.
    SetZoom(std::min(zoom * 1.2f, 3.0f), true);
}

void CVistrelView::OnZoomOut()
{
    const float z = zoom / 1.2f;
    // Never below 0.1.
    SetZoom(z < 0.1f ? 0.1f : z, false);
}

void CVistrelView::OnNoZoom()
{
    SetZoom(1.0f, true);
}

void CVistrelView::OnPanoramaMode()
{
    // Strips cannot be shown flat; the update handler greys this command for them as well.
    if (stripImage) return;
    SetMode(kPanorama, false);
    Invalidate();
}

void CVistrelView::OnPerspectiveMode()
{
    if (flags & kPlainImage) return;
    SetMode(kPerspective, false);
    Invalidate();
}

void CVistrelView::OnRotate()
{
    if (!(flags & kPlainImage) || !viewImage) return;
    // The view image is the document's own image here, so the document holds the rotated picture
    // too.
    viewImage->Rotate(-90);
    srcX = srcY = 0;
    LayoutPanorama(false, true);
    Invalidate();
}

// Ends in-place activation; there is no container on this platform, so an
// in-place session never starts and there is nothing to end.
void CVistrelView::OnCancelEditSrvr() {}

void CVistrelView::OnUpdatePanoramaMode(CCmdUI* ui)
{
    ui->Enable(stripImage == nullptr);
    ui->SetCheck(Mode() == kPanorama ? 1 : 0);
}

void CVistrelView::OnUpdatePerspectiveMode(CCmdUI* ui)
{
    ui->Enable((flags & kPlainImage) == 0);
    ui->SetCheck(Mode() == kPerspective ? 1 : 0);
}

void CVistrelView::OnUpdateRotate(CCmdUI* ui)
{
    ui->Enable((flags & kPlainImage) != 0);
}

int CVistrelView::ToolBarWidth() const
{
    CFrameWnd* frame = GetParentFrame();
    int width = 0;
    if (!frame) return width;
    // The widest visible toolbar's width counts; with no frame or no toolbars the result is 0.
    for (CControlBar* bar : frame->ControlBars()) {
        if (dynamic_cast<CToolBar*>(bar) && bar->IsWindowVisible())
            width = std::max(width, static_cast<int>(bar->CalcFixedLayout(TRUE, TRUE).cx));
    }
    return width;
}

// ---- Floating menu ---------------------------------------------------------------------------

void CVistrelView::OnContextMenu(CWnd*, CPoint screenPoint)
{
    CFrameWnd* frame = GetParentFrame();
    CMenu* bar = frame ? frame->GetMenu() : nullptr;
    CMenu* view = bar ? bar->GetSubMenu(kViewMenu) : nullptr;
    if (!view) return;
    // Owned by the frame: its update handlers grey and check the items, and
    // the choice goes through its routing to this view.
    view->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, frame);
}

// ---- Frame size ----------------------------------------------------------------------------

// Sizes the frame so that this view's client area is w x h: the frame keeps
// its borders, caption, menu and bars around it.
void CVistrelView::SizeFrameToClient(int w, int h)
{
    CFrameWnd* frame = GetParentFrame();
    if (!frame || !m_hWnd) return;
    CRect frameRect, client;
    frame->GetWindowRect(&frameRect);
    GetClientRect(&client);
    // For a frame 820×640 with a client 800×560, asking for 1000×700 sets the frame to 1020×780.
    const int width = frameRect.Width() + w - client.Width();
    const int height = frameRect.Height() + h - client.Height();
    // The flag tells OnSize that this size change comes from the code, so wantW and wantH are
    // kept.
    flags |= kResizing;
    frame->SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    flags &= ~kResizing;
}

void CVistrelView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    // Ignored before the first show, during SizeFrameToClient and for zero sizes such as a
    // minimised window.
    if (!(flags & kShown) || (flags & kResizing) || cx <= 0 || cy <= 0) return;
    wantW = cx;
    wantH = cy;
    // Perspective rebuilds the view image at the new size; panorama keeps the centre of what was
    // shown.
    if (Mode() == kPerspective) {
        SetupPerspective(true);
    } else if (viewImage) {
        LayoutPanorama(true, true);
    }
    Invalidate();
}

// ---- Mouse ---------------------------------------------------------------------------------

int CVistrelView::HitTest(POINT p) const
{
    if (p.x < destX || p.y < destY || p.x >= destX + destW || p.y >= destY + destH) return kHitOutside;
    // The zoom box is a quarter of the picture, at most 100 px: for 800×400 it is 100×100, within
    // 50 px of the centre either way.
    const int boxW = std::min(destW / 4, 100), boxH = std::min(destH / 4, 100);
    const int cx = destX + destW / 2, cy = destY + destH / 2;
    if (std::abs(p.x - cx) <= boxW / 2 && std::abs(p.y - cy) <= boxH / 2) return kHitZoom;
    return kHitPan;
}

void CVistrelView::SetCursorById(UINT id)
{
    // Id 0 means the standard arrow.
    cursor = id ? LoadResourceCursor(id) : LoadStandardCursor(IDC_ARROW);
    ::SetCursor(cursor);
}

BOOL CVistrelView::OnSetCursor(CWnd*, UINT, UINT)
{
    // The last chosen cursor is kept, so each set-cursor message shows it again.
    if (!cursor) cursor = LoadStandardCursor(IDC_ARROW);
    ::SetCursor(cursor);
    return TRUE;
}

void CVistrelView::StartTimer()
{
    // The flag and interval are set even with no window, where no timer runs.
    if (m_hWnd) SetTimer(kTimerId, kTimerMs, nullptr);
    flags |= kTimerOn;
    timerInterval = kTimerMs;
}

void CVistrelView::StopTimer()
{
    if (m_hWnd) KillTimer(kTimerId);
    flags &= ~kTimerOn;
    timerInterval = kTimerStopped;
}

void CVistrelView::OnLButtonDown(UINT, CPoint point)
{
    if (!(flags & kShown)) return;
    // A click stops any spin before a new drag starts.
    StopTimer();
    flags &= ~(kPanning | kTimerOn | kShiftOrCtrl);
    dragStartX = dragX = point.x;
    dragStartY = dragY = point.y;
    const int hit = HitTest(point);
    if (hit == kHitZoom) {
        flags |= kZooming;
        zoomAtDragStart = zoom;
    } else if (hit == kHitPan) {
        flags |= kPanning;
    }
    // The capture keeps the moves coming outside the window until the button is released.
    SetCapture();
}

void CVistrelView::OnMouseMove(UINT keys, CPoint point)
{
    if (flags & kZooming) {
        ZoomDrag(point.x);
    } else if (flags & kPanning) {
        PanDrag(keys, point.x, point.y);
    } else if (flags & kShown) {
        const int hit = HitTest(point);
        SetCursorById(hit == kHitZoom ? kCursorZoom : hit == kHitPan ? kCursorPan : 0);
    }
}

void CVistrelView::ZoomDrag(int x)
{
    const double d = x - dragStartX;
    double z;
    if (d >= 0) {
        SetCursorById(kCursorZoomIn);
        // 100 px to the right from zoom 1 gives 1.5, and 100 px to the left gives 1/1.5, about
        // 0.67; the range is 0.1 to 3.
        z = std::min((d / 200 + 1) * zoomAtDragStart, 3.0);
    } else {
        SetCursorById(kCursorZoomOut);
        z = std::max(zoomAtDragStart / (1 - d / 200), 0.1);
    }
    SetZoom(static_cast<float>(z), true);
}

void CVistrelView::PanDrag(UINT keys, int x, int y)
{
    int dx = x - dragStartX, dy = y - dragStartY;
    // Moves within 4 px of the start are ignored.
    if (std::abs(dx) <= 4 && std::abs(dy) <= 4) return;
    // Snap to the nearest of eight directions.
    if (2 * std::abs(dy) < std::abs(dx)) {
        dy = 0;
    } else if (2 * std::abs(dx) < std::abs(dy)) {
        dx = 0;
    } else {
        const int m = (std::abs(dx) + std::abs(dy)) / 2;
        dx = dx < 0 ? -m : m;
        dy = dy < 0 ? -m : m;
    }
    // The timer's step is the snapped offset of dragX and dragY from the drag start.
    dragX = dragStartX + dx;
    dragY = dragStartY + dy;
    UINT id;
    if (dy == 0) id = dx > 0 ? kCursorRight : kCursorLeft;
    else if (dx == 0) id = dy < 0 ? kCursorUp : kCursorDown;
    else if (dy < 0) id = dx < 0 ? kCursorUpLeft : kCursorUpRight;
    else id = dx < 0 ? kCursorDownLeft : kCursorDownRight;
    SetCursorById(id);
    // Shift or Ctrl at any time during the drag keeps the spin going after release.
    if (keys & (MK_SHIFT | MK_CONTROL)) flags |= kShiftOrCtrl;
    // The timer starts once per drag; large view images are rendered at half size from then on.
    if (!(flags & kTimerOn)) {
        StartTimer();
        if (viewImage && (viewImage->GetWidth() > kHalfSizeWidth || viewImage->GetHeight() > kHalfSizeHeight))
            flags |= kHalfSize;
    }
}

void CVistrelView::OnLButtonUp(UINT keys, CPoint point)
{
    SetCursorById(0);
    ReleaseCapture();
    const bool panned = (flags & kPanning) != 0;
    if (flags & kTimerOn) {
        // Releasing within 5 px of the start stops the motion, unless Shift or Ctrl was used; a
        // longer drag leaves the view spinning.
        const bool latched = (flags & kShiftOrCtrl) || (keys & (MK_SHIFT | MK_CONTROL));
        const bool moved = std::abs(point.x - dragStartX) > 5 || std::abs(point.y - dragStartY) > 5;
        if (!latched && !moved) StopTimer();
    }
    // After a perspective pan the frame is drawn again at full size with bilinear filtering.
    if (panned && Mode() == kPerspective) {
        RenderFrame((flags & kHalfSize) == 0);
        if (flags & kHalfSize) {
            SetHalfSize(false);
            RenderFrame(true);
        }
        Invalidate(FALSE);
    }
    // The timer flag is left alone, so a spin that was not stopped goes on after the drag ends.
    flags &= ~(kHalfSize | kPanning | kZooming | kShiftOrCtrl);
}

// Halves the view image's size fields in place (same buffer, rows
// recomputed) or sets them back to the full size (srcW x srcH), and
// rebinds the faces.
void CVistrelView::SetHalfSize(bool half)
{
    if (!viewImage || !faceList) return;
    // srcW and srcH hold the full view size here, so 1600×800 becomes 800×400.
    const int w = half ? std::max(1, srcW / 2) : srcW;
    const int h = half ? std::max(1, srcH / 2) : srcH;
    if (viewImage->GetWidth() == w && viewImage->GetHeight() == h) return;
    // Only the size fields change; the buffer stays, and ResizeViewImage later replaces it.
    viewImage->SetSize(w, h);
    viewImage->ComputeRowBytes();
    faceList->SetViewImage(viewImage);
}

// ---- Animation -----------------------------------------------------------------------------

void CVistrelView::OnTimer(UINT_PTR id)
{
    if (id != kTimerId) {
        CView::OnTimer(id);
        return;
    }
    // Ticks are skipped while a frame is being drawn, before the first show or with no view image.
    if ((flags & kDrawing) || !(flags & kShown) || !viewImage) return;
    bool moved = true;
    if (Mode() == kPerspective) TickPerspective();
    else moved = TickPanorama();
    if (moved) Invalidate(FALSE);
}

void CVistrelView::TickPerspective()
{
    if (!viewParams || !faceList) return;
    flags |= kDrawing;
    // The switch to half size happens on the first tick of a move, while the image is still at
    // full width.
    if ((flags & kHalfSize) && viewImage->GetWidth() == srcW) SetHalfSize(true);
    // The step is the drag offset times kStepPerPixel, so a longer drag turns faster.
    const float step[2] = {(dragX - dragStartX) * kStepPerPixel, (dragY - dragStartY) * kStepPerPixel};
    if ((flags & kFullCircle) || (flags & kPanning)) {
        viewParams->Move(step);
    } else {
        // Auto-spin over a partial panorama turns back at its ends.
        const float yawBefore = viewParams->GetAngles()[0];
        viewParams->Move(step);
        // An unchanged yaw means Move hit the end of the data; swapping the start and current x
        // turns the spin back.
        if (viewParams->GetAngles()[0] == yawBefore) std::swap(dragStartX, dragX);
    }
    RenderFrame((flags & kHalfSize) == 0);
    flags &= ~kDrawing;
}

bool CVistrelView::TickPanorama()
{
    const int w = viewImage->GetWidth(), h = viewImage->GetHeight();
    // Image pixels per tick are the drag offset divided by 4 × zoom: 40 px at zoom 1 gives 10.
    const int stepX = static_cast<int>((dragX - dragStartX) / (zoom * 4));
    const int stepY = static_cast<int>((dragY - dragStartY) / (zoom * 4));
    bool moved = false;
    // Vertical scrolling needs a picture that fills the window height and is taller than what is
    // shown.
    if (destY == 0 && srcH < h) {
        const int y = std::clamp(srcY + stepY, 0, h - srcH);
        moved = y != srcY;
        srcY = y;
    }
    if (flags & kFullCircle) {
        // A full circle turns its rows instead of moving srcX, so the view wraps with no end; a
        // step of whole turns changes nothing.
        if (stepX % w != 0) {
            RotateRows(*viewImage, stepX, rotateBuffer);
            moved = true;
        }
    } else if (destX == 0 && srcW < w) {
        const int wanted = srcX + stepX;
        const int x = std::clamp(wanted, 0, w - srcW);
        moved = moved || x != srcX;
        srcX = x;
        // At either end the drag direction flips, so auto-spin turns back.
        if (wanted != x) std::swap(dragStartX, dragX);
    }
    return moved;
}

// ---- Drawing -------------------------------------------------------------------------------

void CVistrelView::OnDraw(CDC* dc)
{
    // Nothing is drawn without pixels or before the first show; OnEraseBkgnd then fills the whole
    // client area.
    if (!viewImage || !viewImage->GetData() || !(flags & kShown)) return;
    BITMAPINFOHEADER& h = Header()->bmiHeader;
    h.biWidth = viewImage->GetWidth();
    // A negative height makes the bitmap read its rows from the top down.
    h.biHeight = -viewImage->GetHeight();  // rows top-down
    // One channel is drawn as 8 bits through the grey palette; any other count is drawn as 24
    // bits.
    h.biBitCount = viewImage->GetChannels() == 1 ? 8 : 24;
    flags |= kDrawing;
    const HDC hdc = dc->GetSafeHdc();
    if (Mode() == kPanorama) {
        // HALFTONE when the picture shrinks, COLORONCOLOR when it is copied or enlarged.
        dc->SetStretchBltMode(destW < srcW || destH < srcH ? HALFTONE : COLORONCOLOR);
        StretchDIBits(hdc, destX, destY, destW, destH, srcX, srcY, srcW, srcH, viewImage->GetData(), Header(),
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        // A half-size frame is stretched onto the full picture.
        dc->SetStretchBltMode(COLORONCOLOR);
        StretchDIBits(hdc, destX, destY, srcW, srcH, 0, 0, viewImage->GetWidth(), viewImage->GetHeight(),
                      viewImage->GetData(), Header(), DIB_RGB_COLORS, SRCCOPY);
    }
    flags &= ~kDrawing;
}

BOOL CVistrelView::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (!(flags & kShown) || !viewImage) {
        dc->FillSolidRect(0, 0, client.Width(), client.Height(), face);
        return TRUE;
    }
    // The picture's rectangle is destW×destH in panorama mode and srcW×srcH in perspective.
    const int w = Mode() == kPanorama ? destW : srcW;
    const int h = Mode() == kPanorama ? destH : srcH;
    // Only the margins: the picture covers the rest.
    dc->FillSolidRect(0, 0, client.Width(), destY, face);
    dc->FillSolidRect(0, destY + h, client.Width(), client.Height() - destY - h, face);
    dc->FillSolidRect(0, destY, destX, h, face);
    dc->FillSolidRect(destX + w, destY, client.Width() - destX - w, h, face);
    return TRUE;
}

void CVistrelView::OnDestroy()
{
    // The timer stops while the window still exists to be asked.
    StopTimer();
    CView::OnDestroy();
}
