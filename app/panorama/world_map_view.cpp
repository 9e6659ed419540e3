// The outer view of a panorama window: the leveling toolbar on the left, the
// rect-map view beside it, and the frame sized to the picture.
#include "app/panorama/quicktime_save_dlg.h"
#include "app/panorama/rect_map_view.h"
#include "app/views/image_quality_dlg.h"

#include "app/views/frame_area.h"
#include "core/logger.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"

#include <algorithm>
#include <cstring>

// The toolbar goes first; the child is then unlinked from this view and either ends its live
// window or is deleted directly when it has none.
CWorldMapView::~CWorldMapView()
{
    m_toolBar.reset();
    // std::exchange nulls m_rectView before the child is touched, so a ChildGone call made while
    // the child's window is torn down compares against null and changes nothing.
    if (CRectMapView* child = std::exchange(m_rectView, nullptr)) {
        child->SetParentView(nullptr);
        if (child->m_hWnd)
            child->DestroyWindow();  // deletes itself when its window ends
        else
            delete child;
    }
}

const win::MessageMap* CWorldMapView::GetMessageMap() const
{
    // Built once as a function-local static and chained to CView's map; every command and update
    // id from kPan through kResetLeveling inclusive reaches OnTool and OnUpdateTool, which ignore
    // ids other than the four tools.
    static const win::MessageMap map(CView::GetMessageMap(),
                                     {
                                         win::on::CommandRange(kPan, kResetLeveling, &CWorldMapView::OnTool),
                                         win::on::UpdateUIRange(kPan, kResetLeveling, &CWorldMapView::OnUpdateTool),
                                     });
    return &map;
}

BOOL CWorldMapView::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    // Routing order is this window's own map first, then the panorama child while its window
    // exists, then CView's routing, so the tool ids are always answered here before the child sees
    // them.
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    if (m_rectView && m_rectView->m_hWnd && m_rectView->OnCmdMsg(id, code, extra, info)) return TRUE;
    return CView::OnCmdMsg(id, code, extra, info);
}

void CWorldMapView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    // m_toolBar is set only after the bar is made and loaded, so a failed attempt leaves it null
    // and the next call tries again.
    if (m_toolBar) return;  // laid out already
    auto bar = std::make_unique<CToolBar>();
    const DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_LEFT | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC;
    if (!bar->CreateEx(this, TBSTYLE_FLAT, style, RECT{0, 0, 0, 0}, AFX_IDW_TOOLBAR) ||
        !bar->LoadToolBar(kToolBarResource)) {
        Logger::log("ERROR CWorldMapView::OnInitialUpdate cannot make the leveling toolbar", 1);
        return;
    }
    m_toolBar = std::move(bar);
    RECT client{};
    GetClientRect(&client);
    // The bar keeps its natural width and takes the full client height; the child gets the rest,
    // e.g. a client of 800x600 and a bar 30 wide give the bar (0,0,30,600) and the child
    // {30,0,800,600}.
    const CSize fixed = m_toolBar->CalcFixedLayout(FALSE, FALSE);
    m_toolBar->MoveWindow(0, 0, fixed.cx, client.bottom);
    m_toolBar->ShowWindow(SW_SHOW);

    auto* child = new CRectMapView;
    const RECT area{fixed.cx, 0, client.right, client.bottom};
    if (!child->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, area, this, kChildId)) {
        Logger::log("ERROR CWorldMapView::OnInitialUpdate cannot make the panorama view", 1);
        return;  // a failed window deletes its object
    }
    // m_rectView is set only after Create succeeds, so it never points at an object whose window
    // could not be made.
    m_rectView = child;
    child->SetParentView(this);
    // The frame's active view is the panorama view, so that activating the
    // window brings it to the front of the open views.
    if (CFrameWnd* frame = GetParentFrame()) frame->SetActiveView(child, FALSE);
}

void CWorldMapView::ChildGone(CRectMapView* child)
{
    // Only the current child is forgotten; any other pointer leaves m_rectView unchanged.
    if (child == m_rectView) m_rectView = nullptr;
}

void CWorldMapView::LayOutChild(int cx, int cy)
{
    if (!m_rectView || !m_rectView->m_hWnd) return;
    int x = 0;
    // A final map hides the toolbar, so the child starts at x 0 and fills the width; otherwise it
    // starts after the bar, e.g. cx 800 with a bar 30 wide gives MoveWindow(30, 0, 770, cy)
    // without repainting.
    if (m_toolBar && !m_rectView->IsFinal()) {
        RECT bar{};
        m_toolBar->GetWindowRect(&bar);
        x = bar.right - bar.left;
    }
    m_rectView->MoveWindow(x, 0, cx - x, cy, FALSE);
}

void CWorldMapView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    // Sizes arriving before OnInitialUpdate made the toolbar are ignored; OnInitialUpdate places
    // the child itself.
    if (m_toolBar) LayOutChild(cx, cy);
}

BOOL CWorldMapView::OnEraseBkgnd(CDC* dc)
{
    // Returning FALSE before the toolbar exists leaves the background unerased.
    if (!m_toolBar) return FALSE;
    if (dc && m_rectView && !m_rectView->IsFinal()) {
        RECT client{}, bar{};
        GetClientRect(&client);
        m_toolBar->GetWindowRect(&bar);
        // The bar's rectangle is in screen coordinates; converting it to client coordinates makes
        // bar.bottom comparable with client.bottom.
        ScreenToClient(&bar);
        const int width = bar.right - bar.left + kStripExtra;
        // Only the strip under a shorter toolbar is filled, kStripExtra wider than the bar, e.g.
        // bar bottom 200 and client bottom 600 fill rows 200 to 600.
        if (client.bottom > bar.bottom)
            dc->FillSolidRect(client.left, bar.bottom, width, client.bottom - bar.bottom, GetSysColor(COLOR_3DFACE));
    }
    return TRUE;
}

// ---- Tools -----------------------------------------------------------------------------

void CWorldMapView::OnTool(UINT id)
{
    SetTool(id);
}

void CWorldMapView::SetTool(UINT id)
{
    // Pan, rolling and level become the current tool; reset switches back to pan; any other id
    // returns with nothing changed. The id itself, reset included, is passed to the child's
    // SelectTool.
    if (id == kPan || id == kRolling || id == kLevel) {
        m_currentTool = id;
    } else if (id == kResetLeveling) {
        m_currentTool = kPan;
        if (m_toolBar) {
            // Reset clears the checked flag on all three tool buttons and sets it on pan alone; a
            // command missing from the bar gives index -1 and is skipped.
            for (UINT tool : {kPan, kRolling, kLevel}) {
                const int index = m_toolBar->CommandToIndex(tool);
                if (index < 0) continue;
                const UINT style = m_toolBar->GetButtonStyle(index) & ~TBBS_CHECKED;
                m_toolBar->SetButtonStyle(index, tool == kPan ? style | TBBS_CHECKED : style);
            }
        }
    } else {
        return;
    }
    if (m_rectView) {
        m_rectView->SelectTool(id);
        // SelectTool reaches the child even without a window; focus and repaint need one.
        if (m_rectView->m_hWnd) {
            m_rectView->SetFocus();
            m_rectView->Invalidate(TRUE);
        }
    }
    if (m_toolBar && m_toolBar->m_hWnd) m_toolBar->Invalidate();
}

void CWorldMapView::GetToolState(UINT id, bool& enabled, bool& checked) const
{
    enabled = false;
    checked = false;
    // Without a child every tool is disabled and unchecked.
    if (!m_rectView) return;
    switch (id) {
    case kPan:
    case kResetLeveling:
        enabled = true;
        break;
    case kRolling:
        // Rolling is offered only when the child's mode has the fullCircle bit set.
        enabled = (m_rectView->GetMode() & CRectMapView::fullCircle) != 0;
        break;
    case kLevel:
        enabled = !m_rectView->IsFinal();
        break;
    default:
        return;
    }
    // Reset is an action, never the current tool.
    checked = id != kResetLeveling && id == m_currentTool;
}

void CWorldMapView::OnUpdateTool(CCmdUI* ui)
{
    bool enabled = false, checked = false;
    GetToolState(ui->m_nID, enabled, checked);
    ui->Enable(enabled ? TRUE : FALSE);
    ui->SetCheck(checked ? 1 : 0);
}

// ---- Tool tips -------------------------------------------------------------------------

BOOL CWorldMapView::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    // Both the ANSI and wide tooltip requests are answered here and reported handled with result
    // 0, whether or not text was found.
    if (header && (header->code == TTN_NEEDTEXTA || header->code == TTN_NEEDTEXTW)) {
        ToolTipText(header);
        if (result) *result = 0;
        return TRUE;
    }
    return CView::OnNotify(wParam, lParam, result);
}

bool CWorldMapView::ToolTipText(NMHDR* header)
{
    // The two casts view the same header; only the one matching the notification code is read or
    // written.
    const bool narrow = header->code == TTN_NEEDTEXTA;
    auto* a = reinterpret_cast<TOOLTIPTEXTA*>(header);
    auto* w = reinterpret_cast<TOOLTIPTEXTW*>(header);
    const UINT flags = narrow ? a->uFlags : w->uFlags;
    UINT id = static_cast<UINT>(header->idFrom);
    // With TTF_IDISHWND, idFrom holds the control's window handle, so the id comes from that
    // control's dialog id.
    if (flags & TTF_IDISHWND) {
        CWnd* control = CWnd::FromHandle(reinterpret_cast<HWND>(header->idFrom));
        id = control ? static_cast<UINT>(control->GetDlgCtrlID()) : 0;
    }
    if (id == 0) return false;
    const std::string full = win::Resources::LoadString(id);
    if (full.empty()) return false;
    const size_t newline = full.find('\n');
    const std::string prompt = full.substr(0, newline);
    // The resource string is "prompt\ntip": kPan gives prompt "Pan panorama when scrolling bar is
    // shown" and tip "Pan panorama"; kRolling has no newline, so its whole string is the prompt
    // and the tip is empty.
    const std::string tip = newline == std::string::npos ? std::string() : full.substr(newline + 1);

    // Both buffers hold 80 characters: at most 79 and the terminator.
    if (narrow) {
        const size_t n = std::min(tip.size(), sizeof(a->szText) - 1);
        std::memcpy(a->szText, tip.data(), n);
        a->szText[n] = '\0';
    } else {
        const size_t n = std::min(tip.size(), std::size(w->szText) - 1);
        // Each byte is widened as unsigned, so bytes above 127 keep their byte value as the wide
        // character rather than being decoded as multibyte text.
        for (size_t i = 0; i < n; ++i) w->szText[i] = static_cast<unsigned char>(tip[i]);
        w->szText[n] = u'\0';
    }
    if (auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd())) main->SetMessageText(prompt.c_str());
    // A null insert-after handle is HWND_TOP, so this raises the tip window to the top without
    // moving, sizing or activating it.
    if (CWnd* tipWindow = header->hwndFrom ? CWnd::FromHandle(header->hwndFrom) : nullptr)
        tipWindow->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOMOVE);
    // True only when a tooltip text was written; an empty tip still sets the prompt.
    return !tip.empty();
}

// ---- Frame size ------------------------------------------------------------------------

void CWorldMapView::FitFrameToView()
{
    if (!m_rectView) return;
    auto* main = GetMainFrameArea();
    CFrameWnd* frame = GetParentFrame();
    if (!main || !frame || !frame->m_hWnd) return;
    int vw = 0, vh = 0;
    m_rectView->GetViewSize(vw, vh);
    RECT free{};
    main->GetFreeClientRect(&free);
    const int aw = free.right - free.left;
    const int ah = free.bottom - free.top;

    RECT outer{}, inner{};
    frame->GetWindowRect(&outer);
    // The frame's outer rectangle is converted into its parent's client coordinates, so left and
    // top are positions inside the parent.
    if (CWnd* parent = frame->GetParent()) parent->ScreenToClient(&outer);
    frame->GetClientRect(&inner);
    // Border and caption size is the outer size minus the client size, plus 8 pixels on each axis.
    const int bw = (outer.right - outer.left) - (inner.right - inner.left) + 8;
    const int bh = (outer.bottom - outer.top) - (inner.bottom - inner.top) + 8;

    // A final map hides the toolbar; a preview shows it at its fixed size.
    int tw = 0, th = 0;
    const bool final = m_rectView->IsFinal();
    if (m_toolBar) {
        if (!final) {
            const CSize fixed = m_toolBar->CalcFixedLayout(FALSE, FALSE);
            tw = fixed.cx;
            th = fixed.cy;
        }
        m_toolBar->ShowWindow(final ? SW_HIDE : SW_SHOW);
    }
    // E.g. view 600x300, bar 30x400, borders 24 and 50 within a free area of 1000x700: width
    // min(654, 1000) is 654, and height min(max(350, 400), 700) is 400.
    const int width = std::min(vw + tw + bw, aw);
    const int height = std::min(std::max(vh + bh, th), ah);
    int left = outer.left;
    int top = outer.top;
    // A frame that would overrun the free area moves back, not past 0, e.g. left 500 with width
    // 654 and aw 1000 becomes 346.
    if (left + width > aw) left = std::max(0, aw - width);
    if (top + height > ah) top = std::max(0, ah - height);
    frame->SetWindowPos(nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(&client);
    // The child is laid out again for the new client size, since the toolbar's visibility may have
    // just changed.
    LayOutChild(client.right, client.bottom);
}

// ---- Resources -------------------------------------------------------------------------

void RegisterPanoramaResources()
{
    win::ResourceModule& app = win::Resources::App();
    RegisterImageQualityDialog();
    RegisterQuickTimeSaveDialog();
    RegisterPanoramaToolResources();
    // Strings use the "prompt\ntip" form that ToolTipText splits; the toolbar template lists the
    // four commands in button order.
    app.AddString(CWorldMapView::kPan, "Pan panorama when scrolling bar is shown\nPan panorama");
    app.AddString(CWorldMapView::kRolling, "Horizontal rolling");
    app.AddString(CWorldMapView::kLevel, "Rotate Panorama");
    app.AddString(CWorldMapView::kResetLeveling, "Reset Level-panorama adjustment.\nReset leveling");
    win::ToolBarTemplate bar;
    bar.commands = {CWorldMapView::kPan, CWorldMapView::kRolling, CWorldMapView::kLevel,
                    CWorldMapView::kResetLeveling};
    app.AddToolBar(CWorldMapView::kToolBarResource, bar);
    for (UINT cursor : {CRectMapView::kRollOffCursor, 231u, 232u, 233u, 234u, CRectMapView::kPerspectiveCursor, 236u,
                        CRectMapView::kPanCursor, 245u})
        app.AddCursor(cursor);
}
