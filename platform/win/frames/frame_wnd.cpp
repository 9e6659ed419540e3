/*
 * Frame windows for a document/view program: a plain frame, an MDI main frame that holds child
 * frames in an MDI client window, and the MDI child frames themselves. Creation runs LoadFrame,
 * then Create, then OnCreate and OnCreateClient, which may build the first view;
 * InitialUpdateFrame then shows the frame once the view has its document. Frames lay out their
 * visible control bars as strips cut from the client area and give the rest to the pane with id
 * AFX_IDW_PANE_FIRST. Commands route through the active view, the frame and then the application,
 * and menu updates, status-bar prompts, accelerators and F6/Tab pane cycling all go through the
 * top-level frame. The MDI frame tracks its active child by handle and swaps the menu bar and
 * title whenever that child changes.
 */
#include "platform/win/frames/frame_wnd.h"

#include "core/logger.h"
#include "platform/win/menus/accelerators.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/window/resources.h"
#include "platform/win/frames/splitter.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/win_defs_menus.h"

#include <algorithm>
#include <climits>

namespace {

// Shorthand for WindowSystem::Get(), through which this file walks children, reads window data and
// sets z-order and focus.
win::WindowSystem& System()
{
    return win::WindowSystem::Get();
}

// Only left and top are compared, so any rect whose corner is INT_MIN, INT_MIN counts as
// rectDefault, whatever its right and bottom.
bool IsDefaultRect(const RECT& r)
{
    return r.left == CFrameWnd::rectDefault.left && r.top == CFrameWnd::rectDefault.top;
}

// Update-command-UI for one menu item.
class MenuCmdUI : public CCmdUI {
public:
    // Records in m_bEnableChanged that a handler set the enable state, then greys or enables the
    // item by command id.
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        m_pMenu->EnableMenuItem(m_nID, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    }
    // Any nonzero value shows a check mark; there is no third state here.
    void SetCheck(int check) override
    {
        m_pMenu->CheckMenuItem(m_nID, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED));
    }
    void SetText(const char* text) override
    {
        // The current state is read first so the greyed and checked bits can be passed back with
        // the new string; MF_STRING alone would drop them.
        const UINT state = m_pMenu->GetMenuState(m_nID, MF_BYCOMMAND);
        m_pMenu->ModifyMenu(m_nID, MF_BYCOMMAND | MF_STRING | (state & (MF_GRAYED | MF_CHECKED)), m_nID, text);
    }
};

}  // namespace

// Placement left to the runtime.
const CRect CFrameWnd::rectDefault(INT_MIN, INT_MIN, 0, 0);

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    // Null both when there is no application object and when it has no main window yet.
    return app ? app->m_pMainWnd : nullptr;
}

CFrameWnd* CWnd::GetParentFrame() const
{
    // The walk starts at the parent, so a frame never returns itself; the nearest enclosing frame
    // wins.
    for (CWnd* p = GetParent(); p; p = p->GetParent()) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(p)) return frame;
    }
    return nullptr;
}

// Starts at this window if it is a frame, then climbs through enclosing frames until none is left.
// For an MDI child this ends at the MDI main frame; a window outside any frame gets null.
CFrameWnd* CWnd::GetTopLevelFrame() const
{
    CFrameWnd* frame = dynamic_cast<CFrameWnd*>(const_cast<CWnd*>(this));
    if (!frame) frame = GetParentFrame();
    while (frame) {
        CFrameWnd* up = frame->GetParentFrame();
        if (!up) break;
        frame = up;
    }
    return frame;
}

// ---- CFrameWnd ------------------------------------------------------------------

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

const win::MessageMap* CFrameWnd::GetMessageMap() const
{
    return CWnd::GetMessageMap();
}

BOOL CFrameWnd::Create(const char* className, const char* title, DWORD style, const RECT& rect, CWnd* parent,
                       UINT menuId, DWORD exStyle, CCreateContext* context)
{
    m_strTitle = title ? title : "";
    RECT r = rect;
    // The default rect becomes three quarters of the screen at (10,10): on a 1920x1080 screen that
    // is 10,10 to 1450,820.
    if (IsDefaultRect(rect)) {
        const int w = ::GetSystemMetrics(SM_CXSCREEN) * 3 / 4, h = ::GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
        r = RECT{10, 10, 10 + w, 10 + h};
    }
    HMENU menu = nullptr;
    // Child windows get no menu, because for them the menu argument is the control id.
    if (menuId && !(style & WS_CHILD)) {
        auto loaded = std::make_unique<CMenu>();
        if (loaded->LoadMenu(menuId)) {
            menu = loaded->GetSafeHmenu();
            // The frame owns the CMenu only if loading worked; otherwise the unique_ptr frees it
            // and the window has no menu.
            m_menu = std::move(loaded);
        }
    }
    // The menu handle travels in the id argument, as it does for top-level windows in Win32.
    return CreateOrDispose(exStyle, className, title, style, r, parent,
                           static_cast<UINT>(reinterpret_cast<uintptr_t>(menu)), context);
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    m_resourceId = resourceId;
    // The title is field 0 of the resource's document string.
    const std::string title = win::DocStringField(win::Resources::LoadString(resourceId), 0);
    const UINT menuId = win::Resources::FindMenu(resourceId) ? resourceId : 0;
    bool deleted = false;
    // m_deletedFlag points at a local so that creation can report that this object was destroyed
    // while Create ran.
    m_deletedFlag = &deleted;
    const BOOL ok = Create(nullptr, title.c_str(), style, rectDefault, parent, menuId, 0, context);
    // Once deleted is set, no member may be touched, not even to clear m_deletedFlag.
    if (deleted) return FALSE;
    m_deletedFlag = nullptr;
    if (ok) {
        // The same icon serves as both the large and the small icon.
        if (HICON icon = LoadResourceIcon(resourceId)) {
            SetIcon(icon, TRUE);
            SetIcon(icon, FALSE);
        }
    }
    return ok;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs)
{
    // Returning -1 from WM_CREATE makes window creation fail.
    if (CWnd::OnCreate(cs) == -1) return -1;
    // The creation context travels as the create parameter given to Create.
    auto* context = static_cast<CCreateContext*>(cs ? cs->lpCreateParams : nullptr);
    if (!OnCreateClient(cs, context)) {
        Logger::log("ERROR CFrameWnd::OnCreate the frame's client could not be created", 1);
        return -1;
    }
    // Bars and the pane get their places before the frame is first shown.
    RecalcLayout();
    return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* context)
{
    // Without a view class the frame starts with no client window, and that still counts as
    // success.
    if (context && context->m_pNewViewClass) return CreateView(context) != nullptr;
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id)
{
    if (!context || !context->m_pNewViewClass) return nullptr;
    CObject* object = context->m_pNewViewClass->CreateObject();
    // The runtime class must make a window; any other object is deleted here and no view is made.
    auto* view = dynamic_cast<CWnd*>(object);
    if (!view) {
        Logger::log("ERROR CFrameWnd::CreateView the view class does not make a window", 1);
        delete object;
        return nullptr;
    }
    // The view starts in the area the visible bars leave, so its first size is right even before
    // RecalcLayout runs.
    const CRect area = ClientAreaForView();
    // A failed view has deleted itself.
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, area, this, id, context)) return nullptr;
    return view;
}

CView* CFrameWnd::GetActiveView() const
{
    return m_pViewActive;
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify)
{
    CView* old = m_pViewActive;
    // Setting the same view again sends no notifications.
    if (old == view) return;
    m_pViewActive = view;
    // Without notify only the pointer changes.
    if (!notify) return;
    // The old view hears first, then the new one; the m_hWnd checks skip views whose windows are
    // gone.
    if (old && old->m_hWnd) old->OnActivateView(FALSE, view, old);
    if (view && view->m_hWnd) {
        view->OnActivateView(TRUE, view, old);
        // Focus moves only to a visible view.
        if (view->IsWindowVisible()) view->SetFocus();
    }
}

CDocument* CFrameWnd::GetActiveDocument()
{
    CView* view = GetActiveView();
    return view ? view->GetDocument() : nullptr;
}

std::vector<CControlBar*> CFrameWnd::ControlBars() const
{
    std::vector<CControlBar*> bars;
    // Bars come back in the order Children reports; ClientAreaForView and RecalcLayout both carve
    // strips in this order.
    for (HWND child : System().Children(m_hWnd)) {
        if (auto* bar = dynamic_cast<CControlBar*>(FromHandle(child))) bars.push_back(bar);
    }
    return bars;
}

CControlBar* CFrameWnd::GetControlBar(UINT id) const
{
    return dynamic_cast<CControlBar*>(FromHandle(System().ChildById(m_hWnd, id)));
}

// Example: an 800x600 client with a 28-high top toolbar and a 20-high bottom status bar leaves
// 0,28 to 800,580 for the view. This must carve exactly as RecalcLayout does, or the first view
// size and the later layout differ.
CRect CFrameWnd::ClientAreaForView() const
{
    CRect area;
    GetClientRect(&area);
    // Bars take their strips in creation order: each one from what the
    // previous ones left.
    for (CControlBar* bar : ControlBars()) {
        if (!(bar->GetStyle() & WS_VISIBLE)) continue;  // the frame itself may not show yet
        const DWORD align = bar->GetBarStyle() & CBRS_ALIGN_ANY;
        // A bar with no alignment is measured as horizontal but takes no strip.
        const bool horizontal = (align & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0 || align == 0;
        const CSize size = bar->CalcFixedLayout(TRUE, horizontal);
        // The min keeps the area from going negative: a 40-high bar in a 30-high client takes only
        // 30.
        if (align & CBRS_ALIGN_TOP) area.top += std::min(size.cy, area.Height());
        else if (align & CBRS_ALIGN_BOTTOM) area.bottom -= std::min(size.cy, area.Height());
        else if (align & CBRS_ALIGN_LEFT) area.left += std::min(size.cx, area.Width());
        else if (align & CBRS_ALIGN_RIGHT) area.right -= std::min(size.cx, area.Width());
    }
    return area;
}

void CFrameWnd::RecalcLayout(BOOL)
{
    // A minimised frame has an empty client area, so layout is skipped until it is restored.
    if (!m_hWnd || IsIconic()) return;
    CRect area;
    GetClientRect(&area);
    for (CControlBar* bar : ControlBars()) {
        if (!(bar->GetStyle() & WS_VISIBLE)) continue;  // the frame itself may not show yet
        const DWORD align = bar->GetBarStyle() & CBRS_ALIGN_ANY;
        const bool horizontal = (align & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0 || align == 0;
        const CSize size = bar->CalcFixedLayout(TRUE, horizontal);
        CRect r;
        if (align & CBRS_ALIGN_TOP) {
            const int h = std::min(size.cy, area.Height());
            // Each bar is also limited to its own fixed width: an 800-wide client and a bar that
            // reports 1000x28 give (0,0,800,28), and area.top becomes 28.
            r = CRect(area.left, area.top, area.left + std::min(size.cx, area.Width()), area.top + h);
            area.top += h;
        } else if (align & CBRS_ALIGN_BOTTOM) {
            const int h = std::min(size.cy, area.Height());
            r = CRect(area.left, area.bottom - h, area.left + std::min(size.cx, area.Width()), area.bottom);
            area.bottom -= h;
        } else if (align & CBRS_ALIGN_LEFT) {
            const int w = std::min(size.cx, area.Width());
            r = CRect(area.left, area.top, area.left + w, area.top + std::min(size.cy, area.Height()));
            area.left += w;
        } else if (align & CBRS_ALIGN_RIGHT) {
            const int w = std::min(size.cx, area.Width());
            r = CRect(area.right - w, area.top, area.right, area.top + std::min(size.cy, area.Height()));
            area.right -= w;
        } else {
            continue;  // a bar placed by its owner
        }
        // Bars move without repainting; only the pane below is redrawn.
        bar->MoveWindow(&r, FALSE);
    }
    // The pane, a view or the MDI client, gets whatever the bars left.
    if (CWnd* pane = GetDlgItem(AFX_IDW_PANE_FIRST)) pane->MoveWindow(&area, TRUE);
}

void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL makeVisible)
{
    if (!GetActiveView()) {
        // The pane view is adopted without notifications; activation follows only if the frame is
        // made visible.
        if (auto* view = dynamic_cast<CView*>(GetDlgItem(AFX_IDW_PANE_FIRST))) SetActiveView(view, FALSE);
    }
    // TRUE sends WM_INITIALUPDATE to every descendant, not only direct children.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    // A handler may have destroyed the frame, so its handle is checked after each step that sends
    // messages.
    if (!m_hWnd) return;
    if (makeVisible) {
        ActivateFrame();
        if (!m_hWnd) return;
        // The view is passed as both the new and the old view.
        if (CView* view = GetActiveView()) view->OnActivateView(TRUE, view, view);
    }
    if (doc) doc->UpdateFrameCounts();
    OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::ActivateFrame(int cmdShow)
{
    // With -1, a hidden frame gets SW_SHOWNORMAL, a visible minimised one SW_RESTORE, and a
    // visible one SW_SHOW.
    if (cmdShow == -1) cmdShow = IsWindowVisible() ? (IsIconic() ? SW_RESTORE : SW_SHOW) : SW_SHOWNORMAL;
    ShowWindow(cmdShow);
    if (!m_hWnd) return;
    BringWindowToTop();
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    // Works only with FWS_ADDTOTITLE and addToTitle both set.
    if (!m_hWnd || !(GetStyle() & FWS_ADDTOTITLE) || !addToTitle) return;
    CDocument* doc = GetActiveDocument();
    std::string title = m_strTitle;
    // A document "Report1" in a frame titled "Editor" gives "Report1 - Editor"; an empty frame
    // title gives just "Report1".
    if (doc) title = doc->GetTitle() + (m_strTitle.empty() ? "" : " - " + m_strTitle);
    // Text is set only when it changes, because idle processing calls this over and over.
    if (GetWindowText() != title) SetWindowText(title.c_str());
}

CWnd* CFrameWnd::GetMessageBar() const
{
    CFrameWnd* top = GetTopLevelFrame();
    const CFrameWnd* frame = top ? top : this;
    // Child frames write to the status bar of their top-level frame. Any window with the
    // status-bar id is returned, so callers must check its type.
    return FromHandle(System().ChildById(frame->m_hWnd, AFX_IDW_STATUS_BAR));
}

void CFrameWnd::SetMessageText(const char* text)
{
    if (auto* bar = dynamic_cast<CStatusBar*>(GetMessageBar())) {
        const int pane = bar->CommandToIndex(ID_SEPARATOR);
        // Text goes to the pane whose command is ID_SEPARATOR, or to pane 0 if there is none.
        bar->SetPaneText(pane >= 0 ? pane : 0, text);
    }
}

void CFrameWnd::SetMessageText(UINT stringId)
{
    SetMessageText(win::CommandPrompt(stringId).c_str());
}

void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId, const RECT*)
{
    if (!bar) return;
    // An explicit dock bar id picks the side; any other id keeps the bar's own alignment.
    DWORD align = bar->GetBarStyle() & CBRS_ALIGN_ANY;
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_TOP: align = CBRS_ALIGN_TOP; break;
    case AFX_IDW_DOCKBAR_BOTTOM: align = CBRS_ALIGN_BOTTOM; break;
    case AFX_IDW_DOCKBAR_LEFT: align = CBRS_ALIGN_LEFT; break;
    case AFX_IDW_DOCKBAR_RIGHT: align = CBRS_ALIGN_RIGHT; break;
    default:
        // The first side both the frame and the bar allow.
        if (!align) {
            // A frame mask of 0 allows every side. Example: a bar that allows left and right in a
            // frame that allows all docks left. If nothing is allowed, align stays 0 and layout
            // leaves the bar where its owner put it.
            const DWORD allowed = bar->DockingAllowed() & (m_dockAllowed ? m_dockAllowed : CBRS_ALIGN_ANY);
            for (DWORD side : {CBRS_ALIGN_TOP, CBRS_ALIGN_LEFT, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_RIGHT}) {
                if (allowed & side) {
                    align = side;
                    break;
                }
            }
        }
        break;
    }
    bar->SetBarStyle((bar->GetBarStyle() & ~CBRS_ALIGN_ANY) | align);
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL)
{
    if (!bar || !bar->m_hWnd) return;
    // SW_SHOWNA shows the bar without activating it, so focus stays where it was; the layout is
    // redone because hidden bars take no strip.
    bar->ShowWindow(show ? SW_SHOWNA : SW_HIDE);
    RecalcLayout();
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    // The active view (and through it the document) first.
    if (CView* view = m_pViewActive) {
        if (view->OnCmdMsg(id, code, extra, info)) return TRUE;
    }
    // Checked in this order: the active view, then the frame's own map, then the application only
    // when RoutesToApplication allows; the first handler that takes the command ends the search.
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    if (RoutesToApplication()) {
        if (CWinApp* app = AfxGetApp()) {
            if (app->OnCmdMsg(id, code, extra, info)) return TRUE;
        }
    }
    return FALSE;
}

BOOL CFrameWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    // These four menu messages end here with result 0; CWnd's handling never sees them.
    case WM_INITMENUPOPUP: UpdateMenuItems(reinterpret_cast<HMENU>(wParam)); break;
    // WM_MENUSELECT packs the item id in the low word and its flags in the high word of wParam,
    // with the menu handle in lParam.
    case WM_MENUSELECT: ShowMenuPrompt(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam)); break;
    case WM_ENTERMENULOOP: EnterMenuLoop(); break;
    case WM_EXITMENULOOP: ExitMenuLoop(); break;
    default: return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
    if (result) *result = 0;
    return TRUE;
}

bool CFrameWnd::HoldsKeyboardItself(HWND target) const
{
    if (target == m_hWnd) return true;
    // The MDI client without a child window shows nothing to work in.
    auto* mdi = dynamic_cast<const CMDIFrameWnd*>(this);
    // True also for the MDI client when it has no active child.
    return mdi && target == mdi->m_hWndMDIClient && !mdi->MDIGetActive();
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    // F6 and Shift+F6: the keyboard to the next (previous) pane or bar of
    // the window the user works in.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F6 && !GetParentFrame() &&
        !(msg->lParam & kKeyControlHeld)) {
        // Shift+F6 moves backwards. Only a top-level frame handles F6, and Ctrl+F6 is left alone.
        MoveFocusBetweenPanes((msg->lParam & kKeyShiftHeld) != 0);
        return TRUE;
    }
    // Tab in a main window that holds the keyboard itself (nothing in it
    // has the focus: after a window of its own closed, or with no document
    // open) enters its panes and bars, as F6 does; within a pane Tab is the
    // pane's.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && !GetParentFrame() &&
        !(msg->lParam & kKeyControlHeld) && HoldsKeyboardItself(msg->hwnd)) {
        MoveFocusBetweenPanes((msg->lParam & kKeyShiftHeld) != 0);
        return TRUE;
    }
    // A frame not loaded from a resource has no accelerator table.
    if (m_resourceId == 0) return FALSE;
    const std::vector<win::Accelerator>* table = win::Resources::FindAccelerators(m_resourceId);
    if (!table) return FALSE;
    // A child frame's commands go where its menu's do: to the main frame,
    // whose routing starts at the active child.
    CFrameWnd* top = GetTopLevelFrame();
    return win::TranslateAccelerator(top ? top->m_hWnd : m_hWnd, *table, *msg) ? TRUE : FALSE;
}

// Views come first in child order and bars with at least one tab stop at the end; hidden or
// disabled windows are skipped. Example: a dialog bar with an edit box and a splitter with two
// panes give [pane 1, pane 2, dialog bar]. With no active MDI child, the MDI client adds nothing.
std::vector<HWND> CFrameWnd::KeyboardPanes() const
{
    win::WindowSystem& system = win::WindowSystem::Get();
    std::vector<HWND> views, bars;
    auto shown = [&system](HWND h) {
        const win::WindowData* w = system.Find(h);
        return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
    };
    for (HWND child : system.Children(m_hWnd)) {
        if (!shown(child)) continue;
        CWnd* object = CWnd::FromHandle(child);
        if (const auto* mdi = dynamic_cast<const CMDIFrameWnd*>(this); mdi && child == mdi->m_hWndMDIClient) {
            // The MDI client stands for its active child's view.
            if (CMDIChildWnd* active = mdi->MDIGetActive()) {
                CView* view = active->GetActiveView();
                // The child frame stands in when its view has no window.
                views.push_back(view && view->m_hWnd ? view->m_hWnd : active->m_hWnd);
            }
        } else if (dynamic_cast<CControlBar*>(object)) {
            if (win::FirstTabStop(child)) bars.push_back(child);
        } else if (dynamic_cast<CSplitterWnd*>(object)) {
            // A splitter is replaced by its own visible panes.
            for (HWND pane : system.Children(child))
                if (shown(pane)) views.push_back(pane);
        } else {
            views.push_back(child);
        }
    }
    views.insert(views.end(), bars.begin(), bars.end());
    return views;
}

void CFrameWnd::MoveFocusBetweenPanes(bool previous)
{
    const std::vector<HWND> panes = KeyboardPanes();
    if (panes.empty()) return;
    win::WindowSystem& system = win::WindowSystem::Get();
    // The pane holding the focus is found by walking the focus window's parents; if several panes
    // contain it, the last one wins.
    const HWND focus = system.GetFocus();
    size_t at = panes.size();
    auto holds = [&system](HWND pane, HWND h) {
        // A handle the window system does not know ends the walk.
        for (; h; h = system.Find(h) ? system.Find(h)->parent : nullptr)
            if (h == pane) return true;
        return false;
    };
    for (size_t i = 0; i < panes.size(); ++i)
        if (holds(panes[i], focus)) at = i;
    const size_t n = panes.size();
    // With no pane holding the focus, forward goes to the first pane and backward to the last.
    // With 3 panes and the focus in pane 2, forward gives (2+1)%3 = 0 and backward gives 1; from
    // pane 0, backward gives (0+3-1)%3 = 2.
    const size_t next = at == n ? (previous ? n - 1 : 0) : (previous ? (at + n - 1) % n : (at + 1) % n);
    FocusPane(panes[next]);
}

void CFrameWnd::FocusPane(HWND pane)
{
    // A pane of controls (a dialog bar, a form) gives the focus to its
    // first control; a view takes it itself.
    if (HWND first = win::FirstTabStop(pane)) win::FocusDialogControl(first);
    else win::WindowSystem::Get().SetFocus(pane);
}

void CFrameWnd::EnterMenuLoop()
{
    // The guard keeps the saved text the text from before the menu opened, because ShowMenuPrompt
    // calls this for every selection.
    if (m_inMenuLoop) return;
    m_inMenuLoop = true;
    CControlBar::EndFlyBy();
    auto* bar = dynamic_cast<CStatusBar*>(GetMessageBar());
    const int pane = bar ? bar->CommandToIndex(ID_SEPARATOR) : -1;
    // Without a status bar the saved text is empty.
    m_textBeforeMenu = bar ? bar->GetPaneText(pane >= 0 ? pane : 0) : std::string();
}

void CFrameWnd::ExitMenuLoop()
{
    // The text is restored only once for each menu loop.
    if (!m_inMenuLoop) return;
    m_inMenuLoop = false;
    SetMessageText(m_textBeforeMenu.c_str());
}

void CFrameWnd::ShowMenuPrompt(UINT id, UINT flags, HMENU menu)
{
    // A null menu together with the closed flags marks the menu closing.
    if (flags == kMenuClosed && !menu) return;  // the loop's end restores the text
    // A command's prompt is its string up to the line break; titles,
    // submenus and separators clear the pane.
    const bool command = !(flags & (MF_POPUP | MF_SEPARATOR)) && id != 0;
    EnterMenuLoop();
    SetMessageText(command ? win::CommandPrompt(id).c_str() : "");
}

void CFrameWnd::UpdateMenuItems(HMENU menu)
{
    // A menu with no CMenu wrapper is not updated.
    CMenu* m = CMenu::FromHandle(menu);
    if (!m) return;
    for (const win::MenuItem& item : win::MenuItems(menu)) {
        if (item.popup) {
            // Submenus are walked recursively, so every command item at any depth is updated.
            UpdateMenuItems(item.popup);
            continue;
        }
        if (item.separator || item.id == 0) continue;
        // A fresh MenuCmdUI is used for each item.
        MenuCmdUI ui;
        ui.m_nID = item.id;
        ui.m_pMenu = m;
        // The routing of the frame that shows the menu: the active child,
        // then the frame and the application (a child frame's own routing
        // would stop short of the main frame and the application).
        CFrameWnd* target = GetTopLevelFrame();
        // m_bAutoMenuEnable is passed on to DoUpdate with the routing target.
        ui.DoUpdate(target ? target : this, m_bAutoMenuEnable);
    }
}

void CFrameWnd::OnIdleUpdateCmdUI()
{
    // This is cheap on every idle pass because the title is set only when it changes.
    if (GetStyle() & FWS_ADDTOTITLE) OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::OnDestroy()
{
    if (CWinApp* app = AfxGetApp()) {
        // The main window's end ends the message loop.
        if (app->m_pMainWnd == this) {
            // m_pMainWnd is cleared before the quit message, so AfxGetMainWnd stops returning a
            // window that is being destroyed.
            app->m_pMainWnd = nullptr;
            ::PostQuitMessage(0);
        }
    }
    CWnd::OnDestroy();
}

void CFrameWnd::PostNcDestroy()
{
    // Frames must be allocated with new; after the last message the object is gone and no pointer
    // to it may be used. CMDIChildWnd::Create also relies on this to dispose of a failed child.
    delete this;
}

void CFrameWnd::OnClose()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        // Saving can veto: if it fails or is cancelled, the main window stays open.
        if (!app->SaveAllModified()) return;
        app->CloseAllDocuments(FALSE);
        // Closing the documents may already have destroyed the window, hence the handle check.
        if (m_hWnd) DestroyWindow();
        return;
    }
    CDocument* doc = GetActiveDocument();
    if (doc) {
        // The document may veto closing this frame.
        if (!doc->CanCloseFrame(this)) return;
        // The last frame of a document closes the document.
        int frames = 0;
        for (CView* v : doc->GetViews()) {
            // Counts the document's views that sit in other frames. Example: a document shown in
            // two child frames just loses this frame.
            if (v->GetParentFrame() != this) ++frames;
        }
        if (frames == 0) {
            // The last frame closes the document and returns without calling DestroyWindow here.
            doc->OnCloseDocument();
            return;
        }
    }
    DestroyWindow();
}

void CFrameWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A minimised frame has no client area worth laying out.
    if (type != SIZE_MINIMIZED) RecalcLayout();
}

BOOL CFrameWnd::OnEraseBkgnd(CDC* dc)
{
    if (!dc) return FALSE;
    CRect client;
    GetClientRect(&client);
    // Fills the whole client area with the button-face colour; TRUE tells Windows the background
    // is erased.
    dc->FillSolidRect(0, 0, client.Width(), client.Height(), GetSysColor(COLOR_BTNFACE));
    return TRUE;
}

void CFrameWnd::OnSetFocus(CWnd* oldWnd)
{
    // Focus goes on to the active view when it is visible; otherwise the frame keeps it.
    if (CView* view = GetActiveView()) {
        if (view->m_hWnd && view->IsWindowVisible()) {
            view->SetFocus();
            return;
        }
    }
    CWnd::OnSetFocus(oldWnd);
}

void CFrameWnd::OnDropFiles(HDROP drop)
{
    // Dropped files open as documents.
    SetActiveWindow();
    // 0xFFFFFFFF asks DragQueryFile for the number of files; each path is then read into the
    // buffer and opened in order.
    const UINT count = ::DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char path[4096];
        ::DragQueryFile(drop, i, path, sizeof path);
        if (CWinApp* app = AfxGetApp()) app->OpenDocumentFile(path);
    }
    ::DragFinish(drop);
}

// ---- CMDIFrameWnd ----------------------------------------------------------------------

BOOL CMDIFrameWnd::OnCreateClient(LPCREATESTRUCT cs, CCreateContext*)
{
    // The creation context is ignored: an MDI frame's client is the MDI client window, not a view.
    return CreateClient(cs, nullptr);
}

BOOL CMDIFrameWnd::CreateClient(LPCREATESTRUCT, CMenu*)
{
    m_hWndMDIClient =
        System().Create(WS_EX_CLIENTEDGE, "MDIClient", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                        ClientAreaForView(), m_hWnd, AFX_IDW_PANE_FIRST, nullptr, nullptr);
    return m_hWndMDIClient != nullptr;
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::MDIChildren() const
{
    std::vector<CMDIChildWnd*> children;
    // Children come in the order Children reports, which MDINext and ChildDestroyed treat as
    // top-first z-order.
    for (HWND h : System().Children(m_hWndMDIClient)) {
        win::WindowData* w = System().Find(h);
        // Windows already being destroyed are left out, so a dying child is never chosen again.
        if (!w || w->destroying) continue;
        if (auto* child = dynamic_cast<CMDIChildWnd*>(FromHandle(h))) children.push_back(child);
    }
    return children;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const
{
    // The active child is stored as a handle and resolved on every call. The maximized flag is
    // false when there is no child.
    auto* child = dynamic_cast<CMDIChildWnd*>(FromHandle(m_activeChild));
    if (maximized) *maximized = child && child->IsZoomed();
    return child;
}

void CMDIFrameWnd::MDIActivate(CWnd* child)
{
    if (!child || !child->m_hWnd) return;
    const HWND next = child->m_hWnd;
    const HWND old = System().IsWindow(m_activeChild) ? m_activeChild : nullptr;
    // The child is raised even when it is already active.
    System().SetZOrder(next, HWND_TOP);
    if (old == next) return;
    m_activeChild = next;
    // Both children hear of the change: wParam the one losing it, lParam
    // the one gaining it.
    if (old) ::SendMessage(old, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(next));
    // The old child's handler may have destroyed the new one, so it is checked before it is told.
    if (System().IsWindow(next))
        ::SendMessage(next, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(next));
    UpdateFrameMenu();
    OnUpdateFrameTitle(TRUE);
}

void CMDIFrameWnd::UpdateFrameMenu()
{
    if (!m_hWnd) return;
    CMDIChildWnd* child = MDIGetActive();
    // The active child's own menu is used if it has one; otherwise the frame's default menu.
    CMenu* menu = (child && child->GetChildMenu()) ? child->GetChildMenu() : GetDefaultMenu();
    const win::WindowData* w = System().Find(m_hWnd);
    // SetMenu is called only when the bar shows a different menu.
    if (w && w->menu != (menu ? menu->GetSafeHmenu() : nullptr)) SetMenu(menu);
}

void CMDIFrameWnd::MDINext()
{
    const auto children = MDIChildren();
    // Example: children A, B, C with A on top. B is activated and raised (B, A, C), then A goes to
    // the bottom, giving B, C, A.
    if (children.size() < 2) return;
    CMDIChildWnd* current = children.front();
    MDIActivate(children[1]);
    System().SetZOrder(current->m_hWnd, HWND_BOTTOM);
}

void CMDIFrameWnd::MDIMaximize(CWnd* child)
{
    if (child) child->ShowWindow(SW_MAXIMIZE);
}

void CMDIFrameWnd::MDIRestore(CWnd* child)
{
    if (child) child->ShowWindow(SW_RESTORE);
}

void CMDIFrameWnd::MDICascade()
{
    const auto children = MDIChildren();
    CRect client = System().ClientRect(m_hWndMDIClient);
    // Each child gets three quarters of the client area, at least 200x150: an 800x600 client gives
    // 600x450.
    const int w = std::max(200, client.Width() * 3 / 4), h = std::max(150, client.Height() * 3 / 4);
    int n = 0;
    // The list is walked back to front, so the topmost child gets the largest offset and stays
    // uncovered. n also counts minimised children, which leaves gaps in the steps.
    for (auto it = children.rbegin(); it != children.rend(); ++it, ++n) {
        if ((*it)->IsIconic()) continue;
        (*it)->MoveWindow(n * 24, n * 24, w, h);
    }
}

CFrameWnd* CMDIFrameWnd::GetActiveFrame()
{
    CMDIChildWnd* child = MDIGetActive();
    // Without an active child the frame itself is the active frame.
    return child ? static_cast<CFrameWnd*>(child) : this;
}

CDocument* CMDIFrameWnd::GetActiveDocument()
{
    CMDIChildWnd* child = MDIGetActive();
    // The MDI frame has no document of its own; everything comes from the active child.
    return child ? child->GetActiveDocument() : nullptr;
}

CView* CMDIFrameWnd::GetActiveView() const
{
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

void CMDIFrameWnd::RecalcLayout(BOOL notify)
{
    CFrameWnd::RecalcLayout(notify);
    // Maximised children must follow each change of the client area.
    FitMaximisedChildren();
}

void CMDIFrameWnd::FitMaximisedChildren()
{
    // A maximised child covers the client area as it is now, not as it was
    // when the child was maximised: after the frame narrows, its caption
    // boxes and the right of its contents would lie past the frame's edge.
    if (!m_hWndMDIClient || !System().IsWindow(m_hWndMDIClient)) return;
    const RECT area = System().ClientRect(m_hWndMDIClient);
    for (CMDIChildWnd* child : MDIChildren()) {
        if (!child->IsZoomed()) continue;
        const win::WindowData* w = System().Find(child->m_hWnd);
        // A child is moved only when its rect differs from the client area.
        if (w && CRect(w->rect) != CRect(area)) System().SetWindowRect(child->m_hWnd, area);
    }
}

void CMDIFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (!m_hWnd || !(GetStyle() & FWS_ADDTOTITLE) || !addToTitle) return;
    CDocument* doc = GetActiveDocument();
    std::string title = m_strTitle;
    // The frame title puts the application first: "Editor - Report1", the reverse of a plain
    // frame.
    if (doc) title += " - " + doc->GetTitle();
    if (GetWindowText() != title) SetWindowText(title.c_str());
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT id, int code, void* extra, win::HandlerInfo* info)
{
    // The active child (its view, document, the child frame) comes first.
    if (CMDIChildWnd* child = MDIGetActive()) {
        // A command the child leaves unhandled goes on to the frame's own routing.
        if (child->OnCmdMsg(id, code, extra, info)) return TRUE;
    }
    return CFrameWnd::OnCmdMsg(id, code, extra, info);
}

BOOL CMDIFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN)) {
        // Keys typed inside the child met its table on their way up already.
        CMDIChildWnd* child = MDIGetActive();
        // Keys aimed at windows outside the child, such as the frame, a bar or the MDI client, try
        // the child's accelerators before the frame's own.
        if (child && child->m_hWnd != msg->hwnd && !child->IsChild(CWnd::FromHandle(msg->hwnd)) &&
            child->PreTranslateMessage(msg))
            return TRUE;
    }
    return CFrameWnd::PreTranslateMessage(msg);
}

void CMDIFrameWnd::ChildCreated(CMDIChildWnd* child)
{
    // Hidden children, as LoadFrame creates them, are activated later by ActivateFrame.
    if (child && (child->GetStyle() & WS_VISIBLE)) MDIActivate(child);
}

void CMDIFrameWnd::ChildDestroyed(HWND child)
{
    // Only the loss of the active child changes anything here.
    if (child != m_activeChild) return;
    // The going child's menu must leave the bar before the child deletes it.
    m_activeChild = nullptr;
    // The first update shows the default menu, since no child is active at that moment.
    UpdateFrameMenu();
    // The next child in z-order becomes active.
    for (CMDIChildWnd* next : MDIChildren()) {
        // The dying child and hidden children are skipped. Only the new child is told, with the
        // dying child's handle as the one losing activation.
        if (next->m_hWnd == child || !next->IsWindowVisible()) continue;
        m_activeChild = next->m_hWnd;
        ::SendMessage(next->m_hWnd, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child),
                      reinterpret_cast<LPARAM>(next->m_hWnd));
        break;
    }
    // If no child was found, the default menu stays in place.
    UpdateFrameMenu();
    OnUpdateFrameTitle(TRUE);
}

// ---- CMDIChildWnd ----------------------------------------------------------------------------

BOOL CMDIChildWnd::Create(const char* className, const char* title, DWORD style, const RECT& rect,
                          CMDIFrameWnd* parent, CCreateContext* context)
{
    if (!parent) parent = dynamic_cast<CMDIFrameWnd*>(AfxGetMainWnd());
    if (!parent || !parent->m_hWndMDIClient) {
        Logger::log("ERROR CMDIChildWnd::Create no MDI frame to hold the child", 1);
        // On failure the object deletes itself, so the caller must not use it after FALSE.
        PostNcDestroy();
        return FALSE;
    }
    m_strTitle = title ? title : "";
    RECT r = rect;
    if (IsDefaultRect(rect)) {
        // New children cascade down the client area.
        const CRect client = System().ClientRect(parent->m_hWndMDIClient);
        // Example: with 3 children and an 800x600 client, the new child sits at 72,72 with size
        // 600x450; the ninth child wraps back to 0,0. The count is taken before this child exists.
        const int n = static_cast<int>(parent->MDIChildren().size()) % 8;
        const int w = std::max(200, client.Width() * 3 / 4), h = std::max(150, client.Height() * 3 / 4);
        r = RECT{n * 24, n * 24, n * 24 + w, n * 24 + h};
    }
    CWnd* client = FromHandle(parent->m_hWndMDIClient);
    bool deleted = false;
    m_deletedFlag = &deleted;
    // The parent is the MDI client window, not the frame, and the control id is 0.
    const BOOL ok = CreateOrDispose(WS_EX_MDICHILD, className, title, style | WS_CHILD, r, client, 0, context);
    if (deleted) return FALSE;
    m_deletedFlag = nullptr;
    if (ok) parent->ChildCreated(this);
    return ok;
}

BOOL CMDIChildWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    m_resourceId = resourceId;
    const std::string title = win::DocStringField(win::Resources::LoadString(resourceId), 0);
    // Shown by InitialUpdateFrame once the view has its document.
    // The child's menu takes the frame's menu bar while the child is active.
    if (win::Resources::FindMenu(resourceId)) {
        auto menu = std::make_unique<CMenu>();
        // The menu is kept for the frame to show while this child is active.
        if (menu->LoadMenu(resourceId)) m_menu = std::move(menu);
    }
    const BOOL ok = Create(nullptr, title.c_str(), (style | WS_CHILD) & ~WS_VISIBLE, rectDefault,
                           dynamic_cast<CMDIFrameWnd*>(parent), context);
    if (!ok) return FALSE;
    if (HICON icon = LoadResourceIcon(resourceId)) {
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
    }
    return TRUE;
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const
{
    CWnd* client = GetParent();
    // A child's parent is the MDI client, whose parent is the MDI frame.
    return client ? dynamic_cast<CMDIFrameWnd*>(client->GetParent()) : nullptr;
}

void CMDIChildWnd::MDIDestroy()
{
    DestroyWindow();
}

void CMDIChildWnd::MDIActivate()
{
    if (CMDIFrameWnd* frame = GetMDIFrame()) frame->MDIActivate(this);
}

void CMDIChildWnd::MDIMaximize()
{
    ShowWindow(SW_MAXIMIZE);
}

void CMDIChildWnd::MDIRestore()
{
    ShowWindow(SW_RESTORE);
}

void CMDIChildWnd::ActivateFrame(int cmdShow)
{
    // Unlike a plain frame, a minimised child is not restored here.
    if (cmdShow == -1) cmdShow = IsWindowVisible() ? SW_SHOW : SW_SHOWNORMAL;
    ShowWindow(cmdShow);
    if (!m_hWnd) return;
    // Showing alone does not make the child active; the frame must be told as well.
    MDIActivate();
}

void CMDIChildWnd::OnMDIActivate(BOOL activate, CWnd* activateWnd, CWnd* deactivateWnd)
{
    CWnd::OnMDIActivate(activate, activateWnd, deactivateWnd);
    // On activation the view is passed as the new view, on deactivation as the old one.
    if (CView* view = GetActiveView()) view->OnActivateView(activate, activate ? view : nullptr, activate ? nullptr : view);
}

void CMDIChildWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (!m_hWnd || !(GetStyle() & FWS_ADDTOTITLE) || !addToTitle) return;
    CDocument* doc = GetActiveDocument();
    if (doc) {
        std::string title = doc->GetTitle();
        // The second window on "Report1" is titled "Report1:2"; with no document the child's text
        // is left as it is.
        if (m_nWindow > 0) {
            title += ':';
            title += std::to_string(m_nWindow);
        }
        if (GetWindowText() != title) SetWindowText(title.c_str());
    }
    // The main frame's title follows the active child's document, so it is refreshed too.
    if (CMDIFrameWnd* frame = GetMDIFrame()) frame->OnUpdateFrameTitle(TRUE);
}

void CMDIChildWnd::OnDestroy()
{
    // The frame is told before CFrameWnd::OnDestroy runs, while this child's window still exists.
    if (CMDIFrameWnd* frame = GetMDIFrame()) frame->ChildDestroyed(m_hWnd);
    CFrameWnd::OnDestroy();
}
