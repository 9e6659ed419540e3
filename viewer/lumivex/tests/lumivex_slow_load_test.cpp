// An address that loads slowly or answers with an error: the control loads
// it on a thread of its own, so its window paints, answers input and closes
// whatever the server does, without waiting for it, and the close ends the
// transfer; an error answer is drawn in the window as an error, whatever
// its body.
#include "viewer/lumivex/tests/lumivex_ctrl_support.h"

#include "platform/wininet/wininet.h"
#include "testkit/hang_guard.h"
#include "testkit/local_http_server.h"
#include "viewer/lumivex/host/lumivex_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace {

// The download's limits and its receive time-out while the server holds its
// answer back: longer than the guard's, so that only the test's release
// ends a hold.
constexpr DWORD kHeldLimitMs = 600000;
constexpr auto kGuard = std::chrono::seconds(180);

class LumivexSlowLoad : public LumivexCtrlTest {
protected:
    void TearDown() override
    {
        m_slowHost.reset();
        SetInternetTimeouts(10000, 30000);
        SetInternetTransferLimits(kInternetTotalTimeoutMs, kInternetLowSpeedBytesPerSecond, kInternetLowSpeedTimeMs);
        LumivexCtrlTest::TearDown();
    }
    std::unique_ptr<CLumivexHostWnd> m_slowHost;
};

// A server that sends the head of its answer, a large panorama, and then
// holds the rest back until the test lets it go, after a slow start (200
// bytes every 0.2 s) or none: while it holds, the host paints, answers a
// click and closes, and the server sees the transfer end. A window held by
// the transfer would wait for the answer: the guard then lets it go, the
// answer arrives, and the test fails on a load no longer pending or a
// transfer that was not hung up.
TEST_F(LumivexSlowLoad, ASlowAnswerNeitherHoldsTheWindowNorOutlivesIt)
{
    win::Clock::UseManual(false);
    SetInternetTimeouts(10000, kHeldLimitMs);
    SetInternetTransferLimits(kHeldLimitMs, kInternetLowSpeedBytesPerSecond, kHeldLimitMs);
    const ctrltest::Bytes pano = ctrltest::ReadBytes(ctrltest::MakeJpeg(m_dir, "big.jpg", 2048, 1024, 2048, 0, 0));
    ASSERT_GT(pano.size(), 20000u);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(pano.size()) + "\r\n\r\n";
    const std::string answer = head + std::string(pano.begin(), pano.end());
    const struct {
        const char* what;
        size_t beforeHold;  // the bytes sent before the hold
        int pauseMs;        // between two pieces of 200 bytes of them, 0: at once
    } servers[] = {
        {"200 bytes every 0.2 s, then held", head.size() + 2000, 200},
        {"the head, then held", head.size(), 0},
    };
    for (const auto& row : servers) {
        SCOPED_TRACE(row.what);
        testhttp::LocalServer server([&](const testhttp::Request&) {
            testhttp::Reply r;
            r.script = [&](testhttp::Connection& c) {
                for (size_t at = 0; at < row.beforeHold; at += row.pauseMs ? 200 : row.beforeHold) {
                    const size_t piece = row.pauseMs ? std::min<size_t>(200, row.beforeHold - at) : row.beforeHold;
                    if (!c.Send(answer.substr(at, piece)) || (row.pauseMs && !c.Pause(row.pauseMs))) return;
                }
                if (c.Hold()) c.Send(answer.substr(row.beforeHold));
            };
            return r;
        });
        ASSERT_TRUE(server.Ok());
        // A window that waits for the answer is let go, to fail below.
        std::atomic<bool> letGo = false;
        testkit::HangGuard guard("the control on a slow server", kGuard, [&] {
            letGo = true;
            server.Release();
        });

        LumivexHostOptions o;
        o.fileName = server.Url("/pano.jpg");
        o.width = 400;
        o.height = 300;
        m_slowHost = std::make_unique<CLumivexHostWnd>();
        ASSERT_TRUE(m_slowHost->Open(o));
        auto* c = dynamic_cast<CLumivexCtrl*>(m_slowHost->Control());
        ASSERT_NE(c, nullptr);
        // The first paint starts the load and returns.
        win::PaintAll();
        win::PumpPendingMessages();
        ASSERT_TRUE(win::PumpUntil([&] { return server.Holding() == 1 || letGo; }, 120000))
            << "the server's answer was not held: " << server.Requests().size() << " requests";
        ASSERT_FALSE(letGo) << "the first paint waited for the answer";
        EXPECT_TRUE(c->LoadPending()) << "a paint waited for the answer";
        EXPECT_FALSE(c->loaded);

        // While the answer is held back: paints and clicks are answered.
        c->Invalidate();
        win::PaintAll();
        c->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKEPOINTLPARAM(20, 20));
        c->SendMessage(WM_LBUTTONUP, 0, MAKEPOINTLPARAM(20, 20));
        win::PumpPendingMessages();
        EXPECT_TRUE(c->LoadPending()) << "a paint or a click waited for the answer";
        EXPECT_EQ(server.Holding(), 1);

        // The user closes the window (Alt+F4): it goes, and so does the
        // transfer, while the answer is still held; nothing of the load is
        // left running.
        m_slowHost->SendMessage(WM_CLOSE, 0, 0);
        EXPECT_EQ(m_slowHost->m_hWnd, nullptr);
        EXPECT_FALSE(c->LoadPending());
        m_slowHost.reset();
        ASSERT_TRUE(win::PumpUntil([&] { return server.ScriptsEnded() == 1; }, 120000))
            << "the server still sends after the close";
        EXPECT_EQ(server.HangUps(), 1) << "the transfer was not hung up: the close waited for the answer";
    }
}

// An error answer whose body is a picture is not shown as the panorama:
// the window draws the error; a good answer after it is shown.
TEST_F(LumivexSlowLoad, AnErrorAnswerIsDrawnAsAnErrorWhateverItsBody)
{
    const ctrltest::Bytes pano = ctrltest::ReadBytes(ctrltest::MakeJpeg(m_dir, "pano.jpg", 320, 200));
    testhttp::LocalServer server([&](const testhttp::Request& request) {
        testhttp::Reply r;
        r.headers = {"Content-Type: image/jpeg"};
        r.body.assign(pano.begin(), pano.end());
        if (request.target != "/good.jpg") {
            r.status = 404;
            r.reason = "Not Found";
        }
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::HangGuard guard("the loads of the control");
    CLumivexCtrl& c = Show(server.Url("/gone.jpg"), 400, 300);
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_FALSE(c.loaded);
    EXPECT_EQ(c.worldMap, nullptr);
    EXPECT_EQ(c.viewImage, nullptr);
    EXPECT_EQ(c.loadFailure, "the server answered with error 404");
    const auto drawnText = [&c] {
        CDC dc;
        dc.SetRecording(true);
        const RECT bounds{0, 0, 400, 300};
        c.OnDraw(&dc, bounds, bounds);
        std::string text;
        for (const GdiCall& call : dc.GetRecordedCalls())
            if (call.name == "DrawText" || call.name == "TextOut") text += call.text;
        return text;
    };
    EXPECT_EQ(drawnText(), "Not loaded: the server answered with error 404");

    c.SetProperty("FileName", server.Url("/good.jpg"));
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_TRUE(c.loaded);
    EXPECT_NE(c.viewImage, nullptr);
    EXPECT_EQ(drawnText(), "");
    EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
