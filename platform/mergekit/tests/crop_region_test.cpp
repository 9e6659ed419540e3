// The automatic crop against the plain search it replaced, kept here as the
// oracle: every top, bottom, left and right of the grid, the first rectangle
// of the largest area in that order. The fast search must give the very same
// rectangle on random masks, masks with holes and slivers, ties, and the
// maps of rings of frames projected onto the sphere.
#include "platform/mergekit/crop_region.h"

#include "imaging/image.h"
#include "platform/panocore/make_vantor.h"
#include "platform/sceneio/kestova_file.h"
#include "testkit/testkit.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The plain search as the module had it: prefix counts along every row and
// column, tops from the first row, bottoms from the last (tallest first),
// lefts from the first column, rights from the last (widest first), a
// rectangle taken only when larger than the best so far.
struct EmptyCounts {
    int width, height;
    std::vector<int32_t> rows;  // (width + 1) per row
    std::vector<int32_t> cols;  // (height + 1) per column

    EmptyCounts(const std::vector<uint8_t>& data, int w, int h)
        : width(w), height(h), rows(static_cast<size_t>(w + 1) * h), cols(static_cast<size_t>(h + 1) * w)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rows[static_cast<size_t>(y) * (w + 1) + x + 1] =
                    rows[static_cast<size_t>(y) * (w + 1) + x] + (data[static_cast<size_t>(y) * w + x] == 0);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                cols[static_cast<size_t>(x) * (h + 1) + y + 1] =
                    cols[static_cast<size_t>(x) * (h + 1) + y] + (data[static_cast<size_t>(y) * w + x] == 0);
    }
    int InRow(int y, int x0, int x1) const
    {
        const size_t base = static_cast<size_t>(y) * (width + 1);
        return rows[base + x1 + 1] - rows[base + x0];
    }
    int InColumn(int x, int y0, int y1) const
    {
        const size_t base = static_cast<size_t>(x) * (height + 1);
        return cols[base + y1 + 1] - cols[base + y0];
    }
};

bool Clean(int empty, int length, int perMille)
{
    return static_cast<int64_t>(empty) * 1000 <= static_cast<int64_t>(perMille) * length;
}

bool PlainCleanRect(const std::vector<uint8_t>& data, int width, int height, int perMille, int step, RECT* rect)
{
    if (!rect || width < 1 || height < 1 || step < 1 || data.size() < static_cast<size_t>(width) * height) return false;
    const EmptyCounts counts(data, width, height);
    std::vector<int> lefts, rights, tops, bottoms;
    for (int x = 0; x < width; x += step) lefts.push_back(x);
    for (int x = width - 1; x >= 0; x -= step) rights.push_back(x);
    for (int y = 0; y < height; y += step) tops.push_back(y);
    for (int y = height - 1; y >= 0; y -= step) bottoms.push_back(y);
    int64_t best = 0;
    RECT found{};
    std::vector<int> validLeft, validRight;
    for (int top : tops) {
        for (int bottom : bottoms) {  // tallest first
            if (bottom < top) break;
            const int h = bottom - top + 1;
            if (static_cast<int64_t>(h) * width <= best) break;
            validLeft.clear();
            validRight.clear();
            for (int x : lefts)
                if (Clean(counts.InColumn(x, top, bottom), h, perMille)) validLeft.push_back(x);
            for (int x : rights)
                if (Clean(counts.InColumn(x, top, bottom), h, perMille)) validRight.push_back(x);
            for (int left : validLeft) {
                if (static_cast<int64_t>(h) * (width - left) <= best) break;
                for (int right : validRight) {  // widest first
                    if (right < left) break;
                    const int w = right - left + 1;
                    if (static_cast<int64_t>(h) * w <= best) break;
                    if (!Clean(counts.InRow(top, left, right), w, perMille) ||
                        !Clean(counts.InRow(bottom, left, right), w, perMille))
                        continue;
                    best = static_cast<int64_t>(h) * w;
                    found = RECT{left, top, right, bottom};
                    break;
                }
            }
        }
    }
    if (best == 0) return false;
    *rect = found;
    return true;
}

struct Mask {
    int width, height;
    std::vector<uint8_t> data;
    uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
};

// A blob of data with ragged, wobbling borders and a share of holes.
Mask RaggedBlob(std::mt19937& rng, int w, int h, int holesPercent)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    std::uniform_int_distribution<int> edgeX(0, w / 5), edgeY(0, h / 5), hole(0, 99), phase(0, 9);
    const int x0 = edgeX(rng), x1 = w - 1 - edgeX(rng), y0 = edgeY(rng), y1 = h - 1 - edgeY(rng), p = phase(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int wobble = (x * 7 + y * 3 + p) % 5;
            const bool in = x >= x0 + wobble && x <= x1 - wobble && y >= y0 + wobble / 2 && y <= y1 - wobble / 2;
            m.at(x, y) = in && hole(rng) >= holesPercent;
        }
    return m;
}

// Data everywhere but on a few empty lines one sample wide, across and down.
Mask CutBySlivers(std::mt19937& rng, int w, int h)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 1)};
    std::uniform_int_distribution<int> ux(0, w - 1), uy(0, h - 1);
    for (int n = 0; n < 3; ++n) {
        const int x = ux(rng), y = uy(rng);
        for (int k = 0; k < h; ++k) m.at(x, k) = 0;
        for (int k = 0; k < w; ++k) m.at(k, y) = 0;
    }
    return m;
}

// Nothing but a few thin strips of data, one or two samples wide.
Mask DataSlivers(std::mt19937& rng, int w, int h)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    std::uniform_int_distribution<int> ux(0, w - 2), uy(0, h - 2), along(0, 1);
    for (int n = 0; n < 4; ++n) {
        const int x = ux(rng), y = uy(rng);
        if (along(rng)) {
            for (int k = 0; k < w; ++k) m.at(k, y) = m.at(k, y + 1) = 1;
        } else {
            for (int k = 0; k < h; ++k) m.at(x, k) = 1;
        }
    }
    return m;
}

// Full rows and empty rows by turns: every row is clean or empty, no column
// of more than one row is clean at a low tolerance.
Mask Stripes(std::mt19937&, int w, int h)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; ++x) m.at(x, y) = 1;
    return m;
}

// Two equal squares of data side by side and one below: equal areas that
// only the order of the search tells apart.
Mask Twins(std::mt19937&, int w, int h)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    const int side = std::min(w, h) / 3;
    for (int y = 1; y < 1 + side; ++y)
        for (int x = 0; x < side; ++x)
            m.at(1 + x, y) = m.at(w - 1 - side + x, y) = m.at(1 + x, h - 1 - side + y - 1) = 1;
    return m;
}

Mask Noise(std::mt19937& rng, int w, int h)
{
    Mask m{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    std::uniform_int_distribution<int> u(0, 99);
    for (uint8_t& v : m.data) v = u(rng) < 85;
    return m;
}

Mask Uniform(int w, int h, uint8_t value)
{
    return Mask{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, value)};
}

void ExpectSameAsPlain(const Mask& m, int perMille, int step)
{
    SCOPED_TRACE(testing::Message() << m.width << " x " << m.height << ", " << perMille << " per mille, step " << step);
    RECT want{-7, -7, -7, -7}, got{-7, -7, -7, -7};
    const bool plain = PlainCleanRect(m.data, m.width, m.height, perMille, step, &want);
    const bool fast = LargestCleanRect(m.data, m.width, m.height, perMille, step, &got);
    ASSERT_EQ(fast, plain);
    if (!plain) {
        EXPECT_EQ(got.left, -7) << "a refusal leaves the rectangle alone";
        return;
    }
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
}

TEST(CropRegionSearch, SameRectangleAsThePlainSearchOnMasks)
{
    using Maker = std::function<Mask(std::mt19937&, int, int)>;
    const struct {
        const char* name;
        Maker make;
    } kinds[] = {
        {"blob", [](std::mt19937& r, int w, int h) { return RaggedBlob(r, w, h, 0); }},
        {"blob with holes", [](std::mt19937& r, int w, int h) { return RaggedBlob(r, w, h, 3); }},
        {"blob with many holes", [](std::mt19937& r, int w, int h) { return RaggedBlob(r, w, h, 15); }},
        {"cut by slivers", CutBySlivers},
        {"data slivers", DataSlivers},
        {"stripes", Stripes},
        {"twins", Twins},
        {"noise", Noise},
    };
    const int sizes[][2] = {{64, 32}, {67, 41}, {30, 90}, {129, 17}, {5, 3}};
    const int tolerances[] = {0, 30, 120, 1000};
    std::mt19937 rng(74);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (const auto& s : sizes)
            for (int step = 1; step <= 5; ++step)
                for (int perMille : tolerances) ExpectSameAsPlain(kind.make(rng, s[0], s[1]), perMille, step);
    }
}

TEST(CropRegionSearch, EdgeCasesAndRefusals)
{
    ExpectSameAsPlain(Uniform(40, 20, 0), 30, 4);  // nothing covered: no rectangle
    ExpectSameAsPlain(Uniform(40, 20, 1), 0, 4);   // all covered: the whole grid
    ExpectSameAsPlain(Uniform(1, 1, 1), 0, 1);     // one sample
    ExpectSameAsPlain(Uniform(9, 7, 1), 30, 20);   // a step longer than the sides
    Mask dot = Uniform(33, 21, 0);
    dot.at(12, 8) = 1;
    ExpectSameAsPlain(dot, 0, 4);  // the one sample lies on the grid
    ExpectSameAsPlain(dot, 0, 1);

    const Mask full = Uniform(8, 8, 1);
    RECT r{1, 2, 3, 4};
    EXPECT_FALSE(LargestCleanRect(full.data, 8, 8, -1, 4, &r));  // no edge can be that clean
    EXPECT_FALSE(LargestCleanRect(full.data, 8, 8, 30, 0, &r));
    EXPECT_FALSE(LargestCleanRect(full.data, 8, 9, 30, 4, &r));  // fewer samples than the sides say
    EXPECT_FALSE(LargestCleanRect(full.data, 8, 8, 30, 4, nullptr));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_FALSE(CalcCropRegionWM(nullptr, &r, 30, 4));
}

// ---- Rings of frames projected onto the sphere --------------------------

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 1440;  // map samples around the equator

// A ring of `frames` 480 x 360 frames 60 degrees across, 45 degrees apart,
// pitched and rolled a little each so that the edges wave, projected by the
// scene maker into a map of the band; the first `placed` of them.
std::unique_ptr<WorldMap> RingMap(int placed, double tiltDeg, double rollDeg)
{
    REGION2 region{-0.8f, 0.8f, static_cast<float>(-kPi), static_cast<float>(kPi), static_cast<float>(2 * kPi), 1.6f};
    auto map = std::make_unique<WorldMap>(kSamples, &region, 0, 3);
    std::unique_ptr<IMakeVantor> maker(GetMakeVantorInterface());
    for (int k = 0; k < placed; ++k) {
        Image* img = testkit::MakePatternImage(480, 360, 3, 0, static_cast<uint32_t>(k + 1));
        TRANSFORM_RS t{};
        t.rcpFocal = static_cast<float>(60.0 * kPi / 180 / 480);
        t.pan = static_cast<float>(std::remainder(k * kPi / 4, 2 * kPi));
        t.tilt = static_cast<float>((tiltDeg + (k % 3) * 2.5) * kPi / 180);
        t.roll = static_cast<float>((rollDeg * (k % 2 ? 1 : -1)) * kPi / 180);
        t.scale = 1.0f;
        KestovaFile scene;
        scene.SetNumChannel(3);
        scene.SetEquatorSampleNum(kSamples);
        EXPECT_TRUE(maker->MakeScene(img, &scene, &t, 0, true, 1));
        map->AddData(&scene);
        ReleaseImage(img);
    }
    return map;
}

Mask MaskOf(const WorldMap& map)
{
    const RECT* b = map.GetMapRect();
    Mask m{b->right - b->left + 1, b->bottom - b->top + 1, {}};
    m.data.resize(static_cast<size_t>(m.width) * m.height);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            m.at(x, y) = map.GetData()[static_cast<size_t>(y) * map.GetRowBytes() + 3 * static_cast<size_t>(x)] != 0;
    return m;
}

TEST(CropRegionSearch, SameRectangleAsThePlainSearchOnRingMaps)
{
    const struct {
        int placed;
        double tilt, roll;
    } rings[] = {{8, -8, 3}, {8, 5, 7}, {5, -3, 2}};
    for (const auto& ring : rings) {
        SCOPED_TRACE(testing::Message() << ring.placed << " frames, tilt " << ring.tilt << ", roll " << ring.roll);
        const std::unique_ptr<WorldMap> map = RingMap(ring.placed, ring.tilt, ring.roll);
        const Mask mask = MaskOf(*map);
        const int searches[][2] = {{30, 4}, {0, 4}, {30, 3}};  // per mille, step
        for (const auto& args : searches) {
            SCOPED_TRACE(testing::Message() << args[0] << " per mille, step " << args[1]);
            RECT want{}, got{};
            ASSERT_TRUE(PlainCleanRect(mask.data, mask.width, mask.height, args[0], args[1], &want));
            ASSERT_TRUE(CalcCropRegionWM(map.get(), &got, args[0], args[1]));
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.right, want.right);
            EXPECT_EQ(got.bottom, want.bottom);
            // A real crop: most of the band's rows, and the whole circle for a
            // closed ring.
            EXPECT_GT(got.bottom - got.top, mask.height / 3);
            if (ring.placed == 8) {
                EXPECT_GT(got.right - got.left, mask.width * 9 / 10);
            }
        }
    }
}

}  // namespace
