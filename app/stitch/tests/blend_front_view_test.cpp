// The Blend button and the panorama window it blends under: three views of a
// painted world in the image tray, previewed into the real panorama view. A
// failed blend shows the picture whole with the last crop selected; a
// leveling turn still under way when Blend is pressed gives the blend its
// region and does not outlive it.
#include "app/stitch/blend_driver.h"
#include "app/manager/super_manager.h"
#include "app/stitch/tests/painted_world.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/panorama_app_test.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"
#include "core/private_temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The block a map `width` samples round holds for a region of the sphere
// (radians) that the blend centres on its middle column.
RECT BlockOf(REGION2 region, int width)
{
    const float centre = (region.left + region.right) / 2.0f;
    region.left -= centre;
    region.right -= centre;
    auto* probe = new WorldMap(width, &region, 0, 3);
    const RECT block = *probe->GetMapRect();
    probe->Release();
    return block;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class BlendFrontViewTest : public PanoramaAppTest {
protected:
    // Three 320 x 240 views 40 degrees apart in the tray, placed, linked and
    // merged, as a stitch leaves them; the preview opens the panorama window.
    void SetUp() override
    {
        PanoramaAppTest::SetUp();
        if (HasFatalFailure()) return;
        const double rcp = 1.0 / 300.0;
        for (int k = 0; k < 3; ++k) {
            const std::string name = Home().file("view" + std::to_string(k) + ".jpg");
            Manager().AddImageFrame(new Image(64, 48, 3), name.c_str(), nullptr);
            ImageFrame* frame = Manager().FindImageFrame(name.c_str());
            ASSERT_NE(frame, nullptr);
            Image* image = painted_world::Shoot((k - 1) * 40 * kDeg, 320, 240, rcp);
            frame->SetImage(image, false);
            ReleaseImage(image);
            frame->SetBeamDownState(true);
            InitPanoramaPlacement(frame->GetImgInfo(), static_cast<float>((k - 1) * 40 * kDeg), 0.0f, 0.0f, 160.0f,
                                  120.0f);
            frame->GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(rcp);
        }
        ImageGroup* group = Manager().GetImageGroup(false);
        for (int k = 0; k < 2; ++k) {
            group->GetImageFrame(k)->AddNeighbor(group->GetImageFrame(k + 1));
            group->GetImageFrame(k + 1)->AddNeighbor(group->GetImageFrame(k));
            group->GetImageFrame(k)->SetMerged(group->GetImageFrame(k + 1));
        }
        Manager().GetBlendSettings()->autoBalance = 0;
        Manager().RemapPanorama(false);
        m_map = group->GetRectWorldMap(false);
        ASSERT_NE(m_map, nullptr);
        m_view = Main().FindRectMapView(m_map);
        ASSERT_NE(m_view, nullptr);
        ASSERT_EQ(CRectMapView::Views().GetData(0), m_view);
    }

    void TearDown() override
    {
        ResetRemapCalls();
        PanoramaAppTest::TearDown();
    }

    WorldMap* m_map = nullptr;
    CRectMapView* m_view = nullptr;
};

bool NoTemporaryFile(const char*, const char*, const char*, std::string&)
{
    return false;
}

}  // namespace

// The Blend button leaves the window cropped to the blend's automatic crop; a
// later blend that fails shows the picture it had whole again, the crop kept
// as the selection, and crops nothing.
TEST_F(BlendFrontViewTest, AFailedBlendShowsThePictureWholeWithTheLastCropSelected)
{
    Manager().GetStitchBar()->SendMessage(WM_COMMAND, CStitchBar::kBlend, 0);
    ASSERT_NE(m_view->GetMode() & CRectMapView::cropped, 0);
    const RECT crop = *m_view->GetSelectionRect();
    ASSERT_GT(crop.top, 0) << "the blend left nothing to crop: the test could not tell";

    // An elastic blend whose blender gets no file.
    Manager().SetElasticBlend(true);
    g_remapCalls.makeFilename = &NoTemporaryFile;
    Prompter().ExpectMessageBox("Blending failed: cannot create a temporary file in " + SharedTempFolder() + ".", IDOK);
    Manager().GetStitchBar()->SendMessage(WM_COMMAND, CStitchBar::kBlend, 0);
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(m_view->GetMode() & CRectMapView::cropped, 0);
    EXPECT_TRUE(SameRect(*m_view->GetSelectionRect(), crop));
    const Image* screen = m_view->GetScreen();
    long shownAbove = 0;  // samples of the picture above the crop
    for (int y = 0; y < crop.top; ++y)
        for (int x = crop.left; x <= crop.right; ++x)
            shownAbove += screen->GetData()[static_cast<size_t>(y) * screen->GetRowByte() + 3 * x] != 0;
    EXPECT_GT(shownAbove, 0);
}

// The crop a blend keeps is its program's: the next program starts without
// one to put back.
TEST_F(BlendFrontViewTest, TheNextProgramStartsWithoutTheLastCrop)
{
    Manager().GetStitchBar()->SendMessage(WM_COMMAND, CStitchBar::kBlend, 0);
    ASSERT_NE(m_view->GetMode() & CRectMapView::cropped, 0);
    EXPECT_TRUE(SameRect(Manager().GetSavedCrop(), *m_view->GetSelectionRect()));
    ASSERT_GE(Manager().GetSavedCrop().right, Manager().GetSavedCrop().left);
    Main().DestroyWindow();
    m_view = nullptr;
    m_map = nullptr;
    m_app.reset();
    ASSERT_TRUE(Start());
    EXPECT_LT(Manager().GetSavedCrop().right, Manager().GetSavedCrop().left);
}

// The user tilts the preview with the ruler and, the button still down,
// presses Blend: the blend takes its region from the turned copy the view
// shows, and the copy goes with the picture it was turned from.
TEST_F(BlendFrontViewTest, LevelingTurnUnderWayGivesTheBlendItsRegionAndGoes)
{
    m_view->SelectTool(CWorldMapView::kLevel);
    ASSERT_NE(m_view->GetMode() & CRectMapView::levelTool, 0);
    const CRectMapView::RulerGeometry g = m_view->GetRulerGeometry();
    const int x = g.centreX, y = g.centreY - g.halfHeight / 2;
    ASSERT_EQ(m_view->RulerHitTest(x, y), 1);  // on the ruler: a tilt
    Mouse(m_view, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
    Mouse(m_view, WM_MOUSEMOVE, x, y - 25, MK_LBUTTON);
    WorldMap* leveling = m_view->GetLevelingMap();
    ASSERT_NE(leveling, nullptr) << "the drag shows no turned copy";
    REGION2 turned{};
    ASSERT_TRUE(leveling->GetDataArea(&turned));

    // The blended map holds the block of the turned copy's region, which is
    // not the block of the preview's own region.
    Manager().GetStitchBar()->SendMessage(WM_COMMAND, CStitchBar::kBlend, 0);
    ASSERT_NE(Manager().GetFlags() & kFlagBlendStage, 0u) << "the blend did not finish";
    EXPECT_EQ(m_view->GetLevelingMap(), nullptr);
    const RECT want = BlockOf(turned, m_map->GetWidth());
    ASSERT_FALSE(SameRect(want, BlockOf(Manager().GetDataRegion(), m_map->GetWidth())))
        << "the turn does not change the block: the test could not tell";
    const RECT got = *m_map->GetMapRect();
    EXPECT_TRUE(SameRect(got, want)) << "block " << got.left << "," << got.top << " - " << got.right << ","
                                     << got.bottom << ", the turned region's " << want.left << "," << want.top
                                     << " - " << want.right << "," << want.bottom;

    // The button comes up on a final picture: nothing turns any more.
    Mouse(m_view, WM_LBUTTONUP, x, y - 25);
    EXPECT_EQ(m_view->GetLevelingMap(), nullptr);
    EXPECT_FALSE(m_view->HasLevelRotation());
}
