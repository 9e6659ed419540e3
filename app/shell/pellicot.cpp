/*
 * Implements the image tray frame: Create builds the MDI child, its left toolbar and the
 * ImageTrayHost that shows the chain, and PlaceChildren lays the toolbar and host side by side
 * whenever the size or layout changes. Toolbar commands either go to the manager (overlap dialog,
 * express stitch, image browser) or pass through SetToolMode, which keeps m_toolCommand and
 * forwards the command to the host as WM_TRAY_COMMAND. The query and edit methods delegate to the
 * host and do nothing, or answer false, null or 0, when no host was created. On destroy the host
 * goes first, then the manager is told to close its tray.
 */
#include "app/shell/pellicot.h"

#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/main_frame.h"
#include "core/logger.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"

#include <algorithm>

namespace {

// Tray commands outside the rotate tool ids, handled by this frame.
constexpr UINT kReverseOrder = 32836;
constexpr UINT kLoop = 32789;
constexpr UINT kAdjustOverlaps = 32844;
constexpr UINT kExpressStitch = 32902;
constexpr UINT kLoadImages = 32901;

}  // namespace

Pellicot::Pellicot() = default;

Pellicot::~Pellicot() = default;

BOOL Pellicot::Create(CMDIFrameWnd* parent, ImageChain& chain)
{
    // The class name is registered before the child is created with it.
    win::WindowSystem::Get().RegisterClassName(kWindowClass);
    if (!CMDIChildWnd::Create(kWindowClass, "Pellicot", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                              RECT{0, 0, 600, 235}, parent))
        return FALSE;
    SetIcon(LoadResourceIcon(247), FALSE);
    // A toolbar that fails is logged and dropped; the tray goes on without one and PlaceChildren
    // gives the host the full width.
    auto bar = std::make_unique<CToolBar>();
    if (!bar->Create(this, WS_CHILD | WS_VISIBLE | CBRS_LEFT | CBRS_TOOLTIPS | CBRS_FLYBY) ||
        !bar->LoadToolBar(kToolBarResource)) {
        Logger::log("ERROR Pellicot::Create the tray toolbar cannot be created", 1);
        if (bar->m_hWnd) bar->DestroyWindow();
    } else {
        m_toolBar = std::move(bar);
    }
    auto host = std::make_unique<ImageTrayHost>(chain);
    RECT client{};
    GetClientRect(&client);
    if (!host->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL, client, this, kHostId)) {
        Logger::log("ERROR Pellicot::Create the tray host cannot be created", 1);
        // The child exists without a host and Create still reports success; AddFrame then refuses
        // frames and the count reads 0.
        return TRUE;
    }
    host->DragAcceptFiles(TRUE);
    m_host = std::move(host);
    // The host was made with the whole client rectangle; this moves it beside the toolbar.
    PlaceChildren();
    return TRUE;
}

void Pellicot::RecalcLayout(BOOL /*notify*/)
{
    PlaceChildren();
}

void Pellicot::PlaceChildren()
{
    // Nothing is placed before the window exists or while it is minimised.
    if (!m_hWnd || IsIconic()) return;
    RECT client{};
    GetClientRect(&client);
    // Both sizes are at least kMinSize, so children may reach past a small client. Example: a
    // 30-wide toolbar in a 400 x 80 client gets 30 x 100, and the host 370 x 100 at x 30.
    const int width = std::max(static_cast<int>(client.right), kMinSize);
    const int height = std::max(static_cast<int>(client.bottom), kMinSize);
    int barWidth = 0;
    if (m_toolBar && m_toolBar->m_hWnd) {
        barWidth = m_toolBar->CalcFixedLayout(FALSE, FALSE).cx;
        m_toolBar->MoveWindow(0, 0, barWidth, height);
    }
    if (m_host && m_host->m_hWnd) m_host->MoveWindow(barWidth, 0, std::max(width - barWidth, 0), height);
}

void Pellicot::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    if (type != SIZE_MINIMIZED) PlaceChildren();
}

void Pellicot::KeepInsideClient()
{
    CWnd* client = GetParent();
    // A minimised or maximised tray is left where it is.
    if (!m_hWnd || !client || IsIconic() || IsZoomed()) return;
    RECT area{}, place{};
    client->GetClientRect(&area);
    GetWindowRect(&place);
    client->ScreenToClient(&place);
    // The size is capped by the client area but kept at least kMinSize, then the corner is pulled
    // in so the right and bottom edges stay inside. Example: area 0 to 800, tray at 700 and 300
    // wide: width 300, left min(700, 500) = 500.
    const int width = std::max<int>(kMinSize, std::min<int>(place.right - place.left, area.right - area.left));
    const int height = std::max<int>(kMinSize, std::min<int>(place.bottom - place.top, area.bottom - area.top));
    const int left = std::max<int>(area.left, std::min<int>(place.left, area.right - width));
    const int top = std::max<int>(area.top, std::min<int>(place.top, area.bottom - height));
    // An unchanged rectangle returns early, so no move or repaint is caused.
    if (left == place.left && top == place.top && width == place.right - place.left &&
        height == place.bottom - place.top)
        return;
    SetWindowPos(nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Pellicot::AddFrame(ImageFrame* frame, const POINT* point, bool append)
{
    return m_host && m_host->AddFrame(frame, point, append);
}

void Pellicot::RemoveFrame(ImageFrame* frame)
{
    if (m_host) m_host->RemoveFrame(frame);
}

ImageChain* Pellicot::GetChain() const { return m_host ? m_host->GetChain() : nullptr; }

int Pellicot::GetFrameCount() const { return m_host ? m_host->GetChain()->GetCount() : 0; }

bool Pellicot::IsLoop() const { return m_host && m_host->IsLoop(); }

void Pellicot::Refresh()
{
    if (m_host) m_host->Refresh(false);
}

void Pellicot::RepaintAll()
{
    if (m_host) m_host->Refresh(true);
}

void Pellicot::SetFirstFrameAsCenter()
{
    if (ImageChain* chain = GetChain()) chain->SetCenterFrame(0);
}

void Pellicot::SetLoop(bool on)
{
    if (m_host) m_host->SetLoop(on);
}

void Pellicot::SetToolMode(UINT command)
{
    // An empty tray always resets the tool.
    if (GetFrameCount() == 0) command = kToolReset;
    // Only the three rotate tools stick; choosing the current one again returns without resending.
    // Any other command clears the sticky tool but still reaches the host with its own id: kLoop
    // stores 33010 and sends 32789.
    if (command == kToolReset || command == kToolRotateLeft || command == kToolRotateRight) {
        if (command == m_toolCommand) return;
        m_toolCommand = command;
    } else {
        m_toolCommand = kToolReset;
    }
    if (m_host && m_host->m_hWnd) m_host->SendMessage(WM_TRAY_COMMAND, command);
}

// ---- Toolbar commands -------------------------------------------------------------

void Pellicot::OnToolCommand(UINT id) { SetToolMode(id); }

void Pellicot::OnReverseOrder() { SetToolMode(kReverseOrder); }

void Pellicot::OnLoop() { SetToolMode(kLoop); }

void Pellicot::OnAdjustOverlaps()
{
    if (SuperManager* manager = GetSuperManager()) manager->ToggleOverlapDialog();
    // The tool resets after the toggle, dropping a chosen rotate tool; when none was chosen
    // SetToolMode returns early.
    SetToolMode(kToolReset);
}

void Pellicot::OnExpressStitch()
{
    if (SuperManager* manager = GetSuperManager()) manager->ExpressStitch();
}

void Pellicot::OnLoadImages()
{
    if (SuperManager* manager = GetSuperManager()) manager->ShowImageBrowser(1, true);
}

void Pellicot::OnUpdateTool(CCmdUI* ui)
{
    ui->Enable(TRUE);
    // Only the button matching the stored tool is checked, so one rotate tool or none.
    ui->SetCheck(ui->m_nID == m_toolCommand ? 1 : 0);
}

void Pellicot::OnUpdateAlways(CCmdUI* ui) { ui->Enable(TRUE); }

void Pellicot::OnUpdateLoop(CCmdUI* ui)
{
    // A loop needs at least four frames.
    ui->Enable(GetFrameCount() >= 4 ? TRUE : FALSE);
    ui->SetCheck(IsLoop() ? 1 : 0);
}

void Pellicot::OnUpdateAdjustOverlaps(CCmdUI* ui)
{
    SuperManager* manager = GetSuperManager();
    ui->Enable(TRUE);
    ui->SetCheck(manager && manager->IsOverlapDialogOpen() ? 1 : 0);
}

void Pellicot::OnUpdateExpressStitch(CCmdUI* ui)
{
    SuperManager* manager = GetSuperManager();
    const bool express = manager && manager->IsExpressMode();
    // Disabled only while express mode waits for its blend.
    ui->Enable(express && manager->IsExpressBlendPending() ? FALSE : TRUE);
    ui->SetCheck(express ? 1 : 0);
}

// ---- Window -----------------------------------------------------------------------

void Pellicot::OnClose()
{
    // The window survives the close, minimised.
    ShowWindow(SW_MINIMIZE);
}

void Pellicot::OnDestroy()
{
    // The host goes before the manager drops the chain it shows.
    m_host.reset();
    // Closes only when the manager's tray is this frame, so another tray is left alone.
    if (SuperManager* manager = GetSuperManager(); manager && manager->GetImageTray() == this)
        manager->CloseImageTray(true);
    m_toolBar.reset();
    CMDIChildWnd::OnDestroy();
}

void Pellicot::OnMDIActivate(BOOL activate, CWnd* activateWnd, CWnd* deactivateWnd)
{
    CMDIChildWnd::OnMDIActivate(activate, activateWnd, deactivateWnd);
    // The hint is set on activation only, not on deactivation.
    if (activate)
        if (auto* main = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
            main->SetMessageText("Right-click on an image or a link-bar for more operations");
}

void Pellicot::OnSetFocus(CWnd* oldWnd)
{
    // The focus passes to the host only when it is visible; otherwise the frame keeps it.
    if (m_host && m_host->m_hWnd && m_host->IsWindowVisible()) {
        m_host->SetFocus();
        return;
    }
    CMDIChildWnd::OnSetFocus(oldWnd);
}

const win::MessageMap* Pellicot::GetMessageMap() const
{
    // Two ranges because 33020 does not follow 33011; one range would also catch 33012 to 33019.
    static const win::MessageMap map(
        CMDIChildWnd::GetMessageMap(),
        {
            win::on::CommandRange(kToolReset, kToolRotateLeft, &Pellicot::OnToolCommand),
            win::on::CommandRange(kToolRotateRight, kToolRotateRight, &Pellicot::OnToolCommand),
            win::on::UpdateUIRange(kToolReset, kToolRotateLeft, &Pellicot::OnUpdateTool),
            win::on::UpdateUIRange(kToolRotateRight, kToolRotateRight, &Pellicot::OnUpdateTool),
            win::on::Command(kReverseOrder, &Pellicot::OnReverseOrder),
            win::on::UpdateUI(kReverseOrder, &Pellicot::OnUpdateAlways),
            win::on::Command(kLoop, &Pellicot::OnLoop),
            win::on::UpdateUI(kLoop, &Pellicot::OnUpdateLoop),
            win::on::Command(kAdjustOverlaps, &Pellicot::OnAdjustOverlaps),
            win::on::UpdateUI(kAdjustOverlaps, &Pellicot::OnUpdateAdjustOverlaps),
            win::on::Command(kExpressStitch, &Pellicot::OnExpressStitch),
            win::on::UpdateUI(kExpressStitch, &Pellicot::OnUpdateExpressStitch),
            win::on::Command(kLoadImages, &Pellicot::OnLoadImages),
            win::on::UpdateUI(kLoadImages, &Pellicot::OnUpdateAlways),
        });
    return &map;
}
