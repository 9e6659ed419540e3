// The image browser on a real display, clicked with the pointer: after the
// main window took a click (New Project on the main toolbar, the tray's
// first button), which makes the main window the runtime's topmost one while
// the display still shows the browser above it, the browser's controls
// still answer the pointer.
#include "app/shell/tests/browser_fixture.h"

#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

class BrowserDisplayTest : public BrowserTest {
protected:
    // A press and release of the first button at a window's client point,
    // through the display's pointer, then the messages pumped until `done`.
    ::testing::AssertionResult ClickOnTheDisplay(CWnd* window, POINT client, const std::function<bool()>& done)
    {
        window->ClientToScreen(&client);
        const auto run = testkit::Run("xdotool mousemove " + std::to_string(client.x) + " " + std::to_string(client.y) +
                                      " click 1 2>&1");
        if (run.status != 0) return ::testing::AssertionFailure() << "xdotool: " << run.output;
        if (!win::PumpUntil(done, 5000)) return ::testing::AssertionFailure() << "the click had no effect";
        return ::testing::AssertionSuccess();
    }
    POINT ButtonCentre(CToolBar& bar, UINT id)
    {
        CRect r;
        bar.GetItemRect(bar.CommandToIndex(id), &r);
        return r.CenterPoint();
    }
};

// Run by the next test inside its own Xvfb.
TEST_F(BrowserDisplayTest, DISABLED_TheBrowserAnswersClicksAfterTheMainWindowTookOne)
{
    ASSERT_TRUE(win::X11Presenter::Start());
    win::X11Presenter::Flush();
    // The browser lies over the main window, where the manager placed it,
    // and the display shows it on top, as after it was opened.
    CRect browser, main;
    Browser().GetWindowRect(&browser);
    Main().GetWindowRect(&main);
    ASSERT_FALSE(CRect().IntersectRect(browser, main) == FALSE);
    const auto raised =
        testkit::Run("xdotool windowraise " + std::to_string(win::X11Presenter::XFrameOf(Browser().m_hWnd)) + " 2>&1");
    ASSERT_EQ(raised.status, 0) << raised.output;
    CWnd* thumbnails = Tree().GetDlgItem(CDirTree::kThumbnailCheck);
    ASSERT_NE(thumbnails, nullptr);
    CRect box;
    thumbnails->GetClientRect(&box);
    const POINT check{6, box.Height() / 2};
    const bool listMode = Board().IsListMode();
    ASSERT_TRUE(ClickOnTheDisplay(thumbnails, check, [&] { return Board().IsListMode() != listMode; }));

    // New Project on the main toolbar (nothing to close: the click is what counts).
    int news = 0;
    CToolBar& bar = Main().GetMainToolBar();
    ASSERT_TRUE(ClickOnTheDisplay(&bar, ButtonCentre(bar, 57600), [&] { return ++news > 20; }));
    ASSERT_EQ(win::WindowSystem::Get().TopLevelWindows().front(), Main().m_hWnd);
    EXPECT_TRUE(ClickOnTheDisplay(thumbnails, check, [&] { return Board().IsListMode() == listMode; }))
        << "after a click on the main toolbar";

    // The tray's first button.
    CToolBar* trayBar = Manager().GetImageTray()->GetToolBar();
    ASSERT_NE(trayBar, nullptr);
    int resets = 0;
    ASSERT_TRUE(ClickOnTheDisplay(trayBar, ButtonCentre(*trayBar, 33010), [&] { return ++resets > 20; }));
    EXPECT_TRUE(ClickOnTheDisplay(thumbnails, check, [&] { return Board().IsListMode() != listMode; }))
        << "after a click on the tray's first button";
    win::X11Presenter::Stop();
}

TEST_F(BrowserDisplayTest, OnAVirtualDisplayTheBrowserAnswersClicksAfterTheMainWindowTookOne)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    const auto run = testkit::RunOnXvfb(
        "1280x1024x24",
        "/proc/" + std::to_string(getpid()) +
            "/exe --gtest_also_run_disabled_tests "
            "--gtest_filter=BrowserDisplayTest.DISABLED_TheBrowserAnswersClicksAfterTheMainWindowTookOne "
            "2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
