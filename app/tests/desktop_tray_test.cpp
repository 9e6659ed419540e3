// The image tray and the image browser as a person uses them on a desktop
// with a window manager (openbox, on a virtual display of the test's own),
// only by real input: keys and pointer through XTest (xdotool) and files
// dropped from another program (XDND). The browser's file list is reached
// and loaded from the keyboard alone, and so is the whole main job, on an
// installed copy (load, stitch, blend, save); after Escape from the browser
// the File menu opened, the keyboard shows in the tray and the first Tab
// moves it on; a tray of 25 photographs in a main
// window that is not maximised scrolls to its last; a tray reordered by drag
// after a stitch stitches as the same photographs stitched afresh in that
// order, without Stitch > Reset Stitching. The photographs are found on the
// screen by their tray thumbnails, made here as the program makes them.
#include "app/manager/image_loaders.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "app/tests/screen_pictures.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"
#include "platform/win/present_x11/tests/xdnd_source.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace desktop_tray_test {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

// Where the program puts what the person uses, from the corner of its main
// window's menu bar (where the window lies on the screen), found by starting
// it headless: it lays its windows out alike wherever the manager puts it.
struct Offsets {
    POINT stitch{};    // the stitch bar's Stitch button
    POINT trayFree{};  // on the empty tray, where photographs are dropped
    RECT load{}, stitchButton{}, blend{};  // the stitch bar's three picture buttons
    RECT trayEdge{};   // the tray's left margin, where its keyboard frame runs
};

POINT Plus(POINT at, POINT offset)
{
    return POINT{at.x + offset.x, at.y + offset.y};
}

// The tray's thumbnail of a photograph, as the program makes it.
RefPtr<Image> StampOf(const std::string& photo)
{
    Image* loaded = nullptr;
    if (LoadImage(photo.c_str(), &loaded) != 1 || !loaded) {
        ReleaseImage(loaded);
        return RefPtr<Image>();
    }
    RefPtr<Image> stamp = RefPtr<Image>::adopt(MakeStampImage(loaded));
    ReleaseImage(loaded);
    return stamp;
}

// Where a thumbnail shows on a screen shot (R, G, B): the middle of its
// place, {-1, -1} when it is not on the screen. A square from the middle
// of the thumbnail (clear of the number and the name written over its top)
// is looked for pixel for pixel: the tray copies thumbnails 1:1.
POINT FindThumbnail(const RefPtr<Image>& screen, const RefPtr<Image>& stamp)
{
    constexpr int kSide = 24;
    if (!screen || !stamp || stamp->GetWidth() < kSide || stamp->GetHeight() < kSide) return POINT{-1, -1};
    const int sx = (stamp->GetWidth() - kSide) / 2, sy = (stamp->GetHeight() - kSide) / 2;
    // The stamp holds blue, green, red; the shot red, green, blue.
    std::vector<uint8_t> patch(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                patch[(y * kSide + x) * 3 + c] =
                    stamp->GetData()[static_cast<size_t>(sy + y) * stamp->GetRowByte() + (sx + x) * 3 + 2 - c];
    for (int y = 0; y + kSide <= screen->GetHeight(); ++y) {
        const uint8_t* row = screen->GetData() + static_cast<size_t>(y) * screen->GetRowByte();
        for (int x = 0; x + kSide <= screen->GetWidth(); ++x) {
            if (std::memcmp(row + 3 * x, patch.data(), kSide * 3) != 0) continue;
            int same = 1;
            while (same < kSide &&
                   std::memcmp(screen->GetData() + static_cast<size_t>(y + same) * screen->GetRowByte() + 3 * x,
                               patch.data() + same * kSide * 3, kSide * 3) == 0)
                ++same;
            if (same == kSide) return POINT{x - sx + stamp->GetWidth() / 2, y - sy + stamp->GetHeight() / 2};
        }
    }
    return POINT{-1, -1};
}

// The picture in a JPEG file as djpeg decodes it, null when it cannot.
RefPtr<Image> Decoded(const fs::path& jpeg)
{
    const std::string ppm = jpeg.string() + ".ppm";
    if (testkit::Run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg.string() + "' 2>&1").status != 0)
        return RefPtr<Image>();
    return RefPtr<Image>::adopt(testkit::ReadPnm(ppm));
}

// The mean difference of two pictures of one size, per sample (0 to 255).
double MeanDifference(const RefPtr<Image>& a, const RefPtr<Image>& b)
{
    double sum = 0.0;
    for (int y = 0; y < a->GetHeight(); ++y)
        for (int x = 0; x < 3 * a->GetWidth(); ++x)
            sum += std::abs(a->GetData()[static_cast<size_t>(y) * a->GetRowByte() + x] -
                            b->GetData()[static_cast<size_t>(y) * b->GetRowByte() + x]);
    return sum / (3.0 * a->GetWidth() * a->GetHeight());
}

class DesktopTrayTest : public AppTest {
protected:
    Offsets Probe()
    {
        Offsets o;
        win::SetScreenSize(1600, 1000);
        if (!Start()) return o;
        const RECT bar = win::MenuBarRect(Main().m_hWnd);
        const RECT stitch =
            win::WindowSystem::Get().WindowRectScreen(Main().GetStitchBar()->GetDlgItem(CStitchBar::kStitch)->m_hWnd);
        o.stitch = POINT{(stitch.left + stitch.right) / 2 - bar.left, (stitch.top + stitch.bottom) / 2 - bar.top};
        auto place = [&](UINT id) {
            RECT r = win::WindowSystem::Get().WindowRectScreen(Main().GetStitchBar()->GetDlgItem(id)->m_hWnd);
            return RECT{r.left - bar.left, r.top - bar.top, r.right - bar.left, r.bottom - bar.top};
        };
        o.load = place(CStitchBar::kLoad);
        o.stitchButton = place(CStitchBar::kStitch);
        o.blend = place(CStitchBar::kBlend);
        Manager().ShowImageTray();
        const HWND hostWindow = Manager().GetImageTray()->GetHost()->m_hWnd;
        const POINT host = win::WindowSystem::Get().ClientOriginScreen(hostWindow);
        o.trayFree = POINT{host.x + 200 - bar.left, host.y + 100 - bar.top};
        const RECT hostClient = win::WindowSystem::Get().ClientRect(hostWindow);
        o.trayEdge = RECT{host.x - bar.left, host.y - bar.top, host.x + 10 - bar.left,
                          host.y + static_cast<int>(hostClient.bottom) - bar.top};
        return o;
    }
    // The desktop, and the program on it with its main window shown (not
    // maximised); false when one of them did not come.
    bool StartDesktop(const std::string& extraEnvironment = "", const std::string& program = FENDRAKE_PROGRAM)
    {
        if (!m_display.Start(Home().file("display"), "1600x1000x24")) return false;
        fs::create_directories(Home().file("wm"));
        if (!m_manager.Start(m_display.Name(), Home().file("wm"))) return false;
        const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                                "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                                Home().file("run-appdata") + "' FENDRAKE_LOG=stderr " + extraEnvironment;
        return m_program.Start(env + " '" + program + "'", Home().file("program.log")) &&
               displaytest::WaitForWindow(m_display.Name(), "Quorvane Fendrake - [Untitled.kzp]", m_main, kHangGuardMs);
    }
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    // A part of the screen given from the main window's corner.
    RefPtr<Image> Shot(const RECT& fromCorner)
    {
        const std::string shot = Home().file("part.ppm");
        const RECT r{m_main.x + fromCorner.left, m_main.y + fromCorner.top, m_main.x + fromCorner.right,
                     m_main.y + fromCorner.bottom};
        const auto taken = testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -crop " +
                                        std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
                                        "+" + std::to_string(r.left) + "+" + std::to_string(r.top) +
                                        " +repage -depth 8 '" + shot + "'");
        if (taken.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(shot));
    }
    RefPtr<Image> Screen()
    {
        const std::string shot = Home().file("screen.ppm");
        const auto taken = testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -depth 8 '" + shot + "'");
        if (taken.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(shot));
    }
    // Whether the main window's picture, having changed from `before`
    // (null: from anything), holds still: a person presses the next key
    // once the screen has shown what the last one did. A slow build may
    // take seconds to answer, and to finish what came before: a fixed
    // pause lets two keys go as one, or takes a late picture for an answer.
    bool Settled(const RefPtr<Image>& before)
    {
        const RECT whole{0, 0, m_main.width, m_main.height};
        RefPtr<Image> last;
        return Within(kHangGuardMs, [&] {
            RefPtr<Image> now = Shot(whole);
            const bool still = last && (!before || screen_pictures::DifferingPixels(before, now) != 0) &&
                               screen_pictures::DifferingPixels(last, now) == 0;
            last = now;
            return still;
        });
    }
    // A key, and the screen's answer to it.
    bool Pressed(const std::string& key)
    {
        const RefPtr<Image> before = Shot(RECT{0, 0, m_main.width, m_main.height});
        Do("key " + key);
        return Settled(before);
    }
    // The screen and the program's output kept for a failure's message.
    std::string Kept()
    {
        const fs::path kept = fs::temp_directory_path() / ("fendrake_tray_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(kept, error);
        fs::copy_file(Home().file("program.log"), kept / "program.log", fs::copy_options::overwrite_existing, error);
        testkit::Run("DISPLAY=" + m_display.Name() + " import -window root '" + (kept / "screen.png").string() + "'");
        return " (the screen and the program's output are in " + kept.string() + ")";
    }
    // Photographs of the Durlach set copied into a folder of the test's.
    std::vector<std::string> Photographs(const std::string& folder, const std::vector<int>& numbers)
    {
        std::vector<std::string> paths;
        fs::create_directories(folder);
        for (int n : numbers) {
            const std::string name = "P1060" + std::to_string(n) + ".JPG";
            fs::copy_file(TestData("huginsample-durlach/half/" + name), fs::path(folder) / name);
            paths.push_back((fs::path(folder) / name).string());
        }
        return paths;
    }
    // A file manager drags the photographs onto the tray and drops them.
    bool DropOnTray(const std::vector<std::string>& paths, const Offsets& at)
    {
        const POINT over = Plus(POINT{m_main.x, m_main.y}, at.trayFree);
        xdndtest::DropResult result;
        std::thread fileManager([&] { result = xdndtest::DropFiles(m_display.Name(), over.x, over.y, paths); });
        fileManager.join();
        return result.finished;
    }
    // The program's message box ("Fendrake") answered with Return once it
    // shows and has the keyboard (a box on a loaded machine may show before
    // the window manager gives it the keyboard); false when none showed or
    // it stayed.
    bool AnswerBox()
    {
        ShownWindow box;
        if (!displaytest::WaitForWindow(m_display.Name(), "Fendrake", box, kHangGuardMs)) return false;
        if (!displaytest::KeyboardIn(m_display.Name(), box.id, kHangGuardMs)) return false;
        // The next box may follow at once, under the same title.
        auto gone = [&] {
            for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), "Fendrake"))
                if (w.id == box.id) return false;
            return true;
        };
        return Do("key Return").status == 0 && Within(kHangGuardMs, gone);
    }
    // File > Load Images To Pellicot from the keyboard (Down six times in
    // the menu) opens the browser in the folder of the last photograph used,
    // with the keyboard in its folder tree; once its file list names the
    // files, Tab goes on to the list, Ctrl+A selects every file and Enter
    // loads them (one window's keys, taken in their order).
    testing::AssertionResult LoadEveryFileFromTheBrowser()
    {
        if (!displaytest::KeyboardIn(m_display.Name(), m_main.id, kHangGuardMs))
            return testing::AssertionFailure() << "the main window has not the keyboard";
        if (!displaytest::MenuKeys(m_display.Name(), "alt+f", "Down Down Down Down Down Down Return"))
            return testing::AssertionFailure() << "no item picked in the Alt+F menu";
        ShownWindow browser;
        if (!displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs))
            return testing::AssertionFailure() << "no Image Browser";
        if (!displaytest::KeyboardIn(m_display.Name(), browser.id, kHangGuardMs))
            return testing::AssertionFailure() << "the browser has not the keyboard";
        // The file list (the right two thirds) names the photographs once
        // the folder is read: dark letters on its white.
        const RECT list{browser.x + browser.width * 2 / 5 - m_main.x, browser.y + 10 - m_main.y,
                        browser.x + browser.width - 10 - m_main.x, browser.y + browser.height / 2 - m_main.y};
        if (!Within(kHangGuardMs, [&] { return screen_pictures::Letters(Shot(list)); }))
            return testing::AssertionFailure() << "the browser lists no file";
        if (Do("key Tab ctrl+a Return").status != 0) return testing::AssertionFailure() << "xdotool failed";
        return testing::AssertionSuccess();
    }

    displaytest::VirtualDisplay m_display;
    displaytest::WindowManager m_manager;
    BackgroundProgram m_program;
    ShownWindow m_main;
};

// The keyboard alone: File > Load Images To Pellicot opens the browser in
// the folder of the last photograph used, with the keyboard in the folder
// tree; Tab goes on to the file list, Ctrl+A selects every file and Enter
// loads them all into the tray.
TEST_F(DesktopTrayTest, TheFileListLoadsThePhotographsFromTheKeyboardAlone)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const std::vector<std::string> photos = Photographs(Home().file("walk"), {370, 371, 372, 373});
    // The person worked with these photographs before: the program's recent
    // files name the first.
    fs::create_directories(Home().file("run-config") + "/Quorvane");
    std::ofstream(Home().file("run-config") + "/Quorvane/Fendrake.ini")
        << "[Recent File List]\nFile1=" << photos[0] << "\n";
    ASSERT_TRUE(StartDesktop()) << Kept();

    ASSERT_TRUE(LoadEveryFileFromTheBrowser()) << Kept();
    std::vector<RefPtr<Image>> stamps;
    for (const std::string& photo : photos) stamps.push_back(StampOf(photo));
    size_t shown = 0;
    auto allShown = [&] {
        const RefPtr<Image> screen = Screen();
        shown = 0;
        for (const RefPtr<Image>& stamp : stamps) shown += FindThumbnail(screen, stamp).x >= 0;
        return shown == stamps.size();
    };
    EXPECT_TRUE(Within(kHangGuardMs, allShown))
        << shown << " of " << stamps.size() << " photographs reached the tray" << Kept();
}

// Whether two shots of one place differ in more than a fiftieth of their
// pixels (a button with and without the keyboard's dotted frame: about a
// thirtieth).
bool Differs(const RefPtr<Image>& a, const RefPtr<Image>& b)
{
    return a && screen_pictures::DifferingPixels(a, b) > int64_t{a->GetWidth()} * a->GetHeight() / 50;
}

// The main job without the pointer: the photographs loaded from the
// browser's file list, Escape back to the main window, Tab and F6 to the
// stitch bar, whose buttons show where the keyboard is; Enter on Stitch,
// Space on Blend, File > Save Panorama As with Enter, Enter; the saved
// panorama read back.
TEST_F(DesktopTrayTest, TheMainJobByKeyboardAlone)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "djpeg"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const std::string folder = Home().file("walk");
    const std::vector<std::string> photos = Photographs(folder, {370, 371, 372, 373});
    const Offsets at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    fs::create_directories(Home().file("run-config") + "/Quorvane");
    std::ofstream(Home().file("run-config") + "/Quorvane/Fendrake.ini")
        << "[Recent File List]\nFile1=" << photos[0] << "\n";
    // The program as a user installs it.
    const std::string installed = Home().file("installed");
    const auto install = testkit::Run("'" FENDRAKE_CMAKE_COMMAND "' --install '" FENDRAKE_BINARY_DIR "' --prefix '" +
                                      installed + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;
    ASSERT_TRUE(StartDesktop("", installed + "/bin/fendrake")) << Kept();
    const RefPtr<Image> stitchGreyed = Shot(at.stitchButton), blendGreyed = Shot(at.blend);

    ASSERT_TRUE(LoadEveryFileFromTheBrowser()) << Kept();
    // Stitch comes alive with the photographs in the tray.
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Differs(stitchGreyed, Shot(at.stitchButton)); }))
        << "the photographs did not reach the tray" << Kept();

    // Escape closes the browser and the main window has the keyboard again.
    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(
        Within(kHangGuardMs, [&] { return displaytest::ShownWindows(m_display.Name(), "Image Browser").empty(); }))
        << "Escape did not close the Image Browser" << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == m_main.id; }))
        << "the keyboard is on " << displaytest::KeyboardFocus(m_display.Name()) << ", not on the main window "
        << m_main.id << Kept();

    // Tab enters the main window's panes, F6 goes on to the next, until
    // Load shows the keyboard's frame (the screen answering each key, the
    // Load button drawn up again once the browser has gone); Tab then moves
    // it to the next button, which shows it.
    auto toLoad = [&](const char* firstKey) {
        Settled(RefPtr<Image>());
        const RefPtr<Image> plain = Shot(at.load);
        std::string key = firstKey;
        for (int i = 0; i < 6; ++i, key = "F6") {
            Pressed(key);
            if (Differs(plain, Shot(at.load))) return true;
        }
        return false;
    };
    auto tabShows = [&](const RECT& button) {
        const RefPtr<Image> before = Shot(button);
        Do("key Tab");
        return Within(kHangGuardMs, [&] { return Differs(before, Shot(button)); });
    };
    ASSERT_TRUE(toLoad("Tab")) << "Tab and F6 do not reach Load" << Kept();
    ASSERT_TRUE(tabShows(at.stitchButton)) << "Tab shows no focus on Stitch" << Kept();

    // Enter stitches; the run ends with Blend available.
    auto logHas = [&](const char* line) { return testkit::ReadText(Home().file("program.log")).find(line) != std::string::npos; };
    ASSERT_EQ(Do("key Return").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return logHas("SuperManager::DoStitching(): step"); }))
        << "Enter on Stitch did not stitch" << Kept();
    ASSERT_TRUE(
        Within(kHangGuardMs, [&] { return Differs(blendGreyed, Shot(at.blend)) && logHas("AutoStitch: leave"); }))
        << "the stitch did not end with Blend available" << Kept();

    // Back to the stitch bar (F6 past the panorama's window), Tab, Tab to
    // Blend, Space blends.
    ASSERT_TRUE(toLoad("F6")) << "F6 does not reach Load after the stitch" << Kept();
    ASSERT_TRUE(Pressed("Tab")) << "Tab from Load shows nothing" << Kept();
    ASSERT_TRUE(tabShows(at.blend)) << "Tab shows no focus on Blend" << Kept();
    ASSERT_EQ(Do("key space").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return logHas("Remap_WM: enter: isBlend=1"); }))
        << "Space on Blend did not blend" << Kept();
    auto progressShown = [&] {
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (w.width == 360 && w.height == 106) return true;
        return false;
    };
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !progressShown() && Differs(blendGreyed, Shot(at.blend)); }))
        << "the blend did not end" << Kept();

    // File > Save Panorama As: Enter takes the offered name, Enter the quality.
    ShownWindow chooser, quality;
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+f", "a")) << "no item picked in the Alt+F menu" << Kept();
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
        << "File > Save Panorama As did not ask for a name" << Kept();
    ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), chooser.id, "Return"))
        << "Return does not end the chooser" << Kept();
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Quality", quality, kHangGuardMs)) << Kept();
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), quality.id, kHangGuardMs)) << Kept();
    ASSERT_EQ(Do("key Return").status, 0);
    RefPtr<Image> saved;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           // The program writes (and removes) its files there meanwhile.
                           std::error_code ec;
                           for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                               if (it->path().extension() == ".jpg" && (saved = Decoded(it->path()))) return true;
                           return false;
                       }))
        << "no panorama saved beside the photographs" << Kept();
    // Stitched from four photographs of a horizon row: wider than one, and
    // wider than high.
    EXPECT_GT(saved->GetWidth(), 1280);
    EXPECT_GT(saved->GetWidth(), saved->GetHeight());
    EXPECT_TRUE(m_program.Running()) << Kept();
}

// File > Load Images To Pellicot from a main window with nothing open (the
// window itself holds the keyboard, showing it nowhere), then Escape: the
// keyboard is in the main window where it shows, the tray the command
// opened, its dotted frame along the tray's edge; the first Tab moves it
// on to the stitch bar's Load, which shows it, and leaves the tray.
TEST_F(DesktopTrayTest, AfterEscapeFromTheFileMenusBrowserTheKeyboardShowsAndTabMovesIt)
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const Offsets at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    const std::string installed = Home().file("installed");
    const auto install = testkit::Run("'" FENDRAKE_CMAKE_COMMAND "' --install '" FENDRAKE_BINARY_DIR "' --prefix '" +
                                      installed + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;
    ASSERT_TRUE(StartDesktop("", installed + "/bin/fendrake")) << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == m_main.id; }))
        << "the main window has not the keyboard" << Kept();
    ASSERT_TRUE(Settled(RefPtr<Image>())) << Kept();

    // Alt+F opens the File menu; the sixth item down is the command.
    ASSERT_TRUE(Pressed("alt+f")) << "Alt+F shows no menu" << Kept();
    ASSERT_EQ(Do("key Down Down Down Down Down Down Return").status, 0);
    ShownWindow browser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs)) << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == browser.id; }))
        << "the browser has not the keyboard" << Kept();

    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(
        Within(kHangGuardMs, [&] { return displaytest::ShownWindows(m_display.Name(), "Image Browser").empty(); }))
        << "Escape did not close the Image Browser" << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == m_main.id; }))
        << "the main window has not the keyboard back" << Kept();
    ASSERT_TRUE(Settled(RefPtr<Image>())) << Kept();
    const RefPtr<Image> trayWithKeyboard = Shot(at.trayEdge), loadBefore = Shot(at.load);

    // The first Tab: Load shows the keyboard, and the tray's edge no longer
    // does (so it did before).
    ASSERT_EQ(Do("key Tab").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Differs(loadBefore, Shot(at.load)); }))
        << "the first Tab after Escape shows nothing on Load" << Kept();
    ASSERT_TRUE(Settled(RefPtr<Image>())) << Kept();
    EXPECT_TRUE(Differs(trayWithKeyboard, Shot(at.trayEdge)))
        << "the tray did not show the keyboard after Escape" << Kept();
    EXPECT_TRUE(m_program.Running()) << Kept();
}

// 25 photographs dropped on the tray of a main window that is not
// maximised: the tray stays inside the window, and the wheel over it
// scrolls down to the last photograph.
TEST_F(DesktopTrayTest, ATrayOf25PhotographsScrollsToTheLastInASmallWindow)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    std::vector<int> numbers;
    for (int n = 369; n <= 393; ++n) numbers.push_back(n);
    const std::vector<std::string> photos = Photographs(Home().file("durlach"), numbers);
    const Offsets at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    ASSERT_TRUE(StartDesktop()) << Kept();

    ASSERT_TRUE(DropOnTray(photos, at)) << Kept();
    const RefPtr<Image> first = StampOf(photos.front()), last = StampOf(photos.back());
    POINT top{-1, -1};
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return (top = FindThumbnail(Screen(), first)).x >= 0; }))
        << "the first photograph is not in the tray" << Kept();
    ASSERT_LT(FindThumbnail(Screen(), last).x, 0) << "the whole tray fits: nothing to scroll" << Kept();
    // The wheel, turned towards the person over the first thumbnail, a few
    // notches at a time until the last photograph shows (or many did not).
    POINT bottom{-1, -1};
    for (int turns = 0; turns < 12 && bottom.x < 0; ++turns) {
        ASSERT_EQ(Do("mousemove " + At(top) + " click --repeat 3 --delay 100 5").status, 0);
        Within(3000, [&] { return (bottom = FindThumbnail(Screen(), last)).x >= 0; });
    }
    EXPECT_GE(bottom.x, 0) << "the last photograph is never shown" << Kept();
}

// Four photographs stitched in an order whose second pair does not
// overlap; the tray is reordered by drag so that the two that never
// overlapped the first pair come first, and stitched again: the run stops
// where that order has no overlap, with the panorama of what it placed.
// That panorama, saved, is the one the same order gives stitched afresh
// (Stitch > Reset Stitching, Stitch). Three stitch runs of four
// photographs, each answered by the person: about a minute.
TEST_F(DesktopTrayTest, ATrayReorderedByDragAfterAStitchStitchesAsThatOrderAfresh)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "djpeg"}) ASSERT_TRUE(testkit::RequireTool(tool));
    // 370 and 371 overlap, and so do 376 and 377; 371 and 376 do not, nor
    // 377 and 370.
    const std::string folder = Home().file("square");
    const std::vector<std::string> photos = Photographs(folder, {370, 371, 376, 377});
    const Offsets at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    ASSERT_TRUE(StartDesktop()) << Kept();
    ASSERT_TRUE(DropOnTray(photos, at)) << Kept();
    std::vector<RefPtr<Image>> stamps;
    for (const std::string& photo : photos) stamps.push_back(StampOf(photo));
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return FindThumbnail(Screen(), stamps.back()).x >= 0; })) << Kept();

    // Stitch: the run stops between 371 and 376, saying so, then asks for
    // markers in the pair window.
    const POINT stitch = Plus(POINT{m_main.x, m_main.y}, at.stitch);
    auto stitchUntilItStops = [&] {
        return Do("mousemove " + At(stitch) + " click 1").status == 0 && AnswerBox() && AnswerBox();
    };
    ASSERT_TRUE(stitchUntilItStops()) << "the run did not stop at the pair without overlap" << Kept();

    // View > Show Pellicot brings the tray over the pair window; 376 is
    // dragged onto the left half of 370, then 377 onto the left half of 370
    // again: 376 377 370 371.
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+v", "Return"))
        << "no item picked in the Alt+V menu" << Kept();
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           const RefPtr<Image> screen = Screen();
                           return FindThumbnail(screen, stamps[0]).x >= 0 && FindThumbnail(screen, stamps[2]).x >= 0;
                       }))
        << "the tray did not come over the pair window" << Kept();
    // A hand's drag, then the tray drawn in its new order: the moved
    // photograph left of the one it was dropped on.
    auto drag = [&](const RefPtr<Image>& moved, const RefPtr<Image>& onto) {
        const RefPtr<Image> screen = Screen();
        const POINT from = FindThumbnail(screen, moved), to = FindThumbnail(screen, onto);
        if (from.x < 0 || to.x < 0) return false;
        const POINT leftHalf{to.x - moved->GetWidth() / 4, to.y};
        const std::string dragged = displaytest::Drag(
            m_display.Name(), from, {POINT{from.x - 20, from.y + 10}, POINT{(from.x + to.x) / 2, to.y}, leftHalf});
        EXPECT_EQ(dragged, "");
        if (!dragged.empty()) return false;
        return Within(kHangGuardMs, [&] {
            const RefPtr<Image> now = Screen();
            const POINT a = FindThumbnail(now, moved), b = FindThumbnail(now, onto);
            return a.x >= 0 && b.x >= 0 && a.x < b.x;
        });
    };
    ASSERT_TRUE(drag(stamps[2], stamps[0])) << Kept();
    ASSERT_TRUE(drag(stamps[3], stamps[0])) << Kept();
    const RefPtr<Image> reordered = Screen();
    ASSERT_LT(FindThumbnail(reordered, stamps[2]).x, FindThumbnail(reordered, stamps[3]).x) << Kept();
    ASSERT_LT(FindThumbnail(reordered, stamps[3]).x, FindThumbnail(reordered, stamps[0]).x) << Kept();

    // Stitch again, without Reset Stitching: 376 and 377 are stitched, and
    // the run stops between 377 and 370. The panorama, shown by View > Show
    // panorama window, is saved by File > Save Panorama As under a name
    // typed over the offered one.
    ASSERT_TRUE(stitchUntilItStops()) << "the reordered run did not stop at 377 and 370" << Kept();
    // The menus' keys go to the main window, in their order: the panorama
    // window is shown before File's command is taken.
    auto save = [&](const std::string& name) {
        if (!displaytest::MenuKeys(m_display.Name(), "alt+v", "Down Down Down Return")) return fs::path();
        if (!displaytest::MenuKeys(m_display.Name(), "alt+f", "a")) return fs::path();
        ShownWindow chooser, quality;
        if (!displaytest::WaitForWindow(m_display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
            return fs::path();
        if (!displaytest::KeyboardIn(m_display.Name(), chooser.id, kHangGuardMs)) return fs::path();
        Do("key ctrl+a type " + name + ".jpg");
        if (!displaytest::KeyUntilGone(m_display.Name(), chooser.id, "Return")) return fs::path();
        if (!displaytest::WaitForWindow(m_display.Name(), "Image Quality", quality, kHangGuardMs)) return fs::path();
        if (!displaytest::KeyboardIn(m_display.Name(), quality.id, kHangGuardMs)) return fs::path();
        Do("key Return");
        const fs::path saved = fs::path(folder) / (name + ".jpg");
        return Within(kHangGuardMs, [&] { return static_cast<bool>(Decoded(saved)); }) ? saved : fs::path();
    };
    const fs::path afterReorder = save("reordered");
    ASSERT_FALSE(afterReorder.empty()) << "the panorama was not saved" << Kept();

    // The same order afresh: Stitch > Reset Stitching (its notice answered),
    // Stitch, saved again.
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+s", "r")) << "no item picked in the Alt+S menu" << Kept();
    ASSERT_TRUE(AnswerBox()) << "no notice of Reset Stitching" << Kept();
    ASSERT_TRUE(stitchUntilItStops()) << "the fresh run did not stop at 377 and 370" << Kept();
    const fs::path afresh = save("afresh");
    ASSERT_FALSE(afresh.empty()) << "the fresh panorama was not saved" << Kept();

    const RefPtr<Image> a = Decoded(afterReorder), b = Decoded(afresh);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->GetWidth(), b->GetWidth()) << "reordered " << a->GetWidth() << "x" << a->GetHeight() << ", afresh "
                                            << b->GetWidth() << "x" << b->GetHeight() << Kept();
    ASSERT_EQ(a->GetHeight(), b->GetHeight()) << Kept();
    EXPECT_LT(MeanDifference(a, b), 2.0) << Kept();
}

}  // namespace desktop_tray_test
