// The "Select image size" dialog: the size it shows for a zoom, the zoom a
// typed width or height gives (with the one-pixel and out-of-range sides),
// what its owner hears from the slider, Reset, OK and closing, and the
// slider drawn on the headless surface.
#include "app/tests/app_test_fixture.h"
#include "app/views/image_size_dlg.h"
#include "imaging/image.h"
#include "platform/win/controls/controls.h"
#include "platform/win/gdi/window_dc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

class ImageSizeDlgTest : public AppTest {
protected:
    // Each test starts from a running app; the ASSERT stops the test at once if Start fails, so no
    // test body runs without a main window to own the dialog.
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
    }
    void TearDown() override
    {
        // Tests that never call Open leave m_dialog null, so there is nothing to tear down.
        if (m_dialog) {
            // The callback captures this and writes into m_heard; it is cleared first so nothing
            // the dialog reports while its window is destroyed reaches the fixture.
            m_dialog->SetCallback(nullptr);
            m_dialog->DestroyWindow();
            delete m_dialog;
        }
        AppTest::TearDown();
    }
    // A dialog as an owner opens it: Init, then the window.
    CImageSizeDlg& Open(float zoom, int width, int height)
    {
        // The fixture owns the dialog through m_dialog; TearDown or the next Open in a loop
        // deletes it.
        m_dialog = new CImageSizeDlg();
        // Every notice is recorded as a (code, zoom) pair in arrival order, which lets tests check
        // both how many notices came and what each carried.
        m_dialog->SetCallback([this](int code, float z) { m_heard.emplace_back(code, z); });
        // Init runs before Create, so the edits and the slider can be filled from the zoom and the
        // source size when the window is built.
        m_dialog->Init(zoom, width, height, &Main(), CImageSizeDlg::kImageView);
        EXPECT_TRUE(m_dialog->Create(CImageSizeDlg::kTemplateId, &Main()));
        return *m_dialog;
    }
    // Reads an edit back as text; tests compare these strings with what the dialog should display.
    std::string Text(UINT id) const { return m_dialog->GetDlgItemText(static_cast<int>(id)); }
    // The dynamic_cast gives null if the control at kSlider is not a slider, which the first test
    // asserts against.
    CSliderCtrl* Slider() const { return dynamic_cast<CSliderCtrl*>(m_dialog->GetDlgItem(CImageSizeDlg::kSlider)); }
    // The user types into an edit and leaves it.
    void Type(UINT id, const char* text)
    {
        m_dialog->SetDlgItemText(static_cast<int>(id), text);
        // Setting the text alone triggers nothing here; the EN_KILLFOCUS command, carrying the
        // edit's own window handle, is what makes the dialog read the edit.
        m_dialog->SendMessage(WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS),
                              reinterpret_cast<LPARAM>(m_dialog->GetDlgItem(id)->GetSafeHwnd()));
    }
    // The user drags the slider to `pos`: track codes on the way, the end code last.
    void Drag(int pos)
    {
        CSliderCtrl* slider = Slider();
        // The position is both set on the control and carried in the message's high word, so the
        // dialog sees the same value whichever of the two it reads.
        slider->SetPos(pos);
        const LPARAM from = reinterpret_cast<LPARAM>(slider->GetSafeHwnd());
        m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, pos), from);
        // TB_ENDTRACK is sent after TB_THUMBTRACK because, as
        // SliderSendsTheZoomOnlyAtTheEndOfADrag shows, the owner is told only at the end of the
        // drag.
        m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), from);
    }

    CImageSizeDlg* m_dialog = nullptr;
    // Filled by the callback installed in Open; the TypedSide loop clears it each time it reopens
    // the dialog.
    std::vector<std::pair<int, float>> m_heard;
};

TEST_F(ImageSizeDlgTest, InitShowsTheSizeAtTheZoomAndPlacesTheSlider)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    // The shown side is (source - 1) * zoom + 1: width 1000 * 0.5 + 1 = 501, height 800 * 0.5 + 1
    // = 401.
    EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), "501");
    EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), "401");
    EXPECT_EQ(std::atof(Text(CImageSizeDlg::kZoomEdit).c_str()), 0.5);
    CSliderCtrl* slider = Slider();
    ASSERT_NE(slider, nullptr);
    // The slider counts hundredths of a zoom, so 0.5 sits at 50, and its range of 10..200 covers
    // zooms 0.1 to 2.0.
    EXPECT_EQ(slider->GetPos(), 50);
    EXPECT_EQ(slider->GetRangeMin(), 10);
    EXPECT_EQ(slider->GetRangeMax(), 200);
    EXPECT_EQ(slider->GetPageSize(), 1);
    std::vector<int> tics;
    for (int i = 0; i < slider->GetNumTics(); ++i) tics.push_back(slider->GetTic(i));
    // The tics are read back in order, so this list fixes both the set of marks and their order.
    EXPECT_EQ(tics, (std::vector<int>{10, 50, 57, 67, 80, 100, 125, 150, 175, 200}));
    int w = 0, h = 0;
    dialog.GetSourceSize(w, h);
    EXPECT_EQ(w, 1001);
    EXPECT_EQ(h, 801);
    // Opening the dialog informs the owner of nothing.
    EXPECT_TRUE(m_heard.empty());
}

TEST(ImageSizeShownSide, TruncatesTheScaledSpan)
{
    struct Case {
        int source;
        float zoom;
        int shown;
    };
    // The table fits truncating (source - 1) * zoom and adding 1: 1000 at 0.5 gives 499.5, cut to
    // 499, plus 1 is 500; 3999 at 0.37 gives 1479.63, cut to 1479, so 1480; a one-pixel source
    // stays 1 at any zoom.
    const Case cases[] = {{1001, 0.5f, 501}, {801, 0.5f, 401}, {1000, 0.5f, 500}, {1001, 0.500001f, 501},
                          {100, 0.1f, 10},   {1, 2.0f, 1},     {4000, 0.37f, 1480}, {1000, 2.0f, 1999}};
    // ShownSide is static, so this plain TEST needs no window.
    for (const Case& c : cases) EXPECT_EQ(CImageSizeDlg::ShownSide(c.source, c.zoom), c.shown) << c.source << " " << c.zoom;
}

TEST_F(ImageSizeDlgTest, TypedSideGivesTheZoomThatShowsIt)
{
    struct Case {
        int sourceWidth, sourceHeight;
        UINT edit;
        const char* typed;
        float zoom;  // after the edit
        int width, height;
        bool notified;
    };
    // The dialog opens at zoom 1.0.
    const Case cases[] = {
        {1001, 801, CImageSizeDlg::kWidthEdit, "501", 0.500001f, 501, 401, true},
        {1001, 801, CImageSizeDlg::kHeightEdit, "201", 0.250001f, 251, 201, true},
        {1001, 801, CImageSizeDlg::kWidthEdit, "0", 0.1f, 101, 81, true},       // clamped, never 0 or below
        {1001, 801, CImageSizeDlg::kWidthEdit, "-40", 0.1f, 101, 81, true},
        {1001, 801, CImageSizeDlg::kHeightEdit, "9000", 2.0f, 2001, 1601, true},  // clamped at 2.0
        {1, 801, CImageSizeDlg::kWidthEdit, "7", 1.0f, 1, 801, false},          // one pixel: zoom kept
        {1001, 1, CImageSizeDlg::kHeightEdit, "9", 1.0f, 1001, 1, false},
        {1001, 801, CImageSizeDlg::kWidthEdit, "1001", 1.0f, 1001, 801, false},  // unchanged
    };
    for (const Case& c : cases) {
        // The previous round's dialog is destroyed with its callback still set; m_heard is cleared
        // after this, so anything reported during destruction is discarded.
        if (m_dialog) {
            m_dialog->DestroyWindow();
            delete m_dialog;
        }
        m_heard.clear();
        CImageSizeDlg& dialog = Open(1.0f, c.sourceWidth, c.sourceHeight);
        Type(c.edit, c.typed);
        SCOPED_TRACE(std::string(c.typed) + " into " + std::to_string(c.edit));
        EXPECT_NEAR(dialog.GetZoom(), c.zoom, 1e-7);
        EXPECT_EQ(dialog.GetShownWidth(), c.width);
        EXPECT_EQ(dialog.GetShownHeight(), c.height);
        EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), std::to_string(c.width));
        EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), std::to_string(c.height));
        // The slider takes the zoom in hundredths, rounded to nearest: 0.500001 gives 50.5001 and
        // then 50, and 0.250001 gives 25.
        EXPECT_EQ(Slider()->GetPos(), static_cast<int>(c.zoom * 100.0f + 0.5f));
        if (c.notified) {
            ASSERT_EQ(m_heard.size(), 1u);
            EXPECT_EQ(m_heard[0].first, CImageSizeDlg::kZoomChanged);
            EXPECT_NEAR(m_heard[0].second, c.zoom, 1e-7);
        } else {
            EXPECT_TRUE(m_heard.empty());
        }
    }
}

TEST_F(ImageSizeDlgTest, ZoomEditTakesRealChangesInRange)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    // 0.5000004 differs from 0.5 by less than one millionth, so the dialog does not count it as a
    // change.
    Type(CImageSizeDlg::kZoomEdit, "0.5000004");  // within a millionth: nothing
    EXPECT_TRUE(m_heard.empty());
    Type(CImageSizeDlg::kZoomEdit, "0.75");
    // At 0.75 the sides are 1000 * 0.75 + 1 = 751 and 800 * 0.75 + 1 = 601.
    EXPECT_EQ(dialog.GetShownWidth(), 751);
    EXPECT_EQ(dialog.GetShownHeight(), 601);
    EXPECT_EQ(Slider()->GetPos(), 75);
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0], std::make_pair(CImageSizeDlg::kZoomChanged, 0.75f));
    // Out of range: the data exchange refuses it and the zoom stays.
    Prompter().ExpectMessageBoxPrefix("", IDOK);
    Type(CImageSizeDlg::kZoomEdit, "2.5");
    EXPECT_EQ(dialog.GetZoom(), 0.75f);
    EXPECT_EQ(m_heard.size(), 1u);
}

TEST_F(ImageSizeDlgTest, SliderSendsTheZoomOnlyAtTheEndOfADrag)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    CSliderCtrl* slider = Slider();
    slider->SetPos(80);
    m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 80), reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
    // While dragging the dialog follows but the owner hears nothing.
    EXPECT_EQ(dialog.GetZoom(), 0.8f);
    EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), "801");
    EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), "641");
    EXPECT_TRUE(m_heard.empty());
    m_dialog->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0], std::make_pair(CImageSizeDlg::kZoomChanged, 0.8f));
}

TEST_F(ImageSizeDlgTest, ResetReturnsToTheInitialZoomOnce)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    // One complete drag gives exactly one notice, which the next line checks before Reset is
    // pressed.
    Drag(125);
    ASSERT_EQ(m_heard.size(), 1u);
    // The click carries the button's own window handle, as a real BN_CLICKED would.
    m_dialog->SendMessage(WM_COMMAND, MAKEWPARAM(CImageSizeDlg::kResetButton, BN_CLICKED),
                          reinterpret_cast<LPARAM>(m_dialog->GetDlgItem(CImageSizeDlg::kResetButton)->GetSafeHwnd()));
    ASSERT_EQ(m_heard.size(), 2u);
    EXPECT_EQ(m_heard[1], std::make_pair(CImageSizeDlg::kZoomChanged, 0.5f));
    EXPECT_EQ(Slider()->GetPos(), 50);
    EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), "501");
    // Reset sends nothing when the zoom already equals the one it returns to.
    dialog.Reset();  // already there: nothing more
    EXPECT_EQ(m_heard.size(), 2u);
    // SetZoom moves the zoom Reset returns to.
    dialog.SetZoom(1.5f);
    EXPECT_EQ(Slider()->GetPos(), 150);
    Drag(20);
    dialog.Reset();
    // Reset went back to 1.5, the zoom SetZoom set, and not to 0.5, the zoom the dialog opened
    // with.
    EXPECT_EQ(m_heard.back(), std::make_pair(CImageSizeDlg::kZoomChanged, 1.5f));
}

TEST_F(ImageSizeDlgTest, OkAppliesWidthBeforeHeightBeforeZoom)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    m_dialog->SetDlgItemText(CImageSizeDlg::kWidthEdit, "251");
    m_dialog->SetDlgItemText(CImageSizeDlg::kHeightEdit, "701");
    m_dialog->SetDlgItemText(CImageSizeDlg::kZoomEdit, "1.5");
    // With lParam 0 the command looks like the default OK button, not a click from a control.
    m_dialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Width is read first: 251 gives 250 / 1000 + 0.000001 = 0.250001. The typed height 701 and
    // zoom 1.5 are then overwritten by what that zoom shows, so the height edit reads 201.
    EXPECT_NEAR(dialog.GetZoom(), 0.250001f, 1e-7);
    EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), "201");
    EXPECT_TRUE(::IsWindow(m_dialog->GetSafeHwnd()));  // OK keeps the dialog open
    // Only the zoom edit now differs from what is shown, so this second OK applies 1.5 and the
    // width becomes 1000 * 1.5 + 1 = 1501.
    m_dialog->SetDlgItemText(CImageSizeDlg::kZoomEdit, "1.5");
    m_dialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(dialog.GetZoom(), 1.5f);
    EXPECT_EQ(dialog.GetShownWidth(), 1501);
    // Two notices: one for the width on the first OK and one for the zoom on the second; the
    // discarded height and zoom of the first OK produced none.
    ASSERT_EQ(m_heard.size(), 2u);
    EXPECT_EQ(m_heard[1], std::make_pair(CImageSizeDlg::kZoomChanged, 1.5f));
}

TEST_F(ImageSizeDlgTest, SourceSizeChangesAndShownSizes)
{
    CImageSizeDlg& dialog = Open(0.5f, 1001, 801);
    dialog.SetImageSize(201, 101);
    // The new source at the kept zoom of 0.5: 200 * 0.5 + 1 = 101 and 100 * 0.5 + 1 = 51.
    EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), "101");
    EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), "51");
    dialog.ShowSize(7, 9);  // shown, not stored
    EXPECT_EQ(Text(CImageSizeDlg::kWidthEdit), "7");
    EXPECT_EQ(Text(CImageSizeDlg::kHeightEdit), "9");
    int w = 0, h = 0;
    dialog.GetSourceSize(w, h);
    EXPECT_EQ(w, 201);
    EXPECT_EQ(h, 101);
    // A side of zero or less leaves the stored source size untouched.
    dialog.SetImageSize(0, -3);  // refused
    dialog.GetSourceSize(w, h);
    EXPECT_EQ(w, 201);
    EXPECT_TRUE(m_heard.empty());
}

TEST_F(ImageSizeDlgTest, ClosingTellsTheOwnerAndWithoutOneClosesItself)
{
    Open(0.5f, 1001, 801);
    // With a callback set, closing only sends kClosed and leaves the window alive for the owner to
    // destroy.
    m_dialog->SendMessage(WM_CLOSE);
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0].first, CImageSizeDlg::kClosed);
    EXPECT_TRUE(::IsWindow(m_dialog->GetSafeHwnd()));  // the owner destroys it, not the dialog
    m_dialog->SetCallback(nullptr);
    // The handle is saved first because after the second close the dialog's window is gone.
    const HWND hwnd = m_dialog->GetSafeHwnd();
    // Without a callback no one hears the close, so the dialog destroys its own window.
    m_dialog->SendMessage(WM_CLOSE);
    EXPECT_FALSE(::IsWindow(hwnd));
}

// The slider as drawn: the thumb's centre lies where position 50 falls on
// the slider's track (margins of 8 pixels, range 10..200).
TEST_F(ImageSizeDlgTest, SliderThumbIsDrawnAtTheZoom)
{
    Open(0.5f, 1001, 801);
    m_dialog->ShowWindow(SW_SHOW);
    CSliderCtrl* slider = Slider();
    // Paints all pending windows first, so the capture holds the slider as drawn at position 50.
    win::PaintAll();
    Image* atHalf = win::CaptureWindow(slider->GetSafeHwnd());
    slider->SetPos(200);
    win::PaintAll();
    Image* atEnd = win::CaptureWindow(slider->GetSafeHwnd());
    ASSERT_NE(atHalf, nullptr);
    ASSERT_NE(atEnd, nullptr);
    ASSERT_EQ(atHalf->GetWidth(), atEnd->GetWidth());
    const int width = atHalf->GetWidth();
    // Columns where the two pictures differ, in the left half (the thumb at 50).
    int first = -1, last = -1;
    // Only the left half is scanned: position 200 puts the second thumb at the right end, while 50
    // falls at (50 - 10) / 190, about 21 percent of the track.
    for (int x = 0; x < width / 2; ++x)
        for (int y = 0; y < atHalf->GetHeight(); ++y) {
            // Pixels are read as three bytes each, with rows GetRowByte apart.
            const size_t at = static_cast<size_t>(y) * atHalf->GetRowByte() + static_cast<size_t>(x) * 3;
            if (std::memcmp(atHalf->GetData() + at, atEnd->GetData() + at, 3) != 0) {
                if (first < 0) first = x;
                last = x;
                // One differing row is enough to mark a column, so the scan moves on to the next
                // x.
                break;
            }
        }
    // Both captures are released before the ASSERTs below, so a failing check does not leak them.
    RefRelease(atHalf);
    RefRelease(atEnd);
    ASSERT_GE(first, 0) << "no thumb drawn";
    // Position 50 is 40 of the 190 steps along a track that starts 8 pixels in and is width - 16
    // long; for a width of 206, 8 + 40 * 190 / 190 gives 48.
    const int expected = 8 + (50 - 10) * (width - 16) / 190;
    EXPECT_NEAR((first + last) / 2.0, expected, 1.0);
    // At most 12 columns may differ, so a change spread across the track fails this check.
    EXPECT_LE(last - first, 12);
}

}  // namespace
