// The desktop's services through the presenter, on a virtual display: the
// clipboard reaches other programs and comes back from them (xclip stands
// for them: text, and pictures as PNG), an edit on the display is edited by
// the user's keys and mouse with cut, copy and paste, and GTK's file
// printer writes the pages the program prints (pdftoppm reads them back).
#include "platform/win/present_x11/x11_presenter.h"

#include "platform/win/present_x11/gtk_printing.h"
#include "platform/win/present_x11/gtk_session.h"

#include "platform/win/services/clipboard.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/printer_dc.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"
// Last: Xlib's macros (None, DestroyAll ...) must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace x11_desktop_services_test {

namespace fs = std::filesystem;

// Runs `commands` (another program of the desktop) while the program's
// messages and GTK are pumped: the program answers the desktop meanwhile.
testkit::CommandResult WhilePumping(const std::string& displayName, const std::string& commands)
{
    UserInput other(displayName, commands);
    bool done = false;
    testkit::CommandResult result;
    std::thread waiter([&] {
        result = other.Finish();
        done = true;
    });
    win::PumpUntil([&] { return done; }, 30000);
    waiter.join();
    return result;
}

// Text on the program's clipboard, as the program puts it there.
void CopyText(HWND owner, const std::string& text)
{
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

std::string PastedText(HWND owner)
{
    std::string text = "(none)";
    if (!OpenClipboard(owner)) return text;
    if (HGLOBAL block = GetClipboardData(CF_TEXT)) {
        text = static_cast<const char*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

class X11DesktopServicesTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        ASSERT_TRUE(testkit::RequireTool("Xvfb"));
        ASSERT_TRUE(display.Start(Home().file("display"), "1024x768x24")) << "Xvfb did not start";
        win::SetPrompter(nullptr);
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "Fendrake", WS_OVERLAPPED | WS_VISIBLE, RECT{100, 100, 700, 500},
                                   nullptr, 0));
        ASSERT_TRUE(StartPresenter(display.Name()));
        win::X11Presenter::Flush();
    }
    void TearDown() override
    {
        win::X11Presenter::Stop();
        if (owner.m_hWnd) owner.DestroyWindow();
        WinTest::TearDown();
    }
    VirtualDisplay display;
    CWnd owner;
};

TEST_F(X11DesktopServicesTest, TheClipboardCarriesTextAndPicturesToOtherProgramsAndBack)
{
    ASSERT_TRUE(testkit::RequireTool("xclip"));
    ASSERT_TRUE(testkit::RequireTool("identify"));
    // GTK starts with the clipboard; the program's numbers stay in the C
    // locale whatever the user's is.
    setenv("LANG", "C.UTF-8", 1);
    CopyText(owner.m_hWnd, "Panorama\r\ncaf\xE9");  // a Latin-1 byte, as the program's texts may hold
    unsetenv("LANG");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    auto pasted = WhilePumping(display.Name(), "xclip -selection clipboard -o");
    EXPECT_EQ(pasted.status, 0) << pasted.output;
    EXPECT_EQ(pasted.output, "Panorama\ncaf\xC3\xA9");  // UTF-8, lines ended by "\n"

    // A picture: a 97 x 31 24-bit bitmap, read as PNG of that size.
    const int width = 97, height = 31;
    const size_t rowBytes = static_cast<size_t>(DibRowBytes(width, 24));
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + rowBytes * height);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    *header = BITMAPINFOHEADER{40, width, height, 1, 24, BI_RGB, static_cast<DWORD>(rowBytes * height), 0, 0, 0, 0};
    auto* bits = reinterpret_cast<unsigned char*>(header + 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = bits + static_cast<size_t>(y) * rowBytes + 3 * static_cast<size_t>(x);
            p[0] = 40;                                   // blue
            p[1] = static_cast<unsigned char>(x * 2);    // green across
            p[2] = y < height / 2 ? 250 : 10;            // red in the bottom half (rows bottom-up)
        }
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(owner.m_hWnd));
    EmptyClipboard();
    SetClipboardData(CF_DIB, block);
    CloseClipboard();
    const std::string png = Home().file("copied.png");
    pasted = WhilePumping(display.Name(), "xclip -selection clipboard -t image/png -o > '" + png + "'");
    ASSERT_EQ(pasted.status, 0) << pasted.output;
    const auto size = testkit::Run("identify -format '%m %w %h' '" + png + "' 2>&1");
    EXPECT_EQ(size.output, "PNG 97 31");
    // The picture's bottom rows are red, as the bitmap has them first.
    const auto corner = testkit::Run("convert '" + png + "' -format '%[pixel:p{0,30}]' info: 2>&1");
    EXPECT_NE(corner.output.find("250,0,40"), std::string::npos) << corner.output;

    // Another program copies: the program pastes what it copied.
    const std::string file = Home().file("other.txt");
    std::ofstream(file) << "from the file manager";
    UserInput other(display.Name(), "xclip -selection clipboard -quiet -i '" + file + "' & sleep 2; kill $!");
    win::PumpUntil([&] { return PastedText(owner.m_hWnd) == "from the file manager"; }, 3000);
    EXPECT_EQ(PastedText(owner.m_hWnd), "from the file manager");
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    other.Finish();

    // And a picture another program copied comes in as a bitmap.
    UserInput picture(display.Name(), "xclip -selection clipboard -quiet -t image/png -i '" + png +
                                          "' & sleep 2; kill $!");
    win::PumpUntil([&] { return IsClipboardFormatAvailable(CF_DIB) != FALSE; }, 3000);
    ASSERT_TRUE(OpenClipboard(owner.m_hWnd));
    const HGLOBAL in = GetClipboardData(CF_DIB);
    ASSERT_NE(in, nullptr);
    const auto* got = static_cast<const BITMAPINFOHEADER*>(GlobalLock(in));
    EXPECT_EQ(got->biWidth, width);
    EXPECT_EQ(got->biHeight, height);
    EXPECT_EQ(got->biBitCount, 24);
    // Its first row (the bottom one) is red.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(got + 1)[2], 250);
    GlobalUnlock(in);
    CloseClipboard();
    picture.Finish();
}

TEST_F(X11DesktopServicesTest, AnEditOnTheDisplayIsEditedByTheUsersKeysAndMouse)
{
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    ASSERT_TRUE(testkit::RequireTool("xclip"));
    win::DialogTemplate t;
    t.id = 120;
    t.caption = "Print to PDF";
    t.style |= WS_VISIBLE;
    t.size = SIZE{400, 80};
    t.controls = {{1000, win::ControlKind::Edit, RECT{10, 10, 390, 32}, "/home/me/print.pdf"},
                  {IDOK, win::ControlKind::DefPushButton, RECT{300, 44, 380, 68}, "Print"}};
    win::Resources::App().AddDialog(t);
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(120, &owner));
    CWnd* edit = dialog.GetDlgItem(1000);
    win::X11Presenter::Flush();
    const POINT origin = win::WindowSystem::Get().ClientOriginScreen(edit->m_hWnd);
    auto x = [&](const std::string& text, int index) {
        CDC dc;
        return origin.x + 2 + dc.GetTextOffsets(text)[static_cast<size_t>(index)];
    };
    const int y = origin.y + 11;
    auto type = [&](const std::string& keys) {
        const auto typed = WhilePumping(display.Name(), "xdotool " + keys);
        EXPECT_EQ(typed.status, 0) << typed.output;
        win::PumpUntil([] { return false; }, 300);
    };
    // A click in the path and Ctrl+A: what is typed replaces the path.
    // ("type" takes every word after it: it ends each command.)
    type("mousemove " + std::to_string(x("/home/me/print.pdf", 5)) + " " + std::to_string(y) +
         " click 1 key ctrl+a type /tmp/out.pdf");
    EXPECT_EQ(edit->GetWindowText(), "/tmp/out.pdf");
    // Home, Shift+End and Delete take it all; then Backspace, Home, End.
    type("key Home shift+End Delete type abc");
    EXPECT_EQ(edit->GetWindowText(), "abc");
    type("key BackSpace Home type X");
    type("key End type Y");
    EXPECT_EQ(edit->GetWindowText(), "XabY");
    // The mouse selects "ab"; Ctrl+C gives it to the desktop's clipboard.
    const std::string text = "XabY";
    type("mousemove " + std::to_string(x(text, 1)) + " " + std::to_string(y) + " mousedown 1 mousemove " +
         std::to_string(x(text, 3)) + " " + std::to_string(y) + " mouseup 1 key ctrl+c");
    const auto copied = WhilePumping(display.Name(), "xclip -selection clipboard -o");
    EXPECT_EQ(copied.output, "ab");
    // Another program's text pasted over the selection.
    const std::string file = Home().file("name.txt");
    std::ofstream(file) << "pano";
    UserInput other(display.Name(), "xclip -selection clipboard -quiet -i '" + file + "' & sleep 2; kill $!");
    win::PumpUntil([] { return false; }, 500);
    type("key ctrl+v");
    EXPECT_EQ(edit->GetWindowText(), "XpanoY");
    other.Finish();
    dialog.DestroyWindow();
}

TEST_F(X11DesktopServicesTest, TheDesktopsFilePrinterWritesThePagesTheProgramPrinted)
{
    ASSERT_TRUE(testkit::RequireTool("pdftoppm"));
    const std::string printed = Home().file("printed.pdf");
    auto job = win::PrintJobFor("Print to File", "file://" + printed, "Two pages", POINT{4000, 3000}, 20000);
    ASSERT_NE(job, nullptr) << "GTK shows no \"Print to File\" printer";
    // Two pages of 4 x 3 inches at 50 dots per inch: a red one, a blue one.
    const std::string written = Home().file("written.pdf");
    CPrinterDC dc;
    ASSERT_TRUE(dc.CreatePrinter(written, 50, POINT{4000, 3000}, RECT{0, 0, 0, 0}));
    ASSERT_GT(dc.StartDoc("Two pages"), 0);
    for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 0, 255)}) {
        ASSERT_GT(dc.StartPage(), 0);
        dc.FillSolidRect(0, 0, 200, 150, colour);
        ASSERT_GT(dc.EndPage(), 0);
    }
    ASSERT_GT(dc.EndDoc(), 0);
    std::string reason;
    EXPECT_TRUE(job->Send(written, reason)) << reason;
    ASSERT_TRUE(fs::exists(printed));
    const auto rendered = testkit::Run("pdftoppm -r 10 '" + printed + "' '" + Home().file("page") + "' 2>&1");
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    std::vector<std::string> pages;
    for (const auto& entry : fs::directory_iterator(Home().path()))
        if (entry.path().filename().string().rfind("page", 0) == 0) pages.push_back(entry.path().string());
    std::sort(pages.begin(), pages.end());
    ASSERT_EQ(pages.size(), 2u);
    const int colours[2][3] = {{255, 0, 0}, {0, 0, 255}};
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto size = testkit::Run("identify -format '%w %h' '" + pages[i] + "' 2>&1");
        EXPECT_EQ(size.output, "40 30") << pages[i];  // 4 x 3 inches at 10 dots per inch
        // The page's middle, within the rounding of the renderer's scaling.
        const auto middle = testkit::Run("convert '" + pages[i] + "' -format '%[fx:int(255*p{20,15}.r)] "
                                         "%[fx:int(255*p{20,15}.g)] %[fx:int(255*p{20,15}.b)]' info: 2>&1");
        int r = -1, g = -1, b = -1;
        std::sscanf(middle.output.c_str(), "%d %d %d", &r, &g, &b);
        EXPECT_LE(std::abs(r - colours[i][0]) + std::abs(g - colours[i][1]) + std::abs(b - colours[i][2]), 6)
            << pages[i] << ": " << middle.output;
    }
}

}  // namespace x11_desktop_services_test
