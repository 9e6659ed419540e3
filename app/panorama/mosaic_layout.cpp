/*
 * Keeps the mosaic grid as an owned array of column boundaries in data pixels, plus a sky row, a
 * ground row and two optional marked tiles, and turns mouse input into changes of them. A view
 * calls HitTest on a data point and stores the result with SetDragTarget. It then passes the
 * screen move since the drag began to DrawDragFeedback while dragging and to ApplyDrag at the end;
 * both go through DragPosition, which converts the move to data pixels and clamps it. SetDataSize
 * must come before SetTileCount, because with no width stored every count is refused. Changes from
 * ApplyDrag and ApplyDialogSettings are pushed to the owned maker dialog or to the view.
 */
#include "app/panorama/mosaic_layout.h"

#include "app/panorama/mosaic_maker_dlg.h"
#include "app/panorama/rect_map_view.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/imgcore/ps_map.h"
#include "platform/win/gdi/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// The colour of both the dotted grid and the solid handle boxes in Draw.
constexpr COLORREF kRed = RGB(255, 0, 0);
// Handle box in data pixels: 20 wide, 6 high; hits within 10 columns of the
// column's middle and 3 rows of a line.
constexpr int kHandleHalfWidth = 10;
constexpr int kHandleHeight = 6;
constexpr int kLineSlack = 3;

// Scales before adding the offset and truncates toward zero: value 101 at zoom 0.5 with offset 10
// gives 50 + 10 = 60.
int ToScreen(int value, float zoom, int offset)
{
    return static_cast<int>(static_cast<float>(value) * zoom) + offset;
}

// The move of a drag in data pixels; the zoom is positive whenever a view
// draws the grid.
int DataMove(int screenMove, float zoom)
{
    // Division truncates toward zero, so at zoom 2 a move of 3 screen pixels is 1 data pixel and
    // -3 is -1; a zero or negative zoom passes the move through unscaled.
    return zoom > 0.0f ? static_cast<int>(static_cast<float>(screenMove) / zoom) : screenMove;
}

}  // namespace

// Frees the boundaries and closes the maker dialog as CloseMakerDialog does, but does not call
// back into the view.
MosaicLayout::~MosaicLayout()
{
    delete[] m_boundaries;
    m_boundaries = nullptr;
    // The member is cleared before the window is destroyed, so the layout never holds a pointer to
    // a deleted dialog.
    CMosaicMakerDlg* dialog = m_makerDialog;
    m_makerDialog = nullptr;
    if (dialog) {
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
    }
}

// Example: width 600 gives 30000 / 600 = 50 percent; width 6000 gives 5, raised to 10; width 200
// gives 150, cut to 100.
bool MosaicLayout::SetDataSize(int width, int height, bool setResolution)
{
    if (width <= 0 || height <= 0) {
        Logger::log("ERROR MosaicLayout::SetDataSize empty data area %dx%d", 1, width, height);
        return false;
    }
    m_dataWidth = width;
    m_dataHeight = height;
    if (setResolution) m_resolutionPercent = std::clamp(30000 / width, 10, 100);
    return true;
}

void MosaicLayout::SetResolutionPercent(int percent)
{
    m_resolutionPercent = percent;
}

// Example with a data width of 1000 and n = 4: a step of 250 gives 0, 250, 500, 750, 1000, and the
// last boundary is then set to 999 so the grid ends on the last data column; with width 1003 the
// last becomes 1002, and the final column takes the remainder.
bool MosaicLayout::SetTileCount(int n)
{
    // Checked first, so asking for the current count is a no-op that reports no change and logs
    // nothing.
    if (n == GetTileCount()) return false;
    // The cap of width / 2 keeps the step at two or more (width 9 allows at most 4 tiles, step 2);
    // a width of 0 refuses every n.
    if (n < 1 || n > m_dataWidth / 2) {
        Logger::log("ERROR MosaicLayout::SetTileCount %d tiles do not fit a width of %d", 1, n, m_dataWidth);
        return false;
    }
    // An allocation failure is logged and then thrown as bad_alloc, and the old boundaries stay
    // untouched.
    auto* boundaries = new (std::nothrow) int32_t[static_cast<size_t>(n) + 1];
    if (!boundaries) {
        Logger::log("ERROR MosaicLayout::SetTileCount Allocation error.", 1);
        throw std::bad_alloc();
    }
    const int step = m_dataWidth / n;
    for (int i = 0; i <= n; ++i) boundaries[i] = i * step;
    boundaries[n] = m_dataWidth - 1;
    // The old array is freed only after the new one is complete.
    delete[] m_boundaries;
    m_boundaries = boundaries;
    m_boundaryCount = n + 1;
    // Marked tiles beyond the new last column move onto it; an unmarked tile of -1 stays -1.
    if (m_skyTile >= n) m_skyTile = n - 1;
    if (m_groundTile >= n) m_groundTile = n - 1;
    return true;
}

// Places the lines a quarter of the height in from each edge: height 400 gives sky 100 and ground
// 300.
void MosaicLayout::ResetRows()
{
    m_skyRow = m_dataHeight / 4;
    m_groundRow = m_dataHeight - m_dataHeight / 4;
}

void MosaicLayout::SetRows(int sky, int ground)
{
    m_skyRow = sky;
    m_groundRow = ground;
}

// The distance from the first boundary to the last, e.g. 999 for boundaries 0..999; 0 before any
// grid exists.
int MosaicLayout::GetSpanWidth() const
{
    return m_boundaryCount > 0 ? m_boundaries[m_boundaryCount - 1] - m_boundaries[0] : 0;
}

// ---- Drawing --------------------------------------------------------------------------

void MosaicLayout::DrawHandle(CDC* dc, int middle, int row, bool above, int offsetX, int offsetY, float zoomX,
                              float zoomY) const
{
    // The box is built in data pixels and converted corner by corner, so it grows with the zoom;
    // the fifth point repeats the first to close the outline.
    const int left = ToScreen(middle - kHandleHalfWidth, zoomX, offsetX);
    const int right = ToScreen(middle + kHandleHalfWidth, zoomX, offsetX);
    const int near = ToScreen(row, zoomY, offsetY);
    // above puts the box on the sky side (rows row-6..row), otherwise on the ground side.
    const int far = ToScreen(above ? row - kHandleHeight : row + kHandleHeight, zoomY, offsetY);
    const POINT box[5] = {{left, near}, {left, far}, {right, far}, {right, near}, {left, near}};
    dc->Polyline(box, 5);
}

void MosaicLayout::Draw(CDC* dc, int offsetX, int offsetY, float zoomX, float zoomY) const
{
    // Fewer than two boundaries means there is no column to draw.
    if (!dc || m_boundaryCount < 2) return;
    CPen dotted(PS_DOT, 1, kRed);
    CPen* old = dc->SelectObject(&dotted);
    const int sky = ToScreen(m_skyRow, zoomY, offsetY);
    const int ground = ToScreen(m_groundRow, zoomY, offsetY);
    // Each boundary is a dotted vertical from the sky row down to the ground row.
    for (int i = 0; i < m_boundaryCount; ++i) {
        const int x = ToScreen(m_boundaries[i], zoomX, offsetX);
        dc->MoveTo(x, sky);
        dc->LineTo(x, ground);
    }
    // The sky and ground lines span only from the first boundary to the last, not the whole data
    // width.
    const int first = ToScreen(m_boundaries[0], zoomX, offsetX);
    const int last = ToScreen(m_boundaries[m_boundaryCount - 1], zoomX, offsetX);
    dc->MoveTo(first, sky);
    dc->LineTo(last, sky);
    dc->MoveTo(first, ground);
    dc->LineTo(last, ground);
    CPen solid(PS_SOLID, 2, kRed);
    dc->SelectObject(&solid);
    // A handle is drawn only for a marked tile that is switched on and still names a column of the
    // current grid.
    if (m_skyOn && HasTile(m_skyTile))
        DrawHandle(dc, ColumnMiddle(m_skyTile), m_skyRow, true, offsetX, offsetY, zoomX, zoomY);
    if (m_groundOn && HasTile(m_groundTile))
        DrawHandle(dc, ColumnMiddle(m_groundTile), m_groundRow, false, offsetX, offsetY, zoomX, zoomY);
    // The old pen goes back before the two local pens are destroyed at the end of the function.
    dc->SelectObject(old);
}

// ---- Hits and drags -------------------------------------------------------------------

int MosaicLayout::HitTest(int x, int y) const
{
    // Tests run in priority order: sky handle, ground handle, sky line, ground line, then
    // boundaries, so a handle wins over the line it sits on.
    if (m_boundaryCount < 1) return kNothing;
    // The sky hit area matches the box Draw puts above the sky row: rows skyRow-6..skyRow and 10
    // columns either side of the column's middle.
    if (m_skyOn && HasTile(m_skyTile) && y >= m_skyRow - kHandleHeight && y <= m_skyRow &&
        std::abs(x - ColumnMiddle(m_skyTile)) <= kHandleHalfWidth)
        return kSkyHandle;
    if (m_groundOn && HasTile(m_groundTile) && y >= m_groundRow && y <= m_groundRow + kHandleHeight &&
        std::abs(x - ColumnMiddle(m_groundTile)) <= kHandleHalfWidth)
        return kGroundHandle;
    const int first = m_boundaries[0], last = m_boundaries[m_boundaryCount - 1];
    if (std::abs(y - m_skyRow) <= kLineSlack && x >= first && x <= last) return kSkyLine;
    if (std::abs(y - m_groundRow) <= kLineSlack && x >= first && x <= last) return kGroundLine;
    // Boundaries are tried from left to right, so when two lie within 3 columns of x the lower
    // index wins; boundaries 0 and 250 with x = 252 return 1.
    for (int i = 0; i < m_boundaryCount; ++i)
        if (std::abs(x - m_boundaries[i]) <= kLineSlack) return i;
    return kNothing;
}

int MosaicLayout::DragPosition(float zoomX, float zoomY, int dx, int dy) const
{
    // Example at zoom 2: dragging boundary 1 of 0, 250, 500 by 600 screen pixels moves it 300 data
    // pixels to 550, which is clamped to 499 so it stays left of its right neighbour.
    const int mx = DataMove(dx, zoomX), my = DataMove(dy, zoomY);
    switch (m_dragTarget) {
    // A handle's result is the moved column middle, unclamped; ApplyDrag and DrawDragFeedback
    // treat a result below zero as no position.
    case kGroundHandle:
        return HasTile(m_groundTile) ? ColumnMiddle(m_groundTile) + mx : -1;
    case kSkyHandle:
        return HasTile(m_skyTile) ? ColumnMiddle(m_skyTile) + mx : -1;
    case kGroundLine:
        // The ground row stays below the sky row and inside the data; max keeps the range valid
        // when the sky row already sits at the bottom.
        return std::clamp(m_groundRow + my, m_skyRow + 1, std::max(m_skyRow + 1, m_dataHeight - 1));
    case kSkyLine:
        // The sky row stays above the ground row and at or below row 0; max keeps the range valid
        // when the ground row is 0.
        return std::clamp(m_skyRow + my, 0, std::max(0, m_groundRow - 1));
    default:
        break;
    }
    // Any other target is a boundary index; kNothing and stale indices give -1.
    const int i = m_dragTarget;
    if (i < 0 || i >= m_boundaryCount) return -1;
    // The end boundaries may reach the data edges, while inner ones stop one column short of each
    // neighbour, which keeps the boundaries strictly increasing.
    const int low = i == 0 ? 0 : m_boundaries[i - 1] + 1;
    const int high = i == m_boundaryCount - 1 ? m_dataWidth - 1 : m_boundaries[i + 1] - 1;
    return std::clamp(m_boundaries[i] + mx, low, std::max(low, high));
}

// Columns are half-open: with boundaries 0, 250, 500, x = 250 is column 1 and x = 500 (the last
// boundary) gives -1.
int MosaicLayout::ColumnAt(int x) const
{
    for (int i = 0; i + 1 < m_boundaryCount; ++i)
        if (m_boundaries[i] <= x && x < m_boundaries[i + 1]) return i;
    return -1;
}

void MosaicLayout::ApplyDrag(float zoomX, float zoomY, int dx, int dy)
{
    const int position = DragPosition(zoomX, zoomY, dx, dy);
    // Invalid targets and negative handle positions stop here, so the default case below only sees
    // a valid boundary index.
    if (position < 0) return;
    bool changed = false;
    switch (m_dragTarget) {
    case kSkyHandle:
    case kGroundHandle: {
        // A handle snaps to whichever column holds the moved middle; off the grid, the tile stays
        // where it was.
        const int column = ColumnAt(position);
        int32_t& tile = m_dragTarget == kSkyHandle ? m_skyTile : m_groundTile;
        if (column >= 0 && column != tile) {
            tile = column;
            changed = true;
        }
        break;
    }
    case kSkyLine:
        changed = position != m_skyRow;
        m_skyRow = position;
        break;
    case kGroundLine:
        changed = position != m_groundRow;
        m_groundRow = position;
        break;
    default:
        changed = position != m_boundaries[m_dragTarget];
        m_boundaries[m_dragTarget] = position;
        break;
    }
    // Only a real change calls Refresh, which shows the preview pane or creates it if there is
    // none.
    if (changed && m_makerDialog) m_makerDialog->Refresh();
}

void MosaicLayout::DrawDragFeedback(CDC* dc, int offsetX, int offsetY, float zoomX, float zoomY, int x1, int y1,
                                    int x2, int y2) const
{
    if (!dc || m_boundaryCount < 2) return;
    // Called with the previous and the current move: drawing at the previous one inverts that
    // figure back, and drawing at the current one shows the new figure.
    const int positions[2] = {DragPosition(zoomX, zoomY, x1, y1), DragPosition(zoomX, zoomY, x2, y2)};
    if (positions[0] < 0 && positions[1] < 0) return;
    // Inverting: drawing the same figure twice gives the screen back.
    const int oldRop = dc->SetROP2(R2_NOT);
    // The colour does not matter under R2_NOT, which only inverts the pixels the pen touches.
    CPen pen(PS_SOLID, 1, 0);
    CPen* oldPen = dc->SelectObject(&pen);
    const int first = m_boundaries[0], last = m_boundaries[m_boundaryCount - 1];
    for (int position : positions) {
        if (position < 0) continue;
        switch (m_dragTarget) {
        case kSkyHandle:
            // Handle feedback uses the raw moved middle, not the column it would snap to.
            DrawHandle(dc, position, m_skyRow, true, offsetX, offsetY, zoomX, zoomY);
            break;
        case kGroundHandle:
            DrawHandle(dc, position, m_groundRow, false, offsetX, offsetY, zoomX, zoomY);
            break;
        case kSkyLine:
        case kGroundLine: {
            const int y = ToScreen(position, zoomY, offsetY);
            dc->MoveTo(ToScreen(first, zoomX, offsetX), y);
            dc->LineTo(ToScreen(last, zoomX, offsetX), y);
            break;
        }
        default: {
            const int x = ToScreen(position, zoomX, offsetX);
            dc->MoveTo(x, ToScreen(m_skyRow, zoomY, offsetY));
            dc->LineTo(x, ToScreen(m_groundRow, zoomY, offsetY));
            break;
        }
        }
    }
    // The pen and the raster mode are restored in reverse order of setting.
    dc->SelectObject(oldPen);
    dc->SetROP2(oldRop);
}

// ---- The maker dialog -----------------------------------------------------------------

void MosaicLayout::OpenMakerDialog(CRectMapView* view)
{
    // The view is stored even when the dialog already exists, so the latest view gets later
    // invalidations and the removal call.
    m_view = view;
    if (m_makerDialog) return;
    // The templates must exist before Create looks up kTemplateId.
    RegisterMosaicResources();
    auto* dialog = new CMosaicMakerDlg();
    // The layout is set before Create so that OnInitDialog can already show the resolution.
    dialog->SetLayout(this);
    if (!dialog->Create(CMosaicMakerDlg::kTemplateId, view)) {
        Logger::log("ERROR MosaicLayout::OpenMakerDialog the maker dialog cannot be created", 1);
        // On failure m_makerDialog stays null, and a later call tries again.
        delete dialog;
        return;
    }
    m_makerDialog = dialog;
    dialog->ShowWindow(SW_SHOW);
    // Refresh makes the preview pane next to the newly shown dialog.
    dialog->Refresh();
}

void MosaicLayout::ApplyDialogSettings()
{
    if (!m_makerDialog) return;
    // SetTileCount reports true only for an accepted new count.
    bool changed = SetTileCount(m_makerDialog->GetTileCount());
    const bool sky = m_makerDialog->IsSkyChecked();
    if (sky != m_skyOn) {
        // A tile switched on without a position goes to boundaryCount / 2: four tiles have five
        // boundaries, so it becomes tile 2.
        if (sky && m_skyTile < 0) m_skyTile = m_boundaryCount / 2;
        m_skyOn = sky;
        changed = true;
    }
    const bool ground = m_makerDialog->IsGroundChecked();
    if (ground != m_groundOn) {
        if (ground && m_groundTile < 0) m_groundTile = m_boundaryCount / 2;
        m_groundOn = ground;
        changed = true;
    }
    // The view is repainted only when something changed and its window still exists.
    if (changed && m_view && m_view->GetSafeHwnd()) m_view->Invalidate(TRUE);
}

void MosaicLayout::CloseMakerDialog()
{
    // The member is cleared before the window goes, as in the destructor.
    CMosaicMakerDlg* dialog = m_makerDialog;
    m_makerDialog = nullptr;
    if (dialog) {
        if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
        delete dialog;
    }
    // The view deletes this layout: nothing of it may be touched afterwards.
    if (m_view) m_view->RemoveMosaicLayout();
}

bool MosaicLayout::BackgroundSize(int width, int& w, int& h) const
{
    // 64-bit products keep width times percent from overflowing; 6000 x 1500 at 50 percent gives
    // 3000 x 750.
    w = static_cast<int>(int64_t{m_dataWidth} * m_resolutionPercent / 100);
    h = static_cast<int>(int64_t{m_dataHeight} * m_resolutionPercent / 100);
    if (w <= 0 || h <= 0) {
        Logger::log("ERROR MosaicLayout::MakeBackground no data area at %d%%", 1, m_resolutionPercent);
        return false;
    }
    // A requested width keeps the aspect: 3000 x 750 scaled to width 300 gives h = 750 x 0.1 = 75.
    if (width > 0) {
        h = static_cast<int>(h * (static_cast<double>(width) / w));
        w = width;
        if (h <= 0) {
            Logger::log("ERROR MosaicLayout::MakeBackground width %d leaves no rows", 1, width);
            return false;
        }
    }
    return true;
}

Image* MosaicLayout::MakeBackground(int width) const
{
    int w = 0, h = 0;
    if (!BackgroundSize(width, w, h)) return nullptr;
    // One three-channel image of the computed size; its data is null when memory runs out.
    auto* image = new Image(w, h, 3);
    if (!image->GetData()) {
        ReleaseImage(image);
        Logger::log("ERROR MosaicLayout::MakeBackground Allocation error.", 1);
        return nullptr;
    }
    FillEmptyPixels(image, kBaseFill);
    // The columns from two thirds of the width to the end get the second colour: with w = 300
    // these are columns 200..299.
    const int from = 2 * w / 3;
    for (int y = 0; y < h; ++y) {
        // Rows are addressed through GetRowByte, so any padding at the end of a row is skipped.
        unsigned char* p = image->GetData() + static_cast<size_t>(y) * image->GetRowByte() + static_cast<size_t>(from) * 3;
        for (int x = from; x < w; ++x, p += 3) {
            p[0] = 128;
            p[1] = 128;
            p[2] = 1;
        }
    }
    return image;
}
