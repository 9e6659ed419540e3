// The program's start-up without a display: the switch table, and what the
// application object makes of each (dialog, preview, full screen, end).
#include "viewer/drowsel/drowsel_app.h"

#include "viewer/drowsel/drowsel_resources.h"
#include "viewer/drowsel/drowsel_wnd.h"
#include "tests/drowsel_test_support.h"

#include "platform/win/dialogs/dialog.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/screen_session.h"
#include "platform/win/window/user_input.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace drowseltest;
using drowsel::SaverMode;

TEST(SaverCommandTest, SwitchTable)
{
    struct Case {
        std::vector<std::string> args;
        SaverMode mode;
        uint64_t window;
    } cases[] = {
        {{}, SaverMode::Configure, 0},
        {{"c"}, SaverMode::Configure, 0},
        {{"-C"}, SaverMode::Configure, 0},
        {{"/c:1234"}, SaverMode::Configure, 0},
        {{"/s"}, SaverMode::FullScreen, 0},
        {{"S"}, SaverMode::FullScreen, 0},
        {{"p", "1234"}, SaverMode::Preview, 1234},
        {{"/p", "60817415"}, SaverMode::Preview, 60817415},
        {{"-p1234"}, SaverMode::Preview, 1234},
        {{"/p:77"}, SaverMode::Preview, 77},
        {{"p"}, SaverMode::NoPreviewWindow, 0},
        {{"p", "12ab"}, SaverMode::NoPreviewWindow, 0},
        {{"p", "0"}, SaverMode::NoPreviewWindow, 0},
        {{"p", "99999999999999999999999"}, SaverMode::NoPreviewWindow, 0},
        {{"x"}, SaverMode::End, 0},
        {{""}, SaverMode::End, 0},
        {{"-"}, SaverMode::End, 0},
        {{"a", "s"}, SaverMode::End, 0},
    };
    // Switches ignore case and may start with / or -. The window id may follow as its own
    // argument, be joined to the switch, or come after a colon. A missing, zero, non-numeric or
    // overflowing id gives NoPreviewWindow. An unknown or empty switch, or an unknown first
    // argument, ends the program. "/c:1234" stays Configure with window 0.
    for (const Case& c : cases) {
        const drowsel::SaverCommand command = drowsel::ParseSaverCommand(c.args);
        std::string what;
        // Each argument is put in brackets, so an empty argument still shows in a failure message.
        for (const std::string& a : c.args) what += "[" + a + "]";
        EXPECT_EQ(command.mode, c.mode) << what;
        EXPECT_EQ(command.window, c.window) << what;
    }
}

// The application with a hook into its idle processing: what the user does
// once the loop runs.
class ScriptedApp : public CDrowselApp {
public:
    std::function<void()> onIdle;
    BOOL OnIdle(LONG count) override
    {
        if (onIdle) {
            // The hook is moved out and cleared before it runs, so it fires only once even if its
            // action leads to more idle calls.
            auto act = std::move(onIdle);
            onIdle = nullptr;
            act();
        }
        return CDrowselApp::OnIdle(count);
    }
};

class DrowselAppTest : public SaverTest {
protected:
    int RunProgram(std::vector<std::string> args)
    {
        // A program name is put in argv[0], as main would have it. argv points into args, which
        // lives until AfxWinMain returns.
        args.insert(args.begin(), "drowsel");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return AfxWinMain(static_cast<int>(argv.size()), argv.data());
    }
};

TEST_F(DrowselAppTest, ConfigurationDialogThenEnd)
{
    CDrowselApp app;
    // The script cancels the dialog at once, and the program then ends with 0.
    prompter->ExpectDialog(drowsel::IDD_CONFIG, [](CDialog& d) { d.EndDialog(IDCANCEL); });
    EXPECT_EQ(RunProgram({"-C"}), 0);
    EXPECT_EQ(app.Mode(), SaverMode::Configure);
}

TEST_F(DrowselAppTest, FullScreenShowsTheHandedOverPanoramaUntilAKey)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string pano =
        CutPicture(pictures, "pano", "pannellum/examplepano.jpg", "1024x512!", Descriptor(1024, 0, 0));
    // The panorama reaches the saver only through the hand-over file, because the profile has no
    // ImageName.
    WriteText(tmp.file("quorvanealbum.txt"), pano + "\n");
    ScriptedApp app;
    CDrowselWnd* seen = nullptr;
    std::string shown;
    // At the first idle the saver window exists. Its name is recorded, and then a key press ends
    // the full-screen saver.
    app.onIdle = [&] {
        seen = app.SaverWindow();
        if (seen) shown = seen->imageName;
        win::KeyEvent('A', true);
    };
    EXPECT_EQ(RunProgram({"/s"}), 0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown, pano);
    EXPECT_EQ(app.Mode(), SaverMode::FullScreen);
}

// The preview switch puts the profile's panorama into the other program's
// window: the band the saver draws there holds the panorama's pixels, as
// ImageMagick scales the file to the band's size (its triangle filter: 3.4
// levels apart on average, a band one column off is further).
TEST_F(DrowselAppTest, PreviewInAForeignWindow)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string pano =
        CutPicture(pictures, "pano", "pannellum/examplepano.jpg", "1024x512!", Descriptor(1024, 0, 0));
    SetConfig("ImageName", pano);
    // The id 4242, 152 x 112 pixels, stands for the settings program's pane.
    win::DeclareForeignWindow(4242, 152, 112);
    ScriptedApp app;
    bool inside = false;
    ImagePtr shot;
    int left = 0, top = 0, scroll = 0, width = 0, height = 0;
    app.onIdle = [&] {
        CDrowselWnd* wnd = app.SaverWindow();
        inside = wnd && win::ForeignParentOf(wnd->m_hWnd) == 4242;
        if (inside && wnd->picture) {
            // Painting first makes sure the capture holds a drawn frame.
            win::PaintAll();
            shot.reset(win::CaptureWindow(wnd->m_hWnd));
            left = wnd->offsetX;
            top = wnd->offsetY;
            scroll = wnd->scrollX;
            width = wnd->picture->GetWidth();
            height = wnd->picture->GetHeight();
        }
        win::ForeignWindowGone(4242);  // the settings program closes its pane
    };
    EXPECT_EQ(RunProgram({"p", "4242"}), 0);
    EXPECT_TRUE(inside);
    EXPECT_EQ(app.Mode(), SaverMode::Preview);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->GetWidth(), 152);
    ASSERT_EQ(shot->GetHeight(), 112);
    ASSERT_GT(width, 0);
    // The band must fit inside the window's height.
    ASSERT_LE(top + height, 112);

    const std::string scaled = pictures.file("scaled.ppm");
    const testkit::CommandResult made = testkit::Run("convert '" + pano + "' -filter Triangle -resize " + std::to_string(width) + "x" +
                                                     std::to_string(height) + "! '" + scaled + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    ImagePtr reference(testkit::ReadPnm(scaled));  // R, G, B
    ASSERT_TRUE(reference);
    // The columns compared are the band's width, or the window width less the margin on both sides
    // if that is narrower. For example, left 10 gives 152 - 20 = 132.
    const int shown = std::min(152 - 2 * left, width);
    ASSERT_GT(shown, 100);
    long difference = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < shown; ++x) {
            const unsigned char* p = shot->GetData() + size_t(top + y) * shot->GetRowByte() + size_t(left + x) * 3;
            const unsigned char* r = reference->GetData() + size_t(y) * reference->GetRowByte() +
                                     size_t((scroll + x) % width) * 3;
            // The capture's channels are compared in reverse order against the reference's R, G,
            // B.
            for (int c = 0; c < 3; ++c) difference += std::abs(int(p[c]) - int(r[2 - c]));
        }
    // The mean absolute difference is taken per channel per pixel over the compared area.
    const double mean = double(difference) / (3.0 * height * shown);
    EXPECT_LT(mean, 5.0) << "the band differs from the panorama by " << mean << " on average";
}

TEST_F(DrowselAppTest, NothingToShowOrNoWindowEndsWithAnError)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"s"}, "ERROR CDrowselApp::InitInstance nothing to show"},
        {{"p"}, "ERROR CDrowselApp::InitInstance the preview switch needs a window id"},
        {{"p", "5151"}, "ERROR CDrowselWnd::CreatePreview"},
    };
    // Each case must end with code 1 and its error line. The runtime is reset and set up again
    // after each case, so the next case starts afresh.
    for (const Case& c : cases) {
        CDrowselApp app;
        LogCapture log;
        EXPECT_EQ(RunProgram(c.args), 1) << c.args[0];
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        win::ResetRuntime();
        win::InitRuntime();
    }
}

TEST_F(DrowselAppTest, OtherSwitchesEndAtOnce)
{
    CDrowselApp app;
    EXPECT_EQ(RunProgram({"x"}), 0);
    EXPECT_EQ(app.Mode(), SaverMode::End);
    EXPECT_TRUE(win::WindowSystem::Get().TopLevelWindows().size() <= 1);  // the desktop at most
}

}  // namespace
