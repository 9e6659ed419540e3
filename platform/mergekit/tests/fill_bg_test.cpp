// The fill of the sphere's uncovered parts on a band as a ring of frames
// leaves it: a real panorama with everything above a waving top edge and
// below a waving bottom edge taken away. The covered samples stay; the
// uncovered ones change smoothly from row to row and column to column (also
// across the turn of a whole-circle map) and start from the values at the
// border.
#include "platform/mergekit/fill_bg.h"

#include "imaging/image.h"
#include "testkit/testkit.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The largest step between neighbouring filled samples, and the mean
// distance of the first filled sample under the band from the covered
// samples just above it.
struct FillMeasure {
    int rowStep = 0;     // between vertically neighbouring filled samples
    int columnStep = 0;  // between horizontally neighbouring ones, the turn included
    double fromBorder = 0;
    long changedCovered = 0;
    long leftEmpty = 0;
};

// The ring's band: covered between a top edge that dips between the
// frames' centres and a bottom edge that rises there (8 frames around).
int TopEdge(int x, int w)
{
    return static_cast<int>(std::lround(0.24 * w / 2 + 0.05 * w / 2 * std::fabs(std::sin(8 * kPi * x / w))));
}

int BottomEdge(int x, int w)
{
    return static_cast<int>(std::lround(0.70 * w / 2 - 0.05 * w / 2 * std::fabs(std::sin(8 * kPi * x / w + 0.4))));
}

class BandFill : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(testkit::RequireTool("djpeg"));
        const std::string ppm = m_dir.file("pano.ppm");
        ASSERT_EQ(testkit::Run("djpeg -scale 1/4 -pnm -outfile '" + ppm + "' '" +
                               testkit::TestData("pannellum/examplepano.jpg").string() + "'")
                      .status,
                  0);
        m_pano = testkit::ReadPnm(ppm);
        ASSERT_NE(m_pano, nullptr);
        ASSERT_EQ(m_pano->GetWidth(), 1024);
    }
    void TearDown() override { ReleaseImage(m_pano); }

    // A whole-sphere map of the panorama with the band's outside emptied;
    // `before` receives its samples.
    std::unique_ptr<WorldMap> Band(std::vector<uint8_t>& before)
    {
        const int w = m_pano->GetWidth();
        auto map = std::make_unique<WorldMap>(w, 3);
        const RECT* block = map->GetMapRect();
        EXPECT_EQ(block->right - block->left + 1, w);
        const int h = block->bottom - block->top + 1;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = map->GetData() + static_cast<size_t>(y) * map->GetRowBytes();
            const uint8_t* src =
                m_pano->GetData() + static_cast<size_t>(std::min(y, m_pano->GetHeight() - 1)) * m_pano->GetRowByte();
            for (int x = 0; x < w; ++x) {
                const bool covered = y >= TopEdge(x, w) && y <= BottomEdge(x, w);
                for (int c = 0; c < 3; ++c) row[3 * x + c] = covered ? std::max<uint8_t>(src[3 * x + c], c == 0) : 0;
            }
        }
        before.assign(map->GetData(), map->GetData() + static_cast<size_t>(h) * map->GetRowBytes());
        return map;
    }

    static FillMeasure Measure(const WorldMap& map, const std::vector<uint8_t>& before)
    {
        FillMeasure m;
        const RECT* block = map.GetMapRect();
        const int w = block->right - block->left + 1, h = block->bottom - block->top + 1;
        const size_t stride = map.GetRowBytes();
        auto was = [&](int x, int y) { return &before[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x)]; };
        auto now = [&](int x, int y) {
            return map.GetData() + static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x);
        };
        auto step = [&](int xa, int ya, int xb, int yb) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(now(xa, ya)[c] - now(xb, yb)[c]));
            return d;
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool filled = was(x, y)[0] == 0;
                if (!filled) {
                    m.changedCovered += !std::equal(was(x, y), was(x, y) + 3, now(x, y));
                    continue;
                }
                m.leftEmpty += now(x, y)[0] == 0;
                if (y + 1 < h && was(x, y + 1)[0] == 0) m.rowStep = std::max(m.rowStep, step(x, y, x, y + 1));
                const int right = (x + 1) % w;
                if (was(right, y)[0] == 0) m.columnStep = std::max(m.columnStep, step(x, y, right, y));
            }
        // Under the band: the first filled sample against the mean of the
        // covered samples in the 8 rows above it, 9 columns around.
        double sum = 0;
        for (int x = 0; x < w; ++x) {
            const int first = BottomEdge(x, w) + 1;
            double mean[3] = {0, 0, 0};
            int n = 0;
            for (int dx = -4; dx <= 4; ++dx) {
                const int xx = (x + dx + w) % w;
                for (int y = first - 8; y < first; ++y) {
                    if (was(xx, y)[0] == 0) continue;
                    for (int c = 0; c < 3; ++c) mean[c] += was(xx, y)[c];
                    ++n;
                }
            }
            for (int c = 0; c < 3; ++c) sum += std::fabs(now(x, first)[c] - mean[c] / n) / 3;
        }
        m.fromBorder = sum / w;
        return m;
    }

    testkit::TempDir m_dir;
    Image* m_pano = nullptr;
};

TEST_F(BandFill, UncoveredPartsFadeSmoothlyFromTheBorder)
{
    SKIP_WITHOUT_TESTDATA();
    std::vector<uint8_t> before;
    std::unique_ptr<WorldMap> map = Band(before);
    ASSERT_TRUE(FillWorldMapBg(map.get(), nullptr));
    const FillMeasure m = Measure(*map, before);
    std::printf("row step %d, column step %d, from the border %.2f levels\n", m.rowStep, m.columnStep, m.fromBorder);
    EXPECT_EQ(m.changedCovered, 0);
    EXPECT_EQ(m.leftEmpty, 0);
    // A fill that repeats pixels of the border along the rows steps by the
    // picture's own contrast (some 130 levels here); one that carries the
    // border's finer texture into the empty part steps by more than 10; one
    // that does not go round the turn steps by some 40 at the turn.
    EXPECT_LE(m.rowStep, 10);
    EXPECT_LE(m.columnStep, 10);
    // A flat fill lies some 30 levels off the border's colours, the row
    // repeat some 24.
    EXPECT_LT(m.fromBorder, 12.0);
}

TEST(FillBackgroundSmooth, RefusalsAndPicturesWithoutCoverage)
{
    EXPECT_FALSE(FillImageBg(nullptr, nullptr));
    EXPECT_FALSE(FillWorldMapBg(nullptr, nullptr));
    // Nothing covered: nothing to fill from, nothing changes.
    Image* img = new Image(37, 11, 3);
    std::fill_n(img->GetData(), img->GetDataSize(), uint8_t{0});
    ASSERT_TRUE(FillImageBg(img, nullptr));
    EXPECT_TRUE(std::all_of(img->GetData(), img->GetData() + img->GetDataSize(), [](uint8_t v) { return v == 0; }));
    // One covered pixel: the whole picture takes its colour; outside the
    // rectangle given, nothing changes.
    auto at = [&](int x, int y) {
        return img->GetData() + static_cast<size_t>(y) * img->GetRowByte() + 3 * static_cast<size_t>(x);
    };
    at(20, 5)[0] = 90, at(20, 5)[1] = 40, at(20, 5)[2] = 200;
    const RECT rect{10, 2, 30, 9};
    ASSERT_TRUE(FillImageBg(img, &rect));
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 2 && y < 9;
            EXPECT_EQ(at(x, y)[0], inside ? 90 : 0) << x << ", " << y;
            EXPECT_EQ(at(x, y)[2], inside ? 200 : 0) << x << ", " << y;
        }
    ReleaseImage(img);
}

}  // namespace
