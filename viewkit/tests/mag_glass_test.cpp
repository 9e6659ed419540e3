/*
 * Tests the magnifier glass against a photograph scaled to 640 x 480, which a device context draws
 * over. The fixture makes a 700 x 500 parent view with a 96 x 96 glass child. Most tests call
 * Init, then Update, then Display, and check the 240 x 240 capture, the doubled picture in the
 * window, the update lock, where the glass sits beside the cursor, forwarded clicks and bitmap
 * ownership. Recapture builds the expected capture straight from the photo bytes, so every capture
 * must match it byte for byte.
 */
#include "viewkit/mag_glass.h"

#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "viewkit/tests/viewkit_test_support.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The pair-marker view stand-in: records what the glass passes on.
class ParentView : public CWnd {
public:
    void OnLButtonDown(UINT flags, CPoint point) override { clicks.push_back({point.x, point.y, flags}); }
    // The right button adds 1000 to the flags, so both kinds of click can share one list.
    void OnRButtonDown(UINT flags, CPoint point) override { clicks.push_back({point.x, point.y, flags + 1000}); }
    struct Click {
        int x, y;
        UINT flags;
    };
    std::vector<Click> clicks;
};

class MagGlassTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        // The 700 x 500 size matches the width and height that every Display call passes.
        ASSERT_TRUE(m_parent.CreateEx(0, nullptr, "view", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 700, 500}, nullptr, 0));
        ASSERT_TRUE(m_glass.Create(nullptr, "", WS_CHILD, RECT{0, 0, 96, 96}, &m_parent, 1));
        ASSERT_TRUE(testkit::RequireTool("convert"));
        // The photo is smaller than the view, so captures near the right and bottom edges reach
        // past it and read black there.
        m_photo = RefPtr<Image>::adopt(viewkit_test::LoadPhoto(m_dir, viewkit_test::kPhotoB, 640, 480));
        ASSERT_TRUE(m_photo);
        m_dc = std::make_unique<CDC>(m_photo.get());
    }

    // The capture as a fresh read of the 240 x 240 area around (x, y) would
    // give it: B, G, R and a zero byte; black off the view.
    std::vector<unsigned char> Recapture(int x, int y) const
    {
        // Zero-filled, so pixels off the photo, the fourth byte of each pixel and any row padding
        // past 240 x 4 bytes all stay zero.
        std::vector<unsigned char> out(static_cast<size_t>(CMagGlass::kCaptureRowBytes) * 240, 0);
        for (int j = 0; j < 240; ++j)
            for (int i = 0; i < 240; ++i) {
                // The capture is centred on the point: for (320, 240), i = 0 and j = 0 read photo
                // pixel (200, 120).
                const int sx = x - 120 + i, sy = y - 120 + j;
                if (sx < 0 || sy < 0 || sx >= m_photo->GetWidth() || sy >= m_photo->GetHeight()) continue;
                const unsigned char* p = m_photo->GetData() + m_photo->GetRowByte() * sy + sx * 3;
                // Photo pixels are 3 bytes with rows GetRowByte apart; capture pixels are 4 bytes
                // with rows kCaptureRowBytes apart.
                std::memcpy(&out[static_cast<size_t>(j) * CMagGlass::kCaptureRowBytes + i * 4], p, 3);
            }
        return out;
    }

    bool CaptureEquals(int x, int y) const
    {
        const std::vector<unsigned char> want = Recapture(x, y);
        // The comparison covers all 240 rows, padding included.
        return std::memcmp(m_glass.GetCaptureBits(), want.data(), want.size()) == 0;
    }

    testkit::TempDir m_dir;
    ParentView m_parent;
    CMagGlass m_glass;
    RefPtr<Image> m_photo;
    std::unique_ptr<CDC> m_dc;
};

}  // namespace

TEST_F(MagGlassTest, TheScrolledCaptureEqualsAFullRecaptureAfterEveryMove)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_EQ(m_glass.Init(320, 240), 1);
    ASSERT_TRUE(m_glass.Update(m_dc.get()));
    EXPECT_TRUE(CaptureEquals(320, 240));
    struct Move {
        int x, y;
    };
    // Moves of 239 pixels (340 to 579) leave one column of the old area overlapping the new one,
    // while moves of 240 pixels leave none.
    const Move moves[] = {
        {323, 240}, {323, 236}, {318, 245}, {300, 200}, {340, 260},   // small and diagonal
        {579, 240}, {339, 240}, {339, 480}, {339, 240},               // 239 and 240 pixels
        {100, 100}, {600, 400}, {20, 30},  {30, 20},                  // 500 pixels, off the edges
    };
    for (const Move& m : moves) {
        m_glass.Display(m_dc.get(), m.x, m.y, 700, 500);
        EXPECT_TRUE(CaptureEquals(m.x, m.y)) << m.x << ", " << m.y;
    }
}

TEST_F(MagGlassTest, TheWindowShowsTheCentreDoubledWithAWhiteCross)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_EQ(m_glass.Init(200, 150), 1);
    m_glass.Update(m_dc.get());
    m_glass.Display(m_dc.get(), 210, 160, 700, 500);
    RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(m_glass.m_hWnd));
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->GetWidth(), 96);
    ASSERT_EQ(shown->GetHeight(), 96);
    int wrong = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            // Each arm of the cross is 11 pixels long, from 43 to 53 on row 48 or column 48.
            const bool cross = (y == 48 && x >= 43 && x < 54) || (x == 48 && y >= 43 && y < 54);
            const unsigned char* got = shown->GetData() + shown->GetRowByte() * y + x * 3;
            unsigned char want[3] = {255, 255, 255};
            if (!cross) {
                // Capture (96 + x / 2, 96 + y / 2) is view pixel (210 - 120 + ...).
                const int sx = 210 - 120 + 96 + x / 2, sy = 160 - 120 + 96 + y / 2;
                std::memcpy(want, m_photo->GetData() + m_photo->GetRowByte() * sy + sx * 3, 3);
            }
            if (std::memcmp(got, want, 3) != 0) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(MagGlassTest, UpdateLocksUntilEnabledAndDisplayWaitsForTheFirstCapture)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_EQ(m_glass.Init(100, 100), 1);
    // Display before any Update leaves the glass hidden.
    m_glass.Display(m_dc.get(), 150, 150, 700, 500);  // nothing captured yet
    EXPECT_FALSE(m_glass.IsWindowVisible());
    EXPECT_EQ(m_glass.GetUpdateState(), 0);
    EXPECT_TRUE(m_glass.Update(m_dc.get()));
    // A second Update is refused until EnableUpdate sets state 2. A successful Update then leaves
    // state 1.
    EXPECT_FALSE(m_glass.Update(m_dc.get()));
    m_glass.EnableUpdate();
    EXPECT_EQ(m_glass.GetUpdateState(), 2);
    EXPECT_TRUE(m_glass.Update(m_dc.get()));
    EXPECT_EQ(m_glass.GetUpdateState(), 1);
}

TEST_F(MagGlassTest, TheGlassChangesSidesAtTheLimitsAndStaysThere)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_EQ(m_glass.Init(300, 200), 1);
    m_glass.Update(m_dc.get());
    struct Step {
        int x, y, quadrant, left, top;
    };
    // In quadrant 1 the glass sits 16 pixels right of the point and 112 above it (316, 88 for 300,
    // 200). It goes left (650 - 112 = 538) once x + 112 passes 700, and returns right only when x
    // - 112 is negative. It goes below (30 + 16 = 46) when y - 112 is negative, and back above
    // once y + 112 passes 500 (480 + 112 = 592).
    const Step steps[] = {
        {300, 200, 1, 316, 88},   // up-right
        {650, 200, 2, 538, 88},   // past the right limit: to the left
        {300, 200, 2, 188, 88},   // and stays there
        {40, 200, 1, 56, 88},     // until the left edge forces it back
        {300, 30, 3, 316, 46},    // above the top: below the cursor
        {300, 250, 3, 316, 266},  // stays below
        {300, 480, 1, 316, 368},  // past the bottom limit: above again
        {680, 480, 2, 568, 368},
        {680, 20, 4, 568, 36},
    };
    for (const Step& s : steps) {
        m_glass.Display(m_dc.get(), s.x, s.y, 700, 500);
        EXPECT_EQ(m_glass.GetQuadrant(), s.quadrant) << s.x << ", " << s.y;
        RECT r{};
        m_glass.GetWindowRect(&r);
        m_parent.ScreenToClient(&r);
        EXPECT_EQ(r.left, s.left) << s.x << ", " << s.y;
        EXPECT_EQ(r.top, s.top);
        EXPECT_EQ(r.right - r.left, 96);
        EXPECT_TRUE(m_glass.IsWindowVisible());
    }
}

TEST_F(MagGlassTest, ClicksOnTheGlassReachTheParentAtTheParentsPoint)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_EQ(m_glass.Init(300, 200), 1);
    m_glass.Update(m_dc.get());
    m_glass.Display(m_dc.get(), 300, 200, 700, 500);  // glass at (316, 88)
    // A point on the glass reaches the parent as the glass origin plus the point: (316 + 10, 88 +
    // 20) = (326, 108), and (316 + 95, 88) = (411, 88).
    win::user::LeftDown(m_glass.m_hWnd, POINT{10, 20}, MK_LBUTTON);
    win::user::LeftUp(m_glass.m_hWnd, POINT{10, 20});
    win::user::RightClick(m_glass.m_hWnd, POINT{95, 0});
    // Only the two button-down handlers record, so LeftUp adds no entry.
    ASSERT_EQ(m_parent.clicks.size(), 2u);
    EXPECT_EQ(m_parent.clicks[0].x, 326);
    EXPECT_EQ(m_parent.clicks[0].y, 108);
    EXPECT_EQ(m_parent.clicks[0].flags, MK_LBUTTON);
    EXPECT_EQ(m_parent.clicks[1].x, 411);
    EXPECT_EQ(m_parent.clicks[1].y, 88);
    EXPECT_EQ(m_glass.SendMessage(WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(MagGlassTest, InitMakesBothBitmapsAndTheGlassFreesThem)
{
    SKIP_WITHOUT_TESTDATA();
    const size_t before = win::LiveBitmapCount();
    {
        CMagGlass glass;
        ASSERT_TRUE(glass.Create(nullptr, "", WS_CHILD, RECT{0, 0, 96, 96}, &m_parent, 2));
        ASSERT_EQ(glass.Init(10, 20), 1);
        // Init leaves exactly two more bitmaps alive.
        EXPECT_EQ(win::LiveBitmapCount(), before + 2);
        ASSERT_NE(glass.GetMaskBits(), nullptr);
        // The mask is 240 x 240 at one bit a pixel in DIB rows, and Init sets every byte to 0xFF.
        const size_t maskBytes = static_cast<size_t>(DibRowBytes(240, 1)) * 240;
        for (size_t i = 0; i < maskBytes; ++i) ASSERT_EQ(glass.GetMaskBits()[i], 0xFF) << i;
        // A second Init replaces both bitmaps rather than adding two more.
        ASSERT_EQ(glass.Init(30, 40), 1);  // again: the old bitmaps go
        EXPECT_EQ(win::LiveBitmapCount(), before + 2);
    }
    // Destroying the glass frees both of its bitmaps.
    EXPECT_EQ(win::LiveBitmapCount(), before);
}
