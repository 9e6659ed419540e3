// The frame of a child window, headless: the close, maximise and minimise
// boxes its style asks for, drawn on its caption and pressed with the mouse;
// a minimised child shrinks to its caption at the bottom of the MDI client
// and comes back (maximised when it was); a maximised frame takes the work
// area; a drag of the caption moves it.
#include "platform/win/frames/frame_wnd.h"
#include "platform/win/window/non_client.h"
#include "platform/win/window/system.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <vector>

namespace {

class FrameBoxTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        win::Resources::App().AddString(130, "Frame");
        app = std::make_unique<CWinApp>("Boxes");
        main = new CMDIFrameWnd;
        ASSERT_TRUE(main->LoadFrame(130, WS_OVERLAPPEDWINDOW));
        app->m_pMainWnd = main;
        main->ShowWindow(SW_SHOW);
    }
    void TearDown() override
    {
        if (main && ::IsWindow(main->m_hWnd)) main->DestroyWindow();
        app.reset();
        WinTest::TearDown();
    }
    CMDIChildWnd* NewChild(DWORD style, const char* title)
    {
        auto* child = new CMDIChildWnd;
        if (!child->Create(nullptr, title, style | WS_CHILD | WS_VISIBLE, RECT{20, 20, 320, 220}, main)) return nullptr;
        return child;
    }
    // A click on a box: its middle, as a client point of the child (the
    // caption lies above the client area).
    static POINT BoxPoint(CWnd* child, const RECT& box)
    {
        CRect window;
        child->GetWindowRect(&window);
        POINT p{window.left + CRect(box).CenterPoint().x, window.top + CRect(box).CenterPoint().y};
        child->ScreenToClient(&p);
        return p;
    }
    std::unique_ptr<CWinApp> app;
    CMDIFrameWnd* main = nullptr;
};

TEST_F(FrameBoxTest, TheStyleDecidesWhichBoxesTheCaptionShows)
{
    struct Case {
        DWORD style;
        bool close, maximize, minimize;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, true, true, true},
        {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, true, false, false},
        {WS_CAPTION | WS_THICKFRAME, false, false, false},
    };
    for (const Case& c : cases) {
        CMDIChildWnd* child = NewChild(c.style, "Boxes");
        ASSERT_NE(child, nullptr);
        const win::CaptionBoxes boxes = win::CaptionBoxesOf(child->m_hWnd);
        EXPECT_EQ(!CRect(boxes.close).IsRectEmpty(), c.close);
        EXPECT_EQ(!CRect(boxes.maximize).IsRectEmpty(), c.maximize);
        EXPECT_EQ(!CRect(boxes.minimize).IsRectEmpty(), c.minimize);
        if (c.close) {
            // Drawn: the close box's picture has dark ink on the face.
            win::PaintAll();
            CRect window;
            child->GetWindowRect(&window);
            RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(main->m_hWndMDIClient));
            POINT corner{window.left, window.top};
            CWnd::FromHandle(main->m_hWndMDIClient)->ScreenToClient(&corner);
            int ink = 0;
            for (int y = boxes.close.top; y < boxes.close.bottom; ++y)
                for (int x = boxes.close.left + 2; x < boxes.close.right - 2; ++x)
                    ink += shown->GetData()[(corner.y + y) * shown->GetRowByte() + (corner.x + x) * 3] < 40;
            EXPECT_GT(ink, 8);
        }
        child->DestroyWindow();
    }
}

TEST_F(FrameBoxTest, TheCloseBoxClosesTheChild)
{
    CMDIChildWnd* child = NewChild(WS_OVERLAPPEDWINDOW, "Closing");
    ASSERT_NE(child, nullptr);
    const HWND hwnd = child->m_hWnd;
    win::user::Click(hwnd, BoxPoint(child, win::CaptionBoxesOf(hwnd).close));
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(FrameBoxTest, MinimiseShrinksToTheCaptionAtTheBottomAndMaximiseFillsTheClient)
{
    CMDIChildWnd* child = NewChild(WS_OVERLAPPEDWINDOW, "Sizes");
    ASSERT_NE(child, nullptr);
    const HWND hwnd = child->m_hWnd;
    const CRect normal = win::WindowSystem::Get().Find(hwnd)->rect;
    win::user::Click(hwnd, BoxPoint(child, win::CaptionBoxesOf(hwnd).minimize));
    ASSERT_TRUE(child->IsIconic());
    const CRect iconic = win::WindowSystem::Get().Find(hwnd)->rect;
    const CRect mdi = win::WindowSystem::Get().ClientRect(main->m_hWndMDIClient);
    EXPECT_EQ(iconic.bottom, mdi.bottom);
    EXPECT_EQ(iconic.left, 0);
    EXPECT_LT(iconic.Height(), normal.Height());
    CRect client;
    child->GetClientRect(&client);
    EXPECT_EQ(client.Height(), 0) << "only the caption shows";
    // The same box now restores.
    win::user::Click(hwnd, BoxPoint(child, win::CaptionBoxesOf(hwnd).minimize));
    EXPECT_FALSE(child->IsIconic());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), normal);

    win::user::Click(hwnd, BoxPoint(child, win::CaptionBoxesOf(hwnd).maximize));
    EXPECT_TRUE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), mdi);
    win::user::Click(hwnd, BoxPoint(child, win::CaptionBoxesOf(hwnd).maximize));
    EXPECT_FALSE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), normal);
}

TEST_F(FrameBoxTest, RestoredAWindowMinimisedFromMaximisedIsMaximisedAgain)
{
    CMDIChildWnd* child = NewChild(WS_OVERLAPPEDWINDOW, "Sizes");
    ASSERT_NE(child, nullptr);
    const HWND hwnd = child->m_hWnd;
    const CRect normal = win::WindowSystem::Get().Find(hwnd)->rect;
    const CRect mdi = win::WindowSystem::Get().ClientRect(main->m_hWndMDIClient);
    child->ShowWindow(SW_MAXIMIZE);
    child->ShowWindow(SW_MINIMIZE);
    ASSERT_TRUE(child->IsIconic());
    child->ShowWindow(SW_RESTORE);
    EXPECT_TRUE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), mdi);
    child->ShowWindow(SW_RESTORE);
    EXPECT_FALSE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), normal);
    // Minimised from a normal size, it comes back to it.
    child->ShowWindow(SW_MINIMIZE);
    child->ShowWindow(SW_RESTORE);
    EXPECT_FALSE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(hwnd)->rect), normal);
}

// The frame resized by its user (or its window manager): a maximised child
// fills the client area as it is after each change, its caption boxes inside
// it, and hears of its new size; a child that is not maximised stays where
// it is. Restored, the maximised child has its old place again.
TEST_F(FrameBoxTest, AMaximisedChildFollowsTheClientAreaWhenTheFrameIsResized)
{
    struct SizeLog : CMDIChildWnd {
        void OnSize(UINT type, int cx, int cy) override
        {
            CMDIChildWnd::OnSize(type, cx, cy);
            sizes.push_back({type, cx, cy});
        }
        struct Size {
            UINT type;
            int cx, cy;
        };
        std::vector<Size> sizes;
    };
    auto* child = new SizeLog;
    ASSERT_TRUE(
        child->Create(nullptr, "Tray", WS_OVERLAPPEDWINDOW | WS_CHILD | WS_VISIBLE, RECT{20, 20, 320, 220}, main));
    CMDIChildWnd* beside = NewChild(WS_OVERLAPPEDWINDOW, "Beside");
    ASSERT_NE(beside, nullptr);
    const CRect besidePlace = win::WindowSystem::Get().Find(beside->m_hWnd)->rect;
    const CRect normal = win::WindowSystem::Get().Find(child->m_hWnd)->rect;
    main->MoveWindow(0, 0, 1200, 800);
    child->ShowWindow(SW_MAXIMIZE);
    struct Case {
        int width, height;
    } cases[] = {{700, 800}, {700, 450}, {1400, 900}, {420, 300}};
    for (const Case& c : cases) {
        child->sizes.clear();
        main->MoveWindow(0, 0, c.width, c.height);
        const CRect mdi = win::WindowSystem::Get().ClientRect(main->m_hWndMDIClient);
        ASSERT_LT(mdi.Width(), c.width) << c.width << "x" << c.height;
        EXPECT_TRUE(child->IsZoomed());
        EXPECT_EQ(CRect(win::WindowSystem::Get().Find(child->m_hWnd)->rect), mdi) << c.width << "x" << c.height;
        // The child's window coordinates are the client area's here.
        EXPECT_LE(win::CaptionBoxesOf(child->m_hWnd).close.right, mdi.right)
            << "the close box runs past the client area at " << c.width << "x" << c.height;
        CRect client;
        child->GetClientRect(&client);
        ASSERT_FALSE(child->sizes.empty()) << c.width << "x" << c.height;
        EXPECT_EQ(child->sizes.back().type, static_cast<UINT>(SIZE_MAXIMIZED));
        EXPECT_EQ(child->sizes.back().cx, client.Width());
        EXPECT_EQ(child->sizes.back().cy, client.Height());
        EXPECT_EQ(CRect(win::WindowSystem::Get().Find(beside->m_hWnd)->rect), besidePlace);
    }
    child->ShowWindow(SW_RESTORE);
    EXPECT_FALSE(child->IsZoomed());
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(child->m_hWnd)->rect), normal);
}

// A desktop's panels stay visible: a maximised top-level window takes the
// work area, not the whole screen.
TEST_F(FrameBoxTest, AMaximisedFrameTakesTheWorkArea)
{
    const RECT area{0, 24, 1280, 1000};
    win::SetWorkArea(&area);
    main->ShowWindow(SW_MAXIMIZE);
    EXPECT_EQ(CRect(win::WindowSystem::Get().Find(main->m_hWnd)->rect), CRect(area));
    main->ShowWindow(SW_RESTORE);
    win::SetWorkArea(nullptr);
    EXPECT_EQ(CRect(win::WorkArea()), CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
}

TEST_F(FrameBoxTest, ADragOfTheCaptionMovesTheChild)
{
    CMDIChildWnd* child = NewChild(WS_OVERLAPPEDWINDOW, "Moving");
    ASSERT_NE(child, nullptr);
    const HWND hwnd = child->m_hWnd;
    const CRect before = win::WindowSystem::Get().Find(hwnd)->rect;
    const POINT grip{40, -10};  // on the caption, left of the boxes
    ASSERT_EQ(win::NonClientHitTest(hwnd, [&] {
                  POINT p = grip;
                  child->ClientToScreen(&p);
                  return p;
              }()),
              HTCAPTION);
    // The user's press, moves and release, queued as they come from the display.
    POINT from = grip;
    child->ClientToScreen(&from);
    win::MouseEvent(WM_LBUTTONDOWN, from, MK_LBUTTON);
    for (int step = 1; step <= 5; ++step)
        win::MouseEvent(WM_MOUSEMOVE, POINT{from.x + 10 * step, from.y + 6 * step}, MK_LBUTTON);
    win::MouseEvent(WM_LBUTTONUP, POINT{from.x + 50, from.y + 30}, 0);
    win::PumpPendingMessages();
    const CRect after = win::WindowSystem::Get().Find(hwnd)->rect;
    EXPECT_EQ(after.left - before.left, 50);
    EXPECT_EQ(after.top - before.top, 30);
    EXPECT_EQ(after.Size(), before.Size());
}

}  // namespace
