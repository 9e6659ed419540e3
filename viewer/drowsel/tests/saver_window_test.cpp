// The saver window headless: settings as the profile gives them, the
// picture or album it shows, the timer and the animation step on the
// manual clock, the frames it draws into the window's surface, and the
// full-screen window's reactions to input.
#include "viewer/drowsel/drowsel_wnd.h"

#include "viewer/drowsel/picture_loader.h"
#include "tests/drowsel_test_support.h"

#include "platform/win/window/screen_session.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"
#include "testkit/testkit.h"

namespace {

using namespace drowseltest;

// Fixture that keeps each cut picture for the whole test, opens the saver full screen on the 1024
// x 768 screen, and drives single steps on the manual clock.
class SaverWindowTest : public SaverTest {
protected:
    // The pictures of these tests, cut once per test as needed.
    std::string Panorama()
    {
        // The picture is cut only on the first call in a test, while the member still holds no
        // path. Later calls in the same test return the same file.
        if (m_panorama.empty())
            m_panorama = CutPicture(pictures, "pano", "pannellum/examplepano.jpg", "2048x1024!", Descriptor(2048, 0, 0));
        return m_panorama;
    }
    std::string Still()
    {
        if (m_still.empty())
            m_still = CutPicture(pictures, "still", "plasma-workspace-wallpapers/Path_2560x1600.jpg", "800x600+900+500");
        return m_still;
    }
    std::string Wide()
    {
        if (m_wide.empty())
            m_wide = CutPicture(pictures, "wide", "skimage-tutorials-pano/DFM_4209.jpg", "3000x1000+0+400");
        return m_wide;
    }
    // A full-screen saver on the 1024 x 768 screen.
    std::unique_ptr<CDrowselWnd> Open(const std::string& handedOver = {})
    {
        // A window whose creation fails is dropped here. Tests can therefore write
        // EXPECT_FALSE(Open()) to check that nothing was shown.
        auto wnd = std::make_unique<CDrowselWnd>();
        if (!wnd->CreateFullScreen(handedOver)) return nullptr;
        return wnd;
    }
    void Tick(CDrowselWnd& wnd, int64_t ms)
    {
        // The clock is advanced before Step, so the step sees exactly `ms` elapsed. Step is called
        // directly, so no timer message is involved.
        win::Clock::Advance(ms);
        wnd.Step();
    }

private:
    std::string m_panorama, m_still, m_wide;
};

TEST(SaverTimingTest, TimerIntervalAndStepTables)
{
    const struct {
        int speed;
        UINT ms;
    } timers[] = {{10, 100}, {-50, 30}, {1, 1000}, {-1, 1000}, {30, 33}, {31, 30}, {200, 30}, {-200, 30}, {0, 0}};
    for (const auto& t : timers) EXPECT_EQ(drowsel::SpeedTimerInterval(t.speed), t.ms) << "speed " << t.speed;
    // The table implies that pixels = ms x speed / 1000, rounded half away from zero and never
    // less than one pixel in the speed's direction. For example, 150 ms at 10 gives 1.5, which
    // becomes 2; 10 ms at 10 gives 0.1, which becomes 1. The case 3600100 ms at 1 gives 3600.1,
    // which becomes 3600.
    const struct {
        int64_t ms;
        int pixelsPerSecond;
        int pixels;
    } steps[] = {{100, 10, 1},   {150, 10, 2},  {150, -10, -2}, {149, 10, 1},    {10, 10, 1},
                 {10, -10, -1},  {0, 30, 1},    {250, 10, 3},   {250, -10, -3},  {30, 200, 6},
                 {3600100, 1, 3600}, {1000, -200, -200}};
    for (const auto& s : steps)
        EXPECT_EQ(drowsel::StepPixels(s.ms, s.pixelsPerSecond), s.pixels) << s.ms << " ms at " << s.pixelsPerSecond;
}

TEST_F(SaverWindowTest, SettingsAreClampedAndDefaulted)
{
    SKIP_WITHOUT_TESTDATA();
    struct Case {
        const char* speed;  // null: no key
        const char* fov;
        const char* period;
        int wantSpeed, wantFov, wantPeriod;
    } cases[] = {
        {nullptr, nullptr, nullptr, 1, 70, 1},  // the saver's own defaults: one minute a picture
        {"0", "50", "7", 1, 50, 7},
        {"500", "95", "20000", 200, 90, 10000},
        {"-500", "10", "0", -200, 50, 1},
        {"-37", "81", "60", -37, 81, 60},
    };
    // The cases differ only in the three keys, so one still picture serves all of them.
    SetConfig("ImageName", Still());
    for (const Case& c : cases) {
        SetConfig("Speed", c.speed ? c.speed : std::optional<std::string>());
        SetConfig("FieldOfView", c.fov ? c.fov : std::optional<std::string>());
        SetConfig("Period", c.period ? c.period : std::optional<std::string>());
        // A fresh window for each case, so no value carries over from the case before.
        CDrowselWnd wnd;
        // An empty hand-over makes the saver take its picture from the profile's ImageName.
        ASSERT_TRUE(wnd.LoadSaver("", 1024, 768));
        EXPECT_EQ(wnd.speed, c.wantSpeed);
        EXPECT_EQ(wnd.fovPercent, c.wantFov);
        EXPECT_EQ(wnd.period, c.wantPeriod);
    }
}

TEST_F(SaverWindowTest, PictureComesFromTheHandOverElseTheProfile)
{
    SKIP_WITHOUT_TESTDATA();
    SetConfig("ImageName", Still());
    CDrowselWnd fromProfile;
    ASSERT_TRUE(fromProfile.LoadSaver("", 1024, 768));
    EXPECT_EQ(fromProfile.imageName, Still());
    // A still picture at 70 % of 768 rows is about 717 columns wide. That fits within 1024, so it
    // does not scroll.
    EXPECT_FALSE(fromProfile.scrolls);
    CDrowselWnd handed;
    ASSERT_TRUE(handed.LoadSaver(Panorama(), 1024, 768));
    EXPECT_EQ(handed.imageName, Panorama());
    // The panorama's descriptor makes it wrap endlessly, so it never bounces.
    EXPECT_TRUE(handed.scrolls);
    EXPECT_FALSE(handed.bounces);

    // Without ImageName and without a hand-over there is no picture to show.
    SetConfig("ImageName", std::optional<std::string>());
    CDrowselWnd nothing;
    LogCapture log;
    EXPECT_FALSE(nothing.LoadSaver("", 1024, 768));
    EXPECT_TRUE(log.contains("ERROR CDrowselWnd::LoadSaver")) << log.text();
    // Nothing to show: no window either.
    EXPECT_FALSE(Open());
    // A failed Open must not leave a window titled "Drowsel" behind.
    EXPECT_TRUE(win::WindowSystem::Get().FindWindowByText(nullptr, "Drowsel") == nullptr);
}

TEST_F(SaverWindowTest, AlbumWithoutUsablePicturesStopsTheCreation)
{
    // No test data is needed here: the album and its entries are written by the test. The album
    // holds only a comment line and a missing file.
    const std::string album = pictures.file("album.txt");
    WriteText(album, "# nothing here\nmissing.jpg\n");
    SetConfig("ImageName", album);
    LogCapture log;
    EXPECT_FALSE(Open());
    EXPECT_TRUE(log.contains("names no picture")) << log.text();
    // An album that cannot be read, and one whose only entry is no picture.
    SetConfig("ImageName", pictures.file("none.txt"));
    EXPECT_FALSE(Open());
    // The entry exists but holds text that no reader accepts.
    WriteText(pictures.file("junk.jpg"), "junk");
    WriteText(album, "junk.jpg\n");
    SetConfig("ImageName", album);
    EXPECT_FALSE(Open());
}

TEST_F(SaverWindowTest, EndlessScrollWrapsBothWays)
{
    SKIP_WITHOUT_TESTDATA();
    SetConfig("Speed", "10");
    auto wnd = Open(Panorama());
    ASSERT_TRUE(wnd);
    const int width = wnd->picture->GetWidth();
    // This matches scaling the 2048 x 1024 panorama to 70 % of 768 rows: 537.6 rows, so 1075.2
    // columns, which becomes 1075.
    ASSERT_EQ(width, 1075);
    EXPECT_EQ(wnd->scrollX, 0);
    // Speed 10 moves the picture right: the left edge shows earlier columns.
    Tick(*wnd, 100);
    // Speed 10 moves 1 pixel in 100 ms. Stepping back from 0 wraps to the last column.
    EXPECT_EQ(wnd->scrollX, width - 1);
    Tick(*wnd, 250);
    // 250 ms at 10 px/s is 2.5 pixels, which becomes 3. So width - 1 becomes width - 4.
    EXPECT_EQ(wnd->scrollX, width - 4);
    wnd->speed = -50;
    wnd->scrollX = width - 3;
    Tick(*wnd, 100);  // 5 pixels the other way, past the end
    // 100 ms at 50 px/s is 5 pixels. width - 3 + 5 = width + 2, which wraps to 2.
    EXPECT_EQ(wnd->scrollX, 2);
    // A long pause scrolls many widths; scrollX stays on the picture.
    Tick(*wnd, 60000);
    // 60000 ms at 50 px/s is 3000 pixels. (2 + 3000) % 1075 = 852.
    EXPECT_EQ(wnd->scrollX, (2 + 3000) % width);
}

TEST_F(SaverWindowTest, BouncingPictureTurnsAtBothEnds)
{
    SKIP_WITHOUT_TESTDATA();
    SetConfig("Speed", "10");
    auto wnd = Open(Wide());
    ASSERT_TRUE(wnd);
    ASSERT_TRUE(wnd->scrolls && wnd->bounces);
    const int width = wnd->picture->GetWidth();  // 1613
    // 3000 x 1000 scaled to 537.6 rows gives 1612.8 columns, which becomes 1613. That is wider
    // than the screen and has no descriptor, so the picture bounces.
    ASSERT_EQ(width, 1613);
    Tick(*wnd, 100);
    EXPECT_EQ(wnd->scrollX, 1);
    // The last position is width - 1024 = 589, so this starts one pixel before it.
    wnd->scrollX = width - 1024 - 1;
    Tick(*wnd, 200);  // two pixels: reaches the end, held there, turns
    // The second pixel would overshoot, so the position is held at 589.
    EXPECT_EQ(wnd->scrollX, width - 1024);
    Tick(*wnd, 100);
    // After the turn the next pixel goes back toward 0.
    EXPECT_EQ(wnd->scrollX, width - 1024 - 1);
    wnd->scrollX = 2;
    Tick(*wnd, 300);  // three pixels back: stops at 0 and turns
    // Three pixels from 2 would reach -1, so the position is clamped to 0.
    EXPECT_EQ(wnd->scrollX, 0);
    Tick(*wnd, 100);
    // After turning at 0, the next step moves forward again.
    EXPECT_EQ(wnd->scrollX, 1);
}

TEST_F(SaverWindowTest, StillPictureDoesNotMoveButTheCaptionDoes)
{
    SKIP_WITHOUT_TESTDATA();
    SetConfig("Speed", "-10");
    auto wnd = Open(Still());
    ASSERT_TRUE(wnd);
    EXPECT_FALSE(wnd->scrolls);
    // The caption starts at x = 150 and moves even though the picture stays still.
    EXPECT_EQ(wnd->captionX, 150);
    Tick(*wnd, 100);
    // A still picture never changes scrollX.
    EXPECT_EQ(wnd->scrollX, 0);
    // Left of 150 jumps to the window width - 150 ...
    EXPECT_EQ(wnd->captionOldX, 150);
    // One pixel left of 150 is 149, which is past the bound, so the caption jumps to 1024 - 150 =
    // 874. captionOldX keeps 150.
    EXPECT_EQ(wnd->captionX, 1024 - 150);
    Tick(*wnd, 200);
    // 200 ms at 10 px/s is 2 pixels, so 874 becomes 872.
    EXPECT_EQ(wnd->captionX, 1024 - 152);
    // ... and right of it to 150.
    wnd->speed = 10;
    wnd->captionX = 1024 - 150;
    Tick(*wnd, 100);
    // One pixel right of 874 passes the right bound, so the caption wraps to 150.
    EXPECT_EQ(wnd->captionX, 150);
}

TEST_F(SaverWindowTest, AlbumChangesAfterItsPeriod)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string album = pictures.file("album.txt");
    // The panorama comes first, so the 90-minute period applies to the first picture.
    WriteText(album, Panorama() + "\n" + Still() + "\n");
    SetConfig("ImageName", album);
    SetConfig("Period", "90");  // beyond an hour: still counted on the monotonic clock
    auto wnd = Open();
    ASSERT_TRUE(wnd);
    EXPECT_EQ(wnd->albumCount, 2);
    EXPECT_EQ(wnd->imageName, Panorama());
    Tick(*wnd, 89 * 60000);
    // After 89 minutes the first picture is still showing.
    EXPECT_EQ(wnd->albumIndex, 0);
    Tick(*wnd, 60000 + 1);
    // One minute and 1 ms more passes 90 minutes, so the album moves on to the still picture.
    EXPECT_EQ(wnd->albumIndex, 1);
    EXPECT_EQ(wnd->imageName, Still());
    EXPECT_FALSE(wnd->scrolls);
    EXPECT_FALSE(wnd->cleared);  // the new picture starts on a black window
    // The speed timer keeps running across the change.
    EXPECT_TRUE(win::MessageQueue::Get().HasTimer(wnd->m_hWnd, drowsel::kSpeedTimerId));
    // A still picture stays one minute.
    Tick(*wnd, 59000);
    EXPECT_EQ(wnd->albumIndex, 1);
    Tick(*wnd, 1001);
    // 59000 + 1001 ms is just over one minute. The index wraps from the last entry back to 0.
    EXPECT_EQ(wnd->albumIndex, 0);
    EXPECT_TRUE(wnd->scrolls);
}

TEST_F(SaverWindowTest, FailedLoadAtAnAlbumChangeStopsTheAnimation)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string album = pictures.file("album.txt");
    const std::string second = pictures.file("second.jpg");
    // Both entries are still pictures, so the change comes after one minute.
    std::filesystem::copy_file(Still(), second);
    WriteText(album, Still() + "\n" + second + "\n");
    SetConfig("ImageName", album);
    auto wnd = Open();
    ASSERT_TRUE(wnd);
    // The second picture is spoiled after the window opened, so only the change to it fails.
    WriteText(second, "no longer a picture");
    win::PaintAll();
    // Just past one minute, so the next Step reaches the failing picture.
    win::Clock::Advance(60000 + 1);
    LogCapture log;
    EXPECT_FALSE(wnd->Step());
    EXPECT_TRUE(log.contains("ERROR LoadDisplayPicture")) << log.text();
    EXPECT_FALSE(win::MessageQueue::Get().HasTimer(wnd->m_hWnd, drowsel::kSpeedTimerId));
    // The failure stops the timer but leaves the window open.
    EXPECT_TRUE(::IsWindow(wnd->m_hWnd));
}

TEST_F(SaverWindowTest, TimerDrivesTheSteps)
{
    SKIP_WITHOUT_TESTDATA();
    // The interval table gives 30 ms for speed -50.
    SetConfig("Speed", "-50");  // 30 ms, moving left
    auto wnd = Open(Panorama());
    ASSERT_TRUE(wnd);
    ASSERT_TRUE(win::MessageQueue::Get().HasTimer(wnd->m_hWnd, drowsel::kSpeedTimerId));
    win::PumpUntil([] { return false; });
    win::Clock::Advance(29);
    win::PumpUntil([] { return false; });
    // At 29 ms the timer is not yet due, so nothing has moved.
    EXPECT_EQ(wnd->scrollX, 0);
    win::Clock::Advance(1);
    win::PumpUntil([] { return false; });
    EXPECT_EQ(wnd->scrollX, 2);  // 30 ms x 50 px/s = 1.5, rounded away from zero
}

// The surface after the first frame and after a step: black around the
// picture, the picture from scrollX with the wrap-around part, the caption.
TEST_F(SaverWindowTest, FramesOnTheSurface)
{
    SKIP_WITHOUT_TESTDATA();
    SetConfig("Speed", "-100");
    auto wnd = Open(Panorama());
    ASSERT_TRUE(wnd);
    // Paints the first frame before the surface is read.
    win::PaintAll();
    const Image& pic = *wnd->picture;
    auto check = [&](const char* when) {
        ImagePtr shot(win::CaptureWindow(wnd->m_hWnd));
        ASSERT_TRUE(shot);
        ASSERT_EQ(shot->GetWidth(), 1024);
        // Addresses 3-byte pixels with each image's own row stride. The same helper serves the
        // capture and the picture, whose strides can differ.
        auto px = [&](const Image& im, int x, int y) { return im.GetData() + size_t(y) * im.GetRowByte() + size_t(x) * 3; };
        // Above the picture: black.
        EXPECT_EQ(std::memcmp(px(*shot, 500, wnd->offsetY - 5), "\0\0\0", 3), 0) << when;
        int mismatches = 0;
        for (int y = 0; y < pic.GetHeight(); y += 7)
            for (int x = 0; x < 1024; x += 3) {
                // Each sampled screen column maps to picture column (scrollX + x) mod width.
                // Columns past the end come from the picture's start.
                const int column = (wnd->scrollX + x) % pic.GetWidth();
                // Samples every 7th row and every 3rd column to keep the check fast.
                if (std::memcmp(px(*shot, x, wnd->offsetY + y), px(pic, column, y), 3) != 0) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << when << " scrollX " << wnd->scrollX;
        // The caption's colour (B, G, R = 128, 255, 255) in its band.
        const int captionY = wnd->offsetY + pic.GetHeight() + 10;
        int caption = 0;
        for (int y = captionY; y < captionY + 20; ++y)
            for (int x = 0; x < 1024; ++x) {
                const unsigned char* p = px(*shot, x, y);
                if (p[0] == 128 && p[1] == 255 && p[2] == 255) ++caption;
            }
        EXPECT_GT(caption, 20) << when;
    };
    check("first frame");
    win::Clock::Advance(100);
    win::PumpUntil([] { return false; });
    // 100 ms at 100 px/s is 10 pixels.
    ASSERT_EQ(wnd->scrollX, 10);
    win::PaintAll();
    check("after a step");
    // Starting 30 columns before the end makes the frame show the last 30 columns, then the
    // picture's first columns.
    wnd->scrollX = pic.GetWidth() - 30;  // the end of the picture, then its start again
    CClientDC dc(wnd.get());
    // Draws through a client DC directly, without a paint message.
    wnd->DrawFrame(dc);
    check("across the end");
}

TEST_F(SaverWindowTest, FullScreenWindowEndsOnInput)
{
    SKIP_WITHOUT_TESTDATA();
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
    } cases[] = {
        {"key", [](HWND) { win::KeyEvent('A', true); }},
        {"system key", [](HWND h) { ::PostMessage(h, WM_SYSKEYDOWN, 'X', 0); }},
        {"left button", [](HWND h) { win::user::LeftDown(h, POINT{5, 5}); }},
        {"right button", [](HWND h) { ::PostMessage(h, WM_RBUTTONDOWN, 0, 0); }},
        {"middle button", [](HWND h) { ::PostMessage(h, WM_MBUTTONDOWN, 0, 0); }},
        {"pointer moved", [](HWND h) {
             // The first move only records the position. Seeing the same position again does not
             // count as movement.
             win::user::MoveMouse(h, POINT{40, 40});
             win::user::MoveMouse(h, POINT{40, 40});
             EXPECT_TRUE(::IsWindow(h)) << "the first position, seen twice, does not close";
             // A move of a single pixel ends the saver.
             win::user::MoveMouse(h, POINT{41, 40});
         }},
        {"application deactivated", [](HWND) { win::ApplicationActivation(false); }},
        {"window deactivated", [](HWND h) { ::SendMessage(h, WM_ACTIVATE, WA_INACTIVE, 0); }},
    };
    for (const Case& c : cases) {
        // Each input gets its own freshly opened window.
        auto wnd = Open(Still());
        ASSERT_TRUE(wnd) << c.what;
        const HWND hwnd = wnd->m_hWnd;
        EXPECT_TRUE(win::CursorHidden()) << c.what;
        // The window class carries the saver's cursor while the cursor itself is hidden.
        EXPECT_EQ(win::WindowSystem::Get().Find(hwnd)->windowClass->cursor, drowsel::kSaverCursorId);
        EXPECT_TRUE(wnd->GetExStyle() & WS_EX_TOPMOST);
        c.act(hwnd);
        // Pumps until the window is destroyed by its reaction to the input.
        win::PumpUntil([&] { return !::IsWindow(hwnd); });
        EXPECT_FALSE(::IsWindow(hwnd)) << c.what;
        EXPECT_TRUE(win::MessageQueue::Get().QuitPending()) << c.what;
        EXPECT_FALSE(win::CursorHidden()) << c.what;
        // Clears the posted quit so the next case starts on an empty queue.
        win::MessageQueue::Get().Reset();
    }
}

TEST_F(SaverWindowTest, FullScreenIgnoresSaverAndCloseCommands)
{
    SKIP_WITHOUT_TESTDATA();
    auto wnd = Open(Still());
    ASSERT_TRUE(wnd);
    // Both system commands are swallowed instead of closing the window or starting another saver.
    wnd->SendMessage(WM_SYSCOMMAND, SC_SCREENSAVE, 0);
    wnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    // Returning FALSE for WM_NCACTIVATE with wParam FALSE refuses the deactivation.
    EXPECT_FALSE(wnd->SendMessage(WM_NCACTIVATE, FALSE, 0));
    win::PumpUntil([] { return false; });
    EXPECT_TRUE(::IsWindow(wnd->m_hWnd));
    EXPECT_FALSE(win::MessageQueue::Get().QuitPending());
}

TEST_F(SaverWindowTest, PreviewLivesInAForeignWindowWithoutInput)
{
    SKIP_WITHOUT_TESTDATA();
    // Declares a foreign parent of 152 x 112 for the preview to live in.
    win::DeclareForeignWindow(0x3a00007, 152, 112);
    CDrowselWnd wnd;
    ASSERT_TRUE(wnd.CreatePreview(0x3a00007, Panorama()));
    EXPECT_TRUE(wnd.preview);
    EXPECT_EQ(win::ForeignParentOf(wnd.m_hWnd), 0x3a00007u);
    RECT client;
    wnd.GetClientRect(&client);
    EXPECT_EQ(client.right, 152);
    EXPECT_EQ(client.bottom, 112);
    EXPECT_EQ(wnd.picture->GetHeight(), 78);  // read at one eighth: 128 rows, 70 % of 112
    // The preview leaves the cursor visible.
    EXPECT_FALSE(win::CursorHidden());
    ::PostMessage(wnd.m_hWnd, WM_KEYDOWN, 'A', 0);
    ::PostMessage(wnd.m_hWnd, WM_LBUTTONDOWN, 0, 0);
    // Key and button input in the preview does not close it.
    win::PumpUntil([] { return false; });
    EXPECT_TRUE(::IsWindow(wnd.m_hWnd));
    // The settings program closes its pane: the preview goes, the program ends.
    win::ForeignWindowGone(0x3a00007);
    EXPECT_FALSE(::IsWindow(wnd.m_hWnd));
    EXPECT_TRUE(win::MessageQueue::Get().QuitPending());
    LogCapture log;
    CDrowselWnd nowhere;
    // A parent that was never declared makes the preview fail, and the failure is logged.
    EXPECT_FALSE(nowhere.CreatePreview(0x3a00008, Panorama()));
    EXPECT_TRUE(log.contains("ERROR CDrowselWnd::CreatePreview")) << log.text();
}

}  // namespace
