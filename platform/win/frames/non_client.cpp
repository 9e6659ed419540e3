/*
 * Handles the non-client part of windows that the window system draws itself: it hit-tests the
 * frame and paints the caption boxes, and it turns clicks, Alt and F-keys into system commands.
 * DefaultFrameMessage is the entry point. A press on a box is kept in g_pressed until the release,
 * and Box draws it sunken meanwhile. Alt pressed alone is kept in g_altAlone, so its release can
 * enter the menu bar. System commands then minimise, maximise, close, drag the window in MoveLoop
 * or open a menu title through KeyMenu. The file also works out where the caption boxes sit, and
 * where a minimised child is parked.
 */
#include "platform/win/window/non_client.h"

#include "platform/win/frames/frame_wnd.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <cctype>

namespace win {

namespace {

constexpr int kBoxWidth = 16;
constexpr int kBoxHeight = 14;
constexpr int kIconicWidth = 160;
constexpr UINT VK_F4 = 0x73;

WindowSystem& System()
{
    return WindowSystem::Get();
}

// The box pressed on a caption, waiting for its release.
struct PressedBox {
    HWND hwnd = nullptr;
    UINT hit = HTNOWHERE;
};
PressedBox g_pressed;

// Alt went down with no other key since: its release enters the menu bar.
HWND g_altAlone = nullptr;

// Border width: a thick frame comes first, then a dialog frame, then one pixel for WS_BORDER,
// otherwise none.
int FrameBorder(const WindowData& w)
{
    if (w.style & WS_THICKFRAME) return kFrameBorder;
    if ((w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME)) return kDialogFrameBorder;
    return (w.style & WS_BORDER) ? 1 : 0;
}

// WS_CAPTION is made of two style bits, and both must be set; a lone WS_BORDER does not count as a
// caption.
bool HasCaption(const WindowData& w)
{
    return (w.style & WS_CAPTION) == WS_CAPTION;
}

POINT PointOf(LPARAM lParam)
{
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

// A click on a child frame's caption makes it the active MDI child.
void ActivateChild(HWND hwnd)
{
    if (auto* child = dynamic_cast<CMDIChildWnd*>(CWnd::FromHandle(hwnd))) child->MDIActivate();
}

// Invalidates the window's rectangle on its parent, with its children, so the caption boxes are
// drawn again in their pressed or released state. A window with no parent is left alone.
void InvalidateFrame(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    if (w && w->parent) System().Invalidate(w->parent, &w->rect, true, true);
}

// Maps a box to the command its release sends. Minimise and maximise turn into SC_RESTORE when the
// window is already in that state, so one box toggles. An unknown window or hit gives 0, which
// sends nothing.
UINT BoxCommand(HWND hwnd, UINT hit)
{
    const WindowData* w = System().Find(hwnd);
    if (!w) return 0;
    switch (hit) {
    case HTCLOSE: return SC_CLOSE;
    case HTMINBUTTON: return (w->style & WS_MINIMIZE) ? SC_RESTORE : SC_MINIMIZE;
    case HTMAXBUTTON: return (w->style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE;
    default: return 0;
    }
}

// Drags a child window by its caption from the press at `from` until the
// button comes up (Escape puts it back). The pointer's own position is
// followed, not the messages' points: the window moves under the messages
// already queued, which would place them wrong.
void MoveLoop(HWND hwnd, POINT from)
{
    WindowData* w = System().Find(hwnd);
    // Only child windows that are not maximised move: a maximised child stays fitted to its
    // parent.
    if (!w || !w->parent || (w->style & WS_MAXIMIZE)) return;
    const RECT start = w->rect;
    System().SetCapture(hwnd);
    NestedLoop nested;
    for (bool done = false; !done && System().IsWindow(hwnd) && !ModalLoopsEnding();) {
        MSG msg;
        // With nothing queued, a session that is not interactive ends the drag, because no more
        // input can arrive. Otherwise the loop waits briefly for work.
        if (!MessageQueue::Get().Peek(msg, PM_REMOVE)) {
            if (!IsInteractive()) break;
            MessageQueue::Get().WaitForWork(10);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // WM_QUIT is posted again so the outer message loop still sees it after the drag ends.
            MessageQueue::Get().PostQuit(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP || msg.message == WM_NCMOUSEMOVE ||
            msg.message == WM_NCLBUTTONUP) {
            const POINT at = PointerPosition();
            // Each step moves the window from its start rectangle by the pointer's total offset
            // from the press. Example: press at (100,50), pointer now at (130,45) moves the
            // rectangle by (+30,-5).
            const int dx = at.x - from.x, dy = at.y - from.y;
            System().SetWindowRect(hwnd, RECT{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy});
            done = msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP;
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            System().SetWindowRect(hwnd, start);
            break;
        }
        // Keys other than Escape are swallowed while dragging. Everything else is dispatched so
        // other windows keep working.
        if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) continue;
        TranslateAndDispatch(msg);
    }
    if (System().GetCapture() == hwnd) System().ReleaseCapture();
}

// Alt with a letter, or the bar's keyboard entry (letter 0): the title with
// that mnemonic drops its menu; without one the bar is left alone.
void KeyMenu(HWND hwnd, char letter)
{
    const HWND top = System().TopLevelOf(hwnd);
    WindowData* t = System().Find(top);
    if (!t || !t->menu || !System().IsVisible(top)) return;
    // Letter 0 comes from Alt released alone or from F10. It enters the bar at its first title
    // without dropping a menu.
    if (letter == 0) {
        RunMenuBar(top, 0, false, false);
        return;
    }
    const std::vector<MenuItem> titles = MenuItems(t->menu);
    // The letter is uppercased before it is compared with each title's mnemonic, so Alt+f and
    // Alt+F pick the same title.
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (size_t i = 0; i < titles.size(); ++i) {
        if (MnemonicOf(titles[i].text) == wanted) {
            RunMenuBar(top, static_cast<int>(i), true, true);
            return;
        }
    }
}

void SystemCommand(HWND hwnd, WPARAM command, LPARAM lParam)
{
    // The low four bits of a system command carry extra data and are masked off. Example: SC_MOVE
    // | HTCAPTION, sent for a caption press, still selects SC_MOVE.
    switch (command & 0xFFF0) {
    case SC_CLOSE: ::SendMessage(hwnd, WM_CLOSE, 0, 0); return;
    case SC_MINIMIZE: ::ShowWindow(hwnd, SW_MINIMIZE); return;
    case SC_MAXIMIZE: ::ShowWindow(hwnd, SW_MAXIMIZE); return;
    case SC_RESTORE: ::ShowWindow(hwnd, SW_RESTORE); return;
    case SC_MOVE: MoveLoop(hwnd, PointOf(lParam)); return;
    case SC_KEYMENU: KeyMenu(hwnd, static_cast<char>(lParam)); return;
    default: return;
    }
}

bool NonClientButtonDown(HWND hwnd, UINT hit, POINT screen)
{
    switch (hit) {
    // A press on the menu bar opens the title under the pointer at once.
    case HTMENU: RunMenuBar(hwnd, MenuBarItemAt(hwnd, screen), true, false); return true;
    case HTCLOSE:
    case HTMINBUTTON:
    case HTMAXBUTTON:
        ActivateChild(hwnd);
        // A box acts only when it is released, so the press is only recorded here and drawn
        // sunken.
        g_pressed = PressedBox{hwnd, hit};
        InvalidateFrame(hwnd);
        return true;
    case HTCAPTION:
        ActivateChild(hwnd);
        ::SendMessage(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKEPOINTLPARAM(screen.x, screen.y));
        return true;
    default: return false;
    }
}

bool NonClientButtonUp(HWND hwnd, UINT hit)
{
    // The press is cleared and its window repainted before anything else, so a release anywhere
    // ends the sunken look.
    const PressedBox pressed = g_pressed;
    g_pressed = PressedBox{};
    if (pressed.hwnd) InvalidateFrame(pressed.hwnd);
    // A release over another box or another window sends no command. It still counts as handled
    // when it falls on a box, so it does not reach default handling.
    if (pressed.hwnd != hwnd || pressed.hit != hit) return hit == HTCLOSE || hit == HTMINBUTTON || hit == HTMAXBUTTON;
    if (const UINT command = BoxCommand(hwnd, hit)) ::SendMessage(hwnd, WM_SYSCOMMAND, command, 0);
    return true;
}

bool SysKey(HWND hwnd, UINT message, UINT vk)
{
    const HWND top = System().TopLevelOf(hwnd);
    if (message == WM_SYSKEYUP) {
        // Alt counts as alone only if no other system key went down since its press on the same
        // top-level window.
        const bool alone = vk == VK_MENU && g_altAlone == top;
        g_altAlone = nullptr;
        if (alone) ::SendMessage(top, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return vk == VK_MENU || vk == VK_F10;
    }
    // Any other system key going down clears the record, so Alt+letter never also enters the menu
    // bar on Alt's release.
    g_altAlone = vk == VK_MENU ? top : nullptr;
    if (vk == VK_MENU) return true;
    if (vk == VK_F10) {
        ::SendMessage(top, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return true;
    }
    if (vk == VK_F4) {
        ::SendMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    // Letter and digit virtual-key codes equal their uppercase characters. They are lowered and
    // passed as the SC_KEYMENU letter, which KeyMenu uppercases again.
    if (vk < 128 && std::isalnum(static_cast<int>(vk))) {
        ::SendMessage(top, WM_SYSCOMMAND, SC_KEYMENU, std::tolower(static_cast<int>(vk)));
        return true;
    }
    // Other keys are not handled here, so default processing goes on.
    return false;
}

// ---- Box pictures ---------------------------------------------------------------------

void Glyph(CDC& dc, const CRect& box, UINT command)
{
    const COLORREF ink = GetSysColor(COLOR_BTNTEXT);
    const int cx = box.left + box.Width() / 2, cy = box.top + box.Height() / 2;
    switch (command) {
    case SC_CLOSE:
        // The close cross is two diagonals of seven 2-pixel steps around the box centre, one
        // falling and one rising.
        for (int i = 0; i < 7; ++i) {
            dc.FillSolidRect(cx - 4 + i, cy - 3 + i, 2, 1, ink);
            dc.FillSolidRect(cx + 2 - i, cy - 3 + i, 2, 1, ink);
        }
        return;
    case SC_MINIMIZE: dc.FillSolidRect(cx - 4, cy + 2, 7, 2, ink); return;
    case SC_MAXIMIZE: {
        const CRect r(cx - 5, cy - 4, cx + 4, cy + 4);
        CBrush frame(ink);
        dc.FrameRect(&r, &frame);
        // The extra line under the outline's top edge draws the thicker title bar of the window
        // picture.
        dc.FillSolidRect(r.left, r.top + 1, r.Width(), 1, ink);
        return;
    }
    case SC_RESTORE: {
        CBrush frame(ink);
        // Restore shows two overlapping windows. The back one is framed first, then the front one
        // is filled with the face colour so it hides the overlap.
        const CRect back(cx - 2, cy - 5, cx + 5, cy + 1);
        dc.FrameRect(&back, &frame);
        dc.FillSolidRect(back.left, back.top + 1, back.Width(), 1, ink);
        const CRect front(cx - 5, cy - 2, cx + 2, cy + 4);
        dc.FillSolidRect(front.left, front.top, front.Width(), front.Height(), GetSysColor(COLOR_BTNFACE));
        dc.FrameRect(&front, &frame);
        dc.FillSolidRect(front.left, front.top + 1, front.Width(), 1, ink);
        return;
    }
    default: return;
    }
}

void Box(CDC& dc, HWND hwnd, const RECT& place, UINT hit)
{
    const CRect box(place);
    if (box.IsRectEmpty()) return;
    const bool pressed = g_pressed.hwnd == hwnd && g_pressed.hit == hit;
    dc.FillSolidRect(box.left, box.top, box.Width(), box.Height(), GetSysColor(COLOR_BTNFACE));
    // Pressed swaps the highlight and shadow edges so the box looks sunken, and the glyph moves
    // one pixel down and right.
    if (pressed) dc.Draw3dRect(&box, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    else dc.Draw3dRect(&box, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    CRect inner = box;
    if (pressed) inner.OffsetRect(1, 1);
    Glyph(dc, inner, BoxCommand(hwnd, hit));
}

}  // namespace

CaptionBoxes CaptionBoxesOf(HWND hwnd)
{
    CaptionBoxes boxes;
    const WindowData* w = System().Find(hwnd);
    // Only windows with a full caption and a system menu get boxes. The empty result makes Box
    // skip drawing and the hit test miss them.
    if (!w || !HasCaption(*w) || !(w->style & WS_SYSMENU)) return boxes;
    const int border = FrameBorder(*w);
    const int width = w->rect.right - w->rect.left;
    // The boxes are centred vertically in the caption band under the top border. All rectangles
    // are relative to the window's top-left corner.
    const int top = border + (kCaptionHeight - kBoxHeight) / 2;
    int right = width - border - 2;
    boxes.close = RECT{right - kBoxWidth, top, right, top + kBoxHeight};
    // Close sits 2 pixels in from the right border. A 2-pixel gap follows it, and minimise then
    // adjoins maximise with no gap.
    right -= kBoxWidth + 2;
    if (w->style & WS_MAXIMIZEBOX) {
        boxes.maximize = RECT{right - kBoxWidth, top, right, top + kBoxHeight};
        right -= kBoxWidth;
    }
    if (w->style & WS_MINIMIZEBOX) boxes.minimize = RECT{right - kBoxWidth, top, right, top + kBoxHeight};
    return boxes;
}

int CaptionTextRight(HWND hwnd)
{
    const WindowData* w = System().Find(hwnd);
    if (!w) return 0;
    int right = w->rect.right - w->rect.left - FrameBorder(*w);
    const CaptionBoxes boxes = CaptionBoxesOf(hwnd);
    for (const RECT& r : {boxes.close, boxes.maximize, boxes.minimize}) {
        // Title text stops 2 pixels left of the leftmost box. Empty boxes are skipped, so a window
        // without boxes uses the full width inside the border.
        if (r.right > r.left) right = std::min<int>(right, r.left - 2);
    }
    return right;
}

void PaintCaptionBoxes(CDC& dc, HWND hwnd)
{
    const CaptionBoxes boxes = CaptionBoxesOf(hwnd);
    Box(dc, hwnd, boxes.minimize, HTMINBUTTON);
    Box(dc, hwnd, boxes.maximize, HTMAXBUTTON);
    Box(dc, hwnd, boxes.close, HTCLOSE);
}

bool IsActiveMdiChild(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    if (!w || !w->parent) return false;
    WindowData* client = System().Find(w->parent);
    // A child counts only when its parent is the MDI client window and that window's parent is an
    // MDI frame whose active child it is.
    if (!client || client->windowClass->name != "MDIClient") return false;
    auto* frame = dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandle(client->parent));
    CMDIChildWnd* active = frame ? frame->MDIGetActive() : nullptr;
    return active && active->m_hWnd == hwnd;
}

UINT NonClientHitTest(HWND hwnd, POINT screen)
{
    const WindowData* w = System().Find(hwnd);
    if (!w) return HTNOWHERE;
    const CRect window(System().WindowRectScreen(hwnd));
    if (!window.PtInRect(screen)) return HTNOWHERE;
    const POINT origin = System().ClientOriginScreen(hwnd);
    const RECT client = System().ClientRect(hwnd);
    // The order matters. Client area and menu bar are tested before the caption, and boxes before
    // the caption band, because the boxes lie inside that band.
    if (CRect(origin.x, origin.y, origin.x + client.right, origin.y + client.bottom).PtInRect(screen)) return HTCLIENT;
    if (CRect(MenuBarRect(hwnd)).PtInRect(screen)) return HTMENU;
    // The caption parts are tested in window-relative coordinates, matching CaptionBoxesOf.
    const POINT local{screen.x - window.left, screen.y - window.top};
    if (HasCaption(*w)) {
        const CaptionBoxes boxes = CaptionBoxesOf(hwnd);
        if (CRect(boxes.close).PtInRect(local)) return HTCLOSE;
        if (CRect(boxes.maximize).PtInRect(local)) return HTMAXBUTTON;
        if (CRect(boxes.minimize).PtInRect(local)) return HTMINBUTTON;
        const int border = FrameBorder(*w);
        if (CRect(border, border, window.Width() - border, border + kCaptionHeight).PtInRect(local)) return HTCAPTION;
    }
    // Scroll bars are recognised only beside the client area: to its right for the vertical bar
    // and below it for the horizontal one.
    if ((w->style & WS_VSCROLL) && screen.x >= origin.x + client.right && screen.y >= origin.y &&
        screen.y < origin.y + client.bottom)
        return HTVSCROLL;
    if ((w->style & WS_HSCROLL) && screen.y >= origin.y + client.bottom && screen.x >= origin.x &&
        screen.x < origin.x + client.right)
        return HTHSCROLL;
    // Any other point inside the window rectangle is border.
    return HTBORDER;
}

RECT IconicPlace(HWND hwnd)
{
    const WindowData* w = System().Find(hwnd);
    if (!w || !w->parent) return RECT{0, 0, 0, 0};
    const RECT parent = System().ClientRect(w->parent);
    const RECT in = System().NonClientInsets(*w);
    // A minimised window keeps only its non-client height, and it is parked at the bottom of its
    // parent's client area.
    const int height = in.top + in.bottom;
    const int y = parent.bottom - height;
    for (int x = 0;; x += kIconicWidth) {
        bool taken = false;
        for (HWND sibling : System().Children(w->parent)) {
            const WindowData* s = System().Find(sibling);
            if (!s || sibling == hwnd || !(s->style & WS_MINIMIZE) || !(s->style & WS_VISIBLE)) continue;
            taken = taken || (s->rect.left == x && s->rect.top == y);
        }
        // Slots of kIconicWidth are tried from the left, and the first one not taken by another
        // visible minimised sibling wins. A slot is also used, even if taken, when the next one
        // would pass the right edge. Example: a parent 500 wide at slot 320 gives 320+320 > 500,
        // so 320 is used.
        if (!taken || x + 2 * kIconicWidth > parent.right) return RECT{x, y, x + kIconicWidth, y + height};
    }
}

bool DefaultFrameMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    result = 0;
    switch (message) {
    case WM_NCHITTEST: result = NonClientHitTest(hwnd, PointOf(lParam)); return true;
    case WM_NCLBUTTONDOWN: return NonClientButtonDown(hwnd, static_cast<UINT>(wParam), PointOf(lParam));
    case WM_NCLBUTTONUP: return NonClientButtonUp(hwnd, static_cast<UINT>(wParam));
    case WM_NCLBUTTONDBLCLK:
        // A double-click on the caption sends the maximise box's command. A maximised window
        // therefore restores and any other window maximises.
        if (wParam != HTCAPTION) return false;
        ::SendMessage(hwnd, WM_SYSCOMMAND, BoxCommand(hwnd, HTMAXBUTTON), 0);
        return true;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: return SysKey(hwnd, message, static_cast<UINT>(wParam));
    case WM_SYSCHAR: return true;  // Alt with a letter did its work on the key
    case WM_SYSCOMMAND: SystemCommand(hwnd, wParam, lParam); return true;
    case WM_MENUSELECT:
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP: {
        // A view's right-click menu: its frame shows the items' prompts.
        const WindowData* w = System().Find(hwnd);
        // The menu messages are passed to the parent, which shows the item prompts.
        if (w && w->parent) result = ::SendMessage(w->parent, message, wParam, lParam);
        return true;
    }
    default: return false;
    }
}

}  // namespace win
