// The movie writer's files read back by the test's own atom walker:
// geometry of the strips and the panorama sample, the mappings of the
// settings, the hot-spot list, the temporary files and the failure paths.
#include "qtmovie/cinvora.h"
#include "core/safe_save.h"
#include "qtmovie/tests/cinvora_test_support.h"
#include "qtmovie/tests/qt_atom_walker.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using qtwalk::Atom;
using qtwalk::Be16;
using qtwalk::Be32;
using qtwalk::BeFloat;

namespace {

// Lists the names directly inside the folder, so tests can check that a failed save left nothing
// behind and that a good one left exactly the expected names, in any order.
std::set<std::string> FolderNames(const testkit::TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
}

TEST(CinvoraPanorama, StripsOfThirtyTwoPixelsAndThePanoramaSample)
{
    // width, span, height, settings FOV -> strips; the sample must hold the
    // strip image size and a tilt range within 10..60 degrees.
    struct Case {
        // The picture's size in pixels; the rectangle passed to the writer covers all of it.
        int width, height;
        float span;
        int fov;
        // Expected strip count: the width divided by 32, dropping the remainder, e.g. 1000 / 32 =
        // 31 strips covering 992 columns.
        int strips;
    } cases[] = {
        {1000, 40, 360.0f, 45, 31},   // the last 8 columns are dropped
        {64, 40, 90.0f, 5, 2},        // FOV 5 becomes 10
        {320, 59, 360.0f, 150, 10},   // m = 30.08: FOV 150 becomes 2m
        {96, 600, 360.0f, 45, 3},     // very tall: m held at 60
        {320, 4, 360.0f, 45, 10},     // very flat: m held at 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height));
        testkit::TempDir dir;
        RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(c.width, c.height, 3));
        MovieSettings settings;
        settings.fieldOfView = c.fov;
        settings.widthDegrees = c.span;
        settings.codecCode = 0;
        settings.qualityCode = 1;
        RECT rect{0, 0, c.width - 1, c.height - 1};
        const std::string target = dir.file("pano.mov");
        ASSERT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, target), 0);
        MovieFile movie;
        ASSERT_TRUE(movie.Read(target)) << movie.error;
        const qtwalk::Track* video = movie.TrackOf("vide");
        ASSERT_NE(video, nullptr);
        // Each strip is one video sample, so the sample count equals the strip count.
        ASSERT_EQ(video->sampleSizes.size(), size_t(c.strips));
        ASSERT_EQ(video->descriptions.size(), 1u);
        // The single sample description gives each strip's width as 32 and its height as the
        // picture's full height.
        EXPECT_EQ(Be16(&video->descriptions[0][32]), 32);
        EXPECT_EQ(Be16(&video->descriptions[0][34]), c.height);

        const Atom* pdat = movie.PanoSample().Find("pdat");
        ASSERT_NE(pdat, nullptr);
        const uint8_t* p = pdat->data.data();
        // Reads big-endian floats at fixed offsets in the panorama sample's data: tilt limits,
        // maximum FOV and default FOV.
        const float minTilt = BeFloat(p + 20), maxTilt = BeFloat(p + 24);
        const float maxFov = BeFloat(p + 32), defaultFov = BeFloat(p + 44);
        // The half vertical extent from the angle per pixel of the strips.
        const double a = c.span * M_PI / (180.0 * 32 * c.strips);
        // Half the vertical extent in degrees: atan of tan(angle per pixel) times half the height,
        // held to 10..60. For 96 x 600, a = 3.75 degrees per pixel and the raw value is near 90,
        // so it is held at 60. For 320 x 4 it is about 2.25 degrees, so it is held at 10.
        const double m = std::clamp(std::atan(std::tan(a) * c.height / 2) * 180 / M_PI, 10.0, 60.0);
        EXPECT_NEAR(maxTilt, m, 1e-4);
        EXPECT_FLOAT_EQ(minTilt, -maxTilt);
        EXPECT_GE(maxTilt, 10.0f);
        EXPECT_LE(maxTilt, 60.0f);
        EXPECT_FLOAT_EQ(BeFloat(p + 16), c.span);  // maximum pan
        EXPECT_FLOAT_EQ(BeFloat(p + 28), 10.0f);   // minimum FOV
        // The maximum FOV is the full vertical extent, so the default FOV can be no larger than
        // 2m. For 320 x 59 that is about 60.16, below the requested 150.
        EXPECT_FLOAT_EQ(maxFov, 2 * maxTilt);
        EXPECT_FLOAT_EQ(defaultFov, std::clamp(float(c.fov), 10.0f, maxFov));
        // The image width counts only whole strips, so 992 for the 1000-pixel case, not 1000.
        EXPECT_EQ(Be32(p + 48), uint32_t(32 * c.strips));  // image size W x H
        EXPECT_EQ(Be32(p + 52), uint32_t(c.height));
        EXPECT_EQ(Be16(p + 56), c.strips);
        EXPECT_EQ(Be16(p + 58), 1);
        // The four-character projection type sits at offset 76 of the panorama data.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 76), 4), "hcyl");
    }
}

TEST(CinvoraPanorama, FovClampsOfTheTable)
{
    // Arguments are span, width and height, matching the third case of the table test.
    EXPECT_NEAR(cinvora::HalfVerticalExtent(360, 320, 59), 30.08, 0.01);
    EXPECT_DOUBLE_EQ(cinvora::HalfVerticalExtent(360, 96, 600), 60.0);
    EXPECT_DOUBLE_EQ(cinvora::HalfVerticalExtent(360, 320, 4), 10.0);
    // A zero width yields the 10-degree floor instead of dividing by zero.
    EXPECT_DOUBLE_EQ(cinvora::HalfVerticalExtent(360, 0, 4), 10.0);  // no width: no division
}

TEST(CinvoraPanorama, PicturesUnderOneStripAreRefusedWithoutDividing)
{
    // Both widths are under 32 pixels, so no strip fits; the writer must return 1 and create no
    // file.
    for (int width : {1, 31}) {
        testkit::TempDir dir;
        RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(width, 16, 3));
        MovieSettings settings;
        RECT rect{0, 0, width - 1, 15};
        EXPECT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, dir.file("pano.mov")), 1);
        EXPECT_TRUE(FolderNames(dir).empty());
    }
    // A rectangle outside the picture, and no picture at all.
    testkit::TempDir dir;
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(64, 16, 3));
    MovieSettings settings;
    // The right edge is inclusive elsewhere (width - 1), so 64 lies one column past a 64-pixel
    // picture.
    RECT outside{0, 0, 64, 15};
    EXPECT_EQ(WritePanorama(picture.get(), nullptr, outside, settings, dir.file("pano.mov")), 1);
    // With no picture at all the same rectangle must also be refused, still leaving the folder
    // empty.
    EXPECT_EQ(WritePanorama(nullptr, nullptr, outside, settings, dir.file("pano.mov")), 1);
    EXPECT_TRUE(FolderNames(dir).empty());
}

TEST(CinvoraSettings, QualityAndCodecCodes)
{
    // Quality codes 1 to 4 give 1023, 768, 512 and 256; any other code, including 0, 5 and
    // negatives, gives 1024.
    const std::pair<int, CodecQ> qualities[] = {{1, 1023}, {2, 768}, {3, 512}, {4, 256}, {0, 1024}, {5, 1024}, {-1, 1024}};
    for (auto [code, quality] : qualities) EXPECT_EQ(cinvora::QualityOfCode(code), quality) << code;
    // Codec 0 gives jpeg and 2 gives cvid; every other code tested, including negatives, falls
    // back to tiff.
    const std::pair<int, const char*> codecs[] = {{0, "jpeg"}, {2, "cvid"}, {1, "tiff"}, {7, "tiff"}, {-3, "tiff"}};
    // The literal is viewed as a char[5] so that FourCC's array form can take it.
    for (auto [code, type] : codecs) EXPECT_EQ(cinvora::CompressorOfCode(code), FourCC(*reinterpret_cast<const char(*)[5]>(type))) << code;

    // The file carries the codec type and the spatial quality it was made with.
    const struct {
        int codec, quality;
        const char* type;
        uint32_t spatial;
    } files[] = {{0, 1, "jpeg", 1023}, {0, 4, "jpeg", 256}, {7, 0, "tiff", 1024}, {1, 3, "tiff", 512}};
    for (const auto& f : files) {
        testkit::TempDir dir;
        RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(64, 24, 3));
        MovieSettings settings;
        settings.codecCode = f.codec;
        settings.qualityCode = f.quality;
        RECT rect{0, 0, 63, 23};
        ASSERT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, dir.file("q.mov")), 0);
        MovieFile movie;
        ASSERT_TRUE(movie.Read(dir.file("q.mov"))) << movie.error;
        const auto& desc = movie.TrackOf("vide")->descriptions.at(0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&desc[4]), 4), f.type);
        EXPECT_EQ(Be32(&desc[28]), f.spatial);
    }
}

TEST(CinvoraPanorama, HotSpotListKeepsTheFirst255)
{
    testkit::TempDir dir;
    // The strings are kept alive because the hot spots hold only pointers into them.
    std::vector<std::string> names, urls;
    std::vector<MovieHotSpot> spots(300);
    for (int i = 0; i < 300; ++i) {
        names.push_back("spot " + std::to_string(i));
        urls.push_back("http://example.test/" + std::to_string(i));
    }
    // The pointers are taken only after every push_back is done. A reallocation could move short
    // strings whose text is stored inside the string object, leaving earlier pointers dangling.
    for (int i = 0; i < 300; ++i) {
        spots[i].id = 1000 + i;
        spots[i].name = names[i].c_str();
        spots[i].url = urls[i].c_str();
    }
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(64, 24, 3));
    MovieSettings settings;
    settings.hotSpotCount = 300;
    settings.hotSpots = spots.data();
    RECT rect{0, 0, 63, 23};
    ASSERT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, dir.file("h.mov")), 0);
    MovieFile movie;
    ASSERT_TRUE(movie.Read(dir.file("h.mov"))) << movie.error;
    const Atom& node = movie.NodeSample();
    const Atom* list = node.Find("hspa");
    ASSERT_NE(list, nullptr);
    const auto hots = list->FindAll("hots");
    // 300 spots are given, but only the first 255 are written, in the given order.
    ASSERT_EQ(hots.size(), 255u);
    for (size_t i = 0; i < hots.size(); ++i) {
        // Each hot-spot atom carries the caller's id unchanged.
        EXPECT_EQ(hots[i]->id, 1000 + i);
        const Atom* text = hots[i]->Find("vrsg");
        const Atom* info = hots[i]->Find("hsin");
        const Atom* url = hots[i]->Find("url ");
        ASSERT_TRUE(text && info && url);
        // The string atom holds a 16-bit usage of 1, then a 16-bit length, then the text with no
        // terminator from offset 4.
        EXPECT_EQ(Be16(&text->data[0]), 1);  // string usage
        EXPECT_EQ(std::string(text->data.begin() + 4, text->data.end()), names[i]);
        EXPECT_EQ(Be16(&text->data[2]), names[i].size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info->data[4]), 4), "url ");
        // The info atom names its string through the string atom's id, and its own id is 1.
        EXPECT_EQ(Be32(&info->data[8]), text->id);  // the name is the string atom
        EXPECT_EQ(info->id, 1u);
        // The url atom's data is exactly the URL bytes.
        EXPECT_EQ(std::string(url->data.begin(), url->data.end()), urls[i]);
    }
}

TEST(CinvoraTempFiles, NamesBesideTheTarget)
{
    // The working movie name replaces the extension's last character with t. When that character
    // is already t, as in x.t, an @ is used instead.
    EXPECT_EQ(cinvora::PlannedVrMovieName("/d/pano.mov"), "/d/pano.mot");
    EXPECT_EQ(cinvora::PlannedVrMovieName("/d/x.t"), "/d/x.@");
    testkit::TempDir dir;
    // A free name is returned unchanged.
    EXPECT_EQ(cinvora::FreeTempName(dir.file("pano.mov@")), dir.file("pano.mov@"));
    { std::ofstream(dir.file("pano.mov@")) << "mine"; }
    // When the name is taken, another name in the same folder is returned. The test expects that
    // file to exist afterwards, so it removes it itself.
    const std::string other = cinvora::FreeTempName(dir.file("pano.mov@"));
    EXPECT_NE(other, dir.file("pano.mov@"));
    EXPECT_EQ(fs::path(other).parent_path(), dir.path());
    EXPECT_TRUE(fs::exists(other));
    fs::remove(other);
}

TEST(CinvoraTempFiles, UsersFilesOfTheTemporaryNamesSurvive)
{
    testkit::TempDir dir;
    const std::string target = dir.file("pano.mov");
    // Files of the user sit under the three names the writer might use for its working files. The
    // save must neither overwrite nor delete them.
    for (const char* name : {"pano.mov@", "pano.mov#", "pano.mot"}) std::ofstream(dir.file(name)) << "user " << name;
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(96, 24, 3));
    // A one-channel hot-spot picture is passed as well as the panorama picture.
    RefPtr<Image> hot = RefPtr<Image>::adopt(testkit::MakePatternImage(96, 24, 1));
    MovieSettings settings;
    RECT rect{0, 0, 95, 23};
    ASSERT_EQ(WritePanorama(picture.get(), hot.get(), rect, settings, target), 0);
    EXPECT_EQ(FolderNames(dir), (std::set<std::string>{"pano.mov", "pano.mov@", "pano.mov#", "pano.mot"}));
    for (const char* name : {"pano.mov@", "pano.mov#", "pano.mot"}) {
        std::ifstream in(dir.file(name));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, std::string("user ") + name);
    }
}

// The working files lie beside the movie under names anyone can guess: a
// link planted under one (leading to a file of the user, or to where a file
// would be made) is never followed, a pipe never waited on.
TEST(CinvoraTempFiles, PlantedLinksAndPipesUnderTheWorkingNamesAreNeverUsed)
{
    testkit::TempDir dir;
    const std::string victim = dir.file("precious.txt");
    std::ofstream(victim) << "precious";
    // A dangling link: if it were followed, made-through-a-link would appear, and the set check at
    // 244 would fail.
    fs::create_symlink(dir.file("made-through-a-link"), dir.file("pano.mov@"));
    fs::create_symlink(victim, dir.file("pano.mot"));
    // Opening this pipe for reading or writing would block until the other end opens.
    ASSERT_EQ(mkfifo(dir.file("pano.mov#").c_str(), 0600), 0);
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(96, 24, 3));
    RefPtr<Image> hot = RefPtr<Image>::adopt(testkit::MakePatternImage(96, 24, 1));
    MovieSettings settings;
    RECT rect{0, 0, 95, 23};
    ASSERT_EQ(WritePanorama(picture.get(), hot.get(), rect, settings, dir.file("pano.mov")), 0);
    EXPECT_EQ(FolderNames(dir), (std::set<std::string>{"pano.mov", "pano.mov@", "pano.mov#", "pano.mot", "precious.txt"}));
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious");
    // The planted links must still be links afterwards, neither replaced nor removed.
    EXPECT_TRUE(fs::is_symlink(dir.file("pano.mov@")));
    EXPECT_TRUE(fs::is_symlink(dir.file("pano.mot")));
    MovieFile movie;
    EXPECT_TRUE(movie.Read(dir.file("pano.mov"))) << movie.error;
}

// A movie that cannot be written says why, as the system gives it, for
// every file the writer makes (the caller names the cause to the user).
TEST(CinvoraFailures, AFailedSaveGivesTheSystemsCause)
{
    // A 640 x 200 picture, large enough that its data exceed the 4000-byte limit set below.
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(640, 200, 3));
    MovieSettings settings;
    RECT rect{0, 0, 639, 199};
    testkit::TempDir dir;
    SafeSave::ClearLastError();
    // The target's folder does not exist, so the error recorded is ENOENT.
    EXPECT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, dir.file("none/pano.mov")), 1);
    EXPECT_EQ(SafeSave::LastError(), ENOENT);

    // A disk that fills up while the pictures are written.
    {
        // Within this scope, writing past 4000 bytes fails, which the test expects to be reported
        // as EFBIG.
        testkit::FileSizeLimit full(4000);
        ASSERT_TRUE(full.Set());
        SafeSave::ClearLastError();
        EXPECT_EQ(WritePanorama(picture.get(), nullptr, rect, settings, dir.file("pano.mov")), 1);
        EXPECT_EQ(SafeSave::LastError(), EFBIG);
    }
    // Neither failed attempt may leave a movie or any working file.
    EXPECT_TRUE(FolderNames(dir).empty());
}

// Every toolbox call of a save made to fail in turn: each save reports 1
// and leaves the folder as it was; with no failure it reports 0.
TEST(CinvoraFailures, EachStepFailingLeavesNoFiles)
{
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(64, 24, 3));
    RefPtr<Image> hot = RefPtr<Image>::adopt(testkit::MakePatternImage(64, 24, 1));
    std::vector<RefPtr<Image>> faces;
    std::vector<Image*> faceList(12, nullptr);
    for (int i = 0; i < 12; ++i) {
        // Twelve faces: the first six with three channels, the other six with one.
        faces.push_back(RefPtr<Image>::adopt(testkit::MakePatternImage(16, 16, i < 6 ? 3 : 1, 0, i + 1)));
        faceList[i] = faces.back().get();
    }
    struct Kind {
        const char* name;
        // Each kind writes to the given target and returns the writer's 0 or 1 result.
        std::function<int(const std::string&)> write;
    } kinds[] = {
        {"panorama", [&](const std::string& t) {
             MovieSettings s;
             RECT r{0, 0, 63, 23};
             return WritePanorama(picture.get(), hot.get(), r, s, t);
         }},
        {"cubic", [&](const std::string& t) {
             MovieSettings s;
             QUORVANE_FileInfo info;
             // The path points into the lambda's argument, which stays alive for the whole call.
             info.path = t.c_str();
             info.extra = &s;
             return WriteQT_CubicMovie(faceList.data(), nullptr, &info);
         }},
        {"object", [&](const std::string& t) {
             FrameList frames(4, 16, 12, 3);
             // Written as 2 rows by 2 columns, matching the four frames.
             return frames.Write(t, 2, 2);
         }},
    };
    for (const Kind& kind : kinds) {
        int failAt = 1;
        // Each pass makes the failAt-th toolbox call fail, starting from the first, until a save
        // finishes before reaching it.
        for (; failAt < 2000; ++failAt) {
            SCOPED_TRACE(std::string(kind.name) + " failing call " + std::to_string(failAt));
            testkit::TempDir dir;
            quicktime::SetFailAfter(failAt);
            const int result = kind.write(dir.file("m.mov"));
            // The call count is read before injection is switched off with 0.
            const int calls = quicktime::CallCount();
            quicktime::SetFailAfter(0);
            // When the save made fewer calls than failAt, no failure was injected, so it must
            // succeed and leave only the movie.
            if (calls < failAt) {  // the save made fewer calls: it ran to the end
                EXPECT_EQ(result, 0);
                EXPECT_EQ(FolderNames(dir), std::set<std::string>{"m.mov"});
                break;
            }
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(FolderNames(dir).empty());
        }
        // The loop must have passed more than 20 failure points before a save finished, so many
        // steps were really made to fail.
        EXPECT_GT(failAt, 20) << kind.name;  // the save went through its steps
    }
}

TEST(CinvoraObject, RowsOrColumnsBelowOneAreRefused)
{
    // A zero or negative count in either dimension must be refused.
    for (auto [rows, columns] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{-1, 1}}) {
        testkit::TempDir dir;
        FrameList frames(3, 16, 12, 3);
        EXPECT_EQ(frames.Write(dir.file("o.mov"), rows, columns), 1);
        EXPECT_TRUE(FolderNames(dir).empty());
        // The test expects that no frame stays outstanding after a refused write.
        EXPECT_EQ(frames.Outstanding(), 0);
    }
}

TEST(CinvoraObject, FramesOfAnotherSizeFailAndEveryFrameIsReleased)
{
    testkit::TempDir dir;
    FrameList frames(4, 16, 12, 3);
    // Makes frame 2 differ in size from the others, which the test name says makes the write fail.
    frames.MakeOdd(2);
    EXPECT_EQ(frames.Write(dir.file("o.mov"), 2, 2), 1);
    EXPECT_TRUE(FolderNames(dir).empty());
    EXPECT_EQ(frames.Outstanding(), 0);
}

TEST(CinvoraCubic, MissingOrUnequalFacesFail)
{
    testkit::TempDir dir;
    std::vector<RefPtr<Image>> keep;
    std::vector<Image*> faces(12, nullptr);
    for (int i = 0; i < 6; ++i) {
        keep.push_back(RefPtr<Image>::adopt(testkit::MakePatternImage(16, 16, 3)));
        faces[i] = keep.back().get();
    }
    MovieSettings s;
    QUORVANE_FileInfo info;
    const std::string target = dir.file("c.mov");
    info.path = target.c_str();
    info.extra = &s;
    Image* fifth = faces[4];
    // A missing fifth face must make the write fail.
    faces[4] = nullptr;
    EXPECT_EQ(WriteQT_CubicMovie(faces.data(), nullptr, &info), 1);
    // A face 8 pixels wide among 16-pixel faces must also make the write fail.
    RefPtr<Image> small = RefPtr<Image>::adopt(testkit::MakePatternImage(8, 16, 3));
    faces[4] = small.get();
    EXPECT_EQ(WriteQT_CubicMovie(faces.data(), nullptr, &info), 1);
    // With every face restored, the only cause of the last failure is the missing settings.
    faces[4] = fifth;
    info.extra = nullptr;
    EXPECT_EQ(WriteQT_CubicMovie(faces.data(), nullptr, &info), 1);
    // None of the three refusals may create a file.
    EXPECT_TRUE(FolderNames(dir).empty());
}

}  // namespace
