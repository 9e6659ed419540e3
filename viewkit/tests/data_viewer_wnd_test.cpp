/*
 * Exercises DataViewerWnd through TestView. Covered are zoom snapping, limits and steps; the view
 * size and selection that follow a zoom; fit-to-window sizing; the offsets that centre a small
 * view; and the scroll used by point and rectangle conversion. Also covered are reference counting
 * of the shared screen image, background drawing checked pixel by pixel against nearest sampling,
 * and the pixel readout. A fixture loads a real photograph and drives the selection with the
 * InitWndRect, DragWndRect, EndDragWndRect sequence a mouse handler uses. Bands and object
 * rectangles are drawn by inversion, so drawing the same rectangle twice restores the surface,
 * which several tests rely on.
 */
#include "viewkit/data_viewer_wnd.h"

#include "viewkit/tests/viewkit_test_support.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using viewkit_test::LoadPhoto;
using viewkit_test::MakeSurface;
using viewkit_test::TestView;

namespace {

// The new image is adopted, so the returned pointer holds its only reference. Layout 0 gives the
// unpadded rows some drawing cases use.
RefPtr<Image> Pattern(int width, int height, int channels, unsigned short layout = IMG_LAYOUT_BITMAP)
{
    return RefPtr<Image>::adopt(testkit::MakePatternImage(width, height, channels, layout));
}

// What DrawBkground must put at surface pixel (x, y) of the view: the
// screen pixel nearest to the centre of that view pixel. Grey images show
// the grey on all three bytes.
void ExpectNearestDrawing(const Image& surface, const Image& screen, int offsetX, int offsetY, int viewW, int viewH)
{
    int wrong = 0;
    for (int y = 0; y < viewH; ++y) {
        // floor((y + 0.5) × screenH / viewH) picks the screen row under the centre of view row y.
        // With 64 pixels shown as 32, view column 0 reads column 1 and column 1 reads column 3.
        const int sy = static_cast<int>(std::floor((y + 0.5) * screen.GetHeight() / viewH));
        for (int x = 0; x < viewW; ++x) {
            const int sx = static_cast<int>(std::floor((x + 0.5) * screen.GetWidth() / viewW));
            const unsigned char* s = screen.GetData() + static_cast<size_t>(screen.GetRowByte()) * sy +
                                     static_cast<size_t>(sx) * screen.GetChannels();
            // The surface is taken as three bytes a pixel, with the view drawn at (offsetX,
            // offsetY).
            const unsigned char* d = surface.GetData() + static_cast<size_t>(surface.GetRowByte()) * (y + offsetY) +
                                     static_cast<size_t>(x + offsetX) * 3;
            // Mismatched bytes are counted rather than asserted one by one, so a wrong drawing
            // reports a single failure.
            for (int c = 0; c < 3; ++c)
                if (d[c] != s[screen.GetChannels() == 1 ? 0 : c]) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST(DataViewerWnd, ChangeZoomSnapsClampsAndRefusesTheSameZoom)
{
    auto screen = Pattern(100, 50, 3);
    TestView view;
    view.SetScreen(screen.get());
    struct Case {
        float askX, askY, wantX, wantY;
        bool changed;
    };
    // The cases run in order on one view, each starting from the zoom the last one left. Values
    // near a whole number (1.005, 2.995, 1.009) snap to it, while 0.5 and 1.5 stay. Anything
    // outside 0.05..4 is clamped, including 0 and negatives. Case three asks for the current zoom
    // and case four for values that snap and clamp back to it, so neither reports a change.
    const Case cases[] = {
        {1.005f, 2.995f, 1.0f, 3.0f, true},
        {10.0f, 0.01f, 4.0f, 0.05f, true},
        {4.0f, 0.05f, 4.0f, 0.05f, false},  // unchanged
        {3.995f, 0.0f, 4.0f, 0.05f, false},
        {0.5f, 1.5f, 0.5f, 1.5f, true},
        {-2.0f, 1.009f, 0.05f, 1.0f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view.ChangeZoom(c.askX, c.askY), c.changed) << c.askX << ", " << c.askY;
        float x = 0, y = 0;
        view.GetCurrentZoom(x, y);
        EXPECT_FLOAT_EQ(x, c.wantX);
        EXPECT_FLOAT_EQ(y, c.wantY);
    }
    int w = 0, h = 0;
    view.GetViewSize(w, h);
    EXPECT_EQ(w, 5);   // 100 x 0.05
    EXPECT_EQ(h, 50);  // 50 x 1

    // ResetZoom returns to 1 × 1 and reports false when already there.
    ASSERT_TRUE(view.ResetZoom());
    EXPECT_FALSE(view.ResetZoom());
    float expected = 1.0f;
    // Each ZoomIn multiplies both axes by 1.2, so five steps give 1.2^5 = 2.48832. The view size
    // is the image size times the zoom, rounded to nearest.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(view.ZoomIn());
        expected *= 1.2f;
    }
    float x = 0, y = 0;
    view.GetCurrentZoom(x, y);
    EXPECT_NEAR(x, expected, 1e-5);
    EXPECT_NEAR(y, 2.48832f, 1e-5);
    view.GetViewSize(w, h);
    EXPECT_EQ(w, static_cast<int>(100 * x + 0.5f));
    EXPECT_EQ(h, static_cast<int>(50 * y + 0.5f));
    // Forty more steps overshoot; the zoom stops at 4, where ZoomIn reports false. One ZoomOut
    // divides by 1.2.
    for (int i = 0; i < 40; ++i) view.ZoomIn();
    view.GetCurrentZoom(x, y);
    EXPECT_FLOAT_EQ(x, 4.0f);
    EXPECT_FALSE(view.ZoomIn());
    ASSERT_TRUE(view.ZoomOut());
    view.GetCurrentZoom(x, y);
    EXPECT_NEAR(x, 4.0f / 1.2f, 1e-5);
}

TEST(DataViewerWnd, UpdateViewSizeKeepsAWholeSelectionWholeAndScalesAPartialOne)
{
    auto screen = Pattern(200, 100, 1);
    TestView view;
    view.SetScreen(screen.get());
    // The pointer refers into the view, so sel follows every later change. Its right and bottom
    // are the last pixel, inclusive.
    const RECT* sel = view.GetWndSelRect();
    EXPECT_EQ(sel->right, 199);
    EXPECT_EQ(sel->bottom, 99);
    ASSERT_TRUE(view.ChangeZoom(2, 2));
    // A selection covering the whole view stays whole: right becomes 399, the new last pixel, not
    // 199 × 2 = 398.
    EXPECT_EQ(sel->left, 0);
    EXPECT_EQ(sel->right, 399);
    EXPECT_EQ(sel->bottom, 199);
    EXPECT_TRUE(view.IsDefaultSelection());

    // A partial selection scales each data edge by the zoom and truncates, giving left 10 → 5 and
    // top 20 → 30 at (0.5, 1.5). A later ResetWndRect yields the same rectangle.
    const RECT data{10, 20, 49, 59};
    view.SetSelectionRect(&data);
    ASSERT_TRUE(view.ResetWndRect());  // the window selection follows: (20, 40, 98, 118)
    EXPECT_EQ(sel->right, 98);
    ASSERT_TRUE(view.ChangeZoom(0.5f, 1.5f));
    EXPECT_EQ(sel->left, 5);
    EXPECT_EQ(sel->top, 30);
    EXPECT_EQ(sel->right, 24);  // 49 x 0.5 truncated
    EXPECT_EQ(sel->bottom, 88);  // 59 x 1.5 truncated
    EXPECT_TRUE(view.ResetWndRect());
    EXPECT_EQ(sel->right, 24);
}

TEST(DataViewerWnd, FitModeSizesTheViewWithAndWithoutAspect)
{
    auto screen = Pattern(400, 200, 3);
    struct Case {
        bool aspect;
        int windowW, windowH;
        int viewW, viewH, offX, offY;
        float zoomX, zoomY;
    };
    // Without aspect each axis fills its own window (800 / 400 = 2, 300 / 200 = 1.5). With aspect
    // the smaller ratio wins and the spare space is split evenly, e.g. (600 − 400) / 2 = 100. At
    // 801 / 400 = 2.0025 the view still has 400 rows.
    const Case cases[] = {
        {false, 800, 300, 800, 300, 0, 0, 2.0f, 1.5f},
        {true, 800, 600, 800, 400, 0, 100, 2.0f, 2.0f},    // tall window: width limits
        {true, 1000, 300, 600, 300, 200, 0, 1.5f, 1.5f},   // wide window: height limits
        {true, 801, 600, 801, 400, 0, 100, 2.0025f, 2.0025f},
    };
    for (const Case& c : cases) {
        TestView view;
        view.SetScreen(screen.get());
        ASSERT_TRUE(view.SetZoomToFit(c.aspect));
        view.DVWupdateSize(c.windowW, c.windowH);
        int w = 0, h = 0, ox = 0, oy = 0;
        float zx = 0, zy = 0;
        view.GetViewSize(w, h);
        view.GetOffset(ox, oy);
        view.GetCurrentZoom(zx, zy);
        EXPECT_EQ(w, c.viewW) << c.windowW << " x " << c.windowH;
        EXPECT_EQ(h, c.viewH);
        EXPECT_EQ(ox, c.offX);
        EXPECT_EQ(oy, c.offY);
        EXPECT_FLOAT_EQ(zx, c.zoomX);
        EXPECT_FLOAT_EQ(zy, c.zoomY);
        EXPECT_FALSE(view.SetZoomToFit(c.aspect));  // a second call leaves fit mode
        EXPECT_EQ(view.GetStateFlags() & DataViewerWnd::kFitToWindow, 0);
    }
}

TEST(DataViewerWnd, OffsetsCentreASmallViewAndResetTheScrollPerAxis)
{
    auto screen = Pattern(100, 80, 3);
    TestView view;
    view.SetScreen(screen.get());
    view.DVWupdateScroll(CPoint(7, 9));
    // Wider window, shorter one: x centres (and drops the x scroll), y keeps 0.
    EXPECT_TRUE(view.DVWupdateSize(300, 50));
    int ox = 0, oy = 0;
    view.GetOffset(ox, oy);
    // (300 − 100) / 2 = 100. The 50-row window is shorter than the 80-row view, so y stays 0.
    EXPECT_EQ(ox, 100);
    EXPECT_EQ(oy, 0);
    int x = 0, y = 0;
    CPoint p(100, 0);
    // Window to view subtracts the offset and adds the scroll: x = 100 − 100 + 0 and y = 0 − 0 +
    // 9.
    EXPECT_TRUE(view.ConvertToDVWpoint(p, x, y));
    EXPECT_EQ(x, 0);  // x scroll reset to 0
    EXPECT_EQ(y, 9);  // y scroll kept
    // The same window size again changes nothing and reports false.
    EXPECT_FALSE(view.DVWupdateSize(300, 50));
    // The window shrinks below the view: the offset goes back to 0.
    EXPECT_TRUE(view.DVWupdateSize(60, 50));
    view.GetOffset(ox, oy);
    EXPECT_EQ(ox, 0);
    RECT in{1, 2, 3, 4}, out{};
    view.DVWupdateScroll(CPoint(5, 6));
    // View to window goes the other way, adding the offset and subtracting the scroll: left 1 − 5
    // = −4 and bottom 4 − 6 = −2.
    view.ConvertoScreenRect(in, out);
    EXPECT_EQ(out.left, -4);
    EXPECT_EQ(out.bottom, -2);
    CPoint outside(200, 10);
    // x 200 lies past the 100-pixel view, so the conversion fails.
    EXPECT_FALSE(view.ConvertToDVWpoint(outside, x, y));
}

TEST(DataViewerWnd, AFullPanoramaAtZoomFourKeepsItsSizesAndOffsets)
{
    // 10,000 x 5 pixels at zoom 4: a view of 40,000 pixels, past 16 bits.
    RefPtr<Image> screen = RefPtr<Image>::adopt(new Image(10000, 5, 1));
    TestView view;
    view.SetScreen(screen.get());
    ASSERT_TRUE(view.ChangeZoom(4, 4));
    int w = 0, h = 0;
    view.GetViewSize(w, h);
    EXPECT_EQ(w, 40000);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(view.GetWndSelRect()->right, 39999);
    EXPECT_TRUE(view.DVWupdateSize(50000, 100));
    int ox = 0, oy = 0;
    view.GetOffset(ox, oy);
    // (50000 − 40000) / 2 = 5000 and (100 − 20) / 2 = 40. Window x 44000 with no scroll is view x
    // 39000.
    EXPECT_EQ(ox, 5000);
    EXPECT_EQ(oy, 40);
    int x = 0, y = 0;
    CPoint p(44000, 45);
    view.DVWupdateScroll(CPoint(0, 0));
    EXPECT_TRUE(view.ConvertToDVWpoint(p, x, y));
    EXPECT_EQ(x, 39000);
    // The move start is recorded in view coordinates. Both later calls report motion from it:
    // 39000 − 1000 = 38000 and 7 − 5 = 2.
    view.InitMoveObj(1000, 5);
    int dx = 0, dy = 0;
    EXPECT_TRUE(view.IsInMovingObjState(39000, 7, dx, dy));
    EXPECT_EQ(dx, 38000);
    EXPECT_TRUE(view.EndMoveObj(dx, dy));
    EXPECT_EQ(dx, 38000);
    EXPECT_EQ(dy, 2);
}

TEST(DataViewerWnd, ACopySharesTheScreenImageWithACountedReference)
{
    RefPtr<Image> screen = Pattern(30, 20, 3);
    // The count is read after Pattern adopted the image. Each view holding the screen adds one:
    // the first view, then copy (+2), then assigned (+3).
    const int before = screen->m_refCount;
    auto* original = new TestView();
    original->SetScreen(screen.get());
    original->ChangeZoom(2, 2);
    const RECT data{2, 3, 10, 12};
    original->SetSelectionRect(&data);
    {
        TestView copy(*original);
        EXPECT_EQ(copy.GetScreen(), screen.get());
        EXPECT_EQ(screen->m_refCount, before + 2);
        EXPECT_EQ(copy.GetSelectionRect()->right, 10);
        float zx = 0, zy = 0;
        copy.GetCurrentZoom(zx, zy);
        EXPECT_FLOAT_EQ(zx, 2.0f);
        TestView assigned;
        assigned = copy;
        EXPECT_EQ(screen->m_refCount, before + 3);
        assigned = assigned;  // self-assignment keeps everything
        EXPECT_EQ(screen->m_refCount, before + 3);
    }
    // Leaving the block destroyed copy and assigned. Deleting the first view drops the last view
    // reference, back to the starting count.
    delete original;
    EXPECT_EQ(screen->m_refCount, before);
}

TEST(DataViewerWnd, DrawBkgroundCentresASmallImageWithColouredBands)
{
    auto screen = Pattern(41, 23, 3);
    TestView view;
    view.SetScreen(screen.get());
    view.DVWupdateSize(101, 61);
    int ox = 0, oy = 0;
    view.GetOffset(ox, oy);
    // (101 − 41) / 2 = 30 and (61 − 23) / 2 = 19 centre the view.
    ASSERT_EQ(ox, 30);
    ASSERT_EQ(oy, 19);
    RefPtr<Image> surface = RefPtr<Image>::adopt(MakeSurface(101, 61, 7));
    CDC dc(surface.get());
    const COLORREF band = RGB(10, 200, 30);
    view.DrawBkground(&dc, screen.get(), band);
    ExpectNearestDrawing(*surface, *screen, ox, oy, 41, 23);
    // Every pixel outside the view rectangle must carry the band colour: 101 × 61 − 41 × 23 = 5218
    // pixels.
    int inView = 0, banded = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 101; ++x) {
            const bool inside = x >= ox && x < ox + 41 && y >= oy && y < oy + 23;
            if (inside) {
                ++inView;
                continue;
            }
            const COLORREF c = dc.GetPixel(x, y);
            if (c == band) ++banded;
        }
    EXPECT_EQ(inView, 41 * 23);
    EXPECT_EQ(banded, 101 * 61 - 41 * 23);  // every pixel around the view, odd sizes included
}

TEST(DataViewerWnd, DrawBkgroundShrinksWithNearestSamplesAndPadsUnpaddedRows)
{
    struct Case {
        int width, height, channels;
        unsigned short layout;
        float zoom;
    };
    // Shrinking (zoom below 1) must select COLORONCOLOR stretching, and the other zooms must not.
    // With layout 0, rows of 63 × 3 = 189 and of 37 bytes are not multiples of four, and they are
    // checked too.
    const Case cases[] = {
        {64, 48, 3, IMG_LAYOUT_BITMAP, 0.5f},
        {63, 47, 3, 0, 0.5f},   // odd width without BmpInit: rows of 189 bytes
        {37, 21, 1, 0, 1.0f},   // grey, 37-byte rows
        {50, 30, 1, IMG_LAYOUT_BITMAP, 2.0f},
    };
    for (const Case& c : cases) {
        auto screen = Pattern(c.width, c.height, c.channels, c.layout);
        TestView view;
        view.SetScreen(screen.get());
        view.ChangeZoom(c.zoom, c.zoom);
        int w = 0, h = 0;
        view.GetViewSize(w, h);
        // The surface is exactly the view size, so every view pixel is checked at zero offset.
        RefPtr<Image> surface = RefPtr<Image>::adopt(MakeSurface(w, h));
        CDC dc(surface.get());
        // Recording keeps the GDI calls, so the stretch mode can be inspected afterwards.
        dc.SetRecording(true);
        view.DrawBkground(&dc, screen.get(), RGB(0, 0, 0));
        bool colourOnColour = false;
        for (const GdiCall& call : dc.GetRecordedCalls())
            if (call.name == "SetStretchBltMode" && call.args.at(0) == COLORONCOLOR) colourOnColour = true;
        EXPECT_EQ(colourOnColour, c.zoom < 1.0f) << c.width;
        ExpectNearestDrawing(*surface, *screen, 0, 0, w, h);
    }
}

TEST(DataViewerWnd, DrawBkgroundWithoutAnImageFillsTheClipBox)
{
    TestView view;
    RefPtr<Image> surface = RefPtr<Image>::adopt(MakeSurface(20, 10, 3));
    CDC dc(surface.get());
    // With a null image there is nothing to sample, and the whole 20 × 10 clip box gets the
    // colour.
    view.DrawBkground(&dc, nullptr, RGB(1, 2, 3));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(dc.GetPixel(x, y), RGB(1, 2, 3));
}

TEST(DataViewerWnd, PrintBkgBmpValueReadsTheZoomedPixelAndNothingOutside)
{
    auto screen = Pattern(20, 10, 3);
    TestView view;
    view.SetScreen(screen.get());
    // At zoom (2, 0.5), view point (9, 3) divides to image pixel (4, 6): 9 / 2 = 4.5 truncated,
    // and 3 / 0.5 = 6.
    view.ChangeZoom(2.0f, 0.5f);
    char text[DataViewerWnd::kPixelTextBytes];
    view.PrintBkgBmpValue(text, 9, 3);  // pixel (4, 6)
    const unsigned char* p = screen->GetData() + screen->GetRowByte() * 6 + 4 * 3;
    char want[64];
    std::snprintf(want, sizeof want, "(4,6)=%d %d %d", p[0], p[1], p[2]);
    EXPECT_STREQ(text, want);
    // The view is 40 × 5, so x 40, y 5 and x −1 fall outside, and each must clear a stale text to
    // empty.
    for (const POINT outside : {POINT{40, 0}, POINT{0, 5}, POINT{-1, 0}, POINT{39, 5}}) {
        std::strcpy(text, "stale");
        view.PrintBkgBmpValue(text, outside.x, outside.y);
        EXPECT_STREQ(text, "") << outside.x << ", " << outside.y;
    }
    auto grey = Pattern(5, 5, 1);
    TestView greyView;
    greyView.SetScreen(grey.get());
    greyView.PrintBkgBmpValue(text, 4, 4);
    // A one-channel image prints a single value after the coordinates.
    std::snprintf(want, sizeof want, "(4,4)=%d", grey->GetData()[grey->GetRowByte() * 4 + 4]);
    EXPECT_STREQ(text, want);
}

// ---- Selection drag on a real photograph ------------------------------------------

class SelectionDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The photograph needs the test data and the convert tool. The reference background and
        // the working surface are drawn identically, so any later difference is what the drags
        // left.
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(testkit::RequireTool("convert"));
        m_photo = RefPtr<Image>::adopt(LoadPhoto(m_dir, viewkit_test::kPhotoA, 160, 120));
        ASSERT_TRUE(m_photo);
        m_view.SetScreen(m_photo.get());
        m_view.ChangeZoom(2, 2);  // a 320 x 240 view
        m_view.DVWupdateSize(360, 260);  // offsets (20, 10)
        m_background = RefPtr<Image>::adopt(MakeSurface(360, 260));
        m_surface = RefPtr<Image>::adopt(MakeSurface(360, 260));
        CDC plain(m_background.get());
        m_view.DrawBkground(&plain, m_photo.get(), RGB(90, 90, 90));
        m_dc = std::make_unique<CDC>(m_surface.get());
        m_view.DrawBkground(m_dc.get(), m_photo.get(), RGB(90, 90, 90));
    }

    // Drags from `from` to `to` in steps as a view's mouse handlers do.
    void Drag(POINT from, POINT to)
    {
        // Four moves at quarter steps, then the release, so the band is drawn at several places
        // before the drag ends.
        m_view.InitWndRect(from.x, from.y);
        for (int i = 1; i <= 4; ++i)
            m_view.DragWndRect(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4, m_dc.get());
        m_view.EndDragWndRect(to.x, to.y, m_dc.get());
    }

    testkit::TempDir m_dir;
    RefPtr<Image> m_photo;
    RefPtr<Image> m_background;
    RefPtr<Image> m_surface;
    std::unique_ptr<CDC> m_dc;
    TestView m_view;
};

TEST_F(SelectionDrag, ANewRectangleSetsTheSelectionAndItsErasureRestoresThePixels)
{
    SKIP_WITHOUT_TESTDATA();
    Drag({40, 30}, {140, 110});
    ASSERT_TRUE(m_view.HasSelectionRect());
    // The window selection is in view coordinates. The data selection halves it at zoom 2: 40 → 20
    // and 110 → 55.
    const RECT sel = *m_view.GetWndSelRect();
    EXPECT_EQ(sel.left, 40);
    EXPECT_EQ(sel.top, 30);
    EXPECT_EQ(sel.right, 140);
    EXPECT_EQ(sel.bottom, 110);
    EXPECT_EQ(m_view.GetSelectionRect()->left, 20);
    EXPECT_EQ(m_view.GetSelectionRect()->bottom, 55);
    EXPECT_FALSE(viewkit_test::SameSurface(*m_surface, *m_background));  // the band shows
    // The band's corner is the inverse of the photograph under it.
    CDC plain(m_background.get());
    // View point (40, 30) is surface point (60, 40) after the (20, 10) offset. The mask keeps the
    // colour's 24 bits.
    EXPECT_EQ(m_dc->GetPixel(40 + 20, 30 + 10), (~plain.GetPixel(40 + 20, 30 + 10)) & 0xFFFFFF);
    // Removing inverts the band again, restoring the photograph exactly, and a second removal
    // reports false.
    ASSERT_TRUE(m_view.RemoveSelectionRect(m_dc.get()));
    EXPECT_TRUE(viewkit_test::SameSurface(*m_surface, *m_background));
    EXPECT_TRUE(m_view.IsDefaultSelection());
    EXPECT_FALSE(m_view.RemoveSelectionRect(m_dc.get()));
}

TEST_F(SelectionDrag, HandleCodesFollowTheGridAroundTheSelection)
{
    SKIP_WITHOUT_TESTDATA();
    Drag({100, 50}, {200, 150});
    ASSERT_TRUE(m_view.HasSelectionRect());
    struct Case {
        int x, y, code;
    };
    // InitWndRect returns 0 more than 3 pixels outside the selection. It returns 1 to 9 for
    // corners and edges in reading order, with 5 inside. The cases mark where each zone ends: x
    // 196 is inside, but 197 is the right edge.
    const Case cases[] = {
        {96, 46, 0},   {96, 100, 0},  {150, 154, 0}, {204, 100, 0},  // more than 3 outside
        {97, 47, 1},   {102, 53, 1},  {150, 50, 2},  {198, 52, 3},  {203, 47, 3},
        {100, 100, 4}, {103, 100, 5}, {150, 100, 5}, {196, 100, 5}, {197, 100, 6},
        {100, 147, 7}, {150, 153, 8}, {200, 150, 9}, {203, 153, 9},
    };
    for (const Case& c : cases) {
        RefPtr<Image> before = RefPtr<Image>::adopt(m_surface->Duplicate());
        const int code = m_view.InitWndRect(c.x, c.y);
        EXPECT_EQ(code, c.code) << c.x << ", " << c.y;
        if (code) m_view.EndDragWndRect(c.x, c.y, m_dc.get());  // no motion: the selection stays
        EXPECT_TRUE(viewkit_test::SameSurface(*m_surface, *before));
    }
    EXPECT_EQ(m_view.GetWndSelRect()->right, 200);
    m_view.RemoveSelectionRect(m_dc.get());
    // Without a selection any point, even one outside the view, starts a new rectangle.
    EXPECT_EQ(m_view.InitWndRect(-50, 500), DataViewerWnd::kNewRectHandle);
}

TEST_F(SelectionDrag, HandleNineResizesAndHandleFiveStopsAtTheViewEdge)
{
    SKIP_WITHOUT_TESTDATA();
    Drag({100, 50}, {200, 150});
    // Handle 9 moves only the bottom-right corner. The data selection follows at half: 250 → 125
    // and 190 → 95.
    ASSERT_EQ(m_view.InitWndRect(200, 150), 9);
    m_view.DragWndRect(230, 170, m_dc.get());
    m_view.DragWndRect(250, 190, m_dc.get());
    m_view.EndDragWndRect(250, 190, m_dc.get());
    RECT sel = *m_view.GetWndSelRect();
    EXPECT_EQ(sel.right, 250);
    EXPECT_EQ(sel.bottom, 190);
    EXPECT_EQ(sel.left, 100);
    EXPECT_EQ(m_view.GetSelectionRect()->right, 125);
    EXPECT_EQ(m_view.GetSelectionRect()->bottom, 95);

    // Pushed far right and down: stops at the view's last column and row.
    ASSERT_EQ(m_view.InitWndRect(150, 100), 5);
    m_view.DragWndRect(400, 500, m_dc.get());
    m_view.DragWndRect(900, 900, m_dc.get());
    m_view.EndDragWndRect(900, 900, m_dc.get());
    sel = *m_view.GetWndSelRect();
    EXPECT_EQ(sel.right, 319);
    EXPECT_EQ(sel.bottom, 239);
    // Handle 5 keeps the 150 × 140 size while clamping, so the left edge ends at 319 − 150.
    EXPECT_EQ(sel.right - sel.left, 150);
    EXPECT_EQ(sel.bottom - sel.top, 140);
    // And back against the top-left corner.
    ASSERT_EQ(m_view.InitWndRect(250, 200), 5);
    // Left and top clamp to 0, and right follows at 150.
    m_view.DragWndRect(-300, -300, m_dc.get());
    m_view.EndDragWndRect(-300, -300, m_dc.get());
    sel = *m_view.GetWndSelRect();
    EXPECT_EQ(sel.left, 0);
    EXPECT_EQ(sel.top, 0);
    EXPECT_EQ(sel.right, 150);
    ASSERT_TRUE(m_view.RemoveSelectionRect(m_dc.get()));
    EXPECT_TRUE(viewkit_test::SameSurface(*m_surface, *m_background));
}

TEST_F(SelectionDrag, AThinRectangleRemovesTheSelection)
{
    SKIP_WITHOUT_TESTDATA();
    Drag({100, 50}, {200, 150});
    ASSERT_TRUE(m_view.RemoveSelectionRect(m_dc.get()));
    // A 4-pixel width or height, or no motion at all, ends with no selection and the default
    // whole-view rectangle, and no band left on the surface.
    for (const POINT end : {POINT{104, 150}, POINT{200, 54}, POINT{100, 50}}) {
        Drag({100, 50}, end);
        EXPECT_FALSE(m_view.HasSelectionRect()) << end.x << ", " << end.y;
        EXPECT_TRUE(m_view.IsDefaultSelection());
        EXPECT_EQ(m_view.GetWndSelRect()->right, 319);
        EXPECT_TRUE(viewkit_test::SameSurface(*m_surface, *m_background));
    }
    Drag({100, 50}, {105, 56});  // 5 pixels each way is a selection
    EXPECT_TRUE(m_view.HasSelectionRect());
}

TEST(DataViewerWnd, MouseDragReportsMotionSinceTheLastAndTheFirstPoint)
{
    TestView view;
    // MouseMove rewrites its arguments with the motion since the previous point: (15 − 10, 18 −
    // 20), then (30 − 15, 40 − 18). GetMouseMotion reports the total since MouseDown.
    view.MouseDown(10, 20);
    EXPECT_NE(view.GetStateFlags() & DataViewerWnd::kMouseDrag, 0);
    int x = 15, y = 18;
    view.MouseMove(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, -2);
    x = 30;
    y = 40;
    view.MouseMove(x, y);
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 22);
    int dx = 0, dy = 0;
    view.GetMouseMotion(dx, dy);
    EXPECT_EQ(dx, 20);
    EXPECT_EQ(dy, 20);
    view.MouseUp(30, 40);
    EXPECT_EQ(view.GetStateFlags() & DataViewerWnd::kMouseDrag, 0);
    // Outside the moving-object state nothing moves.
    EXPECT_FALSE(view.IsInMovingObjState(1, 1, dx, dy));
    EXPECT_FALSE(view.EndMoveObj(dx, dy));
    // InitMoveObj replaces the flags with kMovingObject alone. Without motion from its start
    // point, neither query reports a move.
    view.InitMoveObj(5, 5);
    EXPECT_EQ(view.GetStateFlags(), DataViewerWnd::kMovingObject);
    EXPECT_FALSE(view.IsInMovingObjState(5, 5, dx, dy));
    EXPECT_FALSE(view.EndMoveObj(dx, dy));
}

TEST(DataViewerWnd, ObjectRectanglesAreShiftedAndMovedWithoutTraces)
{
    auto screen = Pattern(100, 80, 3);
    TestView view;
    view.SetScreen(screen.get());
    view.DVWupdateSize(140, 100);  // offsets (20, 10)
    view.DVWupdateScroll(CPoint(4, 3));
    RefPtr<Image> surface = RefPtr<Image>::adopt(MakeSurface(140, 100));
    CDC dc(surface.get());
    view.DrawBkground(&dc, screen.get(), RGB(30, 30, 30));
    RefPtr<Image> plain = RefPtr<Image>::adopt(surface->Duplicate());
    RECT object{10, 10, 40, 30};
    // DrawObjRect converts the rectangle in place to window coordinates, adding the offset and
    // subtracting the scroll: 10 + 20 − 4 = 26 and 10 + 10 − 3 = 17.
    view.DrawObjRect(object, &dc);
    EXPECT_EQ(object.left, 26);  // + offset - scroll
    EXPECT_EQ(object.top, 17);
    EXPECT_EQ(object.right, 56);
    EXPECT_FALSE(testkit::SamePixels(*surface, *plain));
    // MoveObjRect erases the drawn rectangle, draws it shifted and updates it: 26 + 5 = 31 and 17
    // − 2 = 15.
    view.MoveObjRect(object, 5, -2, &dc);
    EXPECT_EQ(object.left, 31);
    EXPECT_EQ(object.top, 15);
    view.MoveObjRect(object, -5, 2, &dc);
    view.MoveObjRect(object, 0, 0, &dc);  // erased and drawn again in place
    EXPECT_FALSE(testkit::SamePixels(*surface, *plain));
    // Drawing it once more where it shows erases it: no traces of the moves.
    RECT shown{object.left - 16, object.top - 7, object.right - 16, object.bottom - 7};
    view.DrawObjRect(shown, &dc);
    EXPECT_EQ(shown.left, object.left);
    EXPECT_TRUE(testkit::SamePixels(*surface, *plain));
    // An empty rectangle draws nothing.
    RECT empty{5, 5, 5, 20};
    RefPtr<Image> before = RefPtr<Image>::adopt(surface->Duplicate());
    view.DrawObjRect(empty, &dc);
    EXPECT_TRUE(testkit::SamePixels(*surface, *before));
}
