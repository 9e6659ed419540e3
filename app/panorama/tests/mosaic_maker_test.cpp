// The maker dialog and its preview pane in a running application: start,
// tile count on Enter, resolution text and slider, sky and ground, the
// background colour and picture, docking, the pane's drag maths and menu,
// "Make" and closing.
#include "app/panorama/tests/mosaic_fixture.h"

#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "platform/imgcore/ps_map.h"
#include "platform/win/dialogs/choose_dialogs.h"
#include "platform/win/frames/user_actions.h"
#include "testkit/testkit.h"

#include <cmath>
#include <string>

namespace {

// Each test starts with a mosaic begun on a 1000-wide panorama, and SetUp fails the test at the
// first missing link of view, layout, maker dialog and preview pane, so the test bodies use these
// four members without null checks.
class MosaicMakerTest : public MosaicTest {
protected:
    void SetUp() override
    {
        MosaicTest::SetUp();
        m_view = StartMosaic(1000);
        ASSERT_NE(m_view, nullptr);
        m_layout = m_view->GetMosaicLayout();
        ASSERT_NE(m_layout, nullptr);
        m_dialog = m_layout->GetMakerDialog();
        ASSERT_NE(m_dialog, nullptr);
        m_pane = m_dialog->GetPane();
        ASSERT_NE(m_pane, nullptr);
    }

    void Enter(const std::string& text)
    {
        // Types the text into the tile-count edit, then sends a Return key-down to that same edit,
        // which is how the dialog is told to act on the count.
        CWnd* edit = m_dialog->GetDlgItem(CMosaicMakerDlg::kTileCount);
        win::user::TypeText(edit->m_hWnd, text);
        edit->SendMessage(WM_KEYDOWN, VK_RETURN, 0);
    }
    void Click(UINT id) { win::user::ClickControl(m_dialog->GetDlgItem(id)); }

    // Mouse messages to the pane (client pixels).
    void PaneMouse(UINT message, int x, int y)
    {
        // Button-up carries no button flags, while down and move carry MK_LBUTTON as a real drag
        // does. Each coordinate is cut to its own 16-bit half of the lParam, so a point left of or
        // above the pane still packs as a negative word.
        m_pane->SendMessage(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                            MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
    }
    // A picture behind the mosaic, as "Open" gives it.
    void UsePicture()
    {
        // A 300 x 200 three-channel pattern is handed to the pane as its background picture, and
        // the test then drops its own reference.
        Image* picture = testkit::MakePatternImage(300, 200, 3);
        m_pane->SetBackgroundImage(picture);
        ReleaseImage(picture);
    }

    CRectMapView* m_view = nullptr;
    MosaicLayout* m_layout = nullptr;
    CMosaicMakerDlg* m_dialog = nullptr;
    CMosaicPreviewPane* m_pane = nullptr;
};

TEST_F(MosaicMakerTest, StartLaysTheGridOnceAndShowsTheBaseImageInThePane)
{
    // The grid is laid once at start: 1000 columns at 30 % resolution in six tiles, with the sky
    // row a quarter of the way down the data.
    EXPECT_EQ(m_layout->GetDataWidth(), 1000);
    EXPECT_EQ(m_layout->GetResolutionPercent(), 30);
    EXPECT_EQ(m_layout->GetTileCount(), 6);
    EXPECT_EQ(m_layout->GetSkyRow(), m_layout->GetDataHeight() / 4);
    EXPECT_EQ(m_layout->GetView(), m_view);
    EXPECT_EQ(m_dialog->GetTileCount(), 6);
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kTileCount), "6");
    EXPECT_EQ(m_dialog->GetWindowText(), "Grivelle Maker");

    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    ASSERT_GT(w, 0);
    ASSERT_NE(m_pane->GetForeground(), nullptr);
    EXPECT_EQ(m_pane->GetForeground()->GetWidth(), w) << "the base image is made at the pane's width";
    EXPECT_NEAR(m_pane->GetForegroundScale(), static_cast<double>(w - 1) / w, 1e-9) << "zoomed to fit";

    // The command does nothing while a grid is shown.
    Command(m_view, CRectMapView::kMosaicCommand);
    // The view still holds the same layout and dialog objects, so the second command started no
    // new grid.
    EXPECT_EQ(m_view->GetMosaicLayout(), m_layout);
    EXPECT_EQ(m_layout->GetMakerDialog(), m_dialog);
}

TEST_F(MosaicMakerTest, SizeTextAndResolutionSlider)
{
    // A span of 2000 x 600 at 50 %.
    ASSERT_TRUE(m_layout->SetDataSize(2001, 900, false));
    ASSERT_TRUE(m_layout->SetTileCount(5));
    m_layout->SetRows(100, 700);
    m_layout->SetResolutionPercent(50);
    // ShowResolution refreshes both texts from the layout: 2000 x 600 at 50 % reads as 1000x300.
    m_dialog->ShowResolution();
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kSizeText), "1000x300");
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kPercentText), "50%");

    // The slider spans 10 to 100 percent and starts at the layout's value.
    auto* slider = dynamic_cast<CSliderCtrl*>(m_dialog->GetDlgItem(CMosaicMakerDlg::kResolution));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetPos(), 50);
    EXPECT_EQ(slider->GetRangeMin(), 10);
    EXPECT_EQ(slider->GetRangeMax(), 100);
    // Thumb tracking brings its position with the message.
    m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 80), reinterpret_cast<LPARAM>(slider->m_hWnd));
    // Tracking to 80 % recomputes the size text at once: 2000 x 0.8 = 1600 and 600 x 0.8 = 480.
    EXPECT_EQ(m_layout->GetResolutionPercent(), 80);
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kSizeText), "1600x480");
    // The end of a drag reads the control.
    slider->SetPos(25);
    // This TB_ENDTRACK carries position 0, so the handler must read the control's own position,
    // 25, which gives 500 x 150.
    m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider->m_hWnd));
    EXPECT_EQ(m_layout->GetResolutionPercent(), 25);
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kPercentText), "25%");
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kSizeText), "500x150");
}

TEST_F(MosaicMakerTest, EnterRegridsAtOnceAndOnlyOnAChange)
{
    // Four tiles over 1000 columns put the first inner boundary at 1000 / 4 = 250.
    Enter("4");
    EXPECT_EQ(m_layout->GetTileCount(), 4);
    EXPECT_EQ(m_layout->GetBoundary(1), 250);

    // Enter without a change in the edit does nothing, even when the grid
    // was changed behind the dialog's back.
    ASSERT_TRUE(m_layout->SetTileCount(5));
    // The edit already reads "4", so this Enter is no change in the edit and the layout keeps its
    // five tiles.
    Enter("4");
    EXPECT_EQ(m_layout->GetTileCount(), 5);

    // A count that cannot fit is refused and the edit shows the grid's count.
    LogCapture log;
    // Zero tiles cannot be laid, so the layout logs an error and the dialog writes the layout's
    // count back into the edit.
    Enter("0");
    EXPECT_EQ(m_layout->GetTileCount(), 5);
    EXPECT_TRUE(log.contains("ERROR MosaicLayout::SetTileCount")) << log.text();
    EXPECT_EQ(m_dialog->GetDlgItemText(CMosaicMakerDlg::kTileCount), "5");
    // A count of 600 on 1000 columns is refused the same way, and the count stays 5.
    Enter("600");
    EXPECT_EQ(m_layout->GetTileCount(), 5);
}

TEST_F(MosaicMakerTest, SkyAndGroundTilesStartInTheMiddleColumnAndTheirHandlesWin)
{
    Click(CMosaicMakerDlg::kGround);
    EXPECT_TRUE(m_layout->IsGroundOn());
    EXPECT_EQ(m_layout->GetGroundTile(), 3) << "7 boundaries / 2";
    Click(CMosaicMakerDlg::kSky);
    EXPECT_TRUE(m_layout->IsSkyOn());
    EXPECT_EQ(m_layout->GetSkyTile(), 3);

    // middle is the x halfway between boundaries 3 and 4, the centre of the tile that both handles
    // start on.
    const int middle = (m_layout->GetBoundary(3) + m_layout->GetBoundary(4)) / 2;
    const int sky = m_layout->GetSkyRow(), ground = m_layout->GetGroundRow();
    // These probes bound the handles. Ten pixels right and six above the sky row still hit the sky
    // handle, while eleven right and one above fall to the sky line. Below the ground row, the
    // handle reaches two pixels down but not seven.
    EXPECT_EQ(m_layout->HitTest(middle, sky), MosaicLayout::kSkyHandle) << "the handle beats the sky line";
    EXPECT_EQ(m_layout->HitTest(middle + 10, sky - 6), MosaicLayout::kSkyHandle);
    EXPECT_EQ(m_layout->HitTest(middle + 11, sky - 1), MosaicLayout::kSkyLine);
    EXPECT_EQ(m_layout->HitTest(middle, ground + 2), MosaicLayout::kGroundHandle);
    EXPECT_EQ(m_layout->HitTest(middle, ground + 7), MosaicLayout::kNothing);

    // Turned off, the handle is gone; on again, the tile is remembered.
    Click(CMosaicMakerDlg::kSky);
    EXPECT_FALSE(m_layout->IsSkyOn());
    // With the sky off, a point just above the sky row at the tile's centre hits nothing.
    EXPECT_EQ(m_layout->HitTest(middle, sky - 5), MosaicLayout::kNothing);
    // Fewer tiles pull a tile index back inside.
    Enter("2");
    EXPECT_EQ(m_layout->GetGroundTile(), 1);
}

TEST_F(MosaicMakerTest, BackgroundColourShowsAroundTheForeground)
{
    // The prompter answers the colour dialog by typing red 10, green 20 and blue 30, then pressing
    // OK; the Select click opens it.
    Prompter().ExpectDialog(CColorDialog::kTemplateId, [](CDialog& c) {
        win::user::TypeText(c.GetDlgItem(CColorDialog::kRed)->m_hWnd, "10");
        win::user::TypeText(c.GetDlgItem(CColorDialog::kGreen)->m_hWnd, "20");
        win::user::TypeText(c.GetDlgItem(CColorDialog::kBlue)->m_hWnd, "30");
        win::user::ClickControl(c.GetDlgItem(IDOK));
    });
    Click(CMosaicMakerDlg::kSelect);
    EXPECT_EQ(m_dialog->GetBackgroundColour(), RGB(10, 20, 30));
    // Once a colour is chosen, the pane's background kind reads 1.
    EXPECT_EQ(m_pane->GetBackgroundKind(), 1);
    Image* screen = m_pane->GetScreenImage();
    ASSERT_NE(screen, nullptr);
    // The foreground (fitted, centred vertically) keeps its pixels; the
    // band above it takes the colour (B, G, R in the image).
    const uint8_t* top = Pixel(screen, 5, 0);
    EXPECT_EQ(top[0], 30);
    EXPECT_EQ(top[1], 20);
    EXPECT_EQ(top[2], 10);
    // The middle row lies inside the foreground, whose own pixel values differ from the chosen
    // colour.
    const uint8_t* middle = Pixel(screen, 5, screen->GetHeight() / 2);
    EXPECT_EQ(middle[0], 255);
    EXPECT_EQ(middle[2], 1);
}

TEST_F(MosaicMakerTest, OpeningTheSamePictureAgainDoesNotReloadIt)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string path = testkit::TestData("libjpeg-turbo/testimgfst100.jpg").string();
    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {path};
    // The prompter answers both Open clicks with the same JPEG path.
    Prompter().ExpectFileDialog("Find Image", answer).ExpectFileDialog("Find Image", answer);
    // The picture radio stays disabled until a picture has been loaded.
    EXPECT_FALSE(m_dialog->GetDlgItem(CMosaicMakerDlg::kImageRadio)->IsWindowEnabled());
    Click(CMosaicMakerDlg::kOpen);
    Image* first = m_dialog->GetBackgroundImage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_dialog->GetBackgroundPath(), path);
    EXPECT_TRUE(m_dialog->GetDlgItem(CMosaicMakerDlg::kImageRadio)->IsWindowEnabled());
    EXPECT_EQ(m_pane->GetBackgroundKind(), 0) << "the colour is still the chosen kind";
    // One Open has recorded one file dialog so far; its filter offers JPEG and its default
    // extension is jpg.
    const auto asked = Prompter().FileDialogs();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].filter.find("Jpeg File (*.jpg)"), std::string::npos);
    EXPECT_EQ(asked[0].defaultExt, "jpg");

    // The second Open gets the same path and keeps the image object already loaded.
    Click(CMosaicMakerDlg::kOpen);
    EXPECT_EQ(m_dialog->GetBackgroundImage(), first) << "the same path is not loaded again";

    // The picture radio hands the picture to the pane.
    Click(CMosaicMakerDlg::kImageRadio);
    // The dialog counts colour as 0 and picture as 1, while the pane's kind becomes 2 for a
    // picture.
    EXPECT_EQ(m_dialog->GetBackgroundKind(), 1);
    EXPECT_EQ(m_pane->GetBackgroundKind(), 2);
}

TEST_F(MosaicMakerTest, AGreyPhotographBecomesAColourPictureBehindTheMosaic)
{
    SKIP_WITHOUT_TESTDATA();
    // Needs the external convert tool to write a grey JPEG; without the tool the test fails rather
    // than skips.
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    const std::string path = dir.file("grey.jpg");
    const auto run = testkit::Run("convert '" + testkit::TestData("libjpeg-turbo/testimgfst100.jpg").string() +
                                  "' -colorspace Gray -type Grayscale '" + path + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    Image* grey = nullptr;
    LoadImage(path.c_str(), &grey);
    ASSERT_NE(grey, nullptr);
    // Checked up front so the test really covers one-channel input.
    ASSERT_EQ(grey->GetChannels(), 1) << "the file must really be a one-channel JPEG";

    win::FileDialogAnswer answer;
    answer.ok = true;
    answer.paths = {path};
    Prompter().ExpectFileDialog("Find Image", answer);
    Click(CMosaicMakerDlg::kOpen);
    Image* picture = m_dialog->GetBackgroundImage();
    ASSERT_NE(picture, nullptr) << "a grey picture is accepted";
    // The loaded picture is widened to three channels at the same width and height.
    ASSERT_EQ(picture->GetChannels(), 3);
    ASSERT_EQ(picture->GetWidth(), grey->GetWidth());
    ASSERT_EQ(picture->GetHeight(), grey->GetHeight());
    int differing = 0;
    for (int y = 0; y < grey->GetHeight(); ++y)
        for (int x = 0; x < grey->GetWidth(); ++x) {
            // Grey rows are read by row stride at one byte per pixel, and every channel of the
            // matching colour pixel must equal that byte.
            const uint8_t g = grey->GetData()[static_cast<size_t>(y) * grey->GetRowByte() + x];
            const uint8_t* p = Pixel(picture, x, y);
            differing += p[0] != g || p[1] != g || p[2] != g;
        }
    EXPECT_EQ(differing, 0) << "every sample is the grey value";
    EXPECT_TRUE(m_dialog->GetDlgItem(CMosaicMakerDlg::kImageRadio)->IsWindowEnabled());

    // Chosen as the background, the pane shows it above the fitted foreground.
    Click(CMosaicMakerDlg::kImageRadio);
    ASSERT_EQ(m_pane->GetBackgroundKind(), 2);
    Image* screen = m_pane->GetScreenImage();
    ASSERT_NE(screen, nullptr);
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    // Row 2 must lie in the band above the foreground, which needs more than three rows of band.
    ASSERT_GT((h - m_pane->GetForeground()->GetHeight()) / 2, 3);
    // The picture's map is unchanged, so screen pixel (x, 2) shows picture pixel (x, 2), and each
    // channel equals the grey byte in row 2.
    for (int x : {0, 17, 100, 200}) {
        const uint8_t g = grey->GetData()[2 * static_cast<size_t>(grey->GetRowByte()) + x];
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Pixel(screen, x, 2)[c], g) << x << "," << c;
    }
    ReleaseImage(grey);
}

TEST_F(MosaicMakerTest, DockingPlacesThePaneBesideTheDialog)
{
    RECT dialog{}, pane{};
    // rects rereads both window rectangles after each docking change.
    auto rects = [&] {
        m_dialog->GetWindowRect(&dialog);
        m_pane->GetWindowRect(&pane);
    };
    // The pane's width before any docking, used to check that docking moves the pane without
    // resizing it.
    const int paneWidth = [&] { RECT r{}; m_pane->GetWindowRect(&r); return r.right - r.left; }();
    // Docked left, the pane's right edge meets the dialog's left edge and the bottoms line up;
    // dock side 1 stands for this.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kDockLeft);
    rects();
    EXPECT_EQ(m_pane->GetDockSide(), 1);
    EXPECT_EQ(pane.right, dialog.left);
    EXPECT_EQ(pane.bottom, dialog.bottom);
    EXPECT_EQ(pane.right - pane.left, paneWidth) << "the pane keeps its size";

    m_pane->OnMenuCommand(CMosaicPreviewPane::kDockRight);
    rects();
    EXPECT_EQ(pane.left, dialog.right);
    EXPECT_EQ(pane.bottom, dialog.bottom);

    // Docked below, the pane hangs under the dialog and is centred on it, with the integer
    // midpoints matching exactly.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kDockBottom);
    rects();
    EXPECT_EQ(pane.top, dialog.bottom);
    EXPECT_EQ((pane.left + pane.right) / 2, (dialog.left + dialog.right) / 2);

    // Moving the dialog takes the pane along.
    m_dialog->SetWindowPos(nullptr, dialog.left + 37, dialog.top + 11, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    rects();
    EXPECT_EQ(pane.top, dialog.bottom);
    EXPECT_EQ((pane.left + pane.right) / 2, (dialog.left + dialog.right) / 2);
}

TEST_F(MosaicMakerTest, RotationNeedsAPressAwayFromTheCentre)
{
    // Background modes need a picture, so one is set before rotate is chosen.
    UsePicture();
    m_pane->OnMenuCommand(CMosaicPreviewPane::kBackgroundRotate);
    ASSERT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kRotateBack);
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    const int cx = w / 2, cy = h / 2;
    // The background map is read from the dialog, and the pane's drags change it in place.
    PSMap* map = m_dialog->GetBackgroundMap();
    // 14 pixels (196) and 10, 9 (181) are inside the dead zone; 10, 10 (200) is not.
    for (auto offset : {std::pair{14, 0}, std::pair{10, 9}, std::pair{0, -14}}) {
        PaneMouse(WM_LBUTTONDOWN, cx + offset.first, cy + offset.second);
        EXPECT_FALSE(m_pane->IsDragging()) << offset.first << "," << offset.second;
        PaneMouse(WM_MOUSEMOVE, cx, cy + 60);
        PaneMouse(WM_LBUTTONUP, cx, cy + 60);
        EXPECT_TRUE(map->IsConstant());
    }
    // A quarter turn: from right of the centre to below it (sine 1).
    PaneMouse(WM_LBUTTONDOWN, cx + 10, cy + 10);
    EXPECT_TRUE(m_pane->IsDragging());
    PaneMouse(WM_LBUTTONUP, cx + 10, cy + 10);
    PaneMouse(WM_LBUTTONDOWN, cx + 50, cy);
    // From (50, 0) to (0, 50) the angle turns a quarter, so cosine A is 0 and sine C is 1. The
    // point (cx + 20, cy) then maps to (cx, cy + 20) about the centre.
    PaneMouse(WM_MOUSEMOVE, cx, cy + 50);
    EXPECT_NEAR(map->A(), 0.0, 1e-12);
    EXPECT_NEAR(map->C(), 1.0, 1e-12);
    double x = 0, y = 0;
    map->MapPoint(cx + 20, cy, &x, &y);
    EXPECT_NEAR(x, cx, 1e-9);
    EXPECT_NEAR(y, cy + 20, 1e-9);
    // Rebuilt from the copy at button-down: the opposite side is a half turn.
    PaneMouse(WM_MOUSEMOVE, cx - 50, cy);
    EXPECT_NEAR(map->A(), -1.0, 1e-12);
    EXPECT_NEAR(map->C(), 0.0, 1e-12);
    // A point within the dead zone during the drag changes nothing.
    PaneMouse(WM_MOUSEMOVE, cx + 3, cy + 3);
    EXPECT_NEAR(map->A(), -1.0, 1e-12);
    PaneMouse(WM_LBUTTONUP, cx - 50, cy);
    EXPECT_FALSE(m_pane->IsDragging());
}

TEST_F(MosaicMakerTest, ZoomDragsClampBetweenAFifthAndThreeTimes)
{
    UsePicture();
    m_pane->OnMenuCommand(CMosaicPreviewPane::kBackgroundZoom);
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    const int cx = w / 2, cy = h / 2;
    PSMap* map = m_dialog->GetBackgroundMap();
    PaneMouse(WM_LBUTTONDOWN, cx + 20, cy);
    ASSERT_TRUE(m_pane->IsDragging());
    // The factor is the distance from the centre over the press distance of 20. A distance of 40
    // gives 2. Distances of 100 and 150 (the second straight down) give 5 and 7.5, both held at 3.
    // A distance of 10 gives 0.5. A distance of 2 gives 0.1, held at 0.2, and the centre itself
    // gives 0, also held at 0.2.
    const struct {
        int x, y;
        double scale;
    } moves[] = {{cx + 40, cy, 2.0}, {cx + 100, cy, 3.0}, {cx, cy + 150, 3.0}, {cx + 10, cy, 0.5}, {cx + 2, cy, 0.2},
                 {cx, cy, 0.2}};
    // Both diagonal terms carry the same factor, and the pane centre maps to itself, so the zoom
    // is about the centre.
    for (const auto& m : moves) {
        PaneMouse(WM_MOUSEMOVE, m.x, m.y);
        EXPECT_NEAR(map->A(), m.scale, 1e-6) << m.x << "," << m.y;
        EXPECT_NEAR(map->D(), m.scale, 1e-6);
        double x = 0, y = 0;
        map->MapPoint(cx, cy, &x, &y);
        EXPECT_NEAR(x, cx, 1e-9) << "the centre stays put";
    }
    PaneMouse(WM_LBUTTONUP, cx, cy);

    // The foreground never grows past the pane's width.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kForegroundZoom);
    ASSERT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kZoomFore);
    // A drag from 20 to 60 pixels out would triple the foreground. Its scale is held at 1 instead,
    // and its left edge stays inside the pane.
    PaneMouse(WM_LBUTTONDOWN, cx + 20, cy);
    PaneMouse(WM_MOUSEMOVE, cx + 60, cy);
    EXPECT_LE(m_pane->GetForegroundScale(), 1.0 + 1e-9);
    double left = 0;
    m_pane->GetForegroundMap()->MapPoint(0, 0, &left, nullptr);
    EXPECT_GE(left, -1e-9) << "and stays inside it";
    // Ten pixels out is half the press distance, so the scale becomes half the fitted (w - 1) / w.
    // The factor applies to the scale at the press, not the clamped one.
    PaneMouse(WM_MOUSEMOVE, cx + 10, cy);
    EXPECT_NEAR(m_pane->GetForegroundScale(), 0.5 * (w - 1) / w, 1e-6);
    PaneMouse(WM_LBUTTONUP, cx + 10, cy);
}

TEST_F(MosaicMakerTest, ThePopupMenuFollowsTheModeAndTheBackground)
{
    // The first right-click's menu is answered with the foreground pan item. The second is
    // answered with 0, which picks nothing, so that menu is only recorded.
    Prompter().ExpectPopupMenu(CMosaicPreviewPane::kForegroundPan).ExpectPopupMenu(0);
    win::user::RightClick(m_pane->m_hWnd, POINT{20, 20});
    EXPECT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kPanFore);
    win::user::RightClick(m_pane->m_hWnd, POINT{20, 20});
    const auto menus = Prompter().PopupMenus();
    ASSERT_EQ(menus.size(), 2u);
    // The second menu follows the state: with no picture, the items from background pan to rotate
    // are disabled, and the foreground pan item offers to cancel the mode now on.
    for (const win::PopupMenuItem& item : menus[1].items) {
        if (item.id >= CMosaicPreviewPane::kBackgroundPan && item.id <= CMosaicPreviewPane::kBackgroundRotate) {
            EXPECT_FALSE(item.enabled) << item.id << " without a picture";
        }
        if (item.id == CMosaicPreviewPane::kForegroundPan) {
            EXPECT_EQ(item.text, "Cancel Forground Pan");
        }
        if (item.id == CMosaicPreviewPane::kForegroundZoom) {
            EXPECT_EQ(item.text, "Forground zoom");
        }
    }
    // The same item again turns the mode off; background modes need a picture.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kForegroundPan);
    EXPECT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kNone);
    // Without a picture, the background pan command leaves the mode at none and the cursor at the
    // arrow.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kBackgroundPan);
    EXPECT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kNone);
    EXPECT_EQ(m_pane->CursorForMode(), static_cast<UINT>(IDC_ARROW));
    UsePicture();
    // With a picture, the same command sets background pan and the move-all cursor.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kBackgroundPan);
    EXPECT_EQ(m_pane->GetMode(), CMosaicPreviewPane::kPanBack);
    EXPECT_EQ(m_pane->CursorForMode(), static_cast<UINT>(IDC_SIZEALL));
}

TEST_F(MosaicMakerTest, ForegroundPanStaysInsideThePane)
{
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    // The foreground is first zoomed to half, by a drag from 40 to 20 pixels right of the centre.
    m_pane->OnMenuCommand(CMosaicPreviewPane::kForegroundZoom);
    PaneMouse(WM_LBUTTONDOWN, w / 2 + 40, h / 2);
    PaneMouse(WM_MOUSEMOVE, w / 2 + 20, h / 2);  // half the size
    PaneMouse(WM_LBUTTONUP, w / 2 + 20, h / 2);
    m_pane->OnMenuCommand(CMosaicPreviewPane::kForegroundPan);
    PSMap* map = m_pane->GetForegroundMap();
    const int fw = m_pane->GetForeground()->GetWidth();
    // After each drag (500 left, 500 right, 7 right), the mapped columns 0 and fw - 1 must stay
    // within 0 to w.
    for (int dx : {500, -500, 7}) {
        PaneMouse(WM_LBUTTONDOWN, 100, 50);
        PaneMouse(WM_MOUSEMOVE, 100 + dx, 60);
        PaneMouse(WM_LBUTTONUP, 100 + dx, 60);
        double left = 0, right = 0, top = 0;
        map->MapPoint(0, 0, &left, &top);
        map->MapPoint(fw - 1, 0, &right, nullptr);
        EXPECT_GE(left, -1e-9) << dx;
        EXPECT_LE(right, w + 1e-9) << dx;
    }
}

TEST_F(MosaicMakerTest, MakeOpensConsecutiveWindowsAndBlackRendersWithItsFirstByteRaised)
{
    // The manager supplies the next panorama number as text, and two Make clicks must open windows
    // numbered first and first + 1.
    char number[32] = {};
    Manager().FormatPanoramaNumber(number, sizeof number);
    const int first = std::stoi(number);
    Click(CMosaicMakerDlg::kMake);
    Click(CMosaicMakerDlg::kMake);
    CImageDoc* one = FindImageDoc(("Grivelle " + std::to_string(first)).c_str());
    CImageDoc* two = FindImageDoc(("Grivelle " + std::to_string(first + 1)).c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    Image* made = one->GetImage();
    ASSERT_NE(made, nullptr);
    Image* base = m_dialog->MakeBackground(0);
    ASSERT_NE(base, nullptr);
    // The made width is the base width divided by the foreground scale, and the height follows the
    // pane's aspect; both are cut to int, not rounded.
    const int W = static_cast<int>(base->GetWidth() / m_pane->GetForegroundScale());
    EXPECT_EQ(made->GetWidth(), W);
    EXPECT_EQ(made->GetHeight(), static_cast<int>(W / m_pane->GetAspect()));

    // A black background: the result's first byte is 1 wherever the base is not.
    m_pane->SetBackgroundColour(RGB(0, 0, 0));
    // The output has the made image's size, and RenderTo fills it from the pane's background and
    // the given base.
    auto* output = new Image(made->GetWidth(), made->GetHeight(), 3);
    m_pane->RenderTo(output, base);
    int background = 0, foreground = 0;
    for (int y = 0; y < output->GetHeight(); ++y)
        for (int x = 0; x < output->GetWidth(); ++x) {
            const uint8_t* p = Pixel(output, x, y);
            // A first byte of 0 would read as no data, so black is written with its first byte
            // raised to 1 and the other two bytes 0.
            ASSERT_NE(p[0], 0) << x << "," << y << " reads as no data";
            if (p[0] == 1) {
                ++background;
                ASSERT_EQ(p[1], 0);
                ASSERT_EQ(p[2], 0);
            } else {
                ++foreground;
            }
        }
    EXPECT_GT(background, 0);
    // Every pixel that is not this raised black counts as foreground, and there must be exactly
    // one per base pixel.
    EXPECT_EQ(foreground, base->GetWidth() * base->GetHeight()) << "the whole base is copied 1:1";
    ReleaseImage(output);
    ReleaseImage(base);
}

TEST_F(MosaicMakerTest, AWiderPaneRemakesTheForegroundAndANarrowerOneShrinksIt)
{
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    // drawn is the foreground's on-screen width: the scale times the client width.
    const double drawn = m_pane->GetForegroundScale() * w;
    RECT r{};
    m_pane->GetWindowRect(&r);
    // frameW and frameH are the border sizes, added so that SetWindowPos yields a client area 700
    // (later 200) wide at the same height.
    const int frameW = (r.right - r.left) - w, frameH = (r.bottom - r.top) - h;
    // Twice as wide or more: a new base image at the new width, drawn as before.
    m_pane->SetWindowPos(nullptr, 0, 0, 700 + frameW, h + frameH, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(m_pane->GetForeground()->GetWidth(), 700);
    // The map is zoomed by old width / new width: the picture keeps its drawn size.
    EXPECT_NEAR(m_pane->GetForegroundScale() * 700, drawn / (w - 1) * 699.0 * w / 700, 1e-6);
    ASSERT_NE(m_pane->GetScreenImage(), nullptr);
    EXPECT_EQ(m_pane->GetScreenImage()->GetWidth(), 700);
    // Narrower than the drawn foreground: it is zoomed to fit and kept inside.
    m_pane->SetWindowPos(nullptr, 0, 0, 200 + frameW, h + frameH, SWP_NOMOVE | SWP_NOZORDER);
    // At 200 pixels the pane is narrower, so the 700-wide base image is kept but scaled to at most
    // 1 and placed with its left edge not negative. The screen image follows the client width.
    EXPECT_EQ(m_pane->GetForeground()->GetWidth(), 700) << "only a wider pane remakes it";
    EXPECT_LE(m_pane->GetForegroundScale(), 1.0 + 1e-9);
    double left = 0;
    m_pane->GetForegroundMap()->MapPoint(0, 0, &left, nullptr);
    EXPECT_GE(left, -1e-9);
    EXPECT_EQ(m_pane->GetScreenImage()->GetWidth(), 200);
}

TEST_F(MosaicMakerTest, APictureBackgroundFollowsItsMapOnScreenAndInTheRender)
{
    // A 400 x 300 pattern; the test keeps its own reference and releases it at the end.
    Image* picture = testkit::MakePatternImage(400, 300, 3);
    m_pane->SetBackgroundImage(picture);
    int w = 0, h = 0;
    m_pane->GetClientSize(w, h);
    Image* screen = m_pane->GetScreenImage();
    ASSERT_NE(screen, nullptr);
    // The band above the fitted foreground shows the picture where it lies.
    const int band = (h - m_pane->GetForeground()->GetHeight()) / 2;
    ASSERT_GT(band, 3);
    auto same = [](const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    // With the background map untouched, screen (17, 2) equals picture (17, 2).
    EXPECT_TRUE(same(Pixel(screen, 17, 2), Pixel(picture, 17, 2)));
    // A shifted (still unscaled) map places the picture by whole pixels.
    m_dialog->GetBackgroundMap()->Shift(5, 1);
    // The test reads the earlier screen pointer again afterwards, so Compose must redraw into that
    // same image.
    m_pane->Compose();
    // Shifted by (5, 1), screen pixel (x, 2) shows picture pixel (x - 5, 1).
    for (int x : {5, 60, 200})
        EXPECT_TRUE(same(Pixel(screen, x, 2), Pixel(picture, x - 5, 1))) << x;

    // Rendering at twice the client size zooms the picture by two.
    Image* base = m_dialog->MakeBackground(0);
    auto* output = new Image(2 * w, 2 * h, 3);
    m_pane->RenderTo(output, base);
    // The reference is built separately: the same shift followed by a zoom of two, mapped straight
    // from the picture into an image of the render size.
    PSMap expectedMap;
    expectedMap.Shift(5, 1);
    expectedMap.Zoom(2, 2);
    auto* expected = new Image(2 * w, 2 * h, 3);
    ASSERT_TRUE(expectedMap.MapImage(picture, expected));
    for (int x : {10, 11, 150, 401})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Pixel(output, x, 3)[c], Pixel(expected, x, 3)[c]) << x;
    ReleaseImage(expected);
    ReleaseImage(output);
    ReleaseImage(base);
    ReleaseImage(picture);
}

TEST_F(MosaicMakerTest, DoneAndCancelRemoveTheGrid)
{
    // Done (IDOK) removes the layout from the view. The mosaic command then builds a new layout
    // and dialog, and Cancel removes that one too.
    Click(IDOK);
    EXPECT_EQ(m_view->GetMosaicLayout(), nullptr);
    Command(m_view, CRectMapView::kMosaicCommand);
    MosaicLayout* again = m_view->GetMosaicLayout();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->GetMakerDialog(), nullptr);
    win::user::ClickControl(again->GetMakerDialog()->GetDlgItem(IDCANCEL));
    EXPECT_EQ(m_view->GetMosaicLayout(), nullptr);
}

}  // namespace
