// The merging module's calls around the blender: the program beside the
// application, its options as exact texts, and the blend taken into the
// world map (alpha 0 as "no data", a real first sample of 0 kept as data)
// with every temporary file removed, also when the blend is missing.
#include "platform/mergekit/enblend.h"
#include "platform/swelder/swelder_options.h"

#include "platform/utilkit/log_base.h"
#include "testkit/testkit.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Lets a unique_ptr free pattern images through ReleaseImage rather than with delete.
struct ImageDeleter {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// An 8-bit RGBA TIFF written with libtiff itself; pixel (x, y) is
// rgba[4 (y w + x) ..].
bool WriteRgba(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Declaring the fourth sample as unassociated alpha makes readers take it as a separate mask,
    // not as a value already multiplied into the colours.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    bool ok = true;
    // Once one scanline fails, ok stays false and the && skips the remaining writes, but the file
    // is still closed below.
    for (int y = 0; y < h; ++y)
        ok = ok && TIFFWriteScanline(tif, const_cast<uint8_t*>(&rgba[static_cast<size_t>(y) * w * 4]), y, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

// Each SetUp fills the map from the same kW x kH pattern and creates two placeholder chip files;
// their contents never matter, only whether they are gone afterwards.
class EnblendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.reset(testkit::MakePatternImage(kW, kH, 3, IMG_LAYOUT_BITMAP, 3));
        ASSERT_TRUE(map.TransferFromImage(image.get(), 400, 50, 60, 0));
        chips.clear();
        for (int k = 0; k < 2; ++k) {
            chips.push_back(dir.file("chip " + std::to_string(k) + ".tif"));
            std::ofstream(chips.back()) << "chip";
        }
    }
    // Copies only kW * 3 bytes of each row, so any row padding stays out of the comparisons.
    std::vector<uint8_t> MapBytes() const
    {
        std::vector<uint8_t> bytes;
        for (int y = 0; y < kH; ++y) {
            const uint8_t* row = map.GetData() + static_cast<size_t>(y) * map.GetRowBytes();
            bytes.insert(bytes.end(), row, row + kW * 3);
        }
        return bytes;
    }
    // True if a chip, the blend, or the blender's layer file beside the blend still exists.
    bool AnyFileLeft() const
    {
        for (const std::string& c : chips)
            if (std::filesystem::exists(c)) return true;
        return std::filesystem::exists(dir.file("blend.tif")) ||
               std::filesystem::exists(dir.file("blend.tif") + kEnblendLayerSuffix);
    }
    static constexpr int kW = 21, kH = 13;
    testkit::TempDir dir;
    ImagePtr image;
    WorldMap map;
    std::vector<std::string> chips;
};

TEST(Enblend, ProgramAndOptions)
{
    // The expected path joins the directory and the program with a backslash, whatever separator
    // the directory uses; an empty override returns to the application's own directory.
    LogBase::SetAppDir0Override("/opt/fendrake");
    EXPECT_EQ(Enblend::getEnblendExeFile(), "/opt/fendrake\\Swelder.exe");
    LogBase::SetAppDir0Override("");
    EXPECT_EQ(Enblend::getEnblendExeFile(), LogBase::GetAppDir0() + "\\Swelder.exe");
    const std::vector<std::string> chips = {"/t/a 1.tif", "/t/b.tif", "/t/unused.tif"};
    // The count picks how many chips are passed: 2 drops unused.tif and 3 keeps all three. The
    // true flag adds --wrap, and quotes keep the space in "a 1.tif" within one argument.
    EXPECT_EQ(Enblend::getEnblendPrms(2, true, "/t/out.tif", chips, "QuorvaneShmX", 3108),
              "--shmname QuorvaneShmX --shmsize 3108 --wrap -o \"/t/out.tif\" \"/t/a 1.tif\" \"/t/b.tif\"");
    EXPECT_EQ(Enblend::getEnblendPrms(3, false, "o.tif", chips, "S", 4000),
              "--shmname S --shmsize 4000 -o \"o.tif\" \"/t/a 1.tif\" \"/t/b.tif\" \"/t/unused.tif\"");
    // A count larger than an empty list gives no input names at all.
    EXPECT_EQ(Enblend::getEnblendPrms(5, false, "o.tif", {}, "S", 3108), "--shmname S --shmsize 3108 -o \"o.tif\"");
}

TEST_F(EnblendTest, BlendIsReadIntoTheMapAndTheFilesGo)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<uint8_t>(10 + x);       // red
            p[1] = static_cast<uint8_t>(20 + y);       // green
            // (x + y) % 5 is 0 on about a fifth of the pixels, many of them with alpha 255, which
            // gives real zeros in the data.
            p[2] = static_cast<uint8_t>((x + y) % 5);  // blue, sometimes a real 0
            p[3] = (x % 4 == 0) ? 0 : 255;             // no data in every fourth column
        }
    ASSERT_TRUE(WriteRgba(dir.file("blend.tif"), kW, kH, rgba));
    Enblend::copyWmDelTempFiles(2, &map, dir.file("blend.tif"), chips);
    int realZeros = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* m = map.GetData() + static_cast<size_t>(y) * map.GetRowBytes() + 3 * x;
            const uint8_t* t = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
            // Alpha 0 must reach the map as a first byte of 0, the map's mark for no data.
            if (t[3] == 0) {
                ASSERT_EQ(m[0], 0) << x << "," << y;
                continue;
            }
            realZeros += t[2] == 0;
            // The map holds blue, green, red in that order. A real blue 0 is stored as 1 so it
            // cannot be read as no data: pixel (3, 2) has blue 0 and becomes 1.
            ASSERT_EQ(m[0], t[2] == 0 ? 1 : t[2]) << x << "," << y;
            ASSERT_EQ(m[1], t[1]);
            ASSERT_EQ(m[2], t[0]);
        }
    // Shows that the real-zero case actually occurred rather than being checked vacuously.
    EXPECT_GT(realZeros, 5);
    EXPECT_FALSE(AnyFileLeft());
}

TEST_F(EnblendTest, MissingOrForeignBlendLeavesTheMap)
{
    const std::vector<uint8_t> before = MapBytes();
    const uint32_t flags = map.GetFlags();
    Enblend::copyWmDelTempFiles(2, &map, dir.file("blend.tif"), chips);  // no blend at all
    EXPECT_EQ(MapBytes(), before);
    EXPECT_FALSE(AnyFileLeft());

    // The previous call removed the chips, so SetUp recreates them; the same pattern again yields
    // the same bytes as before.
    SetUp();
    // A blend one column wider than the map must leave both its bytes and its flags untouched.
    std::vector<uint8_t> wrongSize(static_cast<size_t>(kW + 1) * kH * 4, 200);
    ASSERT_TRUE(WriteRgba(dir.file("blend.tif"), kW + 1, kH, wrongSize));
    Enblend::copyWmDelTempFiles(2, &map, dir.file("blend.tif"), chips);
    EXPECT_EQ(MapBytes(), before);
    EXPECT_EQ(map.GetFlags(), flags);
    EXPECT_FALSE(AnyFileLeft());

    // Without a map only the files go, the blender's own file beside the
    // output included (a blender that was killed leaves it).
    SetUp();
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4, 255);
    ASSERT_TRUE(WriteRgba(dir.file("blend.tif"), kW, kH, rgba));
    std::ofstream(dir.file("blend.tif") + kEnblendLayerSuffix) << "half a layer";
    // A null map still removes the blend, the chips and the half-written layer file.
    Enblend::copyWmDelTempFiles(2, nullptr, dir.file("blend.tif"), chips);
    EXPECT_EQ(MapBytes(), before);
    EXPECT_FALSE(AnyFileLeft());
}

}  // namespace
