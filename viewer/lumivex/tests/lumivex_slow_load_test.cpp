// An address that loads slowly or answers with an error: the control loads
// it on a thread of its own, so its window paints, answers input and closes
// at once whatever the server does, and the close ends the transfer; an
// error answer is drawn in the window as an error, whatever its body.
#include "viewer/lumivex/tests/lumivex_ctrl_support.h"

#include "platform/wininet/wininet.h"
#include "testkit/hang_guard.h"
#include "testkit/local_http_server.h"
#include "viewer/lumivex/host/lumivex_host.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using SlowClock = std::chrono::steady_clock;
// The download's whole time the test sets, and what "at once" allows a
// loaded machine: a third of the shortest time a window held by the
// transfer would wait (the low speed's limit, half a minute).
constexpr int kDownloadMs = 60000;
constexpr long long kAtOnceMs = kInternetLowSpeedTimeMs / 3;

long long MsSince(SlowClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SlowClock::now() - start).count();
}

class LumivexSlowLoad : public LumivexCtrlTest {
protected:
    void TearDown() override
    {
        m_slowHost.reset();
        SetInternetTransferLimits(kInternetTotalTimeoutMs, kInternetLowSpeedBytesPerSecond, kInternetLowSpeedTimeMs);
        LumivexCtrlTest::TearDown();
    }
    std::unique_ptr<CLumivexHostWnd> m_slowHost;
};

// A server that sends its answer, head and a large panorama, 200 bytes
// every 0.2 s (fast enough for every limit of the download but its whole
// time, which the test sets to a minute), or its head and then nothing: the
// host paints, answers a click and closes at once (within a second; the
// test allows ten for a loaded machine, a held window waits half a minute
// or the whole download), and the server sees the transfer end.
TEST_F(LumivexSlowLoad, ASlowAnswerNeitherHoldsTheWindowNorOutlivesIt)
{
    win::Clock::UseManual(false);
    SetInternetTransferLimits(kDownloadMs, kInternetLowSpeedBytesPerSecond, kInternetLowSpeedTimeMs);
    const ctrltest::Bytes pano = ctrltest::ReadBytes(ctrltest::MakeJpeg(m_dir, "big.jpg", 2048, 1024, 2048, 0, 0));
    ASSERT_GT(pano.size(), 20000u);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(pano.size()) + "\r\n\r\n";
    const std::string answer = head + std::string(pano.begin(), pano.end());
    const struct {
        const char* what;
        std::function<void(testhttp::Connection&)> script;
    } servers[] = {
        {"200 bytes every 0.2 s",
         [&](testhttp::Connection& c) {
             for (size_t at = 0; at < answer.size(); at += 200)
                 if (!c.Send(answer.substr(at, 200)) || !c.Pause(200)) return;
         }},
        {"the head, then silence",
         [&](testhttp::Connection& c) {
             if (c.Send(head)) c.Pause(kDownloadMs + 5000);
         }},
    };
    for (const auto& row : servers) {
        SCOPED_TRACE(row.what);
        testhttp::LocalServer server([&](const testhttp::Request&) {
            testhttp::Reply r;
            r.script = row.script;
            return r;
        });
        ASSERT_TRUE(server.Ok());
        testkit::HangGuard guard("the control on a slow server", std::chrono::seconds(120));

        LumivexHostOptions o;
        o.fileName = server.Url("/pano.jpg");
        o.width = 400;
        o.height = 300;
        m_slowHost = std::make_unique<CLumivexHostWnd>();
        ASSERT_TRUE(m_slowHost->Open(o));
        auto* c = dynamic_cast<CLumivexCtrl*>(m_slowHost->Control());
        ASSERT_NE(c, nullptr);
        // The first paint starts the load and returns.
        auto start = SlowClock::now();
        win::PaintAll();
        win::PumpPendingMessages();
        const long long painted = MsSince(start);
        EXPECT_LT(painted, kAtOnceMs) << "the first paint waited " << painted << " ms on the server";
        ASSERT_TRUE(win::PumpUntil([&] { return !server.Requests().empty(); }, 5000))
            << "no request reached the server";
        EXPECT_TRUE(c->LoadPending());
        EXPECT_FALSE(c->loaded);

        // While the answer is awaited: paints and clicks are answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        start = SlowClock::now();
        c->Invalidate();
        win::PaintAll();
        c->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKEPOINTLPARAM(20, 20));
        c->SendMessage(WM_LBUTTONUP, 0, MAKEPOINTLPARAM(20, 20));
        win::PumpPendingMessages();
        const long long answered = MsSince(start);
        EXPECT_LT(answered, kAtOnceMs) << "a paint and a click waited " << answered << " ms";
        EXPECT_TRUE(c->LoadPending()) << "the answer cannot have arrived yet";

        // The user closes the window (Alt+F4): it goes at once, and so does
        // the transfer; nothing of the load is left running.
        start = SlowClock::now();
        m_slowHost->SendMessage(WM_CLOSE, 0, 0);
        const long long closed = MsSince(start);
        EXPECT_EQ(m_slowHost->m_hWnd, nullptr);
        EXPECT_FALSE(c->LoadPending());
        m_slowHost.reset();
        const long long gone = MsSince(start);
        EXPECT_LT(gone, kAtOnceMs) << "the close took " << gone << " ms";
        start = SlowClock::now();
        ASSERT_TRUE(win::PumpUntil([&] { return server.ScriptsEnded() == 1; }, 5000))
            << "the server still sends after the close";
        EXPECT_EQ(server.HangUps(), 1);
        std::printf("%s: first paint %lld ms, paint and click %lld ms, close %lld ms (control gone %lld ms), the "
                    "server saw the hang-up %lld ms later\n",
                    row.what, painted, answered, closed, gone, MsSince(start));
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
