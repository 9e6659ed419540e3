// The tour maker as a person uses it on a desktop with a window manager
// (openbox, on a virtual display of the test's own), by the keyboard alone:
// keys through XTest (xdotool) to an installed copy of the program. The
// tour maker comes from the Tools menu, its "Load..." opens the image
// browser in the folder of the panorama opened last, whose file list picks
// it; Escape brings
// the keyboard back to "Load...", and Tab walks every control of the tour
// maker from there, each showing that it has the keyboard; the arrows in
// the vista strip turn the initial view, the publishing folder is typed,
// Publish asks for the page's name in a chooser that starts in that folder,
// and the tour is written there; Done closes the tour maker.
#include "app/manager/super_manager.h"
#include "app/shell/main_frame.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "app/tests/screen_pictures.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/dialogs/dialog_keys.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
#include "tour/tessiv/tour_maker_dlg.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace desktop_tour_test {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

// A control of the tour maker and its place, from the corner of the main
// window's menu bar (where the main window lies on the screen).
struct Control {
    UINT id = 0;
    RECT place{};
};

// What the probe finds, the program started headless on a screen of the
// same size: it lays its windows out alike.
struct Layout {
    RECT dialog{};
    Control title, load, strip, preview;
    // The controls Tab reaches from "Load..." around to the title, with a
    // picked panorama (Publish enabled, Preview not yet).
    std::vector<Control> cycle;
};

// Whether a place looks different to the eye in two shots of it: some of
// its pixels changed by a quarter of the scale in one colour at least.
bool Shows(const RefPtr<Image>& a, const RefPtr<Image>& b, int pixels = 4)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return false;
    int changed = 0;
    for (int y = 0; y < a->GetHeight(); ++y) {
        const uint8_t* ra = a->GetData() + static_cast<size_t>(y) * a->GetRowByte();
        const uint8_t* rb = b->GetData() + static_cast<size_t>(y) * b->GetRowByte();
        for (int x = 0; x < 3 * a->GetWidth(); x += 3)
            changed += std::abs(ra[x] - rb[x]) >= 64 || std::abs(ra[x + 1] - rb[x + 1]) >= 64 ||
                       std::abs(ra[x + 2] - rb[x + 2]) >= 64;
    }
    return changed >= pixels;
}

class DesktopTourTest : public AppTest {
protected:
    void TearDown() override
    {
        AppTest::TearDown();
        CMainFrame::SetTessivFactory(nullptr);
    }

    Layout Probe(const std::string& panorama)
    {
        Layout l;
        win::SetScreenSize(1600, 1000);
        CMainFrame::UseTourMakerLibrary();
        if (!Start()) return l;
        const RECT bar = win::MenuBarRect(Main().m_hWnd);
        auto place = [&](HWND h) {
            const RECT r = win::WindowSystem::Get().WindowRectScreen(h);
            return RECT{r.left - bar.left, r.top - bar.top, r.right - bar.left, r.bottom - bar.top};
        };
        auto* maker = dynamic_cast<PTourMakerDlg*>(Main().GetTourMaker(true));
        if (!maker) return l;
        // The panorama picked as the browser's pick hands it over.
        Manager().ShowImageBrowser(2, true);
        Manager().AddImageFrame(nullptr, panorama.c_str(), nullptr);
        auto control = [&](UINT id) { return Control{id, place(maker->GetDlgItem(id)->m_hWnd)}; };
        l.dialog = place(maker->m_hWnd);
        l.title = control(PTourMakerDlg::kTitle);
        l.load = control(PTourMakerDlg::kVistaLoad);
        l.strip = control(PTourMakerDlg::kStrip);
        l.preview = control(PTourMakerDlg::kPreview);
        for (HWND h = win::NextTabStop(maker->m_hWnd, maker->GetDlgItem(PTourMakerDlg::kVistaLoad)->m_hWnd, false);
             h && l.cycle.size() < 60;) {
            l.cycle.push_back(Control{static_cast<UINT>(CWnd::FromHandle(h)->GetDlgCtrlID()), place(h)});
            if (l.cycle.back().id == PTourMakerDlg::kTitle) break;
            h = win::NextTabStop(maker->m_hWnd, h, false);
        }
        return l;
    }
    bool StartDesktop(const std::string& program)
    {
        if (!m_display.Start(Home().file("display"), "1600x1000x24")) return false;
        fs::create_directories(Home().file("wm"));
        if (!m_manager.Start(m_display.Name(), Home().file("wm"))) return false;
        const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                                "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                                Home().file("run-appdata") + "' FENDRAKE_LOG=stderr ";
        return m_program.Start(env + " '" + program + "'", Home().file("program.log")) &&
               displaytest::WaitForWindow(m_display.Name(), "Quorvane Fendrake - [Untitled.kzp]", m_main, kHangGuardMs);
    }
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    // Whether the display gives the keyboard to `window` (or a window in
    // it) within the hang guard: keys sent before would reach another.
    bool KeyboardIn(Window window) { return displaytest::KeyboardIn(m_display.Name(), window, kHangGuardMs); }
    // A part of the screen: a place given from the main window's corner, or
    // (`screen`) in screen coordinates.
    RefPtr<Image> Shot(const RECT& r, bool screen = false)
    {
        const int x = screen ? r.left : m_main.x + r.left, y = screen ? r.top : m_main.y + r.top;
        const std::string file = Home().file("part.ppm");
        const auto taken =
            testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -crop " +
                         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                         std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 '" + file + "'");
        if (taken.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(file));
    }
    // A control's place with a margin of two pixels, where a frame round it
    // shows too.
    static RECT Around(const RECT& r) { return RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2}; }
    // A key, then the time the program takes to answer it: `place` changes
    // to the eye. False when it did not within the hang guard.
    bool KeyChanges(const std::string& key, const RECT& place)
    {
        const RefPtr<Image> before = Shot(place);
        if (Do("key " + key).status != 0) return false;
        return Within(kHangGuardMs, [&] { return Shows(before, Shot(place)); });
    }
    // Typed text, then the time the program takes to show it: `place`
    // changes to the eye.
    bool TypedShows(const std::string& text, const RECT& place)
    {
        const RefPtr<Image> before = Shot(place);
        if (Do("type '" + text + "'").status != 0) return false;
        return Within(kHangGuardMs, [&] { return Shows(before, Shot(place)); });
    }
    // The screen and the program's output kept for a failure's message.
    std::string Kept()
    {
        const fs::path kept = fs::temp_directory_path() / ("fendrake_tour_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(kept, error);
        fs::copy_file(Home().file("program.log"), kept / "program.log", fs::copy_options::overwrite_existing, error);
        testkit::Run("DISPLAY=" + m_display.Name() + " import -window root '" + (kept / "screen.png").string() + "'");
        return " (the screen and the program's output are in " + kept.string() + ")";
    }

    displaytest::VirtualDisplay m_display;
    displaytest::WindowManager m_manager;
    BackgroundProgram m_program;
    ShownWindow m_main;
};

std::string NameOf(UINT id)
{
    using D = PTourMakerDlg;
    switch (id) {
    case D::kTitle: return "the title";
    case D::kShowTitle: return "Show in Web Page";
    case D::kVistaLoad: return "the vista's Load...";
    case D::kStrip: return "the vista strip";
    case D::kPageWidth: return "the page width";
    case D::kPageHeight: return "the page height";
    case D::kSpinSpeed: return "the spin speed";
    case D::kFieldOfView: return "the field of view";
    case D::kSoundLoad: return "the sound's Load...";
    case D::kFolder: return "the publishing folder";
    case D::kPageFile: return "the page file's ...";
    case D::kPageName: return "the page name";
    case D::kHigh:
    case D::kMedium:
    case D::kLow: return "the image quality";
    case D::kViewerKind: return "the viewer kind";
    case D::kPublish: return "publish";
    case D::kPreview: return "Preview";
    case D::kTitleColor: return "the title colour";
    case D::kTitleFont: return "Font...";
    case D::kBarColor: return "the control bar colour";
    case D::kNoColor: return "no color";
    case D::kPageColor: return "the page background colour";
    case D::kSaveConfig: return "Save Configuration";
    case D::kDone: return "Done";
    default: return "control " + std::to_string(id);
    }
}

// A published number of the viewer's parameters, "<name>n</name>".
int Parameter(const std::string& text, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("<" + name + ">(-?[0-9]+)"))) return -9999;
    return std::stoi(m[1]);
}

TEST_F(DesktopTourTest, TourByKeyboardAlone)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    using D = PTourMakerDlg;
    // A panorama of a hill with its descriptor, in a folder of its own; the
    // tours go to another, which the person types.
    const fs::path pictures = fs::path(Home().file("walk")) / "pictures";
    fs::create_directories(pictures);
    const std::string panorama =
        WritePanoramaFile(TestData("daeyun-image-stitching/hill_1.JPG"), (pictures / "hill.jpg").string(), 800);
    const fs::path tours = fs::path(Home().file("walk")) / "tours";
    fs::create_directories(tours);
    const Layout at = Probe(panorama);
    ASSERT_GT(at.cycle.size(), 10u) << "the tour maker did not open headless";
    // The program as a user installs it: a program folder of its own.
    const std::string installed = Home().file("installed");
    const auto install = testkit::Run("'" FENDRAKE_CMAKE_COMMAND "' --install '" FENDRAKE_BINARY_DIR "' --prefix '" +
                                      installed + "' 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;
    // The person opened the panorama before: the program's recent files name it.
    fs::create_directories(Home().file("run-config") + "/Quorvane");
    std::ofstream(Home().file("run-config") + "/Quorvane/Fendrake.ini")
        << "[Recent File List]\nFile1=" << panorama << "\n";
    ASSERT_TRUE(StartDesktop(installed + "/bin/fendrake")) << Kept();

    // Tools > Create Web Virtual Tour (the menu's first item); the keyboard
    // starts in the title.
    const RefPtr<Image> noDialog = Shot(at.dialog);
    ASSERT_TRUE(KeyboardIn(m_main.id)) << "the main window has not the keyboard" << Kept();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+t", "Return"))
        << "no item picked in the Alt+T menu" << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Shows(noDialog, Shot(at.dialog), 1000); }))
        << "no tour maker" << Kept();
    ASSERT_TRUE(TypedShows("Hill Tour", at.title.place)) << "the title does not show what was typed" << Kept();
    ASSERT_TRUE(KeyChanges("Tab", Around(at.title.place))) << "Tab does not leave the title" << Kept();
    ASSERT_TRUE(KeyChanges("Tab", Around(at.load.place))) << "Tab shows no focus on Load..." << Kept();
    const RefPtr<Image> loadWithKeyboard = Shot(Around(at.load.place));

    // Enter on Load... opens the browser in the folder of the panorama the
    // person opened last, with the keyboard in its folder tree; Tab goes on
    // to the file list, Ctrl+A and Enter pick the panorama.
    ASSERT_EQ(Do("key Return").status, 0);
    ShownWindow browser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs)) << Kept();
    ASSERT_TRUE(KeyboardIn(browser.id)) << "the browser has not the keyboard" << Kept();
    // The file list (the right two thirds) names the panorama once the
    // folder is read: dark letters on its white.
    const RECT list{browser.x + browser.width * 2 / 5, browser.y + 10, browser.x + browser.width - 10,
                    browser.y + browser.height / 2};
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return screen_pictures::Letters(Shot(list, true)); }))
        << "the browser lists no file" << Kept();
    // One window's keys, taken in their order.
    ASSERT_EQ(Do("key Tab ctrl+a Return").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return screen_pictures::Varied(Shot(at.strip.place)); }))
        << "the picked panorama is not in the tour's strip" << Kept();

    // Escape closes the browser and the keyboard is on Load... again.
    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(
        Within(kHangGuardMs, [&] { return displaytest::ShownWindows(m_display.Name(), "Image Browser").empty(); }))
        << "Escape did not close the Image Browser" << Kept();
    ASSERT_TRUE(KeyboardIn(m_main.id)) << "the main window has not the keyboard back" << Kept();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !Shows(loadWithKeyboard, Shot(Around(at.load.place)), 1); }))
        << "the keyboard did not come back to Load..." << Kept();

    // Tab around the tour maker: every control shows that it has the
    // keyboard. On the way: the arrows turn the initial view to the right,
    // the folder is typed, Publish asks for the page's name (none given
    // yet) and writes the tour; Preview then joins the walk; Done ends it.
    std::vector<Control> walk = at.cycle;
    walk.pop_back();  // the title again
    bool published = false;
    for (size_t i = 0; i < walk.size(); ++i) {
        const Control& c = walk[i];
        ASSERT_TRUE(KeyChanges("Tab", Around(c.place))) << "Tab shows no focus on " << NameOf(c.id) << Kept();
        if (c.id == D::kStrip) {
            ASSERT_TRUE(KeyChanges("Right", Around(at.strip.place))) << "Right does not move the marker" << Kept();
            ASSERT_TRUE(KeyChanges("Right", Around(at.strip.place))) << Kept();
        } else if (c.id == D::kFolder) {
            ASSERT_EQ(Do("type '" + tours.string() + "'").status, 0);
        } else if (c.id == D::kPublish) {
            const RefPtr<Image> previewGreyed = Shot(at.preview.place);
            ASSERT_EQ(Do("key Return").status, 0);
            ShownWindow chooser;
            ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Create web htm File", chooser, kHangGuardMs))
                << "Publish without a page name did not ask for it" << Kept();
            // The name alone: the chooser is in the folder typed in the tour
            // maker. ("type" takes every word after it: Return is its own
            // input.)
            ASSERT_TRUE(KeyboardIn(chooser.id)) << "the chooser has not the keyboard" << Kept();
            ASSERT_EQ(Do("type hilltour").status, 0);
            ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), chooser.id, "Return"))
                << "Return does not end the chooser" << Kept();
            ASSERT_TRUE(Within(kHangGuardMs,
                               [&] {
                                   return fs::exists(tours / "StitcherStarterPage_Flash_hilltour.htm") &&
                                          fs::exists(tours / "hilltour.htm") &&
                                          fs::exists(tours / "data_hilltour" / "QuorvaneTour_flash_prms.dat");
                               }))
                << "no tour written in " << tours << Kept();
            // The publish has ended when Preview is no longer greyed.
            ASSERT_TRUE(Within(kHangGuardMs, [&] { return Shows(previewGreyed, Shot(at.preview.place)); }))
                << "Preview did not come alive after the publish" << Kept();
            ASSERT_TRUE(KeyboardIn(m_main.id)) << "the main window has not the keyboard back" << Kept();
            published = true;
            // Preview comes alive after a publish: the next stop.
            if (i + 1 < walk.size() && walk[i + 1].id != D::kPreview) walk.insert(walk.begin() + i + 1, at.preview);
        } else if (c.id == D::kDone) {
            ASSERT_EQ(Do("key Return").status, 0);
        }
    }
    ASSERT_TRUE(published) << "the walk did not reach publish";
    EXPECT_TRUE(Within(kHangGuardMs, [&] { return !Shows(noDialog, Shot(at.dialog), 1000); }))
        << "Done did not close the tour maker" << Kept();

    // The tour as written: the title, and the initial view turned right.
    // The picture (400 x 300 on a sphere 800 wide, from its top-left
    // corner) spans pan -180 to 0; its middle, pan -90, would be the view
    // without the arrows. Two steps of a twentieth of the half width (90
    // degrees) turn it 9 degrees right; the tilt stays at the middle row,
    // 50 rows of 800 / 360 degrees above the equator: 22.5, written whole.
    EXPECT_NE(testkit::ReadText(tours / "hilltour.htm").find("Hill Tour"), std::string::npos);
    const std::string parameters = testkit::ReadText(tours / "data_hilltour" / "QuorvaneTour_flash_prms.dat");
    EXPECT_EQ(Parameter(parameters, "pan"), -81) << "the arrows did not turn the initial view";
    EXPECT_EQ(Parameter(parameters, "tilt"), 22);
    EXPECT_TRUE(m_program.Running()) << Kept();
}

}  // namespace desktop_tour_test
