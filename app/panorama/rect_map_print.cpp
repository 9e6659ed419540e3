// Zoom, the print layout with printing and page images, the clipboard copy
// and web printing of the rect-map view. The zoom is kept equal in x and y;
// the layout's settings outlive it in the manager's page-setup record.
#include "app/panorama/rect_map_view.h"
#include "app/views/image_size_dlg.h"

#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/views/frame_area.h"
#include "app/dialogs/web_print_upload_dlg.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "viewkit/printing.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr UINT kFramePageSetupCommand = 32775;
constexpr float kZoomLow = 0.2f;
constexpr float kZoomHigh = 2.1f;
// Float steps of 0.05 land a hair beside the limits.
constexpr float kZoomSlack = 1e-4f;

bool KeyHeld(int key)
{
    return (GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

// ---- Zoom ------------------------------------------------------------------------------

void CRectMapView::SetZoom(float z)
{
    // The zoom is read before and after the change so the perspective rectangle can be scaled by
    // the ratio of the zoom actually in force, read back, rather than by `z`.
    float oldX = 1.0f, oldY = 1.0f;
    GetCurrentZoom(oldX, oldY);
    // When ChangeZoom refuses, nothing below runs: scroll sizes, title, perspective rectangle and
    // dialog all stay as they were.
    if (!ChangeZoom(z, z)) return;
    float newX = 1.0f, newY = 1.0f;
    GetCurrentZoom(newX, newY);
    UpdateScrollSizes(false);
    UpdateTitle();
    const float sx = newX / oldX, sy = newY / oldY;
    // The perspective rectangle is kept in window pixels, so it moves with the picture, truncated
    // toward zero; from zoom 0.5 to 1.0, sx is 2 and a left edge of 101 becomes 202.
    m_perspectiveRect.left = static_cast<LONG>(m_perspectiveRect.left * sx);
    m_perspectiveRect.right = static_cast<LONG>(m_perspectiveRect.right * sx);
    m_perspectiveRect.top = static_cast<LONG>(m_perspectiveRect.top * sy);
    m_perspectiveRect.bottom = static_cast<LONG>(m_perspectiveRect.bottom * sy);
    if (m_hWnd) Invalidate(TRUE);
    // A zoom dialog showing another zoom is out of date.
    if (CImageSizeDlg* dialog = GetZoomDialog(); dialog && std::fabs(dialog->GetZoom() - z) > 0.0001f) OnZoomDialogNotify(CImageSizeDlg::kClosed, 0.0f);
    if (m_parentView) m_parentView->FitFrameToView();
}

// Picks the largest zoom at which the whole picture fits the free client area, the smaller of the
// two axis ratios, but never below 0.1; a 4000 x 1000 picture in 800 x 600 gives min(0.2, 0.6) =
// 0.2.
void CRectMapView::ZoomToFit()
{
    Image* screen = GetScreen();
    auto* main = GetMainFrameArea();
    // An empty picture has no size to fit: the zoom stays.
    if (!screen || screen->GetWidth() <= 0 || screen->GetHeight() <= 0 || !main) return;
    RECT free{};
    main->GetFreeClientRect(&free);
    const float aw = static_cast<float>(free.right - free.left);
    const float ah = static_cast<float>(free.bottom - free.top);
    const float z = std::max(std::min(aw / screen->GetWidth(), ah / screen->GetHeight()), 0.1f);
    SetZoom(z);
    // SWP_NOMOVE is not among the flags, so this moves the parent view to (0, 0) of its parent
    // while keeping its size and z-order.
    if (m_parentView && m_parentView->m_hWnd)
        m_parentView->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Ctrl is tested before Shift, so Ctrl+Shift fits rather than resets. A step past the upper limit
// is dropped and the zoom stays. A step that would cross 1.0 from below stops at 1.0, so actual
// size is never skipped.
void CRectMapView::ZoomInStep(bool ctrl, bool shift)
{
    if (ctrl) return ZoomToFit();
    if (shift) return SetZoom(1.0f);
    float z = 1.0f, zy = 1.0f;
    GetCurrentZoom(z, zy);
    float next = z + kZoomStep;
    if (next > kZoomHigh + kZoomSlack) return;
    if (z < 1.0f && next > 1.0f) next = 1.0f;
    SetZoom(next);
}

// Mirror of ZoomInStep: a step below the lower limit is dropped, and a step crossing 1.0 from
// above lands on 1.0.
void CRectMapView::ZoomOutStep(bool ctrl, bool shift)
{
    if (ctrl) return ZoomToFit();
    if (shift) return SetZoom(1.0f);
    float z = 1.0f, zy = 1.0f;
    GetCurrentZoom(z, zy);
    float next = z - kZoomStep;
    if (next < kZoomLow - kZoomSlack) return;
    if (z > 1.0f && next < 1.0f) next = 1.0f;
    SetZoom(next);
}

void CRectMapView::OnZoomTable(UINT id)
{
    // Command ids 32801 to 32806 pick these zooms in order, index id - 32801; 32803 gives 0.75.
    // Any other id is ignored.
    static constexpr float kTable[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
    if (id >= 32801 && id <= 32806) SetZoom(kTable[id - 32801]);
}

// The two step commands read Ctrl and Shift at the time of the message and redraw through SetZoom.
// The other three report whether the zoom changed, and only then are scroll sizes updated and the
// window repainted.
void CRectMapView::OnZoomWindowCommand(UINT id)
{
    bool changed = false;
    switch (id) {
    case 32791:
        return ZoomInStep(KeyHeld(VK_CONTROL), KeyHeld(VK_SHIFT));
    case 32792:
        return ZoomOutStep(KeyHeld(VK_CONTROL), KeyHeld(VK_SHIFT));
    case 32813:
        changed = ZoomIn();
        break;
    case 32814:
        changed = ZoomOut();
        break;
    case 32815:
        changed = ResetZoom();
        break;
    default:
        return;
    }
    if (!changed) return;
    UpdateScrollSizes(false);
    if (m_hWnd) Invalidate(TRUE);
}

// ---- Print layout ----------------------------------------------------------------------

void CRectMapView::StoreLayoutSettings()
{
    // Copies margins, offset, ratio and picture size from the shown layout into the manager's
    // page-setup record, so the next ShowPrintLayout starts from them. It does nothing without a
    // record or a layout.
    SuperManager* manager = GetSuperManager();
    PageSetupRecord* record = manager ? manager->EditPageSetup() : nullptr;
    if (!record || !m_printLayout) return;
    m_printLayout->GetMargin(&record->margins);
    int x = 0, y = 0;
    m_printLayout->GetOffset(x, y, false);
    record->offset = POINT{x, y};
    record->ratio = m_printLayout->GetRatio();
    if (Image* screen = GetScreen()) record->imageSize = POINT{screen->GetWidth(), screen->GetHeight()};
}

// Builds a layout over the selection from the page-setup record and installs it. The first time,
// there is no record yet, so the user is asked for the page setup, and a zero paper size is
// refused.
bool CRectMapView::ShowPrintLayout()
{
    ResetCurrentTool(ToolState::kGeneralGroup);
    SuperManager* manager = GetSuperManager();
    Image* screen = GetScreen();
    if (!manager || !screen || !screen->GetData()) {
        Logger::log("ERROR CRectMapView::TogglePrintLayout nothing to print", 1);
        return false;
    }
    if (!manager->GetPageSetup()) {
        win::PageSetupRequest request;
        const win::PageSetupAnswer answer = win::GetPrompter().PageSetup(request);
        if (!answer.ok) return false;
        if (answer.paperSize.x == 0 || answer.paperSize.y == 0) {
            AfxMessageBox("Paper size is 0. Can not print.", MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        manager->SetPageSetup({answer.paperSize, answer.minMargins, answer.margins});
    }
    PageSetupRecord* record = manager->EditPageSetup();
    // A kept ratio belongs to a picture of the kept size; for a picture of another size, the ratio
    // is reset to -1 before the layout is made.
    if (record->imageSize.x != screen->GetWidth() || record->imageSize.y != screen->GetHeight()) {
        record->imageSize = POINT{screen->GetWidth(), screen->GetHeight()};
        record->ratio = -1.0f;
    }
    RECT part = *GetSelectionRect();
    part.right += 1;  // the layout takes right and bottom exclusive
    part.bottom += 1;
    POINT offset = record->offset;
    auto* layout = new CPrinting();
    layout->Init(screen, &record->paperSize, &record->margins, &record->minMargins, &part, &offset, record->ratio);
    // The toolbar needs a window; without m_hWnd the layout is installed without one.
    if (m_hWnd) layout->CreateToolBar(0, this);
    SetPrintLayout(layout);
    if (m_hWnd) Invalidate(TRUE);
    return true;
}

// Hiding stores the layout's settings first, so that showing it again restores the margins, offset
// and ratio.
void CRectMapView::TogglePrintLayout()
{
    if (m_printLayout) {
        StoreLayoutSettings();
        SetPrintLayout(nullptr);
        if (m_hWnd) Invalidate(TRUE);
        return;
    }
    ShowPrintLayout();
}

// m_printLayout is used unchecked here, so a layout must be shown. The mouse is captured on
// button-down so the button-up still arrives outside the window. A move with the left button held
// drags; otherwise it only sets the cursor. On release, Ctrl toggles a page's selection, else
// small pages are removed.
void CRectMapView::LayoutMouse(UINT message, UINT flags, int x, int y)
{
    bool changed = false;
    switch (message) {
    case WM_LBUTTONDOWN:
        m_printLayout->MouseDown(x, y);
        if (m_hWnd) SetCapture();
        break;
    case WM_MOUSEMOVE:
        if (flags & MK_LBUTTON)
            changed = m_printLayout->MouseMove(x, y);
        else
            m_printLayout->SetCursorState(m_printLayout->GetMouseLocation(x, y));
        break;
    case WM_LBUTTONUP:
        if (m_hWnd && GetCapture() == this) ReleaseCapture();
        m_printLayout->MouseUp(x, y);
        changed = (flags & MK_CONTROL) ? m_printLayout->ToggleSelection(x, y) : m_printLayout->RemoveSmallPage();
        break;
    default:
        break;
    }
    if (changed && m_hWnd) Invalidate(TRUE);
}

// The page-setup command runs synchronously through SendMessage, and a copy taken before it is
// compared with the record after. Only a change of paper size or margins rebuilds the layout from
// the record; a change of minimum margins alone does not.
void CRectMapView::OnPrinterSetup()
{
    SuperManager* manager = GetSuperManager();
    const PageSetupRecord* before = manager ? manager->GetPageSetup() : nullptr;
    if (!m_printLayout || !before) return;
    const PageSetupRecord copy = *before;
    if (CWnd* main = AfxGetMainWnd()) main->SendMessage(WM_COMMAND, kFramePageSetupCommand, 0);
    const PageSetupRecord* after = manager->GetPageSetup();
    if (!after) return;
    const bool changed = std::memcmp(&copy.paperSize, &after->paperSize, sizeof(POINT)) != 0 ||
                         std::memcmp(&copy.margins, &after->margins, sizeof(RECT)) != 0;
    if (!changed) return;
    SetPrintLayout(nullptr);
    ShowPrintLayout();
}

void CRectMapView::OnLayoutCommand(UINT id)
{
    // Command 32810 first shows the layout and, when one is already shown, prints it.
    if (id == 32810) {
        if (!m_printLayout)
            ShowPrintLayout();
        else
            OnFilePrint();
        return;
    }
    if (!m_printLayout) return;
    int columns = 1, rows = 1;
    // Each id sets a pages-across by pages-down grid; 32895 is 3 columns by 2 rows.
    switch (id) {
    case 32890: columns = 1; rows = 1; break;
    case 32891: columns = 2; rows = 1; break;
    case 32894: columns = 3; rows = 1; break;
    case 32892: columns = 1; rows = 2; break;
    case 32893: columns = 2; rows = 2; break;
    case 32895: columns = 3; rows = 2; break;
    default: return;
    }
    if (m_printLayout->ChangeLayout(columns, rows) && m_hWnd) Invalidate(TRUE);
}

void CRectMapView::OnPageImages()
{
    OpenPageImageWindows(m_printLayout);
}

BOOL CRectMapView::OnPreparePrinting(CPrintInfo* info)
{
    if (!info) return FALSE;
    // Printing without a layout shows one first; if that fails, nothing is printed.
    if (!m_printLayout && !ShowPrintLayout()) return FALSE;
    // A negative page count is taken as 0, and with 0 pages the method returns FALSE after the
    // dialog.
    const UINT pages = static_cast<UINT>(std::max(m_printLayout->GetNumbPages(), 0));
    info->SetMinPage(1);
    info->SetMaxPage(pages);
    // The printer gets the paper the layout's pages were made for.
    if (const PageSetupRecord* record = GetSuperManager() ? GetSuperManager()->GetPageSetup() : nullptr) {
        info->m_paperSize = record->paperSize;
        info->m_minMargins = record->minMargins;
    }
    if (!DoPreparePrinting(info)) return FALSE;
    // The range is set to every page of the layout after DoPreparePrinting has run.
    info->m_nFromPage = 1;
    info->m_nToPage = pages;
    return pages > 0;
}

void CRectMapView::OnPrint(CDC* dc, CPrintInfo* info)
{
    if (!m_printLayout || !info) return;
    // Pages are numbered from 1 as the layout counts them; a failed page is only logged, and
    // printing goes on.
    if (!m_printLayout->Print(dc, static_cast<int>(info->m_nCurPage)))
        Logger::log("ERROR CRectMapView::OnPrint page %u was not printed", 1, info->m_nCurPage);
}

void CRectMapView::OnEndPrinting(CDC*, CPrintInfo*)
{
    // The end of a print job also leaves the layout mode, keeping its settings in the record
    // first.
    StoreLayoutSettings();
    SetPrintLayout(nullptr);
    if (m_hWnd) Invalidate(TRUE);
}

// ---- Clipboard and web printing ------------------------------------------------------

void CRectMapView::OnCopy()
{
    Image* screen = GetScreen();
    if (!screen || !screen->GetData()) return;
    // The selection rectangle is passed as stored, inclusive of its right and bottom edges.
    RECT part = *GetSelectionRect();
    CopyToClipBoard(m_hWnd, screen, &part);
}

void CRectMapView::OnWebPrint()
{
    // With no world map, the dialog gets a null name.
    CWebPrintUploadDlg::RunFor(m_worldMap ? m_worldMap->GetName() : nullptr, this);
}

void CRectMapView::OnUpdateWebPrint(CCmdUI* ui)
{
    SuperManager* manager = GetSuperManager();
    if (ui) ui->Enable(manager && manager->HasWebLinks());
}
