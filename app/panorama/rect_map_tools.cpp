// The rect-map view's mouse, key and tool commands: the crop selection, the
// hand tool, bitmap objects, the perspective tool's outline and centre, the
// context menus and the final-map-only command states. Rolling and leveling
// live in rect_map_leveling.cpp, the perspective picture in
// rect_map_perspective.cpp, zoom and printing in rect_map_print.cpp.
#include "app/panorama/rect_map_tools.h"
#include "app/panorama/rect_map_view.h"
#include "app/views/image_size_dlg.h"

#include "app/manager/tool_state.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "viewkit/printing.h"
#include "worldmap/bmp_layer.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr UINT kCropCursorVertical = 239;
constexpr UINT kCropCursorHorizontal = 168;
constexpr UINT kCropCursorMove = 245;
constexpr int kGlobalGroup = 33000;
constexpr int kHandTool = 33000;
constexpr int kCropTool = 33001;
constexpr int kMoveObjectTool = 33002;
constexpr int kDeleteObjectTool = 33003;

}  // namespace

// ---- RubberRect ------------------------------------------------------------------------

void RubberRect::Init(const RECT& bounds, int offsetX, int offsetY, const RECT& rect, bool inverted)
{
    // The bounds limit every later pointer position, while the offsets are added only when
    // drawing, so the rectangle itself stays in the caller's coordinates. All values are stored as
    // 16-bit integers.
    m_minX = static_cast<int16_t>(bounds.left);
    m_maxX = static_cast<int16_t>(bounds.right);
    m_minY = static_cast<int16_t>(bounds.top);
    m_maxY = static_cast<int16_t>(bounds.bottom);
    m_offsetX = static_cast<int16_t>(offsetX);
    m_offsetY = static_cast<int16_t>(offsetY);
    m_left = static_cast<int16_t>(rect.left);
    m_right = static_cast<int16_t>(rect.right);
    m_top = static_cast<int16_t>(rect.top);
    m_bottom = static_cast<int16_t>(rect.bottom);
    m_flags = inverted ? kInverted : 0;
    // An empty rect such as {0,0,-1,-1} has right below left and leaves kExists clear, so the next
    // Begin starts a fresh outline instead of grabbing a handle.
    if (m_right >= m_left && m_bottom >= m_top) m_flags |= kExists;
    // Zone 0 means no handle is grabbed, and Drag ignores the pointer until Begin sets a zone.
    m_zone = 0;
}

// Maps a point to a 3x3 grid numbered 1 to 9 row by row: column 0, 1 or 2 means near the left
// edge, inside, or near the right edge, and rows work the same way. A point in the middle gives
// 1*3+1+1 = 5, and the top-left corner gives 0*3+0+1 = 1. The result is 0 when no rectangle exists
// or the point lies outside.
int RubberRect::HitTest(int x, int y) const
{
    if (!(m_flags & kExists)) return 0;
    auto band = [](int v, int lo, int hi) {
        // The edge tests run before the interior test, so a point within kGrip of an edge counts
        // as that edge even inside the rectangle. On a narrow rectangle the left or top edge wins
        // when both edges are in reach.
        if (std::abs(v - lo) <= kGrip) return 0;
        if (std::abs(v - hi) <= kGrip) return 2;
        if (v > lo && v < hi) return 1;
        return -1;
    };
    const int column = band(x, m_left, m_right);
    const int row = band(y, m_top, m_bottom);
    if (column < 0 || row < 0) return 0;
    return row * 3 + column + 1;
}

void RubberRect::Begin(int x, int y, int zone)
{
    // The std::max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    x = std::clamp<int>(x, m_minX, std::max(m_minX, m_maxX));
    y = std::clamp<int>(y, m_minY, std::max(m_minY, m_maxY));
    // With no rectangle yet, both corners start at the press point and Drag moves only the second
    // corner.
    if (!(m_flags & kExists)) {
        m_x0 = m_x1 = static_cast<int16_t>(x);
        m_y0 = m_y1 = static_cast<int16_t>(y);
        m_flags |= kDrawing;
        m_zone = 0;
        return;
    }
    m_zone = static_cast<int16_t>(zone);
    if (zone == 0) return;  // a press away from the outline grabs nothing
    // The working corners start from the existing edges, and the press point is kept so that a
    // move can be measured from it.
    m_x0 = m_left;
    m_x1 = m_right;
    m_y0 = m_top;
    m_y1 = m_bottom;
    m_anchorX = static_cast<int16_t>(x);
    m_anchorY = static_cast<int16_t>(y);
    m_flags |= kMoving;
}

void RubberRect::SetExtentLimit(int dx, int dy)
{
    // A negative extent becomes 0, and an extent too large for 16 bits is capped at 32767. Both
    // axes are limited from now on.
    m_extentX = static_cast<int16_t>(std::clamp(dx, 0, 32767));
    m_extentY = static_cast<int16_t>(std::clamp(dy, 0, 32767));
    m_flags |= kLimitX | kLimitY;
}

void RubberRect::Drag(int x, int y)
{
    x = std::clamp<int>(x, m_minX, std::max(m_minX, m_maxX));
    y = std::clamp<int>(y, m_minY, std::max(m_minY, m_maxY));
    // A free edge stays within the extent of the edge it is anchored to.
    auto limitX = [this](int v, int anchor) {
        // With an extent of 200 and an anchor at 300, the edge stays between 100 and 500.
        return (m_flags & kLimitX) ? std::clamp(v, anchor - m_extentX, anchor + m_extentX) : v;
    };
    auto limitY = [this](int v, int anchor) {
        return (m_flags & kLimitY) ? std::clamp(v, anchor - m_extentY, anchor + m_extentY) : v;
    };
    // A new outline is being drawn: only the second corner follows the pointer, limited against
    // the first.
    if (m_flags & kDrawing) {
        m_x1 = static_cast<int16_t>(limitX(x, m_x0));
        m_y1 = static_cast<int16_t>(limitY(y, m_y0));
        return;
    }
    // Without a grabbed zone, a press away from the outline leads to no change at all.
    if (!(m_flags & kMoving) || m_zone == 0) return;
    // Zone 5 shifts the whole rectangle. The offset is measured from the original edges and
    // clamped so that no edge leaves the bounds. With left=10, right=60 and bounds 0..100, a drag
    // of +70 is cut to 40, giving 50..100.
    if (m_zone == 5) {
        const int dx = std::clamp(x - m_anchorX, m_minX - m_left, m_maxX - m_right);
        const int dy = std::clamp(y - m_anchorY, m_minY - m_top, m_maxY - m_bottom);
        m_x0 = static_cast<int16_t>(m_left + dx);
        m_x1 = static_cast<int16_t>(m_right + dx);
        m_y0 = static_cast<int16_t>(m_top + dy);
        m_y1 = static_cast<int16_t>(m_bottom + dy);
        return;
    }
    // In the other zones, column 0 moves the left edge and column 2 the right edge; the middle
    // column and row leave their axis alone. Zone 2 therefore moves only the top edge and zone 4
    // only the left edge. Edges may cross; Current reorders them.
    const int column = (m_zone - 1) % 3;
    const int row = (m_zone - 1) / 3;
    if (column == 0) m_x0 = static_cast<int16_t>(limitX(x, m_x1));
    if (column == 2) m_x1 = static_cast<int16_t>(limitX(x, m_x0));
    if (row == 0) m_y0 = static_cast<int16_t>(limitY(y, m_y1));
    if (row == 2) m_y1 = static_cast<int16_t>(limitY(y, m_y0));
}

RECT RubberRect::Current() const
{
    // Normalises the two corners so that left is never greater than right, even after a drag has
    // crossed them.
    return RECT{std::min(m_x0, m_x1), std::min(m_y0, m_y1), std::max(m_x0, m_x1), std::max(m_y0, m_y1)};
}

void RubberRect::Draw(CDC* dc) const
{
    // Nothing is drawn unless IsDrawing() reports true.
    if (!dc || !IsDrawing()) return;
    const RECT r = Current();
    // The R2_NOT raster operation inverts the pixels, so drawing the same outline twice restores
    // the picture.
    const int oldRop = dc->SetROP2(R2_NOT);
    CGdiObject* oldBrush = dc->SelectStockObject(NULL_BRUSH);
    // Rectangle leaves out its right and bottom coordinates, so the +1 makes the outline include
    // the last pixel of the inclusive rect.
    dc->Rectangle(r.left + m_offsetX, r.top + m_offsetY, r.right + m_offsetX + 1, r.bottom + m_offsetY + 1);
    if (oldBrush) dc->SelectObject(static_cast<CBrush*>(oldBrush));
    dc->SetROP2(oldRop);
}

// ---- Perspective arithmetic ------------------------------------------------------------

namespace perspective {

RECT MirrorAboutCentre(const RECT& region, double centreX, double centreY)
{
    // On each axis where the centre lies more than 3 pixels from the region's middle, the region
    // is widened to be symmetric about the centre. With left=0, right=100 and centreX=30, half =
    // max(30,70) = 70, giving -40..100. The result can reach past the original bounds.
    RECT out = region;
    const double midX = 0.5 * (region.left + region.right);
    const double midY = 0.5 * (region.top + region.bottom);
    if (std::abs(centreX - midX) > 3.0) {
        const double half = std::max(centreX - region.left, region.right - centreX);
        out.left = static_cast<LONG>(std::lround(centreX - half));
        out.right = static_cast<LONG>(std::lround(centreX + half));
    }
    if (std::abs(centreY - midY) > 3.0) {
        const double half = std::max(centreY - region.top, region.bottom - centreY);
        out.top = static_cast<LONG>(std::lround(centreY - half));
        out.bottom = static_cast<LONG>(std::lround(centreY + half));
    }
    return out;
}

RECT NarrowTo(const RECT& region, int limit)
{
    // Cuts the region centrally down to at most limit pixels on each axis, using inclusive
    // extents. With left=0 and right=99 (w=100) and a limit of 60, the result is 20..79. A limit
    // below 1 returns the region unchanged.
    RECT out = region;
    if (limit < 1) return out;
    const int w = region.right - region.left + 1;
    const int h = region.bottom - region.top + 1;
    if (w > limit) {
        out.left = region.left + (w - limit) / 2;
        out.right = out.left + limit - 1;
    }
    if (h > limit) {
        out.top = region.top + (h - limit) / 2;
        out.bottom = out.top + limit - 1;
    }
    return out;
}

void ProjectedSize(const RECT& region, double centreX, double centreY, int equatorRow, int W, int maxW, int maxH,
                   int& width, int& height)
{
    // r is the radius of a cylinder whose circumference is W pixels. Horizontal offsets are shrunk
    // by the cosine of the latitude of the region's middle row, measured from equatorRow. Angles
    // are clamped to ±kAngleLimit so that tan stays finite.
    const double r = W / (2.0 * 3.14159265358979323846);
    auto limit = [](double a) { return std::clamp(a, -kAngleLimit, kAngleLimit); };
    const double middleLatitude = (0.5 * (region.top + region.bottom) - equatorRow) / r;
    const double c = std::cos(middleLatitude);
    const double a = limit((region.left - centreX) / r * c);
    const double b = limit((region.right - centreX) / r * c);
    const double a2 = limit((region.top - centreY) / r);
    const double b2 = limit((region.bottom - centreY) / r);
    // With W=3600 (r ≈ 573), centreX=1000 and a region from 500 to 1500 on the equator, a = -0.873
    // and b = 0.873. If neither angle reaches the limit, width = 573*2.38 ≈ 1365, capped by maxW.
    width = static_cast<int>(std::min<double>(std::abs(r * (std::tan(b) - std::tan(a))), maxW));
    height = static_cast<int>(std::min<double>(std::abs(r * (std::tan(b2) - std::tan(a2))), maxH));
}

RECT CutRect(const RECT& region, double centreX, double centreY, int renderedW, int renderedH, int width, int height)
{
    // Picks a width-by-height window at a corner of the rendered picture. The right part is kept
    // when the centre lies left of or on the region's middle, otherwise the left part; the same
    // choice is made between bottom and top. With renderedW=800 and width=500, keeping the right
    // part gives 300..800.
    RECT out{};
    const bool keepRight = centreX <= 0.5 * (region.left + region.right);
    const bool keepBottom = centreY <= 0.5 * (region.top + region.bottom);
    out.left = keepRight ? renderedW - width : 0;
    out.right = out.left + width;  // exclusive
    out.top = keepBottom ? renderedH - height : 0;
    out.bottom = out.top + height;
    return out;
}

}  // namespace perspective

// ---- Message map and command states ----------------------------------------------------

const win::MessageMap* CRectMapView::ToolMessageMap() const
{
    // The map is built once, on the first call, with CScrollView's map as its base. Several ids
    // share OnUpdateFinalOnly, so they are enabled only for a final panorama.
    static const win::MessageMap map(
        CScrollView::GetMessageMap(),
        {
            win::on::Command(kSelectCropCommand, &CRectMapView::OnSelectCropRegion),
            win::on::Command(kCropToolCommand, &CRectMapView::OnCropTool),
            win::on::UpdateUI(kCropToolCommand, &CRectMapView::OnUpdateCropTool),
            win::on::UpdateUI(kCropCommand, &CRectMapView::OnUpdateCrop),
            win::on::Command(kPerspectiveToolCommand, &CRectMapView::OnPerspectiveTool),
            win::on::Command(kPerspectiveViewCommand, &CRectMapView::OnCreatePerspectiveView),
            win::on::Command(kRollCommand, &CRectMapView::OnHorizontalRolling),
            win::on::UpdateUI(32794, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32860, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32861, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32889, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(33138, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32877, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32873, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(33135, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(32800, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(33113, &CRectMapView::OnUpdateFinalOnly),
            win::on::UpdateUI(33111, &CRectMapView::OnUpdateFinalOnly),
            win::on::CommandRange(32801, 32806, &CRectMapView::OnZoomTable),
            win::on::CommandRange(32813, 32815, &CRectMapView::OnZoomWindowCommand),
            win::on::Command(32831, &CRectMapView::ZoomToFit),
            win::on::Command(kZoomDialogCommand, &CRectMapView::OpenZoomDialog),
            win::on::CommandRange(32791, 32792, &CRectMapView::OnZoomWindowCommand),
            win::on::Command(57607, &CRectMapView::TogglePrintLayout),
            win::on::Command(32811, &CRectMapView::TogglePrintLayout),
            win::on::CommandRange(32810, 32810, &CRectMapView::OnLayoutCommand),
            win::on::Command(32812, &CRectMapView::OnPrinterSetup),
            win::on::CommandRange(32890, 32895, &CRectMapView::OnLayoutCommand),
            win::on::Command(32816, &CRectMapView::OnPageImages),
            win::on::Command(57634, &CRectMapView::OnCopy),
            win::on::Command(32888, &CRectMapView::OnWebPrint),
            win::on::UpdateUI(32888, &CRectMapView::OnUpdateWebPrint),
        });
    return &map;
}

void CRectMapView::OnUpdateFinalOnly(CCmdUI* ui)
{
    // Enables the command only when IsFinal() is true.
    if (ui) ui->Enable(IsFinal());
}

void CRectMapView::OnUpdateCropTool(CCmdUI* ui)
{
    if (!ui) return;
    ui->Enable(IsFinal());
    // The check mark follows whether the crop tool is the current tool.
    ui->SetCheck(GetCurrentTool() == kCropTool ? 1 : 0);
}

void CRectMapView::OnUpdateCrop(CCmdUI* ui)
{
    // The Crop command's label toggles with the cropped mode bit; its enabled state is not set
    // here.
    if (ui) ui->SetText((m_mode & cropped) ? "Undo Cropping" : "Crop");
}

void CRectMapView::OnSelectCropRegion()
{
    // The command is ignored unless the panorama is final. The perspective, roll and level modes
    // are all ended before the crop tool is selected.
    if (!IsFinal()) return;
    EndPerspectiveTool();
    m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
    SetCurrentTool(kGlobalGroup, kCropTool);
}

void CRectMapView::OnCropTool()
{
    // Toggles the crop tool, falling back to the hand tool when the crop tool is switched off.
    if (GetCurrentTool() == kCropTool)
        ResetCurrentTool(kHandTool);
    else
        SetCurrentTool(kGlobalGroup, kCropTool);
}

void CRectMapView::OnPerspectiveTool()
{
    // A second invocation ends the tool, so the command works as a toggle.
    if (m_mode & perspectiveTool) {
        EndPerspectiveTool();
        return;
    }
    // On an uncropped map, an existing crop selection is removed before perspective mode starts. A
    // client DC is passed when a window exists, otherwise null.
    if (!(m_mode & cropped) && HasSelectionRect()) {
        if (m_hWnd) {
            CClientDC dc(this);
            RemoveSelectionRect(&dc);
        } else {
            RemoveSelectionRect(nullptr);
        }
    }
    ResetCurrentTool(kHandTool);
    m_mode |= perspectiveTool;
}

void CRectMapView::EndPerspectiveTool()
{
    // A region that was set is dropped: the perspective rect returns to the whole selection rect
    // and the centre is freed.
    if (m_mode & perspectiveRegion) {
        m_perspectiveRect = *GetWndSelRect();
        delete m_regionCentre;
        m_regionCentre = nullptr;
        m_mode &= static_cast<uint16_t>(~perspectiveRegion);
        if (m_hWnd) Invalidate(TRUE);
    }
    // The outline and the tool flag are always cleared. A second call finds both pointers null and
    // both flags clear, so it changes nothing.
    delete m_regionOutline;
    m_regionOutline = nullptr;
    m_mode &= static_cast<uint16_t>(~perspectiveTool);
}

void CRectMapView::OnHorizontalRolling()
{
    // Rolling can only be switched on for a full-circle panorama; otherwise the flag is cleared.
    if (IsFullCircle())
        m_mode |= rollTool;
    else
        m_mode &= static_cast<uint16_t>(~rollTool);
}

// ---- Mouse -----------------------------------------------------------------------------

void CRectMapView::OnLButtonDown(UINT flags, CPoint point)
{
    // Dispatch order: print layout, mosaic layout, roll or level, perspective, then the current
    // tool. The tools get view coordinates x and y, but the hand tool gets the raw client point,
    // since panning works in scroll positions.
    CPoint client = point;
    int x = 0, y = 0;
    ConvertToDVWpoint(client, x, y);
    if (m_printLayout) {
        LayoutMouse(WM_LBUTTONDOWN, flags, x, y);
        return;
    }
    if (m_mosaicLayout) {  // the mosaic layout handles its own mouse
        MosaicMouse(WM_LBUTTONDOWN, point, x, y);
        return;
    }
    // Roll and level respond only when the map is not final, the reverse of the crop tool.
    if ((m_mode & (rollTool | levelTool)) && !IsFinal()) {
        if (m_hWnd) SetCapture();
        if (m_mode & rollTool)
            RollButtonDown();
        else
            LevelButtonDown(x, y);
        MouseDown(x, y);
        return;
    }
    if (m_mode & perspectiveTool) {
        PerspectiveButtonDown(x, y);
        return;
    }
    switch (GetCurrentTool()) {
    case kCropTool:
        CropButtonDown(flags, x, y);
        break;
    case kMoveObjectTool:
        InitMoveObj(x, y);
        break;
    case kHandTool:
        PanButtonDown(point);
        break;
    default:
        break;
    }
}

void CRectMapView::CropButtonDown(UINT flags, int x, int y)
{
    // Cropping needs a final map; otherwise the hand tool is restored and the press is dropped.
    if (!IsFinal()) {
        ResetCurrentTool(kHandTool);
        return;
    }
    EndPerspectiveTool();
    m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
    // If the map is already cropped, OnCrop runs before a new selection starts.
    if (m_mode & cropped) OnCrop();
    // Shift or Ctrl switches to free selection. The bit stays set until a double click with the
    // crop tool clears it.
    if (flags & (MK_SHIFT | MK_CONTROL)) m_stateBits |= kFreeSelection;
    const bool forceFull = IsFullCircle() && !(m_stateBits & kFreeSelection);
    // Only a first selection is forced to start at column 0. A press on an existing selection
    // still reaches its handles.
    if (forceFull && !HasSelectionRect()) x = 0;
    const int handle = InitWndRect(x, y);
    // The cursor is chosen from the handle InitWndRect returns: handles 2 and 8 get the vertical
    // cursor, 4 and 6 the horizontal one, and 5 the move cursor.
    if (handle == 2 || handle == 8)
        m_toolCursor = kCropCursorVertical;
    else if (handle == 4 || handle == 6)
        m_toolCursor = kCropCursorHorizontal;
    else if (handle == 5)
        m_toolCursor = kCropCursorMove;
    // A full-circle selection keeps the full width: the corner and side
    // handles do not reshape it.
    if (forceFull && (handle == 1 || handle == 3 || handle == 4 || handle == 6 || handle == 7 || handle == 9)) {
        // Ending the drag at once drops the grab on those handles.
        if (m_hWnd) {
            CClientDC dc(this);
            EndDragWndRect(x, y, &dc);
        } else {
            EndDragWndRect(x, y, nullptr);
        }
    }
    // Capturing the mouse keeps move and release messages coming to the view while the button is
    // held outside the window.
    if (m_hWnd) SetCapture();
}

void CRectMapView::PanButtonDown(CPoint client)
{
    // Panning is possible only when, on some axis, the offset is below 1 and the view is larger
    // than the client area. Otherwise the cursor is cleared and no pan starts.
    int ox = 0, oy = 0, vw = 0, vh = 0;
    GetOffset(ox, oy);
    GetViewSize(vw, vh);
    RECT rc{};
    if (m_hWnd) GetClientRect(&rc);
    const bool canPan = (ox < 1 && rc.right < vw) || (oy < 1 && rc.bottom < vh);
    if (!canPan) {
        m_toolCursor = 0;
        return;
    }
    // The press point and scroll position are kept because OnMouseMove computes each new scroll
    // position from them, not from the previous move.
    m_panning = true;
    m_panStart = client;
    m_panScrollStart = GetScrollPosition();
    m_toolCursor = kPanningCursor;
    if (m_hWnd) SetCapture();
}

void CRectMapView::OnMouseMove(UINT flags, CPoint point)
{
    // Uses the same dispatch order as OnLButtonDown.
    CPoint client = point;
    int x = 0, y = 0;
    ConvertToDVWpoint(client, x, y);
    const bool button = (flags & MK_LBUTTON) != 0;
    if (m_printLayout) {
        LayoutMouse(WM_MOUSEMOVE, flags, x, y);
        return;
    }
    if (m_mosaicLayout) {
        MosaicMouse(WM_MOUSEMOVE, point, x, y);
        return;
    }
    if ((m_mode & (rollTool | levelTool)) && !IsFinal()) {
        if (m_mode & rollTool) {
            if (m_rolling && button) {
                // The coordinates are copied because MouseMove overwrites them with the motion.
                // RollMove gets the negated horizontal part.
                int mx = x, my = y;
                MouseMove(mx, my);  // gives back the motion since the last point
                RollMove(-mx);
            }
            m_toolCursor = kRollOffCursor;
        } else {
            LevelMove(x, y);
        }
        return;
    }
    if (m_mode & perspectiveTool) {
        PerspectiveMove(x, y);
        return;
    }
    const int tool = GetCurrentTool();
    if (tool == kCropTool && IsInDragWndRectState()) {
        // On a full-circle map without free selection, and when no handle is being dragged, the
        // far corner is pinned to the last view column. Only the vertical extent then follows the
        // pointer.
        if (IsFullCircle() && !(m_stateBits & kFreeSelection) && !(GetStateFlags() & kHandleDrag)) {
            int vw = 0, vh = 0;
            GetViewSize(vw, vh);
            x = vw - 1;
        }
        if (m_hWnd) {
            CClientDC dc(this);
            DragWndRect(x, y, &dc);
        } else {
            DragWndRect(x, y, nullptr);
        }
        // The dialog shows the live size of the drag; the +1 turns inclusive edges into pixel
        // counts.
        if (CImageSizeDlg* dialog = GetZoomDialog()) {
            RECT dragged{};
            GetDragRect(dragged);
            dialog->ShowSize(dragged.right - dragged.left + 1, dragged.bottom - dragged.top + 1);
        }
        return;
    }
    if (tool == kMoveObjectTool) {
        int dx = 0, dy = 0;
        if (IsInMovingObjState(x, y, dx, dy)) {
            BmpLayer* layer = GetBmpLayer();
            // Cell 0 is never moved, even when it is the current cell.
            if (layer->GetCurrent() && layer->GetCurrent() != layer->GetBmpCell(0)) layer->MoveBmp(dx, dy);
        }
        return;
    }
    if (tool == kHandTool) {
        if (m_panning && button) {
            int vw = 0, vh = 0;
            GetViewSize(vw, vh);
            RECT rc{};
            if (m_hWnd) GetClientRect(&rc);
            // The picture's right and bottom edges never come inside the window.
            const int sx = std::clamp<int>(m_panScrollStart.x - (point.x - m_panStart.x), 0, std::max(0, vw - rc.right));
            const int sy = std::clamp<int>(m_panScrollStart.y - (point.y - m_panStart.y), 0, std::max(0, vh - rc.bottom));
            ScrollToPosition(POINT{sx, sy});
            m_toolCursor = kPanningCursor;
            return;
        }
        // Without a pan in progress, a hover only picks the cursor, using the same test as
        // PanButtonDown.
        int ox = 0, oy = 0, vw = 0, vh = 0;
        GetOffset(ox, oy);
        GetViewSize(vw, vh);
        RECT rc{};
        if (m_hWnd) GetClientRect(&rc);
        const bool canPan = (ox < 1 && rc.right < vw) || (oy < 1 && rc.bottom < vh);
        m_toolCursor = canPan ? kPanCursor : 0;
    }
}

void CRectMapView::OnLButtonUp(UINT flags, CPoint point)
{
    CPoint client = point;
    int x = 0, y = 0;
    ConvertToDVWpoint(client, x, y);
    if (m_printLayout) {
        LayoutMouse(WM_LBUTTONUP, flags, x, y);
        return;
    }
    if (m_mosaicLayout) {
        MosaicMouse(WM_LBUTTONUP, point, x, y);
        return;
    }
    // Capture is released before the tool branches; the print and mosaic layouts return earlier
    // and handle their own.
    if (m_hWnd && GetCapture() == this) ReleaseCapture();
    if ((m_mode & (rollTool | levelTool)) && !IsFinal()) {
        MouseUp(x, y);
        if (m_mode & rollTool) {
            // FinishLevelStep runs only if a roll actually began, and m_rolling is cleared so that
            // a later release does not repeat it.
            if (m_rolling) {
                FinishLevelStep();
                m_rolling = false;
            }
        } else {
            LevelButtonUp();
        }
        return;
    }
    if (m_mode & perspectiveTool) {
        PerspectiveButtonUp(x, y);
        return;
    }
    const int tool = GetCurrentTool();
    if (tool == kCropTool && IsInDragWndRectState()) {
        if (m_hWnd) {
            CClientDC dc(this);
            EndDragWndRect(x, y, &dc);
        } else {
            EndDragWndRect(x, y, nullptr);
        }
        // After a full-circle drag the right edge is set to the last column of the screen bitmap,
        // keeping the full width.
        if (IsFullCircle() && !(m_stateBits & kFreeSelection) && HasSelectionRect()) {
            RECT* selection = GetSelectionRect();
            if (Image* screen = GetScreen()) selection->right = screen->GetWidth() - 1;
        }
        // On release the dialog gets the final selection size through SetImageSize, where ShowSize
        // was used during the drag.
        if (CImageSizeDlg* dialog = GetZoomDialog()) {
            const RECT& selection = *GetSelectionRect();
            dialog->SetImageSize(selection.right - selection.left + 1, selection.bottom - selection.top + 1);
        }
        return;
    }
    if (tool == kMoveObjectTool) {
        int dx = 0, dy = 0;
        // The screen bitmap is composed again only when EndMoveObj reports a move.
        if (EndMoveObj(dx, dy)) {
            ComposeScreenBmp();
            if (m_hWnd) Invalidate(FALSE);
        }
        return;
    }
    if (tool == kHandTool && m_panning) {
        // When the pan ends, the final scroll position is handed to DVWupdateScroll.
        m_panning = false;
        m_toolCursor = kPanCursor;
        DVWupdateScroll(GetScrollPosition());
    }
}

void CRectMapView::OnLButtonDblClk(UINT, CPoint point)
{
    CPoint client = point;
    int x = 0, y = 0;
    ConvertToDVWpoint(client, x, y);
    // Double clicks are ignored in either layout mode.
    if (m_printLayout || m_mosaicLayout) return;
    if (m_mode & perspectiveTool) {
        EndPerspectiveTool();
        return;
    }
    const int tool = GetCurrentTool();
    // A double click with the crop tool clears the selection and the free-selection bit. On a
    // full-circle map the next press is then forced to full width again.
    if (tool == kCropTool) {
        if (m_hWnd) {
            CClientDC dc(this);
            RemoveSelectionRect(&dc);
        } else {
            RemoveSelectionRect(nullptr);
        }
        m_stateBits &= static_cast<uint8_t>(~kFreeSelection);
        return;
    }
    if (tool != kMoveObjectTool && tool != kDeleteObjectTool) return;
    // Cell 0 is the panorama itself, never an object to move or delete.
    BmpLayer* layer = GetBmpLayer();
    BmpCell* hit = nullptr;
    // The search runs from the highest index down to 1 and stops at the first hit, so the most
    // recently listed object wins. SetCurrent is called for each cell because GetActiveBmpRect
    // reads the current cell.
    for (int i = layer->GetCount() - 1; i >= 1 && !hit; --i) {
        BmpCell* cell = layer->GetBmpCell(i);
        RECT r{};
        if (!cell) continue;
        layer->SetCurrent(cell);
        if (layer->GetActiveBmpRect(r) && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) hit = cell;
    }
    // After the loop the current cell is the hit, or null when nothing was hit.
    layer->SetCurrent(hit);
    if (!hit) return;
    if (m_hWnd) Invalidate(FALSE);
    // Only the delete tool asks for confirmation; the move tool just selects the object.
    if (tool == kDeleteObjectTool &&
        AfxMessageBox("Do you really want to delete this object?", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
        layer->DeleteBmpObject(hit);
        ComposeScreenBmp();
        if (m_hWnd) Invalidate(TRUE);
    }
}

void CRectMapView::OnRButtonDown(UINT, CPoint point)
{
    // A right click always returns to the hand tool, also in the parent view, and ends rolling and
    // leveling, even when no menu follows.
    ResetCurrentTool(kHandTool);
    if (m_parentView) m_parentView->SetTool(CWorldMapView::kPan);
    m_mode &= static_cast<uint16_t>(~(rollTool | levelTool));
    if (!IsFinal()) return;
    CMenu menu;
    // The layout menu is used while the print layout is shown. A menu that fails to load is logged
    // and nothing is shown.
    if (!menu.LoadMenu(m_printLayout ? kLayoutContextMenu : kContextMenu)) {
        Logger::log("ERROR CRectMapView::OnRButtonDown no context menu %u", 1,
                    m_printLayout ? kLayoutContextMenu : kContextMenu);
        return;
    }
    CMenu* popup = menu.GetSubMenu(0);
    if (!popup) return;
    // When a region exists, the perspective item is relabelled to offer removing it.
    if (m_mode & perspectiveRegion)
        popup->ModifyMenu(kPerspectiveToolCommand, MF_BYCOMMAND | MF_STRING, kPerspectiveToolCommand,
                          "Remove perspective region");
    CPoint screen = point;
    // TrackPopupMenu takes screen coordinates, so the client point is converted first.
    if (m_hWnd) ClientToScreen(&screen);
    popup->TrackPopupMenu(TPM_CENTERALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

// ---- Perspective region ----------------------------------------------------------------

void CRectMapView::PerspectiveButtonDown(int x, int y)
{
    // The outline is created on demand and freed in PerspectiveButtonUp.
    if (!m_regionOutline) m_regionOutline = new RubberRect();
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    if (m_regionCentre) {
        // The centre is stored in screen-bitmap pixels, so it is scaled by the zoom before being
        // compared with the view coordinates of the press. A press within kMarkRadius drags the
        // centre instead of the outline.
        const double dx = x - m_regionCentre->x * zx, dy = y - m_regionCentre->y * zy;
        if (dx * dx + dy * dy <= perspective::kMarkRadius * perspective::kMarkRadius) {
            m_regionCentre->dragging = 1;
            m_regionCentre->markX = -1;
            return;
        }
    }
    int ox = 0, oy = 0;
    GetOffset(ox, oy);
    // Without a region the perspective rectangle is only the selection: a
    // press starts a new outline.
    const bool hasRegion = (m_mode & perspectiveRegion) != 0;
    // The selection rect sets the bounds. An existing region becomes the starting rectangle, with
    // the inverted flag; otherwise the empty rect makes the press start a new outline.
    m_regionOutline->Init(*GetWndSelRect(), ox, oy, hasRegion ? m_perspectiveRect : RECT{0, 0, -1, -1}, hasRegion);
    m_regionOutline->Begin(x, y, m_regionOutline->HitTest(x, y));
    const int W = m_worldMap ? m_worldMap->GetWidth() : 0;
    // Each free edge stays within a third of the zoomed map width of its anchored edge: a map 3600
    // wide at zoom 0.5 gives 600.
    m_regionOutline->SetExtentLimit(static_cast<int>(W * zx / 3), static_cast<int>(W * zy / 3));
    if (m_hWnd) SetCapture();
}

void CRectMapView::PerspectiveMove(int x, int y)
{
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    if (m_regionCentre && m_regionCentre->dragging) {
        const RECT& r = m_perspectiveRect;
        // The centre is clamped inside the region in view coordinates, then divided by the zoom to
        // get bitmap pixels.
        m_regionCentre->x = static_cast<int32_t>(std::clamp<int>(x, r.left, std::max(r.left, r.right)) / zx);
        m_regionCentre->y = static_cast<int32_t>(std::clamp<int>(y, r.top, std::max(r.top, r.bottom)) / zy);
        if (m_hWnd) Invalidate(FALSE);
        return;
    }
    if (m_regionOutline && m_regionOutline->IsDrawing()) {
        m_regionOutline->Drag(x, y);
        if (m_hWnd) Invalidate(FALSE);
    }
}

void CRectMapView::PerspectiveButtonUp(int x, int y)
{
    if (m_hWnd && GetCapture() == this) ReleaseCapture();
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    if (m_regionCentre && m_regionCentre->dragging) {
        // The release point is applied as a final move before the drag ends.
        PerspectiveMove(x, y);
        m_regionCentre->dragging = 0;
        if (m_hWnd) Invalidate(FALSE);
        return;
    }
    if (!m_regionOutline) return;
    if (m_regionOutline->IsDrawing()) {
        m_regionOutline->Drag(x, y);
        const RECT r = m_regionOutline->Current();
        // An outline under 5 pixels on either axis cancels the region, and the perspective rect
        // returns to the selection.
        if (r.right - r.left + 1 < 5 || r.bottom - r.top + 1 < 5) {
            m_perspectiveRect = *GetWndSelRect();
            delete m_regionCentre;
            m_regionCentre = nullptr;
            m_mode &= static_cast<uint16_t>(~perspectiveRegion);
        } else {
            m_perspectiveRect = r;
            // The centre in screen-bitmap pixels, inside the region.
            const int left = static_cast<int>(std::ceil(r.left / zx)), right = static_cast<int>(r.right / zx);
            const int top = static_cast<int>(std::ceil(r.top / zy)), bottom = static_cast<int>(r.bottom / zy);
            if (!m_regionCentre) {
                m_regionCentre = new RegionCentre();
                m_regionCentre->x = (left + right) / 2;
                m_regionCentre->y = (top + bottom) / 2;
            } else {
                // An existing centre is kept, but clamped into the new region.
                m_regionCentre->x = std::clamp<int32_t>(m_regionCentre->x, left, std::max(left, right));
                m_regionCentre->y = std::clamp<int32_t>(m_regionCentre->y, top, std::max(top, bottom));
            }
            m_regionCentre->markX = -1;
            m_mode |= perspectiveRegion;
        }
    }
    // The outline is freed in every case, including a press that grabbed nothing.
    delete m_regionOutline;
    m_regionOutline = nullptr;
    if (m_hWnd) Invalidate(TRUE);
}

void CRectMapView::DrawPerspectiveRegion(CDC* dc)
{
    if (!dc) return;
    // The outline and region use the NOT raster operation, so painting them again erases them.
    if (m_regionOutline && m_regionOutline->IsDrawing()) m_regionOutline->Draw(dc);
    if (!(m_mode & perspectiveRegion)) return;
    int ox = 0, oy = 0;
    GetOffset(ox, oy);
    float zx = 1.0f, zy = 1.0f;
    GetCurrentZoom(zx, zy);
    const RECT& r = m_perspectiveRect;
    const int oldRop = dc->SetROP2(R2_NOT);
    CGdiObject* oldBrush = dc->SelectStockObject(NULL_BRUSH);
    dc->Rectangle(r.left + ox, r.top + oy, r.right + ox + 1, r.bottom + oy + 1);
    if (m_regionCentre) {
        CPen dashed(PS_DASH, 1, RGB(255, 0, 0));
        CPen* oldPen = dc->SelectObject(&dashed);
        // The centre is scaled from bitmap pixels by the zoom, rounded, and moved by the view
        // offset.
        const int cx = static_cast<int>(m_regionCentre->x * zx + 0.5f) + ox;
        const int cy = static_cast<int>(m_regionCentre->y * zy + 0.5f) + oy;
        const int R = perspective::kMarkRadius;
        // Two half circles: the upper one and the lower one.
        dc->Arc(cx - R, cy - R, cx + R, cy + R, cx + R, cy, cx - R, cy);
        dc->Arc(cx - R, cy - R, cx + R, cy + R, cx - R, cy, cx + R, cy);
        // markX and markY record where the mark was drawn, without the offset.
        m_regionCentre->markX = cx - ox;
        m_regionCentre->markY = cy - oy;
        // The view direction, the region's middle, when it lies apart.
        const int mx = (r.left + r.right) / 2 + ox, my = (r.top + r.bottom) / 2 + oy;
        // A line is drawn only when the two points are more than 10 pixels apart (squared distance
        // over 100).
        if ((mx - cx) * (mx - cx) + (my - cy) * (my - cy) > 100) {
            dc->MoveTo(cx, cy);
            dc->LineTo(mx, my);
        }
        // What a view symmetric about the centre adds to the region.
        const RECT m = perspective::MirrorAboutCentre(r, cx - ox, cy - oy);
        if (m.left != r.left || m.right != r.right || m.top != r.top || m.bottom != r.bottom)
            dc->Rectangle(m.left + ox, m.top + oy, m.right + ox + 1, m.bottom + oy + 1);
        // The old pen is selected back before the dashed pen is destroyed at the end of the block.
        dc->SelectObject(oldPen);
    }
    if (oldBrush) dc->SelectObject(static_cast<CBrush*>(oldBrush));
    dc->SetROP2(oldRop);
}

// ---- Context menus ---------------------------------------------------------------------

void RegisterPanoramaToolResources()
{
    // Builds the two context menus that OnRButtonDown loads by id, kContextMenu and
    // kLayoutContextMenu. Each Item() with no arguments is a separator.
    win::ResourceModule& app = win::Resources::App();
    using Item = win::MenuItemTemplate;
    win::MenuTemplate view;
    // Everything the view does with a final panorama, in reach of a right click.
    view.items = {Item(0, "Panorama", MF_POPUP,
                       {Item(32794, "Select cropping region"), Item(32795, "Crop"),
                        Item(32860, "Select perspective region"), Item(32861, "Create perspective view"),
                        Item(32793, "Roll panorama"), Item(),
                        Item(0, "Zoom", MF_POPUP,
                             {Item(32801, "Zoom to 25 %"), Item(32802, "Zoom to 50 %"), Item(32803, "Zoom to 75 %"),
                              Item(32804, "Zoom to 100 %"), Item(32805, "Zoom to 150 %"),
                              Item(32806, "Zoom to 200 %"), Item(32831, "Zoom to Fit"), Item(32887, "Zoom ...")}),
                        Item(), Item(CRectMapView::kSaveAsCommand, "Save As ..."),
                        Item(CRectMapView::kSaveScreenCommand, "Save at screen resolution ..."),
                        Item(57634, "&Copy\tCtrl+C"), Item(57607, "&Print...\tCtrl+P"), Item(),
                        Item(CRectMapView::kRotatedImageCommand, "Create 90 degree image"),
                        Item(CRectMapView::kMosaicCommand, "Create Grivelle image..."), Item(),
                        Item(0, "Publish", MF_POPUP,
                             {Item(32800, "View in Vistrel ..."), Item(33154, "Create Web Virtual Tour..."),
                              Item(33135, "Make QuickTime Tour..."), Item(33113, "Set as Screen Saver..."),
                              Item(33111, "Send by E-mail ...")})})};
    app.AddMenu(CRectMapView::kContextMenu, view);
    win::MenuTemplate layout;
    layout.items = {Item(0, "Print", MF_POPUP,
                         {Item(32810, "Send selected images to printer"), Item(32811, "cancel print"),
                          Item(32812, "Printer setup"), Item(), Item(32890, "Fit One Page"),
                          Item(32891, "Fit 1x2 Pages"), Item(32894, "Fit 1x3 Pages"), Item(32892, "Fit 2x1 Pages"),
                          Item(32893, "Fit 2x2 Pages"), Item(32895, "Fit 2x3 Pages"), Item(),
                          Item(32816, "Page images")})};
    app.AddMenu(CRectMapView::kLayoutContextMenu, layout);
    // Registers the cursor ids with the application's resources.
    for (UINT cursor : {kCropCursorVertical, CRectMapView::kPanningCursor, CRectMapView::kNoRotateCursor, 173u})
        app.AddCursor(cursor);
}
