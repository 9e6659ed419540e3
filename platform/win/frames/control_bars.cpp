/*
 * Implements the frame's control bars. They are a common base with tool tips and status-bar
 * prompts, a status bar of text panes, a toolbar whose buttons are slices of one picture strip,
 * and a dialog bar built from a dialog template. Creating a bar, or changing its style, buttons or
 * sizes once it exists, asks a parent frame to lay itself out again. OnIdleUpdateCmdUI runs
 * OnUpdateCmdUI for a visible bar, and each item gets a CCmdUI through which command handlers
 * enable, check or relabel it. Pointer moves seen in PreTranslateMessage call HoverTool or
 * LeaveTool, and two timers show the tip and notice the pointer leaving. The bar currently showing
 * a status-bar prompt is tracked in g_flyByBar.
 */
#include "platform/win/frames/control_bars.h"

#include "core/logger.h"
#include "platform/win/controls/control_models.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/window/tool_tip.h"
#include "platform/win/window/window_system.h"

#include <algorithm>

namespace win {

void RegisterBarClasses(WindowSystem& system)
{
    system.RegisterClass({"ControlBar", nullptr, nullptr, COLOR_BTNFACE, IDC_ARROW});
}

namespace {

// Lays the frame out again after a bar appeared or went.
void RelayoutFrameOf(CWnd* bar)
{
    // Only a bar whose parent is itself a frame causes a layout. A bar inside any other window
    // does nothing here.
    if (auto* frame = dynamic_cast<CFrameWnd*>(bar->GetParent())) frame->RecalcLayout();
}

// Update-command-UI for one toolbar button.
class ToolCmdUI : public CCmdUI {
public:
    // Holds a reference to the button's style, so it must not outlive that Button, and m_buttons
    // must not be resized while it is in use.
    explicit ToolCmdUI(UINT& style) : m_style(style) {}
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        if (on) m_style &= ~TBBS_DISABLED;
        else m_style |= TBBS_DISABLED;
    }
    void SetCheck(int check) override
    {
        // 0 clears both states, 1 checks, and 2 marks the button indeterminate. Any other value
        // leaves both clear.
        m_style &= ~(TBBS_CHECKED | TBBS_INDETERMINATE);
        if (check == 1) m_style |= TBBS_CHECKED;
        if (check == 2) m_style |= TBBS_INDETERMINATE;
    }

private:
    UINT& m_style;
};

// Update-command-UI for one control of a dialog bar.
class ControlCmdUI : public CCmdUI {
public:
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        // The control is enabled or disabled only when its state differs, so repeated idle updates
        // leave an unchanged control alone.
        if (m_pOther && (m_pOther->IsWindowEnabled() != 0) != (on != 0)) m_pOther->EnableWindow(on);
    }
    void SetCheck(int check) override
    {
        if (m_pOther) m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
    }
    void SetText(const char* text) override
    {
        // A null text counts as empty, and the text is set only when it differs from the
        // control's.
        if (m_pOther && m_pOther->GetWindowText() != (text ? text : "")) m_pOther->SetWindowText(text);
    }
};

// Update-command-UI for one status-bar pane.
class PaneCmdUI : public CCmdUI {
public:
    // Must be set before Enable or SetText is called, since both use it without a check.
    CStatusBar* bar = nullptr;
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        const UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
        bar->SetPaneStyle(static_cast<int>(m_nIndex), on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED));
    }
    // FALSE: the pane is invalidated but not painted at once.
    void SetText(const char* text) override { bar->SetPaneText(static_cast<int>(m_nIndex), text, FALSE); }
};

}  // namespace
}  // namespace win

// ---- CControlBar -----------------------------------------------------------------

void CControlBar::SetBarStyle(DWORD style)
{
    m_barStyle = style;
    // Before the window exists the style is only stored, with no layout asked for.
    if (m_hWnd) win::RelayoutFrameOf(this);
}

CSize CControlBar::CalcFixedLayout(BOOL, BOOL)
{
    // The base size is the window's current size. The status, tool and dialog bars compute their
    // own.
    CRect r;
    GetWindowRect(&r);
    return r.Size();
}

void CControlBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

void CControlBar::OnIdleUpdateCmdUI()
{
    // Hidden bars are skipped. The target is the docking frame, and items without a handler may be
    // disabled (TRUE).
    if (!IsWindowVisible()) return;
    OnUpdateCmdUI(GetDockingFrame(), TRUE);
}

CFrameWnd* CControlBar::GetDockingFrame() const
{
    // A bar placed directly in a frame targets that frame; otherwise the target is the frame found
    // among its ancestors.
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) return frame;
    return GetParentFrame();
}

int CControlBar::GetCount() const
{
    return static_cast<int>(win::WindowSystem::Get().Children(m_hWnd).size());
}

BOOL CControlBar::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    // Commands of a bar's controls go on to the frame that owns it.
    CWnd* owner = GetOwner();
    if (!owner || !owner->m_hWnd) return FALSE;
    // Once forwarded, the command counts as handled whatever the owner did with it. Without an
    // owner window, FALSE lets the default handling go on.
    owner->SendMessage(WM_COMMAND, wParam, lParam);
    return TRUE;
}

BOOL CControlBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (CWnd::OnNotify(wParam, lParam, result)) return TRUE;
    CWnd* owner = GetOwner();
    if (!owner || !owner->m_hWnd) return FALSE;
    *result = owner->SendMessage(WM_NOTIFY, wParam, lParam);
    return TRUE;
}

void CControlBar::PostNcDestroy()
{
    // With m_bAutoDelete the bar deletes itself when its window is gone, so such a bar must have
    // been made with new.
    if (m_bAutoDelete) delete this;
}

// ---- Tool tips and fly-by prompts --------------------------------------------------

namespace {
constexpr UINT_PTR kTipDelayTimer = 0xE001;  // the pointer rested long enough
constexpr UINT_PTR kLeaveTimer = 0xE002;     // has the pointer left the tool?
constexpr int kLeaveCheckMs = 100;
constexpr int kTipBelowPointer = 20;         // the tip clears the arrow cursor
// Cleared both in LeaveTool and in the destructor. While one bar's prompt is shown, hovering
// another bar first makes this one put back its saved text.
CControlBar* g_flyByBar = nullptr;           // the bar whose prompt the status bar shows
}  // namespace

// A bar that goes away while its prompt is shown (its window never saw
// WM_DESTROY, or its tool was already left) is no longer the prompting one.
CControlBar::~CControlBar()
{
    if (g_flyByBar == this) g_flyByBar = nullptr;
}

void CControlBar::EndFlyBy()
{
    // Hides the tip and restores the status text of whichever bar is prompting, and does nothing
    // when none is.
    if (g_flyByBar) g_flyByBar->LeaveTool();
}

UINT CControlBar::ToolAt(POINT, RECT*)
{
    // 0 means there is no tool under the point, so the base bar never starts a tip or prompt.
    return 0;
}

std::string CControlBar::ToolTipFor(UINT id)
{
    return win::CommandTip(id);
}

BOOL CControlBar::PreTranslateMessage(MSG* msg)
{
    // Only bars with tool tips or fly-by prompts watch the mouse.
    if (!msg || !m_hWnd || !(m_barStyle & (CBRS_TOOLTIPS | CBRS_FLYBY))) return FALSE;
    switch (msg->message) {
    case WM_MOUSEMOVE: {
        const POINT from = win::WindowSystem::Get().ClientOriginScreen(msg->hwnd);
        const POINT bar = win::WindowSystem::Get().ClientOriginScreen(m_hWnd);
        // The move may be addressed to another window, such as a control of the bar, so its client
        // point is moved into the bar's client coordinates. Example: window origin (110, 40), bar
        // origin (100, 30) and pointer (5, 6) give (15, 16).
        const POINT client{from.x + GET_X_LPARAM(msg->lParam) - bar.x, from.y + GET_Y_LPARAM(msg->lParam) - bar.y};
        RECT place{};
        const UINT id = ToolAt(client, &place);
        // Moving within the same tool restarts nothing, so the tip delay runs from the moment the
        // tool was entered.
        if (id == m_hotTool) break;
        if (id) HoverTool(id, place);
        else LeaveTool();
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press hides the tip; the prompt stays while the pointer does.
        KillTimer(kTipDelayTimer);
        if (m_tipShown) win::HideToolTip();
        m_tipShown = false;
        break;
    default: break;
    }
    return FALSE;  // the message goes on to its window
}

void CControlBar::HoverTool(UINT id, const RECT& screenPlace)
{
    // Going straight from one tool to another hides the old tip and restarts the delay for the new
    // one.
    if (m_tipShown) win::HideToolTip();
    m_tipShown = false;
    m_hotTool = id;
    m_hotPlace = screenPlace;
    if (m_barStyle & CBRS_FLYBY) {
        if (CFrameWnd* frame = GetTopLevelFrame()) {
            // The status text is saved only on the first tool of a hover. Moving between this
            // bar's tools keeps the text from before any prompt.
            if (!m_prompting) {
                // Another bar's prompt goes first, or its text would be kept as ours.
                if (g_flyByBar && g_flyByBar != this) g_flyByBar->LeaveTool();
                auto* status = dynamic_cast<CStatusBar*>(frame->GetMessageBar());
                const int pane = status ? status->CommandToIndex(ID_SEPARATOR) : -1;
                // The text is saved from the separator pane, or from pane 0 when there is none.
                // Without a status bar an empty text is saved and later restored.
                m_textBeforePrompt = status ? status->GetPaneText(pane >= 0 ? pane : 0) : std::string();
                m_prompting = true;
                g_flyByBar = this;
            }
            // The prompt is set again at every tool change, through the frame, whatever kind of
            // message bar it has.
            frame->SetMessageText(win::CommandPrompt(id).c_str());
        }
    }
    if (m_barStyle & CBRS_TOOLTIPS) SetTimer(kTipDelayTimer, win::kToolTipDelayMs);
    // The leave timer runs in both modes. It is what notices that the pointer has gone when no
    // further mouse move reaches the bar.
    SetTimer(kLeaveTimer, kLeaveCheckMs);
}

void CControlBar::LeaveTool()
{
    // A zero m_hotTool means nothing is hovered, so repeated calls (timer, EndFlyBy, OnDestroy) do
    // nothing.
    if (!m_hotTool) return;
    m_hotTool = 0;
    KillTimer(kTipDelayTimer);
    KillTimer(kLeaveTimer);
    if (m_tipShown) win::HideToolTip();
    m_tipShown = false;
    if (g_flyByBar == this) g_flyByBar = nullptr;
    if (m_prompting) {
        m_prompting = false;
        // The text saved on the first hover is put back through the top-level frame.
        if (CFrameWnd* frame = GetTopLevelFrame()) frame->SetMessageText(m_textBeforePrompt.c_str());
    }
}

BOOL CControlBar::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_TIMER && wParam == kTipDelayTimer) {
        // The delay timer is one-shot: it is killed first. The tip then appears below the
        // pointer's current position, and m_tipShown follows whether a tip window exists
        // afterwards.
        KillTimer(kTipDelayTimer);
        if (m_hotTool) {
            const POINT at = win::PointerPosition();
            win::ShowToolTip(ToolTipFor(m_hotTool), POINT{at.x, at.y + kTipBelowPointer});
            m_tipShown = win::ToolTipWindow() != nullptr;
        }
        return TRUE;
    }
    if (message == WM_TIMER && wParam == kLeaveTimer) {
        // The pointer is compared with the tool's screen rectangle. The timer keeps polling until
        // the pointer is outside it or the bar is hidden, and then LeaveTool kills it.
        if (!CRect(m_hotPlace).PtInRect(win::PointerPosition()) || !IsWindowVisible()) LeaveTool();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void CControlBar::OnDestroy()
{
    // Leaving first kills the timers and restores the status text while the window still exists.
    LeaveTool();
    CWnd::OnDestroy();
}

// ---- CStatusBar ---------------------------------------------------------------------

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    return CreateEx(parent, 0, style, id);
}

BOOL CStatusBar::CreateEx(CWnd* parent, DWORD, DWORD style, UINT id)
{
    // Only the CBRS_ bits are kept as the bar style, and the remaining bits go to a child window.
    // The zero rectangle is left for the frame's layout to set.
    m_barStyle = style & CBRS_ALL;
    if (!CWnd::CreateEx(0, "ControlBar", "", (style & ~CBRS_ALL) | WS_CHILD, RECT{0, 0, 0, 0}, parent, id))
        return FALSE;
    win::RelayoutFrameOf(this);
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    m_panes.clear();
    for (int i = 0; i < count; ++i) {
        const UINT id = ids ? ids[i] : ID_SEPARATOR;
        if (id == ID_SEPARATOR) {
            // Separator panes stretch and have no border, and their width is not used in layout.
            m_panes.push_back(Pane{id, SBPS_NOBORDERS | SBPS_STRETCH, 0, ""});
        } else {
            // An indicator shows its string; the pane is as wide as the text.
            const std::string text = win::Resources::LoadString(id);
            // The pane is 7 pixels wide per character of its string, so a 3-letter indicator gets
            // 21.
            m_panes.push_back(Pane{id, SBPS_NORMAL, static_cast<int>(text.size()) * 7, text});
        }
    }
    Invalidate();
    return TRUE;
}

int CStatusBar::CommandToIndex(UINT id) const
{
    for (size_t i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

UINT CStatusBar::GetItemID(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return 0;
    return m_panes[static_cast<size_t>(index)].id;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width)
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return;
    Pane& p = m_panes[static_cast<size_t>(index)];
    p.id = id;
    p.style = style;
    p.width = width;
    Invalidate();
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return;
    const Pane& p = m_panes[static_cast<size_t>(index)];
    id = p.id;
    style = p.style;
    width = p.width;
}

UINT CStatusBar::GetPaneStyle(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return 0;
    return m_panes[static_cast<size_t>(index)].style;
}

void CStatusBar::SetPaneStyle(int index, UINT style)
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return;
    if (m_panes[static_cast<size_t>(index)].style == style) return;
    m_panes[static_cast<size_t>(index)].style = style;
    Invalidate();
}

BOOL CStatusBar::SetPaneText(int index, const char* text, BOOL update)
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return FALSE;
    Pane& p = m_panes[static_cast<size_t>(index)];
    const std::string value = text ? text : "";
    // Setting the same text again does not repaint. Otherwise only the pane's rectangle is
    // invalidated, and with update it is painted at once.
    if (p.text == value) return TRUE;
    p.text = value;
    RECT r;
    GetItemRect(index, &r);
    InvalidateRect(&r, TRUE);
    if (update) UpdateWindow();
    return TRUE;
}

std::string CStatusBar::GetPaneText(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return std::string();
    return m_panes[static_cast<size_t>(index)].text;
}

void CStatusBar::GetItemRect(int index, RECT* rect) const
{
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    if (index < 0 || static_cast<size_t>(index) >= m_panes.size()) return;
    CRect client;
    GetClientRect(&client);
    // Fixed panes keep their width (plus a 4-pixel border each); stretching
    // panes share what is left.
    int fixed = 0, stretching = 0;
    for (const Pane& p : m_panes) {
        if (p.style & SBPS_STRETCH) ++stretching;
        else fixed += p.width + 4;
    }
    // Example: a client width of 400 with a stretching pane, then fixed panes of width 21 and 28.
    // fixed = 25 + 32 = 57 and spare = 341, so the panes start at x 2, 343 and 368. Integer
    // division can leave a few pixels unused when several panes stretch.
    const int spare = std::max(0, client.Width() - 2 - fixed);
    int x = 2;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        const Pane& p = m_panes[i];
        const int width = (p.style & SBPS_STRETCH) ? spare / std::max(1, stretching) : p.width + 4;
        if (static_cast<int>(i) == index) {
            *rect = RECT{x, 2, x + width, client.bottom - 1};
            return;
        }
        x += width;
    }
}

CSize CStatusBar::CalcFixedLayout(BOOL, BOOL)
{
    // Only the height is fixed; the width is a large value.
    return CSize(32767, win::kStatusBarHeight);
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    for (size_t i = 0; i < m_panes.size(); ++i) {
        if (m_panes[i].id == ID_SEPARATOR) continue;
        // Each pane gets its own CCmdUI, whose index lets Enable and SetText find the pane.
        win::PaneCmdUI ui;
        ui.bar = this;
        ui.m_nID = m_panes[i].id;
        ui.m_nIndex = static_cast<UINT>(i);
        // Panes without a handler keep their state.
        (void)disableIfNoHandler;
        ui.DoUpdate(target, FALSE);
    }
}

// ---- CToolBar ---------------------------------------------------------------------------

BOOL CToolBar::Create(CWnd* parent, DWORD style, UINT id)
{
    // The flat style is always asked for, but CreateEx ignores both the extended style and the
    // rectangle.
    return CreateEx(parent, TBSTYLE_FLAT, style, RECT{0, 0, 0, 0}, id);
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, RECT, UINT id)
{
    m_barStyle = style & CBRS_ALL;
    if (!CWnd::CreateEx(0, "ControlBar", "", (style & ~CBRS_ALL) | WS_CHILD, RECT{0, 0, 0, 0}, parent, id))
        return FALSE;
    win::RelayoutFrameOf(this);
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT resourceId)
{
    const win::ToolBarTemplate* t = win::Resources::FindToolBar(resourceId);
    if (!t) {
        Logger::log("ERROR CToolBar::LoadToolBar no toolbar resource %u", 1, resourceId);
        return FALSE;
    }
    m_buttonSize = t->buttonSize;
    // A template without a bitmap id of its own uses the bitmap with the toolbar's resource id.
    m_bitmapId = t->bitmapId ? t->bitmapId : resourceId;
    // The strip may be null when no bitmap is found. OnPaint then looks it up again, and draws
    // outlines if it is still missing.
    m_strip = RefPtr<Image>::share(win::Resources::FindBitmap(m_bitmapId));
    return SetButtons(t->commands.data(), static_cast<int>(t->commands.size()));
}

BOOL CToolBar::SetButtons(const UINT* ids, int count)
{
    m_buttons.clear();
    int image = 0;
    for (int i = 0; i < count; ++i) {
        const UINT id = ids ? ids[i] : ID_SEPARATOR;
        // Separators take no picture. Buttons take consecutive slices counted without separators,
        // so the commands A, separator, B get images 0 and 1.
        if (id == ID_SEPARATOR) m_buttons.push_back(Button{0, TBBS_SEPARATOR, -1});
        else m_buttons.push_back(Button{id, TBBS_BUTTON, image++});
    }
    if (m_hWnd) {
        Invalidate();
        win::RelayoutFrameOf(this);
    }
    return TRUE;
}

void CToolBar::SetSizes(SIZE button, SIZE)
{
    m_buttonSize = button;
    if (m_hWnd) win::RelayoutFrameOf(this);
}

int CToolBar::CommandToIndex(UINT id) const
{
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        // Separators carry id 0 and are skipped, so no id ever finds a separator.
        if (!(m_buttons[i].style & TBBS_SEPARATOR) && m_buttons[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

UINT CToolBar::GetItemID(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) return 0;
    return m_buttons[static_cast<size_t>(index)].id;
}

UINT CToolBar::GetButtonStyle(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) return 0;
    return m_buttons[static_cast<size_t>(index)].style;
}

void CToolBar::SetButtonStyle(int index, UINT style)
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) return;
    if (m_buttons[static_cast<size_t>(index)].style == style) return;
    m_buttons[static_cast<size_t>(index)].style = style;
    Invalidate();
}

bool CToolBar::Vertical() const
{
    return (m_barStyle & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) != 0;
}

void CToolBar::GetItemRect(int index, RECT* rect) const
{
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    int pos = win::kToolBarBorder;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const bool separator = (m_buttons[i].style & TBBS_SEPARATOR) != 0;
        // Items lie end to end from the border along the bar's direction. A separator takes
        // kSeparatorWidth and a button its width, or its height when the bar is vertical.
        const int extent = separator ? win::kSeparatorWidth : (Vertical() ? m_buttonSize.cy : m_buttonSize.cx);
        if (static_cast<int>(i) == index) {
            if (Vertical()) {
                *rect = RECT{win::kToolBarBorder, pos, win::kToolBarBorder + m_buttonSize.cx, pos + extent};
            } else {
                *rect = RECT{pos, win::kToolBarBorder, pos + extent, win::kToolBarBorder + m_buttonSize.cy};
            }
            return;
        }
        pos += extent;
    }
}

CSize CToolBar::CalcFixedLayout(BOOL, BOOL)
{
    int length = 0;
    for (const Button& b : m_buttons) {
        if (b.style & TBBS_HIDDEN) continue;
        length += (b.style & TBBS_SEPARATOR) ? win::kSeparatorWidth : (Vertical() ? m_buttonSize.cy : m_buttonSize.cx);
    }
    // The border is added on both sides of each axis, and across the bar the size is one button
    // plus borders.
    const int border = 2 * win::kToolBarBorder;
    if (Vertical()) return CSize(m_buttonSize.cx + border, length + border);
    return CSize(length + border, m_buttonSize.cy + border);
}

int CToolBar::HitTest(POINT point) const
{
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        // Separators and hidden buttons cannot be hit, and the first rectangle containing the
        // point wins.
        if (m_buttons[i].style & (TBBS_SEPARATOR | TBBS_HIDDEN)) continue;
        CRect r;
        GetItemRect(static_cast<int>(i), &r);
        if (r.PtInRect(point)) return static_cast<int>(i);
    }
    return -1;
}

void CToolBar::OnLButtonDown(UINT, CPoint point)
{
    const int index = HitTest(point);
    // A disabled button ignores the press. The capture brings the release here even when it
    // happens outside the bar.
    if (index < 0 || (m_buttons[static_cast<size_t>(index)].style & TBBS_DISABLED)) return;
    m_pressed = index;
    m_buttons[static_cast<size_t>(index)].style |= TBBS_PRESSED;
    SetCapture();
    Invalidate();
}

void CToolBar::OnLButtonUp(UINT, CPoint point)
{
    if (m_pressed < 0) return;
    const int pressed = m_pressed;
    m_pressed = -1;
    ::ReleaseCapture();
    Button& b = m_buttons[static_cast<size_t>(pressed)];
    b.style &= ~TBBS_PRESSED;
    Invalidate();
    // The command fires only when the button is released over itself and is still enabled, so
    // releasing elsewhere cancels the press.
    if (HitTest(point) != pressed || (b.style & TBBS_DISABLED)) return;
    // The command goes to the owner as a menu command would.
    if (CWnd* owner = GetOwner()) owner->SendMessage(WM_COMMAND, MAKEWPARAM(b.id, 0), 0);
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    // Update handlers of the bar's owner first (a view that carries its
    // own toolbar), then of the frame.
    CWnd* owner = GetOwner();
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        Button& b = m_buttons[i];
        if (b.style & TBBS_SEPARATOR) continue;
        const UINT before = b.style;
        win::ToolCmdUI ui(b.style);
        ui.m_nID = b.id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_pOther = this;
        bool done = false;
        // owner != target keeps the frame from being asked twice when it owns the bar.
        if (owner && owner != target) done = owner->OnCmdMsg(b.id, CN_UPDATE_COMMAND_UI, &ui, nullptr) != FALSE;
        if (!done) {
            const BOOL ownerHandles =
                owner && owner != target && [&] {
                    win::HandlerInfo info;
                    return owner->OnCmdMsg(b.id, CN_COMMAND, nullptr, &info);
                }();
            ui.DoUpdate(target, disableIfNoHandler && !ownerHandles);
        }
        // Only a changed style repaints, so idle updates that change nothing cause no painting.
        if (b.style != before) Invalidate();
    }
}

UINT CToolBar::ToolAt(POINT client, RECT* screenPlace)
{
    const int index = HitTest(client);
    if (index < 0) return 0;
    CRect r;
    GetItemRect(index, &r);
    // The rectangle is in screen coordinates, as the leave timer compares it with the pointer
    // position.
    ClientToScreen(&r);
    if (screenPlace) *screenPlace = r;
    return m_buttons[static_cast<size_t>(index)].id;
}

std::string CToolBar::ToolTipFor(UINT id)
{
    return RequestToolTip(CommandToIndex(id));
}

std::string CToolBar::RequestToolTip(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_buttons.size()) return std::string();
    const Button& b = m_buttons[static_cast<size_t>(index)];
    if (b.style & TBBS_SEPARATOR) return std::string();
    TOOLTIPTEXTA tip{};
    tip.hdr.hwndFrom = m_hWnd;
    tip.hdr.idFrom = b.id;
    tip.hdr.code = TTN_NEEDTEXTA;
    std::string text;
    // The owner is sent TTN_NEEDTEXTA with the button's id and may fill lpszText or szText.
    // lpszText wins when both are set.
    if (CWnd* owner = GetOwner()) owner->SendMessage(WM_NOTIFY, b.id, reinterpret_cast<LPARAM>(&tip));
    if (tip.lpszText) text = tip.lpszText;
    else if (tip.szText[0]) text = tip.szText;
    else {
        // Nobody answered: the tip is the command string after its line
        // break, or the whole string when it has no tip of its own: every
        // button says what it does.
        text = win::CommandTip(b.id);
        if (text.empty()) text = win::CommandPrompt(b.id);
        // The fly-by prompt is set here only in this fallback case.
        if (m_barStyle & CBRS_FLYBY) {
            if (CFrameWnd* frame = GetTopLevelFrame()) frame->SetMessageText(win::CommandPrompt(b.id).c_str());
        }
    }
    return text;
}

// ---- CDialogBar --------------------------------------------------------------------------

BOOL CDialogBar::Create(CWnd* parent, UINT templateId, UINT style, UINT id)
{
    const win::DialogTemplate* t = win::Resources::FindDialog(templateId);
    if (!t) {
        Logger::log("ERROR CDialogBar::Create no dialog resource %u", 1, templateId);
        return FALSE;
    }
    m_templateId = templateId;
    m_barStyle = style & CBRS_ALL;
    // The bar keeps the template's size, which CalcFixedLayout reports from then on.
    m_size = CSize(t->size.cx, t->size.cy);
    const DWORD windowStyle = (style & ~CBRS_ALL) | WS_CHILD | WS_VISIBLE;
    if (!CWnd::CreateEx(0, "Dialog", t->caption.c_str(), windowStyle, RECT{0, 0, t->size.cx, t->size.cy}, parent, id))
        return FALSE;
    // When the controls cannot be made, the half-built window is destroyed and Create fails.
    if (!win::CreateTemplateControls(*t, this)) {
        DestroyWindow();
        return FALSE;
    }
    win::RelayoutFrameOf(this);
    return TRUE;
}

BOOL CDialogBar::PreTranslateMessage(MSG* msg)
{
    if (CControlBar::PreTranslateMessage(msg)) return TRUE;
    if (!msg || !m_hWnd) return FALSE;
    // Escape typed in one of the bar's controls is used up and gives the focus back to the frame.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && IsChild(FromHandle(msg->hwnd))) {
        if (CFrameWnd* frame = GetDockingFrame()) frame->SetFocus();
        return TRUE;
    }
    // With default rules Enter has no default button and Escape does not cancel. Tab, the arrows
    // and mnemonics work as in a dialog.
    return win::HandleDialogKey(m_hWnd, *msg, win::DialogKeyRules{}) ? TRUE : FALSE;
}

CSize CDialogBar::CalcFixedLayout(BOOL, BOOL)
{
    return m_size;
}

UINT CDialogBar::ToolAt(POINT client, RECT* screenPlace)
{
    // The topmost visible control under the point whose string has a tip.
    for (HWND child : win::WindowSystem::Get().Children(m_hWnd)) {
        const win::WindowData* c = win::WindowSystem::Get().Find(child);
        if (!c || !(c->style & WS_VISIBLE) || c->id == 0 || c->id == 0xFFFF) continue;
        if (!CRect(c->rect).PtInRect(client) || win::CommandTip(c->id).empty()) continue;
        // The tool's place is the control's whole window rectangle in screen coordinates.
        if (screenPlace) *screenPlace = win::WindowSystem::Get().WindowRectScreen(child);
        return c->id;
    }
    return 0;
}

void CDialogBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    for (HWND child : win::WindowSystem::Get().Children(m_hWnd)) {
        win::WindowData* c = win::WindowSystem::Get().Find(child);
        if (!c || c->id == 0 || c->id == 0xFFFF) continue;
        win::ControlCmdUI ui;
        ui.m_nID = c->id;
        ui.m_pOther = FromHandle(child);
        // The bar's own handlers first, then the frame's.
        if (OnCmdMsg(c->id, CN_UPDATE_COMMAND_UI, &ui, nullptr)) continue;
        if (target && target->OnCmdMsg(c->id, CN_UPDATE_COMMAND_UI, &ui, nullptr)) continue;
        // A handler that changed the enable state has set m_bEnableChanged, and then nothing is
        // disabled here.
        if (!disableIfNoHandler || ui.m_bEnableChanged) continue;
        // Only push buttons without any handler are disabled.
        const DWORD type = c->style & BS_TYPEMASK;
        const bool pushButton = c->windowClass->name == "Button" &&
                                (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW);
        // All controls other than push buttons keep their state when nothing handles them.
        if (!pushButton) continue;
        win::HandlerInfo info;
        // A push button stays enabled when either the bar or the frame handles its command.
        const BOOL handled = OnCmdMsg(c->id, CN_COMMAND, nullptr, &info) ||
                             (target && target->OnCmdMsg(c->id, CN_COMMAND, nullptr, &info));
        ui.Enable(handled);
    }
}

// ---- How the bars look --------------------------------------------------------------

namespace win {

void DrawButtonPicture(CDC& dc, const Image& strip, int sourceX, int width, int x, int y, bool disabled)
{
    const int channels = strip.GetChannels();
    auto colourAt = [&](int xx, int yy) {
        const unsigned char* p =
            strip.GetData() + static_cast<size_t>(yy) * strip.GetRowByte() + static_cast<size_t>(sourceX + xx) * channels;
        // A one-channel strip is grey; otherwise the first three bytes of a pixel are read as
        // blue, green, red.
        return channels == 1 ? RGB(p[0], p[0], p[0]) : RGB(p[2], p[1], p[0]);
    };
    // A greyed picture is its dark pixels embossed: white one pixel down
    // and right, the shadow colour on top; light pixels and the key colour
    // leave the button's face.
    auto dark = [&](COLORREF c) { return GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c) < 128 * 10; };
    // A normal picture takes one pass (pass 1) in its own colours. A disabled one takes two, the
    // offset highlight first so the shadow pass draws over it.
    for (int pass = disabled ? 0 : 1; pass < 2; ++pass) {
        const int offset = disabled && pass == 0 ? 1 : 0;
        for (int yy = 0; yy < strip.GetHeight(); ++yy) {
            for (int xx = 0; xx < width; ++xx) {
                const COLORREF c = colourAt(xx, yy);
                // Pixels of the key colour are transparent in both cases.
                if (c == kPictureKeyColour) continue;
                if (disabled && !dark(c)) continue;
                const COLORREF ink = !disabled ? c : pass == 0 ? GetSysColor(COLOR_BTNHIGHLIGHT) : GetSysColor(COLOR_BTNSHADOW);
                dc.BlendTargetPublic(dc.TargetX(x + xx + offset), dc.TargetY(y + yy + offset), ink, SRCCOPY);
            }
        }
    }
}

}  // namespace win

void CStatusBar::OnPaint()
{
    CPaintDC dc(this);
    dc.SetBkMode(TRANSPARENT);
    for (int i = 0; i < GetPaneCount(); ++i) {
        CRect r;
        GetItemRect(i, &r);
        const UINT style = m_panes[static_cast<size_t>(i)].style;
        // Panes with SBPS_NOBORDERS get no sunken frame, and disabled panes use the grey text
        // colour.
        if (!(style & SBPS_NOBORDERS)) dc.Draw3dRect(&r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        dc.SetTextColor(GetSysColor((style & SBPS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        // The text is inset two pixels on each side, and '&' is shown as it is rather than marking
        // a mnemonic.
        r.DeflateRect(2, 0);
        dc.DrawText(m_panes[static_cast<size_t>(i)].text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

void CToolBar::OnPaint()
{
    CPaintDC dc(this);
    // A strip not found at load time is looked up again on every paint.
    Image* strip = m_strip ? m_strip.get() : m_bitmapId ? win::Resources::FindBitmap(m_bitmapId) : nullptr;
    int images = 0;
    // The strip is divided into one slice per non-separator button: a 64-pixel strip with four
    // buttons gives 16-pixel pictures.
    for (const Button& b : m_buttons) images += (b.style & TBBS_SEPARATOR) ? 0 : 1;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const Button& b = m_buttons[i];
        CRect r;
        GetItemRect(static_cast<int>(i), &r);
        if (b.style & TBBS_HIDDEN) continue;
        if (b.style & TBBS_SEPARATOR) {
            const int x = r.CenterPoint().x, y = r.CenterPoint().y;
            // A separator is drawn as a two-pixel etched line across the bar's direction, inset
            // two pixels at each end.
            if (Vertical()) dc.Draw3dRect(r.left + 2, y - 1, r.Width() - 4, 2, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
            else dc.Draw3dRect(x - 1, r.top + 2, 2, r.Height() - 4, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
            continue;
        }
        if (b.style & (TBBS_PRESSED | TBBS_CHECKED)) {
            dc.Draw3dRect(&r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
            if (b.style & TBBS_CHECKED) dc.FillSolidRect(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2, GetSysColor(COLOR_BTNHIGHLIGHT));
        }
        if (strip && images > 0 && b.image >= 0) {
            // The button's picture is its slice of the strip, centred.
            const int width = strip->GetWidth() / images;
            // A pressed button's picture moves one pixel right and down.
            const int x = r.left + (r.Width() - width) / 2 + ((b.style & TBBS_PRESSED) ? 1 : 0);
            const int y = r.top + (r.Height() - strip->GetHeight()) / 2 + ((b.style & TBBS_PRESSED) ? 1 : 0);
            win::DrawButtonPicture(dc, *strip, b.image * width, width, x, y, (b.style & TBBS_DISABLED) != 0);
        } else {
            // Without a strip, each button is drawn as an outline inset 5 pixels, grey when
            // disabled.
            CRect box = r;
            box.DeflateRect(5, 5);
            CBrush frame(GetSysColor((b.style & TBBS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
            dc.FrameRect(&box, &frame);
        }
    }
}
