// The presenter on a virtual display: a dialog shows exactly its headless
// surface (captured from the X server by ImageMagick's import), and a click
// on the X window presses the dialog's button; files dragged in by another
// program reach the window that accepts them; the wheel and the scroll
// bar's thumb scroll a list; a message box takes the keyboard and is
// answered by keys; GTK's file chooser opens over its owner in the folder of
// the path it was given and is answered by keys; a window another program
// destroys is asked to close and the program goes on.
#include "platform/win/present_x11/x11_presenter.h"

#include "platform/win/present_x11/x11_prompter.h"
#include "platform/win/window/window_system.h"

#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/scroll_bars.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"
// Last: Xlib's macros (None, DestroyAll ...) must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"
#include "platform/win/present_x11/tests/xdnd_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
// Xlib last: its macros (None, DestroyAll ...) would clash with the runtime's names.
#include "platform/win/present_x11/tests/virtual_display.h"

namespace {

// A pointer event of another client of the display, to one of our X windows.
bool SendPointer(const std::string& displayName, unsigned long xwindow, int type, int x, int y, unsigned button,
                 unsigned state, Time time = CurrentTime)
{
    Display* client = XOpenDisplay(displayName.c_str());
    if (!client) return false;
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = client;
    e.xbutton.window = xwindow;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.state = state;
    e.xbutton.same_screen = True;
    e.xbutton.time = time;
    const long mask = type == ButtonPress ? ButtonPressMask : type == ButtonRelease ? ButtonReleaseMask : PointerMotionMask;
    XSendEvent(client, xwindow, True, mask, &e);
    XSync(client, False);
    XCloseDisplay(client);
    return true;
}

// A press and release of the first button, sent to an X window by another
// client of the display.
bool SendClick(const std::string& displayName, unsigned long xwindow, int x, int y)
{
    return SendPointer(displayName, xwindow, ButtonPress, x, y, Button1, 0, 1000) &&
           SendPointer(displayName, xwindow, ButtonRelease, x, y, Button1, Button1Mask, 1050);
}

// Runs a function once, from the message loop, a moment later (or after
// `ms`: a guard that ends what hangs).
class Later : public CWnd {
public:
    std::function<void()> action;
    bool Start(std::function<void()> what, UINT ms = 5)
    {
        action = std::move(what);
        if (!CreateEx(0, nullptr, "later", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr, 0)) return false;
        SetTimer(1, ms, nullptr);
        return true;
    }
    void OnTimer(UINT_PTR) override
    {
        KillTimer(1);
        if (action) action();
        action = nullptr;
    }
};

class ClickDialog : public CDialog {
public:
    int presses = 0;
    void OnOK() override { ++presses; }  // stays open
};

class X11PresenterTest : public WinTest {};

TEST_F(X11PresenterTest, TheDisplayShowsTheSurfaceAndClicksComeBackAsInput)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("import"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";

    win::DialogTemplate t;
    t.id = 100;
    t.caption = "About Vistrel";
    t.style |= WS_VISIBLE;
    t.size = SIZE{220, 100};
    t.controls = {{IDOK, win::ControlKind::DefPushButton, RECT{130, 60, 200, 84}, "OK"},
                  {1000, win::ControlKind::Static, RECT{10, 10, 200, 30}, "Vistrel 1.0"},
                  {1001, win::ControlKind::CheckBox, RECT{10, 40, 120, 56}, "Spin"}};
    win::Resources::App().AddDialog(t);
    ClickDialog dialog;
    ASSERT_TRUE(dialog.Create(100));
    ASSERT_TRUE(StartPresenter(display.Name()));
    win::X11Presenter::Flush();
    const unsigned long xwindow = win::X11Presenter::XWindowOf(dialog.m_hWnd);
    ASSERT_NE(xwindow, 0u);

    const std::string shot = Home().file("dialog.ppm");
    // Eight bits a sample, as the surface has.
    const auto captured = testkit::Run("import -display " + display.Name() + " -window " + std::to_string(xwindow) +
                                       " -depth 8 '" + shot + "'");
    ASSERT_EQ(captured.status, 0) << captured.output;
    Image* screen = testkit::ReadPnm(shot);  // R, G, B
    Image* surface = win::CaptureWindow(dialog.m_hWnd);  // B, G, R
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(screen->GetWidth(), surface->GetWidth());
    ASSERT_EQ(screen->GetHeight(), surface->GetHeight());
    int differing = 0;
    for (int y = 0; y < surface->GetHeight(); ++y) {
        const unsigned char* a = screen->GetData() + y * screen->GetRowByte();
        const unsigned char* b = surface->GetData() + y * surface->GetRowByte();
        for (int x = 0; x < surface->GetWidth(); ++x)
            differing += (a[3 * x] != b[3 * x + 2] || a[3 * x + 1] != b[3 * x + 1] || a[3 * x + 2] != b[3 * x]) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    ReleaseImage(screen);
    ReleaseImage(surface);

    // A click on the X window where the OK button is presses it.
    ASSERT_TRUE(SendClick(display.Name(), xwindow, 165, 72));
    ASSERT_TRUE(win::PumpUntil([&] { return dialog.presses > 0; }, 5000));
    EXPECT_EQ(dialog.presses, 1);
    win::X11Presenter::Stop();
    dialog.DestroyWindow();
}

// Another program (xdotool windowclose, a session tool) destroys the X
// window of one of ours: the program goes on. Xlib's own error handler would
// end it at the next request on that window. The window is asked to close,
// as the manager's close button asks; one that stays open is shown anew.
class CloseCountingDialog : public CDialog {
public:
    int closes = 0;
    bool stayOpen = false;
    void OnCancel() override
    {
        ++closes;
        if (!stayOpen) DestroyWindow();  // a modeless window's close
    }
};

TEST_F(X11PresenterTest, AWindowDestroyedByAnotherProgramIsAskedToCloseAndTheProgramGoesOn)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";
    win::DialogTemplate t;
    t.id = 101;
    t.caption = "Blend settings";
    t.style |= WS_VISIBLE;
    t.size = SIZE{220, 100};
    t.controls = {{IDOK, win::ControlKind::DefPushButton, RECT{130, 60, 200, 84}, "OK"}};
    win::Resources::App().AddDialog(t);
    ASSERT_TRUE(StartPresenter(display.Name()));

    for (const bool stayOpen : {true, false}) {
        SCOPED_TRACE(stayOpen ? "the window stays open" : "the window closes");
        CloseCountingDialog dialog;
        dialog.stayOpen = stayOpen;
        ASSERT_TRUE(dialog.Create(101));
        win::X11Presenter::Flush();
        const unsigned long frame = win::X11Presenter::XFrameOf(dialog.m_hWnd);
        ASSERT_NE(frame, 0u);

        Display* other = XOpenDisplay(display.Name().c_str());
        ASSERT_NE(other, nullptr);
        XDestroyWindow(other, frame);
        XSync(other, False);
        XCloseDisplay(other);
        // Repaints keep going to the window meanwhile, as they would.
        dialog.Invalidate();
        ASSERT_TRUE(win::PumpUntil([&] { return dialog.closes > 0; }, 5000)) << "the window was not asked to close";
        EXPECT_EQ(dialog.closes, 1);
        if (stayOpen) {
            ASSERT_TRUE(win::PumpUntil([&] { return win::X11Presenter::XFrameOf(dialog.m_hWnd) != 0; }, 5000))
                << "the window that stayed open was not shown again";
            EXPECT_NE(win::X11Presenter::XFrameOf(dialog.m_hWnd), frame);
            dialog.DestroyWindow();
        } else {
            EXPECT_FALSE(::IsWindow(dialog.m_hWnd));
        }
        win::X11Presenter::Flush();
    }
    win::X11Presenter::Stop();
}

TEST_F(X11PresenterTest, QuestionsAreAskedOnTheDisplayAndAnsweredThere)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";
    win::SetPrompter(nullptr);  // no prompter of the program's: the presenter asks
    ASSERT_TRUE(StartPresenter(display.Name()));
    ASSERT_NE(win::InstalledPrompter(), nullptr);

    const win::MessageBoxRequest request{"Save changes to Pellicot?", "Vistrel", MB_YESNOCANCEL};
    const win::MessageBoxLayout layout = win::LayoutMessageBox(request);
    ASSERT_EQ(layout.buttons.size(), 3u);
    const RECT no = layout.buttons[1].second;
    bool clicked = false;
    Later later;
    ASSERT_TRUE(later.Start([&] {
        // The message box is on the display now: click its No button there.
        win::X11Presenter::Flush();
        for (HWND top : win::WindowSystem::Get().TopLevelWindows()) {
            if (win::WindowSystem::Get().Find(top)->text != "Vistrel") continue;
            const unsigned long xwindow = win::X11Presenter::XWindowOf(top);
            clicked = xwindow && SendClick(display.Name(), xwindow, (no.left + no.right) / 2, (no.top + no.bottom) / 2);
        }
    }));
    EXPECT_EQ(win::GetPrompter().MessageBox(request), IDNO);
    EXPECT_TRUE(clicked);
    later.DestroyWindow();
    win::X11Presenter::Stop();
    EXPECT_EQ(win::InstalledPrompter(), nullptr);
}

// Two windows overlap; the runtime has made the one below on the display
// its active, topmost window (as a click on a toolbar, a command or a new
// project does), while the display still shows the other on top. A click on
// the window the user sees goes to that window, not to the one the runtime
// keeps above it.
TEST_F(X11PresenterTest, AClickGoesToTheWindowTheDisplayShowsOnTop)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";
    win::DialogTemplate t;
    t.id = 101;
    t.caption = "Below";
    t.style |= WS_VISIBLE;
    t.size = SIZE{400, 300};
    t.controls = {{IDOK, win::ControlKind::DefPushButton, RECT{300, 250, 380, 280}, "OK"}};
    win::Resources::App().AddDialog(t);
    t.id = 102;
    t.caption = "Above";
    t.size = SIZE{220, 100};
    t.controls = {{IDOK, win::ControlKind::DefPushButton, RECT{130, 60, 200, 84}, "OK"}};
    win::Resources::App().AddDialog(t);
    ClickDialog below, above;
    ASSERT_TRUE(below.Create(101));
    ASSERT_TRUE(above.Create(102));
    below.MoveWindow(0, 0, 400, 300);
    above.MoveWindow(40, 40, 220, 100);
    ASSERT_TRUE(StartPresenter(display.Name()));
    win::X11Presenter::Flush();
    const unsigned long belowX = win::X11Presenter::XWindowOf(below.m_hWnd);
    const unsigned long aboveX = win::X11Presenter::XWindowOf(above.m_hWnd);
    ASSERT_NE(belowX, 0u);
    ASSERT_NE(aboveX, 0u);
    // On the display "Above" is on top; in the runtime "Below" is.
    Display* client = XOpenDisplay(display.Name().c_str());
    ASSERT_NE(client, nullptr);
    XRaiseWindow(client, aboveX);
    XSync(client, False);
    XCloseDisplay(client);
    win::WindowSystem::Get().SetActiveWindow(below.m_hWnd);
    ASSERT_EQ(win::WindowSystem::Get().TopLevelWindows().front(), below.m_hWnd);

    // "Above"'s OK button, which lies over "Below"'s client area.
    ASSERT_TRUE(SendClick(display.Name(), aboveX, 165, 72));
    ASSERT_TRUE(win::PumpUntil([&] { return above.presses + below.presses > 0; }, 5000));
    win::PumpPendingMessages();
    EXPECT_EQ(above.presses, 1);
    EXPECT_EQ(below.presses, 0);
    win::X11Presenter::Stop();
    above.DestroyWindow();
    below.DestroyWindow();
}

// Pumps the program's messages until `done` holds or `ms` passed (another
// thread sets it, so the wait wakes up now and then to look).
bool PumpWhile(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        win::PumpUntil(done, 20);
    }
    return true;
}

// A window that takes dropped files and writes down what it was given.
class FileWell : public CWnd {
public:
    std::vector<std::string> paths;
    CPoint at;
    int drops = 0;
    void OnDropFiles(HDROP drop) override
    {
        ++drops;
        const UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            char buffer[1024];
            DragQueryFile(drop, i, buffer, sizeof buffer);
            paths.emplace_back(buffer);
        }
        POINT p{};
        DragQueryPoint(drop, &p);
        at = p;
        DragFinish(drop);
    }
};

TEST_F(X11PresenterTest, FilesDraggedInByAnotherProgramReachTheWindowThatAcceptsThem)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";
    // Names a file manager escapes: a blank, letters beyond ASCII, a '#'.
    const std::vector<std::string> paths = {Home().file("ledge 1.jpg"), Home().file("\xC3\xBC" "ber#2.jpg")};
    // With a menu bar the frame's X window holds the bar above the client
    // area: the drop point is still counted from the client area.
    for (const bool withMenu : {false, true}) {
        SCOPED_TRACE(withMenu ? "with a menu bar" : "without a menu bar");
        CWnd frame;
        ASSERT_TRUE(frame.CreateEx(0, nullptr, "Pellicot", WS_OVERLAPPED | WS_VISIBLE, RECT{100, 80, 600, 480}, nullptr, 0));
        CMenu menu;
        if (withMenu) {
            ASSERT_TRUE(menu.CreateMenu());
            ASSERT_TRUE(menu.AppendMenu(MF_STRING, 100, "&File"));
            ASSERT_TRUE(frame.SetMenu(&menu));
        }
        FileWell well;
        ASSERT_TRUE(well.CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE, RECT{50, 40, 250, 240}, &frame, 1));
        well.DragAcceptFiles(TRUE);
        CWnd plain;
        ASSERT_TRUE(plain.CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE, RECT{300, 40, 450, 240}, &frame, 2));
        ASSERT_TRUE(StartPresenter(display.Name()));
        win::X11Presenter::Flush();
        ASSERT_NE(win::X11Presenter::XWindowOf(frame.m_hWnd), 0u);
        ASSERT_EQ(win::X11Presenter::XMenuBarOf(frame.m_hWnd) != 0, withMenu);

        auto dragTo = [&](HWND over, POINT client) {
            // The display's root coordinates: no window manager moves our windows.
            const POINT origin = win::WindowSystem::Get().ClientOriginScreen(over);
            const POINT screen{origin.x + client.x, origin.y + client.y};
            std::atomic<bool> done{false};
            xdndtest::DropResult result;
            std::thread source([&] {
                result = xdndtest::DropFiles(display.Name(), screen.x, screen.y, paths);
                done = true;
            });
            const bool ended = PumpWhile([&] { return done.load(); }, 30000);
            source.join();
            EXPECT_TRUE(ended) << "the drag did not end";
            win::PumpPendingMessages();
            return result;
        };

        // Near the well's bottom edge: counted from the frame's X window
        // instead of the client area's, the point would fall below the well.
        const xdndtest::DropResult taken = dragTo(well.m_hWnd, POINT{30, 196});
        EXPECT_TRUE(taken.accepted) << taken.why;
        EXPECT_TRUE(taken.finished) << taken.why;
        EXPECT_EQ(well.drops, 1);
        EXPECT_EQ(well.paths, paths);
        EXPECT_EQ(well.at, CPoint(30, 196));

        // Over a window that takes no files the drag is refused and nothing comes.
        const xdndtest::DropResult refused = dragTo(plain.m_hWnd, POINT{30, 20});
        EXPECT_FALSE(refused.accepted) << refused.why;
        EXPECT_FALSE(refused.finished) << refused.why;
        EXPECT_EQ(well.drops, 1);
        win::X11Presenter::Stop();
        frame.DestroyWindow();
    }
}

TEST_F(X11PresenterTest, TheWheelAndTheScrollBarsThumbOnTheDisplayScrollAList)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"))) << "Xvfb did not start";
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, "list", WS_OVERLAPPED | WS_VISIBLE, RECT{40, 40, 440, 440}, nullptr, 0));
    CListBox list;
    ASSERT_TRUE(list.Create(WS_VISIBLE, RECT{20, 20, 220, 20 + 162}, &frame, 3));
    for (int i = 0; i < 50; ++i) list.AddString(("IMG_" + std::to_string(1000 + i) + ".JPG").c_str());
    ASSERT_TRUE(StartPresenter(display.Name()));
    win::X11Presenter::Flush();
    const unsigned long xwindow = win::X11Presenter::XWindowOf(frame.m_hWnd);
    ASSERT_NE(xwindow, 0u);
    // Points of the list in the frame's X window.
    auto inFrame = [&](POINT client) {
        const POINT a = win::WindowSystem::Get().ClientOriginScreen(list.m_hWnd);
        const POINT b = win::WindowSystem::Get().ClientOriginScreen(frame.m_hWnd);
        return POINT{client.x + a.x - b.x, client.y + a.y - b.y};
    };

    const POINT middle = inFrame(POINT{60, 60});
    ASSERT_TRUE(SendPointer(display.Name(), xwindow, ButtonPress, middle.x, middle.y, 5, 0));  // wheel towards the user
    ASSERT_TRUE(SendPointer(display.Name(), xwindow, ButtonRelease, middle.x, middle.y, 5, 0));
    EXPECT_TRUE(PumpWhile([&] { return list.GetTopIndex() == 3; }, 10000)) << "top " << list.GetTopIndex();

    const POINT thumb = inFrame(win::ScrollBarPartPoint(list.m_hWnd, SB_VERT, win::ScrollBarPart::Thumb));
    ASSERT_TRUE(SendPointer(display.Name(), xwindow, ButtonPress, thumb.x, thumb.y, Button1, 0));
    for (int dy = 20; dy <= 300; dy += 40)
        ASSERT_TRUE(SendPointer(display.Name(), xwindow, MotionNotify, thumb.x, thumb.y + dy, 0, Button1Mask));
    ASSERT_TRUE(SendPointer(display.Name(), xwindow, ButtonRelease, thumb.x, thumb.y + 300, Button1, Button1Mask));
    EXPECT_TRUE(PumpWhile([&] { return list.GetTopIndex() == 40; }, 10000)) << "top " << list.GetTopIndex();
    win::X11Presenter::Stop();
    frame.DestroyWindow();
}

TEST_F(X11PresenterTest, AMessageBoxOnTheDisplayStandsOverItsOwnerTakesTheKeyboardAndIsAnsweredByKeys)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"), "1280x1024x24")) << "Xvfb did not start";
    win::SetPrompter(nullptr);  // the presenter asks
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_OVERLAPPED | WS_VISIBLE, RECT{500, 400, 1200, 900}, nullptr, 0));
    ASSERT_TRUE(StartPresenter(display.Name()));
    win::X11Presenter::Flush();

    struct Case {
        UINT type;
        const char* keys;
        int answer;
    };
    const Case cases[] = {{MB_YESNOCANCEL, "key n", IDNO},
                          {MB_YESNOCANCEL, "key Escape", IDCANCEL},
                          {MB_YESNO, "key alt+y", IDYES},
                          {MB_YESNO, "key Right Return", IDNO},
                          {MB_OK, "key Return", IDOK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        CRect box;
        testkit::CommandResult typed;
        Later later;
        ASSERT_TRUE(later.Start([&] {
            // On the screen now: where it stands, then the keys.
            win::X11Presenter::Flush();
            for (HWND top : win::WindowSystem::Get().TopLevelWindows()) {
                if (win::WindowSystem::Get().Find(top)->text == "Fendrake") box = win::WindowSystem::Get().WindowRectScreen(top);
            }
            typed = displaytest::Xdotool(display.Name(), c.keys);
        }));
        // The keys not taken, the box is ended after a while with no button
        // (the safe answer): the test fails, it does not hang.
        Later guard;
        ASSERT_TRUE(guard.Start(
            [] {
                for (HWND top : win::WindowSystem::Get().TopLevelWindows())
                    if (win::WindowSystem::Get().Find(top)->text == "Fendrake")
                        if (auto* box = dynamic_cast<CDialog*>(CWnd::FromHandle(top))) box->EndDialog(0);
            },
            120000));
        win::MessageBoxRequest request{"Do you want save change to current project file:\n   ring.kzp", "Fendrake",
                                       c.type};
        request.owner = owner.m_hWnd;
        EXPECT_EQ(win::GetPrompter().MessageBox(request), c.answer) << typed.output;
        EXPECT_EQ(typed.status, 0) << typed.output;
        EXPECT_LE(std::abs(box.CenterPoint().x - 850), 1) << "not centred on its owner";
        EXPECT_LE(std::abs(box.CenterPoint().y - 650), 1) << "not centred on its owner";
        later.DestroyWindow();
        guard.DestroyWindow();
    }
    win::X11Presenter::Stop();
    owner.DestroyWindow();
}

TEST_F(X11PresenterTest, TheFileChooserOpensOverItsOwnerInTheFolderOfAPathAndIsAnsweredByKeys)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
    namespace fs = std::filesystem;
    const std::string photos = Home().file("photos");
    fs::create_directories(photos);
    std::ofstream(photos + "/IMG_1.jpg") << "j";
    win::SetPrompter(nullptr);
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "Fendrake", WS_OVERLAPPED | WS_VISIBLE, RECT{700, 300, 1500, 900}, nullptr, 0));
    ASSERT_TRUE(StartPresenter(display.Name()));
    win::X11Presenter::Flush();

    struct Case {
        const char* keys;  // typed once the chooser is on the screen (none: "")
        const char* end;   // the key that ends it
        bool ok;
        std::string path;
    };
    const Case cases[] = {
        {"", "Return", true, photos + "/panorama.jpg"},                  // the offered name, in the photograph's folder
        {"key ctrl+a type ring", "Return", true, photos + "/ring.jpg"},  // a name typed without its extension
        {"", "Escape", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.end);
        CFileDialog dialog(FALSE, "jpg", "panorama", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           "World Map File (*.jpg)|*.jpg|World Map File (*.tif)|*.tif|QuickTime (*.mov)|*.mov||", &owner);
        dialog.m_ofn.lpstrTitle = "Save Panorama Image";
        const std::string start = photos + "/IMG_1.jpg";  // a file's path, as the program passes it
        dialog.m_ofn.lpstrInitialDir = start.c_str();
        displaytest::ShownWindow chooser;
        bool seen = false;
        testkit::CommandResult typed;
        std::thread user([&] {
            seen =
                displaytest::WaitForWindow(display.Name(), "Save Panorama Image", chooser, displaytest::kHangGuardMs);
            if (!seen) return;
            // The chooser moves over its owner once it shows: the keys go
            // once it stands there (or it never does, which fails below),
            // the key that ends it as a key of its own ("type" takes every
            // word after it).
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(displaytest::kHangGuardMs);
            while (std::chrono::steady_clock::now() < end &&
                   !(std::abs(chooser.x - std::clamp(1100 - chooser.width / 2, 0, 1600 - chooser.width)) <= 2 &&
                     std::abs(chooser.y - std::clamp(600 - chooser.height / 2, 0, 1000 - chooser.height)) <= 2))
                displaytest::WaitForWindow(display.Name(), "Save Panorama Image", chooser, 1000);
            typed.status = 0;
            if (*c.keys) typed = displaytest::Xdotool(display.Name(), c.keys);
            if (!displaytest::KeyUntilGone(display.Name(), chooser.id, c.end)) {
                typed.status = 1;
                typed.output += "the chooser stayed after " + std::string(c.end);
            }
        });
        // The keys not taken, the chooser is ended after a while (a quit
        // ends its wait): the answer is then wrong, the test does not hang.
        Later guard;
        ASSERT_TRUE(guard.Start([] { ::PostQuitMessage(0); }, 120000));
        const INT_PTR result = dialog.DoModal();
        user.join();
        guard.DestroyWindow();
        ASSERT_TRUE(seen) << "the chooser did not come up";
        const CRect shown(chooser.x, chooser.y, chooser.x + chooser.width, chooser.y + chooser.height);
        EXPECT_EQ(typed.status, 0) << typed.output;
        EXPECT_EQ(result == IDOK, c.ok);
        if (c.ok) {
            EXPECT_EQ(dialog.GetPathName(), c.path);
        }
        // Over the owner's middle as far as the screen allows, and all on it.
        const int x = std::clamp(1100 - shown.Width() / 2, 0, 1600 - shown.Width());
        const int y = std::clamp(600 - shown.Height() / 2, 0, 1000 - shown.Height());
        EXPECT_LE(std::abs(shown.left - x), 2) << shown.left << "," << shown.top << " " << shown.Width() << "x"
                                               << shown.Height();
        EXPECT_LE(std::abs(shown.top - y), 2) << shown.left << "," << shown.top;
        EXPECT_TRUE(shown.left >= 0 && shown.top >= 0 && shown.right <= 1600 && shown.bottom <= 1000);
        EXPECT_TRUE(owner.IsWindowEnabled()) << "the owner takes input again";
    }
    // The program's end closes GTK's connection without a word from GLib
    // (GTK's tooltip of the display used to go only after the display had,
    // with a critical about g_signal_handlers_disconnect_matched on standard
    // error at the end of every program that had shown the chooser).
    testing::internal::CaptureStderr();
    win::X11Presenter::Stop();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("GLib"), std::string::npos) << said;
    EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
    owner.DestroyWindow();
}

}  // namespace
