/*
 * The image browser frame: a popup window split into a folder tree on the left and the thumbnail
 * board on the right. One 32-bit state word holds the tree's image type in the low byte, its view
 * flags in the second byte, the type combo's selection in the third and the left pane's width
 * percent in the top byte. Before the panes exist the word lives in m_state; afterwards
 * GetInitState rebuilds it from the tree and splitter. Closing only hides the frame and, when it
 * was active, hands the keyboard back to the main window.
 */
#include "app/shell/img_browser.h"

#include "app/manager/super_manager.h"
#include "app/shell/dir_tree.h"
#include "app/shell/img_board.h"
#include "core/logger.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"

#include <algorithm>

namespace {

// The smallest left-pane share; SetInitState raises a lower top byte to this, so a state of 0
// opens the tree at 10 percent.
constexpr uint32_t kMinLeftPercent = 10;

uint32_t WithLeftPercent(uint32_t state, uint32_t percent)
{
    // Only the top byte changes; e.g. percent 30 on 0x00020101 gives 0x1E020101.
    return (state & 0x00FFFFFFu) | (percent << 24);
}

}  // namespace

BOOL CImgBrowser::Create(const RECT& rect, uint32_t state)
{
    // Stored first because OnCreateClient runs inside CFrameWnd::Create and sizes the tree from
    // the top byte.
    SetInitState(state);
    if (!CFrameWnd::Create(nullptr, "Image Browser", WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW, rect))
        return FALSE;
    SuperManager* manager = GetSuperManager();
    // Without a manager the tree gets no start folder.
    InitFolderTree(manager ? manager->GetProjectName(true) : nullptr);
    return TRUE;
}

void CImgBrowser::SetInitState(uint32_t state)
{
    if ((state >> 24) < kMinLeftPercent) state = WithLeftPercent(state, kMinLeftPercent);
    m_state = state;
}

uint32_t CImgBrowser::GetInitState()
{
    // Without panes the stored word comes back unchanged.
    if (!HasPanes()) return m_state;
    uint32_t state = m_tree->GetImageType();
    state |= static_cast<uint32_t>(m_tree->GetViewFlags()) << 8;
    state |= static_cast<uint32_t>(m_tree->GetComboSelection()) << 16;
    CRect frame;
    GetWindowRect(&frame);
    int current = 0, minimum = 0;
    m_splitter.GetColumnInfo(0, current, minimum);
    uint32_t percent = m_state >> 24;
    // The tree column's share of the whole window width: 250 px of 1000 gives 25; a zero-width
    // window keeps the stored percent.
    if (frame.Width() > 0) percent = static_cast<uint32_t>(std::clamp(current * 100 / frame.Width(), 0, 100));
    m_state = WithLeftPercent(state, percent);
    return m_state;
}

void CImgBrowser::SetImageType(uint8_t type)
{
    if (HasPanes()) {
        SetWorldMapFilter(type == 1);
        return;
    }
    // Only the low byte changes here; OnCreateClient later hands it to the tree.
    m_state = (m_state & ~0xFFu) | type;
}

void CImgBrowser::SetWorldMapFilter(bool worldMaps)
{
    if (!HasPanes()) return;
    const uint8_t current = m_tree->GetComboSelection();
    if (worldMaps && current != 1)
        m_tree->SelectImageType(1);
    else if (!worldMaps && current == 1)
        m_tree->SelectImageType(0);
    // The low byte follows whatever type the tree reports after the switch.
    m_state = (m_state & ~0xFFu) | m_tree->GetImageType();
}

void CImgBrowser::InitFolderTree(const char* startFolder)
{
    if (m_tree) m_tree->InitTree(startFolder);
}

void CImgBrowser::ShowDiskAsItIs(bool always)
{
    if (!HasPanes()) return;
    // A selected folder that went moves the selection, and the board reads
    // the folder it moved to.
    if (!m_tree->RefreshTree()) m_board->ReadFolderAgain(always);
}

void CImgBrowser::LoadDroppedImages(POINT point)
{
    if (m_board) m_board->AddCurrentImage(&point);
}

void CImgBrowser::NotifyDrop(POINT point)
{
    // The point is kept before the board loads at it.
    m_lastDrop = point;
    LoadDroppedImages(point);
}

BOOL CImgBrowser::OnCreateClient(LPCREATESTRUCT, CCreateContext* context)
{
    RegisterBrowserResources();
    if (!m_splitter.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST)) return FALSE;
    CCreateContext local;
    if (!context) context = &local;
    CRect client;
    GetClientRect(&client);
    // E.g. an 800 px client at 25 percent gives a 200 px tree column; the board takes the rest.
    const int left = client.Width() * static_cast<int>(m_state >> 24) / 100;
    if (!m_splitter.CreateView(0, 0, win::ClassOf<CDirTree>(), SIZE{left, client.Height()}, context) ||
        !m_splitter.CreateView(0, 1, win::ClassOf<CImgBoard>(), SIZE{0, 0}, context)) {
        Logger::log("ERROR CImgBrowser::OnCreateClient the browser's panes cannot be created", 1);
        return FALSE;
    }
    m_tree = dynamic_cast<CDirTree*>(m_splitter.GetPane(0, 0));
    m_board = dynamic_cast<CImgBoard*>(m_splitter.GetPane(0, 1));
    // Both panes must be of the expected classes, or creation fails.
    if (!m_tree || !m_board) return FALSE;
    // The tree gets its type and flags before its OnInitialUpdate, so its first reading uses them.
    m_tree->SetImageType(static_cast<uint8_t>(m_state & 0xFF));
    m_tree->SetViewFlags(static_cast<uint8_t>((m_state >> 8) & 0xFF));
    m_tree->SetBoard(m_board);
    m_board->SetDirTree(m_tree);
    m_tree->OnInitialUpdate();
    m_board->OnInitialUpdate();
    // Called after both panes are wired to each other, so the board's first layout at its present
    // size can reach the tree.
    m_board->SetReady();
    // The keyboard starts in the folder tree whenever the browser is
    // activated (the frame hands its focus to the active view).
    SetActiveView(m_tree, FALSE);
    if (CWinApp* app = AfxGetApp()) SetIcon(app->LoadIcon(kIcon), TRUE);
    return TRUE;
}

BOOL CImgBrowser::PreTranslateMessage(MSG* msg)
{
    if (!msg || !m_hWnd) return FALSE;
    // F5 and Escape act only when neither Ctrl nor Shift is marked in lParam.
    const bool modified = (msg->lParam & (kKeyControlHeld | kKeyShiftHeld)) != 0;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F5 && !modified) {
        ShowDiskAsItIs(true);
        return TRUE;
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && !modified) {
        CWnd* types = m_tree ? m_tree->GetDlgItem(CDirTree::kTypeCombo) : nullptr;
        // While the type combo's list is open, Escape falls through so the combo closes its list
        // rather than the browser closing.
        const bool listOpen = types && types->m_hWnd && ::SendMessage(types->m_hWnd, CB_GETDROPPEDSTATE, 0, 0);
        if (!listOpen) {
            OnClose();
            return TRUE;
        }
    }
    return CFrameWnd::PreTranslateMessage(msg);
}

void CImgBrowser::OnActivate(UINT state, CWnd* other, BOOL minimized)
{
    // Before the browser takes the keyboard: where it was, to give it back
    // there when the browser closes.
    if (state != WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        win::WindowSystem& system = win::WindowSystem::Get();
        // Focus already inside the browser is not recorded, so the earlier outside window survives
        // reactivation.
        if (focus && system.TopLevelOf(focus) != m_hWnd) m_keyboardBefore = focus;
    }
    CFrameWnd::OnActivate(state, other, minimized);
}

void CImgBrowser::OnClose()
{
    // Read before hiding, since hiding changes which window is active.
    CWnd* wasActive = CWnd::GetActiveWindow();
    const bool active = wasActive && wasActive->m_hWnd == m_hWnd;
    ShowWindow(SW_HIDE);
    // The person goes on in the main window, where the keyboard was when
    // the browser came (the tour maker's "Load...", the stitch bar's Load,
    // the tray). Where that was the main window itself, which shows no
    // keyboard, or a place now gone, the keyboard enters the window's first
    // pane as Tab there does, which shows it.
    auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    const HWND before = m_keyboardBefore;
    m_keyboardBefore = nullptr;
    // The saved window is cleared even when nothing is given back, so a later close never reuses
    // it.
    if (!active || !main || !main->m_hWnd || !main->IsWindowVisible()) return;
    main->SetActiveWindow();
    win::WindowSystem& system = win::WindowSystem::Get();
    const win::WindowData* w = system.Find(before);
    const bool usable = w && system.IsVisible(before) && !(w->style & WS_DISABLED) &&
                        system.TopLevelOf(before) == main->m_hWnd && !main->HoldsKeyboardItself(before);
    if (usable) {
        ::SetFocus(before);
        return;
    }
    main->SetFocus();
    if (main->HoldsKeyboardItself(::GetFocus())) main->MoveFocusBetweenPanes(false);
}

void CImgBrowser::OnDestroy()
{
    // Only the manager's current browser reports its own destruction.
    if (SuperManager* manager = GetSuperManager(); manager && manager->GetImageBrowser() == this)
        manager->OnBrowserDestroyed();
    // Cleared so LoadDroppedImages and InitFolderTree do nothing once the panes are gone.
    m_tree = nullptr;
    m_board = nullptr;
    CFrameWnd::OnDestroy();
}
