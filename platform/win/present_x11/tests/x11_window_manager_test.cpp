// The presenter under a window manager (openbox, started by the test on its
// own virtual display), driven by real X input (xdotool): a frame maximised
// and restored by its title bar lays itself out in the size the manager
// gives; moved by its title bar, its menus drop under its menu bar and a
// click after Escape is not lost; minimised and restored from the desktop
// and by the program; a window the program opens takes the keyboard; a
// message box and a dialog keep their size, with no sizing grips under
// them; and the desktop reads the windows' properties (class, names, process,
// machine, icon, kind, owner, input model).
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/present_x11/x11_prompter.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/menus/menu_loop.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/window_system.h"
#include "testkit/hang_guard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
// Last: Xlib's macros (None, DestroyAll ...) must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

namespace {

using displaytest::GeometryOf;
using displaytest::ShownWindow;

constexpr UINT kFrameRes = 130, kOpen = 43001, kPane = AFX_IDW_PANE_FIRST, kDialogRes = 43100, kProgressRes = 43200;
constexpr int kPatienceMs = 120000;  // a hang guard for a loaded machine

// A small fixed dialog with a caption and an OK button, registered as
// kDialogRes.
win::DialogTemplate AddSettingsDialog()
{
    win::DialogTemplate t;
    t.id = kDialogRes;
    t.caption = "Settings";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.size = SIZE{200, 80};
    t.controls = {{IDOK, win::ControlKind::DefPushButton, RECT{120, 40, 190, 64}, "OK"}};
    win::Resources::App().AddDialog(t);
    return t;
}
// A title that needs UTF-8 (the dash is no Latin-1 character).
const char* const kTitle = "Ansicht \xE2\x80\x93 Caf\xC3\xA9";

struct Sized {
    UINT type;
    int cx, cy;
};

class Frame : public CFrameWnd {
public:
    CStatusBar status;
    CButton pane;  // fills what the bars leave, as a view does
    std::vector<Sized> sized;
    int clicks = 0;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        static const UINT panes[] = {ID_SEPARATOR};
        if (!status.Create(this) || !status.SetIndicators(panes, 1)) return -1;
        if (!pane.Create("Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, RECT{0, 0, 10, 10}, this, kPane)) return -1;
        return 0;
    }
    void OnSize(UINT type, int cx, int cy) override
    {
        sized.push_back(Sized{type, cx, cy});
        CFrameWnd::OnSize(type, cx, cy);
    }
    void Clicked() { ++clicks; }
    void Open() {}
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CFrameWnd::GetMessageMap(),
                                         {win::on::Command(kPane, &Frame::Clicked), win::on::Command(kOpen, &Frame::Open)});
        return &map;
    }
};

// A view that notes the characters typed to it.
class KeyView : public CView {
public:
    std::string typed;
    void OnDraw(CDC*) override {}
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_CHAR) typed += static_cast<char>(wParam);
        return CView::OnWndMsg(message, wParam, lParam, result);
    }
};

// Notes what the open menu shows while the menu loop runs (its timer ticks
// inside the loop): where the display has the dropped menu, and whether
// only a title was lit after it closed.
class MenuWatcher : public CWnd {
public:
    std::string display;
    HWND frame = nullptr;
    ShownWindow dropped;
    std::vector<uint32_t> droppedKind;
    bool titleOnly = false;
    // Where it tells the input what it saw: the files "dropped" and
    // "title only".
    std::string folder;
    void OnTimer(UINT_PTR) override
    {
        const std::vector<HWND> open = win::MenuLoopPopups();
        if (!open.empty() && !dropped.id) {
            win::X11Presenter::Flush();
            const unsigned long xwindow = win::X11Presenter::XWindowOf(open.front());
            dropped = GeometryOf(display, xwindow);
            droppedKind = displaytest::PropertyItems(display, xwindow, "_NET_WM_WINDOW_TYPE");
            if (dropped.id && !folder.empty()) std::ofstream(folder + "/dropped") << "dropped";
        }
        if (open.empty() && win::MenuLoopRunning() && win::MenuBarHighlight(frame) >= 0) {
            titleOnly = true;
            if (!folder.empty()) std::ofstream(folder + "/title only") << "title only";
        }
    }
};

// A long operation's progress window: a dialog without a caption that
// belongs to the frame; its Cancel also cancels the question the operation
// waits on.
class ProgressWindow : public CDialog {
public:
    ProgressWindow() : CDialog(kProgressRes) {}
    bool cancelled = false;
    void OnCancel() override
    {
        cancelled = true;
        win::GetPrompter().CancelMessageBoxes();
    }
};

// Runs a check from the message loop every 100 ms until it returns true
// (inside a modal loop too).
class Repeating : public CWnd {
public:
    std::function<bool()> check;
    bool Start(std::function<bool()> what)
    {
        check = std::move(what);
        if (!CreateEx(0, nullptr, "repeating", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0)) return false;
        SetTimer(1, 100, nullptr);
        return true;
    }
    void OnTimer(UINT_PTR) override
    {
        if (check && check()) {
            KillTimer(1);
            check = nullptr;
        }
    }
};

std::string Xy(POINT p)
{
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

class X11WindowManagerTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"}) ASSERT_TRUE(testkit::RequireTool(tool));
        ASSERT_TRUE(display.Start(Home().file("display"), "1024x768x24")) << "Xvfb did not start";
        ASSERT_TRUE(manager.Start(display.Name(), Home().path().string())) << "openbox did not start";
        auto& res = win::Resources::App();
        res.AddString(kFrameRes, kTitle);
        res.AddMenu(kFrameRes, win::MenuTemplate{{win::MenuItemTemplate(
                                   0, "&File", 0, {win::MenuItemTemplate(kOpen, "&Open..."), win::MenuItemTemplate(kOpen + 1, "E&xit")})}});
        ASSERT_TRUE(win::AddIconPicture(res, kFrameRes, win::StandardPictureXpm(win::StandardPicture::Panorama)));
        app = std::make_unique<CWinApp>("Framer");
        ASSERT_TRUE(StartPresenter(display.Name()));
        frame = new Frame;
        ASSERT_TRUE(frame->LoadFrame(kFrameRes, WS_OVERLAPPEDWINDOW));
        app->m_pMainWnd = frame;
        frame->MoveWindow(60, 60, 640, 480);
        frame->ShowWindow(SW_SHOW);
        // Managed: inside the manager's frame, with the keyboard.
        ASSERT_TRUE(win::PumpUntil(
            [&] {
                const unsigned long x = win::X11Presenter::XFrameOf(frame->m_hWnd);
                return x && Decoration(x) != x && displaytest::KeyboardFocus(display.Name()) == x;
            },
            kPatienceMs))
            << "the window manager did not take the frame: ours " << win::X11Presenter::XFrameOf(frame->m_hWnd)
            << ", its frame " << Decoration(win::X11Presenter::XFrameOf(frame->m_hWnd)) << ", the keyboard on "
            << displaytest::KeyboardFocus(display.Name());
    }
    void TearDown() override
    {
        if (frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
        win::X11Presenter::Stop();
        app.reset();
        manager.Stop();
        WinTest::TearDown();
    }
    // The window manager's frame around one of our X windows: its ancestor
    // below the root.
    unsigned long Decoration(unsigned long xwindow) const
    {
        unsigned long at = xwindow;
        for (int depth = 0; depth < 8; ++depth) {
            const unsigned long parent = displaytest::ParentOf(display.Name(), at);
            if (!parent || displaytest::ParentOf(display.Name(), parent) == 0) return at;  // parent is the root
            at = parent;
        }
        return at;
    }
    // A point on the frame's title bar, which the manager draws above our window.
    POINT TitleBar() const
    {
        const unsigned long ours = win::X11Presenter::XFrameOf(frame->m_hWnd);
        const ShownWindow inner = GeometryOf(display.Name(), ours);
        const ShownWindow outer = GeometryOf(display.Name(), Decoration(ours));
        return POINT{inner.x + 150, (outer.y + inner.y) / 2};
    }
    testing::AssertionResult RunUntil(UserInput& input, const std::function<bool()>& done)
    {
        const bool reached = win::PumpUntil(done, kPatienceMs);
        const testkit::CommandResult result = input.Finish();
        if (result.status != 0) return testing::AssertionFailure() << "the input failed: " << result.output;
        if (!reached) return testing::AssertionFailure() << "nothing happened in time; input said: " << result.output;
        return testing::AssertionSuccess();
    }
    // The runtime's client area and the display's window for it agree: same
    // place on the screen, same size (no band of nothing beside it).
    testing::AssertionResult ClientShownAsItIs(HWND hwnd)
    {
        win::X11Presenter::Flush();
        const ShownWindow shown = GeometryOf(display.Name(), win::X11Presenter::XWindowOf(hwnd));
        const POINT origin = win::WindowSystem::Get().ClientOriginScreen(hwnd);
        const RECT client = win::WindowSystem::Get().ClientRect(hwnd);
        if (shown.x == origin.x && shown.y == origin.y && shown.width == client.right && shown.height == client.bottom)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the display shows the client area at " << shown.x << "," << shown.y << " "
                                           << shown.width << "x" << shown.height << ", the runtime has it at "
                                           << origin.x << "," << origin.y << " " << client.right << "x" << client.bottom;
    }
    std::string Xprop(unsigned long xwindow, const std::string& properties = "")
    {
        return testkit::Run("LC_ALL=C.UTF-8 DISPLAY=" + display.Name() + " xprop -id " + std::to_string(xwindow) + " " +
                            properties + " 2>&1")
            .output;
    }
    RECT WorkAreaLessDecoration(unsigned long xwindow)
    {
        const std::vector<uint32_t> extents = displaytest::PropertyItems(display.Name(), xwindow, "_NET_FRAME_EXTENTS");
        const std::vector<uint32_t> area =
            displaytest::PropertyItems(display.Name(), displaytest::RootOf(display.Name()), "_NET_WORKAREA");
        if (extents.size() != 4 || area.size() < 4) return RECT{};
        return RECT{static_cast<LONG>(area[0] + extents[0]), static_cast<LONG>(area[1] + extents[2]),
                    static_cast<LONG>(area[0] + area[2] - extents[1]), static_cast<LONG>(area[1] + area[3] - extents[3])};
    }

    VirtualDisplay display;
    displaytest::WindowManager manager;
    std::unique_ptr<CWinApp> app;
    Frame* frame = nullptr;
};

TEST_F(X11WindowManagerTest, TheDesktopReadsTheWindowsClassNamesProcessIconAndKind)
{
    const unsigned long xframe = win::X11Presenter::XFrameOf(frame->m_hWnd);
    const std::string shown = Xprop(xframe);
    EXPECT_NE(shown.find("WM_CLASS(STRING) = \"" + std::string(program_invocation_short_name) + "\", \"Framer\""),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("_NET_WM_NAME(UTF8_STRING) = \"" + std::string(kTitle) + "\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nWM_NAME(UTF8_STRING) = \"" + std::string(kTitle) + "\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())), std::string::npos) << shown;
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(shown.find("WM_CLIENT_MACHINE(STRING) = \"" + std::string(host) + "\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("Client accepts input or input focus: True"), std::string::npos) << shown;
    EXPECT_NE(shown.find("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, WM_TAKE_FOCUS"), std::string::npos) << shown;
    EXPECT_NE(shown.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << shown;

    // The icon: the frame's icon resource, one ARGB value a pixel, the
    // pictures' key colour transparent.
    RefPtr<Image> picture =
        RefPtr<Image>::adopt(win::PictureFromXpm(win::StandardPictureXpm(win::StandardPicture::Panorama)));
    ASSERT_TRUE(picture);
    const std::vector<uint32_t> icon = displaytest::PropertyItems(display.Name(), xframe, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + static_cast<size_t>(picture->GetWidth() * picture->GetHeight()));
    EXPECT_EQ(icon[0], static_cast<uint32_t>(picture->GetWidth()));
    EXPECT_EQ(icon[1], static_cast<uint32_t>(picture->GetHeight()));
    int wrong = 0, transparent = 0;
    for (int y = 0; y < picture->GetHeight(); ++y)
        for (int x = 0; x < picture->GetWidth(); ++x) {
            const unsigned char* p = picture->GetData() + y * picture->GetRowByte() + 3 * x;
            const bool key = RGB(p[2], p[1], p[0]) == win::kPictureKeyColour;
            const uint32_t expected = key ? 0u : (0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
            const uint32_t got = icon[2 + static_cast<size_t>(y * picture->GetWidth() + x)];
            wrong += key ? (got >> 24) != 0 : got != expected;
            transparent += key;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(transparent, 0) << "the picture has no transparent pixel to check";

    // A task bar finds the program's windows by its process.
    const auto found = displaytest::Xdotool(display.Name(), "search --pid " + std::to_string(getpid()));
    EXPECT_NE(found.output.find(std::to_string(xframe)), std::string::npos) << found.output;

    // A dialog belongs to its owner and says it is one.
    AddSettingsDialog();
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(kDialogRes, frame));
    dialog.ShowWindow(SW_SHOW);
    win::X11Presenter::Flush();
    const unsigned long xdialog = win::X11Presenter::XFrameOf(dialog.m_hWnd);
    ASSERT_NE(xdialog, 0u);
    const std::string owned = Xprop(xdialog, "WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE _NET_WM_NAME");
    char ownerId[32];
    std::snprintf(ownerId, sizeof ownerId, "0x%lx", xframe);
    EXPECT_NE(owned.find("WM_TRANSIENT_FOR(WINDOW): window id # " + std::string(ownerId)), std::string::npos) << owned;
    EXPECT_NE(owned.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << owned;
    EXPECT_EQ(displaytest::PropertyItems(display.Name(), xdialog, "_NET_WM_ICON"), icon) << "the owner's icon";
    dialog.DestroyWindow();
}

TEST_F(X11WindowManagerTest, MaximisedAndRestoredByItsTitleBarTheFrameTakesTheSizeTheManagerGives)
{
    const CRect before = [&] {
        CRect r;
        frame->GetWindowRect(&r);
        return r;
    }();
    const unsigned long xframe = win::X11Presenter::XFrameOf(frame->m_hWnd);
    frame->sized.clear();
    {
        UserInput input(display.Name(), "xdotool mousemove " + Xy(TitleBar()) + " click --repeat 2 --delay 80 1");
        ASSERT_TRUE(RunUntil(input, [&] {
            return frame->IsZoomed() && !frame->sized.empty() && frame->sized.back().cx > before.Width();
        }));
    }
    // The manager's size arrives after the system command's own: wait for the display to settle.
    ASSERT_TRUE(win::PumpUntil([&] { return bool(ClientShownAsItIs(frame->m_hWnd)); }, kPatienceMs))
        << ClientShownAsItIs(frame->m_hWnd);
    const RECT client = win::WindowSystem::Get().ClientRect(frame->m_hWnd);
    ASSERT_FALSE(frame->sized.empty());
    EXPECT_EQ(frame->sized.back().type, static_cast<UINT>(SIZE_MAXIMIZED));
    EXPECT_EQ(frame->sized.back().cx, client.right);
    EXPECT_EQ(frame->sized.back().cy, client.bottom);
    // The client area fills the work area inside the decoration: the status
    // bar lies along its bottom, the pane fills the rest.
    const RECT area = WorkAreaLessDecoration(xframe);
    ASSERT_GT(area.right, 0) << "the manager gave no work area or frame extents";
    CRect status, pane;
    frame->status.GetWindowRect(&status);
    frame->pane.GetWindowRect(&pane);
    EXPECT_EQ(status.bottom, area.bottom);
    EXPECT_EQ(status.right, area.right);
    EXPECT_EQ(pane.bottom, status.top);
    EXPECT_EQ(pane.right, area.right);
    EXPECT_EQ(win::WindowSystem::Get().ClientOriginScreen(frame->m_hWnd).x, area.left);

    // Again: restored to where it was.
    frame->sized.clear();
    {
        UserInput input(display.Name(), "xdotool mousemove " + Xy(TitleBar()) + " click --repeat 2 --delay 80 1");
        ASSERT_TRUE(RunUntil(input, [&] {
            CRect now;
            frame->GetWindowRect(&now);
            return !frame->IsZoomed() && now == before;
        }));
    }
    ASSERT_FALSE(frame->sized.empty());
    EXPECT_EQ(frame->sized.back().type, static_cast<UINT>(SIZE_RESTORED));
    EXPECT_TRUE(win::PumpUntil([&] { return bool(ClientShownAsItIs(frame->m_hWnd)); }, kPatienceMs))
        << ClientShownAsItIs(frame->m_hWnd);
}

TEST_F(X11WindowManagerTest, MovedByItsTitleBarItsMenuDropsUnderItsBarAndAClickAfterEscapeIsNotLost)
{
    CRect before;
    frame->GetWindowRect(&before);
    const POINT grip = TitleBar();
    {
        // The manager moves the frame by itself; the runtime hears of it as
        // it pumps, meanwhile.
        const unsigned long ours = win::X11Presenter::XFrameOf(frame->m_hWnd);
        std::string dragged;
        std::thread drag([&] {
            dragged = displaytest::DragByTitleBar(display.Name(), ours, grip,
                                                  {POINT{grip.x + 60, grip.y + 30}, POINT{grip.x + 120, grip.y + 70}});
        });
        const bool reached = win::PumpUntil(
            [&] {
                CRect now;
                frame->GetWindowRect(&now);
                return now.left == before.left + 120 && now.top == before.top + 70;
            },
            kPatienceMs);
        drag.join();
        ASSERT_EQ(dragged, "");
        ASSERT_TRUE(reached) << [&] {
            CRect now;
            frame->GetWindowRect(&now);
            const ShownWindow shown = GeometryOf(display.Name(), win::X11Presenter::XFrameOf(frame->m_hWnd));
            return "the frame moved from " + std::to_string(before.left) + "," + std::to_string(before.top) + " to " +
                   std::to_string(now.left) + "," + std::to_string(now.top) + "; the display shows it at " +
                   std::to_string(shown.x) + "," + std::to_string(shown.y) + ", grabbed at " + Xy(grip);
        }();
    }
    CRect now;
    frame->GetWindowRect(&now);
    EXPECT_EQ(now.Size(), before.Size());
    EXPECT_TRUE(ClientShownAsItIs(frame->m_hWnd));
    const RECT bar = win::MenuBarRect(frame->m_hWnd);
    const ShownWindow shownBar = GeometryOf(display.Name(), win::X11Presenter::XMenuBarOf(frame->m_hWnd));
    EXPECT_EQ(shownBar.x, bar.left);
    EXPECT_EQ(shownBar.y, bar.top);

    // File drops right under its title; Escape closes it back to the lit
    // title; a click on the pane then presses it at once.
    // Each input once the watcher has seen what the last one did (a minute
    // at most).
    MenuWatcher watcher;
    watcher.display = display.Name();
    watcher.frame = frame->m_hWnd;
    watcher.folder = Home().file("seen");
    std::filesystem::create_directories(watcher.folder);
    ASSERT_TRUE(watcher.CreateEx(0, nullptr, "watcher", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
    watcher.SetTimer(1, 100);
    const RECT file = win::MenuBarItemRect(frame->m_hWnd, 0);
    CRect pane;
    frame->pane.GetWindowRect(&pane);
    auto until = [&](const char* seen) {
        return "i=0; until [ -e '" + watcher.folder + "/" + seen +
               "' ] || [ $i -ge 1200 ]; do sleep 0.05; i=$((i+1)); done; ";
    };
    UserInput input(display.Name(), "xdotool mousemove " + Xy(CRect(file).CenterPoint()) + " click 1; " +
                                        until("dropped") + "xdotool key Escape; " + until("title only") +
                                        "xdotool mousemove " + Xy(pane.CenterPoint()) + " click 1");
    ASSERT_TRUE(RunUntil(input, [&] { return frame->clicks > 0; }));
    EXPECT_EQ(frame->clicks, 1);
    EXPECT_FALSE(win::MenuLoopRunning());
    ASSERT_NE(watcher.dropped.id, 0u) << "the menu never showed";
    EXPECT_EQ(watcher.dropped.x, file.left);
    EXPECT_EQ(watcher.dropped.y, bar.bottom) << "the menu's top is not the bar's bottom";
    EXPECT_EQ(watcher.droppedKind,
              (std::vector<uint32_t>{displaytest::AtomNumber(display.Name(), "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")}));
    EXPECT_TRUE(watcher.titleOnly) << "Escape did not go back to the lit title";
    watcher.DestroyWindow();
}

TEST_F(X11WindowManagerTest, MinimisedMaximisedAndRestoredFromTheDesktopAndByTheProgram)
{
    const unsigned long xframe = win::X11Presenter::XFrameOf(frame->m_hWnd);
    const std::string id = std::to_string(xframe);
    frame->sized.clear();
    // The desktop minimises it (the iconify button, a task bar) and brings it back.
    ASSERT_EQ(displaytest::Xdotool(display.Name(), "windowminimize " + id).status, 0);
    ASSERT_TRUE(win::PumpUntil([&] { return frame->IsIconic() != FALSE; }, kPatienceMs)) << "not minimised";
    ASSERT_FALSE(frame->sized.empty());
    EXPECT_EQ(frame->sized.back().type, static_cast<UINT>(SIZE_MINIMIZED));
    ASSERT_EQ(displaytest::Xdotool(display.Name(), "windowactivate " + id).status, 0);
    ASSERT_TRUE(win::PumpUntil([&] { return !frame->IsIconic(); }, kPatienceMs)) << "not restored";
    EXPECT_EQ(frame->sized.back().type, static_cast<UINT>(SIZE_RESTORED));

    // The program maximises, restores and minimises it: the desktop shows so.
    auto state = [&] { return Xprop(xframe, "_NET_WM_STATE WM_STATE"); };
    frame->ShowWindow(SW_MAXIMIZE);
    ASSERT_TRUE(win::PumpUntil([&] { return state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; },
                               kPatienceMs))
        << state();
    EXPECT_NE(state().find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);
    const RECT area = WorkAreaLessDecoration(xframe);
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            return win::WindowSystem::Get().ClientOriginScreen(frame->m_hWnd).y ==
                       area.top + win::kMenuHeight &&
                   bool(ClientShownAsItIs(frame->m_hWnd)) && frame->sized.back().cy + win::kMenuHeight == area.bottom - area.top;
        },
        kPatienceMs))
        << ClientShownAsItIs(frame->m_hWnd);
    EXPECT_TRUE(frame->IsZoomed());
    frame->ShowWindow(SW_RESTORE);
    ASSERT_TRUE(win::PumpUntil([&] { return state().find("_NET_WM_STATE_MAXIMIZED") == std::string::npos; },
                               kPatienceMs))
        << state();
    EXPECT_FALSE(frame->IsZoomed());
    frame->ShowWindow(SW_MINIMIZE);
    ASSERT_TRUE(win::PumpUntil([&] { return state().find("window state: Iconic") != std::string::npos; }, kPatienceMs))
        << state();
    EXPECT_TRUE(frame->IsIconic());
    frame->ShowWindow(SW_RESTORE);
    ASSERT_TRUE(win::PumpUntil([&] { return state().find("window state: Normal") != std::string::npos; }, kPatienceMs))
        << state();
}

// A question asked while a progress window shows stands above it with the
// keyboard, however the two overlap; the progress window is the manager's
// to stack (not above every window), drawn without a frame; its Cancel,
// clicked while the question is up, answers the question (No), and the
// frame has the keyboard again afterwards.
TEST_F(X11WindowManagerTest, AQuestionOverAProgressWindowStandsAboveItWithTheKeyboardAndItsCancelAnswersIt)
{
    win::DialogTemplate t;
    t.id = kProgressRes;
    t.style = WS_POPUP | WS_BORDER;
    t.size = SIZE{360, 106};
    t.controls = {{IDCANCEL, win::ControlKind::PushButton, RECT{140, 74, 220, 98}, "Cancel"}};
    win::Resources::App().AddDialog(t);
    const std::string text = "It seems that the first and the last images have overlap\n(the panorama is a loop). "
                             "Please confirm.";
    win::MessageBoxRequest request{text, "Loop", MB_YESNO};
    request.owner = frame->m_hWnd;
    // The progress window under the question's lower edge (the question
    // stands centred on the frame), its Cancel clear of it.
    CRect owner;
    frame->GetWindowRect(&owner);
    const win::MessageBoxLayout layout = win::LayoutMessageBox(request);
    ProgressWindow progress;
    ASSERT_TRUE(progress.Create(kProgressRes, frame));
    progress.SetWindowPos(nullptr, owner.CenterPoint().x - 180, owner.CenterPoint().y + layout.height / 2 - 30, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER);
    progress.ShowWindow(SW_SHOW);
    // The manager reparents the window and names its frame's extents in
    // steps of its own; both are waited for.
    unsigned long xprogress = 0;
    std::vector<uint32_t> extents;
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            xprogress = win::X11Presenter::XFrameOf(progress.m_hWnd);
            if (!xprogress || Decoration(xprogress) == xprogress) return false;
            extents = displaytest::PropertyItems(display.Name(), xprogress, "_NET_FRAME_EXTENTS");
            return !extents.empty();
        },
        kPatienceMs))
        << "the window manager does not stack the progress window";
    EXPECT_EQ(extents, (std::vector<uint32_t>{0, 0, 0, 0})) << "the manager draws a frame around the progress window";

    win::InteractivePrompter questions;
    win::SetPrompter(&questions);
    int boxPlace = -1, progressPlace = -1;
    unsigned long xbox = 0, focus = 0;
    std::unique_ptr<UserInput> click;
    Repeating watch;
    ASSERT_TRUE(watch.Start([&] {
        HWND box = nullptr;
        for (HWND top : win::WindowSystem::Get().TopLevelWindows())
            if (win::WindowSystem::Get().Find(top)->text == "Loop") box = top;
        if (!box) return false;
        win::X11Presenter::Flush();
        xbox = win::X11Presenter::XFrameOf(box);
        boxPlace = displaytest::StackingPlace(display.Name(), xbox);
        progressPlace = displaytest::StackingPlace(display.Name(), xprogress);
        focus = displaytest::KeyboardFocus(display.Name());
        if (!xbox || boxPlace <= progressPlace || focus != xbox) return false;
        // Above it, with the keyboard: the user presses the progress window's Cancel.
        const ShownWindow shown = GeometryOf(display.Name(), xprogress);
        click = std::make_unique<UserInput>(
            display.Name(), "xdotool mousemove " + Xy(POINT{shown.x + 180, shown.y + 86}) + " click 1");
        return true;
    }));
    // The question goes when Cancel answers it; a box still up at the
    // deadline (only a Cancel that leaves it reaches that) the test ends
    // itself, through the dialog and not the Cancel under test, and then
    // fails rather than hangs.
    Repeating guard;
    bool endedByGuard = false;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(kPatienceMs);
    ASSERT_TRUE(guard.Start([&] {
        if (std::chrono::steady_clock::now() < deadline) return false;
        for (HWND top : win::WindowSystem::Get().TopLevelWindows())
            if (win::WindowSystem::Get().Find(top)->text == "Loop")
                if (auto* box = dynamic_cast<CDialog*>(CWnd::FromHandle(top))) {
                    endedByGuard = true;
                    box->EndDialog(IDYES);
                }
        return true;
    }));
    int answer = 0;
    {
        testkit::HangGuard hang("the loop question over the progress window",
                                std::chrono::seconds(kPatienceMs / 1000 + 60));
        answer = win::GetPrompter().MessageBox(request);
    }
    const testkit::CommandResult clicked = click ? click->Finish() : testkit::CommandResult{};
    win::SetPrompter(&Prompter());
    EXPECT_FALSE(endedByGuard) << (progress.cancelled ? "the question stayed up after Cancel on the progress window"
                                                      : "the question was never answered")
                               << "; the test ended it after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                        start).count()
                               << " ms";
    EXPECT_GT(boxPlace, progressPlace) << "the question stands below the progress window";
    EXPECT_EQ(focus, xbox) << "the question does not have the keyboard";
    ASSERT_TRUE(click) << "the question was not seen above the progress window with the keyboard";
    EXPECT_EQ(clicked.status, 0) << clicked.output;
    EXPECT_TRUE(progress.cancelled);
    EXPECT_EQ(answer, IDNO);
    progress.DestroyWindow();
    EXPECT_TRUE(win::PumpUntil(
        [&] { return displaytest::KeyboardFocus(display.Name()) == win::X11Presenter::XFrameOf(frame->m_hWnd); },
        kPatienceMs))
        << "the keyboard is on " << displaytest::KeyboardFocus(display.Name());
}

// A message box ends a border below its buttons: a window of a fixed size
// tells the manager so, and the manager draws no sizing grips under it and
// offers neither sizing nor maximising it; a frame keeps both. A fixed
// dialog the program sizes takes that size on the display all the same.
TEST_F(X11WindowManagerTest, AMessageBoxEndsBelowItsButtonsAndAFixedDialogTakesTheSizeTheProgramGives)
{
    // What the desktop has of a managed window: the manager's frame around
    // ours (left, right, top, bottom), how far that frame reaches below ours,
    // and the actions it offers; empty until the manager has taken it in.
    struct Seen {
        std::vector<uint32_t> extents;
        int below = -1;
        std::string actions;
    };
    auto seen = [&](HWND hwnd) {
        Seen s;
        win::X11Presenter::Flush();
        const unsigned long ours = win::X11Presenter::XFrameOf(hwnd);
        if (!ours || Decoration(ours) == ours) return s;
        s.extents = displaytest::PropertyItems(display.Name(), ours, "_NET_FRAME_EXTENTS");
        s.actions = Xprop(ours, "_NET_WM_ALLOWED_ACTIONS");
        const ShownWindow inner = GeometryOf(display.Name(), ours);
        const ShownWindow outer = GeometryOf(display.Name(), Decoration(ours));
        s.below = (outer.y + outer.height) - (inner.y + inner.height);
        return s;
    };
    auto taken = [](const Seen& s) {
        return s.extents.size() == 4 && s.actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos;
    };

    win::InteractivePrompter questions;
    win::SetPrompter(&questions);
    Seen box;
    Repeating watch;
    ASSERT_TRUE(watch.Start([&] {
        for (HWND top : win::WindowSystem::Get().TopLevelWindows()) {
            if (win::WindowSystem::Get().Find(top)->text != "Blend") continue;
            box = seen(top);
            if (!taken(box)) return false;
            if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandle(top))) dialog->EndDialog(IDOK);
            return true;
        }
        return false;
    }));
    {
        testkit::HangGuard hang("the message box under the manager", std::chrono::seconds(kPatienceMs / 1000 + 60));
        win::MessageBoxRequest request{"The panorama is blended.\nSee the result?", "Blend", MB_OK};
        request.owner = frame->m_hWnd;
        win::GetPrompter().MessageBox(request);
    }
    win::SetPrompter(&Prompter());
    ASSERT_TRUE(taken(box)) << "the message box was never seen in the manager's frame";

    const win::DialogTemplate t = AddSettingsDialog();
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(kDialogRes, frame));
    dialog.ShowWindow(SW_SHOW);
    Seen settings;
    ASSERT_TRUE(win::PumpUntil([&] { return taken(settings = seen(dialog.m_hWnd)); }, kPatienceMs))
        << "the manager did not take the dialog in";
    Seen framed;
    ASSERT_TRUE(win::PumpUntil([&] { return taken(framed = seen(frame->m_hWnd)); }, kPatienceMs));

    struct Case {
        const char* what;
        const Seen& shown;
        bool fixed;
    };
    const Case cases[] = {{"the message box", box, true}, {"a dialog", settings, true}, {"the frame", framed, false}};
    for (const Case& c : cases) {
        const uint32_t side = c.shown.extents[0];
        const bool sizable = c.shown.actions.find("_NET_WM_ACTION_RESIZE") != std::string::npos;
        const bool maximizable = c.shown.actions.find("_NET_WM_ACTION_MAXIMIZE_VERT") != std::string::npos;
        if (c.fixed) {
            EXPECT_EQ(c.shown.extents[3], side) << c.what << ": the manager draws more than its border under it";
            EXPECT_EQ(c.shown.below, static_cast<int>(side)) << c.what << " does not end a border below its buttons";
            EXPECT_FALSE(sizable || maximizable) << c.what << ": " << c.shown.actions;
        } else {
            EXPECT_GT(c.shown.extents[3], side) << c.what << " lost its sizing grips";
            EXPECT_TRUE(sizable && maximizable) << c.what << ": " << c.shown.actions;
        }
    }

    // Sized by the program, the fixed dialog shows the new size, and the
    // manager leaves it so.
    CRect was;
    dialog.GetWindowRect(&was);
    dialog.SetWindowPos(nullptr, 0, 0, was.Width() + 120, was.Height() + 60, SWP_NOMOVE | SWP_NOZORDER);
    const RECT client = win::WindowSystem::Get().ClientRect(dialog.m_hWnd);
    ASSERT_EQ(client.right, t.size.cx + 120);
    EXPECT_TRUE(win::PumpUntil(
        [&] {
            win::X11Presenter::Flush();
            const ShownWindow ours = GeometryOf(display.Name(), win::X11Presenter::XFrameOf(dialog.m_hWnd));
            return ours.width == client.right && ours.height == client.bottom;
        },
        kPatienceMs))
        << "the display keeps the dialog's old size";
    CRect now;
    dialog.GetWindowRect(&now);
    EXPECT_EQ(now.Size(), CSize(was.Width() + 120, was.Height() + 60));
    EXPECT_TRUE(ClientShownAsItIs(dialog.m_hWnd)) << ClientShownAsItIs(dialog.m_hWnd);
    dialog.DestroyWindow();
}

TEST_F(X11WindowManagerTest, AWindowTheProgramOpensTakesTheKeyboardAndAClickGivesItBack)
{
    // The keyboard is on the frame's pane (a button the user pressed) when
    // the program opens a window with a view of its own.
    frame->pane.SetFocus();
    auto* browser = new CFrameWnd;
    ASSERT_TRUE(browser->Create(nullptr, "Browser", WS_POPUP | WS_OVERLAPPEDWINDOW, RECT{400, 200, 800, 500}));
    auto* view = new KeyView;
    ASSERT_TRUE(view->Create(nullptr, "keys", WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 100}, browser, kPane));
    browser->SetActiveView(view, FALSE);
    browser->RecalcLayout();
    browser->ShowWindow(SW_SHOW);
    const HWND hwnd = browser->m_hWnd;
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            const unsigned long x = win::X11Presenter::XFrameOf(hwnd);
            return x && displaytest::KeyboardFocus(display.Name()) == x;
        },
        kPatienceMs))
        << "the new window did not get the keyboard";
    EXPECT_EQ(win::WindowSystem::Get().GetActiveWindow(), hwnd);
    {
        UserInput input(display.Name(), "xdotool type abc");
        ASSERT_TRUE(RunUntil(input, [&] { return view->typed == "abc"; })) << "typed: " << view->typed;
    }
    // A click on the first frame's title gives it the keyboard back, and the
    // runtime makes it active.
    {
        UserInput input(display.Name(), "xdotool mousemove " + Xy(TitleBar()) + " click 1");
        ASSERT_TRUE(RunUntil(input, [&] {
            return win::WindowSystem::Get().GetActiveWindow() == frame->m_hWnd &&
                   displaytest::KeyboardFocus(display.Name()) == win::X11Presenter::XFrameOf(frame->m_hWnd);
        }));
    }
    browser->DestroyWindow();
}

// The test's window manager itself: one that leaves as it starts (as
// openbox does when it cannot take the display) is started again and the
// test goes on; one that always leaves fails the start with what it wrote,
// after three starts, not after a wait.
TEST(TestWindowManager, OneThatLeavesAtOnceIsStartedAgainAndOneThatAlwaysLeavesSaysWhy)
{
    for (const char* tool : {"Xvfb", "openbox"}) ASSERT_TRUE(testkit::RequireTool(tool));
    struct Case {
        const char* name;
        int leaving;  // starts the stand-in leaves before it runs openbox
        bool started;
        int starts;
    };
    for (const Case& c : {Case{"leaves once", 1, true, 2}, Case{"always leaves", 99, false, 3}}) {
        SCOPED_TRACE(c.name);
        const testkit::TempDir home;
        VirtualDisplay display;
        ASSERT_TRUE(display.Start(home.file("display"), "640x480x24")) << "Xvfb did not start";
        const std::string standIn = home.file("manager"), count = home.file("starts");
        {
            std::ofstream script(standIn);
            script << "#!/bin/sh\n"
                   << "n=$(( $(cat '" << count << "' 2>/dev/null || echo 0) + 1 ))\n"
                   << "echo $n >'" << count << "'\n"
                   << "if [ $n -le " << c.leaving << " ]; then echo \"cannot take the display ($n)\"; exit 1; fi\n"
                   << "exec openbox \"$@\"\n";
        }
        std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
        displaytest::WindowManager manager;
        const testing::AssertionResult started = manager.Start(display.Name(), home.path().string(), standIn);
        EXPECT_EQ(static_cast<bool>(started), c.started) << started.message();
        EXPECT_EQ(testkit::ReadText(count), std::to_string(c.starts) + "\n");
        if (c.started)
            EXPECT_TRUE(displaytest::ManagerTakesWindows(display.Name(), kPatienceMs));
        else
            EXPECT_NE(std::string(started.message()).find("ended) wrote: cannot take the display (3)"),
                      std::string::npos)
                << started.message();
    }
}

}  // namespace
