// The program on a virtual display: started with the real panorama in
// perspective mode and zoomed by a pointer drag from xdotool, its view shows
// on the screen what the headless view shows after the same input.
#include "viewer/vistrel/tests/vistrel_test_support.h"

#include "platform/win/gdi/window_dc.h"
#include "viewer/engine/tests/engine_test_support.h"
#include "testkit/testkit.h"

#include <filesystem>
#include <sstream>

namespace {

using enginetest::ImagePtr;

class VistrelDisplayTest : public VistrelTest {};

TEST_F(VistrelDisplayTest, ZoomDragOnXvfbMatchesTheHeadlessView)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    ASSERT_TRUE(testkit::RequireTool("import"));
    ASSERT_TRUE(testkit::RequireTool("xwininfo"));
    testkit::TempDir dir;
    const std::string pano =
        vistreltest::WithDescriptor(vistreltest::RealPanorama(), dir.file("pano.jpg"), "kqvz", 4096, 0, 0);

    // Headless, on a screen of the display's size, with the same input.
    win::SetScreenSize(1280, 1024);
    ASSERT_TRUE(Start({pano, "-m", "p"}));
    CVistrelView& v = *View();
    win::PaintAll();
    const ImagePtr unzoomed(win::CaptureWindow(v.m_hWnd));  // B, G, R
    ASSERT_TRUE(unzoomed);
    const int cx = v.destX + v.destW / 2, cy = v.destY + v.destH / 2;
    v.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKEPOINTLPARAM(cx, cy));
    v.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKEPOINTLPARAM(cx + 100, cy));
    v.SendMessage(WM_LBUTTONUP, 0, MAKEPOINTLPARAM(cx + 100, cy));
    ASSERT_FLOAT_EQ(v.zoom, 1.5f);
    win::PaintAll();
    const ImagePtr headless(win::CaptureWindow(v.m_hWnd));  // B, G, R
    ASSERT_TRUE(headless);
    POINT origin{0, 0};
    v.ClientToScreen(&origin);

    // On the display: the drag once the view shows the panorama as the
    // headless one did before it, then the screen watched until it shows
    // the zoomed view.
    const std::string shots = dir.file("shots");
    std::filesystem::create_directories(shots);
    const std::string start = testkit::StartProgramUntilItsWindow("'" VISTREL_PROGRAM "' '" + pano + "' -m p",
                                                                   "pano.jpg", dir.file("config"), dir.file("data"));
    std::ostringstream drag;
    drag << "X=" << origin.x + cx << " Y=" << origin.y + cy << "\n"
         << "xdotool mousemove $X $Y sleep 0.3 mousedown 1 sleep 0.3 mousemove $((X+50)) $Y "
            "sleep 0.3 mousemove $((X+100)) $Y sleep 0.3 mouseup 1";
    const testkit::ScreenWatch watch = testkit::WatchScreen(
        "1280x1024x24",
        {{start, unzoomed.get(), origin.x, origin.y}, {drag.str(), headless.get(), origin.x, origin.y}},
        testkit::EndStartedProgram(), shots);
    ASSERT_EQ(watch.run.status, 0) << watch.run.output;
    ASSERT_EQ(watch.steps.size(), 2u) << "the view never showed the panorama before the drag: "
                                      << (watch.steps.empty() ? -1 : watch.steps[0].differing) << " pixels differ";
    const testkit::ScreenComparison& shown = watch.steps[1];
    ASSERT_GT(shown.seen, 0) << watch.run.output;
    ASSERT_TRUE(shown.fits) << "a screenshot is smaller than the window placed on it";
    RecordProperty("differing_pixels", static_cast<int>(shown.differing));
    EXPECT_EQ(shown.differing, 0) << shown.differing << " of " << headless->GetWidth() * headless->GetHeight()
                                  << " pixels differ";
}

}  // namespace
