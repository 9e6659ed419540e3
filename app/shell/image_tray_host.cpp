/*
 * Keeps the tray rows in a vector it owns, linked through m_prev and m_next, and holds the one
 * TrayState they share, pointed at the image chain. Each change to the chain (an added or removed
 * frame, a reversed order) runs the same path: the first row's Layout spreads the chain over the
 * rows, MoveRows places their windows, UpdateScrollBars derives the bars from the shared content
 * size, and Refresh repaints. Horizontal scrolling moves only the shared origin, while vertical
 * scrolling shifts every row's y. WM_TRAY_COMMAND switches the loop, reverses the order or picks a
 * rotate tool, whose bits the cursor handler reads. Files dropped from the shell are opened as
 * projects or loaded as stamped frames through the manager.
 */
#include "app/shell/image_tray_host.h"

#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/shell/fendrake_app.h"
#include "app/shell/pellicot.h"
#include "app/manager/image_loaders.h"
#include "imaging/image.h"
#include "core/logger.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// String resource shown by AfxMessageBox before the chain is made a loop.
constexpr UINT kLoopQuestion = 40014;
// Height of the first row before any image sizes it.
constexpr int kFirstRowHeight = 150;
constexpr int kFitExtraWidth = 20;
constexpr int kFitExtraHeight = 10;
// The keyboard's frame lies this far inside the host's edge, in the margin
// the rows leave.
constexpr int kFocusInset = 3;

SuperManager* Manager() { return GetSuperManager(); }

// False when there is no manager, so the commands that check it still run.
bool ManagerBusy()
{
    SuperManager* manager = Manager();
    return manager && manager->IsBusy();
}

}  // namespace

// Every row reaches the chain through this pointer in the shared state.
ImageTrayHost::ImageTrayHost(ImageChain& chain) : m_chain(&chain)
{
    m_shared.chain = m_chain;
    m_shared.gapX = 5;
    m_shared.gapY = 15;
}

// Clearing the vector destroys the rows before the host's own window goes.
ImageTrayHost::~ImageTrayHost()
{
    m_rows.clear();
    if (m_hWnd) DestroyWindow();
}

BOOL ImageTrayHost::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, "", style, rect, parent, id);
}

int ImageTrayHost::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) return -1;
    RECT client{};
    GetClientRect(&client);
    // The row never gets narrower than kMinRowWidth, even in a narrower client.
    const int width = std::max(kMinRowWidth, static_cast<int>(client.right) - kMarginLeft - kMarginRight);
    // Without a first row the host cannot work, so creation fails.
    if (!AppendRow(RECT{kMarginLeft, kMarginTop, kMarginLeft + width, kMarginTop + kFirstRowHeight})) return -1;
    MoveRows();
    m_shared.contentWidth = width;
    m_shared.contentHeight = kFirstRowHeight;
    UpdateScrollBars();
    // Drops outside every row land on the host itself (HostDropTarget).
    m_dropTarget.Register(this);
    m_state |= kHostCreated;
    return 0;
}

// A drop on the host goes to the last row at the place after its last image; FALSE when there is
// no row or that row refuses it.
BOOL HostDropTarget::OnDrop(CWnd* /*window*/, COleDataObject* data, DROPEFFECT /*effect*/, CPoint /*point*/)
{
    ImageTray* last = m_host->GetFirstRow();
    while (last && last->m_next) last = last->m_next;
    return last && last->TrayDrop(data, last->AppendPoint()) ? TRUE : FALSE;
}

// Row ids count up from kFirstRowId, so the third row gets 33172; on failure the row is destroyed
// unlinked and null is returned.
ImageTray* ImageTrayHost::AppendRow(const RECT& rect)
{
    auto row = std::make_unique<ImageTray>(this, &m_shared);
    const UINT id = ImageTray::kFirstRowId + static_cast<UINT>(m_rows.size());
    if (!row->Create(rect, this, id)) {
        Logger::log("ERROR ImageTrayHost::AppendRow: row %u cannot be created", 1, id);
        return nullptr;
    }
    if (!m_rows.empty()) {
        row->m_prev = m_rows.back().get();
        m_rows.back()->m_next = row.get();
    }
    m_rows.push_back(std::move(row));
    return m_rows.back().get();  // the layout places it (MoveRows)
}

// Destroys every row after the given one and cuts its next link; a row not in the vector leaves
// all rows as they are.
void ImageTrayHost::DropRowsAfter(ImageTray* row)
{
    auto keep = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& r) { return r.get() == row; });
    if (keep == m_rows.end()) return;
    m_rows.erase(keep + 1, m_rows.end());
    row->m_next = nullptr;
}

void ImageTrayHost::MoveRows()
{
    // A row's geometry is its client area; its dialog frame lies around it.
    for (auto& row : m_rows) {
        if (!row->m_hWnd) continue;
        RECT window{}, client{};
        row->GetWindowRect(&window);
        row->GetClientRect(&client);
        // The frame width per side is half of what the window adds to the client: a window 210
        // wide around a client 200 wide gives 5, so the window goes to m_x - 5 with width m_width
        // + 10.
        const int frameX = std::max(0, static_cast<int>((window.right - window.left) - client.right) / 2);
        const int frameY = std::max(0, static_cast<int>((window.bottom - window.top) - client.bottom) / 2);
        row->MoveWindow(row->m_x - frameX, row->m_y - frameY, row->m_width + 2 * frameX,
                        std::max(row->m_height, 0) + 2 * frameY, TRUE);
    }
}

int ImageTrayHost::ClientHeight() const
{
    RECT client{};
    GetClientRect(&client);
    return client.bottom - client.top;
}

// ---- Frames -----------------------------------------------------------------------

bool ImageTrayHost::AddFrame(ImageFrame* frame, const POINT* point, bool append)
{
    // Only a frame with a stamp that has data and a positive size can be laid out.
    Image* stamp = frame ? frame->GetStampBmp() : nullptr;
    if (!stamp || !stamp->GetData() || stamp->GetWidth() <= 0 || stamp->GetHeight() <= 0) {
        Logger::log("ERROR ImageTrayHost::AddFrame: a frame without a stamp image is not laid out", 1);
        return false;
    }
    ImageTray* first = GetFirstRow();
    if (!first) return false;
    const int w = stamp->GetWidth(), h = stamp->GetHeight();
    // The first image of an empty chain also sets the row size.
    if (m_chain->GetCount() == 0) {
        if (m_chain->Append(frame) < 0) return false;
        first->Layout();
        // The first image sizes the row for four of its kind; the frame is
        // fitted to that row.
        first->m_height = h + 4;
        // A stamp 100 wide with gapX 5 gives (100 + 5) * 4 + 4 = 424.
        first->m_width = (w + m_shared.gapX) * 4 + 4;
        m_shared.contentWidth = first->m_width;
        m_shared.contentHeight = first->m_height;
        MoveRows();
        Refresh(true);
        // FitFrame resizes the host, and OnSize clears kHostFitted, so the bit is set only after
        // the fit.
        FitFrame();
        m_state |= kHostFitted;
        return true;
    }
    bool added = false;
    if (point && !append) {
        // The point is in host coordinates and is moved into the first row's coordinates; without
        // a point, or with append, the frame goes to the chain's end.
        added = first->InsertAt(frame, POINT{point->x - first->m_x, point->y - first->m_y});
    } else {
        added = m_chain->Append(frame) >= 0;
        if (added) first->Layout();
    }
    if (added) {
        MoveRows();
        // The fit and a scroll bar that comes or goes resize the host, which
        // clears the bit: the addition keeps it. The bars follow every
        // addition, in a frame the user sized too.
        const bool fitted = (m_state & kHostFitted) != 0;
        if (fitted) FitFrame();
        UpdateScrollBars();
        if (fitted) m_state |= kHostFitted;
    }
    // The rows repaint even when the frame was refused.
    Refresh(true);
    return added;
}

void ImageTrayHost::RemoveFrame(ImageFrame* frame)
{
    const int index = frame ? m_chain->GetIndex(frame) : -1;
    // A frame that is not in the chain changes nothing.
    if (index < 0) return;
    m_chain->RemoveData(index);
    // The frame is about to be deleted: the tray must not remember it.
    for (ImageFrame** held : {&m_shared.frameA, &m_shared.frameB, &m_shared.hitFrame})
        if (*held == frame) *held = nullptr;
    // A drag under way ends, since it may concern the removed frame.
    m_shared.state &= ~kTrayDragging;
    if (ImageTray* first = GetFirstRow()) first->Layout();
    MoveRows();
    UpdateScrollBars();
    Refresh(true);
}

int ImageTrayHost::GetFrameIndex(ImageFrame* frame) const { return m_chain->GetIndex(frame); }

void ImageTrayHost::Refresh(bool erase)
{
    for (auto& row : m_rows)
        if (row->m_hWnd) row->Invalidate(erase ? TRUE : FALSE);
    // With erase the host is invalidated too, so the gaps between rows are repainted.
    if (erase && m_hWnd) Invalidate(TRUE);
}

void ImageTrayHost::SetShowNames(bool on)
{
    m_shared.state = on ? (m_shared.state | kTrayShowNames) : (m_shared.state & ~kTrayShowNames);
    Refresh(true);
}

// ---- Loop and order ---------------------------------------------------------------

bool ImageTrayHost::IsLoop() const { return m_chain->IsLoop(); }

void ImageTrayHost::SetLoop(bool on)
{
    if (on == m_chain->IsLoop()) return;
    m_chain->SetLoop(on);
    // Only the last row repaints, since it holds the link after the chain's last image.
    if (!m_rows.empty() && m_rows.back()->m_hWnd) m_rows.back()->Invalidate(FALSE);
    if (SuperManager* manager = Manager()) manager->RefreshOverlapDialog();
}

// A loop is switched off without asking; switching it on needs at least four images and a yes, and
// otherwise the chain stays open.
void ImageTrayHost::ToggleLoop()
{
    if (ManagerBusy()) return;
    bool on = false;
    if (!m_chain->IsLoop() && m_chain->GetCount() >= 4)
        on = AfxMessageBox(kLoopQuestion, MB_YESNO) == IDYES;
    SetLoop(on);
}

void ImageTrayHost::ReverseOrder()
{
    // Fewer than two images have no order to reverse.
    if (ManagerBusy() || m_chain->GetCount() < 2) return;
    m_chain->ReverseOrder();
    if (ImageTray* first = GetFirstRow()) first->Layout();
    MoveRows();
    UpdateScrollBars();
    if (SuperManager* manager = Manager()) manager->TrayOrderChanged();
    Refresh(true);
}

void ImageTrayHost::OnTrayCommand(UINT command)
{
    uint32_t tool = 0;
    switch (command) {
    case 32789:
        ToggleLoop();
        break;
    case 32836:
        ReverseOrder();
        break;
    case 33011:
        tool = kTrayToolRotateLeft;
        break;
    case 33020:
        tool = kTrayToolRotateRight;
        break;
    default:
        break;
    }
    // Any command but the two rotate ones clears the tool bits, so toggling the loop, reversing or
    // an unknown command also ends an active rotate tool.
    m_shared.state = (m_shared.state & ~kTrayToolMask) | tool;
}

LRESULT ImageTrayHost::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TRAY_COMMAND) {
        OnTrayCommand(static_cast<UINT>(wParam));
        return 0;
    }
    if (message == WM_TRAY_CHANGED) {
        UpdateScrollBars();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---- Scrolling and size -----------------------------------------------------------

void ImageTrayHost::GetScrollNeeds(bool* horizontal, bool* vertical) const
{
    // Horizontal is needed when the row is narrower than the content.
    const ImageTray* first = GetFirstRow();
    const int rowWidth = first ? first->m_width : 0;
    const int clientHeight = ClientHeight();
    const int thickness = GetSystemMetrics(SM_CXVSCROLL);
    bool h = rowWidth < m_shared.contentWidth;
    // Vertical is needed when the content is taller, or when a horizontal bar would take that much
    // height; a vertical bar can then bring the horizontal one back: row 400, content 390,
    // thickness 17 gives 400 < 407.
    const bool v = clientHeight < m_shared.contentHeight || (h && clientHeight < m_shared.contentHeight + thickness);
    if (v && rowWidth < m_shared.contentWidth + thickness) h = true;
    *horizontal = h;
    *vertical = v;
}

void ImageTrayHost::UpdateScrollBars()
{
    // Showing or hiding a bar resizes the client, and OnSize calls back here; the flag stops that
    // recursion.
    if (m_updatingBars) return;
    m_updatingBars = true;
    bool h = false, v = false;
    GetScrollNeeds(&h, &v);
    const ImageTray* first = GetFirstRow();
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    if (h && first) {
        info.nMax = m_shared.contentWidth + 10;
        info.nPage = static_cast<UINT>(first->m_width);
        // Origin is 0 or negative, so an origin of -30 gives position 30.
        info.nPos = -m_shared.origin;
    }
    SetScrollInfo(SB_HORZ, &info, TRUE);
    ShowScrollBar(SB_HORZ, h ? TRUE : FALSE);
    // A bar that is not needed is given an empty range.
    info = SCROLLINFO{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    if (v && first) {
        info.nMax = m_shared.contentHeight + 10;
        info.nPage = static_cast<UINT>(std::max(ClientHeight(), 0));
        // The vertical position is how far the first row has moved above the top margin.
        info.nPos = std::max(0, kMarginTop - first->m_y);
    }
    SetScrollInfo(SB_VERT, &info, TRUE);
    ShowScrollBar(SB_VERT, v ? TRUE : FALSE);
    m_updatingBars = false;
}

void ImageTrayHost::OnScroll(int bar, UINT code, UINT pos)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(bar, &info, SIF_ALL)) return;
    // The page step is a tenth of the range: 0 to 510 gives 51; the line step is 1.
    const int page = (info.nMax - info.nMin) / 10;
    int position = info.nPos;
    switch (code) {
    case SB_LINEUP:
        position -= 1;
        break;
    case SB_LINEDOWN:
        position += 1;
        break;
    case SB_PAGEUP:
        position -= page;
        break;
    case SB_PAGEDOWN:
        position += page;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        position = static_cast<int>(pos);
        break;
    case SB_TOP:
        position = info.nMin;
        break;
    case SB_BOTTOM:
        position = info.nMax;
        break;
    default:
        return;
    }
    position = std::clamp(position, info.nMin, info.nMax);
    // The bar keeps the position inside what its page leaves.
    SetScrollPos(bar, position, TRUE);
    // The position is read back because the bar may hold it lower than the one set.
    position = GetScrollPos(bar);
    ImageTray* first = GetFirstRow();
    if (!first) return;
    if (bar == SB_HORZ) {
        // Horizontal scrolling moves no window; the rows paint from the shared origin.
        m_shared.origin = -position;
        Refresh(false);
        return;
    }
    // Every row shifts by the same amount, so the first row comes to kMarginTop - position:
    // position 40 with the first row at kMarginTop - 10 gives a shift of -30.
    const int shift = kMarginTop - position - first->m_y;
    for (auto& row : m_rows) row->m_y += shift;
    MoveRows();
    Invalidate(TRUE);
}

void ImageTrayHost::OnHScroll(UINT code, UINT pos, CWnd* /*scrollCtrl*/) { OnScroll(SB_HORZ, code, pos); }

void ImageTrayHost::OnVScroll(UINT code, UINT pos, CWnd* /*scrollCtrl*/) { OnScroll(SB_VERT, code, pos); }

BOOL ImageTrayHost::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    const DWORD style = GetStyle();
    // The wheel scrolls vertically unless Shift is held or there is no vertical bar.
    const int bar = (style & WS_VSCROLL) && !(flags & MK_SHIFT) ? SB_VERT : SB_HORZ;
    if (!(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return CWnd::OnMouseWheel(flags, delta, point);
    // One page per notch, upward for a positive delta: 240 gives two page-ups; a delta under one
    // notch scrolls nothing but is still taken.
    const int notches = delta / WHEEL_DELTA;
    for (int i = 0; i < std::abs(notches); ++i) OnScroll(bar, notches > 0 ? SB_PAGEUP : SB_PAGEDOWN, 0);
    return TRUE;
}

void ImageTrayHost::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // Sizes before OnCreate has finished are ignored.
    if (!(m_state & kHostCreated) || m_rows.empty()) return;
    const int width = std::max(kMinRowWidth, cx - kMarginLeft - kMarginRight);
    for (auto& row : m_rows) row->m_width = width;
    GetFirstRow()->Layout();
    MoveRows();
    UpdateScrollBars();
    // Any resize clears the fitted bit; AddFrame sets it again after its own fit.
    m_state &= ~kHostFitted;
}

void ImageTrayHost::FitFrame()
{
    CWnd* frame = GetParent();
    if (!frame) return;
    RECT hostWindow{}, frameWindow{}, frameClient{};
    GetWindowRect(&hostWindow);
    frame->ScreenToClient(&hostWindow);
    frame->GetWindowRect(&frameWindow);
    frame->GetClientRect(&frameClient);
    const int nonClientWidth = (frameWindow.right - frameWindow.left) - (frameClient.right - frameClient.left);
    const int nonClientHeight = (frameWindow.bottom - frameWindow.top) - (frameClient.bottom - frameClient.top);
    // The parent is sized to the content plus the margins, the host's offset inside the parent,
    // the parent's non-client parts and a fixed extra; only the size changes, not the position.
    const int width = m_shared.contentWidth + kMarginLeft + kMarginRight + hostWindow.left + nonClientWidth + kFitExtraWidth;
    const int height = std::max(kMinFitHeight, m_shared.contentHeight + kMarginTop + kMarginBottom + hostWindow.top +
                                                   nonClientHeight + kFitExtraHeight);
    frame->SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Content taller or wider than the main window has room for is
    // scrolled to, not hidden past its edge.
    if (auto* tray = dynamic_cast<Pellicot*>(frame)) tray->KeepInsideClient();
}

// ---- Painting, cursor, drops ------------------------------------------------------

void ImageTrayHost::FillBackground(CDC& dc)
{
    RECT client{};
    GetClientRect(&client);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (m_rows.empty()) {
        dc.FillSolidRect(0, 0, client.right, client.bottom, face);
        return;
    }
    const ImageTray* first = m_rows.front().get();
    dc.FillSolidRect(0, 0, client.right, std::max(first->m_y, 0), face);
    dc.FillSolidRect(0, 0, first->m_x, client.bottom, face);
    dc.FillSolidRect(first->m_x + first->m_width, 0, client.right, client.bottom, face);
    for (const auto& row : m_rows) {
        const int bottom = row->m_y + std::max(row->m_height, 0);
        const int nextTop = row->m_next ? row->m_next->m_y : client.bottom;
        if (nextTop > bottom) dc.FillSolidRect(row->m_x, bottom, row->m_width, nextTop - bottom, face);
    }
}

BOOL ImageTrayHost::OnEraseBkgnd(CDC* dc)
{
    if (dc) FillBackground(*dc);
    return TRUE;
}

void ImageTrayHost::OnPaint()
{
    CPaintDC dc(this);
    FillBackground(dc);
    // The focus frame is drawn only while the host has focus; the focus handlers invalidate so it
    // comes and goes.
    if (CWnd::GetFocus() != this) return;
    RECT client{};
    GetClientRect(&client);
    const RECT frame{kFocusInset, kFocusInset, client.right - kFocusInset, client.bottom - kFocusInset};
    dc.DrawFocusRect(&frame);
}

void ImageTrayHost::OnSetFocus(CWnd* oldWnd)
{
    CWnd::OnSetFocus(oldWnd);
    Invalidate();
}

void ImageTrayHost::OnKillFocus(CWnd* newWnd)
{
    CWnd::OnKillFocus(newWnd);
    Invalidate();
}

BOOL ImageTrayHost::PreTranslateMessage(MSG* msg)
{
    // Tab without the kKeyControlHeld bit moves focus between the frame's panes, with the
    // kKeyShiftHeld bit as the direction.
    if (msg && msg->hwnd == m_hWnd && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB &&
        !(msg->lParam & kKeyControlHeld)) {
        if (CFrameWnd* main = GetTopLevelFrame()) {
            main->MoveFocusBetweenPanes((msg->lParam & kKeyShiftHeld) != 0);
            return TRUE;
        }
    }
    return CWnd::PreTranslateMessage(msg);
}

BOOL ImageTrayHost::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    const uint32_t tool = m_shared.state & kTrayToolMask;
    // While a rotate tool is active its cursor is shown over the host.
    if (tool == kTrayToolRotateLeft || tool == kTrayToolRotateRight) {
        SetCursor(LoadResourceCursor(tool == kTrayToolRotateLeft ? kRotateLeftCursor : kRotateRightCursor));
        return TRUE;
    }
    return CWnd::OnSetCursor(wnd, hitTest, message);
}

void ImageTrayHost::OnDropFiles(HDROP drop)
{
    SuperManager* manager = Manager();
    // While the manager is busy, or missing, the drop is released and ignored.
    if (!manager || manager->IsBusy()) {
        DragFinish(drop);
        return;
    }
    // Held for the whole drop.
    const SuperManager::FramesArriving arriving(*manager);
    // Index 0xFFFFFFFF asks DragQueryFile for the number of files.
    const UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
    UnreadableFiles unreadable;  // told once, after the whole drop
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFile(drop, i, nullptr, 0);
        std::string path(length, '\0');
        // length + 1 leaves room for the terminator that DragQueryFile writes.
        DragQueryFile(drop, i, path.data(), length + 1);
        // Project files are opened as documents instead of being loaded as images; the comparison
        // is case-sensitive.
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".kzp") == 0) {
            if (CFendrakeApp* app = GetFendrakeApp()) app->OpenDocumentFile(path.c_str());
            continue;
        }
        // A file that already has a stamp is skipped.
        if (manager->GetFrameStamp(path.c_str())) continue;
        Image* image = nullptr;
        std::string why;
        const int kind = LoadImage(path.c_str(), &image, &why);
        // Only a load of kind 1 that gave an image adds a frame; the full image is released once
        // its stamp is made.
        if (kind == 1 && image) {
            Image* stamp = MakeStampImage(image);
            ReleaseImage(image);
            manager->AddImageFrame(stamp, path.c_str(), nullptr);
        } else {
            ReleaseImage(image);
            unreadable.Add(path, why);
        }
    }
    DragFinish(drop);
    unreadable.Tell();
}
