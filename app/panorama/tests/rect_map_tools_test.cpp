// The panorama view's tools driven by window messages: crop selection on a
// full circle, rolling, the leveling ruler (compared with matrix products
// written out here), the perspective region and picture, zoom steps, the
// print layout and the clipboard.
#include "app/panorama/rect_map_tools.h"
#include "app/panorama/rect_map_view.h"
#include "app/views/image_size_dlg.h"

#include "app/manager/tool_state.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/presented_capture.h"
#include "app/tests/full_world_map.h"
#include "app/tests/panorama_app_test.h"
#include "app/views/image_doc.h"
#include "app/manager/image_loaders.h"
#include "app/views/image_windows.h"
#include "app/dialogs/web_print_upload_dlg.h"
#include "worldmap/bmp_cell.h"
#include "worldmap/bmp_layer.h"
#include "imaging/image.h"
#include "platform/mapproj/rect_img_rs.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/controls/controls.h"
#include "platform/xformkit/transform_euler.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/window/menu.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"
#include "viewkit/printing.h"
#include "worldmap/world_map.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Full turn in radians. Every angle below is a pixel count times this over the picture width, so
// 160 columns make one turn and one column is 2pi / 160 ≈ 0.0393 rad.
constexpr double kTwoPi = 6.283185307179586;

// Gives each map cell a fixed value, 1 + (37 row + 11 column + 101 channel) mod 251. The result is
// always in 1..251 and never 0, so a 0 byte read back can only be a blanked pixel. Example: row
// 40, column 0, channel 0 gives 1 + 1480 mod 251 = 1 + 225 = 226.
uint8_t Code(int row, int column, int channel)
{
    return static_cast<uint8_t>(1 + (row * 37 + column * 11 + channel * 101) % 251);
}

// Builds a full world map in which every pixel is Code of its row, column and channel, so any
// pixel read back tells where it came from. The default of 160 columns is the width all the worked
// numbers below assume.
WorldMap* MakeCodedMap(int width = 160, int channels = 3)
{
    return MakeFullWorldMap(width, channels, [&](int r, int i, int c) { return Code(r, i, c); });
}

// Copies only width × channels bytes of each row and drops any row padding. Two images then
// compare equal by pixel content even when their row strides differ.
std::vector<uint8_t> Bytes(const Image* image)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < image->GetHeight(); ++y) {
        const uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        out.insert(out.end(), row, row + static_cast<size_t>(image->GetWidth()) * image->GetChannels());
    }
    return out;
}

// ---- An independent rotation algebra: Rodrigues' formula and plain products.
using Mat = std::array<double, 9>;

// Turns a rotation vector into a row-major 3 × 3 matrix by Rodrigues' formula. The vector's length
// is the angle and its direction is the axis. The zero vector returns the identity before any
// division by the length. Example: (0, 0, pi/2) gives rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a
// quarter turn about z.
Mat FromVector(const double v[3])
{
    const double t = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    Mat m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (t == 0) return m;
    const double x = v[0] / t, y = v[1] / t, z = v[2] / t, c = std::cos(t), s = std::sin(t), C = 1 - c;
    m = {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
         y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
    return m;
}

// Plain row-by-column product a·b of row-major matrices. The leveling test puts each new step on
// the right of the running product.
Mat Times(const Mat& a, const Mat& b)
{
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return c;
}

// Inverse of FromVector. The angle comes from the trace, since (trace - 1) / 2 = cos t; this is
// clamped into [-1, 1] so rounding cannot push acos out of its domain. The axis comes from the
// antisymmetric part scaled by t / (2 sin t). For the quarter turn above, the trace is 1, so t =
// pi/2 and k = pi/4; m[3] - m[1] = 2 then returns (0, 0, pi/2).
std::array<double, 3> ToVector(const Mat& m)
{
    const double t = std::acos(std::clamp((m[0] + m[4] + m[8] - 1) / 2, -1.0, 1.0));
    // Below 1e-12 the rotation counts as none, and the zero vector is returned instead of dividing
    // by sin t ≈ 0.
    if (t < 1e-12) return {0, 0, 0};
    const double k = t / (2 * std::sin(t));
    return {k * (m[7] - m[5]), k * (m[2] - m[6]), k * (m[3] - m[1])};
}

// Fixture that adds a view opener and helpers for mouse drags and commands. It keeps the last
// opened map so a test can send viewer events to it or change its shown column range.
class PanoramaToolsTest : public PanoramaAppTest {
protected:
    // Announce runs only when a window opened. It receives whether the map is final rather than a
    // preview and whether it covers the full circle. m_map is set even if the window fails to
    // open.
    CRectMapView* Open(WorldMap* map, bool final, bool fullCircle)
    {
        m_map = map;
        CRectMapView* view = OpenWindow(map);
        if (view) Announce(map, final, fullCircle);
        return view;
    }

    // Presses at the first point, moves through each later point with the button held, and
    // releases at the last point. Extra flags such as MK_SHIFT ride on every message; MK_LBUTTON
    // is left off only on the release. A single point presses and releases in place.
    static void Drag(CRectMapView* view, std::vector<POINT> points, UINT flags = 0)
    {
        Mouse(view, WM_LBUTTONDOWN, points.front().x, points.front().y, flags | MK_LBUTTON);
        for (size_t i = 1; i < points.size(); ++i) Mouse(view, WM_MOUSEMOVE, points[i].x, points[i].y, flags | MK_LBUTTON);
        Mouse(view, WM_LBUTTONUP, points.back().x, points.back().y, flags);
    }
    // Sends WM_COMMAND with the id as wParam and a zero lParam, the way a menu choice arrives.
    static void Command(CRectMapView* view, UINT id) { view->SendMessage(WM_COMMAND, id, 0); }

    // Last map given to Open. Tests call NotifyViewers on it or edit its column range through it.
    WorldMap* m_map = nullptr;
};

}  // namespace

// ---- Crop --------------------------------------------------------------------------------

TEST_F(PanoramaToolsTest, FullCircleCropSelectionSpansTheWidthUnlessShiftWasHeld)
{
    // Opens a final, full-circle map, where a plain crop drag covers the whole width.
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    // Reference bytes for the byte-for-byte check after cropping twice.
    const std::vector<uint8_t> original = Bytes(view->GetScreen());
    Command(view, CRectMapView::kSelectCropCommand);
    ASSERT_EQ(GetCurrentTool(), 33001);

    struct Case {
        const char* what;
        UINT flags;
        RECT want;
        bool free;
    };
    // Every case drags from (80, 30) to (100, 50). With no modifier, the full-circle selection
    // stretches to columns 0..159 and keeps rows 30..50. With Shift or Ctrl it keeps the dragged
    // columns 80..100 and sets kFreeSelection.
    const Case cases[] = {
        {"plain drag from the middle", 0, RECT{0, 30, 159, 50}, false},
        {"with Shift", MK_SHIFT, RECT{80, 30, 100, 50}, true},
        {"with Ctrl", MK_CONTROL, RECT{80, 30, 100, 50}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mouse(view, WM_LBUTTONDBLCLK, 80, 40);  // no selection, bit 1 cleared
        EXPECT_FALSE(view->HasSelectionRect());
        EXPECT_EQ(view->GetStateBits() & CRectMapView::kFreeSelection, 0);
        // The double-click before the drag resets the state, so one case's free-selection bit
        // cannot carry into the next case.
        Drag(view, {{80, 30}, {90, 40}, {100, 50}}, c.flags);
        ASSERT_TRUE(view->HasSelectionRect());
        const RECT* s = view->GetSelectionRect();
        EXPECT_EQ(s->left, c.want.left);
        EXPECT_EQ(s->top, c.want.top);
        EXPECT_EQ(s->right, c.want.right);
        EXPECT_EQ(s->bottom, c.want.bottom);
        EXPECT_EQ((view->GetStateBits() & CRectMapView::kFreeSelection) != 0, c.free);
    }

    // On the full circle a corner handle does not reshape the selection.
    Mouse(view, WM_LBUTTONDBLCLK, 80, 40);
    // Makes a fresh full-width selection, 0..159 × 30..50. The next drag then presses on its
    // bottom-right corner (159, 50) and pulls toward (120, 70).
    Drag(view, {{80, 30}, {100, 50}});
    Drag(view, {{159, 50}, {120, 70}});
    const RECT* s = view->GetSelectionRect();
    EXPECT_EQ(s->left, 0);
    EXPECT_EQ(s->right, 159);
    EXPECT_EQ(s->bottom, 50);
    // The corner press must not start a rectangle-reshaping drag at all, not merely leave the
    // edges where they were.
    EXPECT_FALSE(view->IsInDragWndRectState());
    // The bottom edge handle still moves.
    Drag(view, {{80, 50}, {80, 60}});
    EXPECT_EQ(view->GetSelectionRect()->bottom, 60);

    // Crop and crop again: the full panorama byte for byte.
    Command(view, CRectMapView::kCropCommand);
    // The crop command sets the cropped mode bit while a selection of rows 30..60 exists.
    EXPECT_NE(view->GetMode() & CRectMapView::cropped, 0);
    const Image* screen = view->GetScreen();
    // Row 10 lies outside rows 30..60, so its first byte is 0, a value Code never produces. Row 40
    // still holds Code(40, 0, 0) = 226 at the same position. So the crop blanks what is outside
    // the selection rather than moving the picture.
    EXPECT_EQ(screen->GetData()[static_cast<size_t>(10) * screen->GetRowByte()], 0);  // row 10 lies outside
    EXPECT_EQ(screen->GetData()[static_cast<size_t>(40) * screen->GetRowByte()], Code(40, 0, 0));
    // A second crop command clears the bit and must restore every byte of the uncropped screen.
    Command(view, CRectMapView::kCropCommand);
    EXPECT_EQ(view->GetMode() & CRectMapView::cropped, 0);
    EXPECT_EQ(Bytes(view->GetScreen()), original);
}

// The panorama window's zoom is reachable from the main window: the View
// menu's Zoom popup holds the zoom commands and the main toolbar zoom in and
// out; chosen there they reach the active panorama window's view. Without a
// window to zoom they are disabled.
TEST_F(PanoramaToolsTest, TheZoomCommandsAreInTheMainMenuAndToolbarAndReachTheActiveView)
{
    // With no panorama window open, ChooseCommand reports this zoom command as not handled.
    EXPECT_FALSE(win::user::ChooseCommand(&Main(), 32802)) << "a zoom with nothing to zoom";
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    // Reads only the horizontal factor; the zoom-step test checks that x and y stay equal.
    auto zoom = [&] {
        float zx = 0, zy = 0;
        view->GetCurrentZoom(zx, zy);
        return zx;
    };

    // The menu: View holds every zoom command, in this order.
    CMenu* bar = Main().GetMenu();
    ASSERT_NE(bar, nullptr);
    // Finds a top-level popup by its exact text, ampersand included. It returns null for a null
    // menu or when no item matches.
    auto popup = [](CMenu* menu, const std::string& text) -> CMenu* {
        for (int i = 0; menu && i < menu->GetMenuItemCount(); ++i)
            if (menu->GetMenuString(static_cast<UINT>(i), MF_BYPOSITION) == text) return menu->GetSubMenu(i);
        return nullptr;
    };
    CMenu* viewMenu = popup(bar, "&View");
    ASSERT_NE(viewMenu, nullptr);
    // Items in View that are not one of these ten ids are skipped, so only the relative order of
    // the zoom commands is checked.
    const std::set<UINT> zoomCommands{32801, 32802, 32803, 32804, 32805, 32806, 32831, 32887, 32791, 32792};
    std::vector<UINT> ids;
    for (int i = 0; i < viewMenu->GetMenuItemCount(); ++i)
        if (UINT id = viewMenu->GetMenuItemID(i); zoomCommands.count(id)) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<UINT>{32801, 32802, 32803, 32804, 32805, 32806, 32831, 32887, 32791, 32792}));

    // Chosen in the main window, they zoom the panorama.
    const struct {
        UINT id;
        float zoom;
    } table[] = {{32801, 0.25f}, {32806, 2.0f},  {32802, 0.5f}, {32805, 1.5f}, {32803, 0.75f},
                 {32804, 1.0f},  {32791, 1.05f}, {32792, 1.0f}, {32792, 0.95f}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(win::user::ChooseCommand(&Main(), c.id));
        EXPECT_FLOAT_EQ(zoom(), c.zoom);
    }
    // 32887 opens the view's zoom dialog instead of setting a factor.
    EXPECT_TRUE(win::user::ChooseCommand(&Main(), 32887));
    EXPECT_NE(view->GetZoomDialog(), nullptr);

    // The main toolbar's zoom buttons, clicked.
    CToolBar& toolBar = Main().GetMainToolBar();
    // CommandToIndex returns a negative index for a button that is not on the bar, which the two
    // ASSERT_GE checks rule out.
    const int in = toolBar.CommandToIndex(32791), out = toolBar.CommandToIndex(32792);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // The table left the zoom at 0.95. Zoom in reaches 1.0 and then 1.05, and zoom out returns to
    // 1.0.
    win::user::ClickToolBarButton(toolBar, in);
    EXPECT_FLOAT_EQ(zoom(), 1.0f);
    win::user::ClickToolBarButton(toolBar, in);
    EXPECT_FLOAT_EQ(zoom(), 1.05f);
    win::user::ClickToolBarButton(toolBar, out);
    EXPECT_FLOAT_EQ(zoom(), 1.0f);
    EXPECT_EQ(win::user::HoverToolBarButton(toolBar, in), "Zoom in");
    EXPECT_EQ(win::user::HoverToolBarButton(toolBar, out), "Zoom out");
}

// An open zoom dialog follows the crop drag: it shows the dragged size while
// the button is held and takes the selection's size as its source size at
// the end; SetZoom closes it when it shows another zoom.
TEST_F(PanoramaToolsTest, ZoomDialogFollowsTheCropDragAndClosesOnAnotherZoom)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    Command(view, CRectMapView::kSelectCropCommand);
    // The dialog is opened before any drag, so its fields start from the unselected picture at
    // zoom 1.
    view->OpenZoomDialog();
    CImageSizeDlg* dialog = view->GetZoomDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_FLOAT_EQ(dialog->GetZoom(), 1.0f);
    // Joins the width and height edit texts as "WxH" to compare with the cases' strings.
    auto shown = [&] {
        return dialog->GetDlgItemText(CImageSizeDlg::kWidthEdit) + "x" + dialog->GetDlgItemText(CImageSizeDlg::kHeightEdit);
    };
    struct Case {
        const char* what;
        UINT flags;
        std::vector<POINT> moves;
        std::vector<std::string> shownWhileDragging;
        int sourceW, sourceH;
    };
    // Sizes count both ends. From (80, 30), a move to (90, 40) is 11 × 11 and a move to (100, 50)
    // is 21 × 21. On a full circle the width is always 160 columns, and the height is 45 - 30 + 1
    // = 16, then 60 - 30 + 1 = 31.
    const Case cases[] = {
        {"free rectangle (Shift)", MK_SHIFT, {{90, 40}, {100, 50}}, {"11x11", "21x21"}, 21, 21},
        {"full circle: the whole width", 0, {{90, 45}, {100, 60}}, {"160x16", "160x31"}, 160, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mouse(view, WM_LBUTTONDBLCLK, 80, 40);  // no selection
        Mouse(view, WM_LBUTTONDOWN, 80, 30, c.flags | MK_LBUTTON);
        for (size_t i = 0; i < c.moves.size(); ++i) {
            Mouse(view, WM_MOUSEMOVE, c.moves[i].x, c.moves[i].y, c.flags | MK_LBUTTON);
            EXPECT_EQ(shown(), c.shownWhileDragging[i]) << i;
        }
        // The source size is not touched while dragging.
        int w = 0, h = 0;
        // Read while the button is still down, to compare with the value after the release.
        dialog->GetSourceSize(w, h);
        const int beforeW = w, beforeH = h;
        Mouse(view, WM_LBUTTONUP, c.moves.back().x, c.moves.back().y, c.flags);
        dialog->GetSourceSize(w, h);
        EXPECT_EQ(w, c.sourceW);
        EXPECT_EQ(h, c.sourceH);
        EXPECT_TRUE(w != beforeW || h != beforeH);
        EXPECT_EQ(shown(), std::to_string(c.sourceW) + "x" + std::to_string(c.sourceH));
    }

    // The dialog's own zoom comes back through SetZoom and keeps it open.
    auto* slider = dynamic_cast<CSliderCtrl*>(dialog->GetDlgItem(CImageSizeDlg::kSlider));
    ASSERT_NE(slider, nullptr);
    slider->SetPos(75);
    // The slider position 75 arrives as a TB_ENDTRACK scroll message with the slider's window
    // handle. The view is expected to take a zoom of 0.75 from it while the dialog stays open.
    dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
    float zx = 0, zy = 0;
    view->GetCurrentZoom(zx, zy);
    EXPECT_FLOAT_EQ(zx, 0.75f);
    EXPECT_EQ(view->GetZoomDialog(), dialog);
    // Another zoom from elsewhere closes it.
    const HWND hwnd = dialog->GetSafeHwnd();
    Command(view, 32804);  // "Zoom to 100 %"
    view->GetCurrentZoom(zx, zy);
    EXPECT_FLOAT_EQ(zx, 1.0f);
    EXPECT_EQ(view->GetZoomDialog(), nullptr);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(PanoramaToolsTest, CropToolIsRefusedOnAPreviewAndCommandsEnableOnFinalMapsOnly)
{
    // final is false: a preview of a full circle.
    CRectMapView* view = Open(MakeCodedMap(), false, true);
    ASSERT_NE(view, nullptr);
    SetCurrentTool(33000, 33001);
    // On a preview, this drag with 33001 current makes 33000 current again and leaves no
    // selection.
    Drag(view, {{80, 30}, {100, 50}});
    EXPECT_EQ(GetCurrentTool(), 33000);
    EXPECT_FALSE(view->HasSelectionRect());
    for (bool final : {false, true}) {
        // Event 10008 carries 1 or 0. Every listed command must have an update handler, and must
        // be enabled exactly when the argument was 1.
        m_map->NotifyViewers(10008, final ? 1 : 0);
        for (UINT id : {32794u, 32860u, 32861u, 32889u, 33138u, 32877u, 32873u, 33135u, 32800u, 33113u, 33111u}) {
            const win::CommandState state = win::QueryCommandState(view, id);
            ASSERT_TRUE(state.updateHandler) << id;
            EXPECT_EQ(state.enabled, final) << id;
        }
    }
}

// ---- Rolling -----------------------------------------------------------------------------

TEST_F(PanoramaToolsTest, RollingShiftsTheScreenLikeImageMagickAndAFullTurnRestoresIt)
{
    CRectMapView* view = Open(MakeCodedMap(), false, true);
    ASSERT_NE(view, nullptr);
    Command(view, CRectMapView::kRollCommand);
    ASSERT_NE(view->GetMode() & CRectMapView::rollTool, 0);
    const std::vector<uint8_t> original = Bytes(view->GetScreen());

    // By n then -n.
    Drag(view, {{120, 40}, {83, 40}});
    EXPECT_EQ(view->GetRollOffset(), 37);
    EXPECT_NE(Bytes(view->GetScreen()), original);
    Drag(view, {{83, 40}, {120, 40}});
    EXPECT_EQ(view->GetRollOffset(), 0);
    EXPECT_EQ(Bytes(view->GetScreen()), original);

    // The full width in two drags of four steps.
    Drag(view, {{150, 40}, {130, 40}, {110, 40}, {90, 40}, {70, 40}});
    Drag(view, {{150, 40}, {130, 40}, {110, 40}, {90, 40}, {70, 40}});
    EXPECT_EQ(view->GetRollOffset(), 0);
    EXPECT_EQ(Bytes(view->GetScreen()), original);

    // By 37 against ImageMagick's roll of the same picture.
    ASSERT_TRUE(testkit::RequireTool("convert"));
    testkit::TempDir dir;
    // The offset is 0 at this point, so before.ppm holds the unrolled picture.
    ASSERT_TRUE(testkit::WritePnm(*view->GetScreen(), dir.file("before.ppm")));
    Drag(view, {{120, 40}, {83, 40}});
    // ImageMagick's -roll -37+0 wraps the picture 37 columns to the left. That is what a roll
    // offset of 37 must produce, pixel for pixel.
    const auto rolled = testkit::Run("convert '" + dir.file("before.ppm") + "' -roll -37+0 '" + dir.file("rolled.ppm") + "'");
    ASSERT_EQ(rolled.status, 0) << rolled.output;
    Image* reference = testkit::ReadPnm(dir.file("rolled.ppm"));
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(testkit::SamePixels(*reference, *view->GetScreen()));
    ReleaseImage(reference);
}

// ---- Leveling ----------------------------------------------------------------------------

TEST_F(PanoramaToolsTest, LevelingDragsComposeLikeTheWrittenOutProducts)
{
    CRectMapView* view = Open(MakeCodedMap(), false, true);
    ASSERT_NE(view, nullptr);
    // Selecting kLevel must set the levelTool mode bit, and it puts the ruler on screen.
    view->SelectTool(CWorldMapView::kLevel);
    ASSERT_NE(view->GetMode() & CRectMapView::levelTool, 0);
    // W = 160, screen 160 x 81, equator row 40: the ruler centre is (80, 40),
    // half height 36; the azimuth is (ruler offset - column shift) 2pi / W.
    const CRectMapView::RulerGeometry g = view->GetRulerGeometry();
    ASSERT_EQ(g.centreX, 80);
    ASSERT_EQ(g.centreY, 40);
    ASSERT_EQ(g.halfHeight, 36);

    struct Step {
        const char* what;
        std::vector<POINT> drag;
        int rulerOffset;  // set before the drag
    };
    // Each step's ruler offset is set before the press. First step, if the column shift is 0: 5
    // pixels up at azimuth 0 give a vector of (0, -5 · 2pi / 160, 0) = (0, -0.196, 0). Second
    // step: the arms from the centre (80, 40) are (40, 0) and (40, 10). atan2(400, 1600) ≈ 0.245,
    // and a fifth of that is ≈ 0.049 rad.
    const Step steps[] = {
        {"tilt up on the ruler", {{80, 20}, {80, 15}}, 0},
        {"rotate clockwise", {{120, 40}, {120, 50}}, 0},
        {"tilt with the ruler moved", {{60, 60}, {60, 57}, {60, 52}}, 20},
        {"rotate back", {{10, 34}, {10, 25}, {15, 18}}, 20},
    };
    // Running product of every move's matrix. After each drag, the view's single stored rotation
    // vector must match it.
    Mat expected{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        view->SetRulerOffset(s.rulerOffset);
        // Hit code 1 marks the tilt handle. The moves are written out as tilt in that case and as
        // rotation otherwise; the next line then requires the other code to be 0.
        const bool tilt = view->RulerHitTest(s.drag[0].x, s.drag[0].y) == 1;
        ASSERT_EQ(view->RulerHitTest(s.drag[0].x, s.drag[0].y), tilt ? 1 : 0);
        Mouse(view, WM_LBUTTONDOWN, s.drag[0].x, s.drag[0].y, MK_LBUTTON);
        for (size_t i = 1; i < s.drag.size(); ++i) {
            // Each step turns the preview, which may move the picture's
            // columns and rows: the ruler is read before every move.
            const CRectMapView::RulerGeometry r = view->GetRulerGeometry();
            // The ruler column measured from the picture's current column shift, as an angle. With
            // offset 20 and no shift it is 20 · 2pi / 160 = pi/4.
            const double azimuth = (view->GetRulerOffset() - view->GetColumnShift()) * kTwoPi / 160;
            const POINT p = s.drag[i - 1], q = s.drag[i];
            double v[3] = {0, 0, 0};
            if (tilt) {
                // An upward move (q.y < p.y) gives a positive angle. The tilt axis lies in the x-y
                // plane, with components -sin and -cos of the azimuth.
                const double angle = (p.y - q.y) * kTwoPi / 160;
                v[0] = -std::sin(azimuth) * angle;
                v[1] = -std::cos(azimuth) * angle;
            } else {
                const double ax = p.x - r.centreX, ay = p.y - r.centreY, bx = q.x - r.centreX, by = q.y - r.centreY;
                // Signed angle swept round the ruler centre, from atan2 of the cross and dot
                // products of the two arms, damped to a fifth.
                const double a = 0.2 * std::atan2(ax * by - ay * bx, ax * bx + ay * by);
                v[0] = std::cos(azimuth) * -a;
                v[1] = -std::sin(azimuth) * -a;
            }
            // Multiplying on the right applies the new move after all earlier ones, the order the
            // view is expected to use.
            expected = Times(expected, FromVector(v));
            Mouse(view, WM_MOUSEMOVE, q.x, q.y, MK_LBUTTON);
        }
        Mouse(view, WM_LBUTTONUP, s.drag.back().x, s.drag.back().y);
        const auto want = ToVector(expected);
        // The 1e-5 tolerance absorbs the difference between the view's stored vector and this
        // double-precision product.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(view->GetLevelRotation()[k], want[k], 1e-5) << k;
        EXPECT_TRUE(view->HasLevelRotation());
    }
    // Event 10006 reports the same vector.
    float out[4] = {0, 0, 0, 0};
    // The event passes the address of a four-float buffer through its integer argument. The view
    // is expected to write 1.0 and then its rotation vector, compared exactly.
    m_map->NotifyViewers(10006, reinterpret_cast<std::uintptr_t>(out));
    EXPECT_EQ(out[0], 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k + 1], view->GetLevelRotation()[k]);

    // The arrow keys: Left / Right rotate by a third of a degree, Up / Down
    // tilt by one pixel, each composed after what is there.
    struct Key {
        UINT key;
        double rotate, tilt;  // radians about the ruler, pixels of tilt
    };
    // 0.0058177 rad is pi/540, a third of a degree. One pixel of tilt is 2pi / 160 ≈ 0.0393 rad.
    // VK_DOWN appears twice to check that a repeated key composes again rather than replacing the
    // last step.
    const Key keys[] = {{VK_LEFT, -0.0058177, 0}, {VK_RIGHT, 0.0058177, 0}, {VK_UP, 0, -1}, {VK_DOWN, 0, 1},
                        {VK_DOWN, 0, 1}};
    for (const Key& k : keys) {
        const double azimuth = (view->GetRulerOffset() - view->GetColumnShift()) * kTwoPi / 160;
        const double angle = k.tilt * kTwoPi / 160;
        // The drag formulas combined in one vector, with k.rotate in place of the drag's damped
        // angle. Only one of the two terms is nonzero for any key.
        const double v[3] = {std::cos(azimuth) * -k.rotate - std::sin(azimuth) * angle,
                             -std::sin(azimuth) * -k.rotate - std::cos(azimuth) * angle, 0};
        view->SendMessage(WM_KEYDOWN, k.key, 0);
        expected = Times(expected, FromVector(v));
        const auto want = ToVector(expected);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(view->GetLevelRotation()[i], want[i], 1e-5) << k.key;
    }

    // Reset leveling: no rotation and the unrotated picture again.
    view->SelectTool(CWorldMapView::kResetLeveling);
    EXPECT_FALSE(view->HasLevelRotation());
    const Image* screen = view->GetScreen();
    // The corners and the middle must again hold Code of their own row and column in the first
    // byte: no turn and no column shift remains.
    for (int y : {0, 40, 80})
        for (int x : {0, 79, 159})
            EXPECT_EQ(screen->GetData()[static_cast<size_t>(y) * screen->GetRowByte() + x * 3], Code(y, x, 0));
}

TEST_F(PanoramaToolsTest, RulerDragStopsInsideTheEdgesAndTheCentreNeverRotates)
{
    CRectMapView* view = Open(MakeCodedMap(), false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    // A press on the centre square moves the ruler, never rotates.
    Drag(view, {{82, 42}, {200, 42}, {300, 60}});
    EXPECT_EQ(view->GetRulerOffset(), 70);  // w / 2 - 10
    EXPECT_FALSE(view->HasLevelRotation());
    // With offset 70 the centre sits at column 150, so (152, 40) grabs the square again. Dragging
    // to -300 stops at the opposite limit.
    Drag(view, {{152, 40}, {-300, 40}});
    EXPECT_EQ(view->GetRulerOffset(), -70);
    EXPECT_FALSE(view->HasLevelRotation());
    view->SetRulerOffset(0);

    // Motion into and out of the 6-pixel circle round the centre is ignored.
    Mouse(view, WM_LBUTTONDOWN, 120, 40, MK_LBUTTON);
    // (84, 43) is √(16 + 9) = 5 pixels from the centre (80, 40), so it falls inside the circle.
    Mouse(view, WM_MOUSEMOVE, 84, 43, MK_LBUTTON);
    EXPECT_EQ(view->GetToolCursor(), CRectMapView::kNoRotateCursor);
    Mouse(view, WM_MOUSEMOVE, 120, 70, MK_LBUTTON);
    Mouse(view, WM_LBUTTONUP, 120, 70);
    EXPECT_FALSE(view->HasLevelRotation());

    // Hover cursors: 173 away, 239 on the ruler, 168 on the centre square.
    for (auto [x, y, cursor] : {std::tuple{20, 20, 173u}, std::tuple{80, 10, 239u}, std::tuple{85, 35, 168u}}) {
        Mouse(view, WM_MOUSEMOVE, x, y);
        EXPECT_EQ(view->GetToolCursor(), cursor) << x << "," << y;
    }
}

TEST_F(PanoramaToolsTest, RulerTickStepNeverReachesZero)
{
    // W = 8: the grid step W * 45 / 720 is 0 and becomes one pixel.
    CRectMapView* view = Open(MakeCodedMap(8), false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    CRectMapView::RulerGeometry g = view->GetRulerGeometry();
    // Besides the step of 1, one tick remains.
    EXPECT_EQ(g.step, 1);
    EXPECT_EQ(g.ticks, 1);
    view->Invalidate(FALSE);
    view->UpdateWindow();  // draws the ruler and comes back

    // W = 160 (step 10) with narrower pictures: halved below 4 steps, no
    // ticks below 4 half steps.
    view = Open(MakeCodedMap(160), false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    struct Case {
        int columns, step, ticks;
    };
    // 160 and 40 columns hold at least 4 steps of 10, so the step stays 10. 30 columns hold 3
    // steps, fewer than 4, so the step halves to 5, and the 6 half steps give 2 ticks. 15 columns
    // hold 3 half steps, fewer than 4, so there are no ticks.
    for (const Case& c : {Case{160, 10, 1}, Case{40, 10, 1}, Case{30, 5, 2}, Case{15, 5, 0}}) {
        m_map->m_xStart = 0;
        m_map->m_xEnd = c.columns;
        // After m_xStart and m_xEnd change, event 15 is expected to rebuild the screen at the new
        // width, which the assertion checks.
        m_map->NotifyViewers(15, 0);
        ASSERT_EQ(view->GetScreen()->GetWidth(), c.columns);
        g = view->GetRulerGeometry();
        EXPECT_EQ(g.step, c.step) << c.columns;
        EXPECT_EQ(g.ticks, c.ticks) << c.columns;
        // Paints with each geometry, so the ruler drawing runs at every step and tick count here.
        view->Invalidate(FALSE);
        view->UpdateWindow();
    }
}

// A whole sphere tilted or turned is still a whole sphere: every leveling
// step shows the full 160 x 81 picture (the preview once halved after a tilt).
TEST_F(PanoramaToolsTest, LevelingAWholeSphereKeepsTheWholePicture)
{
    CRectMapView* view = Open(MakeCodedMap(160), false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    ASSERT_EQ(view->GetScreen()->GetWidth(), 160);
    // Each key adds a rotation and must still leave the full 160 × 81 picture.
    for (UINT key : {VK_DOWN, VK_DOWN, VK_LEFT, VK_UP, VK_RIGHT}) {
        view->SendMessage(WM_KEYDOWN, key, 0);
        ASSERT_TRUE(view->HasLevelRotation());
        EXPECT_EQ(view->GetScreen()->GetWidth(), 160) << key;
        EXPECT_EQ(view->GetScreen()->GetHeight(), 81) << key;
    }
    // A drag of the tilt handle, thirty pixels down.
    const CRectMapView::RulerGeometry g = view->GetRulerGeometry();
    // Presses 20 pixels above the ruler centre and drags down in two moves of 15 pixels.
    Drag(view, {{g.centreX, g.centreY - 20}, {g.centreX, g.centreY - 5}, {g.centreX, g.centreY + 10}});
    EXPECT_EQ(view->GetScreen()->GetWidth(), 160);
    EXPECT_EQ(view->GetScreen()->GetHeight(), 81);
}

// ---- Perspective -------------------------------------------------------------------------

TEST(RubberRect, HitZonesExtentAndBounds)
{
    RubberRect r;
    // Bounds 0..199 × 0..99, current rectangle 50..150 × 20..80.
    r.Init(RECT{0, 0, 199, 99}, 0, 0, RECT{50, 20, 150, 80}, false);
    struct Case {
        int x, y, zone;
    };
    // Zones are numbered row by row: corners 1, 3, 7, 9; edges 2, 4, 6, 8; interior 5. A hit
    // reaches 3 pixels outside an edge, so (100, 17) and (47, 50) still hit. (46, 50) and (100,
    // 84) are 4 pixels out and give 0.
    const Case cases[] = {
        {50, 20, 1}, {100, 17, 2}, {153, 23, 3}, {47, 50, 4}, {100, 50, 5}, {152, 50, 6},
        {50, 80, 7}, {100, 83, 8}, {150, 80, 9}, {46, 50, 0}, {100, 84, 0}, {10, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(r.HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;

    // A new rectangle keeps within the bounds and the extent from its anchor.
    RubberRect fresh;
    // An empty rectangle, with right less than left, is hit nowhere.
    fresh.Init(RECT{0, 0, 199, 99}, 0, 0, RECT{0, 0, -1, -1}, false);
    EXPECT_EQ(fresh.HitTest(10, 10), 0);
    // The anchor's x of -5 is clamped to the bound 0. With the extent limited to 53 × 40, a drag
    // to (150, 90) stops at 0 + 53 and 10 + 40.
    fresh.Begin(-5, 10, 0);
    fresh.SetExtentLimit(53, 40);
    fresh.Drag(150, 90);
    const RECT got = fresh.Current();
    EXPECT_EQ(got.left, 0);
    EXPECT_EQ(got.top, 10);
    EXPECT_EQ(got.right, 53);
    EXPECT_EQ(got.bottom, 50);

    // Zone 5 moves the whole rectangle, kept inside the bounds.
    r.Begin(100, 50, 5);
    // Moving by 200 would pass the right bound 199. The rectangle stops against it and keeps its
    // width of 100, so left becomes 99.
    r.Drag(300, 50);
    EXPECT_EQ(r.Current().left, 99);
    EXPECT_EQ(r.Current().right, 199);
}

TEST(PerspectiveRegion, NarrowMirrorProjectAndCut)
{
    using namespace perspective;
    // A square 53 wide about the middle. Columns 53..105 and rows 14..66 are both 53 inclusive,
    // centred on 79.5 and 40.
    const RECT narrowed = NarrowTo(RECT{0, 0, 159, 80}, 53);
    EXPECT_EQ(narrowed.left, 53);
    EXPECT_EQ(narrowed.right, 105);
    EXPECT_EQ(narrowed.top, 14);
    EXPECT_EQ(narrowed.bottom, 66);

    struct Mirror {
        RECT region;
        double cx, cy;
        RECT want;
    };
    // The region's middle is (40, 35). The side farther from the given centre sets the half extent
    // on both sides. For the centre (40, 45), the bottom is 5 away and the top 25, so the bottom
    // moves to 45 + 25 = 70.
    const Mirror mirrors[] = {
        {RECT{20, 20, 60, 50}, 42, 36, RECT{20, 20, 60, 50}},  // within 3 px: unchanged
        {RECT{20, 20, 60, 50}, 30, 36, RECT{0, 20, 60, 50}},   // left side takes the right's 30
        {RECT{20, 20, 60, 50}, 40, 45, RECT{20, 20, 60, 70}},
    };
    for (const Mirror& m : mirrors) {
        const RECT got = MirrorAboutCentre(m.region, m.cx, m.cy);
        EXPECT_EQ(got.left, m.want.left);
        EXPECT_EQ(got.right, m.want.right);
        EXPECT_EQ(got.top, m.want.top);
        EXPECT_EQ(got.bottom, m.want.bottom);
    }

    // W = 628.3: r = 100 pixels a radian; equator row 100.
    const double r = 628.3185307 / kTwoPi;
    struct Projected {
        const char* what;
        RECT region;
        double cx, cy;
        int wantW, wantH;
    };
    // Width on the image plane of the angles a..b at r pixels per radian, with both angles clamped
    // to kAngleLimit.
    auto size = [r](double a, double b) {
        a = std::clamp(a, -kAngleLimit, kAngleLimit);
        b = std::clamp(b, -kAngleLimit, kAngleLimit);
        return static_cast<int>(std::abs(r * (std::tan(b) - std::tan(a))));
    };
    // At 100 pixels a radian, ±50 columns are ±0.5 rad and ±20 rows are ±0.2 rad. Row 150 is 0.5
    // rad off the equator row 100, so horizontal angles shrink by cos 0.5. ±200 columns are ±2
    // rad, past the limit.
    const Projected cases[] = {
        {"on the equator", RECT{50, 80, 150, 120}, 100, 100, size(-0.5, 0.5), size(-0.2, 0.2)},
        {"off the equator, cos of the middle latitude", RECT{50, 130, 150, 170}, 100, 150,
         size(-0.5 * std::cos(0.5), 0.5 * std::cos(0.5)), size(-0.2, 0.2)},
        {"beyond the angle limit", RECT{-100, 90, 300, 110}, 100, 100, size(-2.0, 2.0), size(-0.1, 0.1)},
    };
    for (const Projected& c : cases) {
        SCOPED_TRACE(c.what);
        int w = 0, h = 0;
        // The arguments after the centre are the equator row 100, the picture width 628 and the
        // maximum width and height 1000.
        ProjectedSize(c.region, c.cx, c.cy, 100, 628, 1000, 1000, w, h);
        EXPECT_NEAR(w, c.wantW, 1);
        EXPECT_NEAR(h, c.wantH, 1);
    }
    int w = 0, h = 0;
    // The same wide region with a maximum width of 400 is capped at 400.
    ProjectedSize(RECT{-100, 90, 300, 110}, 100, 100, 100, 628, 400, 1000, w, h);
    EXPECT_EQ(w, 400);  // never wider than the rendered picture

    // The cut keeps the right / bottom part when the centre is at or before the middle.
    const RECT keepRight = CutRect(RECT{20, 20, 60, 50}, 30, 45, 200, 100, 120, 70);
    EXPECT_EQ(keepRight.left, 80);
    EXPECT_EQ(keepRight.right, 200);
    EXPECT_EQ(keepRight.top, 0);
    EXPECT_EQ(keepRight.bottom, 70);
}

TEST_F(PanoramaToolsTest, PerspectiveRegionIsDrawnDiscardedOrKeptAndOpensNumberedViews)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    Command(view, CRectMapView::kPerspectiveToolCommand);
    ASSERT_NE(view->GetMode() & CRectMapView::perspectiveTool, 0);

    // 23 - 20 + 1 = 4 pixels wide: no region and no centre remain.
    Drag(view, {{20, 20}, {23, 60}});  // 4 pixels wide: discarded
    EXPECT_EQ(view->GetMode() & CRectMapView::perspectiveRegion, 0);
    EXPECT_EQ(view->GetRegionCentre(), nullptr);

    // W / 3 = 53, so the right edge is 10 + 53 = 63. The bottom also stops at 63 although the drag
    // reached 70. The centre is (10 + 63) / 2 = 36.5, truncated to 36.
    Drag(view, {{10, 10}, {150, 70}});  // the extent stops at W / 3 = 53
    ASSERT_NE(view->GetMode() & CRectMapView::perspectiveRegion, 0);
    EXPECT_EQ(view->GetPerspectiveRect().left, 10);
    EXPECT_EQ(view->GetPerspectiveRect().right, 63);
    EXPECT_EQ(view->GetPerspectiveRect().bottom, 63);
    ASSERT_NE(view->GetRegionCentre(), nullptr);
    EXPECT_EQ(view->GetRegionCentre()->x, 36);
    EXPECT_EQ(view->GetRegionCentre()->y, 36);

    // The centre is grabbed within 10 pixels and kept inside the region.
    Drag(view, {{40, 40}, {150, 20}});
    EXPECT_EQ(view->GetRegionCentre()->x, 63);
    EXPECT_EQ(view->GetRegionCentre()->y, 20);

    // The picture: the mirrored region, cut to the projected region.
    Image* picture = view->MakePerspectiveImage();
    ASSERT_NE(picture, nullptr);
    int w = 0, h = 0;
    // Expected size: the same region and the moved centre, with limits of 10000 that never cap.
    perspective::ProjectedSize(RECT{10, 10, 63, 63}, 63, 20, view->GetEquatorRow(), 160, 10000, 10000, w, h);
    EXPECT_EQ(picture->GetWidth(), w);
    EXPECT_EQ(picture->GetHeight(), h);
    ReleaseImage(picture);

    // Each command opens a new document numbered in sequence.
    Command(view, CRectMapView::kPerspectiveViewCommand);
    Command(view, CRectMapView::kPerspectiveViewCommand);
    EXPECT_NE(FindImageDoc("Perspective View 1"), nullptr);
    EXPECT_NE(FindImageDoc("Perspective View 2"), nullptr);

    // Ending the tool drops the region.
    Command(view, CRectMapView::kPerspectiveToolCommand);
    EXPECT_EQ(view->GetMode() & (CRectMapView::perspectiveTool | CRectMapView::perspectiveRegion), 0);
    EXPECT_EQ(view->GetRegionCentre(), nullptr);
}

TEST_F(PanoramaToolsTest, PerspectiveViewWithoutARegionIsAThirdOfTheCircleWide)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    Image* picture = view->MakePerspectiveImage();
    ASSERT_NE(picture, nullptr);
    // 53 x 53 pixels of a W = 160 map seen through the plane: half angles
    // 53 / 2 / r each.
    const double r = 160 / kTwoPi, half = 53 / 2.0 / r;
    // r ≈ 25.46 pixels a radian and half ≈ 1.0407 rad, so tan ≈ 1.706. 2 · 25.46 · 1.706 ≈ 86.9,
    // which rounds to 87 pixels in each direction.
    EXPECT_EQ(picture->GetWidth(), std::lround(2 * r * std::tan(half)));
    EXPECT_EQ(picture->GetHeight(), std::lround(2 * r * std::tan(half)));
    ReleaseImage(picture);
}

TEST_F(PanoramaToolsTest, ManagersLevelingPanShiftsThePerspectiveRegion)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    // A pan of 20 columns of W = 160.
    const float uvr[3] = {static_cast<float>(20 * kTwoPi / 160), 0, 0};
    float rotation[3];
    CTransformEuler::UVRtoI3R(uvr, rotation);
    Manager().AddLevelingRotation(rotation);
    Image* picture = view->MakePerspectiveImage();
    ASSERT_NE(picture, nullptr);
    // No region: the whole picture narrowed to W / 3 = 53 about its middle
    // (53..105 x 14..66), then moved by the pan.
    const RECT shifted{73, 14, 125, 66};
    // The reference is made directly by the plane projection with the shifted rectangle and the
    // view's own equator row and field factor. The view's picture must match it pixel for pixel.
    Image* reference = CRectImgRS::BitmapAreaToPlane(view->GetScreen(), view->GetEquatorRow(), 160, &shifted, 0,
                                                     CRectMapView::kFieldFactor, 0, 1, 1);
    ASSERT_NE(reference, nullptr);
    EXPECT_TRUE(testkit::SamePixels(*reference, *picture));
    ReleaseImage(reference);
    ReleaseImage(picture);
    // Removes the rotation added above.
    Manager().ResetLevelingRotation();
}

// ---- Zoom --------------------------------------------------------------------------------

TEST_F(PanoramaToolsTest, ZoomStepsSnapThroughOneAndStopAtTheLimits)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* what;
        float from;
        bool in;
        float want;
    };
    // Steps are 0.05. Zooming in from 0.97 stops at 1.0 rather than 1.02, and zooming out from
    // 1.02 stops at 1.0. Zooming in from 2.1 and out from 0.2 changes nothing, and out from 0.25
    // reaches 0.2.
    const Case cases[] = {
        {"in from 0.97", 0.97f, true, 1.0f},  {"in from 1.0", 1.0f, true, 1.05f}, {"in from 2.1", 2.1f, true, 2.1f},
        {"in from 0.5", 0.5f, true, 0.55f},   {"out from 1.02", 1.02f, false, 1.0f},
        {"out from 0.2", 0.2f, false, 0.2f},  {"out from 0.25", 0.25f, false, 0.2f},
        {"out from 1.5", 1.5f, false, 1.45f},
    };
    for (const Case& c : cases) {
        view->SetZoom(c.from);
        if (c.in)
            view->ZoomInStep(false, false);
        else
            view->ZoomOutStep(false, false);
        float x = 0, y = 0;
        view->GetCurrentZoom(x, y);
        EXPECT_NEAR(x, c.want, 1e-5) << c.what;
        // Both axes always carry the same factor.
        EXPECT_EQ(x, y) << c.what;
    }
    view->SetZoom(0.5f);
    // With the second flag set, the step from 0.5 lands on 1.0 directly.
    view->ZoomInStep(false, true);
    float z = 0, zy = 0;
    view->GetCurrentZoom(z, zy);
    EXPECT_EQ(z, 1.0f);

    // Ctrl fits the picture into the main frame's free area.
    RECT free{};
    Main().GetFreeClientRect(&free);
    // Example: a free area of 800 × 600 gives min(5, 7.4) = 5, which the clamp below lowers to 4.
    const float fit = std::max(std::min(float(free.right - free.left) / 160, float(free.bottom - free.top) / 81), 0.1f);
    view->ZoomOutStep(true, false);
    view->GetCurrentZoom(z, zy);
    EXPECT_NEAR(z, std::clamp(fit, 0.05f, 4.0f), 1e-5);
}

TEST_F(PanoramaToolsTest, PerspectiveRectangleFollowsTheZoomAndFitNeverGoesBelowATenth)
{
    // 1600 columns wide, so the W / 3 = 533 extent limit does not cut the drag.
    CRectMapView* view = Open(MakeCodedMap(1600), true, true);
    ASSERT_NE(view, nullptr);
    Command(view, CRectMapView::kPerspectiveToolCommand);
    Drag(view, {{10, 10}, {101, 71}});
    ASSERT_EQ(view->GetPerspectiveRect().right, 101);
    // Halving truncates: 10 becomes 5, 101 becomes 50 (50.5) and 71 becomes 35 (35.5).
    view->SetZoom(0.5f);
    EXPECT_EQ(view->GetPerspectiveRect().left, 5);
    EXPECT_EQ(view->GetPerspectiveRect().right, 50);
    EXPECT_EQ(view->GetPerspectiveRect().bottom, 35);

    // A main frame far smaller than a tenth of the picture.
    Main().SetWindowPos(nullptr, 0, 0, 120, 120, SWP_NOZORDER | SWP_NOMOVE);
    view->ZoomToFit();
    float z = 0, zy = 0;
    view->GetCurrentZoom(z, zy);
    EXPECT_FLOAT_EQ(z, 0.1f);
}

TEST_F(PanoramaToolsTest, ZoomToFitOfAnEmptyPictureKeepsTheZoom)
{
    WorldMap* map = MakeCodedMap();
    // Zero-sized column and row ranges on a map that is not a full circle.
    map->m_xStart = map->m_xEnd = 0;
    map->m_yStart = map->m_yEnd = 0;
    CRectMapView* view = Open(map, true, false);
    ASSERT_NE(view, nullptr);
    float before = 0, y = 0;
    view->GetCurrentZoom(before, y);
    view->ZoomToFit();
    float after = 0;
    view->GetCurrentZoom(after, y);
    EXPECT_EQ(after, before);
    // The fit must not produce an infinite or NaN factor from the zero size.
    EXPECT_TRUE(std::isfinite(after));
}

// ---- Print layout and clipboard ----------------------------------------------------------

TEST_F(PanoramaToolsTest, PrintLayoutTogglesAndKeepsItsSettingsForNextTime)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    win::PageSetupAnswer zero;
    // A paper width of 0 is confirmed with OK. The view must show the message and keep neither a
    // layout nor a stored page setup.
    zero.ok = true;
    zero.paperSize = POINT{0, 11000};
    Prompter().ExpectPageSetup(zero).ExpectMessageBox("Paper size is 0. Can not print.", IDOK);
    // 57607 opens the layout when there is none and closes it when there is one.
    Command(view, 57607);
    EXPECT_EQ(view->GetPrintLayout(), nullptr);
    EXPECT_EQ(Manager().GetPageSetup(), nullptr);

    // A default answer, without ok set, acts as Cancel.
    win::PageSetupAnswer cancel;
    Prompter().ExpectPageSetup(cancel);
    Command(view, 57607);
    EXPECT_EQ(view->GetPrintLayout(), nullptr);

    win::PageSetupAnswer letter;
    letter.ok = true;
    letter.paperSize = POINT{8500, 11000};
    letter.margins = RECT{500, 500, 500, 500};
    letter.minMargins = RECT{250, 250, 250, 250};
    Prompter().ExpectPageSetup(letter);
    Command(view, 57607);
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    ASSERT_NE(Manager().GetPageSetup(), nullptr);
    EXPECT_EQ(Manager().GetPageSetup()->imageSize.x, 160);
    // A fresh layout is stored with a ratio of -1; a new picture size below resets the ratio to
    // that value.
    EXPECT_EQ(Manager().GetPageSetup()->ratio, -1.0f);

    // Layout commands and the second press: the settings stay.
    Command(view, 32893);
    const float ratio = view->GetPrintLayout()->GetRatio();
    const int pages = view->GetPrintLayout()->GetNumbPages();
    Command(view, 57607);
    EXPECT_EQ(view->GetPrintLayout(), nullptr);
    EXPECT_EQ(Manager().GetPageSetup()->ratio, ratio);
    // No page setup answer is queued, so reopening must use the stored settings.
    Command(view, 32811);  // no page-setup question this time
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    EXPECT_EQ(view->GetPrintLayout()->GetRatio(), ratio);
    EXPECT_EQ(view->GetPrintLayout()->GetNumbPages(), pages);

    // Page images open as "Page01" ...
    Command(view, 32816);
    for (int n = 1; n <= pages; ++n) {
        char name[16];
        std::snprintf(name, sizeof(name), "Page%02d", n);
        CImageDoc* doc = FindImageDoc(name);
        ASSERT_NE(doc, nullptr) << name;
        Image* page = nullptr;
        ASSERT_TRUE(view->GetPrintLayout()->GetPageImage(n, &page));
        EXPECT_TRUE(testkit::SamePixels(*page, *doc->GetImage())) << name;
        view->GetPrintLayout()->GetPageImage(-1, &page);
    }
    Command(view, 32811);

    // A new picture size forgets the ratio.
    m_map->m_xEnd = 100;
    m_map->NotifyViewers(15, 0);
    Command(view, 57607);
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    EXPECT_EQ(Manager().GetPageSetup()->ratio, -1.0f);
    EXPECT_EQ(Manager().GetPageSetup()->imageSize.x, 100);
    // Closes the layout again.
    Command(view, 57607);
}

TEST_F(PanoramaToolsTest, PrinterSetupRemakesTheLayoutOnlyWhenThePaperChanged)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    win::PageSetupAnswer letter;
    letter.ok = true;
    // paperSize is left at the answer's default.
    letter.margins = RECT{500, 500, 500, 500};
    Prompter().ExpectPageSetup(letter);
    Command(view, 57607);
    const CPrinting* first = view->GetPrintLayout();
    ASSERT_NE(first, nullptr);

    // An identical answer must keep the very same layout object, compared by pointer.
    Prompter().ExpectPageSetup(letter);  // the same paper and margins
    Command(view, 32812);
    EXPECT_EQ(view->GetPrintLayout(), first);

    win::PageSetupAnswer a4 = letter;
    // A4 in thousandths of an inch. A different paper must rebuild the layout with the new margins
    // and store the new paper in the page setup.
    a4.paperSize = POINT{8270, 11690};
    a4.margins = RECT{700, 600, 700, 600};
    Prompter().ExpectPageSetup(a4);
    Command(view, 32812);
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    RECT margins{};
    view->GetPrintLayout()->GetMargin(&margins);
    EXPECT_EQ(margins.left, 700);
    EXPECT_EQ(margins.top, 600);
    EXPECT_EQ(Manager().GetPageSetup()->paperSize.x, 8270);

    // The crop command's text follows the crop.
    EXPECT_EQ(win::QueryCommandState(view, CRectMapView::kCropCommand).text, "Crop");
    // Closes the layout before cropping.
    Command(view, 57607);
    SetCurrentTool(33000, 33001);
    // With Shift the selection is the dragged 10..50 square.
    Drag(view, {{10, 10}, {50, 50}}, MK_SHIFT);
    Command(view, CRectMapView::kCropCommand);
    EXPECT_EQ(win::QueryCommandState(view, CRectMapView::kCropCommand).text, "Undo Cropping");
}

TEST_F(PanoramaToolsTest, CopyPutsTheSelectionOnTheClipboardAsADib)
{
    // Not a full circle, so a plain drag selects exactly columns 30..49 and rows 20..29: 20 × 10.
    CRectMapView* view = Open(MakeCodedMap(), true, false);
    ASSERT_NE(view, nullptr);
    SetCurrentTool(33000, 33001);
    Drag(view, {{30, 20}, {49, 29}});
    ASSERT_TRUE(view->HasSelectionRect());
    // 57634 copies the selection.
    Command(view, 57634);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL block = GetClipboardData(CF_DIB);
    ASSERT_NE(block, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 20);
    EXPECT_EQ(std::abs(header->biHeight), 10);
    EXPECT_EQ(header->biBitCount, 24);
    // The pixel bits follow the header directly; 24-bit DIBs normally carry no colour table.
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(header) + header->biSize;
    // Rows are padded to a multiple of 4 bytes. 20 · 3 = 60 already is one, so the stride is 60.
    const int stride = (20 * 3 + 3) & ~3;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // A positive biHeight means bottom-up rows, so picture row y is stored at 9 - y.
            const int row = header->biHeight > 0 ? 9 - y : y;  // bottom-up rows
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(bits[row * stride + x * 3 + c], Code(20 + y, 30 + x, c)) << x << "," << y << "," << c;
        }
    GlobalUnlock(block);
    CloseClipboard();
}

TEST_F(PanoramaToolsTest, RulerLinesLieAtTheComputedColumnsInTheirColours)
{
    CRectMapView* view = Open(MakeCodedMap(), false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    view->Invalidate(FALSE);
    win::PaintAll();
    RefPtr<Image> shot = RefPtr<Image>::adopt(win::CaptureWindow(view->m_hWnd));  // B, G, R
    ASSERT_TRUE(shot);
    int ox = 0, oy = 0;
    // Offset of the picture inside the client area, added to the picture coordinates below.
    view->GetOffset(ox, oy);
    // Centre (80, 40), half height 36, a tick every 10 pixels (22.5 degrees):
    // red at 90 degrees (4 steps), light orange at 45 (2 steps), green between.
    const int top = 40 - 36 + 2;  // inside the first dash of the dashed pens
    struct Case {
        const char* what;
        int x, y;
        uint8_t b, g, r;
    };
    // Colours are given as B, G, R: red (0, 0, 255), light orange (128, 200, 255) and green (0,
    // 255, 0). From the centre 80 in steps of 10, columns 120 and 40 are 4 steps away, 100 and 60
    // are 2 steps, and 90 and 50 are 1 and 3 steps.
    const Case cases[] = {
        {"centre line", 80, 10, 0, 0, 255},         {"horizon line", 5, 40, 0, 0, 255},
        {"90 degrees right", 120, top, 0, 0, 255},  {"90 degrees left", 40, top, 0, 0, 255},
        {"45 degrees", 100, top, 128, 200, 255},    {"45 degrees left", 60, top, 128, 200, 255},
        {"22.5 degrees", 90, top, 0, 255, 0},       {"67.5 degrees left", 50, top, 0, 255, 0},
        {"centre square top edge", 75, 30, 0, 0, 255},
    };
    for (const Case& c : cases) {
        const uint8_t* p = shot->GetData() + static_cast<size_t>(oy + c.y) * shot->GetRowByte() + (ox + c.x) * 3;
        EXPECT_EQ(p[0], c.b) << c.what;
        EXPECT_EQ(p[1], c.g) << c.what;
        EXPECT_EQ(p[2], c.r) << c.what;
    }
    // Between the ticks the picture shows through.
    const uint8_t* between = shot->GetData() + static_cast<size_t>(oy + top) * shot->GetRowByte() + (ox + 95) * 3;
    EXPECT_EQ(between[0], view->GetScreen()->GetData()[static_cast<size_t>(top) * view->GetScreen()->GetRowByte() + 95 * 3]);
}

TEST_F(PanoramaToolsTest, PrintingATwoByTwoLayoutWritesItsPageImagesToThePdf)
{
    ASSERT_TRUE(testkit::RequireTool("pdfinfo"));
    ASSERT_TRUE(testkit::RequireTool("pdftoppm"));
    testkit::TempDir dir;
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    win::PageSetupAnswer setup;
    setup.ok = true;
    setup.paperSize = POINT{8500, 11000};
    setup.margins = RECT{200, 200, 200, 200};
    setup.minMargins = RECT{200, 200, 200, 200};
    Prompter().ExpectPageSetup(setup);
    // 32810 shows the layout when there is none and prints when there is one.
    Command(view, 32810);  // without a layout: shows it
    ASSERT_NE(view->GetPrintLayout(), nullptr);
    Command(view, 32893);  // 2 x 2
    CPrinting* layout = view->GetPrintLayout();
    const int pages = layout->GetNumbPages();
    ASSERT_GE(pages, 2);
    // The page images are taken before printing, for comparison with the rendered PDF.
    std::vector<RefPtr<Image>> expected;
    for (int n = 1; n <= pages; ++n) {
        Image* page = nullptr;
        ASSERT_TRUE(layout->GetPageImage(n, &page)) << n;
        expected.push_back(RefPtr<Image>::adopt(page));
    }

    win::PrintAnswer printer;
    printer.ok = true;
    printer.outputPath = dir.file("panorama.pdf");
    // At 50 dots an inch, the 0.2-inch margin is 10 dots.
    printer.dotsPerInch = 50;
    printer.paperSize = POINT{8500, 11000};
    printer.minMargins = RECT{200, 200, 200, 200};
    Prompter().ExpectPrint(printer);
    Command(view, 32810);  // with a layout: prints, then the layout goes
    EXPECT_EQ(view->GetPrintLayout(), nullptr);
    // The page setup stays stored after printing.
    EXPECT_EQ(Manager().GetPageSetup()->imageSize.x, 160);

    const testkit::CommandResult info = testkit::Run("pdfinfo '" + printer.outputPath + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(testkit::PdfInfoField(info.output, "Pages"), std::to_string(pages));
    // -r 150 renders at three times the 50 dots an inch, hence the factor 3 in px and py.
    ASSERT_EQ(testkit::Run("pdftoppm -r 150 '" + printer.outputPath + "' '" + dir.file("page") + "'").status, 0);
    // One page of image pixels fills the printable 8.1 x 10.6 inches, from
    // 0.2 inch (10 dots) in; the paper is rendered at three times the dots.
    for (int n = 1; n <= pages; ++n) {
        RefPtr<Image> paper;
        std::string name;
        // Tries both an unpadded and a zero-padded page number in the file name, taking whichever
        // file exists.
        for (const char* format : {"page-%d.ppm", "page-%02d.ppm"}) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, format, n);
            name = buffer;
            if (std::filesystem::exists(dir.file(name))) {
                paper = RefPtr<Image>::adopt(testkit::ReadPnm(dir.file(name)));
                break;
            }
        }
        ASSERT_TRUE(paper) << "page " << n;
        const Image& page = *expected[n - 1];
        // Printable size is 8.5 - 2 · 0.2 = 8.1 by 11 - 2 · 0.2 = 10.6 inches, times 50 dots. The
        // smaller ratio fits the whole page. Example: a page 405 wide and 200 high gets min(1,
        // 2.65) = 1.
        const double scale = std::min(8.1 * 50 / page.GetWidth(), 10.6 * 50 / page.GetHeight());
        double sum = 0;
        size_t count = 0;
        for (int j = 0; j < page.GetHeight(); ++j)
            for (int i = 0; i < page.GetWidth(); ++i) {
                // Samples each pixel's centre, i + 0.5, after the 10-dot margin, at three times
                // the scale. With a scale of 1, i = 0 lands on 3 · 10.5 = 31.
                const int px = static_cast<int>(3 * (10 + (i + 0.5) * scale));
                const int py = static_cast<int>(3 * (10 + (j + 0.5) * scale));
                // Samples falling beyond the rendered paper are skipped.
                if (px >= paper->GetWidth() || py >= paper->GetHeight()) continue;
                const uint8_t* p = page.GetData() + static_cast<size_t>(j) * page.GetRowByte() + i * 3;
                const uint8_t* q = paper->GetData() + static_cast<size_t>(py) * paper->GetRowByte() + px * 3;
                for (int c = 0; c < 3; ++c) sum += std::abs(int(p[2 - c]) - int(q[c]));  // B, G, R against R, G, B
                count += 3;
            }
        ASSERT_GT(count, 0u);
        // Mean absolute difference below 1% of full scale.
        EXPECT_LT(sum / count / 255.0, 0.01) << name;
    }
}

// A deployment with a web link: the manager finds it when it starts.
class PanoramaWebPrintTest : public PanoramaToolsTest {
protected:
    // Writes the links file under the program directory and sets link id 11 before Start, so the
    // manager finds them when it starts. It calls AppTest::SetUp directly rather than the base
    // fixture's SetUp.
    void SetUp() override
    {
        AppTest::SetUp();
        std::filesystem::create_directories(ProgramDir() + "/WebLinks");
        std::ofstream(ProgramDir() + "/WebLinks/Rowmap.dll") << "# links\n0B http://print.example/panorama\n";
        SuperManager::SetWebLinkId(11);
        ASSERT_TRUE(Start());
    }
};

TEST_F(PanoramaWebPrintTest, WebPrintingNeedsASavedPanoramaAndHandsOverItsAddress)
{
    WorldMap* map = MakeCodedMap();
    CRectMapView* view = Open(map, true, true);
    ASSERT_NE(view, nullptr);
    // With links present, web printing is enabled even for an unnamed map.
    EXPECT_TRUE(win::QueryCommandState(view, 32888).enabled);
    Prompter().ExpectMessageBox("Please save panorama to a file first.", IDOK);
    // An unnamed map gets exactly one message box and no upload dialog.
    Command(view, 32888);
    ASSERT_EQ(Prompter().MessageBoxes().size(), 1u);

    map->SetName("/panoramas/bay.jpg");
    std::string image, address;
    // The dialog handler reads the two static texts and then cancels.
    Prompter().ExpectDialog(CWebPrintUploadDlg::kTemplateId, [&](CDialog& d) {
        image = d.GetDlgItemText(CWebPrintUploadDlg::kImageStatic);
        address = d.GetDlgItemText(CWebPrintUploadDlg::kAddressStatic);
        d.EndDialog(IDCANCEL);
    });
    Command(view, 32888);
    EXPECT_EQ(image, "/panoramas/bay.jpg");
    EXPECT_EQ(address, "http://print.example/panorama");
}

TEST_F(PanoramaToolsTest, WebPrintingIsDisabledWithoutWebLinks)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    // The base fixture writes no links file, so the command is disabled.
    EXPECT_FALSE(win::QueryCommandState(view, 32888).enabled);
}

TEST_F(PanoramaToolsTest, ContextMenuOnAFinalMapNamesTheRegionRemoval)
{
    CRectMapView* view = Open(MakeCodedMap(), true, true);
    ASSERT_NE(view, nullptr);
    SetCurrentTool(33000, 33001);
    // The first popup is answered with 0, choosing nothing. The right press also makes 33000 the
    // current tool again.
    Prompter().ExpectPopupMenu(0);
    Mouse(view, WM_RBUTTONDOWN, 40, 40);
    EXPECT_EQ(GetCurrentTool(), 33000);
    Command(view, CRectMapView::kPerspectiveToolCommand);
    Drag(view, {{20, 20}, {60, 50}});
    ASSERT_NE(view->GetMode() & CRectMapView::perspectiveRegion, 0);
    // This popup is answered by choosing the perspective tool command.
    Prompter().ExpectPopupMenu(CRectMapView::kPerspectiveToolCommand);
    Mouse(view, WM_RBUTTONDOWN, 40, 40);
    const auto menus = Prompter().PopupMenus();
    ASSERT_EQ(menus.size(), 2u);
    auto textOf = [](const win::PopupMenuRequest& menu, UINT id) {
        for (const auto& item : menu.items)
            if (item.id == id) return item.text;
        return std::string("(none)");
    };
    // The same item's text depends on whether a region exists when the menu opens.
    EXPECT_EQ(textOf(menus[0], 32860), "Select perspective region");
    EXPECT_EQ(textOf(menus[1], 32860), "Remove perspective region");
    // The chosen item ended the tool and dropped the region.
    EXPECT_EQ(view->GetMode() & (CRectMapView::perspectiveTool | CRectMapView::perspectiveRegion), 0);

    // A preview shows no menu.
    m_map->NotifyViewers(10008, 0);
    Mouse(view, WM_RBUTTONDOWN, 40, 40);
    EXPECT_EQ(Prompter().PopupMenus().size(), 2u);
}

TEST_F(PanoramaToolsTest, HandToolPansWithinThePictureEdges)
{
    CRectMapView* view = Open(MakeCodedMap(1600), true, true);
    ASSERT_NE(view, nullptr);
    // A 300 × 200 frame makes the view narrower than the 1600-column picture, so panning can
    // scroll.
    view->GetParentFrame()->SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);
    RECT client{};
    view->GetClientRect(&client);
    int vw = 0, vh = 0;
    view->GetViewSize(vw, vh);
    ASSERT_LT(client.right, vw);
    ResetCurrentTool(33000);
    // Client points: press, then drag far to the left and up.
    view->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
    EXPECT_EQ(view->GetToolCursor(), CRectMapView::kPanningCursor);
    // Moving 40 pixels left scrolls 40 to the right.
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 90));
    EXPECT_EQ(view->GetScrollPosition().x, 40);
    // -30000 in both directions asks for far more than exists. The scroll stops at the largest
    // position on each axis, or at 0 when the picture fits vertically.
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<uint16_t>(-30000), static_cast<uint16_t>(-30000)));
    EXPECT_EQ(view->GetScrollPosition().x, vw - client.right);
    EXPECT_EQ(view->GetScrollPosition().y, std::max(0, vh - static_cast<int>(client.bottom)));
    // The release returns the cursor from panning to the idle pan cursor.
    view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
    EXPECT_EQ(view->GetToolCursor(), CRectMapView::kPanCursor);
}

TEST_F(PanoramaToolsTest, BitmapObjectsAreDeletedOnlyAfterOkAndNeverThePanoramaItself)
{
    CRectMapView* view = Open(MakeCodedMap(), true, false);
    ASSERT_NE(view, nullptr);
    BmpLayer* layer = view->GetBmpLayer();
    auto* picture = new Image();
    // 10 × 10 with 3 channels; BmpInit returns 0 on success.
    ASSERT_EQ(picture->BmpInit(10, 10, 3), 0);
    auto* cell = new BmpCell(picture);
    ReleaseImage(picture);
    cell->SetLocation(20, 20);
    layer->AddBmpCell(cell);
    RefRelease(cell);
    // The panorama plus the new cell.
    ASSERT_EQ(layer->GetCount(), 2);

    SetCurrentTool(33000, 33003);
    // (100, 60) lies outside the cell's 20..29 square, on the panorama alone.
    Mouse(view, WM_LBUTTONDBLCLK, 100, 60);  // only the panorama there: nothing asked
    EXPECT_TRUE(Prompter().MessageBoxes().empty());
    EXPECT_EQ(layer->GetCount(), 2);
    Prompter().ExpectMessageBox("Do you really want to delete this object?", IDCANCEL);
    // (25, 25) lies inside the cell. Cancel keeps it and OK deletes it.
    Mouse(view, WM_LBUTTONDBLCLK, 25, 25);
    EXPECT_EQ(layer->GetCount(), 2);
    Prompter().ExpectMessageBox("Do you really want to delete this object?", IDOK);
    Mouse(view, WM_LBUTTONDBLCLK, 25, 25);
    EXPECT_EQ(layer->GetCount(), 1);
}

// ---- Real pixels: the ruler through the X11 presenter ------------------------------------

TEST_F(PanoramaToolsTest, DISABLED_RulerShownOnTheDisplay)
{
    SKIP_WITHOUT_TESTDATA();
    // The screenshot path comes from an environment variable, which the virtual-display run below
    // sets.
    const char* shot = std::getenv("FENDRAKE_RULER_SHOT");
    ASSERT_NE(shot, nullptr);
    testkit::TempDir dir;
    const std::string pano = dir.file("pano.ppm");
    // Resized to exactly 800 × 401; the ! tells ImageMagick to ignore the aspect ratio.
    const auto run = testkit::Run("convert '" + testkit::TestData("pannellum/examplepano.jpg").string() +
                                  "' -resize 800x401! '" + pano + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    Image* image = testkit::ReadPnm(pano);
    ASSERT_NE(image, nullptr);
    auto* map = new WorldMap();
    // 800 is passed as the map width.
    ASSERT_TRUE(map->TransferFromImage(image, 800, 0, 0, 0));
    ReleaseImage(image);
    CRectMapView* view = Open(map, false, true);
    ASSERT_NE(view, nullptr);
    view->SelectTool(CWorldMapView::kLevel);
    view->SetRulerOffset(37);
    view->Invalidate(FALSE);
    PresentedCapture shown;
    // Fills shown with both the presenter's displayed screen and the drawn surface, in swapped
    // channel orders.
    ASSERT_TRUE(CapturePresented(Main().m_hWnd, shot, shown));
    const RefPtr<Image>& screen = shown.screen;    // R, G, B
    const RefPtr<Image>& surface = shown.surface;  // B, G, R
    RECT area{};
    view->GetWindowRect(&area);
    Main().ScreenToClient(&area);
    long differing = 0, red = 0;
    int ox = 0, oy = 0;
    view->GetOffset(ox, oy);
    CPoint origin(0, 0);  // the view's client area in the main window's client
    view->ClientToScreen(&origin);
    Main().ScreenToClient(&origin);
    // Window column of the ruler centre: the view's origin in the main client area, plus the
    // picture offset, plus the centre column.
    const int centreColumn = origin.x + ox + view->GetRulerGeometry().centreX;
    for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(static_cast<int>(area.bottom), surface->GetHeight()); ++y)
        for (int x = std::max(0, static_cast<int>(area.left)); x < std::min(static_cast<int>(area.right), surface->GetWidth()); ++x) {
            const uint8_t* a = screen->GetData() + static_cast<size_t>(y) * screen->GetRowByte() + x * 3;
            const uint8_t* b = surface->GetData() + static_cast<size_t>(y) * surface->GetRowByte() + x * 3;
            // Counts pixels where the display differs from the surface after swapping R and B.
            differing += (a[0] != b[2] || a[1] != b[1] || a[2] != b[0]) ? 1 : 0;
            if (x == centreColumn) red += (a[0] == 255 && a[1] == 0 && a[2] == 0) ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
    // The red centre line on the display, at the computed column, over the
    // ruler's height (two half heights of 401 * 9 / 20 = 180, plus the
    // centre row), but where the four green edges of the tilt handles cross it.
    EXPECT_EQ(red, 2 * 180 + 1 - 4) << "column " << centreColumn;
    // Stops the presenter started for the capture.
    win::X11Presenter::Stop();
    m_map = map;
}

TEST_F(PanoramaToolsTest, OnAVirtualDisplayTheRulerShowsItsHeadlessSurface)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("import"));
    ASSERT_TRUE(testkit::RequireTool("convert"));
    const std::string shot = Home().file("ruler.ppm");
    // Runs this same executable again through /proc/<pid>/exe on a 1920 × 1200 × 24 virtual
    // display. Only the disabled display test runs, with the screenshot path in its environment.
    const auto run =
        testkit::RunOnXvfb("1920x1200x24", "FENDRAKE_RULER_SHOT='" + shot + "' /proc/" + std::to_string(getpid()) +
                                               "/exe --gtest_also_run_disabled_tests "
                                               "--gtest_filter=PanoramaToolsTest.DISABLED_RulerShownOnTheDisplay 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    // gtest's summary line confirms the child ran and passed exactly one test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(shot));
    // The child must have written the screenshot file at the given path.
    EXPECT_TRUE(screen) << "no screenshot was taken";
}
