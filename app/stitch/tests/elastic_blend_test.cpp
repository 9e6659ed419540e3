// The elastic blend for real: three views rendered from a painted world,
// chips saved by Mergekit, blended by the Swelder program through Debian's
// enblend, read back into the map. Then the user's Cancel during the run.
#include "app/stitch/blend_driver.h"
#include "app/manager/progress.h"
#include "app/manager/super_manager.h"
#include "app/matching/match_channel.h"
#include "app/stitch/tests/engine_test_fixture.h"
#include "app/stitch/tests/painted_world.h"
#include "imaging/image.h"
#include "core/private_temp_folder.h"
#include "platform/panocore/img_info.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/window/win_thread.h"
#include "platform/xformkit/camera_model.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/data_viewer.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace xformkit;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

class Events : public DataViewer {
public:
    int Notify(int event, WorldMap*, std::uintptr_t param) override
    {
        if (event != 10006) seen.push_back({event, static_cast<int>(param)});
        return 0;
    }
    std::vector<std::pair<int, int>> seen;
};

class ElasticBlendTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Swelder beside the program, as the installation puts it.
        std::filesystem::create_symlink(SWELDER_PROGRAM, ProgramDir() + "/Swelder");
        LogBase::SetAppDir0Override(ProgramDir());
        m_temp = Home().file("tmp");
        std::filesystem::create_directories(m_temp);
        setenv("TMPDIR", m_temp.c_str(), 1);
        g_childWaitTiming = {20, 3600, 5000};
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        if (m_map) m_map->RemoveViewer(&m_events);
        g_childWaitTiming = {};
        RemovePrivateTempFolder();
        unsetenv("TMPDIR");
        LogBase::SetAppDir0Override("");
        EngineTest::TearDown();
    }

    // Three 320 x 240 views 40 degrees apart (gains 0.9, 1.0, 1.1), linked,
    // stitched and previewed; then the blend stage with elastic blending.
    // With `rim` the middle view's outermost rows and columns are bright.
    void Prepare(bool rim = false)
    {
        ImageGroup* group = Manager().GetImageGroup(true);
        const double rcp = 1.0 / 300.0;
        for (int k = 0; k < 3; ++k) {
            auto* frame = new ImageFrame();
            Image* image = painted_world::Shoot((k - 1) * 40 * kDeg, 320, 240, rcp, 0.9 + 0.1 * k);
            if (rim && k == 1) PaintRim(image, 250);
            frame->SetImage(image, false);
            ReleaseImage(image);
            group->AppendImageFrame(frame);
            InitPanoramaPlacement(frame->GetImgInfo(), static_cast<float>((k - 1) * 40 * kDeg), 0.0f, 0.0f, 160.0f, 120.0f);
            frame->GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(rcp);
        }
        for (int k = 0; k < 2; ++k) {
            group->GetImageFrame(k)->AddNeighbor(group->GetImageFrame(k + 1));
            group->GetImageFrame(k + 1)->AddNeighbor(group->GetImageFrame(k));
            group->GetImageFrame(k)->SetMerged(group->GetImageFrame(k + 1));
        }
        Manager().RemapPanorama(false);
        m_map = group->GetRectWorldMap(false);
        ASSERT_NE(m_map, nullptr);
        m_map->AddViewer(&m_events);
        Manager().SetElasticBlend(true);
        Manager().ModifyFlags(0, kFlagBlendStage);
        Manager().SetReductionCode(1);
        Manager().GetBlendSettings()->autoBalance = 0;
        Manager().SetOutputScale(1.0f);
    }

    // Waits for the worker's finishing message and hands it to the manager
    // as the main frame does.
    void Finish() { ASSERT_TRUE(PumpUntilIdle(120000)); }

    // A fresh manager for one more run in a test.
    void StartAgain()
    {
        win::JoinWorkerThreads(60000);
        if (m_map) m_map->RemoveViewer(&m_events);
        m_map = nullptr;
        RenewManager();
    }

    static void PaintRim(Image* image, uint8_t level)
    {
        const int w = image->GetWidth(), h = image->GetHeight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    std::fill_n(image->GetData() + static_cast<size_t>(y) * image->GetRowByte() + 3 * x, 3, level);
    }

    // The run's chips, its output and the blender's own file beside it are
    // gone, and no other file is left in the temporary folder.
    bool TempFilesGone() const
    {
        for (const std::string& name : g_RemapEnblendReEntryParams.chipNames)
            if (std::filesystem::exists(name)) return false;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_temp, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_directory(ec)) {
                ADD_FAILURE() << "left in the temporary folder: " << it->path();
                return false;
            }
        return !std::filesystem::exists(g_RemapEnblendReEntryParams.enblendedFileName);
    }

    WorldMap* m_map = nullptr;
    Events m_events;
    std::string m_temp;
};

// A map's block, each row's first column and the block's samples.
struct BlockSamples {
    RECT block{};
    std::vector<int> firsts;
    std::vector<uint8_t> samples;
};

BlockSamples SamplesOf(WorldMap* map)
{
    BlockSamples s;
    s.block = *map->GetMapRect();
    const size_t bytes = static_cast<size_t>(s.block.right - s.block.left + 1) * 3;
    for (int y = 0; y <= s.block.bottom - s.block.top; ++y) {
        s.firsts.push_back(map->GetScanLine(y + s.block.top)->m_first);
        const uint8_t* row = map->GetData() + static_cast<size_t>(y) * map->GetRowBytes();
        s.samples.insert(s.samples.end(), row, row + bytes);
    }
    return s;
}

}  // namespace

// A photograph whose outermost rows and columns are bright (some cameras and
// converters leave such a rim) draws no line into the panorama: the preview,
// the blend in process and the elastic blend each give the map they give
// without the rim.
TEST_F(ElasticBlendTest, ABrightRimOfAPhotographLeavesNoLineInTheMap)
{
    ASSERT_EQ(std::system("command -v enblend > /dev/null"), 0) << "Debian's enblend is needed (package enblend)";
    enum Way { kPreview, kInProcess, kElastic };
    const std::pair<Way, const char*> ways[] = {
        {kPreview, "preview"}, {kInProcess, "blend in process"}, {kElastic, "elastic blend"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        BlockSamples maps[2];
        for (int rim = 0; rim < 2; ++rim) {
            StartAgain();
            Prepare(rim == 1);
            if (way != kPreview) {
                Manager().SetElasticBlend(way == kElastic);
                ASSERT_TRUE(Manager().BlendPanorama());
                if (way == kElastic) {
                    Finish();
                    ASSERT_EQ(Manager().GetBlenderResult(), 0);
                }
            }
            WorldMap* map = Manager().GetImageGroup(false)->GetRectWorldMap(false);
            ASSERT_NE(map, nullptr);
            maps[rim] = SamplesOf(map);
        }
        const BlockSamples& without = maps[0];
        const BlockSamples& with = maps[1];
        ASSERT_TRUE(with.block.left == without.block.left && with.block.top == without.block.top &&
                    with.block.right == without.block.right && with.block.bottom == without.block.bottom);
        ASSERT_EQ(with.firsts, without.firsts);
        ASSERT_EQ(with.samples.size(), without.samples.size());
        ASSERT_GT(without.samples.size(), 3u * 100000);
        int worst = 0;
        long marked = 0;  // samples the rim lit up
        for (size_t k = 0; k < with.samples.size(); ++k) {
            const int d = std::abs(int(with.samples[k]) - int(without.samples[k]));
            worst = std::max(worst, d);
            marked += d > 2;
        }
        std::printf("%s with and without the rim: largest difference %d levels\n", name, worst);
        EXPECT_EQ(marked, 0) << "the rim shows in " << marked << " samples, up to " << worst << " levels brighter";
    }
}

TEST_F(ElasticBlendTest, EnblendBlendsTheChipsIntoTheMap)
{
    ASSERT_EQ(std::system("command -v enblend > /dev/null"), 0) << "Debian's enblend is needed (package enblend)";
    Prepare();
    const float panBefore = Manager().GetImageGroup(false)->GetImageFrame(0)->GetImgInfo()->GetParams()->pan;
    m_events.seen.clear();
    ASSERT_TRUE(Manager().BlendPanorama());
    EXPECT_TRUE(Manager().IsWorkerActive());
    // The blender's output and the chips lie in the program's own folder in
    // the temporary folder, which only this user can enter: nobody can plant
    // a link or a file under their names (or under the name enblend writes
    // beside the output).
    const std::filesystem::path output = g_RemapEnblendReEntryParams.enblendedFileName;
    EXPECT_EQ(output.parent_path().parent_path(), std::filesystem::path(m_temp));
    struct stat folder {};
    ASSERT_EQ(::stat(output.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    for (const std::string& chip : g_RemapEnblendReEntryParams.chipNames)
        EXPECT_EQ(std::filesystem::path(chip).parent_path(), output.parent_path());
    Finish();
    EXPECT_EQ(Manager().GetBlenderResult(), 0);
    EXPECT_EQ(g_RemapEnblendReEntryParams.chipNames.size(), 3u);
    EXPECT_TRUE(TempFilesGone());
    ASSERT_FALSE(m_events.seen.empty());
    EXPECT_EQ(m_events.seen.front(), std::make_pair(10008, 1));
    EXPECT_TRUE(Manager().GetFlags() & kFlagBlendStage);

    // The map's samples against the world: the pans were shifted by the
    // data region's centre.
    const double centre = panBefore - Manager().GetImageGroup(false)->GetImageFrame(0)->GetImgInfo()->GetParams()->pan;
    const RECT* block = m_map->GetMapRect();
    const int W = m_map->GetWidth(), H = m_map->GetHeight();
    double sum = 0;
    long covered = 0;
    for (int y = 0; y <= block->bottom - block->top; ++y) {
        const WorldMapBase::ScanLine* line = m_map->GetScanLine(y + block->top);
        for (int x = 0; x <= block->right - block->left; ++x) {
            const uint8_t* p = m_map->GetData() + static_cast<size_t>(y) * m_map->GetRowBytes() + 3 * x;
            const double lon = (x + line->m_first - W / 2) * 2 * kPi / W + centre;
            const double lat = (y + block->top - H / 2) * 2 * kPi / W;
            // Inside the views (gains 0.9 to 1.1): within their spread.
            if (std::abs(lat) > 20 * kDeg || std::abs(lon) > 55 * kDeg) continue;
            sum += std::abs(p[0] - painted_world::Level(lon, lat));
            ++covered;
        }
    }
    ASSERT_GT(covered, 1000);
    std::printf("elastic blend of three views: mean difference %.2f levels over %ld samples\n", sum / covered, covered);
    EXPECT_LT(sum / covered, 10.0);
}

TEST_F(ElasticBlendTest, CancelEndsTheBlenderAndShowsThePreviewAgain)
{
    ASSERT_EQ(std::system("command -v enblend > /dev/null"), 0) << "Debian's enblend is needed (package enblend)";
    Prepare();
    m_events.seen.clear();
    ASSERT_TRUE(Manager().BlendPanorama());
    CancelProgress();  // the user presses Cancel in the progress dialog
    Finish();
    EXPECT_EQ(Manager().GetBlenderResult(), -3);
    EXPECT_TRUE(testkit::ProcessesNaming(m_temp).empty()) << "Swelder or enblend still running";
    EXPECT_TRUE(TempFilesGone());
    // No message for the user's own Cancel; the preview again.
    EXPECT_FALSE(Manager().GetFlags() & kFlagBlendStage);
    EXPECT_EQ(m_events.seen, (std::vector<std::pair<int, int>>{{10008, 0}, {15, 0}, {10009, 2}}));
    EXPECT_FALSE(Windows().IsProgressOpen());
}

// The blender killed outright while enblend runs: its file beside the
// output stays behind it, and the program removes it with the rest.
TEST_F(ElasticBlendTest, AKilledBlenderLeavesNoFileBehind)
{
    Prepare();
    const std::string killer = m_temp + "/../kill-parent.sh";
    std::ofstream(killer) << "#!/bin/sh\nkill -9 $PPID\nsleep 30\n";
    std::filesystem::permissions(killer, std::filesystem::perms::owner_all);
    setenv("SWELDER_ENBLEND", killer.c_str(), 1);
    Prompter().ExpectMessageBoxPrefix("The blending program Swelder stopped unexpectedly", IDOK);
    ASSERT_TRUE(Manager().BlendPanorama());
    Finish();
    unsetenv("SWELDER_ENBLEND");
    EXPECT_NE(Manager().GetBlenderResult(), 0);
    EXPECT_TRUE(TempFilesGone());
    EXPECT_FALSE(Manager().GetFlags() & kFlagBlendStage);
}

// A temporary folder that cannot take a file stops only the blend that
// needs one, the elastic blend, with the folder and the cause; the
// in-process blend writes no temporary file and runs.
TEST_F(ElasticBlendTest, ATemporaryFolderThatTakesNoFileStopsOnlyTheElasticBlend)
{
    Prepare();
    const std::string missing = m_temp + "/no such folder";
    setenv("TMPDIR", missing.c_str(), 1);
    Prompter().ExpectMessageBox(
        "Blending failed: cannot create a temporary file in " + missing + ": No such file or directory.", IDOK);
    EXPECT_FALSE(Manager().BlendPanorama());
    EXPECT_TRUE(Prompter().Unused().empty());
    Manager().SetElasticBlend(false);
    Manager().ModifyFlags(0, kFlagBlendStage);  // Blend pressed again
    m_events.seen.clear();
    ASSERT_TRUE(Manager().BlendPanorama());
    EXPECT_TRUE(Manager().GetFlags() & kFlagBlendStage);
    ASSERT_FALSE(m_events.seen.empty());
    EXPECT_EQ(m_events.seen.front(), std::make_pair(10008, 1)) << "the blend did not finish";
    setenv("TMPDIR", m_temp.c_str(), 1);
}

// A temporary folder that is full (a file-size limit of one byte: the
// chip's file can be made, not written): the blend stops with its message,
// and no empty chip stays behind.
TEST_F(ElasticBlendTest, AFullTemporaryFolderLeavesNoEmptyChip)
{
    Prepare();
    Prompter().ExpectMessageBox("Blending failed: cannot write a temporary file for the elastic blend.", IDOK);
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const bool blended = Manager().BlendPanorama();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(blended);
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_TRUE(TempFilesGone());
}

TEST_F(ElasticBlendTest, AMissingBlenderIsReportedAndThePreviewComesBack)
{
    Prepare();
    setenv("SWELDER_ENBLEND", (m_temp + "/no-such-enblend").c_str(), 1);
    Prompter().ExpectMessageBox("The blending program Swelder ended with error 2 while blending the images.\nIt "
                                "reported: ERROR cannot start: " + m_temp + "/no-such-enblend\nThe panorama is "
                                "shown as it was before the blend.",
                                IDOK);
    ASSERT_TRUE(Manager().BlendPanorama());
    Finish();
    unsetenv("SWELDER_ENBLEND");
    EXPECT_EQ(Manager().GetBlenderResult(), -2);
    EXPECT_TRUE(TempFilesGone());
    EXPECT_FALSE(Manager().GetFlags() & kFlagBlendStage);
}
