// Loading over HTTP from a server the test runs on 127.0.0.1: the request on
// the wire, the answers the loader meets (200, chunked, 302, 401, 404, a
// dropped or silent connection) and a progressive file refined while it
// arrives.
#include "viewer/lumivex/panorama_loader.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "testkit/local_http_server.h"
#include "platform/wininet/wininet.h"
#include "viewer/lumivex/tests/lumivex_test_support.h"
#include "worldmap/world_map_base.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>

using namespace lumivextest;

namespace {

// Copies each byte into a std::string, so zero bytes inside a JPEG survive; reply bodies are
// strings.
std::string AsString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The result starts at -99, which no load code shown here returns, so a load that never set it
// fails the checks. The destructor releases the image and the map even when an ASSERT leaves the
// test early.
struct Loaded {
    int result = -99;
    Image* image = nullptr;
    WorldMapBase* map = nullptr;
    ~Loaded()
    {
        ReleaseImage(image);
        if (map) map->Release();
    }
};

// Each test gets a baseline JPEG written to a temporary directory, its bytes, and the file
// decoder's picture of it as the reference.
class PanoramaHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TESTDATA();
        baselinePath = MakePhotoJpeg(dir, "web", "-quality 85");
        ASSERT_FALSE(baselinePath.empty());
        baseline = jpegtest::ReadFileBytes(baselinePath);
        // The Decoded is kept alive for the whole test because reference points into it and does
        // not own the picture.
        decoded = std::make_unique<jpegtest::Decoded>(jpegtest::DecodeFile(baselinePath));
        reference = decoded->image;
        ASSERT_NE(reference, nullptr);
    }
    // Puts back the password prompt and the 10000/30000 timeouts that single tests change, so a
    // later test does not inherit them.
    void TearDown() override
    {
        SetInternetPasswordPrompt(nullptr);
        SetInternetTimeouts(10000, 30000);
    }
    testkit::TempDir dir;
    std::string baselinePath;
    Bytes baseline;
    std::unique_ptr<jpegtest::Decoded> decoded;
    Image* reference = nullptr;  // the file decoder's picture
};

// A reply with a JPEG content type and the bytes as body, framed by Content-Length unless another
// framing is asked for.
testhttp::Reply Body(const Bytes& bytes, testhttp::Reply::Framing framing = testhttp::Reply::kContentLength)
{
    testhttp::Reply r;
    r.headers = {"Content-Type: image/jpeg"};
    r.body = AsString(bytes);
    r.framing = framing;
    return r;
}

TEST_F(PanoramaHttp, BaselineOverEveryFramingEqualsTheFileLoad)
{
    SKIP_WITHOUT_TESTDATA();
    // Each framing gets its own server, so Requests() below counts only this framing's request.
    for (auto framing : {testhttp::Reply::kContentLength, testhttp::Reply::kChunked, testhttp::Reply::kClose}) {
        testhttp::LocalServer server([&](const testhttp::Request&) {
            testhttp::Reply r = Body(baseline, framing);
            // The body goes out in 5000-byte pieces, so the loader has to read across several
            // arrivals.
            r.pieceSize = 5000;
            return r;
        });
        ASSERT_TRUE(server.Ok());
        Loaded loaded;
        // No progress callback and no context are passed here.
        loaded.result = LoadPanorama(server.Url("/pano/web.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr);
        ASSERT_EQ(loaded.result, kLoadPlainImage) << "framing " << framing;
        ASSERT_NE(loaded.image, nullptr);
        // The picture must come back as a bitmap with the same pixels as the file load.
        EXPECT_TRUE(loaded.image->IsBmp());
        EXPECT_TRUE(SamePixels(*loaded.image, *reference));

        // What went out: one GET of the object, the two added headers, and
        // the added agent name in place of the session's.
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/pano/web.jpg");
        EXPECT_EQ(requests[0].Values("Accept"), std::vector<std::string>{"image/jpeg"});
        EXPECT_EQ(requests[0].Values("User-Agent"), std::vector<std::string>{"Quorvane"});
        EXPECT_TRUE(requests[0].Values("Authorization").empty());
    }
}

TEST_F(PanoramaHttp, PanoramaDescriptorGivesAWorldMap)
{
    SKIP_WITHOUT_TESTDATA();
    const Bytes pano = WithComment(baseline, Descriptor(2000, 0, 250, 0));
    testhttp::LocalServer server([&](const testhttp::Request&) { return Body(pano); });
    Loaded loaded;
    loaded.result = LoadPanorama(server.Url("/p.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr);
    ASSERT_EQ(loaded.result, kLoadPanorama);
    ASSERT_NE(loaded.map, nullptr);
    // The data image is released at the end, so the test holds its own reference to it.
    Image* data = loaded.map->GetDataImage();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(SamePixels(*data, *reference));
    ReleaseImage(data);
}

TEST_F(PanoramaHttp, AnswersThatAreNoJpeg)
{
    SKIP_WITHOUT_TESTDATA();
    struct Case {
        const char* what;
        int status;
        std::vector<std::string> headers;
        std::string body;
        int result;
    };
    // An error answer is an error whatever its body: a picture too.
    const Case cases[] = {
        {"404 page", 404, {"Content-Type: text/html"}, "<html><body>Not found</body></html>", kLoadHttpError},
        {"404 with a JPEG body", 404, {"Content-Type: image/jpeg"}, AsString(baseline), kLoadHttpError},
        {"500 with a JPEG body", 500, {"Content-Type: image/jpeg"}, AsString(baseline), kLoadHttpError},
        // The redirect is not followed: its own body reaches the decoder.
        {"302 not followed", 302, {"Location: /web.jpg", "Content-Type: text/html"}, "<a href=/web.jpg>moved</a>",
         kLoadUndecodable},
        {"empty 200", 200, {}, "", kLoadUndecodable},
    };
    for (const Case& c : cases) {
        testhttp::LocalServer server([&](const testhttp::Request& request) {
            // A followed redirect would fetch this path and load the baseline. That would give
            // kLoadPlainImage, not the kLoadUndecodable expected for the 302 case.
            if (request.target == "/web.jpg") return Body(baseline);
            testhttp::Reply r;
            r.status = c.status;
            // The reason phrase is arbitrary, so only the status code can decide the outcome.
            r.reason = "Whatever";
            r.headers = c.headers;
            r.body = c.body;
            return r;
        });
        Loaded loaded;
        // Starts at -1 so that a status the load never wrote fails the comparison.
        long status = -1;
        loaded.result = LoadPanorama(server.Url("/x.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr,
                                     nullptr, {}, &status);
        EXPECT_EQ(loaded.result, c.result) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(loaded.image, nullptr) << c.what;
        EXPECT_EQ(loaded.map, nullptr) << c.what;
        // Exactly one request per case: no redirect followed and no retry after an error.
        EXPECT_EQ(server.Requests().size(), 1u) << c.what;
    }
}

TEST_F(PanoramaHttp, AddressesThatAreNotRead)
{
    SKIP_WITHOUT_TESTDATA();
    testhttp::LocalServer server([&](const testhttp::Request&) { return Body(baseline); });
    // The real port lets the test build addresses by hand, including ones with a broken port.
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    const std::string addresses[] = {
        "Http://" + hostPort + "/x.jpg",   // not an address prefix: a local path
        "hTTP://" + hostPort + "/x.jpg",
        "ftp://" + hostPort + "/x.jpg",
        "http://127.0.0.1:1/x.jpg",        // nobody listens
        "http://" + hostPort + ":x/x.jpg", // no port
    };
    for (const std::string& address : addresses) {
        Loaded loaded;
        loaded.result = LoadPanorama(address, &loaded.image, &loaded.map, true, nullptr, nullptr);
        EXPECT_EQ(loaded.result, kLoadCannotOpen) << address;
    }
    // None of the refused addresses reached this server.
    EXPECT_TRUE(server.Requests().empty());
    // The proper form of the same address is read.
    Loaded loaded;
    // All-capital HTTP is read, while the two mixed-case spellings above are treated as local
    // paths.
    loaded.result = LoadPanorama("HTTP://" + hostPort + "/x.jpg", &loaded.image, &loaded.map, true, nullptr, nullptr);
    EXPECT_EQ(loaded.result, kLoadPlainImage);
}

TEST_F(PanoramaHttp, PasswordDialogOnceThenRetryWithCredentialsOrCancel)
{
    SKIP_WITHOUT_TESTDATA();
    // Only a request with exactly one Authorization header of this value gets the picture. Every
    // other request, including one with duplicate headers, gets a 401 with a Basic challenge.
    testhttp::LocalServer server([&](const testhttp::Request& request) {
        const auto auth = request.Values("Authorization");
        if (auth.size() == 1 && auth[0] == "Basic dmlld2VyOnBhbm8=") return Body(baseline);  // viewer:pano
        testhttp::Reply r;
        r.status = 401;
        r.reason = "Unauthorized";
        r.headers = {"WWW-Authenticate: Basic realm=\"panoramas\""};
        r.body = "denied";
        return r;
    });
    // Cancel runs first, then retry, against the same server, so requests add up: one for cancel,
    // two for retry.
    for (bool retry : {false, true}) {
        int asked = 0;
        // The prompt returns the retry flag and the credentials. Counting calls catches a loader
        // that asks again after a failed retry.
        SetInternetPasswordPrompt([&](const std::string&) {
            ++asked;
            return InternetPasswordAnswer{retry, "viewer", "pano"};
        });
        Loaded loaded;
        loaded.result = LoadPanorama(server.Url("/secret.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr);
        EXPECT_EQ(asked, 1);
        if (retry) {
            ASSERT_EQ(loaded.result, kLoadPlainImage);
            EXPECT_TRUE(SamePixels(*loaded.image, *reference));
        } else {
            EXPECT_EQ(loaded.result, kLoadCannotOpen);
        }
    }
    const auto requests = server.Requests();
    // requests[1] is the retry round's first, unauthenticated try; requests[2] is the one sent
    // again with credentials.
    ASSERT_EQ(requests.size(), 3u) << "cancel: one request; retry: two";
    EXPECT_TRUE(requests[0].Values("Authorization").empty());
    EXPECT_EQ(requests[2].Values("Authorization"), std::vector<std::string>{"Basic dmlld2VyOnBhbm8="});
    // The request sent again keeps the agent and Accept headers added to the first one.
    EXPECT_EQ(requests[2].Values("User-Agent"), std::vector<std::string>{"Quorvane"});
    EXPECT_EQ(requests[2].Values("Accept"), std::vector<std::string>{"image/jpeg"});

    // Headless without a prompt: the question is cancelled.
    SetInternetPasswordPrompt(nullptr);
    // The log is captured before the load, so the headless cancellation's error line is recorded.
    LogCapture log;
    Loaded loaded;
    loaded.result = LoadPanorama(server.Url("/secret.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr);
    EXPECT_EQ(loaded.result, kLoadCannotOpen);
    EXPECT_TRUE(log.contains("ERROR InternetErrorDlg"));
}

TEST_F(PanoramaHttp, SilentServerGivesMinusTwoWithinTheTimeout)
{
    SKIP_WITHOUT_TESTDATA();
    // The 650 ms floor below is checked against the 700 ms value here, leaving 50 ms of slack for
    // timer granularity.
    SetInternetTimeouts(2000, 700);
    // Silent for far longer than the receive time-out, then the picture: a
    // load that were still waiting would show it.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                               std::to_string(baseline.size()) + "\r\n\r\n" + AsString(baseline);
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r;
        r.script = [&](testhttp::Connection& c) {
            // The answer is sent only if the 10 s pause runs through.
            if (c.Pause(10000)) c.Send(answer);
        };
        return r;
    });
    const auto start = std::chrono::steady_clock::now();
    Loaded loaded;
    loaded.result = LoadPanorama(server.Url("/x.jpg"), &loaded.image, &loaded.map, true, nullptr, nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(loaded.result, kLoadCannotOpen);
    EXPECT_EQ(loaded.image, nullptr);
    EXPECT_EQ(loaded.map, nullptr);
    // Only a lower bound is checked. A load still waiting after 10 s would get the picture and
    // fail the result check instead.
    EXPECT_GE(waited, std::chrono::milliseconds(650)) << "given up before the time-out";
}

// Records, on the worker's thread, a digest of the image after every pass.
struct Refinement {
    // Atomic because the test thread stores the image after LoadPanorama returns while the worker
    // may already be calling back. Until then, calls only record their value.
    std::atomic<Image*> image{nullptr};
    std::mutex lock;
    std::vector<int> values;
    std::set<uint64_t> digests;
    int passesSeen = 0;

    // The middle argument is ignored. Every call records its value, but only a call with value 0
    // and an image already set counts as a pass and is digested.
    static void Callback(void* context, int, int value)
    {
        auto* self = static_cast<Refinement*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->values.push_back(value);
        Image* image = self->image.load();
        if (value != 0 || !image) return;
        ++self->passesSeen;
        // A 64-bit FNV-1a hash over each row's pixel bytes. It stops at width times channels, so
        // row padding is left out.
        uint64_t digest = 1469598103934665603ull;
        for (int y = 0; y < image->GetHeight(); ++y) {
            const uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
            for (int x = 0; x < image->GetWidth() * image->GetChannels(); ++x) digest = (digest ^ row[x]) * 1099511628211ull;
        }
        // The set drops equal digests, so its size equals passesSeen only if no two counted passes
        // left the same pixels.
        self->digests.insert(digest);
    }
};

TEST_F(PanoramaHttp, ProgressiveFileArrivingSlowlyIsRefinedPassByPass)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string path = MakePhotoJpeg(dir, "slow", "-progressive -quality 85");
    const Bytes progressive = jpegtest::ReadFileBytes(path);
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r = Body(progressive, testhttp::Reply::kChunked);
        // Chunks of 4096 bytes every 15 ms leave the decoder short of data between passes, so it
        // shows several passes before the end.
        r.pieceSize = 4096;
        r.pauseMs = 15;
        return r;
    });
    Refinement refinement;
    DecodeWorker worker;
    Loaded loaded;
    loaded.result = LoadPanorama(server.Url("/slow.jpg"), &loaded.image, &loaded.map, true, &Refinement::Callback,
                                 &refinement, &worker);
    ASSERT_EQ(loaded.result, kLoadPlainImage);
    // Passes finished before this store are not digested. Waiting afterwards lets the remaining
    // passes be recorded.
    refinement.image = loaded.image;
    worker.Wait();
    // The worker has ended; the lock still orders the test's reads after the callback's writes.
    std::lock_guard<std::mutex> guard(refinement.lock);
    ASSERT_FALSE(refinement.values.empty());
    EXPECT_EQ(refinement.values.back(), 100);
    EXPECT_GE(refinement.passesSeen, 2);
    EXPECT_EQ(refinement.digests.size(), static_cast<size_t>(refinement.passesSeen)) << "every pass changes the image";
    jpegtest::Decoded whole = jpegtest::DecodeFile(path);
    ASSERT_NE(whole.image, nullptr);
    // Once refined to the end, the picture equals the file decoder's.
    EXPECT_TRUE(SamePixels(*loaded.image, *whole.image));
}

// The connection drops in the middle of a progressive body: the worker ends
// with 100 and the passes decoded before stay in the image.
TEST_F(PanoramaHttp, DroppedConnectionEndsTheWorkerAndKeepsThePixels)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string path = MakePhotoJpeg(dir, "drop", "-progressive -quality 85");
    const Bytes progressive = jpegtest::ReadFileBytes(path);
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r = Body(progressive);
        r.pieceSize = 8192;
        r.pauseMs = 10;
        // The connection drops after two thirds of the announced Content-Length, so the body
        // arrives short.
        r.dropAfter = progressive.size() * 2 / 3;
        return r;
    });
    ProgressRecorder progress;
    DecodeWorker worker;
    Loaded loaded;
    LogCapture log;
    loaded.result = LoadPanorama(server.Url("/drop.jpg"), &loaded.image, &loaded.map, true,
                                 &ProgressRecorder::Callback, &progress, &worker);
    ASSERT_EQ(loaded.result, kLoadPlainImage);
    worker.Wait();
    const std::vector<int> values = progress.Values();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    // The short read is logged as an error from HttpByteStream::Refill.
    EXPECT_TRUE(log.contains("ERROR HttpByteStream::Refill"));
    // The first pass at least is in the image: it is close to the whole
    // picture, not blank.
    jpegtest::Decoded whole = jpegtest::DecodeFile(path);
    ASSERT_NE(whole.image, nullptr);
    double sum = 0;
    // Counts pixel bytes only, not padding. Both rows are read with this width, so both pictures
    // are taken to have the same size.
    const int rowBytes = whole.image->GetWidth() * whole.image->GetChannels();
    for (int y = 0; y < whole.image->GetHeight(); ++y) {
        const uint8_t* a = loaded.image->GetData() + static_cast<size_t>(y) * loaded.image->GetRowByte();
        const uint8_t* b = whole.image->GetData() + static_cast<size_t>(y) * whole.image->GetRowByte();
        for (int x = 0; x < rowBytes; ++x) sum += std::abs(a[x] - b[x]);
    }
    // Mean absolute difference per byte. Above 0 shows the cut took effect; below 8 shows the
    // earlier passes stayed in the image.
    const double mean = sum / (double(rowBytes) * whole.image->GetHeight());
    EXPECT_GT(mean, 0.0) << "the cut file cannot decode whole";
    EXPECT_LT(mean, 8.0);
    // With the worker done, the only reference left is the one Loaded releases.
    EXPECT_EQ(loaded.image->m_refCount, 1);
}

}  // namespace
