// The questions of the main job in a person's hands, on a desktop with a
// window manager (openbox on the test's own virtual display), by real X
// input only (xdotool, and files dropped as a file manager drops them):
// nine horizon photographs stitched without Loop end in the loop question,
// which stands above the progress window with the keyboard and is answered
// by a key and by a click, and which Cancel in the progress window answers
// too, the program idle afterwards with Escape, Return and Alt+Tab working;
// F1 at the marker box and Help > Launch help manual open the help's pages
// in the desktop's browser (a stand-in xdg-open that notes what it is
// given), and say why when that opener fails, at once or seconds later;
// and the QuickTime save dialog's OK writes the movie.
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/present_x11/x11_prompter.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"
#include "platform/win/present_x11/tests/xdnd_source.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace desktop_questions_test {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr const char* kMainTitle = "Quorvane Fendrake";  // and the project's or the picture's name
// The program's questions carry its name as their caption.
constexpr const char* kQuestionTitle = "Fendrake";
constexpr const char* kLoopQuestion =
    "It seems that the first and the last images have overlap\n(the panorama is a loop). Please confirm.";
// The progress window of long operations, found by its size.
constexpr int kProgressWidth = 360, kProgressHeight = 106;

// Where the program puts what the person clicks, from the main window's
// corner (its menu bar's), found by starting it headless on a screen of the
// display's size: it lays its windows out alike.
struct Layout {
    POINT load{}, stitch{};
    POINT trayFree{};   // on the tray, beside its rows
    POINT statusBar{};  // the main window's status bar, where a click does nothing
};

class DesktopQuestionsTest : public AppTest {
protected:
    Layout Probe()
    {
        Layout l;
        win::SetScreenSize(kScreenWidth, kScreenHeight);
        if (!Start()) return l;
        const RECT bar = win::MenuBarRect(Main().m_hWnd);
        auto fromCorner = [&](POINT p) { return POINT{p.x - bar.left, p.y - bar.top}; };
        auto button = [&](UINT id) {
            const RECT r = win::WindowSystem::Get().WindowRectScreen(Main().GetStitchBar()->GetDlgItem(id)->m_hWnd);
            return fromCorner(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        };
        l.load = button(CStitchBar::kLoad);
        l.stitch = button(CStitchBar::kStitch);
        const POINT client = win::WindowSystem::Get().ClientOriginScreen(Main().m_hWnd);
        RECT area{};
        Main().GetClientRect(&area);
        l.statusBar = fromCorner(POINT{client.x + 300, client.y + area.bottom - 8});
        Manager().ShowImageTray();
        const POINT tray = win::WindowSystem::Get().ClientOriginScreen(Manager().GetImageTray()->GetHost()->m_hWnd);
        l.trayFree = fromCorner(POINT{tray.x + 200, tray.y + 100});
        return l;
    }

    // The display with openbox, and the program on it: its questions' help
    // and pages go to a stand-in xdg-open first on its path, which notes
    // each address it is given, a line each.
    void StartDesktop(const std::string& arguments = "")
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
        ASSERT_TRUE(m_display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
        fs::create_directories(Home().file("wm"));
        ASSERT_TRUE(m_manager.Start(m_display.Name(), Home().file("wm"))) << "openbox did not start";
        const std::string bin = Home().file("bin");
        fs::create_directories(bin);
        {
            std::ofstream opener(bin + "/xdg-open");
            opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << Home().file("opened.txt") << "'\n";
            if (m_openerFailsLate)
                opener << "sleep 3\ni=0\nwhile [ ! -e '" << Home().file("opener-may-end")
                       << "' ] && [ $i -lt 6000 ]; do "
                       << "sleep 0.05; i=$((i+1)); done\n";
            opener << "exit " << m_openerStatus << "\n";
        }
        fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                                "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                                Home().file("run-appdata") + "' FENDRAKE_LOG=stderr PATH='" + bin + ":" +
                                (path ? path : "/usr/bin:/bin") + "' ";
        ASSERT_TRUE(m_program.Start(env + "'" FENDRAKE_PROGRAM "' " + arguments, Home().file("program.log")));
        ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), kMainTitle, m_main, kHangGuardMs, true)) << Evidence();
        // Where the window manager has put it, once it has taken it into a
        // frame of its own.
        const Window root = displaytest::RootOf(m_display.Name());
        ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::ParentOf(m_display.Name(), m_main.id) != root; }))
            << Evidence();
        ASSERT_TRUE(Within(kHangGuardMs, [&] {
            const ShownWindow before = m_main;
            m_main = displaytest::GeometryOf(m_display.Name(), m_main.id);
            return m_main.x == before.x && m_main.y == before.y;
        }));
    }

    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    std::string Log() const { return testkit::ReadText(Home().file("program.log")); }
    // How often the log holds `line`.
    int Count(const std::string& line) const
    {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    // How many questions holding `text` the program has asked (the log
    // names each, its lines up to the next line of the log).
    int Asked(const std::string& text) const
    {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find("Asked: "); at != std::string::npos; at = log.find("Asked: ", at + 1)) {
            const size_t end = log.find("\n[", at);
            if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(text) != std::string::npos)
                ++n;
        }
        return n;
    }
    // The addresses the desktop was asked to open, in order.
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> lines;
        std::istringstream in(testkit::ReadText(Home().file("opened.txt")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    POINT OnMain(POINT fromCorner) const { return POINT{m_main.x + fromCorner.x, m_main.y + fromCorner.y}; }
    ShownWindow Progress() const
    {
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (w.width == kProgressWidth && w.height == kProgressHeight) return w;
        return ShownWindow{};
    }
    ShownWindow Question() const
    {
        const std::vector<ShownWindow> found = displaytest::ShownWindows(m_display.Name(), kQuestionTitle);
        return found.empty() ? ShownWindow{} : found.front();
    }
    // The next question on the screen, once the program has asked `text`
    // (the log names each question it asks).
    testing::AssertionResult WaitForQuestion(const std::string& text, int asked, ShownWindow& box, int ms)
    {
        if (!Within(ms, [&] { return Asked(text) > asked && (box = Question()).id != 0; }))
            return testing::AssertionFailure() << "no question \"" << text << "\" on the screen" << Evidence();
        return testing::AssertionSuccess();
    }
    // The question stands above the progress window and has the keyboard.
    testing::AssertionResult AboveProgressWithTheKeyboard(const ShownWindow& box)
    {
        ShownWindow progress;
        int boxPlace = -1, progressPlace = -1;
        Window focus = 0;
        if (Within(kHangGuardMs, [&] {
                progress = Progress();
                boxPlace = displaytest::StackingPlace(m_display.Name(), box.id);
                progressPlace = displaytest::StackingPlace(m_display.Name(), progress.id);
                focus = displaytest::KeyboardFocus(m_display.Name());
                return progress.id && boxPlace > progressPlace && focus == box.id;
            }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the question stands " << boxPlace << " in the stacking order, the progress "
                                           << "window " << progressPlace << " (" << progress.id << "); the keyboard is on "
                                           << focus << ", the question is " << box.id << Evidence();
    }
    // A button of a question asked with `text` and `type`, on the screen.
    POINT ButtonOf(const ShownWindow& box, const std::string& text, UINT type, int id)
    {
        for (const auto& [button, place] : win::LayoutMessageBox({text, kQuestionTitle, type}).buttons)
            if (button == id) return POINT{box.x + (place.left + place.right) / 2, box.y + (place.top + place.bottom) / 2};
        return POINT{};
    }
    // The run that asked has ended: its progress window and question gone,
    // the driver's end in the log.
    testing::AssertionResult RunEnded(int endsBefore)
    {
        if (Within(kHangGuardMs,
                   [&] { return Count("AutoStitch: leave") > endsBefore && !Progress().id && !Question().id; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the run did not end" << Evidence();
    }
    // The screen and what the program said, kept beyond the test's folder.
    std::string Evidence()
    {
        return displaytest::KeepEvidence(m_display.Name(), "fendrake_questions", {Home().file("program.log")});
    }
    // Stitch pressed: a person presses again, every few seconds, while the
    // button is still greyed (it comes alive with the photographs in the
    // tray); a press on the live button starts the run.
    testing::AssertionResult PressStitch(const Layout& at)
    {
        const int steps = Count("SuperManager::DoStitching(): step");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        do {
            Do("mousemove " + At(OnMain(at.stitch)) + " click 1");
            if (Within(5000, [&] { return Count("SuperManager::DoStitching(): step") > steps; }))
                return testing::AssertionSuccess();
        } while (std::chrono::steady_clock::now() < end);
        return testing::AssertionFailure() << "Stitch did not start a run" << Evidence();
    }
    // Photographs of the Durlach set dropped on the tray, as a file manager drops them.
    void DropPhotographs(const Layout& at, const std::vector<const char*>& names)
    {
        const fs::path folder = Home().file("photographs");
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (const char* name : names) {
            fs::copy_file(TestData(std::string("huginsample-durlach/half/") + name), folder / name);
            paths.push_back((folder / name).string());
        }
        const POINT tray = OnMain(at.trayFree);
        xdndtest::DropResult dropped;
        std::thread dragger([&] { dropped = xdndtest::DropFiles(m_display.Name(), tray.x, tray.y, paths); });
        dragger.join();
        // The program has taken them when it says it has: a click after
        // this comes to it after the photographs are in the tray.
        ASSERT_TRUE(dropped.finished) << dropped.why << Evidence();
    }

    std::set<Window> ShownIds() const
    {
        std::set<Window> ids;
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), "")) ids.insert(w.id);
        return ids;
    }
    // `keys` on the main window (in the menu `menu` drops, "alt+h", when it
    // is given) ask for the help's `page`, which the failing opener is
    // given; the box naming the page and the opener's status comes, and
    // Return closes it. `whileOpenerRuns`, for an opener that fails late,
    // runs once the opener has started and before it may end.
    testing::AssertionResult HelpSaysWhy(const Layout& at, const std::string& menu, const std::string& keys,
                                         const std::string& page,
                                         const std::function<testing::AssertionResult()>& whileOpenerRuns = {})
    {
        const std::string pages = fs::path(FENDRAKE_PROGRAM).parent_path().string() + "/Fendrake.chm/";
        const size_t opened = Opened().size();
        const std::string text = "The help page " + pages + page + "\ncannot be shown: xdg-open ended with exit status " +
                                 std::to_string(m_openerStatus) + ".";
        const int asked = Asked(text);
        fs::remove(Home().file("opener-may-end"));
        const POINT bar = OnMain(at.statusBar);
        if (!displaytest::ClickForKeyboard(m_display.Name(), m_main.id, bar.x, bar.y))
            return testing::AssertionFailure() << "a click did not give the main window the keyboard" << Evidence();
        if (menu.empty() ? Do("key " + keys).status != 0 : !displaytest::MenuKeys(m_display.Name(), menu, keys))
            return testing::AssertionFailure() << "no item picked in the " << menu << " menu" << Evidence();
        if (whileOpenerRuns) {
            if (!Within(kHangGuardMs, [&] { return Opened().size() > opened; }))
                return testing::AssertionFailure() << "the opener was not asked after " << keys << Evidence();
            const testing::AssertionResult meanwhile = whileOpenerRuns();
            if (!meanwhile) return meanwhile;
            if (Asked(text) > asked) return testing::AssertionFailure() << "a box before the opener ended" << Evidence();
            std::ofstream(Home().file("opener-may-end")) << "now";
        }
        ShownWindow box;
        if (!Within(kHangGuardMs, [&] {
                const std::vector<ShownWindow> shown = displaytest::ShownWindows(m_display.Name(), "HTML Help");
                if (!shown.empty()) box = shown.front();
                return Asked(text) > asked && box.id != 0;
            }))
            return testing::AssertionFailure() << "no box \"" << text << "\" after " << keys << "; the opener was given "
                                               << Opened().size() - opened << " addresses" << Evidence();
        if (Opened().size() <= opened) return testing::AssertionFailure() << "the opener was not asked" << Evidence();
        Do("key Return");
        if (!Within(kHangGuardMs, [&] { return displaytest::ShownWindows(m_display.Name(), "HTML Help").empty(); }))
            return testing::AssertionFailure() << "the box stayed after Return" << Evidence();
        return testing::AssertionSuccess();
    }

    displaytest::VirtualDisplay m_display;
    displaytest::WindowManager m_manager;
    BackgroundProgram m_program;
    ShownWindow m_main;
    // What the stand-in xdg-open ends with (4: the desktop had no browser).
    int m_openerStatus = 0;
    // It ends 3 s after it started at the earliest, and only once the test
    // has made the file "opener-may-end" (xdg-open trying browser entries
    // that fail slowly).
    bool m_openerFailsLate = false;
};

// Nine photographs of the horizon, stitched without Loop: the run stitches
// the eight pairs (tens of seconds: the whole ring must be placed before
// the program can see that its ends overlap) and then asks whether the ring
// closes. Stitch again asks again at once, the ring being placed.
TEST_F(DesktopQuestionsTest, TheLoopQuestionStandsAboveTheProgressWindowAndIsAnsweredByKeyMouseOrCancel)
{
    SKIP_WITHOUT_TESTDATA();
    const Layout at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    StartDesktop();
    DropPhotographs(at, {"P1060369.JPG", "P1060370.JPG", "P1060371.JPG", "P1060372.JPG", "P1060373.JPG",
                         "P1060374.JPG", "P1060375.JPG", "P1060376.JPG", "P1060377.JPG"});
    ShownWindow box;

    // By the keyboard: No.
    ASSERT_TRUE(PressStitch(at));
    ASSERT_TRUE(WaitForQuestion(kLoopQuestion, 0, box, kHangGuardMs));
    ASSERT_TRUE(AboveProgressWithTheKeyboard(box));
    int ends = Count("AutoStitch: leave");
    ASSERT_EQ(Do("key n").status, 0);
    ASSERT_TRUE(RunEnded(ends));

    // By the mouse: No.
    ASSERT_TRUE(PressStitch(at));
    ASSERT_TRUE(WaitForQuestion(kLoopQuestion, 1, box, kHangGuardMs));
    ASSERT_TRUE(AboveProgressWithTheKeyboard(box));
    ends = Count("AutoStitch: leave");
    ASSERT_EQ(Do("mousemove " + At(ButtonOf(box, kLoopQuestion, MB_YESNO, IDNO)) + " click 1").status, 0);
    ASSERT_TRUE(RunEnded(ends));

    // Cancel in the progress window while the question is up: the question
    // is answered and the program goes back to idle.
    ASSERT_TRUE(PressStitch(at));
    ASSERT_TRUE(WaitForQuestion(kLoopQuestion, 2, box, kHangGuardMs));
    ASSERT_TRUE(AboveProgressWithTheKeyboard(box));
    ends = Count("AutoStitch: leave");
    const ShownWindow progress = Progress();
    ASSERT_EQ(Do("mousemove " + At(POINT{progress.x + 180, progress.y + 86}) + " click 1").status, 0);
    ASSERT_TRUE(RunEnded(ends));
    EXPECT_EQ(Asked(kLoopQuestion), 3);
    // The keyboard works: Alt+H drops the Help menu, Escape closes it;
    // Alt+H and Return launch the help manual, in the browser.
    const std::set<Window> before = ShownIds();
    auto menuDropped = [&] {
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (!before.count(w.id)) return true;
        return false;
    };
    ASSERT_EQ(Do("key alt+h").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, menuDropped)) << "Alt+H dropped no menu" << Evidence();
    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !menuDropped(); })) << "Escape did not close the menu" << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+h", "Return"))
        << "no item picked in the Alt+H menu" << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !Opened().empty(); }))
        << "the help manual did not open" << Evidence();
    EXPECT_EQ(Opened().back(), "file://" + fs::path(FENDRAKE_PROGRAM).parent_path().string() +
                                   "/Fendrake.chm/Introduction.htm");
    // Alt+Tab goes between the program's windows: the image browser, which
    // Load opens, and the main window.
    ShownWindow browser;
    ASSERT_EQ(Do("mousemove " + At(OnMain(at.load)) + " click 1").status, 0);
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs)) << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == browser.id; }))
        << Evidence();
    ASSERT_EQ(Do("key alt+Tab").status, 0);
    EXPECT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == m_main.id; }))
        << "Alt+Tab did not reach the main window: the keyboard is on " << displaytest::KeyboardFocus(m_display.Name())
        << Evidence();
    EXPECT_TRUE(m_program.Running()) << Evidence();
}

// Two photographs that share nothing: the stitch says so (F1 there opens
// the page on placing marker pairs), then asks for marker pairs; F1 there
// opens the help page on marker troubles, and the
// Help menu's "Launch help manual" the manual's start, both in the browser.
TEST_F(DesktopQuestionsTest, F1AtTheMarkerQuestionAndTheHelpMenuOpenTheHelpInTheBrowser)
{
    SKIP_WITHOUT_TESTDATA();
    const Layout at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    StartDesktop();
    DropPhotographs(at, {"P1060369.JPG", "P1060373.JPG"});
    ASSERT_TRUE(PressStitch(at));
    ShownWindow box;
    ASSERT_TRUE(WaitForQuestion("No overlap was found between images", 0, box, kHangGuardMs));
    // It names help too: F1 opens the page on placing marker pairs, which
    // it asks for, and the box stays.
    const std::string pages = "file://" + fs::path(FENDRAKE_PROGRAM).parent_path().string() + "/Fendrake.chm/";
    ASSERT_EQ(Asked("(press F1 for help)"), 1) << Evidence();
    ASSERT_EQ(Do("key F1").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !Opened().empty(); }))
        << "F1 at the no-overlap box opened nothing" << Evidence();
    EXPECT_EQ(Opened().front(), pages + "Trelmond.htm#Placing_marker_pairs");
    EXPECT_EQ(Question().id, box.id) << "the question went with F1";
    ASSERT_EQ(Do("key Return").status, 0);
    // Then the marker questions, each naming the help F1 opens; the
    // question stays for its answer.
    ASSERT_TRUE(WaitForQuestion("(press F1 for help)", 1, box, kHangGuardMs));
    for (int asked = 2; box.id; ++asked) {
        const size_t opened = Opened().size();
        ASSERT_EQ(Do("key F1").status, 0);
        ASSERT_TRUE(Within(kHangGuardMs, [&] { return Opened().size() > opened; }))
            << "F1 opened nothing" << Evidence();
        EXPECT_EQ(Question().id, box.id) << "the question went with F1";
        ASSERT_EQ(Do("key Return").status, 0);
        // The next question, if the program asks one more.
        box = ShownWindow{};
        if (!WaitForQuestion("(press F1 for help)", asked, box, 5000)) break;
    }
    const std::vector<std::string> opened = Opened();
    EXPECT_NE(std::find(opened.begin(), opened.end(), pages + "Trelmond.htm#Troubleshoot_marker_stitching"),
              opened.end())
        << testing::PrintToString(opened);
    for (const std::string& address : opened) {
        const std::string file = address.substr(7, address.find('#') - 7);
        EXPECT_TRUE(fs::is_regular_file(file)) << address;
    }

    // Help > Launch help manual, from the keyboard.
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return !Question().id; })) << Evidence();
    const size_t before = Opened().size();
    const POINT bar = OnMain(at.statusBar);
    ASSERT_TRUE(displaytest::ClickForKeyboard(m_display.Name(), m_main.id, bar.x, bar.y)) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+h", "Return"))
        << "no item picked in the Alt+H menu" << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Opened().size() > before; })) << Evidence();
    EXPECT_EQ(Opened().back(), pages + "Introduction.htm");
    EXPECT_TRUE(m_program.Running()) << Evidence();
}

// The desktop cannot show a page (its opener ends with 4: no usable
// browser): Help > Launch help manual and F1 each say so in a box that names
// the page and the reason, and the program goes on.
TEST_F(DesktopQuestionsTest, TheHelpSaysSoWhenTheDesktopsOpenerFails)
{
    const Layout at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    m_openerStatus = 4;
    StartDesktop();
    EXPECT_TRUE(HelpSaysWhy(at, "alt+h", "Return", "Introduction.htm"));
    EXPECT_TRUE(HelpSaysWhy(at, "", "F1", "index.htm"));
    EXPECT_TRUE(m_program.Running()) << Evidence();
}

// The same when the opener fails only seconds later, as xdg-open does when
// the desktop's browser entries fail slowly: the program does not wait for
// it (its Help menu drops and closes while the opener runs) and says so
// when it ends.
TEST_F(DesktopQuestionsTest, TheHelpSaysSoWhenTheDesktopsOpenerFailsLate)
{
    const Layout at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    m_openerStatus = 4;
    m_openerFailsLate = true;
    StartDesktop();
    auto answersMeanwhile = [&]() -> testing::AssertionResult {
        const std::set<Window> before = ShownIds();
        auto menuDropped = [&] {
            for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
                if (!before.count(w.id)) return true;
            return false;
        };
        Do("key alt+h");
        if (!Within(kHangGuardMs, menuDropped))
            return testing::AssertionFailure() << "Alt+H dropped no menu" << Evidence();
        Do("key Escape");
        if (!Within(kHangGuardMs, [&] { return !menuDropped(); }))
            return testing::AssertionFailure() << "Escape did not close the menu" << Evidence();
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(HelpSaysWhy(at, "", "F1", "index.htm", answersMeanwhile));
    EXPECT_TRUE(HelpSaysWhy(at, "alt+h", "Return", "Introduction.htm", answersMeanwhile));
    EXPECT_TRUE(m_program.Running()) << Evidence();
}

// A panorama saved as a QuickTime movie: its dialog's OK writes the movie
// and closes.
TEST_F(DesktopQuestionsTest, TheQuickTimeDialogsOkWritesTheMovie)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* tool : {"ffprobe"}) ASSERT_TRUE(testkit::RequireTool(tool));
    // A photograph that covers a quarter of the equator, as a panorama.
    const std::string pano =
        WritePanoramaFile(TestData("huginsample-durlach/half/P1060370.JPG"), Home().file("pano.jpg"), 5120);
    const Layout at = Probe();
    ASSERT_NE(at.stitch.x, 0) << "the program did not start headless";
    StartDesktop("'" + pano + "'");
    // The command line's picture opens before the main window shows.
    const std::string movie = Home().file("movies/pano.mov");
    fs::create_directories(fs::path(movie).parent_path());
    const POINT bar = OnMain(at.statusBar);
    ASSERT_TRUE(displaytest::ClickForKeyboard(m_display.Name(), m_main.id, bar.x, bar.y)) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+f", "a"))
        << "no item picked in the Alt+F menu" << Evidence();
    ShownWindow chooser;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
        << Evidence();
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), chooser.id, kHangGuardMs)) << Evidence();
    ASSERT_EQ(Do("key ctrl+a type '" + movie + "'").status, 0);
    ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), chooser.id, "Return"))
        << "Return does not end the chooser" << Evidence();
    ShownWindow dialog;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Save QuickTime File", dialog, kHangGuardMs))
        << "no QuickTime dialog" << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return displaytest::KeyboardFocus(m_display.Name()) == dialog.id; }))
        << Evidence();
    ASSERT_EQ(Do("key Return").status, 0);
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] { return displaytest::ShownWindows(m_display.Name(), "Save QuickTime File").empty(); }))
        << "OK did not close the dialog" << Evidence();
    testkit::CommandResult probe;
    ASSERT_TRUE(Within(kHangGuardMs,
                       [&] {
                           probe = testkit::Run("ffprobe -v error -show_entries stream=codec_tag_string -of compact '" +
                                                movie + "' 2>&1");
                           return probe.status == 0 && probe.output.find("qtvr") != std::string::npos;
                       }))
        << "no movie that ffprobe reads: " << probe.output << Evidence();
    EXPECT_TRUE(m_program.Running()) << Evidence();
}

}  // namespace desktop_questions_test
