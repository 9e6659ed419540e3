// One frame: rotation codes with the images turned, the blend method bits,
// remapping through the colour tables (blue, green, red samples), names,
// merge rules and the Exif record read from a real camera file.
#include "projectgraph/framegrp/image_frame.h"

#include "imaging/image.h"
#include "platform/imgcore/exif_info.h"
#include "platform/panocore/img_info.h"
#include "core/logger.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Images are born with their creator's reference; the test drops its own
// with ReleaseImage once the frame holds one.
Image* Copy(const Image* image)
{
    // Each copy is an image of its own, so turning or remapping it leaves `original` as it was for
    // the cases that copy it again.
    return image->Duplicate();
}

// Passes the image to a frame setter and then drops the test's reference, so that afterwards the
// frame's reference is the only one left (SetImage takes its own, as ImagesAreHeldByReference
// shows).
template <class Setter>
void HandOver(Image* image, Setter set)
{
    set(image);
    ReleaseImage(image);
}

TEST(ImageFrame, NewFrameDefaults)
{
    ImageFrame f;
    EXPECT_EQ(f.GetBlendWidth(), 10);
    EXPECT_EQ(f.GetBlendLine(), 50);
    EXPECT_EQ(f.GetImageRotationAngle(), 0);
    EXPECT_EQ(f.GetState(), 0);
    EXPECT_EQ(f.GetName(), nullptr);
    EXPECT_EQ(f.GetShortName(), nullptr);
    ASSERT_NE(f.GetImgInfo(), nullptr);
    EXPECT_NE(f.GetImgInfo()->GetParams()->colorTable, nullptr) << "the colour table is filled at construction";
    // With false, getExifInfo only returns the record already held and reads nothing, so a new
    // frame gives nullptr.
    EXPECT_EQ(f.getExifInfo(false), nullptr);
}

TEST(ImageFrame, RotationCodesTurnTheImagesWithThem)
{
    struct Case {
        std::vector<int> turns;
        int angle;  // GetImageRotationAngle afterwards
    };
    // The angle is kept in -90..180: three turns of 90 make 270, read back as -90, and four return
    // to 0. Only 90, -90 and 180 do anything; 270, -180, 0 and 45 change neither angle nor pixels,
    // so {270, 90} ends at 90 and {45, 90} at 90.
    const Case cases[] = {
        {{90}, 90},           {{90, 90}, 180},  {{90, 90, 90}, -90}, {{90, 90, 90, 90}, 0},
        {{180}, 180},         {{-90}, -90},     {{180, -90}, 90},    {{-90, -90}, 180},
        {{270}, 0},           {{-180}, 0},      {{270, 90}, 90},     {{0}, 0},
        {{45, 90}, 90},
    };
    Image* original = testkit::MakePatternImage(7, 4, 3);
    for (const Case& c : cases) {
        ImageFrame f;
        HandOver(Copy(original), [&](Image* i) { f.SetImage(i, false); });
        HandOver(Copy(original), [&](Image* i) { f.SetWarpedImage(i); });
        // The stamp image set here is the one GetThumbSource returns below.
        HandOver(Copy(original), [&](Image* i) { f.SetStampImage(i); });
        Image* reference = Copy(original);
        for (int t : c.turns) {
            f.RotateImage(t);
            reference->Rotate(t);  // turns and mirrors alike; other codes change nothing
        }
        EXPECT_EQ(f.GetImageRotationAngle(), c.angle);
        // Every image held is turned (or mirrored) exactly as asked.
        EXPECT_TRUE(testkit::SamePixels(*f.GetImage(), *reference));
        EXPECT_TRUE(testkit::SamePixels(*f.GetWarpedBmp(), *reference));
        EXPECT_TRUE(testkit::SamePixels(*f.GetThumbSource(), *reference));
        ReleaseImage(reference);
        // The image handed over later is turned to the frame's rotation.
        HandOver(Copy(original), [&](Image* i) { f.SetImage(i, true); });
        Image* expected = Copy(original);
        // One turn by the whole angle stands for the sequence: {90, 90, 90} leaves -90, and a
        // single -90 turn gives the same pixels.
        if (c.angle) expected->Rotate(c.angle);
        EXPECT_TRUE(testkit::SamePixels(*f.GetImage(), *expected));
        ReleaseImage(expected);
    }
    ReleaseImage(original);
}

TEST(ImageFrame, ImagesAreHeldByReference)
{
    ImageFrame f;
    Image* image = testkit::MakePatternImage(4, 4, 1);  // the test's own reference
    f.SetImage(image, false);
    // Two references: the test's own and the one SetImage took.
    EXPECT_EQ(image->m_refCount, 2);
    f.SetImage(image, false);  // setting the image held again keeps it alive
    EXPECT_EQ(image->m_refCount, 2);
    // RemoveOrgImage also drops the beam-down state set here, which IsBeamDown shows below.
    f.SetBeamDownState(true);
    f.RemoveOrgImage();
    EXPECT_EQ(f.GetImage(), nullptr);
    EXPECT_FALSE(f.IsBeamDown());
    EXPECT_EQ(image->m_refCount, 1);
    ReleaseImage(image);
}

TEST(ImageFrame, BlendMethodBits)
{
    ImageFrame f;
    // Pairs of {value set, value read back}: only 1 and 2 are kept; 3, 0 and 255 read back as 0.
    const int methods[][2] = {{1, 1}, {2, 2}, {3, 0}, {0, 0}, {255, 0}};
    for (const auto& m : methods) {
        f.SetBlendMethod(static_cast<unsigned char>(m[0]));
        EXPECT_EQ(f.GetBlendMethod(), m[1]) << m[0];
    }
    f.SetBlendMethod(2);
    // The method sits in state bits 9 and 10 (mask 0x600): method 2 shifted left by 9 gives 0x400.
    EXPECT_EQ(f.GetState() & 0x600, 0x400);
}

// Distinct tables per channel, so that a sample sent through the wrong table shows.
void MakeChannelsDiffer(ImageFrame& f)
{
    ColorCtrl* cc = f.GetColorCtrl();
    // The second argument is the channel: 0 red, 1 green, 2 blue.
    cc->SetBrightness(60, 0);   // red
    cc->SetBrightness(-50, 2);  // blue
    cc->SetGamma(1.8f, 1);      // green
    // Rebuilds the tables from the settings just made; the tests read the tables only after this
    // call.
    cc->RecomputeMap();
}

TEST(ImageFrame, RemapSendsBlueGreenRedSamplesThroughTheirTables)
{
    ImageFrame f;
    MakeChannelsDiffer(f);
    unsigned char *red, *green, *blue;
    f.GetColorTable_Manu(&red, &green, &blue);
    int differ = 0;
    // Counts the unequal pairs among the three tables over all 256 inputs, at most 768; more than
    // 200 shows the channels really differ.
    for (int i = 0; i < 256; ++i) differ += (red[i] != blue[i]) + (green[i] != blue[i]) + (red[i] != green[i]);
    ASSERT_GT(differ, 200) << "the tables must differ for this test to mean anything";

    for (int channels : {3, 1}) {
        SCOPED_TRACE(channels);
        // The 3-channel case checks each sample against its own table, and the 1-channel case
        // checks that grey samples use the blue one.
        Image* source = testkit::MakePatternImage(9, 5, channels, IMG_LAYOUT_BITMAP);
        Image* target = Copy(source);
        // A target of zeros makes any pixel RemapImage skipped show as a mismatch.
        target->Fill(0);
        f.RemapImage(target, source);
        for (int y = 0; y < source->GetHeight(); ++y) {
            // Rows are addressed with GetRowByte rather than width times channels, so any padding
            // at a row's end is stepped over.
            const unsigned char* s = source->GetData() + static_cast<size_t>(y) * source->GetRowByte();
            const unsigned char* d = target->GetData() + static_cast<size_t>(y) * target->GetRowByte();
            for (int x = 0; x < source->GetWidth(); ++x) {
                if (channels == 1) {
                    ASSERT_EQ(d[x], blue[s[x]]);  // grey goes through the blue table
                } else {
                    ASSERT_EQ(d[3 * x], blue[s[3 * x]]);
                    ASSERT_EQ(d[3 * x + 1], green[s[3 * x + 1]]);
                    ASSERT_EQ(d[3 * x + 2], red[s[3 * x + 2]]);
                }
            }
        }
        // In place: the same result.
        Image* inPlace = Copy(source);
        // A null source remaps the target in place.
        f.RemapImage(inPlace, nullptr);
        EXPECT_TRUE(testkit::SamePixels(*inPlace, *target));
        ReleaseImage(inPlace);
        ReleaseImage(target);
        ReleaseImage(source);
    }

    // A size mismatch is refused, and the target stays as it was.
    Image* a = testkit::MakePatternImage(4, 4, 3);
    Image* b = testkit::MakePatternImage(5, 4, 3);
    Image* before = Copy(a);
    // Collects the log lines written while it lives, so the refusal can be checked by its error
    // text.
    LogCapture log;
    f.RemapImage(a, b);
    EXPECT_TRUE(log.contains("ERROR ImageFrame::RemapImage"));
    EXPECT_TRUE(testkit::SamePixels(*a, *before));
    ReleaseImage(a);
    ReleaseImage(b);
    ReleaseImage(before);
}

TEST(ImageFrame, StampFollowsTheColourTables)
{
    ImageFrame f;
    Image* source = testkit::MakePatternImage(8, 6, 3);
    f.SetStampImage(source);
    EXPECT_TRUE(testkit::SamePixels(*f.GetStampBmp(), *source)) << "neutral tables copy the source";
    MakeChannelsDiffer(f);
    // RemapImages rebuilds the stamp from the kept source through the new tables, which is why the
    // expected stamp is the source remapped once.
    f.RemapImages();
    Image* expected = Copy(source);
    f.RemapImage(expected, nullptr);
    EXPECT_TRUE(testkit::SamePixels(*f.GetStampBmp(), *expected));
    EXPECT_TRUE(testkit::SamePixels(*f.GetThumbSource(), *source)) << "the source itself is kept unmapped";
    ReleaseImage(expected);
    ReleaseImage(source);
}

TEST(ImageFrame, AutomaticColourTableHoldsBlueGreenRed)
{
    ImageFrame f;
    MakeChannelsDiffer(f);
    // Fills the parameters' colour table from the frame's tables, three bytes per input value:
    // entry i starts at 3 * i, blue first.
    f.ResetAotoColorTab();
    unsigned char *red, *green, *blue;
    f.GetColorTable_Manu(&red, &green, &blue);
    const unsigned char* table = f.GetImgInfo()->GetParams()->colorTable;
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(table[3 * i], blue[i]);
        ASSERT_EQ(table[3 * i + 1], green[i]);
        ASSERT_EQ(table[3 * i + 2], red[i]);
    }
}

TEST(ImageFrame, ShortNames)
{
    const struct {
        const char* name;
        const char* shortName;
    } cases[] = {
        {"C:\\pano\\a.jpg", "a.jpg"},   {"dir\\sub/b.jpg", "b.jpg"}, {"a/b\\c.jpg", "c.jpg"},
        {"plain.jpg", "plain.jpg"},     {"folder/", ""},              {"", ""},
    };
    // The short name is what follows the last '/' or '\', whichever comes later; a name ending in
    // a separator gives "", and a name without one is kept whole.
    for (const auto& c : cases) {
        ImageFrame f;
        f.SetName(c.name);
        EXPECT_STREQ(f.GetShortName(), c.shortName) << c.name;
        EXPECT_STREQ(f.GetName(), c.name);
    }
    ImageFrame f;
    f.SetName("x");
    // A null name clears both names instead of keeping the last one.
    f.SetName(nullptr);
    EXPECT_EQ(f.GetName(), nullptr);
    EXPECT_EQ(f.GetShortName(), nullptr);
}

TEST(ImageFrame, MergeRules)
{
    ImageFrame a, b, c, d;
    // AddNeighbor links the two frames both ways; IsMergedPair needs such a link, which a and d
    // lack.
    a.AddNeighbor(&b);
    a.AddNeighbor(&c);
    c.AddNeighbor(&d);
    a.SetMerged(&b);
    a.SetMerged(&c);
    // a is merged with b and c, and c with d, so a and c each have two merged partners.
    c.SetMerged(&d);
    EXPECT_TRUE(a.IsMergedPair(&b));
    EXPECT_TRUE(b.IsMergedPair(&a));
    EXPECT_TRUE(b.IsMerged());

    // a keeps its mark while it is still merged with c; b loses its own.
    a.SetNotMerged(&b);
    EXPECT_FALSE(a.IsMergedPair(&b));
    EXPECT_FALSE(b.IsMergedPair(&a));
    EXPECT_TRUE(a.IsMerged());
    EXPECT_FALSE(b.IsMerged());
    EXPECT_FALSE(a.IsMergedPair(&d)) << "no link, no pair";

    // Clearing all of a: c stays merged through d.
    a.SetNotMergedAll();
    EXPECT_FALSE(a.IsMerged());
    EXPECT_FALSE(c.IsMergedPair(&a));
    EXPECT_TRUE(c.IsMerged());
    EXPECT_TRUE(c.IsMergedPair(&d));
    c.SetNotMerged(&d);
    EXPECT_FALSE(c.IsMerged());
    EXPECT_FALSE(d.IsMerged());
}

TEST(ImageFrame, ExifIsReadFromTheFrameNameOnRequest)
{
    SKIP_WITHOUT_TESTDATA();
    ImageFrame f;
    f.SetName(testkit::TestData("huginsample-durlach/half/P1060375.JPG").c_str());
    EXPECT_EQ(f.getExifInfo(false), nullptr) << "nothing read yet";
    // With true, the record is read from the file named by SetName and then kept with the frame.
    ExifInfo* exif = f.getExifInfo(true);
    ASSERT_NE(exif, nullptr);
    EXPECT_FLOAT_EQ(exif->m_focalLength, 4.3f);
    EXPECT_STREQ(exif->GetModel(), "DMC-TZ41");
    EXPECT_EQ(f.getExifInfo(false), exif) << "kept with the frame";

    ImageFrame noExif;
    noExif.SetName(testkit::TestData("pillow/jpeg/hopper.jpg").c_str());
    EXPECT_EQ(noExif.getExifInfo(true), nullptr);
    EXPECT_EQ(noExif.getExifInfo(true), nullptr) << "the empty record stays; not read again";
}

TEST(ImageFrame, NeighbourFramesOfTheFirstTwoLinks)
{
    ImageFrame a, b, c, d;
    // GetNeighborFramesRL fills at most two slots, from the frame's links in the order they were
    // added, and returns how many it filled.
    IImageFrame* out[2] = {nullptr, nullptr};
    EXPECT_EQ(a.GetNeighborFramesRL(out), 0);
    a.AddNeighbor(&b);
    a.AddNeighbor(&c);
    a.AddNeighbor(&d);
    EXPECT_EQ(a.GetNeighborFramesRL(out), 2);
    EXPECT_EQ(out[0], static_cast<IImageFrame*>(&b));
    EXPECT_EQ(out[1], static_cast<IImageFrame*>(&c));
    // d has one link, to a, made by a.AddNeighbor(&d), so only out[0] is filled.
    EXPECT_EQ(d.GetNeighborFramesRL(out), 1);
    EXPECT_EQ(out[0], static_cast<IImageFrame*>(&a));
}

}  // namespace

TEST(ImageFrame, IoWritesOneBlockAndReportsAFullDisk)
{
    ImageFrame f;
    f.SetName("C:\\pano\\img_1.jpg");
    f.SetStampLocation(12, -7);
    f.SetBlendWidth(33);
    f.GetColorCtrl()->SetGamma(1.8f, 1);
    testkit::TempDir dir;
    const std::string path = dir.file("frame.bin");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The second argument chooses writing (true) or reading (false).
    EXPECT_TRUE(f.IO(out, true, 0));
    std::fclose(out);

    ImageFrame g;
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(g.IO(in, false, 0));
    EXPECT_EQ(std::fgetc(in), EOF) << "the reader stops right after the closing entry";
    std::fclose(in);
    EXPECT_STREQ(g.GetName(), "C:\\pano\\img_1.jpg");
    short x = 0, y = 0;
    g.GetStampLocation(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -7);
    EXPECT_EQ(g.GetBlendWidth(), 33);
    // Gamma of channel 1 comes back as the same float, so float fields keep their exact bits
    // through the stream.
    EXPECT_FLOAT_EQ(g.GetColorCtrl()->GetGamma(1), 1.8f);

    // The block is far smaller than the stream's buffer: only a flush can
    // show that the device is full.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    LogCapture log;
    // IO reports the failed flush by returning false and logging the error checked next.
    EXPECT_FALSE(f.IO(full, true, 0));
    EXPECT_TRUE(log.contains("ERROR ImageFrame::IO"));
    std::fclose(full);
}
