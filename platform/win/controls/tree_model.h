// The tree view's items as its window keeps them (see tree_ctrl.h for the
// control object and the messages).
#pragma once

#include "platform/win/controls/control_models.h"
#include "platform/win/controls/tree_ctrl.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace win {

class TreeModel : public ControlModel {
public:
    struct Node {
        HTREEITEM handle = nullptr;
        HTREEITEM parent = nullptr;
        std::string text;
        int image = 0;
        int selectedImage = 0;
        LPARAM data = 0;
        int childrenFlag = 0;  // cChildren: 1 shows an expand button without children yet
        UINT state = 0;
        std::vector<HTREEITEM> children;
        mutable int textWidth = -1;  // measured when first needed
    };

    std::map<uintptr_t, std::unique_ptr<Node>> nodes;
    std::vector<HTREEITEM> roots;
    HTREEITEM selected = nullptr;
    CImageList* imageList = nullptr;
    int top = 0;   // first visible row
    int left = 0;  // pixels of the rows scrolled off on the left
    // How often the scroll bars were synced: each sync walks every row
    // shown, so a program reading or filling a folder of a thousand items
    // must not cause one a message.
    int scrollSyncs = 0;
    // Type-ahead: the letters typed so far and when the last one came.
    std::string typed;
    DWORD typedAt = 0;

    bool Handle(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void Paint(WindowData& w, CDC& dc) override;

    Node* Find(HTREEITEM item) const;
    // Items shown, in order, with their depth.
    std::vector<std::pair<HTREEITEM, int>> VisibleRows() const;
    HTREEITEM HitTest(POINT client, UINT& flags) const;
    static TreeModel* ModelOf(HWND hwnd);
    // The row of an item among the rows shown, -1 when a collapsed parent
    // hides it.
    int RowOf(HTREEITEM item) const;
    // Keeps the scroll bars in step with the rows, the vertical one with
    // their number, the horizontal one with the widest (the tree may be
    // gone after a notification: it is looked up again).
    static void SyncScrollBar(HWND hwnd);
    // Where a row's label ends, from the tree's left edge unscrolled.
    int RowRight(HTREEITEM item, int level) const;

private:
    std::vector<HTREEITEM>& SiblingsOf(Node* parent);
    // Whether the children of `item` show as rows: it and every item above
    // it expanded (the tree's root always).
    bool ChildrenShown(HTREEITEM item) const;
    // Whether a message handled leaves the rows shown, their number and
    // their widths, as they were, so that the scroll bars need no sync: one
    // that only reads the tree (a program walking a folder of a thousand
    // items asks for each of them, and each sync walks every row), sorts
    // it, or puts an item where no row shows it.
    bool LeavesRows(UINT message, LPARAM lParam) const;
    bool HasChildren(const Node& n) const;
    void FillItem(const Node& n, TVITEM& out) const;
    LRESULT Notify(HWND hwnd, UINT code, UINT action, HTREEITEM oldItem, HTREEITEM newItem);
    bool Select(HWND hwnd, HTREEITEM item, UINT action);
    bool UserExpand(HWND hwnd, HTREEITEM item);
    void DeleteNode(HWND hwnd, HTREEITEM item);
    void SortChildren(std::vector<HTREEITEM>& list, bool recurse);

    bool HandleTreeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The tree messages, one step each.
    LRESULT InsertItem(HWND hwnd, const TVINSERTSTRUCT* insert);
    LRESULT DeleteItem(HWND hwnd, HTREEITEM item);
    LRESULT Expand(HWND hwnd, HTREEITEM item, UINT code);
    HTREEITEM NextItem(HTREEITEM item, UINT relation);
    LRESULT GetItem(TVITEM* item) const;
    LRESULT SetItem(HWND hwnd, const TVITEM* item);
    LRESULT SortChildrenOf(HWND hwnd, HTREEITEM item, bool recurse);
    LRESULT EnsureVisible(HWND hwnd, HTREEITEM item);
    // `item` as the first row shown; false when it is not shown.
    bool ShowFirst(HWND hwnd, HTREEITEM item);
    void Click(HWND hwnd, POINT client, bool twice);

    // Moving through the tree by keyboard and wheel (tree_navigation.cpp).
    bool HandleNavigation(HWND hwnd, UINT message, WPARAM wParam);
    void Key(HWND hwnd, UINT key);
    void TypeAhead(HWND hwnd, char c);
    void ScrollIntoView(HWND hwnd, HTREEITEM item);
    // The horizontal bar's messages move `left`.
    bool ScrollSideways(HWND hwnd, WPARAM wParam);
    // After the user expanded `item`: as many of its new rows as fit come
    // into sight, the item itself staying in sight.
    static void RevealChildren(HWND hwnd, HTREEITEM item);
};

}  // namespace win
