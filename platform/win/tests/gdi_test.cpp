/*
 * Tests a drawing context (CDC) that renders GDI-style calls into an Image. The areas covered are
 * raster operations, pixel byte order, lines, arcs, pen styles, rectangles, solid fills, call
 * recording, attaching, reference counting, grey targets, viewport origin, clipping and text. Most
 * tests draw on a Canvas, which pairs a fresh Image with a CDC bound to it, and then compare the
 * Lit() set of non-black pixels or read pixels back. Text tests first call RequireFont, because
 * glyphs come from a font file found by FindFontFile. The font tests change FENDRAKE_FONT_FILE and
 * restore or unset it afterwards.
 */
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/gdi_font.h"

#include "imaging/image.h"
#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

namespace {

// A black 3-channel canvas owned by the test.
struct Canvas {
    // The image is declared before dc, so it is already built when dc is constructed from it.
    explicit Canvas(int w = 40, int h = 30, int channels = 3) : image(new Image(w, h, channels)), dc(image) {}
    // Members are destroyed after this body runs, so dc outlives this release; the context keeps
    // its own reference, as ContextHoldsAReferenceToItsTarget shows.
    ~Canvas() { ReleaseImage(image); }
    Image* image;
    CDC dc;

    // Pixels are compared through GetPixel, so any colour other than 0 counts as lit. Because the
    // result is a set, comparing two canvases checks the exact same shape, whatever order it was
    // drawn in.
    std::set<std::pair<int, int>> Lit() const
    {
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < image->GetHeight(); ++y)
            for (int x = 0; x < image->GetWidth(); ++x)
                if (dc.GetPixel(x, y) != 0) lit.insert({x, y});
        return lit;
    }
};

::testing::AssertionResult RequireFont()
{
    // An empty path means no font. The message travels inside the assertion result, so
    // ASSERT_TRUE(RequireFont()) prints it when it fails.
    if (CDC::FindFontFile(false).empty())
        return ::testing::AssertionFailure() << "DejaVuSans.ttf not found: install fonts-dejavu-core";
    return ::testing::AssertionSuccess();
}

}  // namespace

// For each of the sixteen modes, a one-pixel line is drawn over a known pixel and checked channel
// by channel against the bitwise formula. For example, with R2_XORPEN red is 0x3C ^ 0x96 = 0xAA,
// and green and blue both come out 0xFF.
TEST(Gdi, EveryRasterOperationCombinesPenAndPixelBitwise)
{
    using Fn = std::function<unsigned(unsigned p, unsigned d)>;
    const std::pair<int, Fn> table[] = {
        {R2_BLACK, [](unsigned, unsigned) { return 0u; }},
        {R2_NOTMERGEPEN, [](unsigned p, unsigned d) { return ~(p | d); }},
        {R2_MASKNOTPEN, [](unsigned p, unsigned d) { return ~p & d; }},
        {R2_NOTCOPYPEN, [](unsigned p, unsigned) { return ~p; }},
        {R2_MASKPENNOT, [](unsigned p, unsigned d) { return p & ~d; }},
        {R2_NOT, [](unsigned, unsigned d) { return ~d; }},
        {R2_XORPEN, [](unsigned p, unsigned d) { return p ^ d; }},
        {R2_NOTMASKPEN, [](unsigned p, unsigned d) { return ~(p & d); }},
        {R2_MASKPEN, [](unsigned p, unsigned d) { return p & d; }},
        {R2_NOTXORPEN, [](unsigned p, unsigned d) { return ~(p ^ d); }},
        {R2_NOP, [](unsigned, unsigned d) { return d; }},
        {R2_MERGENOTPEN, [](unsigned p, unsigned d) { return ~p | d; }},
        {R2_COPYPEN, [](unsigned p, unsigned) { return p; }},
        {R2_MERGEPENNOT, [](unsigned p, unsigned d) { return p | ~d; }},
        {R2_MERGEPEN, [](unsigned p, unsigned d) { return p | d; }},
        {R2_WHITE, [](unsigned, unsigned) { return 0xFFu; }},
    };
    // In green and blue, the pen and destination bytes are bitwise complements (0xA5/0x5A,
    // 0x0F/0xF0), while their red bytes share some bits, so each formula yields distinct results.
    const COLORREF pen = RGB(0x3C, 0xA5, 0x0F);
    const COLORREF dest = RGB(0x96, 0x5A, 0xF0);
    for (const auto& [mode, fn] : table) {
        Canvas c(4, 1);
        c.dc.SetPixel(1, 0, dest);
        CPen p(PS_SOLID, 1, pen);
        c.dc.SelectObject(&p);
        c.dc.SetROP2(mode);
        c.dc.MoveTo(1, 0);
        // LineTo leaves out its end point, so a line from x 1 to x 2 sets only pixel 1.
        c.dc.LineTo(2, 0);  // exactly pixel (1, 0)
        const COLORREF got = c.dc.GetPixel(1, 0);
        // Masking with 0xFF is needed because ~ works on the whole unsigned value: ~0x3C is
        // 0xFFFFFFC3, which masks to 0xC3.
        const COLORREF want = RGB(fn(GetRValue(pen), GetRValue(dest)) & 0xFF, fn(GetGValue(pen), GetGValue(dest)) & 0xFF,
                                  fn(GetBValue(pen), GetBValue(dest)) & 0xFF);
        EXPECT_EQ(got, want) << "mode " << mode;
        // Pixel 2 stays black under every mode, even R2_WHITE, which proves the end point was
        // never written.
        EXPECT_EQ(c.dc.GetPixel(2, 0), 0u) << "end point must stay untouched, mode " << mode;
    }
}

// RGB stores red in its low byte, but the image keeps blue first. The canvas is 2 wide, so x 2 and
// x -1 lie outside and both give CLR_INVALID.
TEST(Gdi, ColourBytesAreBlueGreenRedInTheImage)
{
    Canvas c(2, 1);
    c.dc.SetPixel(0, 0, RGB(10, 20, 30));
    const unsigned char* p = c.image->GetData();
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(c.dc.GetPixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(c.dc.GetPixel(2, 0), CLR_INVALID);
    EXPECT_EQ(c.dc.SetPixel(-1, 0, 5), CLR_INVALID);
}

TEST(Gdi, LinesFollowTheExactLineWithinHalfAPixelAndSkipTheirEnd)
{
    // The cases are a shallow line, the same line reversed, a steep upward line, a diagonal, a
    // vertical line and a zero-length line.
    const int cases[][4] = {{2, 3, 30, 11}, {30, 11, 2, 3}, {5, 25, 9, 1}, {0, 0, 20, 20}, {7, 7, 7, 20}, {3, 4, 3, 4}};
    for (const auto& k : cases) {
        Canvas c;
        CPen p(PS_SOLID, 1, RGB(255, 255, 255));
        c.dc.SelectObject(&p);
        c.dc.MoveTo(k[0], k[1]);
        c.dc.LineTo(k[2], k[3]);
        const auto lit = c.Lit();
        const int dx = std::abs(k[2] - k[0]), dy = std::abs(k[3] - k[1]);
        // Exactly one pixel is set per step along the major axis, with the end left out. For
        // (2,3)→(30,11), dx 28 and dy 8 give 28 pixels; the zero-length case gives none.
        ASSERT_EQ(static_cast<int>(lit.size()), std::max(dx, dy)) << k[0] << "," << k[1];
        if (lit.empty()) continue;
        EXPECT_TRUE(lit.count({k[0], k[1]}));
        EXPECT_FALSE(lit.count({k[2], k[3]}));
        for (const auto& [x, y] : lit) {
            // Distance along the minor axis from the ideal line.
            const double off = dx >= dy ? std::abs(k[1] + double(x - k[0]) * (k[3] - k[1]) / (k[2] - k[0]) - y)
                                        : std::abs(k[0] + double(y - k[1]) * (k[2] - k[0]) / (k[3] - k[1]) - x);
            EXPECT_LE(off, 0.5 + 1e-9) << x << "," << y;
        }
        // After LineTo, the current position is the end point even though that pixel was not
        // drawn.
        EXPECT_EQ(c.dc.GetCurrentPosition().x, k[2]);
    }
}

TEST(Gdi, CircleArcHasTheAskedRadiusAndTwoHalvesMakeTheWholeCircleOnce)
{
    const int cx = 20, cy = 15;
    for (int r : {1, 4, 9, 13}) {
        Canvas whole;
        CPen p(PS_SOLID, 1, RGB(255, 255, 255));
        whole.dc.SelectObject(&p);
        // The right and bottom edges of the box are exclusive, so the +1 makes a box 2r+1 wide
        // centred on (cx, cy). The start and end points are both the top point, which asks for the
        // full circle.
        whole.dc.Arc(cx - r, cy - r, cx + r + 1, cy + r + 1, cx, cy - r, cx, cy - r);
        const auto lit = whole.Lit();
        for (const auto& [x, y] : lit) {
            const double d = std::hypot(x - cx, y - cy);
            // A rasterised pixel may sit up to 0.75 away from the true radius.
            EXPECT_NEAR(d, r, 0.75) << "r " << r << " at " << x << "," << y;
            // Symmetric under the eight symmetries of the square grid.
            const int u = x - cx, v = y - cy;
            // These four reflections, applied to every lit pixel, together close the set under all
            // eight grid symmetries.
            for (auto [a, b] : {std::pair{-u, v}, {u, -v}, {v, u}, {-v, -u}})
                EXPECT_TRUE(lit.count({cx + a, cy + b})) << "r " << r;
        }
        EXPECT_TRUE(lit.count({cx - r, cy}) && lit.count({cx + r, cy}) && lit.count({cx, cy - r}) &&
                    lit.count({cx, cy + r}));

        // Two half arcs in inverting mode touch each pixel exactly once.
        Canvas halves;
        // R2_NOT turns black pixels white, and a pixel drawn twice would go black again. So
        // matching the single-pass circle proves the halves neither overlap nor leave a gap.
        halves.dc.SetROP2(R2_NOT);
        halves.dc.Arc(cx - r, cy - r, cx + r + 1, cy + r + 1, cx, cy - r, cx, cy + r);
        halves.dc.Arc(cx - r, cy - r, cx + r + 1, cy + r + 1, cx, cy + r, cx, cy - r);
        EXPECT_EQ(halves.Lit(), lit) << "r " << r;
    }
}

TEST(Gdi, ArcRunsCounterClockwiseOnScreen)
{
    // From the ray to the right (east) to the ray upwards (north): the
    // upper-right quarter only.
    Canvas c;
    CPen p(PS_SOLID, 1, RGB(255, 255, 255));
    c.dc.SelectObject(&p);
    // The box 10..30 has centre (20,15) and radius 10. The start ray points east through (30,15)
    // and the end ray points north through (20,5).
    c.dc.Arc(10, 5, 31, 26, 30, 15, 20, 5);
    const auto lit = c.Lit();
    ASSERT_FALSE(lit.empty());
    for (const auto& [x, y] : lit) {
        EXPECT_GE(x, 20);
        EXPECT_LE(y, 15);
    }
    // As with lines, the arc includes its start point and leaves out its end point.
    EXPECT_TRUE(lit.count({30, 15}));
    EXPECT_FALSE(lit.count({20, 5}));
}

TEST(Gdi, InvertingTwiceRestoresEveryPixel)
{
    // Drawing over a pattern, not a black canvas, shows any pixel that is inverted an odd number
    // of times.
    Image* image = testkit::MakePatternImage(48, 40, 3);
    Image* before = image->Duplicate();
    {
        CDC dc(image);
        CPen dotted(PS_DOT, 1, RGB(128, 255, 128));
        CPen wide(PS_SOLID, 4, RGB(0, 0, 255));
        // With the null brush, Rectangle and Ellipse draw outlines only.
        dc.SelectStockObject(NULL_BRUSH);
        auto figure = [&] {
            dc.SelectObject(&dotted);
            dc.MoveTo(1, 1);
            dc.LineTo(45, 30);
            dc.Arc(5, 5, 30, 30, 17, 5, 17, 30);
            dc.SelectObject(&wide);
            const POINT pts[] = {{3, 35}, {20, 10}, {40, 38}, {3, 35}};
            dc.Polyline(pts, 4);
            dc.Rectangle(10, 12, 35, 33);
            dc.Ellipse(2, 2, 46, 39);
        };
        dc.SetROP2(R2_NOT);
        figure();
        // Checking the first pass shows it changed pixels, so the final equality is not trivial.
        EXPECT_FALSE(testkit::SamePixels(*image, *before));
        figure();
    }
    EXPECT_TRUE(testkit::SamePixels(*image, *before));
    ReleaseImage(before);
    ReleaseImage(image);
}

// Pixel x is on when x/3 is even: 0..2 on, 3..5 off, 6..8 on, 9..11 off, 12 on. Gaps take the
// background colour in OPAQUE mode and stay black in TRANSPARENT mode.
TEST(Gdi, DottedPenAlternatesThreeOnThreeOffWithOpaqueGaps)
{
    for (int mode : {OPAQUE, TRANSPARENT}) {
        Canvas c(20, 1);
        CPen dot(PS_DOT, 1, RGB(255, 0, 0));
        c.dc.SelectObject(&dot);
        c.dc.SetBkColor(RGB(0, 0, 255));
        c.dc.SetBkMode(mode);
        c.dc.MoveTo(0, 0);
        c.dc.LineTo(13, 0);
        for (int x = 0; x < 13; ++x) {
            const bool on = (x / 3) % 2 == 0;
            const COLORREF want = on ? RGB(255, 0, 0) : mode == OPAQUE ? RGB(0, 0, 255) : 0;
            EXPECT_EQ(c.dc.GetPixel(x, 0), want) << "x " << x << " mode " << mode;
        }
        EXPECT_EQ(c.dc.GetPixel(13, 0), 0u);
    }
}

TEST(Gdi, WidePenCoversItsWidthAcrossTheLine)
{
    Canvas c;
    CPen wide(PS_SOLID, 3, RGB(255, 255, 255));
    c.dc.SelectObject(&wide);
    c.dc.MoveTo(5, 10);
    c.dc.LineTo(25, 10);
    // A 3-pixel pen centred on row 10 covers rows 9 to 11 and nothing beyond them.
    for (int y = 8; y <= 12; ++y) EXPECT_EQ(c.dc.GetPixel(15, y) != 0, y >= 9 && y <= 11) << y;
}

TEST(Gdi, RectangleOutlinesWithThePenAndFillsInsideWithTheBrush)
{
    Canvas c;
    CPen p(PS_SOLID, 1, RGB(255, 0, 0));
    CBrush b(RGB(0, 255, 0));
    c.dc.SelectObject(&p);
    c.dc.SelectObject(&b);
    // The pen draws the one-pixel border, the brush fills everything inside it, and pixels outside
    // stay black.
    c.dc.Rectangle(5, 4, 15, 10);  // pixels 5..14 x 4..9
    for (int y = 2; y < 12; ++y)
        for (int x = 3; x < 17; ++x) {
            const bool inBox = x >= 5 && x <= 14 && y >= 4 && y <= 9;
            const bool border = inBox && (x == 5 || x == 14 || y == 4 || y == 9);
            const COLORREF want = border ? RGB(255, 0, 0) : inBox ? RGB(0, 255, 0) : 0;
            EXPECT_EQ(c.dc.GetPixel(x, y), want) << x << "," << y;
        }
}

TEST(Gdi, SelectObjectReturnsThePreviousPenAndStateSettersThePreviousValue)
{
    // A context with no target starts with a black pen, R2_COPYPEN, OPAQUE, text colour 0 and
    // background 0xFFFFFF.
    CDC dc;
    CPen* original = dc.GetCurrentPen();
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(original->GetColor(), 0u);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    CPen uncreated;
    EXPECT_EQ(dc.SelectObject(&red), original);
    // Selecting a pen that was never created returns null and leaves red selected. Likewise,
    // SetROP2(99) returns 0 and keeps R2_NOT.
    EXPECT_EQ(dc.SelectObject(&uncreated), nullptr);
    EXPECT_EQ(dc.GetCurrentPen(), &red);
    EXPECT_EQ(dc.SelectObject(original), &red);
    EXPECT_EQ(dc.SetROP2(R2_NOT), R2_COPYPEN);
    EXPECT_EQ(dc.SetROP2(99), 0);
    EXPECT_EQ(dc.GetROP2(), R2_NOT);
    EXPECT_EQ(dc.SetBkMode(TRANSPARENT), OPAQUE);
    EXPECT_EQ(dc.SetTextColor(RGB(1, 2, 3)), 0u);
    EXPECT_EQ(dc.SetBkColor(0), 0xFFFFFFu);
    // CreatePen fails on a pen that already exists.
    EXPECT_FALSE(red.CreatePen(PS_DOT, 1, 0)) << "a pen is made once";
}

TEST(Gdi, RecordingListsEveryCallWithItsArguments)
{
    // A context with no target only records, but the recording still follows each call.
    CDC dc;  // no target: recording only
    dc.SetRecording(true);
    CPen pen(PS_DOT, 1, 0x8080FF);
    dc.SelectObject(&pen);
    dc.SetROP2(R2_NOT);
    dc.MoveTo(1, 2);
    dc.LineTo(3, 4);
    dc.Arc(0, 0, 10, 10, 5, 0, 5, 10);
    dc.SetTextColor(255);
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(7, 8, "12", 2);
    std::vector<std::string> got;
    for (const GdiCall& call : dc.GetRecordedCalls()) got.push_back(call.ToString());
    // A pen is recorded as style, width and decimal colour: 0x8080FF is 8421631. R2_NOT shows as 6
    // and TRANSPARENT as 1. TextOut records the coordinates and the text but not its count.
    const std::vector<std::string> want = {
        "SelectObject(2,1,8421631,\"CPen\")", "SetROP2(6)", "MoveTo(1,2)", "LineTo(3,4)",
        "Arc(0,0,10,10,5,0,5,10)", "SetTextColor(255)", "SetBkMode(1)", "TextOut(7,8,\"12\")"};
    EXPECT_EQ(got, want);
    // Once recording is cleared and turned off, later calls add nothing.
    dc.ClearRecordedCalls();
    dc.SetRecording(false);
    dc.MoveTo(0, 0);
    EXPECT_TRUE(dc.GetRecordedCalls().empty());
}

TEST(Gdi, AttachRefusesImagesItCannotDrawInto)
{
    LogCapture log;
    Image* floats = new Image();
    floats->Create(4, 4, 1, IMG_FLOAT);
    CDC dc;
    // A float image is refused and no target is kept. A null image is refused too, and the refusal
    // shows as an ERROR line in the log.
    EXPECT_FALSE(dc.Attach(floats));
    EXPECT_EQ(dc.GetTarget(), nullptr);
    EXPECT_FALSE(dc.Attach(nullptr));
    EXPECT_TRUE(log.contains("ERROR CDC::Attach()"));
    ReleaseImage(floats);
}

TEST(Gdi, ContextHoldsAReferenceToItsTarget)
{
    Image* image = new Image(4, 4, 3);
    {
        CDC dc(image);
        // The count is two: the reference from new plus the one the context holds.
        EXPECT_EQ(image->m_refCount, 2);
        ReleaseImage(image);  // the caller's reference goes; the context keeps the image alive
        EXPECT_EQ(dc.SetPixel(1, 1, RGB(9, 9, 9)), RGB(9, 9, 9));
    }
}

TEST(Gdi, GreyTargetsStoreTheGreyOfTheColour)
{
    Canvas c(4, 4, 1);
    // On a one-channel target, the colour is stored as its grey. Pure red becomes 76 (0.299 ×
    // 255), and SetPixel returns that grey as an RGB value.
    EXPECT_EQ(c.dc.SetPixel(0, 0, RGB(255, 0, 0)), RGB(76, 76, 76));
    EXPECT_EQ(c.image->GetData()[0], 76);
    c.dc.SetROP2(R2_NOT);
    c.dc.MoveTo(0, 0);
    c.dc.LineTo(1, 0);
    // R2_NOT on a grey target inverts the single byte: 255 - 76 = 179.
    EXPECT_EQ(c.image->GetData()[0], 255 - 76);
}

TEST(Gdi, TextIsDrawnInsideItsCellInTheTextColour)
{
    ASSERT_TRUE(RequireFont());
    Canvas c(60, 30);
    c.dc.SetTextColor(RGB(255, 0, 0));
    c.dc.SetBkMode(TRANSPARENT);
    c.dc.SetROP2(R2_NOT);  // text ignores the raster operation
    ASSERT_TRUE(c.dc.TextOut(10, 7, "18"));
    const SIZE extent = c.dc.GetTextExtent("18");
    // The default font's cell is 13 pixels high.
    EXPECT_EQ(extent.cy, 13);
    EXPECT_GT(extent.cx, 8);
    int full = 0;
    const auto lit = c.Lit();
    ASSERT_GT(lit.size(), 10u);
    for (const auto& [x, y] : lit) {
        EXPECT_TRUE(x >= 10 && x < 10 + extent.cx && y >= 7 && y < 7 + extent.cy) << x << "," << y;
        const COLORREF px = c.dc.GetPixel(x, y);
        // Coverage blends the text colour over black, so only the red channel carries ink. This
        // holds even under R2_NOT, which shows text ignores the raster operation.
        EXPECT_EQ(GetGValue(px), 0);
        EXPECT_EQ(GetBValue(px), 0);
        if (px == RGB(255, 0, 0)) ++full;
    }
    EXPECT_GT(full, 4) << "the strokes of the digits are fully covered somewhere";
    // Ink reaches close to the cell's top-left: digits start within a few pixels.
    int minX = 99, minY = 99;
    for (const auto& [x, y] : lit) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
    }
    EXPECT_LE(minX, 12);
    EXPECT_LE(minY, 10);
}

TEST(Gdi, DialogTextIsNeverSmallerThanEightPointsAtNinetySixDotsPerInch)
{
    ASSERT_TRUE(RequireFont());
    // The height of a capital's ink: 8 points at 96 dots per inch are 10.7
    // pixels to the em, and a capital of DejaVu Sans is 0.73 em high.
    auto capitalRows = [](CFont* font) {
        // Text is drawn white, transparent, on its own canvas. Rows count only where red is at
        // least 128, so the measured height is that of the capital's full ink.
        Canvas c(40, 40);
        c.dc.SetTextColor(RGB(255, 255, 255));
        c.dc.SetBkMode(TRANSPARENT);
        if (font) c.dc.SelectObject(font);
        c.dc.TextOut(5, 5, "H");
        int top = 99, bottom = -1;
        for (const auto& [x, y] : c.Lit()) {
            if (GetRValue(c.dc.GetPixel(x, y)) < 128) continue;  // the stem's half-covered fringe left out
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        return bottom - top + 1;
    };
    CFont point, label, names, other;
    ASSERT_TRUE(point.CreatePointFont(80, "MS Sans Serif"));
    ASSERT_TRUE(label.CreatePixelFont(8, 300, "MS Sans Serif"));  // the stitch bar's labels
    ASSERT_TRUE(names.CreatePixelFont(6, 400, "MS Sans Serif"));  // the thumbnails' names
    ASSERT_TRUE(other.CreatePixelFont(8, 400, "Arial"));           // a scalable face stays as asked
    EXPECT_GE(capitalRows(nullptr), 8) << "the default font";
    EXPECT_GE(capitalRows(&point), 8);
    EXPECT_GE(capitalRows(&label), 8);
    EXPECT_GE(capitalRows(&names), 8);
    // The scalable face at 8 pixels stays below 7 rows of capital, unlike the dialog face asked
    // for at the same size.
    EXPECT_LT(capitalRows(&other), 7);
    // The label font reports the dialog face's cell height, not the 8 it was asked for.
    EXPECT_EQ(label.GetHeight(), kDialogFaceCell);
}

TEST(Gdi, OpaqueTextFillsItsCellWithTheBackground)
{
    ASSERT_TRUE(RequireFont());
    Canvas c(60, 30);
    c.dc.SetTextColor(RGB(255, 0, 0));
    c.dc.SetBkColor(RGB(0, 0, 255));
    // The background mode is left at its default, OPAQUE, so the whole text cell is filled with
    // the background colour.
    ASSERT_TRUE(c.dc.TextOut(5, 5, "7"));
    const SIZE extent = c.dc.GetTextExtent("7");
    // The cell's two far corners are filled, while the pixels just right of it and just below it
    // stay black.
    EXPECT_EQ(c.dc.GetPixel(5, 5), RGB(0, 0, 255));
    EXPECT_EQ(c.dc.GetPixel(5 + extent.cx - 1, 5 + extent.cy - 1), RGB(0, 0, 255));
    EXPECT_EQ(c.dc.GetPixel(5 + extent.cx, 5), 0u);
    EXPECT_EQ(c.dc.GetPixel(5, 5 + extent.cy), 0u);
}

// The override names a file that does not exist. TextOut must fail, log an error and leave every
// pixel black.
TEST(Gdi, MissingFontFailsCleanly)
{
    ::setenv("FENDRAKE_FONT_FILE", "/nonexistent/font.ttf", 1);
    {
        LogCapture log;
        Canvas c;
        EXPECT_FALSE(c.dc.TextOut(1, 1, "x"));
        EXPECT_TRUE(log.contains("ERROR CDC::TextOut()"));
        EXPECT_TRUE(c.Lit().empty());
    }
    ::unsetenv("FENDRAKE_FONT_FILE");
    // Drawing again after the unset shows the failed lookup is not kept.
    if (RequireFont()) {
        Canvas c;
        EXPECT_TRUE(c.dc.TextOut(1, 1, "x")) << "the font is found again once the override is gone";
    }
}

TEST(Gdi, ViewportOriginShiftsDrawing)
{
    Canvas c;
    c.dc.SetViewportOrg(10, 5);
    c.dc.SetPixel(1, 1, RGB(1, 1, 1));
    // With the origin at (10,5), logical (1,1) lands on device (11,6). The first of that pixel's
    // three bytes is blue, which is 1.
    EXPECT_EQ(c.image->GetData()[(6 * c.image->GetRowByte()) + 11 * 3], 1);
}

TEST(Gdi, HugeCoordinatesAreClippedNotWalked)
{
    Canvas c;
    CPen p(PS_SOLID, 2, RGB(255, 255, 255));
    c.dc.SelectObject(&p);
    c.dc.SetViewportOrg(INT32_MAX - 5, INT32_MIN + 5);  // sums beyond int stay defined
    c.dc.MoveTo(INT32_MIN, INT32_MIN);
    c.dc.LineTo(INT32_MAX, INT32_MAX);
    c.dc.SetViewportOrg(0, 0);
    c.dc.MoveTo(-2000000000, 15);
    c.dc.LineTo(2000000000, 15);
    // These calls pass coordinates near the int limits. The test requires them to finish and
    // leaves only row 15's line to check.
    c.dc.Arc(-2000000000, -2000000000, 2000000000, 2000000000, 0, 0, 0, 0);
    c.dc.Ellipse(-2000000000, -5, 2000000000, 40);
    c.dc.Rectangle(-2000000000, 3, 2000000000, 2000000000);
    // The horizontal line crosses the whole canvas on row 15.
    for (int x = 0; x < 40; ++x) EXPECT_NE(c.dc.GetPixel(x, 15), 0u) << x;
}

// A filled rectangle lands exactly where setting its pixels one by one
// would: cut to the target and to the clip box, in the viewport's place,
// whichever way round its corners are given, on colour and grey targets.
TEST(Gdi, FilledRectangleCoversThePixelsSetOneByOne)
{
    // A case gives the channel count, a corner plus a signed width and height, whether to clip,
    // and the viewport origin.
    struct Case {
        const char* name;
        int channels;
        int x, y, cx, cy;
        bool clip;
        int orgX, orgY;
    } cases[] = {
        {"inside", 3, 3, 4, 10, 6, false, 0, 0},
        {"over every edge", 3, -5, -7, 60, 50, false, 0, 0},
        {"corners given backwards", 3, 20, 18, -9, -11, false, 0, 0},
        {"cut to the clip box", 3, 0, 0, 40, 30, true, 0, 0},
        {"half in the clip box, shifted", 3, -6, 2, 20, 40, true, 7, -3},
        {"grey target, clipped", 1, 1, 1, 35, 25, true, 0, 0},
        {"empty", 3, 5, 5, 0, 8, false, 0, 0},
        {"wholly outside", 3, 41, 2, 10, 10, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both canvases get the same pattern, origin and clip. Only the way the rectangle is drawn
        // differs between them.
        Canvas filled(40, 30, k.channels), set(40, 30, k.channels);
        // A pattern underneath, so that a pixel written where it should not be shows.
        for (Canvas* c : {&filled, &set})
            for (int i = 0; i < c->image->GetRowByte() * c->image->GetHeight(); ++i)
                c->image->GetData()[i] = static_cast<unsigned char>(i * 7 % 251);
        for (Canvas* c : {&filled, &set}) {
            c->dc.SetViewportOrg(k.orgX, k.orgY);
            if (k.clip) c->dc.IntersectClipRect(5, 4, 31, 22);
        }
        const COLORREF colour = RGB(200, 90, 17);
        filled.dc.FillSolidRect(k.x, k.y, k.cx, k.cy, colour);
        // This normalises reversed corners. For example, 20 + -9 gives x in [11,20) and 18 + -11
        // gives y in [7,18).
        const int x0 = std::min(k.x, k.x + k.cx), x1 = std::max(k.x, k.x + k.cx);
        const int y0 = std::min(k.y, k.y + k.cy), y1 = std::max(k.y, k.y + k.cy);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set.dc.SetPixel(x, y, colour);
        // Every byte of the image, including any row padding, must match.
        const size_t bytes = static_cast<size_t>(set.image->GetRowByte()) * set.image->GetHeight();
        EXPECT_TRUE(std::equal(filled.image->GetData(), filled.image->GetData() + bytes, set.image->GetData()));
    }
}

// Text drawn again at a size and weight it was drawn at before comes out as
// it did the first time, when the font had just been loaded (a changed
// FENDRAKE_FONT_FILE loads it afresh), and a size or weight never takes
// another's characters. The texts repeat no character, so that their first
// drawing draws every character from the font.
TEST(Gdi, TextDrawnAgainMatchesItsFirstDrawing)
{
    ASSERT_TRUE(RequireFont());
    // The font path found now is kept, so the variable can be forced back to it later.
    const std::string regular = GdiFont::FindFontFile(false);
    const char* before = std::getenv("FENDRAKE_FONT_FILE");
    const std::string saved = before ? before : "";
    struct Case {
        const char* text;
        int height;
    } cases[] = {{"Quick_zephyr 24&5", 13}, {"Blend vow!", 22}, {"Quick_zephyr 24&5", 9}, {"jig", 13}};
    // Fresh: the faces (and whatever they had drawn) dropped before each.
    std::vector<GdiFont::Layout> fresh;
    for (const Case& k : cases) {
        // The value alternates between the regular path and an empty value, so each case sees a
        // changed variable and loads the face again.
        ASSERT_EQ(setenv("FENDRAKE_FONT_FILE", fresh.size() % 2 ? "" : regular.c_str(), 1), 0);
        GdiFont::Layout l;
        ASSERT_TRUE(GdiFont::Render(k.text, k.height, false, &l));
        fresh.push_back(l);
    }
    ASSERT_EQ(setenv("FENDRAKE_FONT_FILE", regular.c_str(), 1), 0);
    // The second round draws from whatever the first round left cached, so reuse of stored
    // characters is also checked.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << cases[i].text << " at " << cases[i].height << ", round " << round);
            GdiFont::Layout again;
            ASSERT_TRUE(GdiFont::Render(cases[i].text, cases[i].height, false, &again));
            EXPECT_EQ(again.width, fresh[i].width);
            EXPECT_EQ(again.height, fresh[i].height);
            EXPECT_TRUE(again.coverage == fresh[i].coverage);
            EXPECT_TRUE(std::any_of(again.coverage.begin(), again.coverage.end(), [](uint8_t v) { return v > 0; }));
        }
    // The bold face (its own file once nothing is forced) draws its own
    // characters, and the regular ones stay as they were.
    ASSERT_EQ(setenv("FENDRAKE_FONT_FILE", "", 1), 0);
    GdiFont::Layout bold, after;
    ASSERT_TRUE(GdiFont::Render(cases[0].text, cases[0].height, true, &bold));
    ASSERT_TRUE(GdiFont::Render(cases[0].text, cases[0].height, false, &after));
    // The bold drawing must differ from the regular one in width or coverage, which shows it did
    // not take the regular characters.
    EXPECT_FALSE(bold.width == fresh[0].width && bold.coverage == fresh[0].coverage);
    EXPECT_TRUE(after.coverage == fresh[0].coverage);
    // The variable is put back as it was before the test, or unset if it was absent.
    if (before) setenv("FENDRAKE_FONT_FILE", saved.c_str(), 1);
    else unsetenv("FENDRAKE_FONT_FILE");
}
