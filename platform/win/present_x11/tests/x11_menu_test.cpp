// Menus, accelerators, tool tips and the close box on a virtual display,
// driven by real X11 input (xdotool): what a user does with them does what
// the headless runtime does, and the screen shows the menu bar, the dropped
// menu and the tip exactly as their headless pictures.
#include "platform/win/present_x11/x11_presenter.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/menus/menu_popup.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/non_client.h"
#include "platform/win/window/system.h"
#include "platform/win/window/tool_tip.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
// Xlib last: its macros (None, DestroyAll ...) would clash with the runtime's names.
#include "platform/win/present_x11/tests/virtual_display.h"

namespace {

constexpr UINT kFrameRes = 130;
constexpr UINT kNew = 42001, kOpen = 42002, kGreyed = 42003, kAbout = 42004;
constexpr int kPatienceMs = 120000;  // a hang guard for a loaded machine

std::vector<UINT> g_ran;

class Frame : public CMDIFrameWnd {
public:
    CToolBar tools;
    CStatusBar status;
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
    void Grey(CCmdUI* ui) { ui->Enable(FALSE); }
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CMDIFrameWnd::GetMessageMap(),
                                         {win::on::CommandRange(kNew, kAbout, &Frame::Ran),
                                          win::on::UpdateUI(kGreyed, &Frame::Grey)});
        return &map;
    }
};

// Keeps the latest picture of the open menu while the menu loop runs (its
// timer ticks inside the loop). With a folder, it tells the input there
// what the menu shows: the file "dropped" once a menu is open, "lit" once
// the point `lit` of the menu (from its corner) shows the highlight, both
// drawn on the display.
class MenuWatcher : public CWnd {
public:
    RefPtr<Image> picture;
    RECT place{};
    std::string folder;
    POINT lit{-1, -1};
    void OnTimer(UINT_PTR) override
    {
        const std::vector<HWND> open = win::MenuLoopPopups();
        if (picture && !folder.empty() && !win::MenuLoopRunning()) std::ofstream(folder + "/closed") << "closed";
        if (open.empty()) return;
        win::PaintAll();
        picture = RefPtr<Image>::adopt(win::CaptureWindow(open.back()));
        place = win::WindowSystem::Get().WindowRectScreen(open.back());
        if (folder.empty()) return;
        win::X11Presenter::Flush();
        std::ofstream(folder + "/dropped") << "dropped";
        if (picture && lit.x >= 0 && lit.y >= 0 && lit.x < picture->GetWidth() && lit.y < picture->GetHeight()) {
            const unsigned char* p =
                picture->GetData() + static_cast<size_t>(lit.y) * picture->GetRowByte() + 3 * lit.x;
            const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);  // B, G, R in the picture
            if (p[2] == GetRValue(highlight) && p[1] == GetGValue(highlight) && p[0] == GetBValue(highlight))
                std::ofstream(folder + "/lit") << "lit";
        }
    }
};

std::string Xy(POINT p)
{
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

// A shell step that waits until the watcher has written `file` in `folder`
// (a minute at most, then the input goes on and the test fails on it).
std::string Until(const std::string& folder, const char* file)
{
    return "i=0; until [ -e '" + folder + "/" + file + "' ] || [ $i -ge 1200 ]; do sleep 0.05; i=$((i+1)); done; ";
}

class X11MenuTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        g_ran.clear();
        ASSERT_TRUE(testkit::RequireTool("Xvfb"));
        ASSERT_TRUE(testkit::RequireTool("xdotool"));
        ASSERT_TRUE(testkit::RequireTool("import"));
        ASSERT_TRUE(display.Start(Home().file("display"), "1024x768x24")) << "Xvfb did not start";
        auto& res = win::Resources::App();
        res.AddString(kFrameRes, "Menus");
        res.AddString(kOpen, "Open a project\nOpen Project");
        res.AddMenu(kFrameRes,
                    win::MenuTemplate{{win::MenuItemTemplate(0, "&File", 0,
                                                             {win::MenuItemTemplate(kNew, "&New\tCtrl+N"),
                                                              win::MenuItemTemplate(kOpen, "&Open...\tCtrl+O"),
                                                              win::MenuItemTemplate(kGreyed, "&Greyed")}),
                                       win::MenuItemTemplate(0, "&Help", 0,
                                                             {win::MenuItemTemplate(kAbout, "&About")})}});
        res.AddAccelerators(kFrameRes, {{FCONTROL, 'N', kNew}, {FCONTROL, 'O', kOpen}});
        res.AddToolBar(128, win::ToolBarTemplate{{kNew, kOpen}, SIZE{23, 22}, 0});
        app = std::make_unique<CWinApp>("Menus");
        ASSERT_TRUE(StartPresenter(display.Name()));
        frame = new Frame;
        ASSERT_TRUE(frame->LoadFrame(kFrameRes, WS_OVERLAPPEDWINDOW));
        app->m_pMainWnd = frame;
        frame->MoveWindow(20, 20, 700, 500);
        frame->ShowWindow(SW_SHOW);
        win::PaintAll();
        win::X11Presenter::Flush();
    }
    void TearDown() override
    {
        if (frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
        win::X11Presenter::Stop();
        app.reset();
        WinTest::TearDown();
    }
    // Runs the program's messages until `done` or the patience runs out,
    // then waits for the input to end.
    testing::AssertionResult RunUntil(UserInput& input, const std::function<bool()>& done)
    {
        const bool reached = win::PumpUntil(done, kPatienceMs);
        const testkit::CommandResult result = input.Finish();
        if (result.status != 0) return testing::AssertionFailure() << "the input failed: " << result.output;
        if (!reached) return testing::AssertionFailure() << "nothing happened in time; input said: " << result.output;
        return testing::AssertionSuccess();
    }
    POINT Title(int index) const { return CRect(win::MenuBarItemRect(frame->m_hWnd, index)).CenterPoint(); }
    POINT ClientPoint(int x, int y) const
    {
        POINT p{x, y};
        frame->ClientToScreen(&p);
        return p;
    }
    // A point two pixels inside the left end of row `row` of the File
    // menu, from the menu's corner: left of its text.
    POINT FileRowEdge(int row) const
    {
        const HMENU file = win::MenuItems(frame->GetMenu()->GetSafeHmenu())[0].popup;
        const CRect r(win::LayoutMenuPopup(file).rows[static_cast<size_t>(row)]);
        return POINT{r.left + 2, r.CenterPoint().y};
    }
    // Row `row` of the File menu, which drops right under its title.
    POINT FileRow(int row) const
    {
        const HMENU file = win::MenuItems(frame->GetMenu()->GetSafeHmenu())[0].popup;
        const CRect r(win::LayoutMenuPopup(file).rows[static_cast<size_t>(row)]);
        return POINT{win::MenuBarItemRect(frame->m_hWnd, 0).left + r.CenterPoint().x,
                     win::MenuBarRect(frame->m_hWnd).bottom + r.CenterPoint().y};
    }
    // The display's picture of an X window against the runtime's.
    testing::AssertionResult ShowsAsHeadless(unsigned long xwindow, const Image& headless, const std::string& name)
    {
        const std::string shot = Home().file(name + ".ppm");
        const auto captured = testkit::Run("import -display " + display.Name() + " -window " +
                                           std::to_string(xwindow) + " -depth 8 '" + shot + "' 2>&1");
        if (captured.status != 0) return testing::AssertionFailure() << "import: " << captured.output;
        RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(shot));  // R, G, B
        if (!screen) return testing::AssertionFailure() << "the screenshot cannot be read";
        if (screen->GetWidth() != headless.GetWidth() || screen->GetHeight() != headless.GetHeight())
            return testing::AssertionFailure() << "the screen shows " << screen->GetWidth() << " x "
                                               << screen->GetHeight() << ", the runtime " << headless.GetWidth()
                                               << " x " << headless.GetHeight();
        int differing = 0;
        for (int y = 0; y < headless.GetHeight(); ++y) {
            const unsigned char* a = screen->GetData() + y * screen->GetRowByte();
            const unsigned char* b = headless.GetData() + y * headless.GetRowByte();
            for (int x = 0; x < headless.GetWidth(); ++x)
                differing += (a[3 * x] != b[3 * x + 2] || a[3 * x + 1] != b[3 * x + 1] || a[3 * x + 2] != b[3 * x]);
        }
        if (differing) return testing::AssertionFailure() << differing << " pixels differ";
        return testing::AssertionSuccess();
    }

    VirtualDisplay display;
    std::unique_ptr<CWinApp> app;
    Frame* frame = nullptr;
};

TEST_F(X11MenuTest, TheBarShowsAsItsPictureAndAClickedMenuRunsTheClickedItem)
{
    const unsigned long bar = win::X11Presenter::XMenuBarOf(frame->m_hWnd);
    ASSERT_NE(bar, 0u);
    RefPtr<Image> headlessBar = RefPtr<Image>::adopt(win::CaptureMenuBar(frame->m_hWnd));
    ASSERT_TRUE(headlessBar);
    EXPECT_TRUE(ShowsAsHeadless(bar, *headlessBar, "bar"));

    MenuWatcher watcher;
    const std::string shots = Home().file("shots");
    std::filesystem::create_directories(shots);
    watcher.folder = shots;
    watcher.lit = FileRowEdge(1);
    ASSERT_TRUE(watcher.CreateEx(0, nullptr, "watcher", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
    watcher.SetTimer(1, 100);
    // Each move once the menu shows what the last one did (a minute at
    // most); the screen is taken with the row lit.
    auto until = [&](const char* file) {
        return Until(shots, file);
    };
    UserInput input(display.Name(), "xdotool mousemove " + Xy(Title(0)) + " click 1; " + until("dropped") +
                                        "xdotool mousemove " + Xy(FileRow(1)) + "; " + until("lit") +
                                        "import -window root -depth 8 '" + shots + "/shot1.ppm'; xdotool click 1");
    ASSERT_TRUE(RunUntil(input, [] { return !g_ran.empty(); }));
    EXPECT_EQ(g_ran, (std::vector<UINT>{kOpen}));
    ASSERT_TRUE(watcher.picture) << "the menu never showed";
    const testkit::ScreenComparison shown =
        testkit::CompareScreenshots(*watcher.picture, watcher.place.left, watcher.place.top, shots, 1);
    ASSERT_EQ(shown.seen, 1);
    ASSERT_TRUE(shown.fits);
    EXPECT_EQ(shown.differing, 0) << "the dropped menu on the screen differs from its picture";
    watcher.DestroyWindow();
}

TEST_F(X11MenuTest, AltWithTheMnemonicOpensTheMenuAndTheKeysChoose)
{
    // The keys that choose once the menu has dropped (a minute at most).
    MenuWatcher watcher;
    watcher.folder = Home().file("seen");
    std::filesystem::create_directories(watcher.folder);
    ASSERT_TRUE(watcher.CreateEx(0, nullptr, "watcher", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
    watcher.SetTimer(1, 100);
    UserInput input(display.Name(), "xdotool mousemove " + Xy(ClientPoint(300, 300)) + " key alt+f; " +
                                        Until(watcher.folder, "dropped") + "xdotool key Down Return");
    ASSERT_TRUE(RunUntil(input, [] { return !g_ran.empty(); }));
    EXPECT_EQ(g_ran, (std::vector<UINT>{kOpen}));
    watcher.DestroyWindow();
}

TEST_F(X11MenuTest, AnAcceleratorRunsItsCommand)
{
    UserInput input(display.Name(), "xdotool mousemove " + Xy(ClientPoint(300, 300)) + " key ctrl+o");
    ASSERT_TRUE(RunUntil(input, [] { return !g_ran.empty(); }));
    EXPECT_EQ(g_ran, (std::vector<UINT>{kOpen}));
}

TEST_F(X11MenuTest, AGreyedItemDoesNothing)
{
    // The greyed item is clicked once the menu has dropped, and the menu
    // closed; Ctrl+N once it has closed tells that the input got through.
    MenuWatcher watcher;
    watcher.folder = Home().file("seen");
    std::filesystem::create_directories(watcher.folder);
    ASSERT_TRUE(watcher.CreateEx(0, nullptr, "watcher", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
    watcher.SetTimer(1, 100);
    UserInput input(display.Name(), "xdotool mousemove " + Xy(Title(0)) + " click 1; " +
                                        Until(watcher.folder, "dropped") + "xdotool mousemove " + Xy(FileRow(2)) +
                                        " click 1 key Escape Escape; " + Until(watcher.folder, "closed") +
                                        "xdotool mousemove " + Xy(ClientPoint(300, 300)) + " key ctrl+n");
    ASSERT_TRUE(RunUntil(input, [] { return !g_ran.empty(); }));
    EXPECT_EQ(g_ran, (std::vector<UINT>{kNew}));
    watcher.DestroyWindow();
}

TEST_F(X11MenuTest, ATipAppearsOverAToolbarButton)
{
    CRect button;
    frame->tools.GetItemRect(1, &button);
    frame->tools.ClientToScreen(&button);
    UserInput input(display.Name(), "xdotool mousemove " + Xy(button.CenterPoint()));
    ASSERT_TRUE(RunUntil(input, [] { return win::ToolTipWindow() != nullptr; }));
    EXPECT_EQ(win::ToolTipText(), "Open Project");
    EXPECT_EQ(frame->status.GetPaneText(0), "Open a project");
    win::PaintAll();
    win::X11Presenter::Flush();
    RefPtr<Image> tip = RefPtr<Image>::adopt(win::CaptureWindow(win::ToolTipWindow()));
    ASSERT_TRUE(tip);
    const unsigned long xtip = win::X11Presenter::XWindowOf(win::ToolTipWindow());
    EXPECT_TRUE(ShowsAsHeadless(xtip, *tip, "tip"));
    // The desktop (a compositor) knows it for a tip.
    const auto kind = testkit::Run("DISPLAY=" + display.Name() + " xprop -id " + std::to_string(xtip) +
                                   " _NET_WM_WINDOW_TYPE 2>&1");
    EXPECT_NE(kind.output.find("_NET_WM_WINDOW_TYPE_TOOLTIP"), std::string::npos) << kind.output;
}

TEST_F(X11MenuTest, TheCloseBoxClosesAChildWindow)
{
    auto* child = new CMDIChildWnd;
    ASSERT_TRUE(child->Create(nullptr, "Child", WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE, RECT{10, 10, 310, 210}, frame));
    const HWND hwnd = child->m_hWnd;
    win::PaintAll();
    win::X11Presenter::Flush();
    CRect window;
    child->GetWindowRect(&window);
    const POINT box = CRect(win::CaptionBoxesOf(hwnd).close).CenterPoint();
    UserInput input(display.Name(), "xdotool mousemove " + Xy(POINT{window.left + box.x, window.top + box.y}) +
                                        " click 1");
    ASSERT_TRUE(RunUntil(input, [hwnd] { return !::IsWindow(hwnd); }));
}

}  // namespace
