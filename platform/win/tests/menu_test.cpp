// Menus as the user works them, headless: the menu bar of a frame from its
// menu resource, its titles and menus opened by the mouse, by Alt with a
// mnemonic, by Alt alone and by F10, walked with the arrows and closed with
// Escape; greyed items that do nothing, check marks and status-bar prompts
// from the update-command-UI routing; accelerators; the child window's own
// menu on the bar while it is active.
#include "platform/win/frames/control_bars.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/menus/menu_popup.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr UINT kMainRes = 130, kDocRes = 129;
constexpr UINT kNew = 41001, kOpen = 41002, kGreyed = 41003, kExit = 41004, kChecked = 41005, kDeep = 41006,
               kAbout = 41007, kPrint = 41008, kGreyedKey = 41009;

std::vector<UINT> g_ran;

class Frame : public CMDIFrameWnd {
public:
    CStatusBar status;
    CToolBar tools;
    bool checked = true;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
        static const UINT panes[] = {ID_SEPARATOR};
        if (!tools.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !tools.LoadToolBar(128) || !status.Create(this) || !status.SetIndicators(panes, 1))
            return -1;
        return 0;
    }
    void Ran(UINT id) { g_ran.push_back(id); }
    void Greyed(CCmdUI* ui) { ui->Enable(FALSE); }
    void Check(CCmdUI* ui) { ui->SetCheck(checked ? 1 : 0); }
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CMDIFrameWnd::GetMessageMap(),
                                         {
                                             win::on::CommandRange(kNew, kAbout, &Frame::Ran),
                                             win::on::Command(kGreyedKey, &Frame::Greyed0),
                                             win::on::UpdateUI(kGreyed, &Frame::Greyed),
                                             win::on::UpdateUI(kGreyedKey, &Frame::Greyed),
                                             win::on::UpdateUI(kChecked, &Frame::Check),
                                         });
        return &map;
    }
    void Greyed0() { g_ran.push_back(kGreyedKey); }
};

class Doc : public CDocument {};

class View : public CView {
public:
    void OnDraw(CDC*) override {}
    void Print() { g_ran.push_back(kPrint); }
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CView::GetMessageMap(), {win::on::Command(kPrint, &View::Print)});
        return &map;
    }
};

// Runs a function from the message loop when its message comes: posted
// between queued keys, it looks at what a menu shows at that moment.
class Probe : public CWnd {
public:
    std::function<void()> look;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_APP && look) look();
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
};

// A window that notes the mouse messages it gets.
class Target : public CWnd {
public:
    std::vector<UINT> got;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_RBUTTONDOWN ||
            message == WM_RBUTTONUP || message == WM_CONTEXTMENU)
            got.push_back(message);
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
};

using win::MenuItemTemplate;
using win::user::Key;

Key Alt(char letter)
{
    return Key{static_cast<UINT>(letter), true, false};
}

Key Ctrl(char letter)
{
    return Key{static_cast<UINT>(letter), false, true};
}

Key Press(UINT vk)
{
    return Key{vk, false, false};
}

class MenuTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        g_ran.clear();
        auto& res = win::Resources::App();
        res.AddString(kMainRes, "Frame");
        res.AddString(kDocRes, "\nDoc\nDoc\n\n\n\n");
        res.AddString(kOpen, "Open a project\nOpen Project");
        res.AddString(kNew, "Create a new project\nNew Project");
        win::MenuTemplate main;
        main.items = {
            MenuItemTemplate(0, "&File", 0,
                             {MenuItemTemplate(kNew, "&New\tCtrl+N"), MenuItemTemplate(kOpen, "&Open...\tCtrl+O"),
                              MenuItemTemplate(kGreyed, "&Greyed"), MenuItemTemplate(),
                              MenuItemTemplate(kExit, "E&xit")}),
            MenuItemTemplate(0, "&View", 0,
                             {MenuItemTemplate(kChecked, "&Checked"),
                              MenuItemTemplate(0, "&More", 0, {MenuItemTemplate(kDeep, "&Deep")})}),
            MenuItemTemplate(0, "&Help", 0, {MenuItemTemplate(kAbout, "&About")}),
        };
        res.AddMenu(kMainRes, main);
        win::MenuTemplate child = main;
        child.items[0].popup.push_back(MenuItemTemplate(kPrint, "&Print\tCtrl+P"));
        res.AddMenu(kDocRes, child);
        res.AddAccelerators(kMainRes, {{FCONTROL, 'N', kNew},
                                       {FCONTROL, 'O', kOpen},
                                       {FCONTROL, 'G', kGreyedKey},
                                       {0, VK_F1, kAbout}});
        res.AddAccelerators(kDocRes, {{FCONTROL, 'P', kPrint}});
        res.AddToolBar(128, win::ToolBarTemplate{{kNew, 0, kOpen}, SIZE{23, 22}, 0});
        app = std::make_unique<CWinApp>("Menus");
        frame = new Frame;
        ASSERT_TRUE(frame->LoadFrame(kMainRes, WS_OVERLAPPEDWINDOW));
        app->m_pMainWnd = frame;
        frame->ShowWindow(SW_SHOW);
        docs = new CMultiDocTemplate(kDocRes, win::ClassOf<Doc>(), win::ClassOf<CMDIChildWnd>(), win::ClassOf<View>());
        app->AddDocTemplate(docs);
        ASSERT_TRUE(probe.CreateEx(0, nullptr, "probe", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
    }
    void TearDown() override
    {
        if (probe.m_hWnd) probe.DestroyWindow();
        if (frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
        app.reset();
        WinTest::TearDown();
    }
    // Where the user clicks: the middle of a title, of a row of an open menu.
    POINT TitleCentre(int index) const { return CRect(win::MenuBarItemRect(frame->m_hWnd, index)).CenterPoint(); }
    static POINT RowCentre(HWND popup, int index) { return CRect(win::MenuPopupItemRect(popup, index)).CenterPoint(); }
    // Clicks queued at screen points, then pumped once.
    static void ClickAt(std::vector<POINT> points)
    {
        for (POINT p : points) {
            win::MouseEvent(WM_LBUTTONDOWN, p, MK_LBUTTON);
            win::MouseEvent(WM_LBUTTONUP, p, 0);
        }
        win::PumpPendingMessages();
    }
    // The screen place of row `row` of the menu that title `title` drops,
    // known before it opens: right under the title.
    POINT DroppedRow(int title, int row) const
    {
        const HMENU menu = win::MenuItems(frame->GetMenu()->GetSafeHmenu())[static_cast<size_t>(title)].popup;
        const win::MenuPopupLayout layout = win::LayoutMenuPopup(menu);
        const RECT place = win::MenuBarItemRect(frame->m_hWnd, title);
        const CRect r(layout.rows[static_cast<size_t>(row)]);
        return POINT{place.left + r.CenterPoint().x, win::MenuBarRect(frame->m_hWnd).bottom + r.CenterPoint().y};
    }
    void Look(std::function<void()> look)
    {
        probe.look = std::move(look);
        probe.PostMessage(WM_APP);
    }

    std::unique_ptr<CWinApp> app;
    Frame* frame = nullptr;
    CMultiDocTemplate* docs = nullptr;
    Probe probe;
};

TEST_F(MenuTest, TheBarShowsTheTitlesOfTheFramesMenuAboveItsClientArea)
{
    const RECT bar = win::MenuBarRect(frame->m_hWnd);
    POINT client{0, 0};
    frame->ClientToScreen(&client);
    EXPECT_EQ(bar.bottom, client.y);
    EXPECT_EQ(bar.bottom - bar.top, win::kMenuHeight);
    const std::vector<RECT> titles = win::MenuBarLayout(frame->m_hWnd);
    ASSERT_EQ(titles.size(), 3u);
    for (size_t i = 1; i < titles.size(); ++i) EXPECT_EQ(titles[i].left, titles[i - 1].right);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(win::MenuBarItemAt(frame->m_hWnd, TitleCentre(i)), i);

    // The picture: the bar's colour, ink where the titles are, and a
    // highlighted title drawn differently.
    RefPtr<Image> plain = RefPtr<Image>::adopt(win::CaptureMenuBar(frame->m_hWnd));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetHeight(), win::kMenuHeight);
    int ink = 0;
    for (int x = titles[0].left; x < titles[0].right; ++x)
        for (int y = 0; y < plain->GetHeight(); ++y) ink += plain->GetData()[y * plain->GetRowByte() + x * 3] < 64;
    EXPECT_GT(ink, 10) << "the title \"File\" is not drawn";
    win::SetMenuBarHighlight(frame->m_hWnd, 0, true);
    RefPtr<Image> lit = RefPtr<Image>::adopt(win::CaptureMenuBar(frame->m_hWnd));
    EXPECT_FALSE(testkit::SamePixels(*plain, *lit));
}

TEST_F(MenuTest, AClickOnATitleDropsItsMenuAndAClickOnAnItemRunsIt)
{
    struct Case {
        int title;
        int row;
        std::vector<UINT> ran;
    } cases[] = {
        {0, 1, {kOpen}},
        {2, 0, {kAbout}},
        {0, 2, {}},  // greyed by its update handler
        {0, 3, {}},  // a separator
    };
    for (const Case& c : cases) {
        g_ran.clear();
        ClickAt({TitleCentre(c.title), DroppedRow(c.title, c.row)});
        win::PumpPendingMessages();
        EXPECT_EQ(g_ran, c.ran) << "title " << c.title << ", row " << c.row;
        EXPECT_FALSE(win::MenuLoopRunning());
    }
    // A click elsewhere closes the menu without a command.
    g_ran.clear();
    ClickAt({TitleCentre(0), POINT{win::MenuBarRect(frame->m_hWnd).right - 5, 400}});
    EXPECT_TRUE(g_ran.empty());
}

TEST_F(MenuTest, TheKeyboardReachesEveryItem)
{
    struct Case {
        const char* keys;
        std::vector<Key> typed;
        std::vector<UINT> ran;
    } cases[] = {
        {"Alt+F Enter", {Alt('F'), Press(VK_RETURN)}, {kNew}},
        {"Alt+F Down Enter", {Alt('F'), Press(VK_DOWN), Press(VK_RETURN)}, {kOpen}},
        {"Alt+F O", {Alt('F'), Press('O')}, {kOpen}},
        {"Alt+F Up Enter", {Alt('F'), Press(VK_UP), Press(VK_RETURN)}, {kExit}},
        {"Alt+V M D", {Alt('V'), Press('M'), Press('D')}, {kDeep}},
        {"F10 Right Down Down Right Enter",
         {Press(VK_F10), Press(VK_RIGHT), Press(VK_DOWN), Press(VK_DOWN), Press(VK_RIGHT), Press(VK_RETURN)},
         {kDeep}},
        {"F10 Left Enter Enter", {Press(VK_F10), Press(VK_LEFT), Press(VK_RETURN), Press(VK_RETURN)}, {kAbout}},
        {"Alt Down Enter", {Press(VK_MENU), Press(VK_DOWN), Press(VK_RETURN)}, {kNew}},
        {"Alt+F Right Enter", {Alt('F'), Press(VK_RIGHT), Press(VK_RETURN)}, {kChecked}},
        {"Alt+F Escape Escape Enter", {Alt('F'), Press(VK_ESCAPE), Press(VK_ESCAPE), Press(VK_RETURN)}, {}},
        {"Alt+F G", {Alt('F'), Press('G')}, {}},
        {"Alt+F Down Down Enter", {Alt('F'), Press(VK_DOWN), Press(VK_DOWN), Press(VK_RETURN)}, {}},
        {"Alt+Q", {Alt('Q'), Press(VK_RETURN)}, {}},
    };
    for (const Case& c : cases) {
        g_ran.clear();
        win::user::TypeKeys(c.typed);
        win::PumpPendingMessages();
        EXPECT_EQ(g_ran, c.ran) << c.keys;
        EXPECT_FALSE(win::MenuLoopRunning()) << c.keys;
    }
}

// While only a title is lit (F10, or Escape out of a dropped menu) the menu
// loop holds the mouse; a click elsewhere ends it and still reaches the
// window clicked, as the user sees it. A click beside a dropped menu only
// closes the menu.
TEST_F(MenuTest, AClickWhileOnlyATitleIsLitEndsTheMenuModeAndReachesTheWindowClicked)
{
    Target target;
    ASSERT_TRUE(target.CreateEx(0, nullptr, "target", WS_POPUP | WS_VISIBLE, RECT{1100, 900, 1200, 1000}, nullptr, 0));
    struct Case {
        const char* input;
        std::vector<Key> typed;
        bool right;
        std::vector<UINT> got;
    } cases[] = {
        {"Alt+F Escape, a click", {Alt('F'), Press(VK_ESCAPE)}, false, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {"F10, a right click", {Press(VK_F10)}, true, {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}},
        {"Alt+F, a click", {Alt('F')}, false, {}},
    };
    for (const Case& c : cases) {
        target.got.clear();
        frame->SetActiveWindow();  // the keys go to the frame again
        win::user::QueueKeys(c.typed);
        // The click comes while the menu loop runs, as the user's does.
        Look([&] {
            const POINT at{1150, 950};
            win::MouseEvent(c.right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, at, c.right ? MK_RBUTTON : MK_LBUTTON);
            win::MouseEvent(c.right ? WM_RBUTTONUP : WM_LBUTTONUP, at, 0);
        });
        win::PumpPendingMessages();
        EXPECT_EQ(target.got, c.got) << c.input;
        EXPECT_FALSE(win::MenuLoopRunning()) << c.input;
        EXPECT_EQ(win::MenuBarHighlight(frame->m_hWnd), -1) << c.input;
    }
    target.DestroyWindow();
}

// Alt alone is typed as Alt down and up with nothing between.
TEST_F(MenuTest, AltAloneHighlightsTheFirstTitleWithoutDroppingItsMenu)
{
    bool open = true;
    int lit = -1;
    win::SysKeyEvent(VK_MENU, true);
    win::SysKeyEvent(VK_MENU, false);
    Look([&] {
        open = !win::MenuLoopPopups().empty();
        lit = win::MenuBarHighlight(frame->m_hWnd);
    });
    win::PumpPendingMessages();
    EXPECT_EQ(lit, 0);
    EXPECT_FALSE(open);
    EXPECT_EQ(win::MenuBarHighlight(frame->m_hWnd), -1) << "the bar is left as it was";
}

TEST_F(MenuTest, UpdateHandlersGreyAndCheckItemsAndTheStatusBarShowsThePrompt)
{
    frame->SetMessageText("Ready for work");
    std::string prompt;
    UINT greyed = 0, checked = 0;
    size_t popups = 0;
    win::user::QueueKeys({Alt('F'), Press(VK_DOWN)});
    Look([&] {
        prompt = frame->status.GetPaneText(0);
        const std::vector<HWND> open = win::MenuLoopPopups();
        popups = open.size();
        if (!open.empty()) greyed = CMenu::FromHandle(win::MenuOfPopup(open[0]))->GetMenuState(kGreyed, MF_BYCOMMAND);
    });
    win::PumpPendingMessages();
    EXPECT_EQ(popups, 1u);
    EXPECT_EQ(prompt, "Open a project");
    EXPECT_TRUE(greyed & MF_GRAYED);
    EXPECT_EQ(frame->status.GetPaneText(0), "Ready for work") << "the text comes back when the menu closes";

    for (bool on : {true, false}) {
        frame->checked = on;
        win::user::QueueKeys({Alt('V')});
        Look([&] {
            checked = CMenu::FromHandle(win::MenuOfPopup(win::MenuLoopPopups().at(0)))->GetMenuState(kChecked, MF_BYCOMMAND);
        });
        win::PumpPendingMessages();
        EXPECT_EQ((checked & MF_CHECKED) != 0, on);
    }
}

TEST_F(MenuTest, AcceleratorsRunTheirCommandsUnlessGreyed)
{
    win::user::TypeKeys({Ctrl('O')});
    EXPECT_EQ(g_ran, (std::vector<UINT>{kOpen}));
    g_ran.clear();
    win::user::TypeKeys({Ctrl('G'), Press('O')});
    EXPECT_TRUE(g_ran.empty()) << "a greyed command, and a key without Ctrl";

    // With a child active its table comes first; the frame's still works.
    docs->OpenDocumentFile(nullptr);
    win::user::TypeKeys({Ctrl('P'), Ctrl('N')});
    EXPECT_EQ(g_ran, (std::vector<UINT>{kPrint, kNew}));
    // A function key is its own key: F1 is not the letter 'p' (the same
    // code in lower case), and Ctrl+F1 is not Ctrl+P.
    g_ran.clear();
    win::user::TypeKeys({Press(VK_F1), Key{VK_F1, false, true}});
    EXPECT_EQ(g_ran, (std::vector<UINT>{kAbout}));
}

TEST_F(MenuTest, TheActiveChildsMenuTakesTheBar)
{
    const HMENU own = frame->GetMenu()->GetSafeHmenu();
    CDocument* doc = docs->OpenDocumentFile(nullptr);
    ASSERT_NE(doc, nullptr);
    const HMENU shown = frame->GetMenu()->GetSafeHmenu();
    EXPECT_NE(shown, own);
    EXPECT_EQ(win::MenuItems(win::MenuItems(shown)[0].popup).back().id, kPrint);
    // The child's item runs its view's command; the frame's items stay
    // enabled and run the frame's.
    win::user::TypeKeys({Alt('F'), Press('P')});
    EXPECT_EQ(g_ran, (std::vector<UINT>{kPrint}));
    win::user::TypeKeys({Alt('F'), Press('N')});
    EXPECT_EQ(g_ran, (std::vector<UINT>{kPrint, kNew}));
    doc->OnCloseDocument();
    EXPECT_EQ(frame->GetMenu()->GetSafeHmenu(), own);
}

TEST_F(MenuTest, RecentFilesTakeThePlaceOfTheirPlaceholder)
{
    // A File menu with the recent-file placeholder before Exit.
    CMenu* file = frame->GetMenu()->GetSubMenu(0);
    ASSERT_TRUE(file->InsertMenu(kExit, MF_BYCOMMAND | MF_STRING, ID_FILE_MRU_FILE1, "Recent File"));
    app->SetRegistryKey("Quorvane");
    app->LoadStdProfileSettings(4);
    app->AddToRecentFileList("/photos/Fish & Chips.kzp");
    app->AddToRecentFileList("/photos/bay.kzp");
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file->GetSafeHmenu()), 0);
    std::vector<std::string> texts;
    for (const win::MenuItem& item : win::MenuItems(file->GetSafeHmenu())) texts.push_back(item.text);
    const std::vector<std::string> expected = {"&New\tCtrl+N", "&Open...\tCtrl+O", "&Greyed", "",
                                               "&1 /photos/bay.kzp", "&2 /photos/Fish && Chips.kzp", "E&xit"};
    EXPECT_EQ(texts, expected);
}

TEST_F(MenuTest, APopupMenuOnTheDisplayIsTheRealMenuWithItsSubmenus)
{
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(kMainRes));
    CMenu* view = menu.GetSubMenu(1);
    ASSERT_NE(view, nullptr);
    // The right-click menu as the display's prompter runs it.
    const POINT at{300, 300};
    win::MouseEvent(WM_MOUSEMOVE, POINT{at.x + 30, at.y + win::kMenuPopupBorder + win::kMenuItemHeight + 5}, 0);
    win::KeyEvent(VK_RIGHT, true);
    win::KeyEvent(VK_RETURN, true);
    EXPECT_EQ(win::RunPopupMenu(view->GetSafeHmenu(), at, TPM_LEFTALIGN | TPM_RIGHTBUTTON, frame->m_hWnd), kDeep);
    EXPECT_EQ(win::RunPopupMenu(view->GetSafeHmenu(), at, TPM_LEFTALIGN, frame->m_hWnd), 0u) << "nothing typed";
}

}  // namespace
