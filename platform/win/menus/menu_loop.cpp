/*
 * Runs a modal menu loop that takes mouse and key input from the message queue while a popup menu
 * or a window's menu bar is active. MenuLoop keeps a stack of levels, outermost first, each
 * pairing an open popup window with its menu. SelectTitle, OpenSubmenu and Push grow the stack,
 * and CloseFrom trims it from the deepest end. Run installs the loop in g_running, captures the
 * mouse and pumps Step until done, then destroys the popups, restores capture and notifies the
 * owner. RunPopupMenu and RunMenuBar set a loop up and refuse while another is running, and
 * MenuLoopBar and MenuLoopPopups report on the running one.
 */
#include "platform/win/menus/menu_loop.h"

#include "platform/win/window/menu.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_popup.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/window/user_input.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"

#include <cctype>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

class MenuLoop;
// The loop now pumping; Run saves and restores the previous value, and the entry points return
// early while it is set.
MenuLoop* g_running = nullptr;

// Relies on the mouse message values being contiguous: client ones from WM_MOUSEMOVE to
// WM_MBUTTONUP, non-client ones from WM_NCMOUSEMOVE to WM_NCRBUTTONUP.
bool IsMouseMessage(UINT m)
{
    return (m >= WM_MOUSEMOVE && m <= WM_MBUTTONUP) || (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP) ||
           m == WM_MOUSEWHEEL;
}

bool IsKeyMessage(UINT m)
{
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ||
           m == WM_SYSCHAR;
}

bool IsNonClient(UINT m)
{
    return m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP;
}

// The client-message equivalent of a non-client mouse message.
UINT ClientMessage(UINT m)
{
    // Client messages fall to the default and come back unchanged, so any mouse message can be
    // passed in.
    switch (m) {
    case WM_NCMOUSEMOVE: return WM_MOUSEMOVE;
    case WM_NCLBUTTONDOWN: return WM_LBUTTONDOWN;
    case WM_NCLBUTTONUP: return WM_LBUTTONUP;
    case WM_NCLBUTTONDBLCLK: return WM_LBUTTONDBLCLK;
    case WM_NCRBUTTONDOWN: return WM_RBUTTONDOWN;
    case WM_NCRBUTTONUP: return WM_RBUTTONUP;
    default: return m;
    }
}

// Non-client messages already carry screen coordinates; client ones are relative to msg.hwnd's
// client origin, so (10,5) in a client at (100,200) becomes (110,205).
POINT ScreenPointOf(const MSG& msg)
{
    const POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    if (IsNonClient(msg.message)) return p;
    const POINT o = System().ClientOriginScreen(msg.hwnd);
    return POINT{p.x + o.x, p.y + o.y};
}

bool Selectable(const MenuItem& item)
{
    return !item.separator;
}

// A greyed item can still be highlighted; only Activate checks this, just before choosing.
bool Greyed(const MenuItem& item)
{
    return (item.state & (MF_GRAYED | MF_DISABLED)) != 0;
}

class MenuLoop {
public:
    MenuLoop(HWND owner, HWND bar, UINT flags) : m_owner(owner), m_bar(bar), m_flags(flags) {}

    UINT Run()
    {
        // The outer value is saved so it can be put back at the end, even though the entry points
        // refuse to start a second loop.
        MenuLoop* outer = g_running;
        g_running = this;
        const HWND oldCapture = System().GetCapture();
        // The mouse stays with the menu: a click elsewhere activates nothing.
        const HWND capture = System().IsWindow(m_owner) ? m_owner : (m_levels.empty() ? nullptr : m_levels[0].window);
        if (capture) System().SetCapture(capture);
        // wParam is TRUE for a popup menu and FALSE for a menu-bar loop.
        if (System().IsWindow(m_owner)) ::SendMessage(m_owner, WM_ENTERMENULOOP, m_bar ? FALSE : TRUE, 0);
        {
            NestedLoop nested;
            // A program that is ending closes the menu as dismissed.
            while (!m_done && Alive() && !ModalLoopsEnding()) Step();
        }
        // The popups are destroyed and the title unhighlighted before capture is restored and the
        // owner is told, so the owner sees a closed menu by WM_EXITMENULOOP.
        CloseFrom(0);
        if (m_bar) SetMenuBarHighlight(m_bar, -1, false);
        // Capture is released only if this loop still holds it; the capture from before the loop
        // is then restored if that window still exists.
        if (capture && System().GetCapture() == capture) System().ReleaseCapture();
        if (oldCapture && System().IsWindow(oldCapture)) System().SetCapture(oldCapture);
        if (System().IsWindow(m_owner)) {
            ::SendMessage(m_owner, WM_MENUSELECT, MAKEWPARAM(0, kMenuClosed), 0);
            ::SendMessage(m_owner, WM_EXITMENULOOP, m_bar ? FALSE : TRUE, 0);
        }
        // g_running is cleared before the click is replayed, so MenuLoopRunning is false while it
        // goes to the windows under the pointer.
        g_running = outer;
        if (m_passOn) PassClickOn();
        return m_chosen;
    }

    // A popup menu: its one level, placed as TrackPopupMenu's flags say.
    bool OpenRoot(HMENU menu, POINT at)
    {
        ::SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
        const SIZE size = LayoutMenuPopup(menu).size;
        // Alignment shifts the point by the menu's size: a 120-pixel-wide menu with
        // TPM_CENTERALIGN at x=500 starts at 440. PlaceOnScreen may still move it after that.
        if (m_flags & TPM_CENTERALIGN) at.x -= size.cx / 2;
        else if (m_flags & TPM_RIGHTALIGN) at.x -= size.cx;
        if (m_flags & TPM_BOTTOMALIGN) at.y -= size.cy;
        // A popup menu has nothing to keep clear of, so an empty rectangle is passed.
        return Push(menu, at, RECT{0, 0, 0, 0});
    }

    // The bar's title `index`: highlighted, its menu dropped when asked.
    void SelectTitle(int index, bool drop, bool selectFirst)
    {
        const std::vector<MenuItem> titles = MenuItems(BarMenu());
        // A bar with no titles ends the loop at once.
        if (titles.empty()) {
            m_done = true;
            return;
        }
        // Wraps any index, negatives included, into range: with 4 titles, -1 becomes 3 and 4
        // becomes 0. Left and Right rely on this.
        index = (index % static_cast<int>(titles.size()) + static_cast<int>(titles.size())) %
                static_cast<int>(titles.size());
        // Any dropped menu closes first, so at most one title's menu is down.
        CloseFrom(0);
        m_title = index;
        const MenuItem& title = titles[static_cast<size_t>(index)];
        // The bar shows the open look only when a drop-down will actually appear.
        SetMenuBarHighlight(m_bar, index, drop && title.popup);
        SendSelect(BarMenu(), title, index, !selectFirst);
        if (!drop || !title.popup) return;
        ::SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(title.popup), MAKELPARAM(index, 0));
        const RECT place = MenuBarItemRect(m_bar, index);
        // The drop-down opens below the bar at the title's left edge, and it keeps clear of the
        // title's rectangle if it must move left.
        if (!Push(title.popup, POINT{place.left, MenuBarRect(m_bar).bottom}, place)) return;
        if (selectFirst) MoveHot(0, +1);
    }

    void Choose(UINT id)
    {
        m_chosen = id;
        m_done = true;
    }

private:
    struct Level {
        HMENU menu;
        HWND window;
    };

    HMENU BarMenu() const
    {
        WindowData* w = System().Find(m_bar);
        return w ? w->menu : nullptr;
    }

    bool Alive() const
    {
        // The loop ends when the owner is destroyed or, for a bar, when the window is hidden.
        if (m_owner && !System().IsWindow(m_owner)) return false;
        return !m_bar || System().IsVisible(m_bar);
    }

    bool Push(HMENU menu, POINT at, const RECT& avoid)
    {
        const HWND window = CreateMenuPopup(menu, at, avoid);
        // If the popup window cannot be created, the loop ends as dismissed.
        if (!window) {
            m_done = true;
            return false;
        }
        m_levels.push_back(Level{menu, window});
        return true;
    }

    // Destroys popups deepest first until `level` levels remain; CloseFrom(0) closes every popup.
    void CloseFrom(size_t level)
    {
        while (m_levels.size() > level) {
            System().Destroy(m_levels.back().window);
            m_levels.pop_back();
        }
    }

    void SendSelect(HMENU menu, const MenuItem& item, int index, bool mouse)
    {
        // Greyed, disabled and checked state are copied into the WM_MENUSELECT flags. For a
        // submenu item the id field carries the item's position instead of a command id.
        UINT flags = MF_HILITE | (mouse ? MF_MOUSESELECT : 0) | (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
        UINT id = item.id;
        if (item.popup) {
            flags |= MF_POPUP;
            id = static_cast<UINT>(index);
        }
        if (item.separator) flags |= MF_SEPARATOR;
        ::SendMessage(m_owner, WM_MENUSELECT, MAKEWPARAM(id, flags), reinterpret_cast<LPARAM>(menu));
    }

    void Highlight(size_t level, int index, bool mouse)
    {
        if (level >= m_levels.size()) return;
        // An unchanged highlight sends no further WM_MENUSELECT.
        if (MenuPopupHot(m_levels[level].window) == index) return;
        SetMenuPopupHot(m_levels[level].window, index);
        const std::vector<MenuItem> items = MenuItems(m_levels[level].menu);
        // An index of -1 clears the highlight without notifying the owner.
        if (index >= 0 && static_cast<size_t>(index) < items.size())
            SendSelect(m_levels[level].menu, items[static_cast<size_t>(index)], index, mouse);
    }

    // Opens the submenu of item `index` of `level` as the next level.
    void OpenSubmenu(size_t level, int index, bool selectFirst)
    {
        const std::vector<MenuItem> items = MenuItems(m_levels[level].menu);
        if (index < 0 || static_cast<size_t>(index) >= items.size() || !items[static_cast<size_t>(index)].popup) return;
        const HMENU sub = items[static_cast<size_t>(index)].popup;
        // The submenu already open for this item is kept rather than closed and reopened.
        if (m_levels.size() > level + 1 && m_levels[level + 1].menu == sub) {
            if (selectFirst) MoveHot(level + 1, +1);
            return;
        }
        CloseFrom(level + 1);
        ::SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(index, 0));
        const RECT row = MenuPopupItemRect(m_levels[level].window, index);
        const RECT parent = System().WindowRectScreen(m_levels[level].window);
        // The submenu opens at its parent's right edge, overlapping that edge by the border, with
        // its first row level with the item's row. It keeps clear of the parent's window
        // rectangle.
        if (!Push(sub, POINT{parent.right - kMenuPopupBorder, row.top - kMenuPopupBorder}, parent)) return;
        if (selectFirst) MoveHot(level + 1, +1);
    }

    // Up or down through the selectable items of a level, wrapping.
    void MoveHot(size_t level, int step)
    {
        if (level >= m_levels.size()) return;
        const std::vector<MenuItem> items = MenuItems(m_levels[level].menu);
        const int n = static_cast<int>(items.size());
        if (n == 0) return;
        int at = MenuPopupHot(m_levels[level].window);
        // Starting just outside the list makes the first step land on the first item going down or
        // on the last going up: with n=5 and step -1, `at` starts at 5 and becomes 4.
        if (at < 0) at = step > 0 ? -1 : n;
        // At most n tries, so a menu of nothing but separators ends without a highlight.
        for (int tries = 0; tries < n; ++tries) {
            // The double modulo keeps the result non-negative: (0 - 1) % 5 is -1 in C++, adding 5
            // and taking % 5 gives 4.
            at = ((at + step) % n + n) % n;
            if (Selectable(items[static_cast<size_t>(at)])) {
                Highlight(level, at, false);
                // Moving the highlight closes any submenu below this level.
                CloseFrom(level + 1);
                return;
            }
        }
    }

    // The item at `index` of the deepest level acted on: a submenu opens, a
    // command is chosen, a greyed item does nothing.
    void Activate(size_t level, int index, bool selectFirst)
    {
        const std::vector<MenuItem> items = MenuItems(m_levels[level].menu);
        if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
        const MenuItem& item = items[static_cast<size_t>(index)];
        if (!Selectable(item)) return;
        // A greyed item with a submenu still opens it, because this check comes before the greyed
        // one; only greyed commands are refused.
        if (item.popup) {
            OpenSubmenu(level, index, selectFirst);
            return;
        }
        if (Greyed(item)) return;
        Choose(item.id);
    }

    void Step()
    {
        MSG msg;
        if (MessageQueue::Get().Peek(msg, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT is posted again so the message loop outside this menu also sees it once
                // the menu has closed.
                MessageQueue::Get().PostQuit(static_cast<int>(msg.wParam));
                m_done = true;
                return;
            }
            if (IsMouseMessage(msg.message)) {
                // For client messages wParam holds the MK_ key flags; non-client ones do not carry
                // them, so the current modifiers are read instead.
                m_pressKeys = IsNonClient(msg.message) ? ModifierFlags() : msg.wParam;
                Mouse(ClientMessage(msg.message), ScreenPointOf(msg));
                return;
            }
            if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
                Key(static_cast<UINT>(msg.wParam));
                return;
            }
            // Key ups, characters and context-menu requests are swallowed; everything else is
            // dispatched as usual, so windows keep working while the menu is up.
            if (IsKeyMessage(msg.message) || msg.message == WM_CONTEXTMENU) return;  // taken by the menu
            TranslateAndDispatch(msg);
            return;
        }
        // Headless nobody types any more: the menu closes as dismissed.
        if (!IsInteractive()) {
            m_done = true;
            return;
        }
        // On a display, the loop waits for new work before peeking again.
        MessageQueue::Get().WaitForWork(10);
    }

    // The deepest level whose popup holds the point, and the row there.
    bool HitLevel(POINT screen, size_t& level, int& index) const
    {
        // Searched from the deepest level outward, so where popups overlap, the deepest one wins.
        for (size_t l = m_levels.size(); l-- > 0;) {
            if (!CRect(System().WindowRectScreen(m_levels[l].window)).PtInRect(screen)) continue;
            level = l;
            // A point on a popup's border counts as inside that popup, with index -1.
            index = MenuPopupItemAt(m_levels[l].window, screen);
            return true;
        }
        return false;
    }

    void Mouse(UINT message, POINT screen)
    {
        size_t level = 0;
        int index = -1;
        const bool inPopup = HitLevel(screen, level, index);
        // Titles are hit-tested only when the point is outside every popup.
        const int title = (m_bar && !inPopup) ? MenuBarItemAt(m_bar, screen) : -1;
        const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK;
        // A right-button release chooses only with TPM_RIGHTBUTTON; a left release always can.
        const bool release = message == WM_LBUTTONUP || (message == WM_RBUTTONUP && (m_flags & TPM_RIGHTBUTTON));
        if (message == WM_MOUSEMOVE) {
            if (inPopup) Hover(level, index);
            else if (title >= 0 && title != m_title && !m_levels.empty()) SelectTitle(title, true, false);
            return;
        }
        if (press) {
            m_armed = true;
            if (inPopup) return;  // chosen on the release
            if (title >= 0) {
                // A click on the open title closes its menu and the loop.
                if (title == m_title && !m_levels.empty()) m_done = true;
                else SelectTitle(title, true, false);
                return;
            }
            m_done = true;  // a click elsewhere dismisses the menu
            if (m_levels.empty()) {
                // Only a title was highlighted (F10, Alt, Escape from a
                // dropped menu): the click ends that and goes where it was made.
                m_passOn = true;
                m_passOnPress = MSG{nullptr, message, m_pressKeys, 0, 0, screen};
            }
            return;
        }
        // Choosing needs the release inside a popup and a prior arming; a release anywhere else
        // leaves the menu open.
        if (release && inPopup && m_armed) Activate(level, index, false);
    }

    void Hover(size_t level, int index)
    {
        const std::vector<MenuItem> items = MenuItems(m_levels[level].menu);
        if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
        // Moving to a different row arms the release, so a press, drag and release onto an item
        // chooses it.
        if (MenuPopupHot(m_levels[level].window) != index) m_armed = true;
        const MenuItem& item = items[static_cast<size_t>(index)];
        if (!Selectable(item)) {
            Highlight(level, -1, true);
            CloseFrom(level + 1);
            return;
        }
        Highlight(level, index, true);
        if (item.popup) OpenSubmenu(level, index, false);
        else CloseFrom(level + 1);
    }

    // The level the keys work in: the deepest one with a highlighted item
    // (a submenu the mouse opened has none until Right enters it).
    size_t CurrentLevel() const
    {
        // Only called with at least one level open; level 0 is returned even when it has no
        // highlight.
        size_t level = m_levels.size() - 1;
        while (level > 0 && MenuPopupHot(m_levels[level].window) < 0) --level;
        return level;
    }

    void Key(UINT vk)
    {
        const bool dropped = !m_levels.empty();
        const size_t deepest = dropped ? CurrentLevel() : 0;
        switch (vk) {
        case VK_ESCAPE:
            if (!dropped) {
                m_done = true;
            } else if (m_levels.size() == 1 && m_bar) {
                // Back to the highlighted title, as after F10.
                CloseFrom(0);
                SetMenuBarHighlight(m_bar, m_title, false);
            } else {
                // Otherwise only the deepest popup closes; for a one-level popup menu that empties
                // the stack and ends the loop.
                CloseFrom(m_levels.size() - 1);
                if (m_levels.empty()) m_done = true;
            }
            return;
        case VK_MENU:
        case VK_F10: m_done = true; return;
        case VK_DOWN:
        case VK_UP:
            if (!dropped) {
                if (m_bar) SelectTitle(m_title, true, true);
                return;
            }
            MoveHot(deepest, vk == VK_DOWN ? +1 : -1);
            return;
        case VK_HOME:
        case VK_END:
            if (!dropped) return;
            // Clearing the highlight makes MoveHot start from outside the list, so Home lands on
            // the first selectable item and End on the last.
            Highlight(deepest, -1, false);
            MoveHot(deepest, vk == VK_HOME ? +1 : -1);
            return;
        case VK_RIGHT:
            if (dropped) {
                const int hot = MenuPopupHot(m_levels[deepest].window);
                const std::vector<MenuItem> items = MenuItems(m_levels[deepest].menu);
                if (hot >= 0 && static_cast<size_t>(hot) < items.size() && items[static_cast<size_t>(hot)].popup) {
                    OpenSubmenu(deepest, hot, true);
                    return;
                }
            }
            // On an item without a submenu, or with nothing dropped, Right moves to the next
            // title. That title is dropped with its first item selected only if a menu was dropped
            // before.
            if (m_bar) SelectTitle(m_title + 1, dropped, dropped);
            return;
        case VK_LEFT:
            if (m_levels.size() > 1) {
                // Closes from the current level down but never the first popup. With levels 0 and
                // 1 and the highlight in level 1, CloseFrom(1) leaves level 0 open.
                CloseFrom(std::max<size_t>(1, deepest));
                return;
            }
            if (m_bar) SelectTitle(m_title - 1, dropped, dropped);
            return;
        case VK_RETURN:
        case VK_SPACE:
            if (!dropped) {
                if (m_bar) SelectTitle(m_title, true, true);
                return;
            }
            // With no highlighted item the index is -1, which Activate ignores.
            Activate(deepest, MenuPopupHot(m_levels[deepest].window), true);
            return;
        default: break;
        }
        // The virtual-key codes of letters and digits equal their uppercase characters, so after
        // toupper the code is compared with the mnemonics directly.
        if (vk < 128 && std::isalnum(static_cast<int>(vk))) Mnemonic(static_cast<char>(std::toupper(static_cast<int>(vk))));
    }

    // A letter: the item of the deepest menu with that mnemonic (a title of
    // the bar while no menu is dropped). Several items with one letter take
    // the highlight in turn.
    void Mnemonic(char letter)
    {
        if (m_levels.empty()) {
            if (!m_bar) return;
            const std::vector<MenuItem> titles = MenuItems(BarMenu());
            for (size_t i = 0; i < titles.size(); ++i) {
                // The first title whose mnemonic matches takes it.
                if (MnemonicOf(titles[i].text) == letter) {
                    SelectTitle(static_cast<int>(i), true, true);
                    return;
                }
            }
            return;
        }
        const size_t deepest = CurrentLevel();
        const std::vector<MenuItem> items = MenuItems(m_levels[deepest].menu);
        std::vector<int> matches;
        for (size_t i = 0; i < items.size(); ++i) {
            if (Selectable(items[i]) && MnemonicOf(items[i].text) == letter) matches.push_back(static_cast<int>(i));
        }
        if (matches.empty()) return;
        // A single match acts at once, as Enter would on it.
        if (matches.size() == 1) {
            Highlight(deepest, matches.front(), false);
            Activate(deepest, matches.front(), true);
            return;
        }
        const int hot = MenuPopupHot(m_levels[deepest].window);
        // Several matches cycle to the first match after the current highlight, wrapping around.
        // With matches 2 and 5, a highlight on 2 moves to 5, and a highlight on 5 moves back to 2.
        int next = matches.front();
        for (int m : matches) {
            if (m > hot) {
                next = m;
                break;
            }
        }
        Highlight(deepest, next, false);
        CloseFrom(deepest + 1);
    }

    // The click that ended the loop, and the mouse input the owner took
    // after it while the loop held the mouse, go again to the windows under
    // the pointer, now that nothing holds it.
    void PassClickOn()
    {
        // Mouse messages other than the wheel, and context-menu requests, are taken out of the
        // queue so that they can be replayed in order after the press.
        const std::vector<MSG> later = MessageQueue::Get().TakePosted(
            [](const MSG& m) { return (IsMouseMessage(m.message) && m.message != WM_MOUSEWHEEL) || m.message == WM_CONTEXTMENU; });
        const UINT press = m_passOnPress.message;
        // The button's flag is added to the saved keys, since the press is replayed with that
        // button down.
        const UINT button = (press == WM_RBUTTONDOWN) ? MK_RBUTTON : MK_LBUTTON;
        MouseEvent(press, m_passOnPress.pt, static_cast<UINT>(m_passOnPress.wParam) | button);
        for (const MSG& m : later) {
            // A right button's release brings its context-menu request again.
            if (m.message == WM_CONTEXTMENU || !System().IsWindow(m.hwnd)) continue;
            // Non-client messages carry no key flags, so the current modifiers stand in for them.
            const UINT keys = IsNonClient(m.message) ? ModifierFlags() : static_cast<UINT>(m.wParam);
            MouseEvent(ClientMessage(m.message), ScreenPointOf(m), keys);
        }
    }

    friend std::vector<HWND> win::MenuLoopPopups();
    friend HWND win::MenuLoopBar();

    HWND m_owner;
    HWND m_bar;  // the window whose menu bar runs, null for a popup menu
    UINT m_flags;
    std::vector<Level> m_levels;
    // The bar title the loop is on; -1 for a popup menu.
    int m_title = -1;
    bool m_done = false;
    // A release chooses only after a press or a move onto an item inside
    // the loop: the release of the click that opened the menu does not.
    bool m_armed = false;
    // The chosen command id; 0 when nothing was chosen.
    UINT m_chosen = 0;
    WPARAM m_pressKeys = 0;  // the keys held with the mouse message being handled
    // Set only when a click outside dismissed a bar with no menu dropped.
    bool m_passOn = false;
    MSG m_passOnPress{};  // message, keys and screen point of the click to pass on
};

}  // namespace

UINT RunPopupMenu(HMENU menu, POINT screen, UINT flags, HWND owner)
{
    // Returns 0 without running for a handle that is not a menu, while a loop is running, or when
    // the first popup cannot be created.
    if (!win::IsMenu(menu) || g_running) return 0;
    MenuLoop loop(owner, nullptr, flags);
    if (!loop.OpenRoot(menu, screen)) return 0;
    return loop.Run();
}

void RunMenuBar(HWND window, int item, bool drop, bool selectFirst)
{
    WindowData* w = System().Find(window);
    // Nothing runs for an unknown window, a missing or empty menu, a negative item, or while
    // another loop runs.
    if (!w || !w->menu || g_running || item < 0 || MenuItems(w->menu).empty()) return;
    // The window is both owner and bar; with TPM_LEFTBUTTON only left releases choose.
    MenuLoop loop(window, window, TPM_LEFTBUTTON);
    loop.SelectTitle(item, drop, selectFirst);
    const UINT chosen = loop.Run();
    // Posted rather than sent, so the command arrives after the loop has fully unwound, and only
    // if the window still exists.
    if (chosen && System().IsWindow(window)) ::PostMessage(window, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

bool MenuLoopRunning()
{
    return g_running != nullptr;
}

HWND MenuLoopBar()
{
    return g_running ? g_running->m_bar : nullptr;
}

std::vector<HWND> MenuLoopPopups()
{
    // The handles of every open level, outermost first; empty when no loop runs.
    std::vector<HWND> windows;
    if (g_running) {
        for (const auto& level : g_running->m_levels) windows.push_back(level.window);
    }
    return windows;
}

}  // namespace win
