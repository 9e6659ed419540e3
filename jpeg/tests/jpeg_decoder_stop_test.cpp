// The data pass gives up between rows when the program asks the reads to
// stop (a stop signal while a large photograph decodes on the program's
// user-interface thread): the stop is asked from the row callback after a
// given row, or from another thread, and the decoder must not decode another
// row of MCUs (nor turn another row of coefficients into pixels).
#include "core/read_stop.h"
#include "core/file_records.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpegkit.h"
#include "jpeg/tests/jpeg_test_support.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace jpeg_decoder_stop_test {

using jpegtest::Bytes;

std::atomic<bool> g_stop{false};

bool StopAsked()
{
    return g_stop.load();
}

// The check installed for one test, removed again whatever happens.
class ReadStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_stop = false;
        readstop::Install(&StopAsked);
    }
    void TearDown() override
    {
        readstop::Install(nullptr);
        g_stop = false;
    }
};

// Rows the decoder reported, and after how many of them the stop is asked.
struct RowCount {
    int rows = 0;
    int stopAfter = -1;
};

void CountRow(void* context, int)
{
    auto* count = static_cast<RowCount*>(context);
    if (++count->rows == count->stopAfter) g_stop = true;
}

struct Decode {
    bool ok = false;
    bool stopped = false;
    std::string error;
    int rows = 0;
};

Decode DecodeCounting(const Bytes& jpeg, int stopAfter, Image* into = nullptr)
{
    JpegDecoder decoder(std::make_unique<MemoryByteSource>(jpeg.data(), jpeg.size()), false, false);
    Decode result;
    if (!decoder.ReadHeader()) return result;
    Image own(decoder.OutputWidth(), decoder.OutputHeight(), decoder.Components());
    RowCount count;
    count.stopAfter = stopAfter;
    decoder.SetRowCallback(&CountRow, &count);
    result.ok = decoder.DecodeImage(into ? into : &own);
    result.stopped = decoder.Stopped();
    result.error = decoder.Error();
    result.rows = count.rows;
    return result;
}

struct StopCase {
    const char* name;
    const char* cjpegArgs;
    // Where the stop is asked: after this many reported rows (negative:
    // counted back from the end, -1 the last).
    int stopAfter;
    bool completes;  // the image is whole all the same
};

// Baseline files stream MCU rows to pixels; progressive ones go through
// interleaved DC scans, one-component AC scans and a last pass from the
// coefficients to pixels (which reports no rows: a stop asked at the last
// scan's last row ends it).
const StopCase kStopCases[] = {
    {"baseline_early", "-sample 2x2", 3, false},
    {"baseline_restart_early", "-sample 2x2 -restart 1", 3, false},
    {"progressive_dc_scan", "-progressive -sample 2x2", 3, false},
    {"progressive_ac_scan", "-progressive -sample 2x2", -40, false},
    {"progressive_pixel_pass", "-progressive -sample 2x2", -1, false},
    {"baseline_after_last_row", "-sample 2x2", -1, true},
};

class JpegDecoderStop : public ReadStopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(JpegDecoderStop, GivesUpBeforeTheNextRowOnceAStopIsAsked)
{
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    const StopCase sc = GetParam();
    testkit::TempDir dir;
    Image* picture = jpegtest::MakeSyntheticPicture(320, 240, 3);
    const Bytes jpeg = jpegtest::MakeJpegWithCjpeg(*picture, sc.cjpegArgs, dir, "f");
    ReleaseImage(picture);
    ASSERT_FALSE(jpeg.empty());

    Image whole(320, 240, 3);
    const Decode unstopped = DecodeCounting(jpeg, 0, &whole);
    ASSERT_TRUE(unstopped.ok) << unstopped.error;
    ASSERT_GT(unstopped.rows, 10);
    const int stopAfter = sc.stopAfter > 0 ? sc.stopAfter : unstopped.rows + 1 + sc.stopAfter;

    Image image(320, 240, 3);
    const Decode stopped = DecodeCounting(jpeg, stopAfter, &image);
    if (sc.completes) {
        EXPECT_TRUE(stopped.ok) << stopped.error;
        EXPECT_FALSE(stopped.stopped);
        EXPECT_TRUE(testkit::SamePixels(image, whole));
        return;
    }
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.error, "the read was stopped");
    EXPECT_EQ(stopped.rows, stopAfter) << "rows decoded after the stop was asked";
    EXPECT_FALSE(testkit::SamePixels(image, whole)) << "the lower rows were written all the same";
}

INSTANTIATE_TEST_SUITE_P(Files, JpegDecoderStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// Through the codec's entry points, as the program reads a photograph named
// on its command line, with the stop asked by another thread (the signal's
// watch) while the read runs: the read looks at the tenth row boundary and
// waits there, bounded, for the other thread's stop; it must end at that
// boundary with a failure.
std::atomic<int> g_looks{0};

bool StopAskedAtTheTenthLook()
{
    if (++g_looks == 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!g_stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_stop.load();
}

TEST_F(ReadStopTest, ReadJpegDataEndsWhenAnotherThreadAsksTheStop)
{
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    testkit::TempDir dir;
    Image* picture = jpegtest::MakeSyntheticPicture(800, 600, 3);
    const Bytes jpeg = jpegtest::MakeJpegWithCjpeg(*picture, "-sample 2x2", dir, "big");
    ReleaseImage(picture);
    ASSERT_FALSE(jpeg.empty());
    g_looks = 0;
    readstop::Install(&StopAskedAtTheTenthLook);
    auto read = std::async(std::launch::async, [&] { return jpegtest::DecodeFile(dir.file("big.jpg")); });
    std::thread asker([] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_looks < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_stop = true;
    });
    asker.join();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read did not end within 10 s";
    const jpegtest::Decoded decoded = read.get();
    EXPECT_EQ(decoded.header, 0);
    EXPECT_EQ(decoded.data, 1) << "the read went on to the end";
    EXPECT_TRUE(decoded.options & QFI_READ_FAILED);
    EXPECT_EQ(decoded.image, nullptr);
    EXPECT_EQ(g_looks.load(), 10) << "rows were decoded after the stop was seen";
}

}  // namespace jpeg_decoder_stop_test
