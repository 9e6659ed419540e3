/*
 * Keeps menus in memory. Each handle is a synthetic key into a global map of MenuData, which holds
 * the item list, the CMenu attached as owner and, once FromHandle asks, a wrapper CMenu. CMenu
 * methods lock a recursive mutex, find their data by handle and edit items in place. Ids are
 * searched depth-first through submenus, while positions count only the menu's own items. Most
 * edits bump a generation counter read through MenuGeneration. Destroying a menu removes its
 * submenu tree and detaches the CMenu objects that pointed at it, and TrackPopupMenu flattens the
 * tree for the prompter and turns the chosen id into a WM_COMMAND.
 */
#include "platform/win/window/menu.h"

#include "core/logger.h"
#include "platform/win/window/prompter.h"
#include "platform/win/window/wnd.h"

#include <cstring>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>

namespace {

// Attached is the owner whose destructor destroys the menu; wrapper is a view owned here, so
// FromHandle can hand out a CMenu* without transferring ownership.
struct MenuData {
    std::vector<win::MenuItem> items;
    CMenu* attached = nullptr;          // the program's object holding the handle
    std::unique_ptr<CMenu> wrapper;     // made by FromHandle when none is attached
};

// Recursive because InsertMenu, already holding it, falls back on AppendMenu, which locks again.
std::recursive_mutex g_menuLock;
std::map<uintptr_t, std::unique_ptr<MenuData>>& Menus()
{
    // Allocated once and never freed, so the map stays usable while static CMenu objects are
    // destroyed at exit.
    static auto* menus = new std::map<uintptr_t, std::unique_ptr<MenuData>>();
    return *menus;
}
// The counter only grows by 4, so handles of destroyed menus are not reused and Find on a stale
// one returns null.
uintptr_t g_nextMenu = 0x4000;
std::atomic<uint64_t> g_generation{1};

// Every change of any menu: the menu bars that show one repaint.
void Changed()
{
    ++g_generation;
}

MenuData* Find(HMENU menu)
{
    auto& menus = Menus();
    auto it = menus.find(reinterpret_cast<uintptr_t>(menu));
    return it == menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu()
{
    const HMENU h = reinterpret_cast<HMENU>(g_nextMenu);
    g_nextMenu += 4;
    Menus().emplace(reinterpret_cast<uintptr_t>(h), std::make_unique<MenuData>());
    return h;
}

void DestroyTree(HMENU menu)
{
    // Unknown handles end the recursion, so a submenu already destroyed through another path is
    // skipped.
    MenuData* data = Find(menu);
    if (!data) return;
    Changed();
    // Popup handles are copied out first because the erase below frees data and its items.
    std::vector<HMENU> popups;
    for (const auto& item : data->items) {
        if (item.popup) popups.push_back(item.popup);
    }
    if (data->attached) data->attached->m_hMenu = nullptr;
    if (data->wrapper) data->wrapper->m_hMenu = nullptr;
    // The wrapper may be in use by a caller further up: keep the object,
    // detached, until the process ends.
    static std::vector<std::unique_ptr<CMenu>> retired;
    // Only the wrapper is kept; the attached object belongs to the program and just loses its
    // handle.
    if (data->wrapper) retired.push_back(std::move(data->wrapper));
    Menus().erase(reinterpret_cast<uintptr_t>(menu));
    for (HMENU p : popups) DestroyTree(p);
}

HMENU BuildFromTemplate(const std::vector<win::MenuItemTemplate>& items, bool popup)
{
    (void)popup;
    const HMENU h = NewMenu();
    for (const auto& t : items) {
        win::MenuItem item;
        item.id = t.id;
        item.text = t.text;
        // Only the grayed, disabled and checked bits of the template flags become state; an entry
        // with id 0, no text and no submenu becomes a separator.
        item.state = t.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        item.separator = t.id == 0 && t.text.empty() && t.popup.empty();
        if (!t.popup.empty()) {
            // The submenu is built first so the item can hold its handle, and popup items carry id
            // 0.
            item.popup = BuildFromTemplate(t.popup, true);
            item.id = 0;
        }
        Find(h)->items.push_back(std::move(item));
    }
    return h;
}

// The item named by id (searching submenus) or by position.
win::MenuItem* Locate(HMENU menu, UINT idOrPosition, UINT flags)
{
    MenuData* data = Find(menu);
    if (!data) return nullptr;
    // By position only this menu's own items count; by id the search descends into submenus and
    // returns the first plain item with that id.
    if (flags & MF_BYPOSITION) {
        return idOrPosition < data->items.size() ? &data->items[idOrPosition] : nullptr;
    }
    for (auto& item : data->items) {
        if (!item.popup && !item.separator && item.id == idOrPosition) return &item;
        if (item.popup) {
            if (win::MenuItem* found = Locate(item.popup, idOrPosition, flags)) return found;
        }
    }
    return nullptr;
}

// Position of an item in its own menu, for removal.
bool LocateContainer(HMENU menu, UINT idOrPosition, UINT flags, HMENU& container, size_t& index)
{
    MenuData* data = Find(menu);
    if (!data) return false;
    if (flags & MF_BYPOSITION) {
        if (idOrPosition >= data->items.size()) return false;
        container = menu;
        index = idOrPosition;
        return true;
    }
    for (size_t i = 0; i < data->items.size(); ++i) {
        const auto& item = data->items[i];
        if (!item.popup && !item.separator && item.id == idOrPosition) {
            container = menu;
            index = i;
            return true;
        }
        if (item.popup && LocateContainer(item.popup, idOrPosition, flags, container, index)) return true;
    }
    return false;
}

// With MF_POPUP the value is a submenu handle and id stays 0, otherwise it is the command id; a
// null text becomes empty.
win::MenuItem MakeItem(UINT flags, UINT_PTR idOrPopup, const char* text)
{
    win::MenuItem item;
    item.separator = (flags & MF_SEPARATOR) != 0;
    if (flags & MF_POPUP) item.popup = reinterpret_cast<HMENU>(idOrPopup);
    else item.id = static_cast<UINT>(idOrPopup);
    item.text = text ? text : "";
    item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    return item;
}

void Flatten(HMENU menu, std::vector<win::PopupMenuItem>& out)
{
    MenuData* data = Find(menu);
    if (!data) return;
    for (const auto& item : data->items) {
        // Separators are dropped and submenu items inlined in order, giving the prompter a flat
        // list of commands, each enabled unless grayed or disabled.
        if (item.separator) continue;
        if (item.popup) {
            Flatten(item.popup, out);
            continue;
        }
        out.push_back(win::PopupMenuItem{item.id, item.text, (item.state & (MF_GRAYED | MF_DISABLED)) == 0,
                                         (item.state & MF_CHECKED) != 0});
    }
}

}  // namespace

CMenu::~CMenu()
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    // Only the attached owner destroys the tree; a FromHandle wrapper or a detached object leaves
    // the menu alive.
    if (m_hMenu) {
        MenuData* data = Find(m_hMenu);
        if (data && data->attached == this) DestroyTree(m_hMenu);
    }
}

CMenu* CMenu::FromHandle(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    MenuData* data = Find(menu);
    if (!data) return nullptr;
    // An attached owner wins; otherwise one wrapper is made on first request and reused for the
    // same handle.
    if (data->attached) return data->attached;
    if (!data->wrapper) {
        data->wrapper = std::make_unique<CMenu>();
        data->wrapper->m_hMenu = menu;
    }
    return data->wrapper.get();
}

BOOL CMenu::CreateMenu()
{
    return CreatePopupMenu();
}

BOOL CMenu::CreatePopupMenu()
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    // A CMenu holds at most one handle; creating again without DestroyMenu or Detach fails.
    if (m_hMenu) return FALSE;
    m_hMenu = NewMenu();
    Find(m_hMenu)->attached = this;
    return TRUE;
}

BOOL CMenu::LoadMenu(UINT resourceId)
{
    const win::MenuTemplate* t = win::Resources::FindMenu(resourceId);
    if (!t) {
        Logger::log("ERROR CMenu::LoadMenu no menu resource %u", 1, resourceId);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    Changed();
    if (m_hMenu) return FALSE;
    // Only the top menu gets this object as owner; its submenus are reached through FromHandle
    // wrappers.
    m_hMenu = BuildFromTemplate(t->items, false);
    Find(m_hMenu)->attached = this;
    return TRUE;
}

BOOL CMenu::Attach(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    MenuData* data = Find(menu);
    // Fails when this object already holds a handle, the handle is unknown, or another CMenu owns
    // it.
    if (m_hMenu || !data || data->attached) return FALSE;
    m_hMenu = menu;
    data->attached = this;
    return TRUE;
}

HMENU CMenu::Detach()
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    const HMENU h = m_hMenu;
    if (MenuData* data = Find(h)) {
        // The menu itself stays in the map; only the link to this object is dropped.
        if (data->attached == this) data->attached = nullptr;
    }
    m_hMenu = nullptr;
    return h;
}

BOOL CMenu::DestroyMenu()
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    if (!m_hMenu) return FALSE;
    const HMENU h = m_hMenu;
    DestroyTree(h);
    m_hMenu = nullptr;
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    Changed();
    MenuData* data = Find(m_hMenu);
    if (!data) return FALSE;
    data->items.push_back(MakeItem(flags, idOrPopup, text));
    return TRUE;
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    Changed();
    HMENU container = nullptr;
    size_t index = 0;
    // By id the new item goes before the found item inside whichever submenu holds it; by position
    // a value past the end appends, so position 5 in a three-item menu yields a fourth item.
    if (!LocateContainer(m_hMenu, position, flags, container, index)) {
        // Past the end by position: append.
        if (!(flags & MF_BYPOSITION)) return FALSE;
        return AppendMenu(flags & ~MF_BYPOSITION, idOrPopup, text);
    }
    auto& items = Find(container)->items;
    items.insert(items.begin() + static_cast<long>(index), MakeItem(flags & ~MF_BYPOSITION, idOrPopup, text));
    return TRUE;
}

BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    win::MenuItem* item = Locate(m_hMenu, position, flags);
    if (!item) return FALSE;
    const win::MenuItem changed = MakeItem(flags & ~MF_BYPOSITION, idOrPopup, text);
    // The whole item is replaced, but the generation only moves when a field differs, so identical
    // repeated calls cause no repaint.
    if (changed.id != item->id || changed.text != item->text || changed.state != item->state ||
        changed.popup != item->popup || changed.separator != item->separator)
        Changed();
    *item = changed;
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    Changed();
    HMENU container = nullptr;
    size_t index = 0;
    if (!LocateContainer(m_hMenu, position, flags, container, index)) return FALSE;
    auto& items = Find(container)->items;
    const HMENU popup = items[index].popup;
    items.erase(items.begin() + static_cast<long>(index));
    // The removed item's submenu tree is destroyed too; RemoveMenu below only unlinks it, leaving
    // that handle valid.
    if (popup) DestroyTree(popup);
    return TRUE;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    Changed();
    HMENU container = nullptr;
    size_t index = 0;
    if (!LocateContainer(m_hMenu, position, flags, container, index)) return FALSE;
    auto& items = Find(container)->items;
    items.erase(items.begin() + static_cast<long>(index));
    return TRUE;
}

UINT CMenu::CheckMenuItem(UINT idOrPosition, UINT flags)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    win::MenuItem* item = Locate(m_hMenu, idOrPosition, flags);
    if (!item) return static_cast<UINT>(-1);
    // Returns the previous MF_CHECKED bit, or (UINT)-1 when nothing matches; an unchecked item
    // given MF_CHECKED returns 0, becomes checked and bumps the generation.
    const UINT old = item->state & MF_CHECKED;
    item->state = (item->state & ~MF_CHECKED) | (flags & MF_CHECKED);
    if (old != (flags & MF_CHECKED)) Changed();
    return old;
}

UINT CMenu::EnableMenuItem(UINT idOrPosition, UINT flags)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    win::MenuItem* item = Locate(m_hMenu, idOrPosition, flags);
    if (!item) return static_cast<UINT>(-1);
    // The grayed and disabled bits are replaced together by those in flags.
    const UINT old = item->state & (MF_GRAYED | MF_DISABLED);
    item->state = (item->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    if (old != (flags & (MF_GRAYED | MF_DISABLED))) Changed();
    return old;
}

UINT CMenu::GetMenuState(UINT idOrPosition, UINT flags) const
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    const win::MenuItem* item = Locate(m_hMenu, idOrPosition, flags);
    if (!item) return static_cast<UINT>(-1);
    return item->state | (item->popup ? MF_POPUP : 0) | (item->separator ? MF_SEPARATOR : 0);
}

int CMenu::GetMenuItemCount() const
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    MenuData* data = Find(m_hMenu);
    return data ? static_cast<int>(data->items.size()) : -1;
}

UINT CMenu::GetMenuItemID(int position) const
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    MenuData* data = Find(m_hMenu);
    if (!data || position < 0 || static_cast<size_t>(position) >= data->items.size()) return static_cast<UINT>(-1);
    const auto& item = data->items[static_cast<size_t>(position)];
    // Popups and out-of-range positions give (UINT)-1, separators give 0.
    if (item.popup) return static_cast<UINT>(-1);
    return item.separator ? 0 : item.id;
}

std::string CMenu::GetMenuString(UINT idOrPosition, UINT flags) const
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    const win::MenuItem* item = Locate(m_hMenu, idOrPosition, flags);
    return item ? item->text : std::string();
}

int CMenu::GetMenuString(UINT idOrPosition, char* buffer, int maxCount, UINT flags) const
{
    if (!buffer || maxCount <= 0) return 0;
    const std::string text = GetMenuString(idOrPosition, flags);
    // Copies at most maxCount - 1 chars and terminates: "Open" with maxCount 3 writes "Op" and
    // returns 2.
    const int n = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

CMenu* CMenu::GetSubMenu(int position) const
{
    HMENU popup = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(g_menuLock);
        MenuData* data = Find(m_hMenu);
        if (!data || position < 0 || static_cast<size_t>(position) >= data->items.size()) return nullptr;
        popup = data->items[static_cast<size_t>(position)].popup;
    }
    return popup ? FromHandle(popup) : nullptr;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT*)
{
    if (!m_hMenu) return FALSE;
    // The owner sets check marks and texts first (frames run the update
    // handlers of the items).
    if (owner && owner->m_hWnd) owner->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m_hMenu), 0);
    win::PopupMenuRequest request;
    request.screenPoint = POINT{x, y};
    request.menu = m_hMenu;
    request.flags = flags;
    request.owner = owner ? owner->m_hWnd : nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(g_menuLock);
        // Copied under the lock, so the prompter works on a snapshot.
        Flatten(m_hMenu, request.items);
    }
    UINT chosen = win::GetPrompter().PopupMenu(request);
    // Only an enabled item of this menu can be chosen.
    bool valid = false;
    // An id outside the snapshot or of a disabled item becomes 0, meaning nothing was chosen.
    for (const auto& item : request.items) valid = valid || (item.id == chosen && item.enabled);
    if (!valid) chosen = 0;
    // With TPM_RETURNCMD the id goes back to the caller and no WM_COMMAND is sent.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (chosen && owner && owner->m_hWnd) owner->SendMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen != 0;
}

namespace win {

std::vector<MenuItem> MenuItems(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    MenuData* data = Find(menu);
    // A copy, so callers read the items without holding the lock.
    return data ? data->items : std::vector<MenuItem>();
}

uint64_t MenuGeneration()
{
    return g_generation;
}

bool IsMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    return Find(menu) != nullptr;
}

void DestroyAllMenus()
{
    std::lock_guard<std::recursive_mutex> guard(g_menuLock);
    std::vector<HMENU> all;
    // Handles are collected first because DestroyTree erases from the map; submenus already
    // removed with their parent are skipped by Find.
    for (auto& [key, data] : Menus()) all.push_back(reinterpret_cast<HMENU>(key));
    for (HMENU h : all) DestroyTree(h);
}

}  // namespace win

BOOL IsMenu(HMENU menu)
{
    return win::IsMenu(menu) ? TRUE : FALSE;
}
