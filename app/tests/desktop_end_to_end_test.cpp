// From photographs to a saved panorama on a screen, as a person does it:
// the program runs on a virtual display of the test's own and is driven only
// by the pointer and the keys (XTest, through xdotool). The image browser is
// opened, its folder tree walked by keyboard to a folder of four overlapping
// photographs, their thumbnails dragged onto the tray, stitched, blended and
// saved as JPEG through the file dialog; the file is read back by djpeg with
// the panorama's size. Then the viewer program opens it from its File menu
// and a drag in its view looks around.
#include "app/shell/dir_tree.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/img_board.h"
#include "app/shell/img_browser.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "app/tests/screen_pictures.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/controls/tree_ctrl.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Where the program puts what the person clicks, on a screen of the test's
// size (screen coordinates; without a window manager the display shows our
// windows where the program places them). Found by starting the program
// headless with the same screen: it lays its windows out alike.
struct Layout {
    POINT mainTop{};  // the main frame's corner on the screen: its menu bar's
    POINT load{}, stitch{}, blend{};
    POINT treeFirstRow{};
    POINT thumbnailCheck{};
    POINT boardClient{};  // the board's client corner
    POINT trayFree{};     // on the tray, beside its rows
    POINT statusBar{};    // the main frame's status bar, where a click does nothing
};

POINT Centre(HWND window)
{
    const RECT r = win::WindowSystem::Get().WindowRectScreen(window);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT ClientPoint(HWND window, POINT client)
{
    const POINT o = win::WindowSystem::Get().ClientOriginScreen(window);
    return POINT{o.x + client.x, o.y + client.y};
}

class DesktopEndToEndTest : public AppTest {
protected:
    Layout Probe()
    {
        Layout l;
        win::SetScreenSize(kScreenWidth, kScreenHeight);
        if (!Start()) return l;
        const RECT menuBar = win::MenuBarRect(Main().m_hWnd);
        l.mainTop = POINT{menuBar.left, menuBar.top};
        CStitchBar* bar = Main().GetStitchBar();
        l.load = Centre(bar->GetDlgItem(CStitchBar::kLoad)->m_hWnd);
        l.stitch = Centre(bar->GetDlgItem(CStitchBar::kStitch)->m_hWnd);
        l.blend = Centre(bar->GetDlgItem(CStitchBar::kBlend)->m_hWnd);
        // What the Load button opens.
        Manager().ShowImageTray();
        Manager().ShowImageBrowser(0, true);
        CImgBrowser* browser = Manager().GetImageBrowser();
        l.treeFirstRow = ClientPoint(browser->GetDirTree()->GetTree()->m_hWnd, POINT{50, win::kTreeRowHeight / 2});
        l.thumbnailCheck = Centre(browser->GetDirTree()->GetDlgItem(CDirTree::kThumbnailCheck)->m_hWnd);
        l.boardClient = ClientPoint(browser->GetBoard()->m_hWnd, POINT{0, 0});
        l.trayFree = ClientPoint(Manager().GetImageTray()->GetHost()->m_hWnd, POINT{200, 100});
        const RECT frame = win::WindowSystem::Get().WindowRectScreen(Main().m_hWnd);
        l.statusBar = POINT{frame.left + 300, frame.bottom - 8};
        return l;
    }

    // The screen, or a part of it, as an image (R, G, B).
    RefPtr<Image> Shot(const std::string& name, int x = 0, int y = 0, int w = kScreenWidth, int h = kScreenHeight)
    {
        const std::string file = Home().file(name + ".ppm");
        const auto run = testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -crop " +
                                      std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                      std::to_string(y) + " +repage -depth 8 '" + file + "' 2>&1");
        if (run.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(file));
    }
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    // What the screen shows and what the program said, kept beyond the
    // test's own folder for the failure message.
    std::string Evidence()
    {
        Shot("failure");
        const fs::path kept = fs::temp_directory_path() / ("fendrake_desktop_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(kept, error);
        for (const char* name : {"failure.ppm", "program.log", "viewer.log"})
            fs::copy_file(Home().file(name), kept / name, fs::copy_options::overwrite_existing, error);
        return " (the screen and the programs' output are kept in " + kept.string() + ")";
    }

    displaytest::VirtualDisplay m_display;
};

// How much two shots of one place differ: a tenth of their pixels.
bool Differs(const RefPtr<Image>& a, const RefPtr<Image>& b)
{
    return a && screen_pictures::DifferingPixels(a, b) > int64_t{a->GetWidth()} * a->GetHeight() / 10;
}

POINT Middle(const ShownWindow& w)
{
    return POINT{w.x + w.width / 2, w.y + w.height / 2};
}

bool OnScreen(const ShownWindow& w)
{
    return w.x >= 0 && w.y >= 0 && w.x + w.width <= kScreenWidth && w.y + w.height <= kScreenHeight;
}

std::set<fs::path> JpegsIn(const fs::path& folder)
{
    std::set<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".jpg") found.insert(it->path());
    return found;
}

// The width and height djpeg reads from a JPEG file, decoding all of it;
// zeros when it cannot.
std::pair<int, int> DecodedSize(const fs::path& file)
{
    const std::string decoded = file.string() + ".ppm";
    const auto run = testkit::Run("djpeg -pnm -outfile '" + decoded + "' '" + file.string() + "' 2>&1");
    const RefPtr<Image> image = run.status == 0 ? RefPtr<Image>::adopt(testkit::ReadPnm(decoded)) : RefPtr<Image>();
    std::error_code error;
    fs::remove(decoded, error);
    if (!image) return {0, 0};
    return {image->GetWidth(), image->GetHeight()};
}

TEST_F(DesktopEndToEndTest, PhotographsToASavedPanoramaAndIntoTheViewer)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "xdotool", "import", "djpeg"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const Layout at = Probe();
    ASSERT_NE(at.load.x, 0) << "the program did not start headless";

    // Four overlapping photographs of the horizon row, in a folder of their own.
    const fs::path folder = fs::path(Home().file("walk")) / "ring";
    fs::create_directories(folder);
    for (const char* name : {"P1060370.JPG", "P1060371.JPG", "P1060372.JPG", "P1060373.JPG"})
        fs::copy_file(TestData(std::string("huginsample-durlach/half/") + name), folder / name);

    ASSERT_TRUE(m_display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
    // The programs' log lines go to their output, kept with the evidence.
    const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                            "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                            Home().file("run-appdata") + "' FENDRAKE_LOG=stderr ";
    BackgroundProgram fendrake;
    ASSERT_TRUE(fendrake.Start(env + "'" FENDRAKE_PROGRAM "'", Home().file("program.log")));
    ShownWindow main;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Quorvane Fendrake - [Untitled.kzp]", main, kHangGuardMs))
        << Evidence();
    ASSERT_EQ(main.x, at.mainTop.x) << "the program is not where it was headless" << Evidence();
    ASSERT_EQ(main.y, at.mainTop.y) << Evidence();

    // Load: the image browser opens; its folder tree is walked by keyboard,
    // from the top, folder by folder: a name typed picks it, Right opens it.
    ASSERT_EQ(Do("mousemove " + At(at.load) + " click 1").status, 0);
    ShownWindow browser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs)) << Evidence();
    ASSERT_TRUE(displaytest::ClickForKeyboard(m_display.Name(), browser.id, at.treeFirstRow.x, at.treeFirstRow.y))
        << "a click in the tree did not give the browser the keyboard" << Evidence();
    ASSERT_EQ(Do("key Home").status, 0);
    // A person waits until the tree has answered before the next step: its
    // picture has changed since the keys and then holds still (reading a
    // folder can take longer than a fixed pause in a slow build).
    auto treeShot = [&] {
        return Shot("tree", browser.x, at.treeFirstRow.y - 12, at.treeFirstRow.x - browser.x + 140, 260);
    };
    auto rowsDiffer = [](const RefPtr<Image>& a, const RefPtr<Image>& b) {
        if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return true;
        int rows = 0;
        for (int y = 0; y < a->GetHeight(); ++y)
            rows += std::memcmp(a->GetData() + static_cast<size_t>(y) * a->GetRowByte(),
                                b->GetData() + static_cast<size_t>(y) * b->GetRowByte(),
                                3 * static_cast<size_t>(a->GetWidth())) != 0;
        return rows > 2;
    };
    // A name typed that is already selected changes nothing: its wait ends
    // after half a minute. Opening a folder of a few hundred folders reads
    // each of them, seconds on a busy machine in the sanitizer's build.
    auto answered = [&](const RefPtr<Image>& before, int ms) {
        RefPtr<Image> last;
        return Within(ms, [&] {
            RefPtr<Image> now = treeShot();
            const bool still = last && now && rowsDiffer(before, now) && !rowsDiffer(last, now);
            last = now;
            return still;
        });
    };
    std::vector<std::string> parts;
    for (const auto& part : folder.relative_path()) parts.push_back(part.string());
    for (size_t i = 0; i < parts.size(); ++i) {
        // Typed letters search together until a second passes without one;
        // each key is its own input, as a person's. xdotool's type takes
        // every word after it as text, so the pause is a command of its own.
        RefPtr<Image> before = treeShot();
        ASSERT_EQ(Do("type '" + parts[i] + "'").status, 0);
        ASSERT_EQ(Do("sleep 1.2").status, 0);
        answered(before, 30000);
        if (i + 1 < parts.size()) {
            before = treeShot();
            ASSERT_EQ(Do("key Right").status, 0);
            ASSERT_TRUE(answered(before, kHangGuardMs)) << "the tree did not open " << parts[i] << Evidence();
        }
    }

    // Thumbnails: marked from the first to the last with Shift, and dragged
    // onto the tray.
    ASSERT_EQ(Do("mousemove " + At(at.thumbnailCheck) + " click 1").status, 0);
    auto cell = [&](int column, int row) {
        return POINT{at.boardClient.x + column * 100 + 4 + 48, at.boardClient.y + row * 112 + 4 + 48};
    };
    const POINT first = cell(0, 0);
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] { return screen_pictures::Varied(Shot("first-cell", first.x - 40, first.y - 40, 80, 80)); }))
        << "no thumbnail shown" << Evidence();
    const int columns = std::max(1, (browser.x + browser.width - at.boardClient.x + 15) / 100);
    const POINT last = cell(3 % columns, 3 / columns);
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] { return screen_pictures::Varied(Shot("last-cell", last.x - 40, last.y - 40, 80, 80)); }))
        << "the fourth thumbnail is not shown" << Evidence();
    ASSERT_EQ(Do("mousemove " + At(first) + " click 1 keydown shift mousemove " + At(last) + " click 1 keyup shift")
                  .status,
              0);
    ASSERT_EQ(displaytest::Drag(m_display.Name(), first, {POINT{first.x + 30, first.y + 10}, at.trayFree}), "");

    // Stitch, then Blend: each shows its progress window while it runs.
    auto progressShown = [&] {
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (w.width == 360 && w.height == 106) return true;
        return false;
    };
    // The stitch runs for seconds; a blend in process may end before the
    // screen is looked at: its result shows when it is saved.
    auto runs = [&](const char* what, POINT button, bool seenRunning) {
        const auto clicked = Do("mousemove " + At(button) + " click 1");
        ASSERT_EQ(clicked.status, 0) << clicked.output;
        const bool started = Within(seenRunning ? kHangGuardMs : 3000, progressShown);
        if (seenRunning) {
            ASSERT_TRUE(started) << what << " did not start" << Evidence();
        }
        ASSERT_TRUE(Within(kHangGuardMs, [&] { return !progressShown(); })) << what << " did not end" << Evidence();
    };
    const POINT trayLeft = at.trayFree;
    ASSERT_TRUE(
        Within(kHangGuardMs,
               [&] { return screen_pictures::Varied(Shot("tray", trayLeft.x - 190, at.trayFree.y - 95, 100, 60)); }))
        << "the tray shows no thumbnail" << Evidence();
    // Blend is greyed while nothing is stitched and while the manager is
    // busy. A stitch may close its progress window between its steps: it
    // has ended when Blend is no longer greyed (a click on a greyed Blend
    // does nothing, and Save would then take the preview).
    auto blendButton = [&](const char* name) { return Shot(name, at.blend.x - 20, at.blend.y - 6, 40, 12); };
    const RefPtr<Image> blendGreyed = blendButton("blend-greyed");
    auto blendReady = [&] { return Differs(blendGreyed, blendButton("blend-ready")) && !progressShown(); };
    runs("the stitch", at.stitch, true);
    // Under load a click on Blend may come while the stitch is between its
    // steps and do nothing, and Blend then still looks ready: the program's
    // log tells that the blend has begun, and a person clicks again when it
    // has not.
    auto blendBegun = [&] {
        return testkit::ReadText(Home().file("program.log")).find("Remap_WM: enter: isBlend=1") != std::string::npos;
    };
    bool begun = false;
    for (int click = 0; click < 5 && !begun; ++click) {
        ASSERT_TRUE(Within(kHangGuardMs, blendReady)) << "the stitch did not end with Blend available" << Evidence();
        runs("the blend", at.blend, false);
        begun = Within(kHangGuardMs, blendBegun);
    }
    ASSERT_TRUE(begun) << "the blend did not start" << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, blendReady)) << "the blend did not end" << Evidence();
    ASSERT_TRUE(fendrake.Running()) << Evidence();

    // File > Save Panorama As: the chooser starts in the photographs' folder
    // with a name offered and JPEG as its type; Enter takes both, Enter again
    // takes the quality.
    const std::set<fs::path> before = JpegsIn(folder);
    ASSERT_TRUE(displaytest::ClickForKeyboard(m_display.Name(), main.id, at.statusBar.x, at.statusBar.y)) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+f", "a"))
        << "no item picked in the Alt+F menu" << Evidence();
    ShownWindow chooser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
        << "no file dialog" << Evidence();
    EXPECT_TRUE(OnScreen(chooser)) << chooser.x << "," << chooser.y << " " << chooser.width << "x" << chooser.height;
    ASSERT_EQ(Do("mousemove " + At(Middle(chooser))).status, 0);
    ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), chooser.id, "Return"))
        << "Return does not end the chooser" << Evidence();
    ShownWindow quality;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Quality", quality, kHangGuardMs))
        << "the chooser did not take the offered name" << Evidence();
    ASSERT_EQ(Do("mousemove " + At(Middle(quality))).status, 0);
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), quality.id, kHangGuardMs)) << Evidence();
    ASSERT_EQ(Do("key Return").status, 0);
    fs::path saved;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           // The program writes the folder meanwhile: a file gone is no file.
                           for (const fs::path& p : JpegsIn(folder)) {
                               std::error_code ec;
                               const auto size = fs::file_size(p, ec);
                               if (!before.count(p) && !ec && size > 0) saved = p;
                           }
                           return !saved.empty() && DecodedSize(saved).first > 0;
                       }))
        << "no panorama saved beside the photographs" << Evidence();
    EXPECT_EQ(saved.stem().string().rfind("panorama", 0), 0u) << saved;
    // djpeg reads it whole, with the panorama's size: wider than one
    // photograph (it is stitched from four), a horizon row wider than high.
    const auto [width, height] = DecodedSize(saved);
    EXPECT_GT(width, 1280) << saved << Evidence();
    EXPECT_GT(width, height) << saved;
    EXPECT_GT(height, 200) << saved;

    // Vistrel opens it from its File menu (typing "/" in GTK's chooser
    // starts a path), and a drag in its view looks around.
    BackgroundProgram vistrel;
    ASSERT_TRUE(vistrel.Start(env + "'" VISTREL_PROGRAM "'", Home().file("viewer.log")));
    ShownWindow viewer;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Quorvane Viewer", viewer, kHangGuardMs, true))
        << Evidence();
    ASSERT_EQ(Do("mousemove " + At(Middle(viewer))).status, 0);
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), viewer.id, kHangGuardMs)) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+f", "o"))
        << "no item picked in the Alt+F menu" << Evidence();
    ShownWindow open;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Open Image File", open, kHangGuardMs))
        << "no Open dialog" << Evidence();
    EXPECT_TRUE(OnScreen(open)) << open.x << "," << open.y << " " << open.width << "x" << open.height;
    // "type" takes every word after it: the keys that end the path are
    // their own input, taken after the path's.
    ASSERT_EQ(Do("mousemove " + At(Middle(open))).status, 0);
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), open.id, kHangGuardMs)) << Evidence();
    ASSERT_EQ(Do("type '" + saved.string() + "'").status, 0);
    ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), open.id, "Return"))
        << "Return does not end the chooser" << Evidence();
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), saved.filename().string(), viewer, kHangGuardMs, true))
        << "the viewer did not open the panorama" << Evidence();
    const POINT centre = Middle(viewer);
    const int side = std::min(viewer.width, viewer.height) / 3;
    auto view = [&](const char* name) { return Shot(name, centre.x - side, centre.y - side, 2 * side, 2 * side); };
    RefPtr<Image> looked;
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return screen_pictures::Varied(looked = view("viewer-before")); }))
        << "the viewer shows no picture" << Evidence();
    ASSERT_EQ(displaytest::Drag(m_display.Name(), centre,
                                {POINT{centre.x + 60, centre.y}, POINT{centre.x + 120, centre.y}}),
              "");
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Differs(looked, view("viewer-after")); }))
        << "the drag did not move the view" << Evidence();
    EXPECT_TRUE(vistrel.Running()) << Evidence();
    EXPECT_TRUE(fendrake.Running()) << Evidence();
}

}  // namespace
