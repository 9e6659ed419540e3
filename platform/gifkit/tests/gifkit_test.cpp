// Gifkit against ImageMagick: GIFs that ImageMagick writes (plain,
// interlaced, with a transparent colour) decode to ImageMagick's own pixels,
// and the GIFs we write read back through ImageMagick exactly (at most 256
// colours, grey) or closely (quantised).
#include "platform/gifkit/gifkit.h"

#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

// Lets ImagePtr free its image through the library's ReleaseImage, so an ASSERT that leaves a test
// early still releases what the test made.
struct ImageDeleter {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// An R, G, B image of `colours` distinct colours laid out in diagonal bands.
ImagePtr MakeBandedImage(int width, int height, int colours, uint32_t seed)
{
    // A fixed seed gives the same palette on every run. The red byte is the palette index, so up
    // to 256 colours stay distinct whatever the generator gives.
    std::mt19937 rng(seed);
    std::vector<std::array<uint8_t, 3>> palette(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i)
        palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    ImagePtr image(new Image(width, height, 3));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < width; ++x) {
            // Each row shifts the pattern by 3, which draws the diagonal bands. For example, pixel
            // (2, 1) takes entry 5. In a 61 × 37 image, x + 3y runs from 0 to 168, so all 150
            // entries appear.
            const auto& c = palette[static_cast<size_t>((x + 3 * y) % colours)];
            std::copy(c.begin(), c.end(), row + 3 * x);
        }
    }
    return image;
}

// ImageMagick's decoding of a file as R, G, B (packed rows).
ImagePtr DecodeWithMagick(const std::string& path, const testkit::TempDir& dir)
{
    const std::string out = dir.file("magick.ppm");
    // "[0]" asks for the first frame only, and "-depth 8" with "ppm:" gives 8-bit R, G, B rows
    // that ReadPnm can load.
    const testkit::CommandResult r = testkit::Run("convert '" + path + "[0]' -depth 8 'ppm:" + out + "'");
    if (r.status != 0) {
        ADD_FAILURE() << r.output;
        return nullptr;
    }
    // The ImagePtr takes ownership of the image that ReadPnm returns.
    return ImagePtr(testkit::ReadPnm(out));
}

// A value of -1 marks a step that never ran. The header stays -1 when the file cannot be opened,
// and the data stays -1 when the header was refused.
struct Decoded {
    int header = -1;
    int data = -1;
    bool transparent = false;
    int transparentColour = 0;
    ImagePtr image;
};

Decoded DecodeWithGifkit(const std::string& path)
{
    Decoded d;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return d;
    QUORVANE_FileInfo info;
    info.file = file;
    d.image.reset(new Image());
    d.header = GetGifHeader(d.image.get(), &info);
    if (d.header == 0) {
        // GetGifHeader only sets the size, so BmpInit must make the buffer before ReadGifData
        // fills it.
        d.image->BmpInit();
        d.data = ReadGifData(d.image.get(), &info);
        // This is asked before GifCleanup, because the transparency comes from the reader state
        // that the clean-up frees.
        d.transparent = GetGifTransparency(&info, 0, &d.transparentColour);
        GifCleanup(&info);
    }
    // Holds on both paths. After a clean-up, and after a refused header, no reader state may
    // remain in info.extra.
    EXPECT_EQ(info.extra, nullptr);
    // GifCleanup leaves the file open, so the caller closes it.
    std::fclose(file);
    return d;
}

// Our B, G, R bitmap against an R, G, B reference, exactly or within a mean
// absolute difference.
::testing::AssertionResult SameAsReference(const Image& ours, const Image& reference, double maxMean = 0.0)
{
    if (ours.GetWidth() != reference.GetWidth() || ours.GetHeight() != reference.GetHeight())
        return ::testing::AssertionFailure() << "size " << ours.GetWidth() << "x" << ours.GetHeight() << " vs "
                                             << reference.GetWidth() << "x" << reference.GetHeight();
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < ours.GetHeight(); ++y) {
        const uint8_t* a = ours.GetData() + static_cast<size_t>(y) * ours.GetRowByte();
        const uint8_t* b = reference.GetData() + static_cast<size_t>(y) * reference.GetRowByte();
        for (int x = 0; x < ours.GetWidth(); ++x)
            for (int c = 0; c < 3; ++c) {
                // Ours is B, G, R and the reference is R, G, B, so channel c is compared with the
                // reference's channel 2 − c. For example, our blue (c = 0) meets the reference
                // byte at 3x + 2.
                const int d = std::abs(int(a[3 * x + c]) - int(b[3 * x + 2 - c]));
                // A maxMean of 0 means exact, so the first differing byte fails with its place and
                // both values.
                if (maxMean == 0.0 && d != 0)
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                                         << int(a[3 * x + c]) << " vs " << int(b[3 * x + 2 - c]);
                sum += d;
                ++n;
            }
    }
    // The mean is taken over every byte compared: width × height × 3.
    if (sum / static_cast<double>(n) > maxMean)
        return ::testing::AssertionFailure() << "mean difference " << sum / static_cast<double>(n);
    return ::testing::AssertionSuccess();
}

TEST(Gifkit, ReadsImageMagickGifsLikeImageMagick)
{
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    // 150 colours fit a GIF's 256-entry table, so ImageMagick can store the image without changing
    // a colour.
    ImagePtr source = MakeBandedImage(61, 37, 150, 3);
    ASSERT_TRUE(testkit::WritePnm(*source, dir.file("source.ppm")));
    struct Case {
        const char* name;
        const char* options;
        bool transparent;
    };
    // The interlaced case checks row order. The two_colours case has ImageMagick reduce the image
    // before we read it. The transparent case keys black.
    const Case cases[] = {
        {"plain", "", false},
        {"interlaced", "-interlace GIF", false},
        {"two_colours", "-colors 2", false},
        {"transparent", "-transparent 'rgb(0,0,0)'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = dir.file(std::string(c.name) + ".gif");
        // Pixel (0, 0) is made black so that the transparent case has a colour to key.
        const testkit::CommandResult r = testkit::Run("convert '" + dir.file("source.ppm") +
                                                      "' -fill black -draw 'point 0,0' " + c.options + " '" + gif + "'");
        // An ASSERT here ends the whole test, not just this case.
        ASSERT_EQ(r.status, 0) << r.output;
        Decoded d = DecodeWithGifkit(gif);
        ASSERT_EQ(d.header, 0);
        ASSERT_EQ(d.data, 0);
        EXPECT_EQ(d.transparent, c.transparent);
        if (c.transparent) {
            // Black as 0x00BBGGRR is 0.
            EXPECT_EQ(d.transparentColour, 0);
        }
        // ImageMagick shows transparent pixels with their table colour only
        // when asked to keep it; compare the opaque cases pixel for pixel.
        if (!c.transparent) {
            ImagePtr reference = DecodeWithMagick(gif, dir);
            ASSERT_TRUE(reference);
            EXPECT_TRUE(SameAsReference(*d.image, *reference));
        }
    }
}

TEST(Gifkit, RefusesFilesThatAreNotGif)
{
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case must be refused with 1 and must log the header's error.
    const Case cases[] = {
        {"signature_only", "GIF89a"},
        {"not_gif", "GIXXXXXXXXXXXXXXXXXXXXXXXXX"},
        {"screen_without_frame", std::string("GIF89a\x04\x00\x04\x00\x00\x00\x00\x3B", 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.gif");
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        // The capture collects the log written during the decode, so the error line can be looked
        // for.
        LogCapture log;
        Decoded d = DecodeWithGifkit(path);
        EXPECT_EQ(d.header, 1);
        EXPECT_TRUE(log.contains("ERROR GetGifHeader()")) << log.text();
    }
}

TEST(Gifkit, WrittenGifsReadBackThroughImageMagick)
{
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    struct Case {
        const char* name;
        ImagePtr image;
        double maxMean;  // 0: exact
    };
    std::vector<Case> cases;
    // In a 40 × 30 image, x + 3y reaches only 126, so at most 127 of the 256 palette entries are
    // used.
    cases.push_back({"exact_palette", MakeBandedImage(40, 30, 256, 5), 0.0});
    // Random noise of 1200 colours: quantised to 256, close on average.
    cases.push_back({"quantised", ImagePtr(testkit::MakePatternImage(40, 30, 3)), 40.0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The images are made R, G, B; swap them to the normal B, G, R order.
        ImagePtr bgr(c.image->Duplicate());
        for (int y = 0; y < bgr->GetHeight(); ++y) {
            uint8_t* row = bgr->GetData() + static_cast<size_t>(y) * bgr->GetRowByte();
            for (int x = 0; x < bgr->GetWidth(); ++x) std::swap(row[3 * x], row[3 * x + 2]);
        }
        QUORVANE_FileInfo info;
        const std::string path = dir.file(std::string(c.name) + ".gif");
        info.path = path.c_str();
        // A null rectangle writes the whole image.
        ASSERT_EQ(WriteGif(bgr.get(), nullptr, &info), kWriteGifOk);
        ImagePtr back = DecodeWithMagick(path, dir);
        ASSERT_TRUE(back);
        // The written B, G, R image is compared with ImageMagick's R, G, B reading of the file.
        // The maxMean of 40 allows for quantisation in the noise case.
        EXPECT_TRUE(SameAsReference(*bgr, *back, c.maxMean));
    }
}

TEST(Gifkit, GreyAndCroppedWrites)
{
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    ImagePtr grey(testkit::MakePatternImage(33, 21, 1));
    const std::string path = dir.file("grey.gif");
    QUORVANE_FileInfo info;
    info.path = path.c_str();
    // The rectangle is inclusive on both ends: 20 − 5 + 1 = 16 wide and 17 − 3 + 1 = 15 high.
    RECT crop{5, 3, 20, 17};  // inclusive: 16 x 15
    ASSERT_EQ(WriteGif(grey.get(), &crop, &info), kWriteGifOk);
    ImagePtr back = DecodeWithMagick(path, dir);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetWidth(), 16);
    ASSERT_EQ(back->GetHeight(), 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 16; ++x) {
            // The source is one byte per pixel, so the cropped pixel (x, y) sits at row y + 3,
            // column x + 5.
            const uint8_t g = grey->GetData()[static_cast<size_t>(y + 3) * grey->GetRowByte() + x + 5];
            const uint8_t* p = back->GetData() + static_cast<size_t>(y) * back->GetRowByte() + 3 * x;
            // ImageMagick reads the grey table back as equal R, G and B.
            ASSERT_EQ(p[0], g) << x << "," << y;
            ASSERT_EQ(p[1], g);
            ASSERT_EQ(p[2], g);
        }
    // A rectangle outside the image writes nothing.
    RECT outside{100, 100, 120, 120};
    const std::string none = dir.file("none.gif");
    info.path = none.c_str();
    EXPECT_EQ(WriteGif(grey.get(), &outside, &info), kWriteGifNoData);
    // kWriteGifNoData must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(none));
    // The folder is missing, so the file cannot be created.
    info.path = "/nonexistent-folder/x.gif";
    EXPECT_EQ(WriteGif(grey.get(), nullptr, &info), kWriteGifCannotCreate);
}

// A write failing part-way at any of the file's writes: the user's earlier
// file stays byte for byte and nothing is left beside it.
TEST(Gifkit, AWriteFailingPartWayKeepsTheEarlierFile)
{
    testkit::TempDir dir;
    ImagePtr grey(testkit::MakePatternImage(800, 600, 1));
    const std::string path = dir.file("pano.gif");
    QUORVANE_FileInfo info;
    info.path = path.c_str();
    const testkit::Bytes earlier = {'G', 'I', 'F', '8', '9', 'a', ';'};
    // The same write is tried with FailingWrite set to 1, 2 and 5 in turn.
    for (int n : {1, 2, 5}) {
        // The 7-byte earlier file is put back before each round, so every round checks that it
        // survives.
        ASSERT_TRUE(testkit::WriteBytes(path, earlier));
        testkit::FailingWrite failing(n);
        LogCapture log;
        EXPECT_EQ(WriteGif(grey.get(), nullptr, &info), kWriteGifFailed) << n;
        EXPECT_TRUE(log.contains("ERROR WriteGif(): cannot write")) << log.text();
        EXPECT_EQ(testkit::ReadBytes(path), earlier) << n;
        // The folder holds only pano.gif, so the failed write left nothing beside it.
        EXPECT_EQ(testkit::FolderNames(dir.path().string()), std::vector<std::string>{"pano.gif"}) << n;
    }
    // The FailingWrite of the last round ended with the loop, so this write goes through.
    ASSERT_EQ(WriteGif(grey.get(), nullptr, &info), kWriteGifOk);
    // An 800 × 600 grey image gives 480,000 pixels, so the finished file is larger than 5 × 8192 =
    // 40,960 bytes.
    EXPECT_GT(testkit::ReadBytes(path).size(), 5u * 8192u);  // more than the failed writes
}

}  // namespace
