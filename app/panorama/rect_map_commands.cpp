// The panorama view's quarter-turn picture, its mosaic grid (start, mouse,
// drawing, removal) and the publishing commands it hands to the manager.
#include "app/panorama/rect_map_view.h"

#include "app/manager/super_manager.h"
#include "app/panorama/mosaic_layout.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/gdi/window_dc.h"
#include "worldmap/world_map.h"

#include <cstring>
#include <string>

// Chains this view's command ids onto the tool map and routes each to a handler. The handlers
// below cut a quarter-turned copy of the selection from the screen picture into a new window. They
// also run the mosaic grid: a MosaicLayout the view owns from start until RemoveMosaicLayout,
// drawn with the scroll offset and zoom, and dragged with mouse capture between press and release.
// The publishing commands pass the view to the SuperManager.
const win::MessageMap* CRectMapView::CommandMessageMap() const
{
    using V = CRectMapView;
    // The final-map-only update rule of these ids lives with the tools; the
    // web tour (and its toolbar twin 33134) and the status pane always work.
    static const win::MessageMap map(ToolMessageMap(),
                                     {
                                         win::on::Command(kRotatedImageCommand, &V::OnRotatedImage),
                                         win::on::Command(kMosaicCommand, &V::OnMosaicStart),
                                         win::on::Command(32800, &V::OnViewInViewer),
                                         win::on::Command(33113, &V::OnSetAsScreenSaver),
                                         win::on::Command(33135, &V::OnMakeQuickTimeTour),
                                         win::on::Command(33154, &V::OnCreateWebTour),
                                         win::on::Command(33134, &V::OnCreateWebTour),
                                         win::on::Command(33111, &V::OnEmailPanorama),
                                         win::on::UpdateUI(33154, &V::OnUpdateAlwaysEnabled),
                                         win::on::UpdateUI(33134, &V::OnUpdateAlwaysEnabled),
                                         win::on::UpdateUI(59001, &V::OnUpdateAlwaysEnabled),
                                     });
    return &map;
}

// Enables the command unconditionally; a null CCmdUI is ignored.
void CRectMapView::OnUpdateAlwaysEnabled(CCmdUI* ui)
{
    if (ui) ui->Enable(TRUE);
}

// ---- Quarter-turn picture --------------------------------------------------------------

Image* CRectMapView::MakeRotatedImage()
{
    // The copy below moves n bytes per pixel, so it needs 8-bit samples with the channels
    // interleaved.
    Image* screen = GetScreen();
    if (!screen || !screen->GetData() || screen->GetDataType() != IMG_UINT8 || !screen->IsInterleaved()) {
        Logger::log("ERROR CRectMapView::MakeRotatedImage no screen image", 1);
        return nullptr;
    }
    // The selection corners are inclusive: left 10 and right 19 give a width of 10.
    const RECT s = *GetSelectionRect();
    const int w = s.right - s.left + 1, h = s.bottom - s.top + 1;
    // The loop reads straight from screen memory, so any selection off the picture is refused
    // here.
    if (w <= 0 || h <= 0 || s.left < 0 || s.top < 0 || s.right >= screen->GetWidth() || s.bottom >= screen->GetHeight()) {
        Logger::log("ERROR CRectMapView::MakeRotatedImage selection (%d,%d)-(%d,%d) is not on the picture", 1,
                    static_cast<int>(s.left), static_cast<int>(s.top), static_cast<int>(s.right),
                    static_cast<int>(s.bottom));
        return nullptr;
    }
    const int n = screen->GetChannels();
    // The turned picture has h columns and w rows, as the indexing below expects.
    auto* turned = new Image(h, w, n);
    if (!turned->GetData()) {
        // On a failed allocation the image is released and the caller gets null.
        ReleaseImage(turned);
        Logger::log("ERROR CRectMapView::MakeRotatedImage Allocation error.", 1);
        return nullptr;
    }
    // Source column c, row r goes to column r, row w - 1 - c: the source's
    // right edge becomes the top row.
    for (int r = 0; r < h; ++r) {
        // With the selection at left 10, top 5 and 3 channels, row r starts (5 + r) * rowByte + 30
        // bytes into the screen.
        const unsigned char* row =
            screen->GetData() + static_cast<size_t>(s.top + r) * screen->GetRowByte() + static_cast<size_t>(s.left) * n;
        for (int c = 0; c < w; ++c) {
            // For w = 4, source column 0 lands in row 3 and source column 3 in row 0.
            unsigned char* out =
                turned->GetData() + static_cast<size_t>(w - 1 - c) * turned->GetRowByte() + static_cast<size_t>(r) * n;
            std::memcpy(out, row + static_cast<size_t>(c) * n, static_cast<size_t>(n));
        }
    }
    // The caller owns the new image.
    return turned;
}

void CRectMapView::OnRotatedImage()
{
    // MakeRotatedImage answers null when the screen or selection is unusable.
    OpenNumberedImageWindow("Rotated Image ", [this] { return MakeRotatedImage(); });
}

// ---- Mosaic grid -----------------------------------------------------------------------

void CRectMapView::OnMosaicStart()
{
    // Only one grid exists at a time; the command does nothing while a layout is open.
    if (m_mosaicLayout) return;
    // Without any world map, w and h stay 0 and SetDataSize refuses them below.
    WorldMap* map = m_worldMap ? m_worldMap : GetWorldMap();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0, h = 0;
    if (map) map->GetDataArea(x0, y0, x1, y1, w, h);
    auto* layout = new MosaicLayout();
    // An empty data area makes no mosaic (the layout logs why).
    if (!layout->SetDataSize(w, h, true) || !layout->SetTileCount(6)) {
        delete layout;
        return;
    }
    layout->ResetRows();
    // From here the view owns the layout until RemoveMosaicLayout deletes it.
    m_mosaicLayout = layout;
    layout->OpenMakerDialog(this);
    // Repaints so the new grid shows.
    if (m_hWnd) Invalidate(TRUE);
}

void CRectMapView::RemoveMosaicLayout()
{
    MosaicLayout* layout = m_mosaicLayout;
    if (!layout) return;
    // The pointer is cleared before the delete, so DrawMosaicLayout and the mouse code no longer
    // reach the layout.
    m_mosaicLayout = nullptr;
    // Capture is released only when a mosaic drag holds it for this view.
    if (m_mosaicDrag && m_hWnd && GetCapture() == this) ReleaseCapture();
    m_mosaicDrag = false;
    delete layout;
    if (m_hWnd) Invalidate(TRUE);
}

void CRectMapView::DrawMosaicLayout(CDC* dc)
{
    if (!dc || !m_mosaicLayout) return;
    int ox = 0, oy = 0;
    // The layout maps its data pixels onto the view with this scroll offset and zoom.
    GetOffset(ox, oy);
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    m_mosaicLayout->Draw(dc, ox, oy, zx, zy);
}

void CRectMapView::MosaicMouse(UINT message, CPoint client, int x, int y)
{
    MosaicLayout* layout = m_mosaicLayout;
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    // ConvertToDVWpoint answers in view pixels; the grid lives in data pixels.
    const int dataX = zx > 0.0f ? static_cast<int>(x / zx) : x;
    // At zoom 1.5 a view y of 300 becomes data row 200; a zoom of 0 or less leaves the coordinate
    // unchanged.
    const int dataY = zy > 0.0f ? static_cast<int>(y / zy) : y;
    switch (message) {
    case WM_LBUTTONDOWN: {
        // A press that hits no part of the grid starts no drag.
        const int hit = layout->HitTest(dataX, dataY);
        if (hit == MosaicLayout::kNothing) return;
        layout->SetDragTarget(hit);
        m_mosaicDrag = true;
        // Drag offsets are measured in client pixels from this press point.
        m_mosaicStart = m_mosaicLast = client;
        // Capture keeps moves and the release coming even when the mouse leaves the window.
        if (m_hWnd) SetCapture();
        return;
    }
    case WM_MOUSEMOVE: {
        if (!m_mosaicDrag) return;
        if (m_hWnd) {
            int ox = 0, oy = 0;
            GetOffset(ox, oy);
            CClientDC dc(this);
            OnPrepareDC(&dc);
            // The feedback gets both the previous and the current offset from the press point.
            layout->DrawDragFeedback(&dc, ox, oy, zx, zy, m_mosaicLast.x - m_mosaicStart.x,
                                     m_mosaicLast.y - m_mosaicStart.y, client.x - m_mosaicStart.x,
                                     client.y - m_mosaicStart.y);
        }
        // Updated after drawing so the next move passes this position as the previous one.
        m_mosaicLast = client;
        return;
    }
    case WM_LBUTTONUP: {
        if (!m_mosaicDrag) return;
        m_mosaicDrag = false;
        if (m_hWnd && GetCapture() == this) ReleaseCapture();
        // The total offset from the press is applied once, with the zoom to convert it.
        layout->ApplyDrag(zx, zy, client.x - m_mosaicStart.x, client.y - m_mosaicStart.y);
        // Clears the target so the next press starts with none.
        layout->SetDragTarget(MosaicLayout::kNothing);
        if (m_hWnd) Invalidate(TRUE);
        return;
    }
    default:
        return;
    }
}

// ---- Publishing ------------------------------------------------------------------------

void CRectMapView::OnViewInViewer()
{
    // These publishing handlers do nothing when there is no SuperManager.
    if (SuperManager* manager = GetSuperManager()) manager->ViewInViewer(this);
}

void CRectMapView::OnSetAsScreenSaver()
{
    if (SuperManager* manager = GetSuperManager()) manager->SetAsScreenSaver(this);
}

void CRectMapView::OnMakeQuickTimeTour()
{
    if (SuperManager* manager = GetSuperManager()) manager->MakeQuickTimeTour(this);
}

void CRectMapView::OnCreateWebTour()
{
    if (SuperManager* manager = GetSuperManager()) manager->CreateWebTour(this);
}

void CRectMapView::OnEmailPanorama()
{
    if (SuperManager* manager = GetSuperManager()) manager->EmailPanorama(this);
}
