// The program on a screen of the test's own, with a panorama open, as a
// person meets it: every toolbar button shows its tip when the pointer
// rests on it, in any order; Copy puts the panorama on the desktop's
// clipboard (read as PNG by xclip); the print layout's buttons show their
// pictures; printing goes through the desktop's print dialog to "Print to
// File", with the file's name typed over the offered one, and pdftoppm reads
// the layout's pages; the tour maker's buttons show their captions; and
// the stitch bar is reached from the keyboard (F6, Space): Load opens the
// browser; Stitch then starts a stitch of the photographs dropped on the
// tray. Only real input (XTest through xdotool, XDND from another program).
#include "app/panorama/rect_map_view.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "app/tests/screen_pictures.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "platform/win/frames/control_bars.h"
#include "platform/win/menus/menu_bar.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
#include "tour/tessiv/tessiv_resources.h"
#include "tour/tessiv/tour_maker_dlg.h"
#include "viewkit/printing.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"
#include "platform/win/present_x11/tests/xdnd_source.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace desktop_controls_test {

namespace fs = std::filesystem;
using desktoptest::At;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

POINT Centre(const RECT& r)
{
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A button of the screen: its place and the tip or caption it shows.
struct Button {
    RECT place{};
    std::string text;
    UINT id = 0;
};

// Where the program puts what the person uses, found by starting it
// headless with the same screen and the same panorama: it lays its windows
// out alike.
struct Layout {
    POINT mainTop{};
    POINT statusBar{};
    std::vector<Button> toolBar;      // the main toolbar's buttons with their tips
    RECT load{}, stitch{};
    POINT trayFree{};
    RECT copied{};                    // the part of the panorama Copy takes
    int pages = 0;                    // the print layout's pages
    std::vector<Button> layoutBar;    // the print layout's buttons
    std::vector<Button> tourMaker;    // the tour maker's buttons
};

CRectMapView* FindRectMapView()
{
    for (HWND h : win::WindowSystem::Get().AllWindows())
        if (auto* view = dynamic_cast<CRectMapView*>(CWnd::FromHandle(h))) return view;
    return nullptr;
}

// The buttons of a window's controls, with their texts.
std::vector<Button> ButtonsOf(HWND parent)
{
    std::vector<Button> buttons;
    for (HWND child : win::WindowSystem::Get().Children(parent)) {
        const win::WindowData* w = win::WindowSystem::Get().Find(child);
        if (!w || !(w->style & WS_VISIBLE) || w->windowClass->name != "Button") continue;
        const DWORD type = w->style & BS_TYPEMASK;
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) continue;
        buttons.push_back({win::WindowSystem::Get().WindowRectScreen(child), w->text, w->id});
    }
    return buttons;
}

std::vector<Button> ToolBarButtons(CToolBar& bar)
{
    std::vector<Button> buttons;
    for (int i = 0; i < bar.GetButtonCount(); ++i) {
        if (bar.GetButtonStyle(i) & TBBS_SEPARATOR) continue;
        CRect r;
        bar.GetItemRect(i, &r);
        bar.ClientToScreen(&r);
        const UINT id = bar.GetItemID(i);
        std::string tip = win::CommandTip(id);
        if (tip.empty()) tip = win::CommandPrompt(id);
        buttons.push_back({r, tip});
    }
    return buttons;
}

class DesktopControlsTest : public AppTest {
protected:
    void TearDown() override
    {
        AppTest::TearDown();
        CMainFrame::SetTessivFactory(nullptr);
    }
    Layout Probe(const std::string& panorama)
    {
        Layout l;
        win::SetScreenSize(kScreenWidth, kScreenHeight);
        CMainFrame::UseTourMakerLibrary();  // as the program has it
        if (!Start({panorama})) return l;
        const RECT menuBar = win::MenuBarRect(Main().m_hWnd);
        l.mainTop = POINT{menuBar.left, menuBar.top};
        // A point of the status bar, where a click gives the window the
        // keyboard and does nothing else.
        const RECT status = win::WindowSystem::Get().WindowRectScreen(Main().GetStatusBar().m_hWnd);
        l.statusBar = POINT{status.left + 300, (status.top + status.bottom) / 2};
        l.toolBar = ToolBarButtons(Main().GetMainToolBar());
        CStitchBar* bar = Main().GetStitchBar();
        l.load = win::WindowSystem::Get().WindowRectScreen(bar->GetDlgItem(CStitchBar::kLoad)->m_hWnd);
        l.stitch = win::WindowSystem::Get().WindowRectScreen(bar->GetDlgItem(CStitchBar::kStitch)->m_hWnd);
        CRectMapView* view = FindRectMapView();
        if (!view || !view->GetScreen()) return l;
        l.copied = *view->GetSelectionRect();
        // The layout a person gets with the page set-up the display offers:
        // Letter, an inch of margin, a quarter inch the printer keeps clear.
        win::PageSetupAnswer page;
        page.ok = true;
        Prompter().ExpectPageSetup(page);
        view->SendMessage(WM_COMMAND, 57607, 0);
        if (CPrinting* layout = view->GetPrintLayout()) {
            l.pages = layout->GetNumbPages();
            if (CToolBar* tools = layout->GetToolBar()) l.layoutBar = ToolBarButtons(*tools);
        }
        view->SendMessage(WM_COMMAND, 57607, 0);  // and away again
        // The tour maker as the Tools menu opens it.
        Main().SendMessage(WM_COMMAND, 33153, 0);
        for (HWND h : win::WindowSystem::Get().AllWindows())
            if (auto* maker = dynamic_cast<PTourMakerDlg*>(CWnd::FromHandle(h))) l.tourMaker = ButtonsOf(maker->m_hWnd);
        // Load opens the tray (and the browser over it).
        Manager().ShowImageTray();
        l.trayFree = win::WindowSystem::Get().ClientOriginScreen(Manager().GetImageTray()->GetHost()->m_hWnd);
        l.trayFree.x += 200;
        l.trayFree.y += 100;
        return l;
    }

    RefPtr<Image> Shot(const std::string& name, const RECT& r)
    {
        const std::string file = Home().file(name + ".ppm");
        const auto run = testkit::Run("DISPLAY=" + m_display.Name() + " import -window root -crop " +
                                      std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                                      std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage -depth 8 '" +
                                      file + "' 2>&1");
        if (run.status != 0) return RefPtr<Image>();
        return RefPtr<Image>::adopt(testkit::ReadPnm(file));
    }
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    std::string Evidence()
    {
        Shot("failure", RECT{0, 0, kScreenWidth, kScreenHeight});
        const fs::path kept = fs::temp_directory_path() / ("fendrake_controls_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(kept, error);
        for (const char* name : {"failure.ppm", "program.log"})
            fs::copy_file(Home().file(name), kept / name, fs::copy_options::overwrite_existing, error);
        return " (the screen and the program's output are kept in " + kept.string() + ")";
    }

    displaytest::VirtualDisplay m_display;
};

// Whether the inside of a button (its frame left out) shows something else
// than the face colour: a caption or a picture.
bool ShowsSomething(const RefPtr<Image>& shot)
{
    if (!shot) return false;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    int other = 0;
    for (int y = 3; y < shot->GetHeight() - 3; ++y) {
        const uint8_t* row = shot->GetData() + static_cast<size_t>(y) * shot->GetRowByte();
        for (int x = 3; x < shot->GetWidth() - 3; ++x)
            other += RGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]) != face;
    }
    return other >= 6;
}

// Whether two shots of one place differ anywhere (a focus frame, a button
// greyed or not).
bool Differs(const RefPtr<Image>& a, const RefPtr<Image>& b)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return false;
    int differing = 0;
    for (int y = 0; y < a->GetHeight(); ++y)
        differing += std::memcmp(a->GetData() + static_cast<size_t>(y) * a->GetRowByte(),
                                 b->GetData() + static_cast<size_t>(y) * b->GetRowByte(), 3 * static_cast<size_t>(a->GetWidth())) != 0;
    return differing > 2;
}

// A picture to stitch or look at: a pattern of ImageMagick's, saved as JPEG.
std::string MakePhoto(const std::string& path, const std::string& size, int seed)
{
    testkit::Run("convert -size " + size + " -seed " + std::to_string(seed) +
                 " plasma:fractal -blur 0x1 -quality 90 '" + path + "' 2>&1");
    return path;
}

TEST_F(DesktopControlsTest, ToolTipsPicturesClipboardPrintingAndTheKeyboardOnTheDesktop)
{
    for (const char* tool : {"Xvfb", "xdotool", "import", "xclip", "identify", "pdftoppm", "convert"})
        ASSERT_TRUE(testkit::RequireTool(tool));
    // A whole-circle panorama, 1000 samples around.
    const std::string photo = MakePhoto(Home().file("pattern.jpg"), "1000x250", 7);
    const std::string panorama = WritePanoramaFile(photo, Home().file("panorama.jpg"), 1000);
    const Layout at = Probe(panorama);
    ASSERT_GT(at.toolBar.size(), 5u) << "the program did not start headless";
    ASSERT_GT(at.pages, 0);
    ASSERT_FALSE(at.tourMaker.empty());
    ASSERT_FALSE(at.layoutBar.empty());

    ASSERT_TRUE(m_display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
    const std::string home = Home().file("person");
    fs::create_directories(home);
    // The program runs in the person's folder, where "Print to File" offers
    // to write.
    const std::string env = "env -C '" + home + "' DISPLAY=" + m_display.Name() + " HOME='" + home + "' XDG_CONFIG_HOME='" +
                            Home().file("run-config") + "' XDG_DATA_HOME='" + Home().file("run-data") +
                            "' FENDRAKE_APPDATA='" + Home().file("run-appdata") + "' ";
    BackgroundProgram fendrake;
    ASSERT_TRUE(fendrake.Start(env + "'" FENDRAKE_PROGRAM "' '" + panorama + "'", Home().file("program.log")));
    ShownWindow main;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Quorvane Fendrake", main, kHangGuardMs, true))
        << Evidence();
    ASSERT_EQ(main.x, at.mainTop.x) << "the program is not where it was headless" << Evidence();
    ASSERT_EQ(main.y, at.mainTop.y) << Evidence();

    // Every toolbar button shows its tip, the pointer going from one to the
    // next along the bar once the last tip showed.
    for (const Button& b : at.toolBar) {
        ASSERT_EQ(Do("mousemove " + At(Centre(b.place))).status, 0);
        ShownWindow tip;
        EXPECT_TRUE(displaytest::WaitForWindow(m_display.Name(), b.text, tip, kHangGuardMs))
            << "no tip \"" << b.text << "\"";
    }
    // And back, every other one.
    for (size_t i = at.toolBar.size(); i-- > 0;) {
        if (i % 2) continue;
        ASSERT_EQ(Do("mousemove " + At(Centre(at.toolBar[i].place))).status, 0);
        ShownWindow tip;
        EXPECT_TRUE(displaytest::WaitForWindow(m_display.Name(), at.toolBar[i].text, tip, kHangGuardMs))
            << "no tip \"" << at.toolBar[i].text << "\" on the way back";
    }

    // A click on the status bar gives the main window the keyboard (the
    // program takes it itself: there is no window manager here).
    auto keyboardToMain = [&] {
        return displaytest::ClickForKeyboard(m_display.Name(), main.id, at.statusBar.x, at.statusBar.y);
    };

    // Copy: the panorama (its selected part) on the desktop's clipboard.
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    ASSERT_EQ(Do("key ctrl+c").status, 0);
    const std::string png = Home().file("clipboard.png");
    // The first copy starts the program's link to the desktop's clipboard.
    testkit::CommandResult pasted;
    EXPECT_TRUE(Within(kHangGuardMs,
                       [&] {
                           pasted = testkit::Run("DISPLAY=" + m_display.Name() +
                                                 " timeout 20 xclip -selection clipboard -t image/png -o > '" + png +
                                                 "' 2>&1");
                           return pasted.status == 0;
                       }))
        << pasted.output << Evidence();
    EXPECT_EQ(testkit::Run("identify -format '%m %w %h' '" + png + "' 2>&1").output,
              "PNG " + std::to_string(at.copied.right - at.copied.left + 1) + " " +
                  std::to_string(at.copied.bottom - at.copied.top + 1));

    // E-mail (the Publish menu's last item): its first button has the
    // keyboard, and Space puts the recipient's instructions on the desktop's
    // clipboard, for the mail program.
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+p", "Up Return"))
        << "no item picked in the Alt+P menu" << Evidence();
    ShownWindow mail;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "E-mail Panorama", mail, kHangGuardMs)) << Evidence();
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), mail.id, kHangGuardMs)) << Evidence();
    ASSERT_EQ(Do("key space").status, 0);
    testkit::CommandResult instructions;
    Within(kHangGuardMs, [&] {
        instructions = testkit::Run("DISPLAY=" + m_display.Name() + " timeout 20 xclip -selection clipboard -o 2>&1");
        return instructions.output.find("Instruction") != std::string::npos;
    });
    EXPECT_EQ(instructions.output.substr(0, instructions.output.find('\n')),
              "             *** Instruction for viewing attached panorama(s) in this email ***")
        << instructions.output;
    ASSERT_EQ(Do("key Escape").status, 0);
    ASSERT_TRUE(
        Within(kHangGuardMs, [&] { return displaytest::ShownWindows(m_display.Name(), "E-mail Panorama").empty(); }))
        << "Escape did not close the e-mail dialog" << Evidence();

    // Ctrl+P: the page set-up, then the layout with its toolbar, each button
    // showing its picture.
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    ASSERT_EQ(Do("key ctrl+p").status, 0);
    ShownWindow setup;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Page Setup", setup, kHangGuardMs)) << Evidence();
    ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), setup.id, kHangGuardMs)) << Evidence();
    ASSERT_EQ(Do("key Return").status, 0);
    auto showsAll = [&](const std::vector<Button>& buttons, const char* name) {
        return Within(kHangGuardMs, [&] {
            return std::all_of(buttons.begin(), buttons.end(),
                               [&](const Button& b) { return ShowsSomething(Shot(name, b.place)); });
        });
    };
    showsAll(at.layoutBar, "layout-button");
    for (const Button& b : at.layoutBar)
        EXPECT_TRUE(ShowsSomething(Shot("layout-button", b.place))) << "the layout's \"" << b.text << "\" shows nothing";

    // Print: the desktop's print dialog; "Print to File" (picked in the
    // printers' list) writes the file it offers, named after the panorama, in
    // the program's folder; pdftoppm reads its pages.
    const std::string printed = home + "/panorama.pdf";
    ASSERT_EQ(Do("mousemove " + At(Centre(at.layoutBar.front().place)) + " click 1").status, 0);
    ShownWindow print;
    ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Print", print, kHangGuardMs))
        << "no print dialog" << Evidence();
    // A click on the list's empty part below the printers gives it the
    // keyboard; Home picks the first printer, the only one here ("Print to
    // File"), and Return prints with it. There is no window manager on this
    // display to give the dialog the keyboard when it is clicked, so the test
    // does (xdotool windowfocus). The printers are listed a moment after the
    // dialog shows, later on a loaded machine: while the dialog is still there
    // and nothing is printed, a person tries again, the second time with the
    // mouse alone: a double click on the printer's row (the list's first row,
    // a sixth of the dialog down) prints with it. The dialog moves over its
    // owner once it shows (and a loaded machine can show it first where it
    // was made), so every try takes its place afresh.
    const auto isPrinted = [&] {
        std::error_code ec;
        const auto size = fs::file_size(printed, ec);
        return !ec && size > 0;
    };
    const auto dialogShows = [&] { return !displaytest::ShownWindows(m_display.Name(), "Print").empty(); };
    for (int attempt = 0; attempt < 4 && dialogShows() && !isPrinted(); ++attempt) {
        // The printers are listed: the first row shows writing.
        Within(kHangGuardMs, [&] {
            const std::vector<ShownWindow> now = displaytest::ShownWindows(m_display.Name(), "Print");
            if (now.empty()) return true;
            print = now.front();
            const int row = print.y + print.height / 6;
            return screen_pictures::Letters(
                Shot("printers", RECT{print.x + 10, row - 10, print.x + print.width / 2, row + 10}));
        });
        if (!dialogShows()) break;
        const POINT list{print.x + print.width / 2, print.y + print.height * 2 / 5};
        const POINT firstPrinter{print.x + print.width / 6, print.y + print.height / 6};
        // The dialog's keys, taken in their order once it has the keyboard.
        const std::string pick = attempt % 2 == 0 ? "windowfocus --sync " + std::to_string(print.id) + " mousemove " +
                                                        At(list) + " click 1 key Home Return"
                                                  : "mousemove " + At(firstPrinter) + " click --repeat 2 1";
        ASSERT_EQ(Do(pick).status, 0);
        Within(15000, [&] { return isPrinted() || !dialogShows(); });
    }
    ASSERT_TRUE(Within(kHangGuardMs, isPrinted)) << "nothing printed to " << printed << Evidence();
    // The file is whole once pdftoppm reads it (the dialog writes it while
    // the test looks).
    testkit::CommandResult pages;
    int read = 0;
    Within(kHangGuardMs, [&] {
        std::error_code ec;
        for (fs::directory_iterator it(Home().path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind("page-", 0) == 0) fs::remove(it->path(), ec);
        pages = testkit::Run("pdftoppm -r 10 '" + printed + "' '" + Home().file("page") + "' 2>&1");
        read = 0;
        for (fs::directory_iterator it(Home().path(), ec), end; !ec && it != end; it.increment(ec))
            read += it->path().filename().string().rfind("page-", 0) == 0;
        return pages.status == 0 && read == at.pages;
    });
    EXPECT_EQ(pages.status, 0) << pages.output;
    EXPECT_EQ(read, at.pages);

    // The tour maker's buttons show their captions (Tools, Create Web
    // Virtual Tour).
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+t", "w"))
        << "no item picked in the Alt+T menu" << Evidence();
    std::vector<Button> captioned;
    for (const Button& b : at.tourMaker)
        if (b.id != PTourMakerDlg::kBarColor) captioned.push_back(b);
    showsAll(captioned, "tour-button");  // the dialog and its controls are drawn
    for (const Button& b : at.tourMaker) {
        // The control bar's swatch shows its colour, the button's own face
        // while "no color" is ticked.
        if (b.id == PTourMakerDlg::kBarColor) continue;
        EXPECT_TRUE(ShowsSomething(Shot("tour-button", b.place)))
            << "the tour maker's \"" << b.text << "\" shows nothing at " << b.place.left << "," << b.place.top << " "
            << b.place.right - b.place.left << "x" << b.place.bottom - b.place.top << Evidence();
    }
    // Done closes it: the keyboard's part below needs the stitch bar it
    // stands over.
    for (const Button& b : at.tourMaker) {
        if (b.text == "Done") {
            const RefPtr<Image> done = Shot("done", b.place);
            ASSERT_EQ(Do("mousemove " + At(Centre(b.place)) + " click 1").status, 0);
            ASSERT_TRUE(Within(kHangGuardMs, [&] { return Differs(done, Shot("done-gone", b.place)); }))
                << "Done did not close the tour maker" << Evidence();
        }
    }

    // The keyboard: F6 walks the main window's panes and bars until the
    // stitch bar's Load shows the keyboard's frame; Space opens the tray and
    // the browser.
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    // Each F6 is answered before the next goes: Load shows the frame, or
    // the window's picture has changed (a pane shows or loses the frame)
    // and holds still.
    const RECT whole{main.x, main.y, main.x + main.width, main.y + main.height};
    auto f6ToLoad = [&] {
        const RefPtr<Image> plain = Shot("load", at.load);
        for (int i = 0; i < 5; ++i) {
            const RefPtr<Image> before = Shot("window", whole);
            Do("key F6");
            RefPtr<Image> last;
            bool atLoad = false;
            Within(kHangGuardMs, [&] {
                if ((atLoad = Differs(plain, Shot("load-focus", at.load)))) return true;
                const RefPtr<Image> now = Shot("window", whole);
                const bool answered = last && Differs(before, now) && !Differs(last, now);
                last = now;
                return answered;
            });
            if (atLoad) return true;
        }
        return false;
    };
    ASSERT_TRUE(f6ToLoad()) << "F6 does not reach Load" << Evidence();
    ASSERT_EQ(Do("key space").status, 0);
    ShownWindow browser;
    EXPECT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Browser", browser, kHangGuardMs)) << Evidence();
    // Two photographs from a file manager, dropped on the tray; Stitch
    // takes them.
    const RefPtr<Image> greyed = Shot("stitch-greyed", at.stitch);
    const std::string one = MakePhoto(Home().file("one.jpg"), "640x480", 1);
    const std::string two = MakePhoto(Home().file("two.jpg"), "640x480", 2);
    xdndtest::DropResult dropped;
    std::thread dragger([&] { dropped = xdndtest::DropFiles(m_display.Name(), at.trayFree.x, at.trayFree.y, {one, two}); });
    dragger.join();
    EXPECT_TRUE(dropped.finished) << dropped.why << Evidence();
    ASSERT_TRUE(Within(kHangGuardMs, [&] { return Differs(greyed, Shot("stitch-ready", at.stitch)); }))
        << "Stitch is not available after the drop" << Evidence();
    // Stitch takes the dropped photographs (its progress window shows).
    auto progressShown = [&] {
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
            if (w.width == 360 && w.height == 106) return true;
        return false;
    };
    // From the keyboard: F6 back to the stitch bar's Load, Tab to Stitch,
    // Space.
    ASSERT_TRUE(keyboardToMain()) << Evidence();
    ASSERT_TRUE(f6ToLoad()) << "F6 does not reach Load again" << Evidence();
    ASSERT_EQ(Do("key Tab space").status, 0);
    EXPECT_TRUE(Within(kHangGuardMs, progressShown)) << "Space on Stitch did not start the stitch" << Evidence();
    EXPECT_TRUE(fendrake.Running()) << Evidence();
}

}  // namespace desktop_controls_test
