// Scroll bars worked as a person works them, through the same mouse and key
// input the X11 presenter delivers: the arrows, the track and the dragged
// thumb of a window's own bars reach it as its scroll messages; the wheel
// scrolls scroll views, list boxes and tree views; list boxes and tree views
// show a bar once their rows outgrow them and follow the keys.
#include "platform/win/controls/controls.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/controls/tree_ctrl.h"
#include "platform/win/controls/tree_model.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using win::ScrollBarPart;

// A window with both bars over a 1000-pixel document shown 100 at a time;
// it moves its bars as a program does and writes down what it was told.
class Scrolled : public CWnd {
public:
    struct Note {
        int bar;
        UINT code;
        int pos;
    };
    std::vector<Note> notes;
    int clientClicks = 0;

    BOOL Make(CWnd* parent)
    {
        if (!CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{20, 20, 240, 240}, parent, 7))
            return FALSE;
        for (int bar : {SB_HORZ, SB_VERT}) {
            SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 100, 0, 0};
            SetScrollInfo(bar, &info);
        }
        return TRUE;
    }
    void OnHScroll(UINT code, UINT pos, CWnd*) override { Scroll(SB_HORZ, code, pos); }
    void OnVScroll(UINT code, UINT pos, CWnd*) override { Scroll(SB_VERT, code, pos); }
    void OnLButtonDown(UINT, CPoint) override { ++clientClicks; }
    std::vector<UINT> Codes() const
    {
        std::vector<UINT> codes;
        for (const Note& n : notes) codes.push_back(n.code);
        return codes;
    }

private:
    void Scroll(int bar, UINT code, UINT pos)
    {
        notes.push_back({bar, code, static_cast<int>(pos)});
        int p = GetScrollPos(bar);
        if (code == SB_LINEDOWN) p += 10;
        if (code == SB_LINEUP) p -= 10;
        if (code == SB_PAGEDOWN) p += 100;
        if (code == SB_PAGEUP) p -= 100;
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) p = static_cast<int>(pos);
        SetScrollPos(bar, p);
    }
};

class Frame : public CWnd {
public:
    BOOL Make()
    {
        return CreateEx(0, nullptr, "frame", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 600, 500}, nullptr, 0);
    }
};

class ScrollBarTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        ASSERT_TRUE(frame.Make());
    }
    void TearDown() override
    {
        frame.DestroyWindow();
        WinTest::TearDown();
    }
    // Presses a part of a window's bar, moves to `to` (client coordinates)
    // and releases there.
    static void DragThumb(HWND window, int bar, POINT to)
    {
        const POINT from = win::ScrollBarPartPoint(window, bar, ScrollBarPart::Thumb);
        win::user::Drag(window, from, to, 0, 6);
    }
    Frame frame;
};

TEST_F(ScrollBarTest, ArrowsTrackAndTheDraggedThumbSendTheirCodesToTheWindow)
{
    for (int bar : {SB_VERT, SB_HORZ}) {
        SCOPED_TRACE(bar == SB_VERT ? "vertical" : "horizontal");
        Scrolled view;
        ASSERT_TRUE(view.Make(&frame));
        const HWND h = view.m_hWnd;
        struct Press {
            ScrollBarPart part;
            UINT code;
            int after;
        };
        const Press presses[] = {
            {ScrollBarPart::LineDown, SB_LINEDOWN, 10}, {ScrollBarPart::LineDown, SB_LINEDOWN, 20},
            {ScrollBarPart::PageDown, SB_PAGEDOWN, 120}, {ScrollBarPart::LineUp, SB_LINEUP, 110},
            {ScrollBarPart::PageUp, SB_PAGEUP, 10},
        };
        for (const Press& p : presses) {
            view.notes.clear();
            win::user::Click(h, win::ScrollBarPartPoint(h, bar, p.part));
            EXPECT_EQ(view.Codes(), (std::vector<UINT>{p.code, SB_ENDSCROLL}));
            ASSERT_FALSE(view.notes.empty());
            EXPECT_EQ(view.notes.front().bar, bar);
            EXPECT_EQ(view.GetScrollPos(bar), p.after);
        }

        // The thumb dragged past the track's end: positions rise while it
        // moves, the last one is the end of the range less a page.
        view.notes.clear();
        const POINT far = bar == SB_VERT ? POINT{100, 600} : POINT{600, 100};
        DragThumb(h, bar, far);
        const std::vector<UINT> codes = view.Codes();
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[codes.size() - 2], SB_THUMBPOSITION);
        EXPECT_EQ(codes.back(), SB_ENDSCROLL);
        int last = -1;
        for (const auto& n : view.notes) {
            if (n.code != SB_THUMBTRACK) continue;
            EXPECT_GE(n.pos, last);
            last = n.pos;
        }
        EXPECT_GT(last, 10) << "no track while the thumb moved";
        EXPECT_EQ(view.notes[view.notes.size() - 2].pos, 900);
        EXPECT_EQ(view.GetScrollPos(bar), 900);
        // Back to the start, the pointer leaving the bar sideways on the way.
        view.notes.clear();
        DragThumb(h, bar, bar == SB_VERT ? POINT{-300, -50} : POINT{-50, -300});
        EXPECT_EQ(view.GetScrollPos(bar), 0);
        EXPECT_EQ(view.Codes().back(), SB_ENDSCROLL);

        // None of it reached the client area as a click; a click there still does.
        EXPECT_EQ(view.clientClicks, 0);
        win::user::Click(h, POINT{30, 30});
        EXPECT_EQ(view.clientClicks, 1);
        view.DestroyWindow();
    }
}

TEST_F(ScrollBarTest, APressOnTheThumbOfAWindowThatGoesAwayEndsTheDrag)
{
    auto* view = new Scrolled();
    ASSERT_TRUE(view->Make(&frame));
    const HWND h = view->m_hWnd;
    win::user::LeftDown(h, win::ScrollBarPartPoint(h, SB_VERT, ScrollBarPart::Thumb));
    EXPECT_TRUE(win::ScrollBarDragging());
    view->DestroyWindow();
    delete view;
    win::user::MoveMouse(frame.m_hWnd, POINT{50, 50});
    win::user::LeftUp(frame.m_hWnd, POINT{50, 50});
    EXPECT_FALSE(win::ScrollBarDragging());
}

// A scroll view of 400 x 3000 pixels: the default line is a hundredth of the
// total, the wheel scrolls three of them a notch, at most a page.
class TallView : public CScrollView {
public:
    void OnDraw(CDC*) override {}
};

TEST_F(ScrollBarTest, TheWheelScrollsAScrollViewAndReachesItOverItsChildren)
{
    auto* view = new TallView();
    ASSERT_TRUE(view->Create(nullptr, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 200}, &frame, 5));
    view->SetScrollSizes(MM_TEXT, SIZE{400, 3000});
    ASSERT_TRUE(view->GetStyle() & WS_VSCROLL);
    win::user::Wheel(view->m_hWnd, POINT{50, 50}, -1);  // towards the user: down
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 90));
    win::user::Wheel(view->m_hWnd, POINT{50, 50}, -2);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 270));
    win::user::Wheel(view->m_hWnd, POINT{50, 50}, 5);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 0));
    // Shift turns the wheel sideways.
    win::user::Wheel(view->m_hWnd, POINT{50, 50}, -1, MK_SHIFT);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(12, 0));
    // Over a plain child window the wheel still scrolls the view.
    CWnd child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 60}, view, 1));
    win::user::Wheel(child.m_hWnd, POINT{5, 5}, -1);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(12, 90));
    view->DestroyWindow();
}

std::string Numbered(const char* stem, int i)
{
    const std::string n = std::to_string(i);
    return stem + std::string(n.size() < 2 ? "0" : "") + n;
}

TEST_F(ScrollBarTest, AListBoxShowsABarOnceItsItemsOutgrowItAndScrollsByWheelThumbAndKeys)
{
    CListBox list;
    // Ten rows of 16 pixels.
    ASSERT_TRUE(list.Create(WS_VISIBLE | LBS_NOTIFY, RECT{0, 0, 150, 160 + 2}, &frame, 11));
    for (int i = 0; i < 10; ++i) list.AddString(Numbered("IMG_", i).c_str());
    EXPECT_FALSE(list.GetStyle() & WS_VSCROLL) << "ten items fit";
    for (int i = 10; i < 50; ++i) list.AddString(Numbered("IMG_", i).c_str());
    ASSERT_TRUE(list.GetStyle() & WS_VSCROLL);

    win::user::Wheel(list.m_hWnd, POINT{20, 20}, -1);
    EXPECT_EQ(list.GetTopIndex(), 3);
    DragThumb(list.m_hWnd, SB_VERT, POINT{20, 400});
    EXPECT_EQ(list.GetTopIndex(), 40);  // the last ten shown
    win::user::ClickListItem(list.m_hWnd, 45);
    EXPECT_EQ(list.GetCurSel(), 45);
    win::user::Click(list.m_hWnd, win::ScrollBarPartPoint(list.m_hWnd, SB_VERT, ScrollBarPart::LineUp));
    EXPECT_EQ(list.GetTopIndex(), 39);

    struct Key {
        UINT key;
        int selected;
        int top;
    };
    const Key keys[] = {{VK_HOME, 0, 0},   {VK_DOWN, 1, 0},  {VK_NEXT, 10, 1},  {VK_NEXT, 19, 10},
                        {VK_END, 49, 40}, {VK_UP, 48, 40},  {VK_PRIOR, 39, 39}};
    for (const Key& k : keys) {
        win::user::PressKey(k.key);
        EXPECT_EQ(list.GetCurSel(), k.selected) << "key " << k.key;
        EXPECT_EQ(list.GetTopIndex(), k.top) << "key " << k.key;
    }
}

TEST_F(ScrollBarTest, ATreeViewScrollsItsRowsAndWalksItsItemsByKeys)
{
    struct Notes : public Frame {
        std::vector<NMTREEVIEW> selections;
        BOOL OnNotify(WPARAM, LPARAM l, LRESULT* result) override
        {
            const auto* nm = reinterpret_cast<const NMTREEVIEW*>(l);
            if (nm->hdr.code == TVN_SELCHANGED) selections.push_back(*nm);
            *result = 0;
            return TRUE;
        }
    } parent;
    ASSERT_TRUE(parent.Make());
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 200, 10 * win::kTreeRowHeight}, &parent, 12));
    const HTREEITEM root = tree.InsertItem("My Computer");
    std::vector<HTREEITEM> folders;
    for (int i = 0; i < 40; ++i) folders.push_back(tree.InsertItem(Numbered("folder ", i).c_str(), root));
    const HTREEITEM photos = tree.InsertItem("Photos", root);
    const HTREEITEM ring = tree.InsertItem("ring", photos);
    EXPECT_FALSE(tree.GetStyle() & WS_VSCROLL) << "one row shown";
    win::user::ExpandTreeItem(tree.m_hWnd, root);
    ASSERT_TRUE(tree.GetStyle() & WS_VSCROLL);

    auto firstShown = [&] { return tree.GetNextItem(nullptr, TVGN_FIRSTVISIBLE); };
    win::user::Wheel(tree.m_hWnd, POINT{40, 40}, -2);
    EXPECT_EQ(firstShown(), folders[5]);
    DragThumb(tree.m_hWnd, SB_VERT, POINT{40, 500});
    EXPECT_EQ(firstShown(), folders[31]);  // 42 rows, the last ten shown

    // Typing the start of a name picks it; Right opens it and shows its
    // row below, Right again steps in, Left steps out and closes it.
    win::user::SelectTreeItem(tree.m_hWnd, root);
    EXPECT_EQ(firstShown(), root);
    parent.selections.clear();
    tree.SetFocus();
    win::CharEvent('p');
    win::CharEvent('h');
    win::PumpPendingMessages();
    EXPECT_EQ(tree.GetSelectedItem(), photos);
    ASSERT_FALSE(parent.selections.empty());
    EXPECT_EQ(parent.selections.back().action, TVC_BYKEYBOARD);
    EXPECT_EQ(firstShown(), folders[31]) << "the picked item comes into sight";
    win::user::PressKey(VK_RIGHT);
    EXPECT_TRUE(tree.GetItemState(photos, TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_EQ(firstShown(), folders[32]) << "the opened folder's new row is shown";
    win::user::PressKey(VK_RIGHT);
    EXPECT_EQ(tree.GetSelectedItem(), ring);
    win::user::PressKey(VK_LEFT);
    EXPECT_EQ(tree.GetSelectedItem(), photos);
    win::user::PressKey(VK_LEFT);
    EXPECT_FALSE(tree.GetItemState(photos, TVIS_EXPANDED) & TVIS_EXPANDED);

    struct Key {
        UINT key;
        HTREEITEM selected;
        HTREEITEM first;
    };
    const Key keys[] = {{VK_HOME, root, root},
                        {VK_DOWN, folders[0], root},
                        {VK_NEXT, folders[9], folders[0]},
                        {VK_NEXT, folders[18], folders[9]},
                        {VK_UP, folders[17], folders[9]},
                        {VK_END, photos, folders[31]},
                        {VK_PRIOR, folders[31], folders[31]}};
    for (const Key& k : keys) {
        win::user::PressKey(k.key);
        EXPECT_EQ(tree.GetSelectedItem(), k.selected) << "key " << k.key;
        EXPECT_EQ(firstShown(), k.first) << "key " << k.key;
    }
    // An item put at the top by program: as far as the rows below fill the
    // tree; one a collapsed parent hides moves nothing. The selection stays.
    struct Top {
        HTREEITEM item;
        BOOL shown;
        HTREEITEM first;
    };
    const Top tops[] = {{folders[12], TRUE, folders[12]}, {folders[39], TRUE, folders[31]}, {ring, FALSE, folders[31]}};
    for (const Top& t : tops) {
        EXPECT_EQ(tree.SelectSetFirstVisible(t.item), t.shown) << tree.GetItemText(t.item);
        EXPECT_EQ(firstShown(), t.first) << tree.GetItemText(t.item);
        EXPECT_EQ(tree.GetSelectedItem(), folders[31]);
    }
    win::user::PressKey(VK_HOME);
    win::user::PressKey(VK_LEFT);  // the open root closes: one row, no bar
    EXPECT_FALSE(tree.GetStyle() & WS_VSCROLL);
    tree.DestroyWindow();
    parent.DestroyWindow();
}

// A program opening a folder of hundreds of folders puts them under the
// closed folder, reads each, then opens it: the tree's bars are synced a
// handful of times, not once a message (each sync walks every row shown).
// What changes the rows shown (an item put where a row shows it, opened or
// closed, renamed, removed) syncs them, and the bars then fit the rows.
TEST_F(ScrollBarTest, ATreeViewSyncsItsBarsWhenItsRowsChangeAndNotWhenTheyAreOnlyRead)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 200, 10 * win::kTreeRowHeight}, &frame, 13));
    win::TreeModel* model = win::TreeModel::ModelOf(tree.m_hWnd);
    ASSERT_NE(model, nullptr);
    // My Computer (open) > tmp, docs (open) > closed > open (open) > leaf.
    const HTREEITEM root = tree.InsertItem("My Computer");
    const HTREEITEM tmp = tree.InsertItem("tmp", root);
    const HTREEITEM docs = tree.InsertItem("docs", root);
    const HTREEITEM closed = tree.InsertItem("closed", docs);
    const HTREEITEM open = tree.InsertItem("open", closed);
    tree.InsertItem("leaf", open);
    ASSERT_TRUE(tree.Expand(open, TVE_EXPAND));
    ASSERT_TRUE(tree.Expand(docs, TVE_EXPAND));
    ASSERT_TRUE(tree.Expand(root, TVE_EXPAND));
    ASSERT_FALSE(tree.GetItemState(closed, TVIS_EXPANDED) & TVIS_EXPANDED);

    const auto readEveryItem = [&](HTREEITEM parent) {
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
            EXPECT_FALSE(tree.GetItemText(c).empty());
            tree.ItemHasChildren(c);
            tree.GetItemState(c, TVIS_EXPANDED);
        }
    };
    const std::string wide(60, 'W');
    struct Case {
        const char* what;
        std::function<void()> act;
        size_t rows;  // shown afterwards
        // A sync that shows or hides a bar resizes the tree's inside, which
        // syncs once more.
        int fewestSyncs, mostSyncs;
    };
    const Case cases[] = {
        {"600 folders put under a closed folder and read",
         [&] {
             for (int i = 0; i < 600; ++i) tree.InsertItem(Numbered("folder ", 100 + i).c_str(), tmp);
             readEveryItem(tmp);
         },
         4, 0, 0},
        {"300 put under an open folder inside a closed one",
         [&] {
             for (int i = 0; i < 300; ++i) tree.InsertItem(Numbered("inner ", 100 + i).c_str(), open);
         },
         4, 0, 0},
        {"the closed folder opened by the user", [&] { win::user::ExpandTreeItem(tree.m_hWnd, tmp); }, 604, 1, 4},
        {"every row read and hit",
         [&] {
             readEveryItem(tmp);
             for (int y = 0; y < 10 * win::kTreeRowHeight; y += win::kTreeRowHeight)
                 EXPECT_NE(tree.HitTest(POINT{150, y}), nullptr);
             tree.SortChildren(tmp);
         },
         604, 0, 0},
        {"a folder put under the open root", [&] { tree.InsertItem("new", root); }, 605, 1, 2},
        {"a shown folder's name made wider than the tree", [&] { tree.SetItemText(docs, wide.c_str()); }, 605, 1, 2},
        {"a shown folder of 600 removed", [&] { tree.DeleteItem(tmp); }, 4, 1, 2},
        {"the closed folder opened by the program", [&] { tree.Expand(closed, TVE_EXPAND); }, 306, 1, 2},
        {"the wide folder's name made short again", [&] { tree.SetItemText(docs, "docs"); }, 306, 1, 2},
        {"the open folder of 300 closed by the program", [&] { tree.Expand(open, TVE_COLLAPSE); }, 5, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = model->scrollSyncs;
        c.act();
        const int syncs = model->scrollSyncs - before;
        EXPECT_GE(syncs, c.fewestSyncs);
        EXPECT_LE(syncs, c.mostSyncs);
        // The bars fit the rows: the vertical one their number, the
        // horizontal one the widest.
        const auto rows = model->VisibleRows();
        ASSERT_EQ(rows.size(), c.rows);
        int widest = 0;
        for (const auto& [item, level] : rows) widest = std::max(widest, model->RowRight(item, level));
        SCROLLINFO vertical{}, horizontal{};
        ASSERT_TRUE(tree.GetScrollInfo(SB_VERT, &vertical, SIF_RANGE));
        ASSERT_TRUE(tree.GetScrollInfo(SB_HORZ, &horizontal, SIF_RANGE));
        EXPECT_EQ(vertical.nMax, static_cast<int>(c.rows) - 1);
        EXPECT_EQ(horizontal.nMax, widest - 1);
        EXPECT_EQ((tree.GetStyle() & WS_VSCROLL) != 0, c.rows > 10);
        EXPECT_EQ((tree.GetStyle() & WS_HSCROLL) != 0, widest > 200);
    }
    tree.DestroyWindow();
}

}  // namespace
