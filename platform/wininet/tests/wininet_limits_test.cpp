// The internet layer against hostile servers on 127.0.0.1: a request for a
// secure connection is refused rather than sent in the clear, and a server
// that drips its answer, or sends without end at a fair pace, is given up
// on within the session's transfer limits even though the silence timer
// never runs out.
#include "platform/wininet/wininet.h"

#include "testkit/hang_guard.h"
#include "testkit/local_http_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

struct Request {
    std::unique_ptr<CInternetSession> session;
    std::unique_ptr<CHttpConnection> connection;
    std::unique_ptr<CHttpFile> file;
};

Request Open(const testhttp::LocalServer& server, DWORD flags)
{
    Request r;
    r.session = std::make_unique<CInternetSession>("Agent");
    r.connection.reset(r.session->GetHttpConnection("127.0.0.1", static_cast<INTERNET_PORT>(server.Port())));
    if (r.connection) r.file.reset(r.connection->OpenRequest("GET", "/pano.jpg", nullptr, 1, nullptr, nullptr, flags));
    return r;
}

TEST(CHttpConnection, ASecureRequestIsRefusedNotSentInTheClear)
{
    testhttp::LocalServer server([](const testhttp::Request&) {
        testhttp::Reply r;
        r.body = "plain";
        return r;
    });
    ASSERT_TRUE(server.Ok());
    Request secure = Open(server, INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTO_REDIRECT);
    ASSERT_TRUE(secure.connection);
    EXPECT_EQ(secure.file, nullptr);
    // Were it made, this is where it would go out as plain HTTP.
    if (secure.file) secure.file->SendRequest();
    // The same request without the flag is made and goes out.
    Request plain = Open(server, INTERNET_FLAG_NO_AUTO_REDIRECT);
    ASSERT_TRUE(plain.file);
    ASSERT_TRUE(plain.file->SendRequest());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Every script ends by itself after about ten seconds, long after the
// limits the test sets (a second or two) have given up on it.
constexpr int kDrips = 100;
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n";

struct LimitCase {
    const char* name;
    DWORD totalMs;  // 0: no total limit, so that the low-speed limit alone acts
    std::function<void(testhttp::Connection&)> script;
    bool headArrives;
    bool givenUp;  // the client hangs up before the script is through
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

class TransferLimits : public ::testing::TestWithParam<LimitCase> {
protected:
    void TearDown() override
    {
        SetInternetTimeouts(10000, 30000);
        SetInternetTransferLimits(kInternetTotalTimeoutMs, kInternetLowSpeedBytesPerSecond, kInternetLowSpeedTimeMs);
    }
};

TEST_P(TransferLimits, AHostileAnswerIsGivenUpOnAndAFairOneArrivesWhole)
{
    const LimitCase& c = GetParam();
    // The silence timer alone would wait through every drip.
    SetInternetTimeouts(2000, 5000);
    SetInternetTransferLimits(c.totalMs, 500, 1000);
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r;
        r.script = c.script;
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::HangGuard guard(c.name);
    Request request = Open(server, INTERNET_FLAG_NO_AUTO_REDIRECT);
    ASSERT_TRUE(request.file);
    ASSERT_EQ(request.file->SendRequest() != 0, c.headArrives);
    uint64_t body = 0;
    bool thrown = false;
    if (c.headArrives) {
        char buffer[4096];
        try {
            while (const UINT n = request.file->Read(buffer, sizeof buffer)) body += n;
        } catch (const CInternetException&) {
            thrown = true;
        }
    }
    request.file.reset();  // hangs up
    while (server.ScriptsEnded() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.HangUps(), c.givenUp ? 1 : 0);
    if (c.headArrives) {
        EXPECT_EQ(thrown, c.givenUp);
    }
    if (!c.givenUp) {
        EXPECT_EQ(body, 64u * 4096u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, TransferLimits,
    ::testing::Values(
        LimitCase{"HeaderLineDrip", 0,
                  [](testhttp::Connection& connection) {
                      connection.Send("HTTP/1.1 200 OK\r\n");
                      for (int i = 0; i < kDrips && connection.Pause(100); ++i)
                          if (!connection.Send("X-Drip: " + std::to_string(i) + "\r\n")) return;
                  },
                  false, true},
        LimitCase{"BodyByteDrip", 0,
                  [](testhttp::Connection& connection) {
                      if (!connection.Send(kHead)) return;
                      for (int i = 0; i < kDrips && connection.Pause(100); ++i)
                          if (!connection.Send("\xFF")) return;
                  },
                  true, true},
        // 2,000 bytes a second, four times the low-speed limit: only the
        // total limit ends it.
        LimitCase{"EndlessFairTrickle", 2500,
                  [](testhttp::Connection& connection) {
                      if (!connection.Send(kHead)) return;
                      for (int i = 0; i < 2 * kDrips && connection.Pause(50); ++i)
                          if (!connection.Send(std::string(100, '\xFF'))) return;
                  },
                  true, true},
        // A body in pieces with short pauses, well above the low-speed limit
        // and within the total one.
        LimitCase{"FairAnswer", 20000,
                  [](testhttp::Connection& connection) {
                      if (!connection.Send(kHead)) return;
                      for (int i = 0; i < 64; ++i)
                          if (!connection.Send(std::string(4096, 'q')) || !connection.Pause(5)) return;
                  },
                  true, false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
