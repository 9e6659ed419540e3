// Tool tips and fly-by prompts of the bars, headless: the pointer resting on
// a toolbar button shows the tip of its command after a moment and its
// prompt in the status bar at once; leaving the button takes both away; a
// dialog bar's controls have tips too; the button pictures show with their
// key colour left transparent.
#include "platform/win/frames/control_bars.h"
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/gdi/pictures.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/tool_tip.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <string>
#include <vector>

namespace {

constexpr UINT kFrameRes = 130, kShowTray = 32780, kLoad = 1244;

class Frame : public CFrameWnd {
public:
    CToolBar tools;
    CStatusBar status;
    CDialogBar bar;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        static const UINT panes[] = {ID_SEPARATOR};
        if (!tools.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !tools.LoadToolBar(128) || !status.Create(this) || !status.SetIndicators(panes, 1) ||
            !bar.Create(this, 103, CBRS_LEFT | CBRS_TOOLTIPS | CBRS_FLYBY, 103))
            return -1;
        return 0;
    }
    void Run() {}
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CFrameWnd::GetMessageMap(), {win::on::Command(kShowTray, &Frame::Run)});
        return &map;
    }
};

// A picture of the button's command: black on the key colour.
const char* const kArrow[] = {
    "4 4 2 1", ". c None", "k c #000000", "k...", "kk..", "kkk.", "kkkk",
};

class ToolTipTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        win::Clock::UseManual(true);
        auto& res = win::Resources::App();
        res.AddString(kFrameRes, "Frame");
        res.AddString(kShowTray, "Show Pellicot\nPellicot");
        res.AddString(kLoad, "Load images to Pellicot\nLoad images");
        res.AddToolBar(128, win::ToolBarTemplate{{kShowTray}, SIZE{23, 22}, 0});
        ASSERT_TRUE(win::SetToolBarPictures(res, 128, {{kShowTray, kArrow}}));
        win::DialogTemplate bar;
        bar.id = 103;
        bar.style = WS_CHILD;
        bar.size = SIZE{120, 200};
        bar.controls = {{kLoad, win::ControlKind::PushButton, RECT{10, 10, 110, 50}, "Load"}};
        res.AddDialog(bar);
        frame = new Frame;
        ASSERT_TRUE(frame->LoadFrame(kFrameRes, WS_OVERLAPPEDWINDOW));
        frame->ShowWindow(SW_SHOW);
    }
    void TearDown() override
    {
        if (frame && ::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
        win::Clock::UseManual(false);
        WinTest::TearDown();
    }
    // Time passes with the pointer where it is.
    static void Wait(int ms)
    {
        for (int i = 0; i < ms; i += 50) {
            win::Clock::Advance(50);
            win::PumpPendingMessages();
        }
    }
    Frame* frame = nullptr;
};

TEST_F(ToolTipTest, ATipShowsAfterTheRestAndGoesWithThePointer)
{
    frame->SetMessageText("Ready");
    CRect button;
    frame->tools.GetItemRect(0, &button);
    win::user::MoveMouse(frame->tools.m_hWnd, button.CenterPoint());
    EXPECT_EQ(frame->status.GetPaneText(0), "Show Pellicot") << "the prompt shows at once";
    EXPECT_EQ(win::ToolTipWindow(), nullptr) << "the tip waits for the pointer to rest";
    Wait(win::kToolTipDelayMs + 100);
    ASSERT_NE(win::ToolTipWindow(), nullptr);
    EXPECT_EQ(win::ToolTipText(), "Pellicot");
    // Below the pointer, on the screen.
    CRect tip(win::WindowSystem::Get().WindowRectScreen(win::ToolTipWindow()));
    POINT pointer = button.CenterPoint();
    frame->tools.ClientToScreen(&pointer);
    EXPECT_GT(tip.top, pointer.y);
    // Its picture: the tip colour with the text on it.
    win::PaintAll();
    RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(win::ToolTipWindow()));
    ASSERT_TRUE(shown);
    const unsigned char* corner = shown->GetData() + shown->GetRowByte() + 3;
    EXPECT_EQ(RGB(corner[2], corner[1], corner[0]), win::kToolTipColour);

    // The pointer leaves: tip and prompt go.
    CRect client;
    frame->GetClientRect(&client);
    win::user::MoveMouse(frame->m_hWnd, CPoint(client.right - 10, client.bottom - 40));
    Wait(200);
    EXPECT_EQ(win::ToolTipWindow(), nullptr);
    EXPECT_EQ(frame->status.GetPaneText(0), "Ready");
}

TEST_F(ToolTipTest, APressHidesTheTipAndADialogBarsControlsHaveTipsToo)
{
    CWnd* load = frame->bar.GetDlgItem(kLoad);
    ASSERT_NE(load, nullptr);
    win::user::MoveMouse(load->m_hWnd, CPoint(20, 20));
    Wait(win::kToolTipDelayMs + 100);
    EXPECT_EQ(win::ToolTipText(), "Load images");
    EXPECT_EQ(frame->status.GetPaneText(0), "Load images to Pellicot");
    win::user::LeftDown(load->m_hWnd, CPoint(20, 20));
    EXPECT_EQ(win::ToolTipWindow(), nullptr);
    win::user::LeftUp(load->m_hWnd, CPoint(20, 20));
}

TEST_F(ToolTipTest, AButtonShowsItsPictureWithTheKeyColourLeftOut)
{
    win::PaintAll();
    CRect button;
    frame->tools.GetItemRect(0, &button);
    RefPtr<Image> bar = RefPtr<Image>::adopt(win::CaptureWindow(frame->tools.m_hWnd));
    ASSERT_TRUE(bar);
    // The picture is centred on the button: its first column black at the
    // top, the rest of its top row the button's face.
    const int x = button.left + (button.Width() - 4) / 2, y = button.top + (button.Height() - 4) / 2;
    auto at = [&](int px, int py) {
        const unsigned char* p = bar->GetData() + py * bar->GetRowByte() + px * 3;
        return RGB(p[2], p[1], p[0]);
    };
    EXPECT_EQ(at(x, y), RGB(0, 0, 0));
    EXPECT_EQ(at(x + 3, y + 3), RGB(0, 0, 0));
    EXPECT_EQ(at(x + 1, y), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(at(x + 3, y), GetSysColor(COLOR_BTNFACE));
}

// A bar standing on the left: a tip shows below the pointer, where the
// next button down lies. The pointer going down the bar button by button
// lands on the tip each time, which lets it through: every button shows
// its tip. A command without a tip of its own shows its prompt.
class LeftBarFrame : public CFrameWnd {
public:
    CToolBar tools;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        return tools.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_LEFT | CBRS_TOOLTIPS) &&
                       tools.LoadToolBar(129)
                   ? 0
                   : -1;
    }
};

TEST_F(ToolTipTest, GoingDownABarEveryButtonShowsItsTipTheTipsLettingThePointerThrough)
{
    auto& res = win::Resources::App();
    const UINT commands[] = {32901, 32902, 32903, 32904};
    res.AddString(32901, "First prompt\nFirst");
    res.AddString(32902, "Second prompt\nSecond");
    res.AddString(32903, "Third, a prompt alone");
    res.AddString(32904, "Fourth prompt\nFourth");
    res.AddToolBar(129, win::ToolBarTemplate{{commands[0], commands[1], commands[2], commands[3]}, SIZE{23, 22}, 0});
    auto* left = new LeftBarFrame;
    ASSERT_TRUE(left->Create(nullptr, "Left", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400}));
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        CRect button;
        left->tools.GetItemRect(i, &button);
        win::user::MoveMouse(left->tools.m_hWnd, button.CenterPoint());
        Wait(win::kToolTipDelayMs + 100);
        shown.push_back(win::ToolTipText());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"First", "Second", "Third, a prompt alone", "Fourth"}));
    left->DestroyWindow();
}

// The pointer goes from a button straight to the menu bar: the menu opens
// before the bar has seen the pointer leave. When the menu closes, the text
// from before the button comes back, not the button's prompt.
TEST_F(ToolTipTest, AMenuOpeningEndsTheFlyByAndItsTextDoesNotOutliveTheMenu)
{
    frame->SetMessageText("Ready");
    CRect button;
    frame->tools.GetItemRect(0, &button);
    win::user::MoveMouse(frame->tools.m_hWnd, button.CenterPoint());
    Wait(win::kToolTipDelayMs + 100);
    ASSERT_NE(win::ToolTipWindow(), nullptr);
    ASSERT_EQ(frame->status.GetPaneText(0), "Show Pellicot");

    ::SendMessage(frame->m_hWnd, WM_ENTERMENULOOP, FALSE, 0);
    EXPECT_EQ(win::ToolTipWindow(), nullptr) << "the tip does not stay over the menu";
    win::user::MoveMouse(frame->m_hWnd, CPoint(5, 5));
    Wait(200);
    ::SendMessage(frame->m_hWnd, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_EQ(frame->status.GetPaneText(0), "Ready");
}

// A bar object deleted while its prompt shows leaves its window to the
// runtime, so the bar never sees WM_DESTROY: it must still stop being the
// prompting bar, or the next menu ends the fly-by of a bar that is gone.
TEST_F(ToolTipTest, ABarDeletedWhileItPromptsIsForgotten)
{
    frame->SetMessageText("Ready");
    auto* extra = new CToolBar;
    ASSERT_TRUE(extra->CreateEx(frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM | CBRS_FLYBY));
    ASSERT_TRUE(extra->LoadToolBar(128));
    frame->RecalcLayout();
    CRect button;
    extra->GetItemRect(0, &button);
    win::user::MoveMouse(extra->m_hWnd, button.CenterPoint());
    ASSERT_EQ(frame->status.GetPaneText(0), "Show Pellicot");
    delete extra;

    ::SendMessage(frame->m_hWnd, WM_ENTERMENULOOP, FALSE, 0);
    ::SendMessage(frame->m_hWnd, WM_EXITMENULOOP, FALSE, 0);
    // The frame's own bar still prompts and gives the text back.
    frame->SetMessageText("Ready");
    frame->tools.GetItemRect(0, &button);
    win::user::MoveMouse(frame->tools.m_hWnd, button.CenterPoint());
    EXPECT_EQ(frame->status.GetPaneText(0), "Show Pellicot");
    CRect client;
    frame->GetClientRect(&client);
    win::user::MoveMouse(frame->m_hWnd, CPoint(client.right - 10, client.bottom - 40));
    Wait(200);
    EXPECT_EQ(frame->status.GetPaneText(0), "Ready");
}

}  // namespace
