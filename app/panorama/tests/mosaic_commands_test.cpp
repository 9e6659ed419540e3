// The panorama view's own commands: the quarter-turn picture against
// ImageMagick, the enabling of the publishing commands, their hand-over to
// the manager, the grid dragged with the mouse, the refusal of an empty data
// area, and the preview pane's pixels over a real panorama.
#include "app/panorama/tests/mosaic_fixture.h"

#include "app/camera/app_config.h"
#include "app/panorama/quicktime_save_dlg.h"
#include "app/publish/small_dialogs.h"
#include "app/publish/web_page_dlg.h"
#include "app/shell/main_frame.h"
#include "app/tests/tessiv_double.h"
#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "core/file_records.h"
#include "platform/imgcore/ps_map.h"
#include "platform/win/window/cmd_target.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/shell.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Fixture for the panorama view's commands; its Mouse helper turns a point in data pixels into the
// client point the view receives.
class MosaicCommandsTest : public MosaicTest {
protected:
    // A mouse message at a point of the view given in data pixels.
    static void Mouse(CRectMapView* view, UINT message, int x, int y)
    {
        // Data pixel to client point: scale by the current zoom, truncate, add the view's offset,
        // then subtract the scroll position. At zoom 1 with no offset or scroll, data (498, y)
        // arrives as client (498, y).
        int ox = 0, oy = 0;
        view->GetOffset(ox, oy);
        float zx = 1.0f, zy = 1.0f;
        view->GetCurrentZoom(zx, zy);
        const CPoint scroll = view->GetScrollPosition();
        const int cx = static_cast<int>(x * zx) + ox - scroll.x, cy = static_cast<int>(y * zy) + oy - scroll.y;
        // Down and move messages carry MK_LBUTTON, so the view sees the button held while
        // dragging; the button-up message carries no key flags. MAKELPARAM keeps only the low 16
        // bits of each coordinate.
        view->SendMessage(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                          MAKELPARAM(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy)));
    }
};

TEST_F(MosaicCommandsTest, QuarterTurnOfTheSelectionEqualsImageMagick)
{
    // ImageMagick's convert gives the reference picture for the turned selection.
    ASSERT_TRUE(testkit::RequireTool("convert"));
    CRectMapView* view = Open(MakeCodedMap(1000));
    ASSERT_NE(view, nullptr);
    Image* screen = view->GetScreen();
    ASSERT_NE(screen, nullptr);
    // Right and bottom are inclusive, so the width is 399 - 100 + 1 = 300 and the height is 149 -
    // 50 + 1 = 100.
    const RECT selection{100, 50, 399, 149};  // 300 x 100, corners included
    view->SetSelectionRect(&selection);
    // The view keeps the inclusive right edge as given, rather than widening it by one.
    ASSERT_EQ(view->GetSelectionRect()->right, 399);

    char number[32] = {};
    // The number is read before the command so that the new document's title can be predicted.
    Manager().FormatPanoramaNumber(number, sizeof number);
    const std::string name = std::string("Rotated Image ") + number;
    Command(view, CRectMapView::kRotatedImageCommand);
    CImageDoc* doc = FindImageDoc(name.c_str());
    ASSERT_NE(doc, nullptr) << name;
    Image* turned = doc->GetImage();
    ASSERT_NE(turned, nullptr);
    // The 300 x 100 selection turned a quarter comes out 100 wide and 300 high.
    ASSERT_EQ(turned->GetWidth(), 100);
    ASSERT_EQ(turned->GetHeight(), 300);
    // The top-left pixel is the selection's top-right pixel.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Pixel(turned, 0, 0)[c], Pixel(screen, 399, 50)[c]);

    testkit::TempDir dir;
    auto* part = new Image(300, 100, 3);
    // Copies the same inclusive ranges (x 100..399, then y 50..149) into the origin of a 300 x 100
    // image, which convert then turns with -rotate -90.
    screen->CopyDataTo(100, 399, 50, 149, part, 0, 0);
    ASSERT_TRUE(testkit::WritePnm(*part, dir.file("selection.ppm")));
    ReleaseImage(part);
    // The paths are single-quoted so that the shell passes the temporary directory's path as one
    // word.
    const auto run = testkit::Run("convert '" + dir.file("selection.ppm") + "' -rotate -90 '" + dir.file("turned.ppm") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    Image* expected = testkit::ReadPnm(dir.file("turned.ppm"));
    ASSERT_NE(expected, nullptr);
    // The whole turned image must match convert's output pixel for pixel.
    EXPECT_TRUE(testkit::SamePixels(*turned, *expected));
    ReleaseImage(expected);

    // The next one takes the next number.
    Command(view, CRectMapView::kRotatedImageCommand);
    // A second command takes the panorama number plus one, so each rotated image advances the
    // number.
    EXPECT_NE(FindImageDoc((std::string("Rotated Image ") + std::to_string(std::stoi(number) + 1)).c_str()), nullptr);
}

TEST_F(MosaicCommandsTest, WebTourIsAlwaysEnabledTheOthersOnFinalMapsOnly)
{
    CRectMapView* view = Open(MakeCodedMap(400), false);
    ASSERT_NE(view, nullptr);
    for (bool final : {false, true}) {
        // Sends the notification first with 0, then with 1; the first group of commands must
        // follow that value.
        m_map->NotifyViewers(10008, final ? 1 : 0);
        for (UINT id : {32889u, 33138u, 32800u, 33113u, 33135u, 33111u}) {
            const win::CommandState state = win::QueryCommandState(view, id);
            // updateHandler shows that the view's own update handler decided the state, rather
            // than a default.
            ASSERT_TRUE(state.updateHandler) << id;
            EXPECT_EQ(state.enabled, final) << id;
        }
        // These stay enabled whatever the notification says; 33154 and 33134 are the web tour from
        // the menu and from the toolbar.
        for (UINT id : {33154u, 33134u, 59001u}) {
            const win::CommandState state = win::QueryCommandState(view, id);
            ASSERT_TRUE(state.updateHandler) << id;
            EXPECT_TRUE(state.enabled) << id;
        }
    }
}

int WriteNoMovie(Image**, RECT*, QUORVANE_FileInfo*)
{
    return 0;
}

// Each publishing command hands this view to the manager: unsaved, each
// answers "save first"; saved, each works on this view's panorama while
// another, unsaved panorama lies in front.
TEST_F(MosaicCommandsTest, PublishingCommandsReachTheManagerWithThisView)
{
    // The other panorama is opened first; it is brought to the front later to show that commands
    // use the view they are sent to.
    CRectMapView* other = Open(MakeCodedMap(300));
    ASSERT_NE(other, nullptr);
    CRectMapView* view = Open(MakeCodedMap(400));
    ASSERT_NE(view, nullptr);
    // Counts the message boxes expected so far; each refused command must add exactly one.
    size_t asked = 0;
    for (UINT id : {33113u, 33154u, 33134u, 33111u}) {
        // The expected message box is answered with OK.
        Prompter().ExpectMessageBox("Please save panorama first.", IDOK);
        Command(view, id);
        EXPECT_EQ(Prompter().MessageBoxes().size(), ++asked) << id;
    }
    // The QuickTime tour page needs a movie this view has saved.
    Prompter().ExpectMessageBox("Please save to QuickTime format file first.", IDOK);
    Command(view, 33135);
    EXPECT_EQ(Prompter().MessageBoxes().size(), ++asked);

    const std::string pano = "/saved/this pano.jpg";
    // Giving the map a name makes the panorama count as saved for the commands that follow.
    m_map->SetName(pano.c_str());
    other->MoveToFront();
    // The other view is now first in the view list, so a command that took the front view would
    // act on the wrong panorama.
    ASSERT_EQ(CRectMapView::Views().GetData(0), static_cast<void*>(other));

    // Screen saver: the hand-over file names this panorama, the saver's
    // configuration is started.
    struct Restore {
        std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ~Restore()
        {
            CRectMapView::SetMovieWriter(nullptr);
            CMainFrame::SetTessivFactory(nullptr);
            if (tmp.empty())
                unsetenv("TMPDIR");
            else
                setenv("TMPDIR", tmp.c_str(), 1);
        }
    } restore;
    const std::string temp = Home().file("t/tmp/");
    std::filesystem::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    Manager().GetConfig()->screenSaverHint = 0;
    // Clears earlier requests so that only what this command starts is counted.
    win::ClearShellRequests();
    Command(view, 33113);
    // The hand-over file in TMPDIR holds this panorama's path followed by a newline.
    EXPECT_EQ(testkit::ReadText(temp + "quorvanealbum.txt"), pano + "\n");
    const auto started = win::ShellRequests();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].file, "\\Drowsel.exe");
    EXPECT_EQ(started[0].parameters, "c");

    // The command opens the dialog of `templateId`, whose control shows `file`.
    const auto opensDialogOn = [&](UINT command, UINT templateId, UINT control, const std::string& file) {
        bool opened = false;
        Prompter().ExpectDialog(templateId, [&](CDialog& d) {
            opened = true;
            EXPECT_EQ(d.GetDlgItem(control)->GetWindowText(), file) << command;
            d.EndDialog(IDCANCEL);
        });
        Command(view, command);
        EXPECT_TRUE(opened) << command;
    };

    // E-mail: the dialog shows this panorama.
    opensDialogOn(33111, CEmailPanoramaDlg::kTemplateId, CEmailPanoramaDlg::kPanoramaText, pano);

    // Web tour, from the menu and from the toolbar: the tour maker opens.
    CMainFrame::SetTessivFactory(&TessivDouble::Create);
    for (UINT id : {33154u, 33134u}) {
        // The record is reset for each command so that each must open the tour maker once.
        TessivDouble::Record() = TessivRecord{};
        Command(view, id);
        EXPECT_EQ(TessivDouble::Record().opened, 1) << id;
        EXPECT_EQ(TessivDouble::Record().parent, &Main()) << id;
        // Releases the tour maker so that the next command opens it anew instead of reusing it.
        Main().ReleaseTourMaker();
    }

    // QuickTime tour: the page dialog opens on the movie this view saved.
    CRectMapView::SetMovieWriter(&WriteNoMovie);
    // 0..383 by 0..150 inclusive is 384 x 151, the same sizes passed to SetSource along with 400,
    // the width of this view's map.
    const RECT selection{0, 0, 383, 150};
    view->SetSelectionRect(&selection);
    const std::string movie = Home().file("hall.mov");
    CQuickTimeSaveDlg save;
    save.SetSource(384, 151, 400);
    save.SetFileName(movie.c_str());
    // With the do-nothing writer in place, the save still records the file as this view's save
    // path.
    view->SaveQuickTimeMovie(&save, true);
    ASSERT_EQ(view->GetSavePath(), movie);
    // The tour page dialog must show the saved movie's path.
    opensDialogOn(33135, CWebPageDlg::kTemplateId, CWebPageDlg::kPanoramaEdit, movie);
    // The saved cases raise no box beyond the five refusals counted above.
    EXPECT_EQ(Prompter().MessageBoxes().size(), asked) << "no further message";
}

TEST_F(MosaicCommandsTest, ViewInViewerOpensThisPanoramasFileInTheViewerProgram)
{
    CRectMapView* view = Open(MakeCodedMap(400));
    ASSERT_NE(view, nullptr);
    // Headless, the shell only records what it was asked to start.
    win::ClearShellRequests();
    // Refusal for an unsaved panorama: one message and no program started.
    Prompter().ExpectMessageBox("Please first save panorama to .jpg or .tif file format.", IDOK);
    Command(view, 32800);
    EXPECT_EQ(Prompter().MessageBoxes().size(), 1u) << "an unsaved panorama is not shown";
    EXPECT_TRUE(win::ShellRequests().empty());

    // The expected viewer path, built the same way the command is expected to build it.
    const std::string viewer = win::ProgramPath(CFendrakeApp::GetProgramDir() + "\\Vistrel.exe");
    struct Case {
        const char* name;
        std::string file;
        std::string parameters;
    };
    // Still pictures go to the viewer with the path quoted, which keeps "pano one" as one
    // parameter; a .mov file is opened itself with no parameters.
    const Case cases[] = {
        {"/saved/pano one.jpg", viewer, "\"/saved/pano one.jpg\""},
        {"/saved/pano.tif", viewer, "\"/saved/pano.tif\""},
        {"/saved/pano.mov", "/saved/pano.mov", ""},  // a movie goes to its own player
    };
    for (const Case& c : cases) {
        win::ClearShellRequests();
        m_map->SetName(c.name);
        Command(view, 32800);
        const auto asked = win::ShellRequests();
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0].verb, "open") << c.name;
        EXPECT_EQ(asked[0].file, c.file) << c.name;
        EXPECT_EQ(asked[0].parameters, c.parameters) << c.name;
        EXPECT_EQ(asked[0].show, SW_SHOWNORMAL) << c.name;
    }
    // Only the first, unsaved attempt showed a message.
    EXPECT_EQ(Prompter().MessageBoxes().size(), 1u) << "no further message";
}

TEST_F(MosaicCommandsTest, AnEmptyDataAreaMakesNoMosaic)
{
    CRectMapView* view = Open(MakeCodedMap(400));
    ASSERT_NE(view, nullptr);
    // Equal start and end rows leave a data area zero rows high, which SetDataSize refuses, so no
    // layout is kept.
    m_map->m_yEnd = m_map->m_yStart;
    LogCapture log;
    Command(view, CRectMapView::kMosaicCommand);
    EXPECT_EQ(view->GetMosaicLayout(), nullptr);
    EXPECT_TRUE(log.contains("ERROR MosaicLayout::SetDataSize")) << log.text();
}

TEST_F(MosaicCommandsTest, TheViewHandsItsMouseToTheGrid)
{
    CRectMapView* view = StartMosaic(1000);
    ASSERT_NE(view, nullptr);
    MosaicLayout* layout = view->GetMosaicLayout();
    ASSERT_NE(layout, nullptr);
    // Midway between the sky and ground rows no line is within reach, so a press there can hit
    // only a boundary.
    const int y = (layout->GetSkyRow() + layout->GetGroundRow()) / 2;
    // Boundary 3 dragged far right stops one pixel left of boundary 4.
    Mouse(view, WM_LBUTTONDOWN, 498, y);
    Mouse(view, WM_MOUSEMOVE, 700, y);
    Mouse(view, WM_MOUSEMOVE, 900, y);
    Mouse(view, WM_LBUTTONUP, 900, y);
    // The drag toward column 900 clamps at 664 - 1 = 663, and boundary 4 stays put.
    EXPECT_EQ(layout->GetBoundary(3), 663);
    EXPECT_EQ(layout->GetBoundary(4), 664);
    // The sky line dragged down stops above the ground line.
    const int ground = layout->GetGroundRow();
    // Pressing on the sky row hits the sky line; the release comes without a move, and the drag
    // still applies and clamps to ground - 1.
    Mouse(view, WM_LBUTTONDOWN, 250, layout->GetSkyRow());
    Mouse(view, WM_LBUTTONUP, 250, ground + 40);
    EXPECT_EQ(layout->GetSkyRow(), ground - 1);
    // A press on nothing drags nothing.
    Mouse(view, WM_LBUTTONDOWN, 80, y);
    Mouse(view, WM_LBUTTONUP, 300, y);
    EXPECT_EQ(layout->GetBoundary(0), 0);
    EXPECT_EQ(layout->GetBoundary(1), 166);
}

TEST_F(MosaicCommandsTest, TheViewDrawsTheGridUntilItIsRemoved)
{
    CRectMapView* view = StartMosaic(1000);
    ASSERT_NE(view, nullptr);
    MosaicLayout* layout = view->GetMosaicLayout();
    ASSERT_NE(layout, nullptr);
    const int sky = layout->GetSkyRow(), ground = layout->GetGroundRow();
    // Red pixels (B, G, R = 0, 0, 255) down the column of boundary 1; the
    // coded panorama never holds a sample of 255.
    auto redInColumn = [&]() {
        win::PaintAll();
        RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(view->m_hWnd));
        if (!shown) return -1;
        int ox = 0, oy = 0;
        view->GetOffset(ox, oy);
        float zx = 1.0f, zy = 1.0f;
        view->GetCurrentZoom(zx, zy);
        const CPoint scroll = view->GetScrollPosition();
        // Client column of boundary 1 (data column 166) after zoom, offset and scroll, as in
        // Mouse.
        const int x = static_cast<int>(166 * zx) + ox - scroll.x;
        // One row inside the sky line and one row inside the ground line, so that the red lines
        // themselves are not counted.
        const int top = static_cast<int>(sky * zy) + oy - scroll.y + 1;
        const int bottom = static_cast<int>(ground * zy) + oy - scroll.y - 1;
        int red = 0;
        // Clamped to the captured rows so that a scrolled view never reads outside the image.
        for (int y = std::max(0, top); y < std::min(bottom, shown->GetHeight()); ++y) {
            const uint8_t* p = Pixel(shown.get(), x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 255) ++red;
        }
        return red;
    };
    // The line is dotted, so only some rows are red; more than 10 shows that it was drawn.
    EXPECT_GT(redInColumn(), 10);
    view->RemoveMosaicLayout();
    EXPECT_EQ(view->GetMosaicLayout(), nullptr);
    EXPECT_EQ(redInColumn(), 0) << "removing the grid repaints the view";
}

TEST_F(MosaicCommandsTest, PreviewPanePixelsOverARealPanorama)
{
    // Needs the sample panorama from the test data and convert to scale it.
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    const std::string pano = dir.file("pano.ppm");
    // The ! makes convert produce exactly 800 x 400, ignoring the aspect ratio.
    const auto run = testkit::Run("convert '" +
                                  testkit::TestData("huginsample-durlach/durlach_saumarkt_equirect.jpg").string() +
                                  "' -resize 800x400! '" + pano + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    Image* image = testkit::ReadPnm(pano);
    ASSERT_NE(image, nullptr);
    auto* map = new WorldMap();
    ASSERT_TRUE(map->TransferFromImage(image, 800, 0, 0, 0));
    ReleaseImage(image);
    CRectMapView* view = Open(map);
    ASSERT_NE(view, nullptr);
    Command(view, CRectMapView::kMosaicCommand);
    MosaicLayout* layout = view->GetMosaicLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetDataWidth(), 800);
    // 37 percent is the resolution the layout picks for data 800 columns wide.
    EXPECT_EQ(layout->GetResolutionPercent(), 37);
    CMosaicMakerDlg* dialog = layout->GetMakerDialog();
    ASSERT_NE(dialog, nullptr);
    CMosaicPreviewPane* pane = dialog->GetPane();
    ASSERT_NE(pane, nullptr);
    pane->SetBackgroundColour(RGB(10, 200, 30));
    win::PaintAll();
    RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(pane->m_hWnd));  // B, G, R
    ASSERT_TRUE(shown);
    int w = 0, h = 0;
    pane->GetClientSize(w, h);
    ASSERT_EQ(shown->GetWidth(), w);
    ASSERT_EQ(shown->GetHeight(), h);

    // What the pane should show: the layout's base image at the pane's width
    // through the foreground map, the colour where it leaves no data.
    RefPtr<Image> base = RefPtr<Image>::adopt(layout->MakeBackground(w));
    ASSERT_TRUE(base);
    auto* expected = new Image(w, h, 3);
    ASSERT_TRUE(pane->GetForegroundMap()->MapImage(base.get(), expected));
    int foreground = 0, background = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* e = Pixel(expected, x, y);
            const uint8_t* s = Pixel(shown.get(), x, y);
            if (e[0] != 0) {
                ++foreground;
                // Foreground pixels may differ by at most 1 per channel from the mapped base
                // image.
                for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(s[c] - e[c]), 1) << x << "," << y << " channel " << c;
            } else {
                ++background;
                ASSERT_EQ(s[0], 30) << x << "," << y;
                ASSERT_EQ(s[1], 200) << x << "," << y;
                ASSERT_EQ(s[2], 10) << x << "," << y;
            }
        }
    ReleaseImage(expected);
    // 800 x 400 at 37 % is 296 x 148, drawn 320 wide and 160 high, centred.
    EXPECT_EQ(base->GetHeight(), 160);
    EXPECT_EQ(foreground, w * 160);
    EXPECT_EQ(background, w * (h - 160));
    // The first foreground row shows the base image's left part (blue 255), and the row above it
    // still shows the background green.
    EXPECT_EQ(Pixel(shown.get(), 0, (h - 160) / 2)[0], 255) << "the foreground starts below the band";
    EXPECT_EQ(Pixel(shown.get(), 0, (h - 160) / 2 - 1)[1], 200);
    // At the right edge, in the middle row, the base image's darker right third shows 128.
    EXPECT_EQ(Pixel(shown.get(), w - 1, h / 2)[0], 128) << "the darker right third";
}

}  // namespace
