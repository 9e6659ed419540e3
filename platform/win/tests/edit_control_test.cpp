// The edit control edited as people expect: the keys that move the caret
// and make a selection, what typing, Delete and Backspace do to a
// selection, cut, copy and paste through the clipboard, the mouse placing
// the caret and selecting, lines of a multi-line edit, and the selection
// shown in the highlight colours.
#include "platform/win/services/clipboard.h"
#include "platform/win/controls/controls.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include <cstring>
#include <string>
#include <vector>

namespace edit_control_test {

// One step of the user: a key (with Ctrl or Shift held) or a typed
// character.
struct Step {
    UINT key = 0;
    bool control = false;
    bool shift = false;
    char typed = 0;
};
Step Key(UINT key) { return Step{key, false, false, 0}; }
Step Ctrl(UINT key) { return Step{key, true, false, 0}; }
Step Shift(UINT key) { return Step{key, false, true, 0}; }
Step Char(char c) { return Step{0, false, false, c}; }

class EditTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
        ASSERT_TRUE(edit.Create(WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, RECT{10, 10, 310, 32}, &parent, 40));
    }
    void TearDown() override
    {
        parent.DestroyWindow();
        WinTest::TearDown();
    }
    // Sets the text with the caret (or selection) in it, gives the edit the
    // keyboard and plays the steps as the user types them.
    void Play(const std::string& text, int selStart, int selEnd, const std::vector<Step>& steps)
    {
        edit.SetWindowText(text.c_str());
        edit.SetFocus();
        edit.SetSel(selStart, selEnd);
        for (const Step& s : steps) {
            if (s.typed) win::CharEvent(s.typed);
            else win::user::QueueKeys({win::user::Key{s.key, false, s.control, s.shift}});
            win::PumpPendingMessages();
        }
    }
    std::pair<int, int> Selection()
    {
        DWORD a = 0, b = 0;
        edit.SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {static_cast<int>(a), static_cast<int>(b)};
    }
    std::string ClipboardText()
    {
        std::string text;
        if (!OpenClipboard(parent.m_hWnd)) return text;
        if (HGLOBAL block = GetClipboardData(CF_TEXT)) {
            text = static_cast<const char*>(GlobalLock(block));
            GlobalUnlock(block);
        }
        CloseClipboard();
        return text;
    }
    void SetClipboardText(const std::string& text)
    {
        ASSERT_TRUE(OpenClipboard(parent.m_hWnd));
        EmptyClipboard();
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
        GlobalUnlock(block);
        SetClipboardData(CF_TEXT, block);
        CloseClipboard();
    }
    // The x where the text's byte `index` starts, in the edit's client area.
    int XOf(const std::string& text, int index)
    {
        CDC dc;
        return 2 + dc.GetTextOffsets(text)[static_cast<size_t>(index)];
    }

    CWnd parent;
    CEdit edit;
};

TEST_F(EditTest, KeysMoveTheCaretSelectAndReplaceAsPeopleExpect)
{
    const std::string accent = "a\xC3\xA9";  // "aé": the é is two bytes
    struct Case {
        const char* what;
        std::string text;
        int selStart, selEnd;
        std::vector<Step> steps;
        std::string expected;
        std::pair<int, int> selection;
    };
    const Case cases[] = {
        {"Ctrl+A then typing replaces the whole path", "/home/me/print.pdf", 18, 18,
         {Ctrl('A'), Char('x'), Char('.'), Char('p')}, "x.p", {3, 3}},
        {"Home goes to the start", "abc", 3, 3, {Key(VK_HOME), Char('X')}, "Xabc", {1, 1}},
        {"End goes to the end", "abc", 0, 0, {Key(VK_END), Char('Z')}, "abcZ", {4, 4}},
        {"Shift+Left selects, Delete removes the selection", "abcdef", 6, 6,
         {Shift(VK_LEFT), Shift(VK_LEFT), Key(VK_DELETE)}, "abcd", {4, 4}},
        {"Shift+Home selects to the start, Backspace removes it", "abc def", 4, 4,
         {Shift(VK_HOME), Char('\b')}, "def", {0, 0}},
        {"Shift+End selects to the end, typing replaces it", "abcdef", 2, 2, {Shift(VK_END), Char('X')}, "abX",
         {3, 3}},
        {"Left on a selection goes to its start", "abcdef", 1, 4, {Key(VK_LEFT), Char('Z')}, "aZbcdef", {2, 2}},
        {"Right on a selection goes to its end", "abcdef", 1, 4, {Key(VK_RIGHT), Char('Z')}, "abcdZef", {5, 5}},
        {"Ctrl+Left goes to the word's start", "one two three", 13, 13, {Ctrl(VK_LEFT), Char('X')},
         "one two Xthree", {9, 9}},
        {"Ctrl+Right goes to the word's end", "one two", 0, 0, {Ctrl(VK_RIGHT), Char('X')}, "oneX two", {4, 4}},
        {"Delete takes the character after the caret", "abc", 0, 0, {Key(VK_DELETE)}, "bc", {0, 0}},
        {"Backspace at the start does nothing", "abc", 0, 0, {Char('\b')}, "abc", {0, 0}},
        {"the caret steps over a whole UTF-8 character", accent, 3, 3, {Key(VK_LEFT), Key(VK_DELETE)}, "a",
         {1, 1}},
        {"Shift+Right after Shift+Left gives the selection back", "abcd", 2, 2,
         {Shift(VK_LEFT), Shift(VK_RIGHT), Shift(VK_RIGHT), Char('_')}, "ab_d", {3, 3}},
    };
    for (const Case& c : cases) {
        Play(c.text, c.selStart, c.selEnd, c.steps);
        EXPECT_EQ(edit.GetWindowText(), c.expected) << c.what;
        EXPECT_EQ(Selection(), c.selection) << c.what;
    }
}

TEST_F(EditTest, CutCopyAndPasteGoThroughTheClipboard)
{
    // Ctrl+C copies the selection; Ctrl+V pastes it at the caret.
    Play("abc def", 0, 3, {Ctrl('C'), Key(VK_END), Ctrl('V')});
    EXPECT_EQ(edit.GetWindowText(), "abc defabc");
    EXPECT_EQ(ClipboardText(), "abc");
    // Ctrl+X cuts.
    Play("abc def", 4, 7, {Ctrl('X')});
    EXPECT_EQ(edit.GetWindowText(), "abc ");
    EXPECT_EQ(ClipboardText(), "def");
    // Shift+Delete cuts, Ctrl+Insert copies, Shift+Insert pastes over the
    // selection.
    Play("12345", 1, 3, {Shift(VK_DELETE)});
    EXPECT_EQ(edit.GetWindowText(), "145");
    EXPECT_EQ(ClipboardText(), "23");
    Play("xyz", 0, 1, {Ctrl(VK_INSERT), Key(VK_END), Shift(VK_INSERT)});
    EXPECT_EQ(edit.GetWindowText(), "xyzx");
    Play("hello", 0, 5, {Shift(VK_INSERT)});
    EXPECT_EQ(edit.GetWindowText(), "x");
    // A line of its own takes a pasted text up to its first line break.
    SetClipboardText("first line\r\nsecond line");
    Play("", 0, 0, {Ctrl('V')});
    EXPECT_EQ(edit.GetWindowText(), "first line");
    // Nothing selected: copy and cut leave the clipboard as it was.
    Play("abc", 1, 1, {Ctrl('C'), Ctrl('X')});
    EXPECT_EQ(ClipboardText(), "first line\r\nsecond line");
    EXPECT_EQ(edit.GetWindowText(), "abc");
}

TEST_F(EditTest, PastingKeepsTheLimitAndANumberEditsDigits)
{
    edit.LimitText(6);
    SetClipboardText("1a2b3c4d5e");
    Play("ab", 2, 2, {Ctrl('V')});
    EXPECT_EQ(edit.GetWindowText(), "ab1a2b");  // four bytes of room
    CEdit number;
    ASSERT_TRUE(number.Create(WS_VISIBLE | ES_NUMBER, RECT{10, 40, 110, 60}, &parent, 41));
    number.SetFocus();
    win::user::TypeKeys({{'V', false, true}});
    EXPECT_EQ(number.GetWindowText(), "12345");
    // A read-only edit copies but takes nothing.
    edit.SetReadOnly(TRUE);
    Play("fixed", 0, 5, {Ctrl('C'), Ctrl('V'), Char('x'), Key(VK_DELETE)});
    EXPECT_EQ(edit.GetWindowText(), "fixed");
    EXPECT_EQ(ClipboardText(), "fixed");
}

TEST_F(EditTest, TheMousePlacesTheCaretDragsASelectionAndADoubleClickTakesAWord)
{
    const std::string text = "photos/ring/pano.jpg";
    edit.SetWindowText(text.c_str());
    const int y = 11;
    // A click between two characters puts the caret there, not at the end.
    win::user::Click(edit.m_hWnd, POINT{XOf(text, 7) + 1, y});
    EXPECT_EQ(::GetFocus(), edit.m_hWnd);
    EXPECT_EQ(Selection(), std::make_pair(7, 7));
    win::CharEvent('X');
    win::PumpPendingMessages();
    EXPECT_EQ(edit.GetWindowText(), "photos/Xring/pano.jpg");
    // A drag selects what it passes over.
    edit.SetWindowText(text.c_str());
    win::user::Drag(edit.m_hWnd, POINT{XOf(text, 12), y}, POINT{XOf(text, 16), y});
    EXPECT_EQ(Selection(), std::make_pair(12, 16));
    // Shift and a click extend it.
    win::user::Click(edit.m_hWnd, POINT{XOf(text, 20), y}, MK_SHIFT);
    EXPECT_EQ(Selection(), std::make_pair(12, 20));
    // A double click takes the word under the pointer.
    win::user::DoubleClick(edit.m_hWnd, POINT{XOf(text, 9), y});
    EXPECT_EQ(Selection(), std::make_pair(7, 11));
}

TEST_F(EditTest, AMultiLineEditTakesEnterAndMovesBetweenLines)
{
    CEdit lines;
    ASSERT_TRUE(lines.Create(WS_VISIBLE | ES_MULTILINE, RECT{10, 40, 300, 140}, &parent, 42));
    lines.SetWindowText("ab\r\ncd");
    lines.SetFocus();
    // The caret at the end of "cd": Up goes to the same place in "ab".
    win::user::TypeKeys({{VK_UP}});
    win::CharEvent('X');
    win::PumpPendingMessages();
    EXPECT_EQ(lines.GetWindowText(), "abX\r\ncd");
    win::user::TypeKeys({{VK_RETURN}});
    win::CharEvent('Y');
    win::PumpPendingMessages();
    EXPECT_EQ(lines.GetWindowText(), "abX\r\nY\r\ncd");
    win::user::TypeKeys({{VK_DOWN}, {VK_END}});
    win::CharEvent('Z');
    win::PumpPendingMessages();
    EXPECT_EQ(lines.GetWindowText(), "abX\r\nY\r\ncdZ");
}

TEST_F(EditTest, TheSelectionShowsInTheHighlightColoursWhileTheEditHasTheKeyboard)
{
    auto highlighted = [&] {
        win::PaintAll();
        win::SurfaceView view;
        if (!win::WindowSurface(parent.m_hWnd, view)) return -1;
        const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
        int count = 0;
        for (int y = 10; y < 32; ++y)
            for (int x = 10; x < 310; ++x) {
                const unsigned char* p = view.data + static_cast<size_t>(y) * view.rowBytes + static_cast<size_t>(x) * 4;
                count += RGB(p[2], p[1], p[0]) == h;
            }
        return count;
    };
    Play("select me", 0, 0, {Ctrl('A')});
    EXPECT_GT(highlighted(), 100);
    win::user::Unfocus();
    EXPECT_EQ(highlighted(), 0);
}

}  // namespace edit_control_test
