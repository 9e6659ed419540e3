// The distortion adjustment dialog on the headless runtime: its controls, the
// monotonicity bounds of both sliders, when it asks the view for a preview,
// Reset, Apply and closing, and the slider as it is drawn.
#include "app/dialogs/distortion_adjust_dlg.h"
#include "app/shell/app_resources.h"
#include "app/tests/app_test_fixture.h"
#include "platform/win/controls/controls.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/gdi/window_dc.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// What the image view is asked; its aspect ratio is the test's choice.
class FakeView : public IDistortionView {
public:
    // It records every call so tests can check exactly what the dialog sent. The aspect ratio it
    // reports decides the limit radius.
    explicit FakeView(float aspect = 1.1f) : aspect(aspect) {}
    struct Call {
        float a, b;
        // Exact float equality is enough here, because the dialog passes position / 500 and the
        // tests compare against the same expression.
        bool operator==(const Call& o) const { return a == o.a && b == o.b; }
    };
    void PreviewDistortion(float a, float b) override { previews.push_back({a, b}); }
    void ApplyDistortionToStitching(float a, float b) override { applied.push_back({a, b}); }
    void CloseDistortionDlg(bool dialogClosing) override { closes.push_back(dialogClosing); }
    float GetAspectRatio() override { return aspect; }

    float aspect;
    std::vector<Call> previews, applied;
    std::vector<bool> closes;
};

// The dialogs are modeless and owned by the test. Apply and close destroy the window but not the
// object, so TearDown destroys any window still open and then deletes every object.
class DistortionDlgTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        RegisterAppResources();
    }
    void TearDown() override
    {
        for (CDistortionAdjustDlg* d : m_dialogs) {
            if (d->m_hWnd) d->DestroyWindow();
            delete d;
        }
        AppTest::TearDown();
    }

    // The view is attached after Create, or never, so a test can check what the dialog does
    // without one.
    CDistortionAdjustDlg* Open(FakeView* view)
    {
        auto* dialog = new CDistortionAdjustDlg;
        m_dialogs.push_back(dialog);
        EXPECT_TRUE(dialog->Create(CDistortionAdjustDlg::kTemplateId));
        dialog->ShowWindow(SW_SHOW);
        if (view) dialog->SetView(view);
        return dialog;
    }

    // dynamic_cast gives null for a control that is not a slider, so a wrong id fails loudly
    // rather than silently.
    static CSliderCtrl* Slider(CDistortionAdjustDlg* d, UINT id) { return dynamic_cast<CSliderCtrl*>(d->GetDlgItem(id)); }

    // The slider's own notification: a thumb position, then the end of the
    // scroll.
    static void MoveSlider(CDistortionAdjustDlg* d, UINT id, int position, bool end = true)
    {
        // SetPos runs first so the control agrees with the message. The position travels in the
        // high word masked to 16 bits, so -100 is sent as 0xFF9C.
        CSliderCtrl* slider = Slider(d, id);
        slider->SetPos(position);
        const LPARAM from = reinterpret_cast<LPARAM>(slider->m_hWnd);
        d->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, static_cast<unsigned>(position) & 0xFFFF), from);
        // Leaving out TB_ENDTRACK simulates a drag that is still in progress.
        if (end) d->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), from);
    }

    static void Press(CDistortionAdjustDlg* d, UINT id) { win::user::ClickControl(d->GetDlgItem(id)); }

    std::vector<CDistortionAdjustDlg*> m_dialogs;
};

// Without a view the limit radius is 1.1. An aspect of 1.5 gives 3.0, and an aspect of 0.5 still
// gives 2.2, as 1.1 is the smallest side ratio used. Both sliders run from -100 to 100 with page
// size 1 and start at 0; labels use two decimals.
TEST_F(DistortionDlgTest, ControlsStartFromTheFields)
{
    FakeView view(1.5f);
    CDistortionAdjustDlg* d = Open(nullptr);
    EXPECT_FLOAT_EQ(d->GetLimitRadius(), 1.1f);
    d->SetView(&view);
    EXPECT_FLOAT_EQ(d->GetLimitRadius(), 3.0f);
    EXPECT_TRUE(d->IsOwner(&view));
    FakeView other(0.5f);
    EXPECT_FALSE(d->IsOwner(&other));
    d->SetView(&other);  // a long side shorter than 1.1 short sides still gives 2.2
    EXPECT_FLOAT_EQ(d->GetLimitRadius(), 2.2f);
    for (UINT id : {CDistortionAdjustDlg::kSliderA, CDistortionAdjustDlg::kSliderB}) {
        int lower = 0, upper = 0;
        Slider(d, id)->GetRange(lower, upper);
        EXPECT_EQ(lower, -100);
        EXPECT_EQ(upper, 100);
        EXPECT_EQ(Slider(d, id)->GetPageSize(), 1);
        EXPECT_EQ(Slider(d, id)->GetPos(), 0);
    }
    EXPECT_EQ(d->GetDlgItemText(CDistortionAdjustDlg::kTextA), "a =  0.00");
    EXPECT_EQ(d->GetDlgItemText(IDOK), "Apply to stitching");
    EXPECT_EQ(d->GetDlgItemText(IDCANCEL), "Reset");
}

// Arguments come as d, c, b: position a is c / d * 500 and position b is b / d * 500, clamped to
// ±100. For example 0.1 / 2 * 500 gives 25, and 0.5 * 500 = 250 is clamped to 100. A zero d or a
// NaN gives 0, and the fourth argument does not affect the positions.
TEST_F(DistortionDlgTest, SetCoefficientsReadsTheRecordInReverseAndHoldsItToTheSliders)
{
    struct Case {
        float d, c, b;
        int a, bPos;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, 0.1f, -0.05f, 50, -25},  {2.0f, 0.1f, 0.1f, 25, 25},
        {0.0f, 0.1f, 0.1f, 0, 0},       {1.0f, nan, 0.1f, 0, 0},
        {1.0f, 0.5f, -0.9f, 100, -100}, {1e-30f, 1.0f, 1.0f, 100, 100},
    };
    FakeView view;
    CDistortionAdjustDlg* d = Open(&view);
    for (const Case& c : cases) {
        d->SetCoefficients(c.d, c.c, c.b, 123.0f);
        EXPECT_EQ(d->GetPositionA(), c.a) << c.d << " " << c.c;
        EXPECT_EQ(d->GetPositionB(), c.bPos) << c.d << " " << c.b;
        EXPECT_EQ(Slider(d, CDistortionAdjustDlg::kSliderA)->GetPos(), c.a);
        EXPECT_EQ(Slider(d, CDistortionAdjustDlg::kSliderB)->GetPos(), c.bPos);
    }
    // What was set counts as previewed: releasing a slider sends nothing.
    d->SetCoefficients(1.0f, 0.1f, -0.05f, 0.0f);
    // Position 50 matches what SetCoefficients already set, so releasing the slider there sends no
    // preview.
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 50);
    EXPECT_TRUE(view.previews.empty());
}

TEST_F(DistortionDlgTest, SlidersAreHeldWhereTheMappingStopsIncreasing)
{
    struct Case {
        float aspect;
        int a, b;      // positions before the move
        UINT slider;
        int moveTo;
        int expected;
    };
    const UINT A = CDistortionAdjustDlg::kSliderA, B = CDistortionAdjustDlg::kSliderB;
    const Case cases[] = {
        {1.1f, 0, 0, A, -100, -100},    // B = 0, L = 2.2: the bound -0.227 lies below the range
        {1.1f, 0, -50, A, -100, 52},    // B = -0.1: pulled up to trunc(51.36) + 1
        {1.1f, 0, -50, A, 30, 52},
        {1.1f, 0, -50, A, 60, 60},
        {1.1f, 50, 0, B, -100, -48},    // A > 0: -(2 A L + 1) / (3 L^2) = -0.0992
        {1.1f, 50, 0, B, -20, -20},
        {3.0f, -100, 50, B, -100, 7},   // -A L = 1.2 > 1: A^2 / 3
        {3.0f, 0, 50, A, -100, -100},   // 3 B > 1 / L^2: -sqrt(3 B) = -0.548
        {3.0f, 0, 0, A, -100, -40},     // -1 / (2 L) = -0.083
    };
    for (const Case& c : cases) {
        FakeView view(c.aspect);
        CDistortionAdjustDlg* d = Open(&view);
        // With d = 1, c = a / 500 maps straight back to position a; for instance -50 / 500 = -0.1
        // is the B used in the case comments.
        d->SetCoefficients(1.0f, c.a / 500.0f, c.b / 500.0f, 0.0f);
        ASSERT_EQ(d->GetPositionA(), c.a);
        ASSERT_EQ(d->GetPositionB(), c.b);
        MoveSlider(d, c.slider, c.moveTo);
        const int got = c.slider == A ? d->GetPositionA() : d->GetPositionB();
        EXPECT_EQ(got, c.expected) << "aspect " << c.aspect << " move " << c.moveTo;
        // The slider control itself is moved to the bound, not just the stored position.
        EXPECT_EQ(Slider(d, c.slider)->GetPos(), c.expected);
    }
}

// A preview is sent only on TB_ENDTRACK, and only when the values differ from the last ones
// previewed. The label follows the thumb at once: 40 / 500 = 0.08.
TEST_F(DistortionDlgTest, PreviewOnlyAtTheEndOfAScrollThatChangedSomething)
{
    FakeView view;
    CDistortionAdjustDlg* d = Open(&view);
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 0);  // released where it was
    EXPECT_TRUE(view.previews.empty());
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 40, false);
    EXPECT_TRUE(view.previews.empty());  // still tracking
    EXPECT_EQ(d->GetDlgItemText(CDistortionAdjustDlg::kTextA), "a =  0.08");
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 40);
    ASSERT_EQ(view.previews.size(), 1u);
    EXPECT_EQ(view.previews[0], (FakeView::Call{40 / 500.0f, 0.0f}));
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 40);
    EXPECT_EQ(view.previews.size(), 1u);
    MoveSlider(d, CDistortionAdjustDlg::kSliderB, -10);
    ASSERT_EQ(view.previews.size(), 2u);
    EXPECT_EQ(view.previews[1], (FakeView::Call{40 / 500.0f, -10 / 500.0f}));
    EXPECT_EQ(d->GetDlgItemText(CDistortionAdjustDlg::kTextB), "b = -0.02");

    // Scroll messages of other windows are ignored.
    CSliderCtrl stranger;
    // A slider with an id the dialog does not use checks that WM_HSCROLL is matched by the sending
    // window's handle.
    ASSERT_TRUE(stranger.Create(WS_CHILD, RECT{0, 0, 100, 20}, d, 1300));
    stranger.SetPos(0);
    d->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(stranger.m_hWnd));
    EXPECT_EQ(d->GetPositionA(), 40);
    EXPECT_EQ(view.previews.size(), 2u);
}

// Reset zeroes both positions without closing the dialog. It sends a (0, 0) preview only when
// something had been previewed, so the unreleased move to 30 triggers none.
TEST_F(DistortionDlgTest, ResetZeroesThePositionsAndRedrawsOnlyAfterAPreview)
{
    FakeView view;
    CDistortionAdjustDlg* d = Open(&view);
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 30, false);
    Press(d, IDCANCEL);
    EXPECT_EQ(d->GetPositionA(), 0);
    EXPECT_EQ(Slider(d, CDistortionAdjustDlg::kSliderA)->GetPos(), 0);
    EXPECT_TRUE(view.previews.empty());  // nothing had been previewed
    EXPECT_TRUE(d->IsWindowVisible());

    MoveSlider(d, CDistortionAdjustDlg::kSliderB, 20);
    ASSERT_EQ(view.previews.size(), 1u);
    // Escape is routed to IDCANCEL, which here means Reset rather than close.
    win::user::PressKey(VK_ESCAPE);  // Escape is Reset
    EXPECT_EQ(d->GetPositionB(), 0);
    ASSERT_EQ(view.previews.size(), 2u);
    EXPECT_EQ(view.previews[1], (FakeView::Call{0.0f, 0.0f}));
    EXPECT_TRUE(::IsWindow(d->m_hWnd));
    EXPECT_TRUE(view.applied.empty());
    EXPECT_TRUE(view.closes.empty());
}

// Apply sends the current coefficients once, then CloseDistortionDlg(true), and destroys the
// window; the object is left for TearDown to delete.
TEST_F(DistortionDlgTest, ApplyHandsTheValuesOverAndCloses)
{
    FakeView view;
    CDistortionAdjustDlg* d = Open(&view);
    MoveSlider(d, CDistortionAdjustDlg::kSliderA, 35);
    MoveSlider(d, CDistortionAdjustDlg::kSliderB, -15);
    Press(d, IDOK);
    ASSERT_EQ(view.applied.size(), 1u);
    EXPECT_EQ(view.applied[0], (FakeView::Call{35 / 500.0f, -15 / 500.0f}));
    EXPECT_EQ(view.closes, std::vector<bool>{true});
    EXPECT_FALSE(d->m_hWnd && ::IsWindow(d->m_hWnd));

    // Closing the window: the view forgets the dialog; nothing is reset.
    FakeView second;
    CDistortionAdjustDlg* e = Open(&second);
    MoveSlider(e, CDistortionAdjustDlg::kSliderA, 12);
    // WM_CLOSE tells the view once and sends no reset preview, so the positions stay where they
    // were.
    e->SendMessage(WM_CLOSE);
    EXPECT_EQ(second.closes, std::vector<bool>{true});
    EXPECT_EQ(second.previews.size(), 1u);
    EXPECT_EQ(e->GetPositionA(), 12);
    EXPECT_FALSE(e->m_hWnd && ::IsWindow(e->m_hWnd));

    // Without a view the buttons only close (Apply) or do nothing (Reset).
    CDistortionAdjustDlg* lone = Open(nullptr);
    MoveSlider(lone, CDistortionAdjustDlg::kSliderA, 20);
    Press(lone, IDCANCEL);
    EXPECT_EQ(lone->GetPositionA(), 20);
    Press(lone, IDOK);
    EXPECT_FALSE(lone->m_hWnd && ::IsWindow(lone->m_hWnd));
}

// On the dialog's surface: the slider pulled to 52 by the bound looks like a
// slider set to 52, not like one left at the user's -100.
TEST_F(DistortionDlgTest, ThePulledSliderIsDrawnAtItsBound)
{
    FakeView view(1.1f);
    CDistortionAdjustDlg* pulled = Open(&view);
    pulled->SetCoefficients(1.0f, 0.0f, -0.1f, 0.0f);
    win::user::DragSliderTo(Slider(pulled, CDistortionAdjustDlg::kSliderA)->m_hWnd, -100);
    EXPECT_EQ(pulled->GetPositionA(), 52);
    EXPECT_EQ(pulled->GetDlgItemText(CDistortionAdjustDlg::kTextA), "a =  0.10");
    ASSERT_FALSE(view.previews.empty());
    EXPECT_EQ(view.previews.back(), (FakeView::Call{52 / 500.0f, -50 / 500.0f}));

    FakeView other(1.1f);
    CDistortionAdjustDlg* direct = Open(&other);
    direct->SetCoefficients(1.0f, 52 / 500.0f, -0.1f, 0.0f);
    CDistortionAdjustDlg* left = Open(&other);
    left->SetCoefficients(1.0f, -100 / 500.0f, -0.1f, 0.0f);

    // Pending paint messages are handled first so the captures show the sliders as they are
    // actually drawn.
    win::PumpPendingMessages();
    auto picture = [&](CDistortionAdjustDlg* d) {
        return RefPtr<Image>::adopt(win::CaptureWindow(Slider(d, CDistortionAdjustDlg::kSliderA)->m_hWnd));
    };
    auto a = picture(pulled), b = picture(direct), c = picture(left);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(testkit::SamePixels(*a, *b));
    // The pulled slider must match one set directly to 52 and differ from one set to -100.
    EXPECT_FALSE(testkit::SamePixels(*a, *c));
}

// One global slot holds the dialog. It is reset to null at the end so later tests start without
// one; the object itself is deleted by TearDown.
TEST_F(DistortionDlgTest, OneApplicationWideDialog)
{
    EXPECT_EQ(GetDistortionAdjustDlg(), nullptr);
    CDistortionAdjustDlg* d = Open(nullptr);
    SetDistortionAdjustDlg(d);
    EXPECT_EQ(GetDistortionAdjustDlg(), d);
    SetDistortionAdjustDlg(nullptr);
}

}  // namespace
