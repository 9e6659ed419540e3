/*
 * Implements the tree view behind `CTreeCtrl`. Items are `Node`s kept in `nodes` under their
 * handle value and linked by handle lists (`roots` and each node's `children`), with one
 * `selected` handle and `top` as the first shown row. `Handle` routes a message to navigation, to
 * the `TVM_` handlers or to mouse handling, and then resyncs the scroll bar unless the shown rows
 * cannot have changed. The rows are recomputed from the expanded states on each use. The parent is
 * told of selection, expansion by the user and deletion, and it may destroy the tree while it is
 * told. For that reason, code that goes on after a notification looks the model up again with
 * `ModelOf`.
 */
#include "platform/win/controls/tree_model.h"

#include "platform/win/controls/control_models.h"
#include "platform/win/controls/tree_ctrl.h"

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace win {

namespace {

// Handles come from one counter for all trees, so they are never null and no two items, even in
// different trees, share one.
std::atomic<uintptr_t> g_nextItem{0x100000};

WindowSystem& System()
{
    return WindowSystem::Get();
}

bool IsRoot(HTREEITEM item)
{
    // Both null and `TVI_ROOT` stand for the invisible root, whose children are `roots`.
    return item == nullptr || item == TVI_ROOT;
}

}  // namespace

TreeModel::Node* TreeModel::Find(HTREEITEM item) const
{
    auto it = nodes.find(reinterpret_cast<uintptr_t>(item));
    return it == nodes.end() ? nullptr : it->second.get();
}

std::vector<HTREEITEM>& TreeModel::SiblingsOf(Node* parent)
{
    return parent ? parent->children : roots;
}

bool TreeModel::HasChildren(const Node& n) const
{
    // `childrenFlag`, set with `TVIF_CHILDREN`, lets a folder not yet filled show its button and
    // be expanded.
    return !n.children.empty() || n.childrenFlag > 0;
}

// Lists the shown rows in preorder, each with its depth. Lists are pushed in reverse so that the
// first child comes off the stack first, and the children of collapsed items are skipped.
std::vector<std::pair<HTREEITEM, int>> TreeModel::VisibleRows() const
{
    std::vector<std::pair<HTREEITEM, int>> rows;
    std::vector<std::pair<HTREEITEM, int>> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
    while (!stack.empty()) {
        const auto [item, level] = stack.back();
        stack.pop_back();
        rows.emplace_back(item, level);
        const Node* n = Find(item);
        if (n && (n->state & TVIS_EXPANDED)) {
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.emplace_back(*it, level + 1);
        }
    }
    return rows;
}

HTREEITEM TreeModel::HitTest(POINT p, UINT& flags) const
{
    flags = TVHT_NOWHERE;
    if (p.y < 0) return nullptr;
    // `left` shifts the click into tree coordinates, and `top` turns the click's row into an index
    // into the rows. For example, with `top` = 2 and y = 35, the row is 2 + 35/16 = 4.
    p.x += left;
    const auto rows = VisibleRows();
    const size_t row = static_cast<size_t>(top + p.y / kTreeRowHeight);
    if (row >= rows.size()) return nullptr;
    const auto [item, level] = rows[row];
    const Node* n = Find(item);
    const int x0 = level * kTreeIndent;
    // At depth 1, x0 = 19: the button spans x 19 to 34 (only for items with children), the icon 35
    // to 50, and the label 51 and beyond. A click left of x0, or on the button area of an item
    // without children, hits nothing.
    if (p.x >= x0 && p.x < x0 + 16 && n && HasChildren(*n)) flags = TVHT_ONITEMBUTTON;
    else if (p.x >= x0 + 16 && p.x < x0 + 32) flags = TVHT_ONITEMICON;
    else if (p.x >= x0 + 32) flags = TVHT_ONITEMLABEL;
    else return nullptr;
    return item;
}

void TreeModel::FillItem(const Node& n, TVITEM& out) const
{
    out.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    out.hItem = n.handle;
    out.state = n.state;
    // All the fields but the text are reported, and `pszText` stays null.
    out.stateMask = 0xFFFF;
    out.iImage = n.image;
    out.iSelectedImage = n.selectedImage;
    out.cChildren = HasChildren(n) ? 1 : 0;
    out.lParam = n.data;
}

LRESULT TreeModel::Notify(HWND hwnd, UINT code, UINT action, HTREEITEM oldItem, HTREEITEM newItem)
{
    NMTREEVIEW nm{};
    nm.hdr.code = code;
    nm.action = action;
    if (const Node* o = Find(oldItem)) FillItem(*o, nm.itemOld);
    if (const Node* n = Find(newItem)) FillItem(*n, nm.itemNew);
    // A nonzero reply from the parent means a veto for the notifications that ask first.
    return NotifyParent(hwnd, nm.hdr);
}

bool TreeModel::Select(HWND hwnd, HTREEITEM item, UINT action)
{
    // A null `item` clears the selection, while an unknown handle is refused.
    if (item && !Find(item)) return false;
    if (item == selected) return true;
    const HTREEITEM old = selected;
    if (Notify(hwnd, TVN_SELCHANGING, action, old, item)) return false;  // vetoed
    // The parent's handler may have destroyed the tree, so the model is fetched again and `this`
    // is not used after the notification.
    TreeModel* model = ModelOf(hwnd);
    if (!model) return true;
    if (Node* o = model->Find(old)) o->state &= ~TVIS_SELECTED;
    if (Node* n = model->Find(item)) n->state |= TVIS_SELECTED;
    model->selected = item;
    model->ScrollIntoView(hwnd, item);
    System().Invalidate(hwnd, nullptr, true);
    model->Notify(hwnd, TVN_SELCHANGED, action, old, item);
    return true;
}

bool TreeModel::UserExpand(HWND hwnd, HTREEITEM item)
{
    Node* n = Find(item);
    if (!n || !HasChildren(*n)) return false;
    // Toggles the item, asking the parent first. Unlike `Expand`, this sends both expansion
    // notifications.
    const bool expanding = !(n->state & TVIS_EXPANDED);
    const UINT action = expanding ? TVE_EXPAND : TVE_COLLAPSE;
    if (Notify(hwnd, TVN_ITEMEXPANDING, action, nullptr, item)) return false;
    TreeModel* model = ModelOf(hwnd);
    if (!model || !(n = model->Find(item))) return false;
    // `TVIS_EXPANDEDONCE` is set on each expansion and never cleared.
    if (expanding) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    else n->state &= ~TVIS_EXPANDED;
    System().Invalidate(hwnd, nullptr, true);
    model->Notify(hwnd, TVN_ITEMEXPANDED, action, nullptr, item);
    return true;
}

void TreeModel::DeleteNode(HWND hwnd, HTREEITEM item)
{
    Node* n = Find(item);
    if (!n) return;
    // Takes a copy because each child's deletion erases it from `n->children`. The children are
    // deleted before their parent, so the parent is notified leaf first.
    const std::vector<HTREEITEM> children = n->children;
    for (HTREEITEM c : children) DeleteNode(hwnd, c);
    // A child's notification may have deleted this item or destroyed the tree, so the item is
    // looked up again.
    n = Find(item);
    if (!n) return;
    Notify(hwnd, TVN_DELETEITEM, 0, item, nullptr);
    TreeModel* model = ModelOf(hwnd);
    if (!model || !(n = model->Find(item))) return;
    auto& siblings = model->SiblingsOf(model->Find(n->parent));
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    // Deleting the selected item leaves no selection, and no selection notification is sent.
    if (model->selected == item) model->selected = nullptr;
    model->nodes.erase(reinterpret_cast<uintptr_t>(item));
}

TreeModel* TreeModel::ModelOf(HWND hwnd)
{
    WindowData* w = System().Find(hwnd);
    return w ? dynamic_cast<TreeModel*>(w->model.get()) : nullptr;
}

void TreeModel::SortChildren(std::vector<HTREEITEM>& list, bool recurse)
{
    std::stable_sort(list.begin(), list.end(), [this](HTREEITEM a, HTREEITEM b) {
        // The comparison ignores case, and `stable_sort` keeps items with equal names in their
        // current order.
        return strcasecmp(Find(a)->text.c_str(), Find(b)->text.c_str()) < 0;
    });
    if (!recurse) return;
    for (HTREEITEM c : list) SortChildren(Find(c)->children, true);
}

bool TreeModel::Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const HWND hwnd = w.hwnd;
    if (message == WM_GETDLGCODE) {
        // Asks the dialog to pass arrow keys and characters to the tree instead of using them to
        // move between controls.
        result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return true;
    }
    const bool handled =
        HandleNavigation(hwnd, message, wParam) || HandleTreeMessage(hwnd, message, wParam, lParam, result);
    // Paints and messages that leave the shown rows unchanged skip the scroll bar sync.
    if (message != WM_PAINT && !LeavesRows(message, lParam)) SyncScrollBar(hwnd);
    return handled;
}

bool TreeModel::ChildrenShown(HTREEITEM item) const
{
    // The root's children are always shown. Any other item's children show only when the item and
    // all its ancestors are expanded.
    for (const Node* n = IsRoot(item) ? nullptr : Find(item); n; n = Find(n->parent))
        if (!(n->state & TVIS_EXPANDED)) return false;
    return true;
}

bool TreeModel::LeavesRows(UINT message, LPARAM lParam) const
{
    switch (message) {
    case TVM_GETCOUNT:
    case TVM_GETIMAGELIST:
    case TVM_GETNEXTITEM:
    case TVM_GETITEM:
    case TVM_HITTEST:
    case TVM_SORTCHILDREN:  // the same rows in another order
        return true;
    case TVM_INSERTITEM: {
        const auto* insert = reinterpret_cast<const TVINSERTSTRUCT*>(lParam);
        // Inserting under a hidden item adds no shown row. An insert into a shown list still needs
        // the sync.
        return insert && !ChildrenShown(insert->hParent);
    }
    default: return false;
    }
}

bool TreeModel::HandleTreeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    const auto item = reinterpret_cast<HTREEITEM>(lParam);
    switch (message) {
    case TVM_INSERTITEM: result = InsertItem(hwnd, reinterpret_cast<const TVINSERTSTRUCT*>(lParam)); return true;
    case TVM_DELETEITEM: result = DeleteItem(hwnd, item); return true;
    // Only the low two bits are used, which hold the expand, collapse or toggle code.
    case TVM_EXPAND: result = Expand(hwnd, item, static_cast<UINT>(wParam) & 3); return true;
    case TVM_GETCOUNT: result = static_cast<LRESULT>(nodes.size()); return true;
    case TVM_SETIMAGELIST:
        // Returns the previous list, as the `CTreeCtrl` wrapper expects.
        result = reinterpret_cast<LRESULT>(imageList);
        imageList = reinterpret_cast<CImageList*>(lParam);
        System().Invalidate(hwnd, nullptr, true);
        return true;
    case TVM_GETIMAGELIST: result = reinterpret_cast<LRESULT>(imageList); return true;
    case TVM_GETNEXTITEM: result = reinterpret_cast<LRESULT>(NextItem(item, static_cast<UINT>(wParam))); return true;
    case TVM_SELECTITEM:
        // Only the first-visible and caret codes act. Both come from the program, so selection is
        // notified as `TVC_UNKNOWN`.
        if (static_cast<UINT>(wParam) == TVGN_FIRSTVISIBLE) result = ShowFirst(hwnd, item) ? TRUE : FALSE;
        else if (static_cast<UINT>(wParam) == TVGN_CARET) result = Select(hwnd, item, TVC_UNKNOWN) ? TRUE : FALSE;
        return true;
    case TVM_GETITEM: result = GetItem(reinterpret_cast<TVITEM*>(lParam)); return true;
    case TVM_SETITEM: result = SetItem(hwnd, reinterpret_cast<const TVITEM*>(lParam)); return true;
    case TVM_SORTCHILDREN: result = SortChildrenOf(hwnd, item, wParam != 0); return true;
    case TVM_ENSUREVISIBLE: result = EnsureVisible(hwnd, item); return true;
    case TVM_HITTEST: {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (!info) return true;
        info->hItem = HitTest(info->pt, info->flags);
        result = reinterpret_cast<LRESULT>(info->hItem);
        return true;
    }
    // These two messages act as the user would, so the parent is notified.
    case WMU_EXPAND:
        if (UserExpand(hwnd, item)) RevealChildren(hwnd, item);
        return true;
    case WMU_SELECT: Select(hwnd, item, TVC_BYMOUSE); return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        Click(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, message == WM_LBUTTONDBLCLK);
        return true;
    default: return false;
    }
}

// The new item's handle, 0 when there is no such parent.
LRESULT TreeModel::InsertItem(HWND hwnd, const TVINSERTSTRUCT* insert)
{
    if (!insert) return 0;
    Node* parent = IsRoot(insert->hParent) ? nullptr : Find(insert->hParent);
    // An unknown parent handle is refused rather than putting the item at the top level.
    if (!IsRoot(insert->hParent) && !parent) return 0;
    auto node = std::make_unique<Node>();
    node->handle = reinterpret_cast<HTREEITEM>(g_nextItem.fetch_add(4));
    node->parent = parent ? parent->handle : nullptr;
    const TVITEM& it = insert->item;
    if ((it.mask & TVIF_TEXT) && it.pszText) node->text = it.pszText;
    // A width of -1 marks the text as not yet measured.
    node->textWidth = -1;
    if (it.mask & TVIF_IMAGE) node->image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE) node->selectedImage = it.iSelectedImage;
    if (it.mask & TVIF_PARAM) node->data = it.lParam;
    if (it.mask & TVIF_CHILDREN) node->childrenFlag = it.cChildren;
    // The selected bit is dropped, so only `Select` changes the selection.
    if (it.mask & TVIF_STATE) node->state = it.state & it.stateMask & ~TVIS_SELECTED;
    auto& siblings = SiblingsOf(parent);
    const HTREEITEM h = node->handle;
    size_t pos = siblings.size();
    if (insert->hInsertAfter == TVI_FIRST) {
        pos = 0;
    } else if (insert->hInsertAfter == TVI_SORT) {
        pos = 0;
        while (pos < siblings.size() && strcasecmp(Find(siblings[pos])->text.c_str(), node->text.c_str()) <= 0) ++pos;
    } else if (insert->hInsertAfter != TVI_LAST && insert->hInsertAfter) {
        auto at = std::find(siblings.begin(), siblings.end(), insert->hInsertAfter);
        if (at != siblings.end()) pos = static_cast<size_t>(at - siblings.begin()) + 1;
    }
    nodes.emplace(reinterpret_cast<uintptr_t>(h), std::move(node));
    siblings.insert(siblings.begin() + static_cast<long>(pos), h);
    System().Invalidate(hwnd, nullptr, true);
    return reinterpret_cast<LRESULT>(h);
}

// The root deletes every item. The parent may destroy the tree while it is
// told of a deletion, so the model is looked up again for each root.
LRESULT TreeModel::DeleteItem(HWND hwnd, HTREEITEM item)
{
    LRESULT deleted = FALSE;
    if (IsRoot(item)) {
        // Takes a copy because each deletion erases from `roots`.
        const std::vector<HTREEITEM> all = roots;
        for (HTREEITEM r : all) {
            TreeModel* m = ModelOf(hwnd);
            if (!m) return 0;
            m->DeleteNode(hwnd, r);
        }
        deleted = TRUE;
    } else {
        // Unknown items give FALSE, and nothing else changes for them.
        deleted = Find(item) ? TRUE : FALSE;
        DeleteNode(hwnd, item);
    }
    System().Invalidate(hwnd, nullptr, true);
    return deleted;
}

// TVE_EXPAND, TVE_COLLAPSE or TVE_TOGGLE; TRUE when the item changed.
LRESULT TreeModel::Expand(HWND hwnd, HTREEITEM item, UINT code)
{
    Node* n = Find(item);
    // An item without children can be neither expanded nor collapsed. Unlike `UserExpand`, no
    // notification is sent.
    if (!n || !HasChildren(*n)) return FALSE;
    const bool expanded = (n->state & TVIS_EXPANDED) != 0;
    const bool expand = code == TVE_EXPAND || (code == TVE_TOGGLE && !expanded);
    // For example, `TVE_TOGGLE` on a collapsed item expands it, while `TVE_COLLAPSE` on a
    // collapsed item changes nothing and gives FALSE.
    if (expand == expanded) return FALSE;
    if (expand) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    else n->state &= ~TVIS_EXPANDED;
    System().Invalidate(hwnd, nullptr, true);
    return TRUE;
}

// The item in TVGN_ `relation` to `item`; null when there is none.
HTREEITEM TreeModel::NextItem(HTREEITEM item, UINT relation)
{
    const Node* n = Find(item);
    switch (relation) {
    case TVGN_ROOT: return roots.empty() ? nullptr : roots.front();
    case TVGN_CARET: return selected;
    case TVGN_PARENT: return n ? n->parent : nullptr;
    case TVGN_CHILD:
        // A root handle asks for the first top-level item.
        if (IsRoot(item)) return roots.empty() ? nullptr : roots.front();
        return n && !n->children.empty() ? n->children.front() : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        if (!n) return nullptr;
        const auto& siblings = SiblingsOf(Find(n->parent));
        auto at = std::find(siblings.begin(), siblings.end(), item);
        if (relation == TVGN_NEXT && at + 1 < siblings.end()) return *(at + 1);
        if (relation == TVGN_PREVIOUS && at != siblings.begin()) return *(at - 1);
        return nullptr;
    }
    case TVGN_FIRSTVISIBLE: {
        const auto rows = VisibleRows();
        // `top` is a row index, so an empty tree or a `top` past the rows gives null.
        return static_cast<size_t>(top) < rows.size() ? rows[static_cast<size_t>(top)].first : nullptr;
    }
    case TVGN_NEXTVISIBLE: {
        HTREEITEM out = nullptr;
        const auto rows = VisibleRows();
        // Finds the row after `item`. The last row and items not shown give null.
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            if (rows[i].first == item) out = rows[i + 1].first;
        }
        return out;
    }
    default: return nullptr;
    }
}

// Fills the fields of `item` its mask asks for; FALSE for an unknown item.
LRESULT TreeModel::GetItem(TVITEM* item) const
{
    const Node* n = item ? Find(item->hItem) : nullptr;
    if (!n) return FALSE;
    if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // Copies at most `cchTextMax - 1` characters and always ends them with a terminator, so a
        // buffer of 4 gets "abc" from "abcdef".
        const size_t count = std::min<size_t>(n->text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, n->text.data(), count);
        item->pszText[count] = '\0';
    }
    if (item->mask & TVIF_IMAGE) item->iImage = n->image;
    if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = n->selectedImage;
    if (item->mask & TVIF_PARAM) item->lParam = n->data;
    // Only the state bits the caller names in `stateMask` are returned.
    if (item->mask & TVIF_STATE) item->state = n->state & item->stateMask;
    if (item->mask & TVIF_CHILDREN) item->cChildren = HasChildren(*n) ? 1 : 0;
    return TRUE;
}

// Sets the fields of `item` its mask names (the selection is not set this
// way); FALSE for an unknown item.
LRESULT TreeModel::SetItem(HWND hwnd, const TVITEM* item)
{
    Node* n = item ? Find(item->hItem) : nullptr;
    if (!n) return FALSE;
    if ((item->mask & TVIF_TEXT) && item->pszText) {
        n->text = item->pszText;
        n->textWidth = -1;
    }
    if (item->mask & TVIF_IMAGE) n->image = item->iImage;
    if (item->mask & TVIF_SELECTEDIMAGE) n->selectedImage = item->iSelectedImage;
    if (item->mask & TVIF_PARAM) n->data = item->lParam;
    if (item->mask & TVIF_CHILDREN) n->childrenFlag = item->cChildren;
    if (item->mask & TVIF_STATE) {
        // Leaves the selected bit alone. A `stateMask` of expanded and selected with a `state` of
        // 0 only collapses the item.
        const UINT m = item->stateMask & ~TVIS_SELECTED;
        n->state = (n->state & ~m) | (item->state & m);
    }
    System().Invalidate(hwnd, nullptr, true);
    return TRUE;
}

LRESULT TreeModel::SortChildrenOf(HWND hwnd, HTREEITEM item, bool recurse)
{
    // The root sorts the top-level items.
    Node* n = IsRoot(item) ? nullptr : Find(item);
    if (!IsRoot(item) && !n) return FALSE;
    SortChildren(SiblingsOf(n), recurse);
    System().Invalidate(hwnd, nullptr, true);
    return TRUE;
}

// The scroll bar's sync afterwards keeps the last rows filling the tree.
bool TreeModel::ShowFirst(HWND hwnd, HTREEITEM item)
{
    // A negative row means the item is unknown or hidden under a collapsed ancestor.
    const int row = RowOf(item);
    if (row < 0) return false;
    if (row != top) System().Invalidate(hwnd, nullptr, true);
    top = row;
    return true;
}

// Expands every ancestor of `item`.
LRESULT TreeModel::EnsureVisible(HWND hwnd, HTREEITEM item)
{
    Node* n = Find(item);
    // Ancestors are expanded directly, without `TVIS_EXPANDEDONCE` and without telling the parent.
    for (Node* p = n ? Find(n->parent) : nullptr; p; p = Find(p->parent)) p->state |= TVIS_EXPANDED;
    // Synced after the ancestors open and before scrolling, so that the scrolling sees the rows
    // just shown.
    SyncScrollBar(hwnd);
    if (n) ScrollIntoView(hwnd, item);
    System().Invalidate(hwnd, nullptr, true);
    return n ? TRUE : FALSE;
}

// A click selects the item under it; a double click or a click on the
// expand button toggles the item. Taking the focus may destroy the tree.
void TreeModel::Click(HWND hwnd, POINT client, bool twice)
{
    // Focus is taken first. The tree may be gone after that, so the model is fetched again.
    System().SetFocus(hwnd);
    TreeModel* model = ModelOf(hwnd);
    if (!model) return;
    UINT flags = 0;
    const HTREEITEM item = model->HitTest(client, flags);
    if (!item) return;
    if (flags == TVHT_ONITEMBUTTON || twice) {
        if (model->UserExpand(hwnd, item)) RevealChildren(hwnd, item);
    } else {
        model->Select(hwnd, item, TVC_BYMOUSE);
    }
}

void RegisterTreeClass(WindowSystem& system)
{
    // Registers under "TreeView", the name `CTreeCtrl::Create` uses. The class gives each window a
    // `TreeModel` and a `CTreeCtrl` wrapper.
    system.RegisterClass({"TreeView", [] { return std::make_unique<TreeModel>(); }, [] { return new CTreeCtrl(); },
                          COLOR_WINDOW, IDC_ARROW});
}

}  // namespace win
