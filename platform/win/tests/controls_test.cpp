// The controls as their parents see them: the notifications each user
// action raises (and the program's own calls do not), the selection rules
// of list boxes, the slider's scroll sequence, the progress bar's 16-bit
// range, the tree view, window scroll bars and popup menus.
#include "platform/win/controls/controls.h"
#include "platform/win/window/menu.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/controls/tree_ctrl.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"

#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// A parent that writes down every notification it gets.
class Parent : public CWnd {
public:
    // One notification as the parent saw it. Only WM_HSCROLL fills pos; the others leave it 0.
    struct Note {
        UINT message;
        UINT id;
        UINT code;
        int pos;
        // Compares all four fields, so whole sequences can be checked with one EXPECT_EQ.
        bool operator==(const Note& o) const
        {
            return std::tie(message, id, code, pos) == std::tie(o.message, o.id, o.code, o.pos);
        }
    };
    // Every WM_COMMAND sent by a control and every WM_NOTIFY, in the order they arrived.
    std::vector<Note> notes;
    // Whole copies of the tree's selection and expansion notifications, kept for their action and
    // item handles.
    std::vector<NMTREEVIEW> tree;
    // Command ids that came with no control handle, as a chosen popup menu item sends them.
    std::vector<UINT> commands;
    // Counts the left-button presses that reach the parent itself, that is clicks a child let
    // through.
    int clicks = 0;
    // The answer to TVN_ITEMEXPANDING. A nonzero value refuses the expansion.
    LRESULT vetoExpand = 0;

    BOOL Make()
    {
        return CreateEx(0, nullptr, "parent", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 600, 400}, nullptr, 0);
    }
    BOOL OnCommand(WPARAM w, LPARAM l) override
    {
        // A nonzero lParam is the sending control's window, which makes it a notification. A zero
        // lParam goes to commands.
        if (l) notes.push_back({WM_COMMAND, LOWORD(w), HIWORD(w), 0});
        else commands.push_back(LOWORD(w));
        return TRUE;
    }
    BOOL OnNotify(WPARAM, LPARAM l, LRESULT* result) override
    {
        auto* h = reinterpret_cast<NMHDR*>(l);
        notes.push_back({WM_NOTIFY, static_cast<UINT>(h->idFrom), h->code, 0});
        // Only these four codes are copied as NMTREEVIEW: their senders pass that larger
        // structure, while the other codes may carry a bare NMHDR.
        if (h->code == TVN_SELCHANGED || h->code == TVN_ITEMEXPANDED || h->code == TVN_SELCHANGING ||
            h->code == TVN_ITEMEXPANDING)
            tree.push_back(*reinterpret_cast<NMTREEVIEW*>(l));
        *result = h->code == TVN_ITEMEXPANDING ? vetoExpand : 0;
        return TRUE;
    }
    void OnHScroll(UINT code, UINT pos, CWnd* bar) override
    {
        // A scroll with no bar control is noted with id 0.
        notes.push_back({WM_HSCROLL, bar ? static_cast<UINT>(bar->GetDlgCtrlID()) : 0, code,
                         static_cast<int>(pos)});
    }
    void OnLButtonDown(UINT, CPoint) override { ++clicks; }
    // The codes of one message kind in arrival order, without ids, for comparing sequences.
    std::vector<UINT> Codes(UINT message) const
    {
        std::vector<UINT> codes;
        for (const Note& n : notes) {
            if (n.message == message) codes.push_back(n.code);
        }
        return codes;
    }
};

// Each test gets a fresh visible 600 x 400 parent. The controls are created as its children with
// their own ids.
class ControlsTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        // An ASSERT in SetUp stops the test before the body runs if the parent cannot be made.
        ASSERT_TRUE(parent.Make());
    }
    void TearDown() override
    {
        // Destroyed before the base TearDown, the reverse of SetUp's order.
        parent.DestroyWindow();
        WinTest::TearDown();
    }
    Parent parent;
};

TEST_F(ControlsTest, ButtonsNotifyClicksAndKeepTheirRadioGroups)
{
    CButton push, check, a, b, c, other;
    ASSERT_TRUE(push.Create("Go", WS_VISIBLE | BS_PUSHBUTTON, RECT{0, 0, 80, 20}, &parent, 10));
    ASSERT_TRUE(check.Create("Loop", WS_VISIBLE | BS_AUTOCHECKBOX, RECT{0, 30, 80, 50}, &parent, 11));
    ASSERT_TRUE(a.Create("A", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, RECT{0, 60, 40, 80}, &parent, 12));
    ASSERT_TRUE(b.Create("B", WS_VISIBLE | BS_AUTORADIOBUTTON, RECT{40, 60, 80, 80}, &parent, 13));
    ASSERT_TRUE(c.Create("C", WS_VISIBLE | BS_AUTORADIOBUTTON, RECT{80, 60, 120, 80}, &parent, 14));
    // WS_GROUP on a starts the group a, b, c. WS_GROUP on other starts a new group, so radio
    // clicks in the first group leave other alone.
    ASSERT_TRUE(other.Create("X", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, RECT{0, 90, 40, 110}, &parent, 15));

    win::user::ClickControl(&push);
    EXPECT_EQ(parent.notes, (std::vector<Parent::Note>{{WM_COMMAND, 10, BN_CLICKED, 0}}));

    // A disabled button takes no click.
    push.EnableWindow(FALSE);
    win::user::ClickControl(&push);
    // Still the one note from before: the disabled button sent nothing.
    EXPECT_EQ(parent.notes.size(), 1u);

    // An auto check box flips on every click, 1 and then back to 0.
    win::user::ClickControl(&check);
    EXPECT_EQ(check.GetCheck(), 1);
    win::user::ClickControl(&check);
    EXPECT_EQ(check.GetCheck(), 0);

    other.SetCheck(1);
    // Clicking c clears a, which the earlier click checked, because an auto radio button unchecks
    // the rest of its group.
    win::user::ClickControl(&a);
    win::user::ClickControl(&c);
    EXPECT_EQ(a.GetCheck(), 0);
    EXPECT_EQ(c.GetCheck(), 1);
    EXPECT_EQ(other.GetCheck(), 1);  // another group
    // A press that leaves the button before release is no click.
    const size_t before = parent.notes.size();
    win::user::LeftDown(b.m_hWnd, POINT{5, 5});
    // Released at x 500, far outside the 40-pixel-wide b, so there is no BN_CLICKED and no check.
    win::user::LeftUp(b.m_hWnd, POINT{500, 5});
    EXPECT_EQ(parent.notes.size(), before);
    EXPECT_EQ(b.GetCheck(), 0);
}

TEST_F(ControlsTest, APlainStaticLetsClicksThroughANotifyingOneReportsThem)
{
    CStatic plain, notifying;
    ASSERT_TRUE(plain.Create("label", WS_VISIBLE, RECT{10, 10, 100, 30}, &parent, 20));
    ASSERT_TRUE(notifying.Create("link", WS_VISIBLE | SS_NOTIFY, RECT{10, 40, 100, 60}, &parent, 21));
    // A plain static passes the press to its parent, whose OnLButtonDown counts it; no note is
    // made.
    win::user::ClickControl(&plain);
    EXPECT_EQ(parent.clicks, 1);
    EXPECT_TRUE(parent.notes.empty());
    // With SS_NOTIFY the static takes the click itself: clicks stays at 1 and STN_CLICKED arrives
    // instead.
    win::user::ClickControl(&notifying);
    EXPECT_EQ(parent.clicks, 1);
    EXPECT_EQ(parent.notes, (std::vector<Parent::Note>{{WM_COMMAND, 21, STN_CLICKED, 0}}));
}

TEST_F(ControlsTest, EditsReportChangesAndFocusAndReadOnlyOnesRefuseTyping)
{
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_VISIBLE | WS_BORDER, RECT{0, 0, 100, 20}, &parent, 30));
    edit.SetWindowText("12");  // by program: reported too
    win::user::TypeText(edit.m_hWnd, "34");
    win::user::Unfocus();
    // The program's text gives the first EN_CHANGE. Typing focuses the edit and gives one more
    // EN_CHANGE, and Unfocus ends with EN_KILLFOCUS. The result is 34, so the typed text replaced
    // 12.
    EXPECT_EQ(parent.Codes(WM_COMMAND), (std::vector<UINT>{EN_CHANGE, EN_SETFOCUS, EN_CHANGE, EN_KILLFOCUS}));
    EXPECT_EQ(edit.GetWindowText(), "34");
    edit.SetReadOnly(TRUE);
    win::user::TypeText(edit.m_hWnd, "56");
    // While read-only, typing leaves the text at 34.
    EXPECT_EQ(edit.GetWindowText(), "34");
    // Characters typed one by one, with a backspace.
    edit.SetReadOnly(FALSE);
    edit.SetFocus();
    // 7 is typed and then erased by the backspace, then 8 and 9 follow: 34 becomes 3489.
    for (char ch : std::string("7\b89")) win::CharEvent(ch);
    win::PumpPendingMessages();
    EXPECT_EQ(edit.GetWindowText(), "3489");
}

TEST_F(ControlsTest, ComboBoxesNotifyUserPicksButNotProgramSelections)
{
    CComboBox list, editable;
    // A sorted list with no edit field. Its shown text is the selected item.
    ASSERT_TRUE(list.Create(WS_VISIBLE | CBS_DROPDOWNLIST | CBS_SORT, RECT{0, 0, 100, 20}, &parent, 40));
    ASSERT_TRUE(editable.Create(WS_VISIBLE | CBS_DROPDOWN, RECT{0, 30, 100, 50}, &parent, 41));
    for (const char* s : {"tif", "JPG", "bmp"}) list.AddString(s);
    std::string text;
    list.GetLBText(0, text);
    // Ignoring case, bmp, JPG and tif sort in that order, at indices 0, 1 and 2.
    EXPECT_EQ(text, "bmp");  // sorted without regard to case
    // Exact search ignores case too. -1 searches from the top.
    EXPECT_EQ(list.FindStringExact(-1, "jpg"), 1);
    EXPECT_EQ(list.SetCurSel(2), 2);
    // A selection made by the program sends no CBN_SELCHANGE.
    EXPECT_TRUE(parent.notes.empty());
    EXPECT_EQ(list.GetWindowText(), "tif");
    win::user::SelectComboItem(list.m_hWnd, 0);
    EXPECT_EQ(parent.Codes(WM_COMMAND),
              (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP, CBN_SELENDOK}));
    EXPECT_EQ(list.GetCurSel(), 0);
    // 7 is past the 3 items: the call answers CB_ERR and clears the selection to -1.
    EXPECT_EQ(list.SetCurSel(7), CB_ERR);
    EXPECT_EQ(list.GetCurSel(), -1);

    parent.notes.clear();
    // The third item is two spaces. It is picked later to show that the edit field takes an item's
    // text exactly.
    for (const char* s : {"18", "24", "  "}) editable.AddString(s);
    win::user::TypeText(editable.m_hWnd, "28");
    EXPECT_EQ(editable.GetWindowText(), "28");
    // 28 matches no item, so nothing is selected.
    EXPECT_EQ(editable.GetCurSel(), -1);
    // Codes drops the ids. The first CBN_KILLFOCUS comes from the list combo, which held the focus
    // since its pick.
    EXPECT_EQ(parent.Codes(WM_COMMAND),
              (std::vector<UINT>{CBN_KILLFOCUS, CBN_SETFOCUS, CBN_EDITUPDATE, CBN_EDITCHANGE}));
    win::user::SelectComboItem(editable.m_hWnd, 2);
    EXPECT_EQ(editable.GetWindowText(), "  ");
}

// List boxes and combo boxes keep their items alike: the same steps on a
// sorted list box and a sorted editable combo box give the same answers.
template <class Control>
void CheckItemList(Control& c)
{
    // The two controls name their text getters differently. if constexpr compiles only the one
    // that Control has.
    auto text = [&](int i) {
        std::string t;
        if constexpr (std::is_same_v<Control, CComboBox>) c.GetLBText(i, t);
        else c.GetText(i, t);
        return t;
    };
    auto textLength = [&](int i) {
        if constexpr (std::is_same_v<Control, CComboBox>) return c.GetLBTextLen(i);
        else return c.GetTextLen(i);
    };
    // b goes to 0, C sorts after it to 1, and a goes before both to 0, giving a b C.
    EXPECT_EQ(c.AddString("b"), 0);
    EXPECT_EQ(c.AddString("C"), 1);
    EXPECT_EQ(c.AddString("a"), 0);  // sorted without regard to case
    // InsertString ignores sorting and puts x at index 1: a x b C.
    EXPECT_EQ(c.InsertString(1, "x"), 1);
    // -1 appends, so end lands at 4.
    EXPECT_EQ(c.InsertString(-1, "end"), 4);
    // Index 6 is past the count of 5, so nothing is inserted. Index 5 would have appended.
    EXPECT_EQ(c.InsertString(6, "past"), -1);
    ASSERT_EQ(c.GetCount(), 5);
    EXPECT_EQ(text(1), "x");
    EXPECT_EQ(text(4), "end");

    // The selection follows its item through inserts and deletes.
    EXPECT_EQ(c.SetCurSel(2), 2);
    EXPECT_EQ(c.InsertString(0, "first"), 0);
    // Inserting at 0 moves b, and the selection with it, to 3.
    EXPECT_EQ(c.GetCurSel(), 3);
    // DeleteString answers with the number of items left.
    EXPECT_EQ(c.DeleteString(0), 5);
    EXPECT_EQ(c.GetCurSel(), 2);
    // Deleting the selected b at 2 leaves no selection.
    EXPECT_EQ(c.DeleteString(2), 4);
    EXPECT_EQ(c.GetCurSel(), -1);
    // With 4 items left, index 4 is past the end.
    EXPECT_EQ(c.DeleteString(4), -1);
    EXPECT_EQ(c.GetCount(), 4);  // a x C end

    // SetItemData answers 0, or -1 for an index past the end. GetItemData answers -1 cast to
    // DWORD_PTR for a bad index.
    EXPECT_EQ(c.SetItemData(1, 77), 0);
    EXPECT_EQ(c.GetItemData(1), 77u);
    EXPECT_EQ(c.SetItemData(4, 1), -1);
    EXPECT_EQ(c.GetItemData(-1), static_cast<DWORD_PTR>(-1));
    // Item 3 is end, 3 characters long. Index 4 is past the end and answers -1.
    EXPECT_EQ(textLength(3), 3);
    EXPECT_EQ(textLength(4), -1);
    // c matches C at 2 because case is ignored.
    EXPECT_EQ(c.FindStringExact(-1, "c"), 2);
    // The search starts after 2, at end, runs off the end of the list and finds a at 0.
    EXPECT_EQ(c.FindStringExact(2, "A"), 0);  // wraps around once
    // e is only the start of end; an exact search needs the whole string.
    EXPECT_EQ(c.FindStringExact(-1, "e"), -1);

    c.ResetContent();
    EXPECT_EQ(c.GetCount(), 0);
    EXPECT_EQ(c.GetCurSel(), -1);
}

TEST_F(ControlsTest, ListBoxesAndComboBoxesKeepTheirItemsAlike)
{
    CListBox list;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LBS_SORT, RECT{0, 0, 100, 200}, &parent, 52));
    CheckItemList(list);
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_VISIBLE | CBS_DROPDOWN | CBS_SORT, RECT{120, 0, 220, 20}, &parent, 42));
    combo.SetWindowText("typed");
    CheckItemList(combo);
    EXPECT_EQ(combo.GetWindowText(), "");  // emptying the list clears the edit field
    EXPECT_TRUE(parent.notes.empty());     // the program's own calls notify nothing
}

TEST_F(ControlsTest, ListBoxSelectionFollowsThePlatformsRules)
{
    CListBox single, extended;
    ASSERT_TRUE(single.Create(WS_VISIBLE | LBS_NOTIFY, RECT{0, 0, 100, 200}, &parent, 50));
    ASSERT_TRUE(extended.Create(WS_VISIBLE | LBS_NOTIFY | LBS_EXTENDEDSEL, RECT{120, 0, 220, 200}, &parent, 51));
    // No LBS_SORT: the items keep the order they were added in, so index i holds IMG_i.JPG.
    for (int i = 0; i < 8; ++i) {
        const std::string s = "IMG_" + std::to_string(i) + ".JPG";
        single.AddString(s.c_str());
        extended.AddString(s.c_str());
    }
    win::user::ClickListItem(single.m_hWnd, 3);
    EXPECT_EQ(single.GetCurSel(), 3);
    // A second click on the selected item sends no second LBN_SELCHANGE.
    win::user::ClickListItem(single.m_hWnd, 3);  // no change, no second notification
    win::user::DoubleClickListItem(single.m_hWnd, 3);
    EXPECT_EQ(parent.Codes(WM_COMMAND), (std::vector<UINT>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_DBLCLK}));
    // A single-selection list box answers LB_ERR to a count of selected items.
    EXPECT_EQ(single.GetSelCount(), LB_ERR);

    struct Step {
        int item;
        UINT keys;
        std::vector<int> selected;
    };
    // A plain click selects one item and sets the anchor. In the fifth step Shift selects 3 to 6
    // from the anchor that Ctrl moved to 3. Shift+Ctrl then adds 0 to 3 and keeps what was
    // selected.
    const Step steps[] = {
        {2, 0, {2}},
        {5, MK_SHIFT, {2, 3, 4, 5}},
        {7, MK_CONTROL, {2, 3, 4, 5, 7}},
        {3, MK_CONTROL, {2, 4, 5, 7}},       // Ctrl toggles and moves the anchor to 3
        {6, MK_SHIFT, {3, 4, 5, 6}},         // Shift from the anchor, the rest cleared
        {0, MK_SHIFT | MK_CONTROL, {0, 1, 2, 3, 4, 5, 6}},
        {1, 0, {1}},
    };
    for (const Step& s : steps) {
        win::user::ClickListItem(extended.m_hWnd, s.item, s.keys);
        EXPECT_EQ(extended.GetSelItems(), s.selected) << "after item " << s.item;
        // The caret always lands on the clicked item, whatever keys were held.
        EXPECT_EQ(extended.GetCaretIndex(), s.item);
    }
    // The keys: Shift selects from the anchor, Ctrl moves the caret alone,
    // and the space bar picks the caret's item as a click with those keys.
    extended.SetFocus();
    struct KeyStep {
        win::user::Key key;
        std::vector<int> selected;
        int caret;
    };
    // After the key come the Alt, Ctrl and Shift flags, in that order. The walk starts from the
    // caret at 1 left by the last click. Ctrl+Space at 7 moves the anchor to 7, so the later
    // Shift+Space selects 6 and 7.
    const KeyStep keys[] = {
        {{VK_DOWN}, {2}, 2},
        {{VK_DOWN, false, false, true}, {2, 3}, 3},
        {{VK_DOWN, false, true}, {2, 3}, 4},
        {{VK_END, false, true}, {2, 3}, 7},
        {{VK_SPACE, false, true}, {2, 3, 7}, 7},
        {{VK_UP, false, true}, {2, 3, 7}, 6},
        {{VK_SPACE, false, false, true}, {6, 7}, 6},
        {{VK_SPACE}, {6}, 6},
    };
    for (const KeyStep& k : keys) {
        win::user::TypeKeys({k.key});
        EXPECT_EQ(extended.GetSelItems(), k.selected) << "after key " << k.key.virtualKey;
        EXPECT_EQ(extended.GetCaretIndex(), k.caret) << "after key " << k.key.virtualKey;
    }
    // An extended-selection list box refuses SetCurSel.
    EXPECT_EQ(extended.SetCurSel(1), LB_ERR);
    std::string text;
    extended.GetText(4, text);
    EXPECT_EQ(text, "IMG_4.JPG");
}

TEST_F(ControlsTest, DraggingASliderTracksThenReportsThePositionAndTheEnd)
{
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_VISIBLE, RECT{0, 0, 216, 30}, &parent, 60));  // 200 pixels of travel
    slider.SetRange(0, 50);
    slider.SetPageSize(5);
    slider.SetPos(25);
    // Positions set by the program notify nothing.
    EXPECT_TRUE(parent.notes.empty());
    win::user::DragSliderTo(slider.m_hWnd, 40);
    ASSERT_GE(parent.notes.size(), 3u);
    const auto& n = parent.notes;
    // Every note except the last two is a TB_THUMBTRACK from the slider.
    for (size_t i = 0; i + 2 < n.size(); ++i) {
        EXPECT_EQ(n[i].code, TB_THUMBTRACK);
        EXPECT_EQ(n[i].id, 60u);
    }
    EXPECT_EQ(n[n.size() - 3].pos, 40);
    EXPECT_EQ(n[n.size() - 2], (Parent::Note{WM_HSCROLL, 60, TB_THUMBPOSITION, 40}));
    EXPECT_EQ(n[n.size() - 1].code, TB_ENDTRACK);
    EXPECT_EQ(slider.GetPos(), 40);
    // A click beside the thumb moves one page towards it.
    parent.notes.clear();
    // x 10 is left of the thumb, which stands at 40 of 50. The position drops by the page size of
    // 5, from 40 to 35.
    win::user::Click(slider.m_hWnd, POINT{10, 15});
    EXPECT_EQ(slider.GetPos(), 35);
    EXPECT_EQ(parent.Codes(WM_HSCROLL), (std::vector<UINT>{TB_PAGEUP, TB_ENDTRACK}));
}

TEST_F(ControlsTest, ProgressBarsKeepA16BitRangeAndStartOverPastTheEnd)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_VISIBLE, RECT{0, 0, 200, 20}, &parent, 70));
    // Opened with position 0 and range 9: 0 to 10, standing at 1.
    bar.SetRange(0, static_cast<short>(9 + 1));
    bar.SetStep(1);
    bar.SetPos(0 + 1);
    int lower = -1, upper = -1;
    bar.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 10);
    EXPECT_EQ(bar.GetPos(), 1);
    // Nine steps of 1 from 1 reach 10, the upper bound.
    for (int i = 0; i < 9; ++i) bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 10);
    // StepIt answers the old position, 10. Past the end the position starts over at the lower
    // bound, 0.
    EXPECT_EQ(bar.StepIt(), 10);
    EXPECT_EQ(bar.GetPos(), 0);
    // The bounds are 16-bit values: 65535 stays, 65536 wraps to 0.
    bar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 65535));
    bar.GetRange(lower, upper);
    EXPECT_EQ(upper, 65535);
    bar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 65536));
    bar.GetRange(lower, upper);
    EXPECT_EQ(upper, 0);
}

TEST_F(ControlsTest, AWorkerStepsTheProgressBarThroughMessages)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_VISIBLE, RECT{0, 0, 200, 20}, &parent, 71));
    bar.SetRange(0, 100);
    bar.SetStep(1);
    std::atomic<bool> done{false};
    // The worker reaches the control only through its window from another thread. The test thread
    // must keep pumping messages while it runs.
    std::thread worker([&] {
        auto* control = static_cast<CProgressCtrl*>(parent.GetDlgItem(71));
        for (int i = 0; i < 40; ++i) control->StepIt();
        control->SetWindowText("step");
        done = true;
    });
    ASSERT_TRUE(win::PumpUntil([&] { return done.load(); }, 5000));
    // Joined only after done, so the worker has finished before the control is read and later
    // destroyed.
    worker.join();
    EXPECT_EQ(bar.GetPos(), 40);
    EXPECT_EQ(bar.GetWindowText(), "step");
}

TEST_F(ControlsTest, TreeViewsNotifyUserActionsButNotProgramExpansion)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 200, 300}, &parent, 80));
    // The arguments are the text, two image indices and an optional parent and insert position.
    const HTREEITEM root = tree.InsertItem("My Computer", 0, 1);
    const HTREEITEM c = tree.InsertItem("(C:)", 0, 1, root);
    const HTREEITEM users = tree.InsertItem("users", 0, 1, c);
    // TVI_FIRST puts data before users, and Apps comes last: data, users, Apps before sorting.
    tree.InsertItem("data", 0, 1, c, TVI_FIRST);
    tree.InsertItem("Apps", 0, 1, c);
    // Program expansion answers TRUE only when the item has children and was not expanded yet.
    EXPECT_TRUE(tree.Expand(root, TVE_EXPAND));
    EXPECT_FALSE(tree.Expand(root, TVE_EXPAND));  // already
    EXPECT_FALSE(tree.Expand(users, TVE_EXPAND));  // no children
    EXPECT_TRUE(parent.notes.empty());
    EXPECT_TRUE(tree.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED);

    // The sort ignores case, so Apps comes before data.
    tree.SortChildren(c);
    std::vector<std::string> names;
    for (HTREEITEM i = tree.GetChildItem(c); i; i = tree.GetNextSiblingItem(i)) names.push_back(tree.GetItemText(i));
    EXPECT_EQ(names, (std::vector<std::string>{"Apps", "data", "users"}));

    // A user expansion of c, which was not expanded yet, sends expanding and then expanded.
    win::user::ExpandTreeItem(tree.m_hWnd, c);
    ASSERT_EQ(parent.tree.size(), 2u);
    EXPECT_EQ(parent.tree[0].hdr.code, TVN_ITEMEXPANDING);
    EXPECT_EQ(parent.tree[1].hdr.code, TVN_ITEMEXPANDED);
    EXPECT_EQ(parent.tree[1].action, TVE_EXPAND);
    EXPECT_EQ(parent.tree[1].itemNew.hItem, c);
    // A parent that answers TRUE to "expanding" keeps the item as it was.
    parent.vetoExpand = TRUE;
    win::user::ExpandTreeItem(tree.m_hWnd, c);
    EXPECT_TRUE(tree.GetItemState(c, TVIS_EXPANDED) & TVIS_EXPANDED);
    parent.vetoExpand = FALSE;

    // Only the tree copies are cleared; the older notes stay.
    parent.tree.clear();
    // Selection by the program notifies too. tree[0] and tree[1] are its changing and changed
    // notes with TVC_UNKNOWN; tree[2] and tree[3] come from the click.
    tree.SelectItem(users);
    win::user::SelectTreeItem(tree.m_hWnd, root);
    ASSERT_EQ(parent.tree.size(), 4u);
    EXPECT_EQ(parent.tree[1].hdr.code, TVN_SELCHANGED);
    EXPECT_EQ(parent.tree[1].action, TVC_UNKNOWN);
    EXPECT_EQ(parent.tree[3].action, TVC_BYMOUSE);
    EXPECT_EQ(parent.tree[3].itemOld.hItem, users);
    EXPECT_EQ(tree.GetSelectedItem(), root);

    // Deleting a subtree reports each item; the handles go stale.
    parent.notes.clear();
    EXPECT_TRUE(tree.DeleteItem(c));
    // c and its three children, four items, each give one WM_NOTIFY. Only the root is left.
    EXPECT_EQ(parent.Codes(WM_NOTIFY).size(), 4u);
    EXPECT_EQ(tree.GetCount(), 1u);
    // A stale handle reads as empty text and cannot be selected.
    EXPECT_EQ(tree.GetItemText(users), "");
    EXPECT_FALSE(tree.SelectItem(users));
}

// A narrow tree scrolls sideways to its deep names: a bar appears, and
// selecting a deep folder brings its name into sight. The computer and its
// drives show by the desktop's names for them, and the keys find them so.
TEST_F(ControlsTest, ANarrowTreeScrollsSidewaysToDeepNamesAndShowsTheDesktopsNames)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 120, 200}, &parent, 81));
    HTREEITEM item = tree.InsertItem("My Computer", 0, 1);
    const HTREEITEM root = item;
    item = tree.InsertItem("(C:)", 0, 1, item);
    for (const char* name : {"home", "someone", "Pictures", "a rather long folder name for the summer"})
        item = tree.InsertItem(name, 0, 1, item);
    // Walks up from the deepest item's parent, expanding every ancestor so the deep item is shown.
    for (HTREEITEM up = tree.GetParentItem(item); up; up = tree.GetParentItem(up)) tree.Expand(up, TVE_EXPAND);
    // Pending messages run before the style is read.
    win::PumpPendingMessages();
    EXPECT_TRUE(tree.GetStyle() & WS_HSCROLL) << "the deep name is wider than the tree";
    win::user::SelectTreeItem(tree.m_hWnd, item);
    CRect client;
    tree.GetClientRect(&client);
    UINT flags = 0;
    // Rows from 0: My Computer, (C:), home, someone, Pictures, the long name. 4 pixels down lands
    // inside row 5.
    const int row = 5 * win::kTreeRowHeight + 4;  // the sixth row
    // A point 4 pixels in from the right edge falls on the deep label only if the tree has
    // scrolled sideways to it.
    EXPECT_EQ(tree.HitTest(POINT{client.right - 4, row}, &flags), item);
    EXPECT_EQ(flags, static_cast<UINT>(TVHT_ONITEMLABEL)) << "the name is in sight at the tree's right edge";
    // Typing finds the computer by the name shown.
    win::user::SelectTreeItem(tree.m_hWnd, item);
    // The letters go one by one to the focused tree and move the selection from the deep item up
    // to the root.
    for (char c : std::string("Comp")) win::CharEvent(c);
    win::PumpPendingMessages();
    EXPECT_EQ(tree.GetSelectedItem(), root);
    tree.DestroyWindow();
}

TEST_F(ControlsTest, ImageListsCutTheirStripIntoPictures)
{
    auto* strip = new Image(48, 16, 3);
    for (int x = 0; x < 48; ++x) {
        // Column x holds x in its first byte. Picture i of width 16 therefore starts with 16 * i,
        // so picture 2 starts with 32.
        for (int y = 0; y < 16; ++y) strip->GetData()[y * strip->GetRowByte() + x * 3] = static_cast<unsigned char>(x);
    }
    win::Resources::App().AddBitmap(101, strip);
    ReleaseImage(strip);  // the resources keep their own reference
    CImageList list;
    // The 48-pixel strip is cut into pictures 16 wide, 3 of them.
    ASSERT_TRUE(list.Create(101, 16, 1, RGB(255, 0, 255)));
    ASSERT_EQ(list.GetImageCount(), 3);
    EXPECT_EQ(list.GetImage(2)->GetData()[0], 32);
    // Index 3 is past the 3 pictures.
    EXPECT_EQ(list.GetImage(3), nullptr);
    // Nothing was registered under 102.
    EXPECT_FALSE(list.Create(102, 16, 1, 0));
}

TEST_F(ControlsTest, BitmapButtonsShowThePictureOfTheirStateAndSizeToIt)
{
    auto picture = [](unsigned char shade) {
        auto* image = new Image(30, 20, 3);
        image->Fill(shade);
        return image;
    };
    // The shades go in LoadBitmaps' order: normal, selected, focused, disabled.
    const unsigned char shades[] = {40, 80, 120, 160};
    for (UINT i = 0; i < 4; ++i) {
        Image* p = picture(shades[i]);
        win::Resources::App().AddBitmap(249 + i, p);
        ReleaseImage(p);
    }
    // The Load button of the stitch bar: a push button of the template,
    // taken over and drawn by its pictures.
    CButton placeholder;
    ASSERT_TRUE(placeholder.Create("Load", WS_VISIBLE | BS_PUSHBUTTON, RECT{10, 10, 50, 30}, &parent, 1244));
    placeholder.UnsubclassWindow();  // the window stays, as a dialog's control would
    CBitmapButton load;
    ASSERT_TRUE(load.LoadBitmaps(249, 250, 251, 252));
    // AutoLoad takes over the existing window 1244 and resizes it from 40 x 20 to the picture's 30
    // x 20.
    ASSERT_TRUE(load.AutoLoad(1244, &parent));
    CRect r;
    load.GetWindowRect(&r);
    EXPECT_EQ(r.Size(), CSize(30, 20));
    EXPECT_EQ(load.PictureFor(0)->GetData()[0], 40);
    // Selected wins over focus, so selected with focus shows the pressed picture, 80.
    EXPECT_EQ(load.PictureFor(ODS_SELECTED | ODS_FOCUS)->GetData()[0], 80);
    EXPECT_EQ(load.PictureFor(ODS_FOCUS)->GetData()[0], 120);
    EXPECT_EQ(load.PictureFor(ODS_DISABLED)->GetData()[0], 160);
    win::PaintAll();
    Image* shot = win::CaptureWindow(load.m_hWnd);
    // Reads the first byte of the pixel at (5, 5), counting 3 bytes a pixel.
    EXPECT_EQ(shot->GetData()[5 * shot->GetRowByte() + 3 * 5], 40);
    ReleaseImage(shot);
    // While the button is held down, painting shows the selected picture, 80.
    win::user::LeftDown(load.m_hWnd, POINT{5, 5});
    win::PaintAll();
    shot = win::CaptureWindow(load.m_hWnd);
    EXPECT_EQ(shot->GetData()[5 * shot->GetRowByte() + 3 * 5], 80);
    ReleaseImage(shot);
    win::user::LeftUp(load.m_hWnd, POINT{5, 5});
    // The release inside sends one BN_CLICKED under the template's id.
    EXPECT_EQ(parent.notes, (std::vector<Parent::Note>{{WM_COMMAND, 1244, BN_CLICKED, 0}}));
    // No bitmap was registered under 999.
    EXPECT_FALSE(load.LoadBitmaps(999));
}

TEST_F(ControlsTest, WindowScrollBarsClampTheirPositionAndShapeTheClientArea)
{
    CWnd view;
    ASSERT_TRUE(view.CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 100}, &parent, 90));
    CRect client;
    view.GetClientRect(&client);
    EXPECT_EQ(client.Size(), CSize(200, 100));
    // The range is 0 to 499 with a page of 200.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 499, 200, 0, 0};
    view.SetScrollInfo(SB_HORZ, &info);
    view.GetClientRect(&client);
    // A showing bar takes its thickness from the client height.
    EXPECT_EQ(client.Size(), CSize(200, 100 - win::kScrollBarThickness));
    view.SetScrollPos(SB_HORZ, 1000);
    // The largest position lets the last page of 200 end on 499.
    EXPECT_EQ(view.GetScrollPos(SB_HORZ), 300);  // 499 - (200 - 1)
    view.SetScrollPos(SB_HORZ, -5);
    EXPECT_EQ(view.GetScrollPos(SB_HORZ), 0);
    // A page that covers the range hides the bar again.
    info.nPage = 600;
    view.SetScrollInfo(SB_HORZ, &info);
    view.GetClientRect(&client);
    EXPECT_EQ(client.Size(), CSize(200, 100));
}

TEST_F(ControlsTest, PopupMenusSendTheChosenCommandToTheirOwner)
{
    win::MenuTemplate t;
    // An item with children is a popup, and an id of 0 with empty text is a separator.
    t.items = {{0, "tray", 0,
                {{32899, "Adjust Brightness/Contrast"},
                 {33027, "Show Image Names"},
                 {0, "Select pair blend mode", 0, {{33014, "Use middle line"}, {33016, "Right over left"}}},
                 {0, ""},
                 {32900, "Show Full Size Image", MF_GRAYED}}}};
    win::Resources::App().AddMenu(164, t);
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(164));
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetMenuItemCount(), 5);
    // A submenu item reports id -1 and a separator 0.
    EXPECT_EQ(popup->GetMenuItemID(2), static_cast<UINT>(-1));
    EXPECT_EQ(popup->GetMenuItemID(3), 0u);
    popup->ModifyMenu(33027, MF_BYCOMMAND | MF_STRING, 33027, "Hide Image Names");
    // MF_BYCOMMAND finds 33016 inside the nested submenu.
    popup->CheckMenuItem(33016, MF_BYCOMMAND | MF_CHECKED);

    // The prompter answers the next popup with 33016, as if the user chose it.
    Prompter().ExpectPopupMenu(33016);
    EXPECT_TRUE(popup->TrackPopupMenu(TPM_RIGHTBUTTON, 300, 200, &parent));
    // The choice reaches the owner as a command with no control, so it lands in commands.
    EXPECT_EQ(parent.commands, (std::vector<UINT>{33016}));
    const auto asked = Prompter().PopupMenus();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].items.size(), 5u);
    EXPECT_EQ(asked[0].items[1].text, "Hide Image Names");
    EXPECT_TRUE(asked[0].items[3].checked);
    EXPECT_FALSE(asked[0].items[4].enabled);

    // A grayed item cannot be chosen; the return-command form sends nothing.
    Prompter().ExpectPopupMenu(32900);
    // Choosing a grayed item fails, and nothing is sent.
    EXPECT_FALSE(popup->TrackPopupMenu(TPM_RIGHTBUTTON, 0, 0, &parent));
    Prompter().ExpectPopupMenu(32899);
    // With TPM_RETURNCMD the id comes back as the result and is not sent, so commands keeps one
    // entry.
    EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &parent), 32899);
    EXPECT_EQ(parent.commands.size(), 1u);
}

}  // namespace
