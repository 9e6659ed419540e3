// The board as it shows on the headless surface, with real photographs:
// each thumbnail square follows the centre rule, marked items have their
// blue frame, names are written under the images, and the thumbnails agree
// with ImageMagick's resize of the photographs. In list mode the preview is
// fitted into its box.
#include "app/shell/tests/browser_fixture.h"

#include "imaging/image.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};

// Expects 3 bytes per pixel and rows GetRowByte apart. The fields take the bytes in stored order,
// whatever the image's channel order is.
Bgr At(const Image* image, int x, int y)
{
    const unsigned char* p = image->GetData() + static_cast<size_t>(y) * image->GetRowByte() + static_cast<size_t>(x) * 3;
    return Bgr{p[0], p[1], p[2]};
}

Bgr FromColorRef(COLORREF c)
{
    // A COLORREF keeps red in its low byte and blue in bits 16 to 23, so they are swapped here to
    // match the B, G, R byte order.
    return Bgr{static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)};
}

class BoardPixelsTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        const std::string folder = Folder("photos");
        // Six photographs are copied, named P1060369.JPG through P1060374.JPG.
        for (int k = 69; k <= 74; ++k) {
            const std::string name = "P10603" + std::to_string(k) + ".JPG";
            m_photos.push_back(TestData("huginsample-durlach/half/" + name));
            CopyFile(m_photos.back(), folder + "/" + name);
        }
        // The recent file is cleared because it would otherwise win over the start folder given
        // below.
        App().WriteProfileString("Recent File List", "File1", "");
        Browser().InitFolderTree("E:\\photos");
        // The frame wide enough that the board shows whole.
        Browser().MoveWindow(0, 0, 1000, 700);
        Board().MoveWindow(200, 0, 320, 500);
    }
    bool WaitLoaded()
    {
        // The 30-second limit turns a load that never ends into a failed assertion instead of a
        // hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Board().IsLoading()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PumpPendingMessages();
        return true;
    }
    RefPtr<Image> Surface()
    {
        // The board is repainted before capture so the surface shows the state just set.
        Board().Invalidate();
        win::PaintAll();
        return RefPtr<Image>::adopt(win::CaptureWindow(Board().m_hWnd));
    }
    std::vector<std::string> m_photos;
};

TEST_F(BoardPixelsTest, ThumbnailSquaresFramesAndNamesShowAsDrawn)
{
    SKIP_WITHOUT_TESTDATA();
    Board().SetShowNames(true);
    Board().SetListMode(false);
    ASSERT_TRUE(WaitLoaded());
    ASSERT_EQ(ThumbnailCount(), 6);
    Board().SetMarked(1, true);
    RefPtr<Image> surface = Surface();
    ASSERT_TRUE(surface);
    const Bgr face = FromColorRef(GetSysColor(COLOR_BTNFACE));
    const Bgr blue{255, 0, 0};
    // Six items on a 320-pixel board must lay out as three columns.
    const CellLayout layout = CImgBoard::GetCellLayout(320, 6);
    ASSERT_EQ(layout.columns, 3);
    for (int i = 0; i < 6; ++i) {
        const auto* item = static_cast<ThumbnailItem*>(Board().GetThumbnails()->GetData(i));
        const Image* t = item->image;
        ASSERT_TRUE(t && t->GetChannels() == 3);
        const POINT o = CImgBoard::CellOrigin(layout, i);
        // Where the thumbnail lands in the square, worked out per axis: a
        // short side is centred, a long one shows its middle 96 pixels.
        const int w = t->GetWidth(), h = t->GetHeight();
        // Example: a 96x72 thumbnail gives offX 0 and offY 12, so it fills rows 12 to 83 of the
        // square. A side of 130 would give -17 and show its middle 96 pixels.
        const int offX = w < 96 ? (96 - w) / 2 : -(w - 96) / 2;
        const int offY = h < 96 ? (96 - h) / 2 : -(h - 96) / 2;
        int differing = 0, faceAbove = 0, textBelow = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const int tx = x - offX, ty = y - offY;
                const Bgr seen = At(surface.get(), o.x + x, o.y + y);
                if (tx >= 0 && tx < w && ty >= 0 && ty < h) {
                    // Pixels covered by the thumbnail must match it exactly.
                    differing += !(seen == At(t, tx, ty));
                } else if (ty < 0) {
                    faceAbove += !(seen == face);
                } else if (ty >= h && ty < h + 12) {
                    // The 12 rows below the image must hold at least one non-face pixel: the
                    // written name. The columns beside the image are not checked.
                    textBelow += !(seen == face);
                }
            }
        EXPECT_EQ(differing, 0) << "item " << i;
        EXPECT_EQ(faceAbove, 0) << "item " << i;
        EXPECT_GT(textBelow, 0) << "item " << i << ": no name under the image";
        // The frame one pixel around the square, blue only for the marked item.
        const Bgr frame = i == 1 ? blue : face;
        // k runs from -1 to 96. The top edge is checked from o.x-1 to o.x+96. For the right edge,
        // k is clamped to 0, so row o.y is checked twice and the corner above is covered by the
        // top edge.
        for (int k = -1; k <= 96; ++k) {
            EXPECT_EQ(At(surface.get(), o.x + k, o.y - 1), frame) << "item " << i << " top " << k;
            EXPECT_EQ(At(surface.get(), o.x + 96, o.y + std::max(k, 0)), frame) << "item " << i << " right " << k;
        }
    }
}

TEST_F(BoardPixelsTest, ThumbnailsAgreeWithImageMagicksResize)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("convert"));
    Board().SetListMode(false);
    ASSERT_TRUE(WaitLoaded());
    ASSERT_EQ(ThumbnailCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const auto* item = static_cast<ThumbnailItem*>(Board().GetThumbnails()->GetData(i));
        const Image* t = item->image;
        // A thumbnail's longer side is always 96.
        EXPECT_EQ(std::max(t->GetWidth(), t->GetHeight()), 96);
        const std::string out = Home().file("ref" + std::to_string(i) + ".ppm");
        // The trailing "!" forces exactly the thumbnail's size, so both images have the same
        // dimensions whatever the aspect ratio.
        const auto run = testkit::Run("convert '" + m_photos[static_cast<size_t>(item->fileIndex)] + "' -resize " +
                                      std::to_string(t->GetWidth()) + "x" + std::to_string(t->GetHeight()) +
                                      "! '" + out + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        // The reference keeps R, G, B order, so the sum below pairs the thumbnail's first byte
        // with the reference's third.
        RefPtr<Image> ref = RefPtr<Image>::adopt(testkit::ReadPnm(out));  // R, G, B
        ASSERT_TRUE(ref);
        ASSERT_EQ(ref.get()->GetWidth(), t->GetWidth());
        ASSERT_EQ(ref.get()->GetHeight(), t->GetHeight());
        double sum = 0;
        for (int y = 0; y < t->GetHeight(); ++y)
            for (int x = 0; x < t->GetWidth(); ++x) {
                const Bgr a = At(t, x, y);
                const Bgr b = At(ref.get(), x, y);  // read as stored: r, g, b
                sum += std::abs(a.b - b.r) + std::abs(a.g - b.g) + std::abs(a.r - b.b);
            }
        // Mean absolute difference per channel, on the 0-255 scale.
        const double mae = sum / (3.0 * t->GetWidth() * t->GetHeight());
        EXPECT_LE(mae, 6.0) << m_photos[static_cast<size_t>(item->fileIndex)];
    }
}

TEST_F(BoardPixelsTest, TheListModePreviewIsFittedAndCentredInItsBox)
{
    SKIP_WITHOUT_TESTDATA();
    // A file previewed from the list: the stamp is larger than the box.
    win::user::ClickListItem(Board().GetFileList()->m_hWnd, 2);
    Image* preview = Board().GetPreviewImage();
    ASSERT_NE(preview, nullptr);
    RefPtr<Image> surface = Surface();
    ASSERT_TRUE(surface);
    CRect box;
    Board().GetDlgItem(CImgBoard::kPreview)->GetWindowRect(&box);
    Board().ScreenToClient(&box);
    box.DeflateRect(1, 1);  // the box inside the control's 1-pixel edge
    // The preview must be larger than the box so that fitting scales it down.
    ASSERT_TRUE(preview->GetWidth() > box.Width() || preview->GetHeight() > box.Height());
    // Example: a 200x150 box and a 400x400 preview give scale 0.375 and a 150x150 picture, placed
    // 25 pixels in from the left and flush with the top.
    const double scale = std::min(static_cast<double>(box.Width()) / preview->GetWidth(),
                                  static_cast<double>(box.Height()) / preview->GetHeight());
    const int w = static_cast<int>(preview->GetWidth() * scale), h = static_cast<int>(preview->GetHeight() * scale);
    const int x0 = box.left + (box.Width() - w) / 2, y0 = box.top + (box.Height() - h) / 2;
    const Bgr face = FromColorRef(GetSysColor(COLOR_BTNFACE));
    int outsideWrong = 0, insideFace = 0;
    double sum = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            const Bgr seen = At(surface.get(), x, y);
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            if (!inside) {
                outsideWrong += !(seen == face);
                continue;
            }
            // Nearest source pixel of the colour-on-colour stretch.
            const int sx = std::min(preview->GetWidth() - 1, (x - x0) * preview->GetWidth() / w);
            const int sy = std::min(preview->GetHeight() - 1, (y - y0) * preview->GetHeight() / h);
            const Bgr want = At(preview, sx, sy);
            sum += std::abs(seen.b - want.b) + std::abs(seen.g - want.g) + std::abs(seen.r - want.r);
            insideFace += seen == face;
        }
    EXPECT_EQ(outsideWrong, 0);
    // Fewer than 1% of the fitted area may show the face colour, so a blank box fails.
    EXPECT_LT(insideFace, w * h / 100);
    // Allows a mean difference of 12 per channel for stretching losses.
    EXPECT_LE(sum / (3.0 * w * h), 12.0);
}

}  // namespace
