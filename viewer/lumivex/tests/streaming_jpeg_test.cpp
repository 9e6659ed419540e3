// The streaming decoder against main's file decoder (byte for byte: they
// share the entropy decoding, the transform and the colour conversion) and
// against djpeg, its marker table, and its behaviour on broken input.
#include "viewer/lumivex/streaming_jpeg.h"

#include "imaging/image.h"
#include "viewer/lumivex/tests/lumivex_test_support.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace lumivextest;

namespace {

// One encoding to check: name labels the test instance and the photo file, cjpegArgs go to cjpeg,
// and progressive selects which expectations hold for the later streaming steps.
struct Variant {
    const char* name;
    const char* cjpegArgs;
    bool progressive;
};

class StreamingEquality : public ::testing::TestWithParam<Variant> {};

// The streamed result must equal the file decoder exactly and stay within a small tolerance of
// djpeg, which decodes independently.
TEST_P(StreamingEquality, MatchesTheFileDecoderAndDjpeg)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    testkit::TempDir dir;
    const Variant& v = GetParam();
    const std::string path = MakePhotoJpeg(dir, v.name, v.cjpegArgs);
    ASSERT_FALSE(path.empty()) << "cjpeg " << v.cjpegArgs;

    StreamDecode streamed;
    // Fills header and start with the results of the first two steps, calls with the number of
    // later steps and last with the final step's result; 0 means success for header and start.
    DecodeStreamingFile(path, streamed);
    ASSERT_EQ(streamed.header, 0);
    ASSERT_EQ(streamed.start, 0);
    if (v.progressive) {
        // A progressive file needs further steps, and the last one reports 0xD9, the end-of-image
        // marker code.
        EXPECT_EQ(streamed.last, 0xD9);
        EXPECT_GE(streamed.calls, 2);
    } else {
        EXPECT_EQ(streamed.calls, 0) << "a baseline file is complete after the first step";
    }
    ASSERT_NE(streamed.image, nullptr);
    // The photo that MakePhotoJpeg encodes is 750 by 497, so odd heights and widths not a multiple
    // of 8 or 16 are exercised.
    EXPECT_EQ(streamed.image->GetWidth(), 750);
    EXPECT_EQ(streamed.image->GetHeight(), 497);

    jpegtest::Decoded file = jpegtest::DecodeFile(path);
    ASSERT_NE(file.image, nullptr);
    EXPECT_TRUE(SamePixels(*streamed.image, *file.image));

    const jpegtest::FrameFacts facts = jpegtest::ReadFrameFacts(jpegtest::ReadFileBytes(path));
    // djpeg is an independent decoder, so rounding may differ: at most 2 per sample and under 0.5
    // on average.
    Image* reference = jpegtest::ReferenceDecode(path, facts, "-nosmooth");
    ASSERT_NE(reference, nullptr);
    const jpegtest::Difference d = jpegtest::Compare(*streamed.image, *reference);
    ReleaseImage(reference);
    EXPECT_LE(d.maxAbs, 2) << d.message;
    EXPECT_LT(d.meanAbs, 0.5);
}

// Covers 4:2:0, 4:2:2 and 4:4:4 sampling, restart intervals and greyscale, each baseline and
// progressive; the lambda turns Variant::name into the instance name.
INSTANTIATE_TEST_SUITE_P(Photograph, StreamingEquality,
                         ::testing::Values(Variant{"baseline420", "-quality 90", false},
                                           Variant{"baseline422", "-quality 85 -sample 2x1", false},
                                           Variant{"baseline444", "-quality 95 -sample 1x1", false},
                                           Variant{"restart1", "-restart 1", false},
                                           Variant{"grey", "-grayscale", false},
                                           Variant{"progressive420", "-progressive", true},
                                           Variant{"progressive444", "-progressive -sample 1x1", true},
                                           Variant{"progressiveGrey", "-progressive -grayscale", true},
                                           Variant{"progressiveRestart", "-progressive -restart 2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Marker table.

class MarkerTable : public ::testing::Test {
protected:
    // Builds a 48 by 32 three-channel synthetic picture and encodes it with cjpeg at quality 80; a
    // fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(testkit::RequireTool("cjpeg"));
        Image* picture = jpegtest::MakeSyntheticPicture(48, 32, 3);
        baseline = jpegtest::MakeJpegWithCjpeg(*picture, "-quality 80", dir, "small");
        ReleaseImage(picture);
        ASSERT_FALSE(baseline.empty());
    }
    // Runs only as far as the streaming decode goes and returns the header step's result: 0 when
    // accepted, 1 when refused.
    int HeaderResult(const Bytes& bytes)
    {
        StreamDecode d;
        DecodeStreamingBytes(bytes, dir, d);
        return d.header;
    }
    testkit::TempDir dir;
    Bytes baseline;
};

// Splits the file into segments and splices the raw inserted bytes in front of the first segment
// with beforeMarker, so the header step meets them before that segment; callers pass a marker the
// file contains.
Bytes WithMarkerBefore(const Bytes& file, int beforeMarker, const Bytes& inserted)
{
    std::vector<jpegtest::Segment> segments = jpegtest::SplitSegments(file);
    Bytes out;
    const int at = jpegtest::FindSegment(segments, beforeMarker);
    Bytes head = jpegtest::JoinSegments({segments.begin(), segments.begin() + at});
    Bytes tail = jpegtest::JoinSegments({segments.begin() + at, segments.end()});
    out = head;
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Rewrites the code byte of the first FF C0 pair, the baseline frame marker, leaving its length
// and payload unchanged.
Bytes WithFrameMarker(const Bytes& file, uint8_t code)
{
    Bytes out = file;
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 1] = code;
            break;
        }
    return out;
}

TEST_F(MarkerTable, RefusedCodesFailTheHeader)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The sample precision byte follows the marker and its two-byte length, four bytes after the
    // FF.
    Bytes twelveBit = baseline;
    for (size_t i = 0; i + 4 < twelveBit.size(); ++i)
        if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) {
            twelveBit[i + 4] = 12;
            break;
        }
    // Every edit comes before the frame header, so each refusal happens in the header step.
    const Case cases[] = {
        {"SOF1", WithFrameMarker(baseline, 0xC1)},
        {"SOF3", WithFrameMarker(baseline, 0xC3)},
        {"JPG (0xC8)", WithMarkerBefore(baseline, 0xC0, {0xFF, 0xC8, 0x00, 0x02})},
        {"misplaced RST3", WithMarkerBefore(baseline, 0xC0, {0xFF, 0xD3})},
        {"reserved 0xF0", WithMarkerBefore(baseline, 0xC0, {0xFF, 0xF0, 0x00, 0x02})},
        {"reserved 0xFD", WithMarkerBefore(baseline, 0xC0, {0xFF, 0xFD, 0x00, 0x02})},
        {"12-bit samples", twelveBit},
        {"byte below 0xC0 as marker code", WithMarkerBefore(baseline, 0xC0, {0xFF, 0x42})},
        {"segment not followed by a marker", WithMarkerBefore(baseline, 0xC0, {0x00})},
    };
    for (const Case& c : cases) EXPECT_EQ(HeaderResult(c.bytes), 1) << c.what;
    // The untouched file is accepted, so each refusal above comes from its edit alone.
    EXPECT_EQ(HeaderResult(baseline), 0);
}

TEST_F(MarkerTable, SkippedCodesAndFillBytesDecodeAsWithoutThem)
{
    StreamDecode plain;
    DecodeStreamingBytes(baseline, dir, plain);
    ASSERT_NE(plain.image, nullptr);
    // Segments the header step must step over: other frame codes, DNL and hierarchical codes, APP
    // segments, a comment, and 0xFF fill bytes in front of a marker.
    const Bytes skipped[] = {
        {0xFF, 0xC5, 0x00, 0x04, 1, 2}, {0xFF, 0xCF, 0x00, 0x03, 9}, {0xFF, 0xDC, 0x00, 0x04, 0, 0},
        {0xFF, 0xDE, 0x00, 0x02},       {0xFF, 0xDF, 0x00, 0x02},    {0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'i'},
        {0xFF, 0xEF, 0x00, 0x02},       {0xFF, 0xFF, 0xFF, 0xE5, 0x00, 0x02},
        {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'},
    };
    for (const Bytes& segment : skipped) {
        StreamDecode d;
        DecodeStreamingBytes(WithMarkerBefore(baseline, 0xC0, segment), dir, d);
        ASSERT_EQ(d.header, 0) << "marker 0x" << std::hex << int(segment[1]);
        ASSERT_NE(d.image, nullptr);
        // Skipping must leave the decode unchanged, pixel for pixel.
        EXPECT_TRUE(SamePixels(*d.image, *plain.image));
    }
}

TEST_F(MarkerTable, CommentOf14Or22BytesIsKeptOthersAreNot)
{
    struct Case {
        Bytes comment;
        int keptLength;
    };
    // Only comments of exactly 14 or 22 bytes are kept; one byte either side gives a record of
    // length 0.
    const Case cases[] = {
        {Bytes(14, 'a'), 14},
        {Descriptor(4000, 0, 0, 0), 22},
        {Bytes(13, 'b'), 0},
        {Bytes(15, 'c'), 0},
        {Bytes(23, 'd'), 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("comment.jpg");
        ASSERT_TRUE(jpegtest::WriteFileBytes(path, WithComment(baseline, c.comment)));
        FILE* file = std::fopen(path.c_str(), "rb");
        // Builds the job by hand, a file stream with a 1024-byte buffer, so that only the header
        // step runs and the comment record can be read before the job is released.
        auto* job = new PanoramaJob(nullptr, nullptr);
        job->file = file;
        job->stream = std::make_unique<FileByteStream>(file);
        job->stream->Init(1024);
        Image image;
        ASSERT_EQ(ReadJpegHeader(&image, job), 0);
        const FileExtraData* record = GetCommentRecord(job);
        // A record exists even for a dropped comment; only its length tells whether the bytes were
        // kept.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->length, c.keptLength) << c.comment.size();
        // A dropped comment keeps no bytes, so there is nothing to compare.
        if (c.keptLength) {
            EXPECT_EQ(0, std::memcmp(record->bytes, c.comment.data(), c.comment.size()));
        }
        job->Release();
    }
}

// Quantisation entries above 127 are unsigned: a file whose tables hold
// 128 to 255 (cjpeg with its own tables) decodes as djpeg decodes it.
TEST_F(MarkerTable, QuantisationValuesAbove127AreUnsigned)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    const std::string tables = dir.file("tables.txt");
    {
        std::ofstream out(tables);
        // Writes the 64 entries 128, 130, ..., 254, eight per line, as the table file for cjpeg's
        // -qtables.
        for (int k = 0; k < 64; ++k) out << 128 + 2 * k << (k % 8 == 7 ? "\n" : " ");
    }
    const std::string path = MakePhotoJpeg(dir, "quant", "-quality 50 -qtables '" + tables + "' -sample 1x1");
    ASSERT_FALSE(path.empty());
    std::vector<jpegtest::Segment> segments = jpegtest::SplitSegments(jpegtest::ReadFileBytes(path));
    const int dqt = jpegtest::FindSegment(segments, 0xDB);
    ASSERT_GE(dqt, 0);
    // The upper nibble of the first payload byte is the precision; 0 means one byte per entry,
    // where reading the byte as signed would turn 128 to 255 negative.
    ASSERT_EQ(segments[dqt].payload[0] >> 4, 0) << "8-bit entries";
    // Confirms the table cjpeg wrote really holds an entry above 127.
    EXPECT_GT(segments[dqt].payload[1], 127);
    StreamDecode d;
    DecodeStreamingFile(path, d);
    ASSERT_NE(d.image, nullptr);
    Image* reference = jpegtest::DecodeWithDjpeg(path, "-nosmooth");
    ASSERT_NE(reference, nullptr);
    const jpegtest::Difference diff = jpegtest::Compare(*d.image, *reference);
    ReleaseImage(reference);
    EXPECT_LE(diff.maxAbs, 2) << diff.message;
}

// A file cut at every 64th byte ends in one of the results, never hangs;
// the header step fails only before the first scan.
TEST(StreamingTruncation, EveryCutEndsCleanly)
{
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    testkit::TempDir dir;
    Image* picture = jpegtest::MakeSyntheticPicture(64, 48, 3);
    // Baseline, progressive and restart-interval encodings reach the streaming steps with
    // different amounts of data at each cut.
    for (const char* args : {"-quality 90", "-progressive -quality 90", "-restart 1 -quality 90"}) {
        const Bytes file = jpegtest::MakeJpegWithCjpeg(*picture, args, dir, "cut");
        ASSERT_FALSE(file.empty());
        const size_t sos = jpegtest::SplitSegments(file).size();
        ASSERT_GT(sos, 0u);
        // Cuts at 1, 65, 129 and so on up to the file size, so every segment kind is cut
        // somewhere.
        for (size_t cut = 1; cut < file.size(); cut += 64) {
            StreamDecode d;
            // 600 caps the number of later steps, so a decoder that never ends stops at the cap
            // instead of hanging the test.
            DecodeStreamingBytes(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), dir, d, 600);
            EXPECT_TRUE(d.header == 0 || d.header == 1) << args << " cut " << cut;
            if (d.header == 0) {
                // A header that passed must lead to one of the three start results, including the
                // result for a file too short to start.
                EXPECT_TRUE(d.start == kStartDecoded || d.start == kStartFailed || d.start == kStartCutShort);
                // Staying under the cap shows the decoder reached an end on its own.
                EXPECT_LT(d.calls, 600) << "no end after " << d.calls << " calls";
                if (d.calls > 0) {
                    // Later steps end with 1, failure, or 0xD9, the end of the image.
                    EXPECT_TRUE(d.last == 1 || d.last == 0xD9) << args << " cut " << cut;
                }
            }
        }
    }
    ReleaseImage(picture);
}

// Every JPEG of the shared decoder test files (well-formed, exotic and
// broken) gives the same verdict and, when both succeed, the same pixels
// through the streaming entry points as through the file decoder.
TEST(StreamingCorpus, AgreesWithTheFileDecoderOnTheTestFiles)
{
    SKIP_WITHOUT_TESTDATA();
    const std::filesystem::path root = testkit::TestData("jpeg-decoder");
    ASSERT_TRUE(std::filesystem::exists(root)) << root;
    testkit::TempDir dir;
    int decoded = 0, refused = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Files over 4,000,000 bytes are skipped, as are non-JPEG extensions and files not
        // starting with FF D8.
        if (!entry.is_regular_file() || entry.file_size() > 4'000'000) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".jpeg" && ext != ".JPG") continue;
        const std::string path = entry.path().string();
        const Bytes bytes = jpegtest::ReadFileBytes(path);
        if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) continue;
        jpegtest::Decoded file = jpegtest::DecodeFile(path);
        StreamDecode streamed;
        DecodeStreamingFile(path, streamed);
        const bool fileOk = file.image != nullptr;
        // Streaming succeeds when both first steps pass and either the image was complete at once
        // or the last step reached 0xD9.
        const bool streamOk =
            streamed.header == 0 && streamed.start == 0 && (streamed.calls == 0 || streamed.last == 0xD9);
        // The header verdicts must match on their own, not just the final outcome.
        EXPECT_EQ(streamed.header == 0, file.header == 0) << path;
        EXPECT_EQ(streamOk, fileOk) << path;
        if (fileOk && streamOk) {
            EXPECT_TRUE(SamePixels(*streamed.image, *file.image)) << path;
            ++decoded;
        } else {
            ++refused;
        }
    }
    // Both counts must be nonzero so the corpus exercises success and refusal; more than 10
    // decodes shows the pixel comparison ran on real variety.
    EXPECT_GT(decoded, 10);
    EXPECT_GT(refused, 0);
}

}  // namespace
