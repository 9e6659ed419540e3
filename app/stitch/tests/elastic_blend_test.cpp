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
#include "platform/panocore/img_info.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/win_thread.h"
#include "platform/xformkit/camera_model.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/data_viewer.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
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

// Processes of ours still alive whose command line mentions `part`.
int ProcessesMentioning(const std::string& part)
{
    int found = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        if (state == "Z") continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(part) != std::string::npos && std::to_string(getpid()) != pid) ++found;
    }
    closedir(proc);
    return found;
}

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
        unsetenv("TMPDIR");
        LogBase::SetAppDir0Override("");
        EngineTest::TearDown();
    }

    // Three 320 x 240 views 40 degrees apart (gains 0.9, 1.0, 1.1), linked,
    // stitched and previewed; then the blend stage with elastic blending.
    void Prepare()
    {
        ImageGroup* group = Manager().GetImageGroup(true);
        const double rcp = 1.0 / 300.0;
        for (int k = 0; k < 3; ++k) {
            auto* frame = new ImageFrame();
            Image* image = painted_world::Shoot((k - 1) * 40 * kDeg, 320, 240, rcp, 0.9 + 0.1 * k);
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

    bool TempFilesGone() const
    {
        for (const std::string& name : g_RemapEnblendReEntryParams.chipNames)
            if (std::filesystem::exists(name)) return false;
        return !std::filesystem::exists(g_RemapEnblendReEntryParams.enblendedFileName);
    }

    WorldMap* m_map = nullptr;
    Events m_events;
    std::string m_temp;
};

}  // namespace

TEST_F(ElasticBlendTest, EnblendBlendsTheChipsIntoTheMap)
{
    ASSERT_EQ(std::system("command -v enblend > /dev/null"), 0) << "Debian's enblend is needed (package enblend)";
    Prepare();
    const float panBefore = Manager().GetImageGroup(false)->GetImageFrame(0)->GetImgInfo()->GetParams()->pan;
    m_events.seen.clear();
    ASSERT_TRUE(Manager().BlendPanorama());
    EXPECT_TRUE(Manager().IsWorkerActive());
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
    EXPECT_EQ(ProcessesMentioning(m_temp), 0) << "Swelder or enblend still running";
    EXPECT_TRUE(TempFilesGone());
    // No message for the user's own Cancel; the preview again.
    EXPECT_FALSE(Manager().GetFlags() & kFlagBlendStage);
    EXPECT_EQ(m_events.seen, (std::vector<std::pair<int, int>>{{10008, 0}, {15, 0}, {10009, 2}}));
    EXPECT_FALSE(Windows().IsProgressOpen());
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
