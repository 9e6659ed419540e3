// The loader against hostile servers on 127.0.0.1, called as the control
// calls it: answers without end, answers dripped a line or a byte at a time,
// a few bytes announcing a huge frame, a redirect to a local file and a
// length beyond what a panorama may take each end in their result code
// within the download's limits (set small here), and a huge frame is never
// allocated for a few bytes. A photograph cut near its end still loads as a
// partial image; one cut long before is refused.
#include "viewer/lumivex/panorama_loader.h"

#include "imaging/image.h"
#include "platform/wininet/wininet.h"
#include "testkit/hang_guard.h"
#include "testkit/local_http_server.h"
#include "viewer/lumivex/tests/lumivex_test_support.h"
#include "worldmap/world_map_base.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

using namespace lumivextest;

namespace {

std::atomic<size_t> g_largestImage{0};

bool NoteImageAllocation(size_t bytes)
{
    size_t seen = g_largestImage.load();
    while (bytes > seen && !g_largestImage.compare_exchange_weak(seen, bytes)) {
    }
    return true;
}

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

// As the control loads: both outputs, a progress callback and a worker.
void LoadAsTheControl(const std::string& path, Loaded& out)
{
    ProgressRecorder progress;
    DecodeWorker worker;
    out.result = LoadPanorama(path, &out.image, &out.map, true, &ProgressRecorder::Callback, &progress, &worker);
    worker.Wait();
}

// `file` with its frame header saying width x height.
Bytes WithFrameSize(Bytes file, int width, int height)
{
    for (size_t i = 0; i + 8 < file.size(); ++i) {
        if (file[i] != 0xFF || (file[i + 1] != 0xC0 && file[i + 1] != 0xC2)) continue;
        file[i + 5] = static_cast<uint8_t>(height >> 8);
        file[i + 6] = static_cast<uint8_t>(height);
        file[i + 7] = static_cast<uint8_t>(width >> 8);
        file[i + 8] = static_cast<uint8_t>(width);
        return file;
    }
    return {};
}

// `file` up to its first scan, with that scan's entropy-coded data cut to
// `fraction` of its bytes and nothing after it.
Bytes CutInFirstScan(const Bytes& file, double fraction)
{
    std::vector<jpegtest::Segment> segments = jpegtest::SplitSegments(file);
    const int sos = jpegtest::FindSegment(segments, 0xDA);
    if (sos < 0) return {};
    segments.resize(static_cast<size_t>(sos) + 1);
    Bytes& entropy = segments.back().entropy;
    entropy.resize(static_cast<size_t>(static_cast<double>(entropy.size()) * fraction));
    return jpegtest::JoinSegments(segments);
}

std::string Head(const std::string& lines = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n" + lines + "\r\n";
}

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// What the scripts send, made once per test.
struct Files {
    Bytes photo;          // a baseline photograph
    std::string photoPath;
    Bytes tinyHugeFrame;  // a few hundred bytes saying 23168 x 23168, three components
    Bytes scanOfHugeGrey; // an 8192 x 8192 grey frame up to its first scan's data (standard tables)
};

using Script = std::function<void(testhttp::Connection&, const Files&)>;

// Sends `piece` again and again, at most `most` bytes in all.
bool SendWithoutEnd(testhttp::Connection& connection, const std::string& piece, uint64_t most)
{
    for (uint64_t sent = 0; sent < most; sent += piece.size())
        if (!connection.Send(piece)) return false;
    return true;
}

// Sends `piece` every `pauseMs`, `count` times.
void Drip(testhttp::Connection& connection, const std::string& piece, int pauseMs, int count)
{
    for (int i = 0; i < count && connection.Pause(pauseMs); ++i)
        if (!connection.Send(piece)) return;
}

constexpr int64_t kLimit = 4 << 20;               // the download limit of these tests
constexpr uint64_t kEndless = uint64_t{256} << 20;  // what "without end" sends at most
constexpr size_t kAny = std::numeric_limits<size_t>::max();

// Whether the loader hangs up before the server is through.
enum class HangUp { kYes, kNo, kEitherWay };

struct HostileCase {
    const char* name;
    Script script;
    int result;
    HangUp hangUp;
    uint64_t mostSent;          // bytes the server may have sent by then
    size_t largestImage;        // bytes the largest image allocation may take
    int64_t limit = kLimit;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileServer : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override
    {
        const std::string photo = MakePhotoJpeg(m_dir, "photo", "-quality 85");
        ASSERT_FALSE(photo.empty());
        m_files.photoPath = photo;
        m_files.photo = jpegtest::ReadFileBytes(photo);
        Image* small = jpegtest::MakeSyntheticPicture(16, 16, 3);
        m_files.tinyHugeFrame =
            WithFrameSize(jpegtest::MakeJpegWithCjpeg(*small, "-optimize -quality 50", m_dir, "tiny"), 23168, 23168);
        ReleaseImage(small);
        ASSERT_FALSE(m_files.tinyHugeFrame.empty());
        Image* grey = jpegtest::MakeSyntheticPicture(16, 16, 1);
        m_files.scanOfHugeGrey = CutInFirstScan(
            WithFrameSize(jpegtest::MakeJpegWithCjpeg(*grey, "-grayscale -quality 75", m_dir, "grey"), 8192, 8192),
            0.0);
        ReleaseImage(grey);
        ASSERT_FALSE(m_files.scanOfHugeGrey.empty());

        // Limits of a second or a few, far below the scripts' own ends; the
        // silence timer alone would wait through every drip.
        SetInternetTimeouts(2000, 5000);
        SetInternetTransferLimits(3000, 500, 1000);
        SetPanoramaDownloadLimit(GetParam().limit);
        g_largestImage = 0;
        SetImageAllocHook(&NoteImageAllocation);
    }
    void TearDown() override
    {
        SetImageAllocHook(nullptr);
        SetPanoramaDownloadLimit(0);
        SetInternetTimeouts(10000, 30000);
        SetInternetTransferLimits(kInternetTotalTimeoutMs, kInternetLowSpeedBytesPerSecond, kInternetLowSpeedTimeMs);
    }

    testkit::TempDir m_dir;
    Files m_files;
};

TEST_P(HostileServer, TheLoadEndsInItsResultCodeWithinTheLimits)
{
    SKIP_WITHOUT_TESTDATA();
    const HostileCase& c = GetParam();
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r;
        r.script = [&](testhttp::Connection& connection) { c.script(connection, m_files); };
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::HangGuard guard(c.name);
    Loaded loaded;
    LoadAsTheControl(server.Url("/pano.jpg"), loaded);
    EXPECT_EQ(loaded.result, c.result);
    if (c.result != kLoadPlainImage) {
        EXPECT_EQ(loaded.image, nullptr);
    }
    EXPECT_EQ(loaded.map, nullptr);
    while (server.ScriptsEnded() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (c.hangUp != HangUp::kEitherWay) {
        EXPECT_EQ(server.HangUps(), c.hangUp == HangUp::kYes ? 1 : 0) << "hang-ups of the loader";
    }
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_LE(server.BytesSent(), c.mostSent);
    EXPECT_LE(g_largestImage.load(), c.largestImage);
    RecordProperty("bytesSent", std::to_string(server.BytesSent()));
    RecordProperty("largestImageBytes", std::to_string(g_largestImage.load()));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, HostileServer,
    ::testing::Values(
        // A start of image followed by fill bytes without end: read up to the
        // download limit, then refused; the server is left with its socket
        // buffers full, far short of what it would send.
        HostileCase{"EndlessFillBytes",
                    [](testhttp::Connection& connection, const Files&) {
                        if (connection.Send(Head() + "\xFF\xD8"))
                            SendWithoutEnd(connection, std::string(64 * 1024, '\xFF'), kEndless);
                    },
                    kLoadUndecodable, HangUp::kYes, 64u << 20, 0},
        // A frame header, then zero bytes as its entropy-coded data, which
        // decode as real blocks: the download limit ends them when a sixth of
        // the frame is decoded, long before it is filled.
        HostileCase{"EndlessScanData",
                    [](testhttp::Connection& connection, const Files& files) {
                        if (connection.Send(Head() + Text(files.scanOfHugeGrey)))
                            SendWithoutEnd(connection, std::string(64 * 1024, '\0'), kEndless);
                    },
                    kLoadUndecodable, HangUp::kYes, 64u << 20, kAny},
        HostileCase{"HeaderLineDrip",
                    [](testhttp::Connection& connection, const Files&) {
                        if (connection.Send("HTTP/1.1 200 OK\r\n")) Drip(connection, "X-Drip: more\r\n", 100, 100);
                    },
                    kLoadCannotOpen, HangUp::kYes, 1u << 20, 0},
        HostileCase{"BodyByteDrip",
                    [](testhttp::Connection& connection, const Files&) {
                        if (connection.Send(Head() + "\xFF\xD8")) Drip(connection, "\xFF", 100, 100);
                    },
                    kLoadUndecodable, HangUp::kYes, 1u << 20, 0},
        // 2,000 bytes a second, above the low-speed limit: the total time ends it.
        HostileCase{"EndlessFairTrickle",
                    [](testhttp::Connection& connection, const Files&) {
                        if (connection.Send(Head() + "\xFF\xD8")) Drip(connection, std::string(100, '\xFF'), 50, 200);
                    },
                    kLoadUndecodable, HangUp::kYes, 1u << 20, 0},
        // The frame's pixels are never allocated for an input that short,
        // whether its length is announced or not.
        HostileCase{"TinyFileHugeFrame",
                    [](testhttp::Connection& connection, const Files& files) {
                        connection.Send(Head("Content-Length: " + std::to_string(files.tinyHugeFrame.size()) + "\r\n") +
                                        Text(files.tinyHugeFrame));
                    },
                    kLoadUndecodable, HangUp::kNo, 1u << 20, 0},
        HostileCase{"TinyFileHugeFrameUnannounced",
                    [](testhttp::Connection& connection, const Files& files) {
                        connection.Send(Head() + Text(files.tinyHugeFrame));
                    },
                    kLoadUndecodable, HangUp::kNo, 1u << 20, 0},
        // Not followed: were it, the photograph would load.
        HostileCase{"RedirectToAFile",
                    [](testhttp::Connection& connection, const Files& files) {
                        connection.Send("HTTP/1.1 302 Found\r\nLocation: file://" + files.photoPath +
                                        "\r\nContent-Length: 5\r\n\r\nmoved");
                    },
                    kLoadUndecodable, HangUp::kNo, 1u << 20, 0},
        // A whole photograph, but announced one byte longer than the limit:
        // not read at all.
        HostileCase{"LengthBeyondTheLimit",
                    [](testhttp::Connection& connection, const Files& files) {
                        connection.Send(Head("Content-Length: " + std::to_string(files.photo.size()) + "\r\n") +
                                        Text(files.photo));
                    },
                    kLoadCannotOpen, HangUp::kEitherWay, 1u << 20, 0, 1000}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A photograph cut in its first scan: near the end of that scan it loads with
// what arrived, as a partial picture; cut long before, it is refused.
TEST(CutPhotograph, LoadsAsAPartialPictureOnlyWhenMostOfItsFirstScanArrived)
{
    SKIP_WITHOUT_TESTDATA();
    testkit::TempDir dir;
    const struct {
        const char* args;
        double fraction;
        int result;
    } cases[] = {
        {"-quality 85", 0.9, kLoadPlainImage},
        {"-quality 85", 0.15, kLoadUndecodable},
        {"-progressive -quality 85", 0.9, kLoadPlainImage},
        {"-progressive -quality 85", 0.15, kLoadUndecodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " cut at " + std::to_string(c.fraction));
        const std::string whole = MakePhotoJpeg(dir, "whole", c.args);
        ASSERT_FALSE(whole.empty());
        const Bytes bytes = jpegtest::ReadFileBytes(whole);
        const std::string cut = dir.file("cut.jpg");
        ASSERT_TRUE(jpegtest::WriteFileBytes(cut, CutInFirstScan(bytes, c.fraction)));
        Loaded loaded;
        LoadAsTheControl(cut, loaded);
        ASSERT_EQ(loaded.result, c.result);
        if (c.result != kLoadPlainImage) {
            EXPECT_EQ(loaded.image, nullptr);
            continue;
        }
        // The upper half of the picture is what the file decoder makes of
        // the first scan alone: the whole baseline picture, or the first
        // pass of the progressive one.
        const jpegtest::Decoded reference = jpegtest::DecodeBytes(
            std::string(c.args).find("progressive") == std::string::npos ? bytes : jpegtest::ProgressiveDcPrefix(bytes));
        ASSERT_NE(reference.image, nullptr);
        ASSERT_NE(loaded.image, nullptr);
        const int rows = loaded.image->GetHeight() / 2;
        const size_t rowBytes = static_cast<size_t>(loaded.image->GetWidth()) * loaded.image->GetChannels();
        int differing = 0;
        for (int y = 0; y < rows; ++y)
            differing += std::memcmp(loaded.image->GetData() + static_cast<size_t>(y) * loaded.image->GetRowByte(),
                                     reference.image->GetData() + static_cast<size_t>(y) * reference.image->GetRowByte(),
                                     rowBytes) != 0;
        EXPECT_EQ(differing, 0) << "of the upper " << rows << " rows";
    }
}

}  // namespace
