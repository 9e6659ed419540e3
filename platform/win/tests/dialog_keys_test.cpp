// The keyboard in windows of controls, as the platform's dialog manager
// gives it: Tab and Shift+Tab in the controls' order (a radio group one
// stop), the arrows in a group, Enter and Space on the focused button,
// Escape, mnemonics; the same in a dialog bar of a frame, and F6 between
// the frame's view and its bars.
#include "platform/win/frames/control_bars.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"

#include <string>
#include <vector>

namespace dialog_keys_test {

using win::ControlKind;

constexpr UINT kDialog = 310, kBar = 311;
constexpr int kNameLabel = 1100, kName = 1101, kLoop = 1102, kRadioA = 1103, kRadioB = 1104, kRadioC = 1105,
              kGone = 1106, kApply = 1107, kLoad = 1200, kStitch = 1201, kBlend = 1202, kRatio = 1203;

void RegisterTemplates()
{
    win::DialogTemplate t;
    t.id = kDialog;
    t.caption = "Keys";
    t.size = SIZE{320, 200};
    t.controls = {
        {static_cast<UINT>(kNameLabel), ControlKind::Static, RECT{10, 12, 60, 28}, "&Name:"},
        {static_cast<UINT>(kName), ControlKind::Edit, RECT{64, 10, 200, 30}, "panorama"},
        {static_cast<UINT>(kLoop), ControlKind::CheckBox, RECT{10, 40, 100, 58}, "&Loop", WS_GROUP},
        {static_cast<UINT>(kRadioA), ControlKind::RadioButton, RECT{10, 64, 60, 82}, "A", WS_GROUP},
        {static_cast<UINT>(kRadioB), ControlKind::RadioButton, RECT{64, 64, 114, 82}, "B"},
        {static_cast<UINT>(kRadioC), ControlKind::RadioButton, RECT{118, 64, 168, 82}, "C"},
        {static_cast<UINT>(kGone), ControlKind::PushButton, RECT{10, 150, 90, 174}, "Gone", WS_GROUP | WS_DISABLED},
        {IDOK, ControlKind::DefPushButton, RECT{100, 150, 180, 174}, "OK"},
        {IDCANCEL, ControlKind::PushButton, RECT{190, 150, 270, 174}, "Cancel"},
        {static_cast<UINT>(kApply), ControlKind::PushButton, RECT{100, 110, 180, 134}, "&Apply"},
    };
    win::Resources::App().AddDialog(t);

    win::DialogTemplate bar;
    bar.id = kBar;
    bar.size = SIZE{120, 200};
    bar.style = WS_CHILD;
    bar.controls = {
        {static_cast<UINT>(kLoad), ControlKind::PushButton, RECT{10, 10, 110, 40}, "Load"},
        {static_cast<UINT>(kStitch), ControlKind::OwnerDrawButton, RECT{10, 50, 110, 80}, "Stitch"},
        {static_cast<UINT>(kBlend), ControlKind::PushButton, RECT{10, 90, 110, 120}, "Blend"},
        {static_cast<UINT>(kRatio), ControlKind::Static, RECT{10, 130, 110, 146}, "R: 75%"},
    };
    win::Resources::App().AddDialog(bar);
}

// A modeless dialog that writes down the buttons pressed.
class KeysDialog : public CDialog {
public:
    KeysDialog() : CDialog(kDialog) {}
    std::vector<UINT> pressed;
    BOOL OnInitDialog() override
    {
        CheckRadioButton(kRadioA, kRadioC, kRadioB);
        return TRUE;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (HIWORD(wParam) == BN_CLICKED) pressed.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) return TRUE;  // stays open for the next key
        return CDialog::OnCommand(wParam, lParam);
    }
};

class DialogKeysTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        RegisterTemplates();
        ASSERT_TRUE(dialog.Create(kDialog));
        dialog.ShowWindow(SW_SHOW);
        dialog.SetActiveWindow();
    }
    void TearDown() override
    {
        dialog.DestroyWindow();
        WinTest::TearDown();
    }
    int Focused() const
    {
        const HWND focus = ::GetFocus();
        const win::WindowData* w = win::WindowSystem::Get().Find(focus);
        return w ? static_cast<int>(w->id) : -1;
    }
    void Keys(const std::vector<win::user::Key>& keys) { win::user::TypeKeys(keys); }

    KeysDialog dialog;
};

TEST_F(DialogKeysTest, TabWalksTheControlsInTheirOrderAndShiftTabWalksBack)
{
    // The dialog opens on its first control that takes the keyboard.
    EXPECT_EQ(Focused(), kName);
    // A radio group is one stop, at its checked button; the greyed button
    // is passed over; the walk goes round.
    const std::vector<int> forward = {kLoop, kRadioB, IDOK, IDCANCEL, kApply, kName};
    for (int expected : forward) {
        Keys({{VK_TAB}});
        EXPECT_EQ(Focused(), expected);
    }
    const std::vector<int> backward = {kApply, IDCANCEL, IDOK, kRadioB, kLoop, kName};
    for (int expected : backward) {
        Keys({{VK_TAB, false, false, true}});
        EXPECT_EQ(Focused(), expected);
    }
    EXPECT_TRUE(dialog.pressed.empty());
}

TEST_F(DialogKeysTest, TabIntoAnEditSelectsItsTextSoThatTypingReplacesIt)
{
    Keys({{VK_TAB, false, false, true}, {VK_TAB}});
    ASSERT_EQ(Focused(), kName);
    for (char c : std::string("tour")) win::CharEvent(c);
    win::PumpPendingMessages();
    EXPECT_EQ(dialog.GetDlgItem(kName)->GetWindowText(), "tour");
}

TEST_F(DialogKeysTest, TheArrowsWalkAGroupAndCheckTheRadioButtonReached)
{
    dialog.GetDlgItem(kRadioB)->SetFocus();
    Keys({{VK_RIGHT}});
    EXPECT_EQ(Focused(), kRadioC);
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioA, kRadioC), kRadioC);
    Keys({{VK_DOWN}});  // round the group
    EXPECT_EQ(Focused(), kRadioA);
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioA, kRadioC), kRadioA);
    Keys({{VK_UP}});
    EXPECT_EQ(dialog.GetCheckedRadioButton(kRadioA, kRadioC), kRadioC);
    // In an edit the arrows stay the edit's.
    dialog.GetDlgItem(kName)->SetFocus();
    Keys({{VK_LEFT}});
    EXPECT_EQ(Focused(), kName);
}

TEST_F(DialogKeysTest, EnterAndSpacePressTheFocusedButtonEnterElseTheDefaultEscapeCancels)
{
    dialog.GetDlgItem(kApply)->SetFocus();
    Keys({{VK_RETURN}});
    Keys({{' '}});
    EXPECT_EQ(dialog.pressed, (std::vector<UINT>{static_cast<UINT>(kApply), static_cast<UINT>(kApply)}));
    // While Space is held the button shows pushed; it clicks on release.
    win::KeyEvent(' ', true);
    win::PumpPendingMessages();
    EXPECT_TRUE(dialog.GetDlgItem(kApply)->SendMessage(BM_GETSTATE) & BST_PUSHED);
    EXPECT_EQ(dialog.pressed.size(), 2u);
    win::KeyEvent(' ', false);
    win::PumpPendingMessages();
    EXPECT_EQ(dialog.pressed.size(), 3u);
    // Space on a check box checks it.
    dialog.GetDlgItem(kLoop)->SetFocus();
    Keys({{' '}});
    EXPECT_EQ(dialog.IsDlgButtonChecked(kLoop), 1u);
    // Enter in the edit presses the default button, Escape cancels.
    dialog.pressed.clear();
    dialog.GetDlgItem(kName)->SetFocus();
    Keys({{VK_RETURN}, {VK_ESCAPE}});
    EXPECT_EQ(dialog.pressed, (std::vector<UINT>{static_cast<UINT>(IDOK), static_cast<UINT>(IDCANCEL)}));
}

TEST_F(DialogKeysTest, MnemonicsReachTheirControlsWithAltOrAloneAwayFromAnEdit)
{
    dialog.GetDlgItem(IDOK)->SetFocus();
    // Alt+L checks "&Loop"; Alt+N goes to the edit after the "&Name:" label.
    Keys({{'L', true}});
    EXPECT_EQ(dialog.IsDlgButtonChecked(kLoop), 1u);
    EXPECT_EQ(Focused(), kLoop);
    Keys({{'N', true}});
    EXPECT_EQ(Focused(), kName);
    // In the edit a letter is typed; on a button it is the mnemonic.
    dialog.pressed.clear();
    win::CharEvent('a');
    win::PumpPendingMessages();
    EXPECT_TRUE(dialog.pressed.empty());
    dialog.GetDlgItem(IDOK)->SetFocus();
    win::CharEvent('a');
    win::PumpPendingMessages();
    EXPECT_EQ(dialog.pressed, (std::vector<UINT>{static_cast<UINT>(kApply)}));
}

// A frame with a view and a dialog bar: F6 moves the keyboard between them.
class Frame : public CFrameWnd {
public:
    std::vector<UINT> commands;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        if (lParam) commands.push_back(LOWORD(wParam));
        return lParam ? TRUE : CFrameWnd::OnCommand(wParam, lParam);
    }
};

class PaneView : public CView {
public:
    void OnDraw(CDC*) override {}
};

TEST_F(DialogKeysTest, F6MovesBetweenTheViewAndTheBarWhereTabAndSpaceWorkAsInADialog)
{
    auto* frame = new Frame;
    ASSERT_TRUE(frame->Create(nullptr, "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 600, 400}));
    auto* view = new PaneView;
    ASSERT_TRUE(view->Create(nullptr, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 100}, frame, AFX_IDW_PANE_FIRST));
    frame->SetActiveView(view);
    CDialogBar bar;
    ASSERT_TRUE(bar.Create(frame, kBar, CBRS_LEFT, 103));
    frame->RecalcLayout();
    frame->SetActiveWindow();
    view->SetFocus();

    win::user::TypeKeys({{VK_F6}});
    EXPECT_EQ(::GetFocus(), bar.GetDlgItem(kLoad)->m_hWnd);
    // Tab reaches the owner-drawn Stitch; the label is no stop.
    win::user::TypeKeys({{VK_TAB}});
    EXPECT_EQ(::GetFocus(), bar.GetDlgItem(kStitch)->m_hWnd);
    win::user::TypeKeys({{VK_TAB}, {VK_TAB}});
    EXPECT_EQ(::GetFocus(), bar.GetDlgItem(kLoad)->m_hWnd);
    win::user::TypeKeys({{VK_TAB}, {' '}, {VK_TAB}, {VK_RETURN}});
    EXPECT_EQ(frame->commands, (std::vector<UINT>{static_cast<UINT>(kStitch), static_cast<UINT>(kBlend)}));
    // F6 again, or Escape, gives the keyboard back to the view.
    win::user::TypeKeys({{VK_F6}});
    EXPECT_EQ(::GetFocus(), view->m_hWnd);
    win::user::TypeKeys({{VK_F6, false, false, true}});
    EXPECT_EQ(::GetFocus(), bar.GetDlgItem(kLoad)->m_hWnd);
    win::user::TypeKeys({{VK_ESCAPE}});
    EXPECT_EQ(::GetFocus(), view->m_hWnd);
    bar.DestroyWindow();
    frame->DestroyWindow();
}

// A main window that holds the keyboard itself (its document window
// closed, or another window of its own gone): Tab enters its bar as F6
// does (its first control), and in the bar Tab and Shift+Tab are the bar's.
TEST_F(DialogKeysTest, TabInAFrameHoldingTheKeyboardItselfEntersItsBar)
{
    auto* frame = new Frame;
    ASSERT_TRUE(frame->Create(nullptr, "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 600, 400}));
    CDialogBar bar;
    ASSERT_TRUE(bar.Create(frame, kBar, CBRS_LEFT, 103));
    frame->RecalcLayout();
    frame->SetActiveWindow();
    struct Case {
        bool shift;
        int first, next;  // focused after the first Tab, and after one more
    } cases[] = {{false, kLoad, kStitch}, {true, kLoad, kBlend}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift ? "Shift+Tab" : "Tab");
        frame->SetFocus();
        win::user::TypeKeys({{VK_TAB, false, false, c.shift}});
        EXPECT_EQ(::GetFocus(), bar.GetDlgItem(c.first)->m_hWnd);
        win::user::TypeKeys({{VK_TAB, false, false, c.shift}});
        EXPECT_EQ(::GetFocus(), bar.GetDlgItem(c.next)->m_hWnd);
    }
    bar.DestroyWindow();
    frame->DestroyWindow();
}

}  // namespace dialog_keys_test
