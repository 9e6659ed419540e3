// The program as built, on a desktop with a window manager (openbox, which
// the test starts on a virtual display of its own), driven by real X input
// (xdotool): the desktop reads the main window's class, names, process,
// machine and icon; maximised by its title bar the main frame fills the
// work area (its status bar along the bottom, the MDI client in the rest);
// moved by its title bar, its File menu drops under its menu bar; after
// Escape out of that menu a click on Load opens the image browser at once,
// and the browser takes the keyboard; the browser's place, moved by the
// user, is where the next run opens it. Then the viewer's window under the
// same manager: its class and icon, and its File menu under its bar.
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::GeometryOf;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr const char* kMainTitle = "Quorvane Fendrake - [Untitled.kzp]";

// Where things lie in the main frame, from its client area's corner (or the
// menu bar's), found by starting the program headless: it lays its windows
// out alike wherever the frame is.
struct Layout {
    POINT load{};     // the stitch bar's Load button
    RECT file{};      // the File title, from the bar's corner
};

// The X windows inside one of ours: the menu bar above the client area's.
struct FrameParts {
    ShownWindow bar, client;
};

class DesktopWindowManagerTest : public AppTest {
protected:
    Layout Probe()
    {
        Layout l;
        win::SetScreenSize(kScreenWidth, kScreenHeight);
        if (!Start()) return l;
        const HWND main = Main().m_hWnd;
        const POINT origin = win::WindowSystem::Get().ClientOriginScreen(main);
        const RECT load = win::WindowSystem::Get().WindowRectScreen(
            Main().GetStitchBar()->GetDlgItem(CStitchBar::kLoad)->m_hWnd);
        l.load = POINT{(load.left + load.right) / 2 - origin.x, (load.top + load.bottom) / 2 - origin.y};
        const RECT bar = win::MenuBarRect(main);
        const RECT file = win::MenuBarItemRect(main, 0);
        l.file = RECT{file.left - bar.left, file.top - bar.top, file.right - bar.left, file.bottom - bar.top};
        return l;
    }
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    std::string Xprop(Window window, const std::string& properties = "")
    {
        return testkit::Run("LC_ALL=C.UTF-8 DISPLAY=" + m_display.Name() + " xprop -id " + std::to_string(window) +
                            " " + properties + " 2>&1")
            .output;
    }
    // The manager's frame around one of our windows (below the root), and a
    // point on its title bar, above our window.
    Window Decoration(Window window)
    {
        Window at = window;
        for (int depth = 0; depth < 8; ++depth) {
            const Window parent = displaytest::ParentOf(m_display.Name(), at);
            if (!parent || displaytest::ParentOf(m_display.Name(), parent) == 0) return at;
            at = parent;
        }
        return at;
    }
    POINT TitleBar(Window window)
    {
        const ShownWindow inner = GeometryOf(m_display.Name(), window);
        const ShownWindow outer = GeometryOf(m_display.Name(), Decoration(window));
        return POINT{inner.x + 200, (outer.y + inner.y) / 2};
    }
    FrameParts PartsOf(Window frame)
    {
        FrameParts parts;
        xcb_connection_t* c = xcb_connect(m_display.Name().c_str(), nullptr);
        if (c && !xcb_connection_has_error(c)) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(frame)), nullptr);
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                    const ShownWindow w = GeometryOf(m_display.Name(), children[i]);
                    if (w.height == win::kMenuHeight && !parts.bar.id) parts.bar = w;
                    else if (w.height > win::kMenuHeight) parts.client = w;
                }
            }
            free(tree);
        }
        if (c) xcb_disconnect(c);
        return parts;
    }
    // The screen, or a part of it, as an image (R, G, B).
    RefPtr<Image> Shot(const std::string& name, int x, int y, int w, int h)
    {
        const std::string file = Home().file(name + ".ppm");
        const auto run = testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -crop " +
                                      std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                      std::to_string(y) + " +repage -depth 8 '" + file + "' 2>&1");
        if (run.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(file));
    }
    // The windows on the screen now that are not in `before` (a menu that dropped).
    std::vector<ShownWindow> NewWindows(const std::set<Window>& before)
    {
        std::vector<ShownWindow> fresh;
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (!before.count(w.id)) fresh.push_back(w);
        return fresh;
    }
    std::set<Window> WindowsNow()
    {
        std::set<Window> ids;
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), "")) ids.insert(w.id);
        return ids;
    }
    // File, clicked on the bar where the screen shows it: the menu that drops.
    testing::AssertionResult FileDropsUnderTheBar(Window frame, const Layout& at, const std::string& what)
    {
        const FrameParts parts = PartsOf(frame);
        if (!parts.bar.id) return testing::AssertionFailure() << what << " shows no menu bar";
        const std::set<Window> before = WindowsNow();
        const POINT file{parts.bar.x + (at.file.left + at.file.right) / 2, parts.bar.y + (at.file.top + at.file.bottom) / 2};
        Do("mousemove " + At(file) + " click 1");
        std::vector<ShownWindow> dropped;
        if (!Within(kHangGuardMs, [&] { return !(dropped = NewWindows(before)).empty(); }))
            return testing::AssertionFailure() << what << ": no menu dropped";
        const ShownWindow& menu = dropped.front();
        if (menu.y != parts.bar.y + parts.bar.height || menu.x != parts.bar.x + at.file.left)
            return testing::AssertionFailure() << what << ": the menu drops at " << menu.x << "," << menu.y
                                               << ", the bar's bottom under File is at " << parts.bar.x + at.file.left
                                               << "," << parts.bar.y + parts.bar.height;
        return testing::AssertionSuccess();
    }
    // What a task bar reads of a program's main window.
    void ExpectDesktopProperties(Window window, int pid, const std::string& instance, const std::string& klass,
                                 const std::string& title)
    {
        const std::string shown = Xprop(window);
        EXPECT_NE(shown.find("WM_CLASS(STRING) = \"" + instance + "\", \"" + klass + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("_NET_WM_NAME(UTF8_STRING) = \"" + title + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid)), std::string::npos) << shown;
        EXPECT_NE(shown.find("WM_CLIENT_MACHINE(STRING)"), std::string::npos) << shown;
        const std::vector<uint32_t> icon = displaytest::PropertyItems(m_display.Name(), window, "_NET_WM_ICON");
        ASSERT_GE(icon.size(), 2u);
        EXPECT_EQ(icon.size(), 2u + size_t{icon[0]} * icon[1]);
        EXPECT_EQ(icon[0], 32u);
        EXPECT_EQ(icon[1], 32u);
        const auto found = Do("search --pid " + std::to_string(pid));
        EXPECT_NE(found.output.find(std::to_string(window)), std::string::npos) << found.output;
    }

    displaytest::VirtualDisplay m_display;
    displaytest::WindowManager m_manager;
};

// Pixels of an R, G, B image near one colour.
int Near(const RefPtr<Image>& image, COLORREF colour)
{
    if (!image) return 0;
    int count = 0;
    for (int y = 0; y < image->GetHeight(); ++y) {
        const uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < image->GetWidth(); ++x)
            count += std::abs(row[3 * x] - GetRValue(colour)) <= 8 && std::abs(row[3 * x + 1] - GetGValue(colour)) <= 8 &&
                     std::abs(row[3 * x + 2] - GetBValue(colour)) <= 8;
    }
    return count;
}

TEST_F(DesktopWindowManagerTest, MaximisedMovedMenusFocusAndPropertiesUnderAWindowManager)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const Layout at = Probe();
    ASSERT_NE(at.load.x, 0) << "the program did not start headless";

    ASSERT_TRUE(m_display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
    fs::create_directories(Home().file("wm"));
    ASSERT_TRUE(m_manager.Start(m_display.Name(), Home().file("wm"))) << "openbox did not start";
    const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                            "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                            Home().file("run-appdata") + "' ";
    BackgroundProgram fendrake;
    ASSERT_TRUE(fendrake.Start(env + "'" FENDRAKE_PROGRAM "'", Home().file("program.log")));
    ShownWindow main;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), kMainTitle, main, kHangGuardMs));
    ASSERT_NE(Decoration(main.id), main.id) << "the window manager does not decorate the main window";

    // 4. What a desktop reads of the main window.
    ExpectDesktopProperties(main.id, fendrake.Pid(), "fendrake", "Fendrake", kMainTitle);

    // 1. Maximised by its title bar: the frame takes the work area inside
    // the decoration, its client area all of the frame below the bar.
    const std::vector<uint32_t> area =
        displaytest::PropertyItems(m_display.Name(), displaytest::RootOf(m_display.Name()), "_NET_WORKAREA");
    ASSERT_GE(area.size(), 4u);
    const ShownWindow before = GeometryOf(m_display.Name(), main.id);
    ASSERT_EQ(Do("mousemove " + At(TitleBar(main.id)) + " click --repeat 2 --delay 80 1").status, 0);
    std::vector<uint32_t> extents;
    ShownWindow maximised;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           extents = displaytest::PropertyItems(m_display.Name(), main.id, "_NET_FRAME_EXTENTS");
                           maximised = GeometryOf(m_display.Name(), main.id);
                           return extents.size() == 4 &&
                                  maximised.width == static_cast<int>(area[2] - extents[0] - extents[1]) &&
                                  maximised.height == static_cast<int>(area[3] - extents[2] - extents[3]);
                       }))
        << "not maximised: " << maximised.width << "x" << maximised.height;
    FrameParts parts;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           parts = PartsOf(main.id);
                           return parts.client.width == maximised.width &&
                                  parts.client.height == maximised.height - parts.bar.height;
                       }))
        << "the client area stays " << parts.client.width << "x" << parts.client.height << " in a frame of "
        << maximised.width << "x" << maximised.height;
    // On the screen: the status bar along the bottom of the work area, the
    // MDI client's grey over the rest of the right side (no band of black).
    const int bottom = parts.client.y + parts.client.height;
    ASSERT_EQ(bottom, static_cast<int>(area[1] + area[3] - extents[3]));
    RefPtr<Image> status, right;
    ASSERT_TRUE(Within(kHangGuardMs, [&] {
        status = Shot("status", parts.client.x + 300, bottom - 4, parts.client.width - 600, 2);
        right = Shot("right", parts.client.x + parts.client.width - 60, parts.client.y + 300, 40,
                     parts.client.height - 400);
        return Near(status, GetSysColor(COLOR_BTNFACE)) > status->GetWidth() &&
               Near(right, GetSysColor(COLOR_BTNSHADOW)) == right->GetWidth() * right->GetHeight();
    })) << "the status bar or the MDI client does not reach the work area's edges";

    // Restored by its title bar again, then moved by it.
    ASSERT_EQ(Do("mousemove " + At(TitleBar(main.id)) + " click --repeat 2 --delay 80 1").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] {
        const ShownWindow now = GeometryOf(m_display.Name(), main.id);
        return now.width == before.width && now.height == before.height;
    })) << "not restored";
    const POINT grip = TitleBar(main.id);
    ASSERT_EQ(displaytest::DragByTitleBar(m_display.Name(), main.id, grip,
                                          {POINT{grip.x + 40, grip.y + 30}, POINT{grip.x + 90, grip.y + 60}}),
              "");
    ShownWindow moved;
    ASSERT_TRUE(Within(kHangGuardMs, [&] {
        moved = GeometryOf(m_display.Name(), main.id);
        return moved.x != before.x && moved.y != before.y;
    })) << "not moved";

    // 2. File drops under its title where the bar is now.
    EXPECT_TRUE(FileDropsUnderTheBar(main.id, at, "the main frame"));

    // 3. Escape leaves the lit title; the first click on Load opens the browser.
    parts = PartsOf(main.id);
    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::ShownMenus(m_display.Name()).empty(); }))
        << "Escape did not close the menu";
    ASSERT_EQ(Do("mousemove " + At(POINT{parts.client.x + at.load.x, parts.client.y + at.load.y}) + " click 1").status,
              0);
    ShownWindow browser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs))
        << "the click on Load after Escape was lost";
    // 4. The browser takes the keyboard.
    EXPECT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == browser.id; }))
        << "the keyboard is on " << displaytest::KeyboardFocus(m_display.Name()) << ", the browser is " << browser.id;

    // The browser moved by its title bar opens there in the next run.
    const POINT browserGrip = TitleBar(browser.id);
    ASSERT_EQ(displaytest::DragByTitleBar(
                  m_display.Name(), browser.id, browserGrip,
                  {POINT{browserGrip.x - 100, browserGrip.y + 50}, POINT{browserGrip.x - 300, browserGrip.y + 150}}),
              "");
    ShownWindow browserMoved;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           browserMoved = GeometryOf(m_display.Name(), browser.id);
                           return browserMoved.x == browser.x - 300 && browserMoved.y == browser.y + 150;
                       }))
        << "the browser did not move: " << browserMoved.x << "," << browserMoved.y;
    // Closed as a person does: the main window's title clicked, Alt+F4 (the manager's key).
    const POINT title = TitleBar(main.id);
    ASSERT_TRUE(displaytest::ClickForKeyboard(m_display.Name(), main.id, title.x, title.y))
        << "a click on its title did not give the main window the keyboard";
    ASSERT_EQ(Do("key alt+F4").status, 0);
    ASSERT_TRUE(fendrake.Ended(kHangGuardMs)) << "the program did not end when its main window closed";
    BackgroundProgram again;
    ASSERT_TRUE(again.Start(env + "'" FENDRAKE_PROGRAM "'", Home().file("program-again.log")));
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), kMainTitle, main, kHangGuardMs));
    const FrameParts partsAgain = PartsOf(main.id);
    ASSERT_EQ(
        Do("mousemove " + At(POINT{partsAgain.client.x + at.load.x, partsAgain.client.y + at.load.y}) + " click 1")
            .status,
        0);
    ShownWindow reopened;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", reopened, kHangGuardMs));
    EXPECT_EQ(reopened.x, browserMoved.x);
    EXPECT_EQ(reopened.y, browserMoved.y);
    EXPECT_EQ(reopened.width, browserMoved.width);
    EXPECT_EQ(reopened.height, browserMoved.height);
    again.Stop();

    // The viewer under the same manager.
    Layout viewerAt;
    viewerAt.file = at.file;  // "&File" is the first title of both bars
    BackgroundProgram vistrel;
    ASSERT_TRUE(vistrel.Start(env + "'" VISTREL_PROGRAM "'", Home().file("viewer.log")));
    ShownWindow viewer;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Quorvane Viewer", viewer, kHangGuardMs, true));
    const std::string viewerTitle = Xprop(viewer.id, "_NET_WM_NAME");
    const size_t quote = viewerTitle.find('"');
    ASSERT_NE(quote, std::string::npos) << viewerTitle;
    ExpectDesktopProperties(viewer.id, vistrel.Pid(), fs::path(VISTREL_PROGRAM).filename().string(), "Vistrel",
                            viewerTitle.substr(quote + 1, viewerTitle.rfind('"') - quote - 1));
    EXPECT_TRUE(FileDropsUnderTheBar(viewer.id, viewerAt, "the viewer"));
}

}  // namespace
