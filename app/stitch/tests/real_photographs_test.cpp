// The engine on real photographs, without a main frame. The three Petra
// photographs, a vertical sweep of landscape frames up a façade with no
// orientation tag, stitched with Hollet and blended, in either tray order:
// the saved panorama stands upright, the sky at its top. The 25 Durlach
// photographs, a full sphere shot at exposures from 1/80 s to 1/1300 s,
// placed where a stitch of them put them and blended with and without the
// exposure balance: the panorama keeps the photographs' mean colour.
#include "app/manager/image_chain.h"
#include "app/manager/photo_read_ahead.h"
#include "app/manager/stitch_settings.h"
#include "app/manager/super_manager.h"
#include "app/stitch/blend_driver.h"
#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_wiring.h"
#include "app/stitch/tests/engine_test_fixture.h"
#include "core/file_records.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"
#include "worldmap/rgb_swap.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

std::string Petra(int number)
{
    return testkit::TestData("skimage-tutorials-pano/DFM_" + std::to_string(number) + ".jpg").string();
}

std::string Durlach(int number)
{
    return testkit::TestData("huginsample-durlach/half/P1060" + std::to_string(number) + ".JPG").string();
}

// The blended map's block written as a JPEG file, as the panorama is
// saved, and read back.
Image* SavedPanorama(WorldMap* map, const std::string& jpg, const std::string& ppm)
{
    Image* picture = map->MakeDataImage();
    if (!picture) return nullptr;
    QUORVANE_FileInfo info;
    info.path = jpg.c_str();
    const int saved = SaveJpeg(picture, nullptr, &info);
    ReleaseImage(picture);
    if (saved != 0) return nullptr;
    if (testkit::Run("djpeg -pnm -outfile '" + ppm + "' '" + jpg + "'").status != 0) return nullptr;
    return testkit::ReadPnm(ppm);
}

// How blue a band of the picture is: the mean of blue minus red over it
// (levels).
double Blueness(const Image& picture, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = picture.GetData() + static_cast<size_t>(y) * picture.GetRowByte();
        for (int x = x0; x < x1; ++x, ++n) sum += static_cast<double>(row[3 * x + 2]) - row[3 * x];
    }
    return n ? sum / static_cast<double>(n) : 0.0;
}

struct TrayOrder {
    const char* name;
    std::vector<int> photos;
};

void PrintTo(const TrayOrder& t, std::ostream* out)
{
    *out << t.name;
}

class PetraStitchTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(testkit::RequireTool("djpeg"));
        InstallStitchServices();
        ClearMatchingRequest();
        ASSERT_TRUE(Manager().NewProject());
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        EngineTest::TearDown();
    }
};

class PetraTest : public PetraStitchTest, public testing::WithParamInterface<TrayOrder> {};

// The merged frames' photographs in the blend's order.
std::vector<std::string> MergedPhotos(SuperManager& manager)
{
    ImageGroup* group = manager.GetImageGroup(false);
    std::vector<int> list(static_cast<size_t>(group->GetNumbOfImages()));
    int m = 0, pairs = 0;
    group->GetMergedImages(list.data(), m, pairs);
    std::vector<std::string> photos;
    for (int k = 0; k < m; ++k) photos.emplace_back(group->GetImageFrame(list[static_cast<size_t>(k)])->GetName());
    return photos;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

// A blend usually follows the stitch: from the stitch's end on, the
// photographs a blend reloads at full size are read in its order (the
// output scale of 0.75 reloads these reduced 3000 x 1987 photographs), and
// the blend takes every one of them; what is left goes when it ends. At an
// output scale the stitch's reduction already serves, the blend reloads
// nothing and no photograph is read for it.
TEST_F(PetraStitchTest, TheBlendsPhotographsAreReadFromTheStitchsEnd)
{
    SKIP_WITHOUT_TESTDATA();
    for (int number : {4209, 4210, 4211}) Manager().AddImageFrame(new Image(64, 48, 3), Petra(number).c_str(), nullptr);
    Manager().SetOutputScale(0.75f);
    ASSERT_TRUE(StartStitch());
    ASSERT_TRUE(PumpUntilIdle(300000));
    ASSERT_TRUE(Manager().AreAllImagesMerged());
    const std::vector<std::string> photos = MergedPhotos(Manager());
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_TRUE(readahead::Reads(photos, 0));

    readahead::Stop();
    Manager().SetOutputScale(0.1f);
    Manager().ReadBlendPhotosAhead();
    EXPECT_FALSE(readahead::Reads(photos, 0));
    Manager().SetOutputScale(0.75f);
    Manager().ReadBlendPhotosAhead();
    EXPECT_TRUE(readahead::Reads(photos, 0));
    {
        LogCapture log;
        ASSERT_TRUE(Blend());
        ASSERT_TRUE(PumpUntilIdle(300000));
        EXPECT_EQ(Count(log.text(), "status=1, read ahead"), 3u) << log.text();
    }
    EXPECT_FALSE(readahead::Reads(photos, 0));
    EXPECT_EQ(readahead::HeldBytes(), 0u);
}

TEST_P(PetraTest, VerticalSweepStandsUpright)
{
    SKIP_WITHOUT_TESTDATA();
    for (int number : GetParam().photos) Manager().AddImageFrame(new Image(64, 48, 3), Petra(number).c_str(), nullptr);
    ASSERT_TRUE(StartStitch());
    ASSERT_TRUE(PumpUntilIdle(300000));
    ASSERT_TRUE(Manager().AreAllImagesMerged());
    Manager().SetOutputScale(0.25f);
    ASSERT_TRUE(Blend());
    ASSERT_TRUE(PumpUntilIdle(300000));
    WorldMap* map = Manager().GetImageGroup(false)->GetRectWorldMap(false);
    ASSERT_TRUE(map && map->GetData());
    Image* picture = SavedPanorama(map, Home().file("petra.jpg"), Home().file("petra.ppm"));
    ASSERT_NE(picture, nullptr);
    // The sky lies above the façade in the top photograph only: the top
    // tenth of the panorama is blue, its bottom and its sides are the red
    // sandstone and the sand.
    const int w = picture->GetWidth(), h = picture->GetHeight();
    const double top = Blueness(*picture, 0, 0, w, h / 10), bottom = Blueness(*picture, 0, h - h / 10, w, h);
    const double left = Blueness(*picture, 0, 0, w / 10, h), right = Blueness(*picture, w - w / 10, 0, w, h);
    std::printf("Petra %s: %d x %d, blue minus red: top %.1f, bottom %.1f, left %.1f, right %.1f levels\n",
                GetParam().name, w, h, top, bottom, left, right);
    EXPECT_GT(top, 30.0);
    EXPECT_LT(bottom, 0.0);
    EXPECT_LT(left, top - 30.0);
    EXPECT_LT(right, top - 30.0);
    ReleaseImage(picture);
}

INSTANTIATE_TEST_SUITE_P(Trays, PetraTest,
                         testing::Values(TrayOrder{"TopFirst", {4209, 4210, 4211}},
                                         TrayOrder{"BottomFirst", {4211, 4210, 4209}}),
                         [](const testing::TestParamInfo<TrayOrder>& info) { return std::string(info.param.name); });

namespace {

// Where a stitch of the 25 Durlach photographs put them, in the tray order
// that stitched them (degrees; the photographs 65.43 degrees wide).
struct Placed {
    int photo;
    double pan, tilt, roll;
};
const Placed kDurlachPlaced[] = {
    {374, 0.06, -2.99, -2.56},      {382, -9.73, -37.19, -1.32},    {383, 28.22, -41.95, -1.69},
    {384, 83.85, -45.72, -0.16},    {386, 100.46, -75.55, 0.92},    {385, 115.43, -40.50, 1.37},
    {378, 122.70, -46.22, -5.38},   {379, 172.52, -43.94, 0.21},    {380, -129.22, -40.95, 4.69},
    {381, -75.88, -35.72, 2.24},    {373, -31.93, -2.42, 0.64},     {390, -62.02, 18.79, 0.95},
    {372, -70.75, -3.47, 0.01},     {389, -98.86, 19.73, 0.60},     {370, -150.08, -3.28, 0.85},
    {371, -110.90, -3.00, -1.02},   {388, -162.70, 21.85, 0.91},    {369, 169.65, -3.34, -0.25},
    {387, 150.81, 23.83, -0.09},    {377, 121.50, 0.10, 1.22},      {393, 131.74, 24.95, 0.31},
    {376, 99.93, 0.24, 2.36},       {392, 89.43, 25.66, 1.74},      {375, 44.60, -1.44, 2.94},
    {391, 12.17, 22.22, 4.69},
};
constexpr double kDurlachFov = 65.43;

// Mean colour of the blended map (red, green, blue from its blue, green,
// red samples), each sample weighted by the area of the sphere it stands
// for (levels): over every sample a photograph covers, and over the sky,
// more than 30 degrees up.
struct MapColour {
    double all[3] = {0, 0, 0};
    double sky[3] = {0, 0, 0};
};

MapColour MeasureMap(WorldMap* map)
{
    const RECT* block = map->GetMapRect();
    const int W = map->GetWidth(), H = map->GetHeight();
    const int bw = block->right - block->left + 1, bh = block->bottom - block->top + 1;
    double all[3] = {0, 0, 0}, sky[3] = {0, 0, 0}, allArea = 0, skyArea = 0;
    for (int y = 0; y < bh; ++y) {
        const double lat = (y + block->top - H / 2 + 0.5) * 2 * kPi / W;
        const double weight = std::cos(lat);
        const uint8_t* row = map->GetData() + static_cast<size_t>(y) * map->GetRowBytes();
        for (int x = 0; x < bw; ++x) {
            const uint8_t* s = row + 3 * x;
            if (s[0] == 0 && s[1] == 0 && s[2] == 0) continue;
            for (int c = 0; c < 3; ++c) all[c] += weight * s[2 - c];
            allArea += weight;
            if (lat > -30 * kDeg) continue;
            for (int c = 0; c < 3; ++c) sky[c] += weight * s[2 - c];
            skyArea += weight;
        }
    }
    MapColour m;
    for (int c = 0; c < 3; ++c) {
        m.all[c] = allArea > 0 ? all[c] / allArea : 0;
        m.sky[c] = skyArea > 0 ? sky[c] / skyArea : 0;
    }
    return m;
}

class DurlachBalanceTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(testkit::RequireTool("djpeg"));
        // Samples no photograph covers stay empty, out of the means.
        ResetRemapCalls();
        g_remapCalls.fillWorldMapBg = [](WorldMap*, const RECT*) { return true; };
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        ResetRemapCalls();
        EngineTest::TearDown();
    }

    // The map blended as the Blend button does, with or without the
    // exposure balance.
    MapColour BlendAndMeasure(bool balance)
    {
        Manager().GetBlendSettings()->autoBalance = balance ? 1 : 0;
        Manager().RemapPanorama(false);
        EXPECT_TRUE(Blend());
        EXPECT_TRUE(PumpUntilIdle(300000));
        WorldMap* map = Manager().GetImageGroup(false)->GetRectWorldMap(false);
        return map && map->GetData() ? MeasureMap(map) : MapColour{};
    }
};

}  // namespace

// The photographs as they are blended, then the same with the balance. The
// balance evens out exposures from 1/80 s to 1/1300 s between the frames;
// it keeps the panorama's mean within 1 % of full scale in every channel and
// its colour (each channel over the three's mean) within 1 % of the
// photographs'. The overcast sky stays as the photographs show it, red below
// green: balanced channel by channel, the sky frames' highlights had pulled
// their red up and the sky turned magenta.
TEST_F(DurlachBalanceTest, BalanceKeepsThePhotographsColour)
{
    SKIP_WITHOUT_TESTDATA();
    double photos[3] = {0, 0, 0};
    long pixels = 0;
    const std::string ppm = Home().file("photo.ppm");
    for (const Placed& p : kDurlachPlaced) {
        const std::string path = Durlach(p.photo);
        ASSERT_EQ(testkit::Run("djpeg -pnm -outfile '" + ppm + "' '" + path + "'").status, 0);
        Image* image = testkit::ReadPnm(ppm);
        ASSERT_NE(image, nullptr);
        const int w = image->GetWidth(), h = image->GetHeight();
        for (int y = 0; y < h; ++y) {
            uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) photos[c] += row[3 * x + c];
            // Frames hold blue, green, red, as the image readers give them.
            SwapRgbBgr(row, row, static_cast<size_t>(w));
        }
        pixels += static_cast<long>(w) * h;
        ImageFrame* frame = AddLoadedFrame(path, image);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(InitPanoramaPlacement(frame->GetImgInfo(), static_cast<float>(p.pan * kDeg),
                                          static_cast<float>(p.tilt * kDeg), static_cast<float>(p.roll * kDeg),
                                          w / 2.0f, h / 2.0f));
        frame->GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(std::tan(kDurlachFov / 2 * kDeg) / (w / 2.0));
    }
    ImageChain& chain = *Manager().GetChain();
    for (int k = 0; k + 1 < chain.GetCount(); ++k) {
        chain.GetFrame(k)->AddNeighbor(chain.GetFrame(k + 1));
        chain.GetFrame(k)->SetMerged(chain.GetFrame(k + 1));
    }
    Manager().SetElasticBlend(false);
    Manager().SetOutputScale(0.25f);

    const MapColour as = BlendAndMeasure(false);
    const MapColour balanced = BlendAndMeasure(true);
    for (int c = 0; c < 3; ++c) {
        std::printf("%c: photographs %.2f, panorama %.2f, balanced %.2f levels (%+.2f %%); sky %.2f, "
                    "balanced %.2f\n",
                    "RGB"[c], photos[c] / static_cast<double>(pixels), as.all[c], balanced.all[c],
                    (balanced.all[c] - as.all[c]) / 2.55, as.sky[c], balanced.sky[c]);
        EXPECT_NEAR(balanced.all[c], as.all[c], 2.55) << "RGB"[c];
    }
    const double photoGrey = (photos[0] + photos[1] + photos[2]) / 3;
    const double grey = (balanced.all[0] + balanced.all[1] + balanced.all[2]) / 3;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(balanced.all[c] / grey, photos[c] / photoGrey, 0.01) << "RGB"[c];
    std::printf("sky red / green: panorama %.3f, balanced %.3f\n", as.sky[0] / as.sky[1],
                balanced.sky[0] / balanced.sky[1]);
    EXPECT_LT(balanced.sky[0] / balanced.sky[1], 0.995);
    EXPECT_NEAR(balanced.sky[0] / balanced.sky[1], as.sky[0] / as.sky[1], 0.015);
}
