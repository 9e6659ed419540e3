// A save the program stops part-way (a stop signal while a large panorama is
// written): each writer of a large file gives up, removes what it had begun
// beside the target and leaves an earlier file of that name byte for byte as
// it was. The stop is asked at a given look at the check the program installs
// (core/read_stop.h), counted over the whole save; a save run to its end
// first gives the number of looks, and the stop then comes half-way and near
// the end, where the new file is being written beside the old one.
#include "core/read_stop.h"
#include "jpeg/jpegkit.h"
#include "qtmovie/tests/cinvora_test_support.h"
#include "testkit/testkit.h"
#include "worldmap/tiff_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace stopped_save_test {

// The look at which the stop is asked (0: never), the looks so far, and
// whether, when it was asked, the save had a file of its own beside the
// target (in `folder`, besides `target`).
struct StopPlan {
    int at = 0;
    int looks = 0;
    std::string folder, target;
    bool fileBeside = false;
};
StopPlan g_plan;

// As the program's flag: once raised it stays up.
bool StopAtThePlannedLook()
{
    ++g_plan.looks;
    if (g_plan.at == 0 || g_plan.looks < g_plan.at) return false;
    if (g_plan.looks == g_plan.at)
        for (const std::string& name : testkit::FolderNames(g_plan.folder)) g_plan.fileBeside |= name != g_plan.target;
    return true;
}

class StoppedSaveTest : public ::testing::Test {
protected:
    void SetUp() override { readstop::Install(&StopAtThePlannedLook); }
    void TearDown() override { readstop::Install(nullptr); }
};

struct Writer {
    const char* name;
    const char* file;
    std::function<int(Image*, const std::string&)> save;
    int stopped;  // the writer's status for a stopped save
};

int SaveJpegFile(Image* image, const std::string& path, int options)
{
    QUORVANE_FileInfo info;
    info.path = path.c_str();
    info.options = options;
    return WriteJpeg(image, nullptr, &info);
}

TEST_F(StoppedSaveTest, AStoppedSaveRemovesItsFileAndLeavesTheEarlierOneAsItWas)
{
    const std::vector<Writer> writers = {
        {"JPEG 4:2:0", "out.jpg", [](Image* i, const std::string& p) { return SaveJpegFile(i, p, 2); },
         kWriteJpegStopped},
        {"JPEG 4:4:4 progressive", "out.jpg",
         [](Image* i, const std::string& p) { return SaveJpegFile(i, p, QFI_JPEG_PROGRESSIVE); }, kWriteJpegStopped},
        {"TIFF", "out.tif",
         [](Image* i, const std::string& p) {
             QUORVANE_FileInfo info;
             info.path = p.c_str();
             return SaveImageAsTiff(i, nullptr, &info);
         },
         kSaveTiffStopped},
        // Strips coded by the JPEG encoder, and stored as TIFF files.
        {"QuickTime panorama, JPEG strips", "out.mov",
         [](Image* i, const std::string& p) {
             MovieSettings settings;
             settings.codecCode = 0;
             settings.qualityCode = 2;
             return WritePanorama(i, nullptr, RECT{0, 0, i->GetWidth() - 1, i->GetHeight() - 1}, settings, p);
         },
         1},
        {"QuickTime panorama, TIFF strips", "out.mov",
         [](Image* i, const std::string& p) {
             MovieSettings settings;
             settings.codecCode = 1;
             settings.qualityCode = 1;
             return WritePanorama(i, nullptr, RECT{0, 0, i->GetWidth() - 1, i->GetHeight() - 1}, settings, p);
         },
         1},
    };
    // Rows enough for several looks in every pass: a TIFF chunk holds 136.
    RefPtr<Image> picture = RefPtr<Image>::adopt(testkit::MakePatternImage(640, 1200, 3));
    const std::string text = "the earlier file, which must survive a stopped save\n";
    const testkit::Bytes earlier(text.begin(), text.end());
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // To its end, with the check installed and without: the same file,
        // and the number of looks.
        testkit::TempDir whole;
        const std::string wholePath = whole.file(w.file);
        g_plan = StopPlan{};
        ASSERT_EQ(w.save(picture.get(), wholePath), 0);
        const int looks = g_plan.looks;
        EXPECT_GE(looks, 8) << "the writer hardly looks at the stop";
        if (looks < 2) continue;
        readstop::Install(nullptr);
        testkit::TempDir unwatched;
        ASSERT_EQ(w.save(picture.get(), unwatched.file(w.file)), 0);
        readstop::Install(&StopAtThePlannedLook);
        EXPECT_EQ(testkit::ReadBytes(wholePath), testkit::ReadBytes(unwatched.file(w.file)));

        for (const int at : {looks / 2, looks * 9 / 10}) {
            SCOPED_TRACE("stopped at look " + std::to_string(at) + " of " + std::to_string(looks));
            testkit::TempDir dir;
            const std::string path = dir.file(w.file);
            ASSERT_TRUE(testkit::WriteBytes(path, earlier));
            g_plan = StopPlan{};
            g_plan.at = at;
            g_plan.folder = dir.path().string();
            g_plan.target = w.file;
            EXPECT_EQ(w.save(picture.get(), path), w.stopped);
            // The writer stopped at once: a look or two more at most, not
            // the rest of the save's.
            EXPECT_LE(g_plan.looks, at + 2);
            EXPECT_EQ(testkit::ReadBytes(path), earlier);
            EXPECT_EQ(testkit::FolderNames(dir.path().string()), std::vector<std::string>{w.file});
            // Near the end the new file was being written beside the old one.
            if (at == looks * 9 / 10) {
                EXPECT_TRUE(g_plan.fileBeside);
            }
        }
    }
}

}  // namespace stopped_save_test
