// The tree view moved through as a person does: its scroll bar and the
// wheel scroll the rows, the arrow keys walk the items (Right opens a
// folder or steps into it, Left closes it or steps out), Page Up and Down,
// Home and End jump, and typed letters pick the next item whose text begins
// with them. Selecting or opening an item brings it into sight.
#include "platform/win/services/file_system.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/window/system.h"
#include "platform/win/controls/tree_model.h"
#include "platform/win/window/wnd.h"

#include <strings.h>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace win {

namespace {

// Letters typed within this many milliseconds of each other search together.
constexpr DWORD kTypeAheadPause = 1000;
// A row: the expand button, the icon, then the name.
constexpr int kIconLeft = 16;
constexpr int kLabelLeft = 32;

}  // namespace

int TreeModel::RowOf(HTREEITEM item) const
{
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].first == item) return static_cast<int>(i);
    }
    return -1;
}

int TreeModel::RowRight(HTREEITEM item, int level) const
{
    const Node* n = Find(item);
    if (!n) return 0;
    if (n->textWidth < 0) {
        CDC dc;
        n->textWidth = dc.GetTextOffsets(DesktopPlaceName(n->text)).back();
    }
    return level * kTreeIndent + kLabelLeft + n->textWidth + 3;
}

void TreeModel::SyncScrollBar(HWND hwnd)
{
    TreeModel* model = ModelOf(hwnd);
    if (!model) return;
    ++model->scrollSyncs;
    const auto rows = model->VisibleRows();
    SyncRowScrollBar(hwnd, static_cast<int>(rows.size()), model->top, kTreeRowHeight);
    // Names deeper than the tree is wide scroll into sight sideways.
    int widest = 0;
    for (const auto& [item, level] : rows) widest = std::max(widest, model->RowRight(item, level));
    const int width = static_cast<int>(WindowSystem::Get().ClientRect(hwnd).right);
    model->left = std::clamp(model->left, 0, std::max(0, widest - width));
    CWnd* window = CWnd::FromHandle(hwnd);
    if (!window) return;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, widest - 1),
                    static_cast<UINT>(std::max(width, 1)), model->left, 0};
    window->SetScrollInfo(SB_HORZ, &info, TRUE);
}

bool TreeModel::ScrollSideways(HWND hwnd, WPARAM wParam)
{
    const int width = static_cast<int>(WindowSystem::Get().ClientRect(hwnd).right);
    int target = left;
    switch (LOWORD(wParam)) {
    case SB_LINELEFT: target -= kTreeIndent; break;
    case SB_LINERIGHT: target += kTreeIndent; break;
    case SB_PAGELEFT: target -= width; break;
    case SB_PAGERIGHT: target += width; break;
    case SB_LEFT: target = 0; break;
    case SB_RIGHT: target = INT32_MAX / 2; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: target = HIWORD(wParam); break;
    default: return true;
    }
    int widest = 0;
    for (const auto& [item, level] : VisibleRows()) widest = std::max(widest, RowRight(item, level));
    target = std::clamp(target, 0, std::max(0, widest - width));
    if (target == left) return true;
    left = target;
    WindowSystem::Get().Invalidate(hwnd, nullptr, true);
    if (CWnd* window = CWnd::FromHandle(hwnd)) window->SetScrollPos(SB_HORZ, left, TRUE);
    return true;
}

void TreeModel::ScrollIntoView(HWND hwnd, HTREEITEM item)
{
    const int row = RowOf(item);
    if (row < 0) return;
    const int before = top, beforeLeft = left;
    ShowRow(row, top, VisibleRowCount(hwnd, kTreeRowHeight));
    // Sideways, the item's name as far as it fits, from its icon on.
    const int level = VisibleRows()[static_cast<size_t>(row)].second;
    const int width = static_cast<int>(WindowSystem::Get().ClientRect(hwnd).right);
    const int start = level * kTreeIndent + kIconLeft, end = RowRight(item, level);
    if (end - left > width) left = end - width;
    if (start < left) left = start;
    left = std::max(0, left);
    if (top != before || left != beforeLeft) WindowSystem::Get().Invalidate(hwnd, nullptr, true);
}

void TreeModel::RevealChildren(HWND hwnd, HTREEITEM item)
{
    TreeModel* model = ModelOf(hwnd);
    if (!model) return;
    const auto rows = model->VisibleRows();
    const int row = model->RowOf(item);
    if (row < 0) return;
    // The item's descendants shown are the rows after it that lie deeper.
    const int level = rows[static_cast<size_t>(row)].second;
    int last = row;
    while (last + 1 < static_cast<int>(rows.size()) && rows[static_cast<size_t>(last) + 1].second > level) ++last;
    const int visible = VisibleRowCount(hwnd, kTreeRowHeight);
    const int before = model->top;
    if (last >= model->top + visible) model->top = std::min(row, last - visible + 1);
    if (model->top != before) WindowSystem::Get().Invalidate(hwnd, nullptr, true);
    SyncScrollBar(hwnd);
}

bool TreeModel::HandleNavigation(HWND hwnd, UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_VSCROLL:
    case WM_MOUSEWHEEL: return ScrollRows(hwnd, message, wParam, static_cast<int>(VisibleRows().size()), top, kTreeRowHeight);
    case WM_HSCROLL: return ScrollSideways(hwnd, wParam);
    case WM_KEYDOWN: Key(hwnd, static_cast<UINT>(wParam)); return true;
    case WM_CHAR:
        if (wParam >= 32 && wParam < 127) TypeAhead(hwnd, static_cast<char>(wParam));
        return true;
    default: return false;
    }
}

void TreeModel::Key(HWND hwnd, UINT key)
{
    const auto rows = VisibleRows();
    if (rows.empty()) return;
    const int count = static_cast<int>(rows.size());
    const int visible = VisibleRowCount(hwnd, kTreeRowHeight);
    const int row = selected ? RowOf(selected) : -1;
    int to = row;
    switch (key) {
    case VK_UP: to = row < 0 ? 0 : row - 1; break;
    case VK_DOWN: to = row + 1; break;
    case VK_PRIOR: to = row - std::max(1, visible - 1); break;
    case VK_NEXT: to = row + std::max(1, visible - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    case VK_RIGHT: {
        const Node* n = Find(selected);
        if (!n || !HasChildren(*n)) return;
        if (!(n->state & TVIS_EXPANDED)) {
            const HTREEITEM item = selected;
            if (UserExpand(hwnd, item)) RevealChildren(hwnd, item);
            return;
        }
        if (n->children.empty()) return;
        Select(hwnd, n->children.front(), TVC_BYKEYBOARD);
        return;
    }
    case VK_LEFT: {
        const Node* n = Find(selected);
        if (!n) return;
        if ((n->state & TVIS_EXPANDED) && HasChildren(*n)) {
            UserExpand(hwnd, selected);
            return;
        }
        if (n->parent) Select(hwnd, n->parent, TVC_BYKEYBOARD);
        return;
    }
    default: return;
    }
    to = std::clamp(to, 0, count - 1);
    if (to != row) Select(hwnd, rows[static_cast<size_t>(to)].first, TVC_BYKEYBOARD);
}

void TreeModel::TypeAhead(HWND hwnd, char c)
{
    const DWORD now = ::GetTickCount();
    const bool goOn = !typed.empty() && now - typedAt < kTypeAheadPause;
    typed = goOn ? typed + c : std::string(1, c);
    typedAt = now;
    const auto rows = VisibleRows();
    if (rows.empty()) return;
    const int count = static_cast<int>(rows.size());
    const int row = selected ? RowOf(selected) : -1;
    // A longer prefix may still fit the current item; a new one starts
    // after it.
    const int first = goOn ? std::max(row, 0) : row + 1;
    for (int k = 0; k < count; ++k) {
        const HTREEITEM item = rows[static_cast<size_t>((first + k) % count)].first;
        const Node* n = Find(item);
        if (n && strncasecmp(DesktopPlaceName(n->text).c_str(), typed.c_str(), typed.size()) == 0) {
            if (item != selected) Select(hwnd, item, TVC_BYKEYBOARD);
            return;
        }
    }
}

}  // namespace win
