// The encoder: round trips through djpeg over every sampling, mode, channel
// count and size parity; the file structure parsed byte by byte and as djpeg
// reports it; the optimality of the Huffman tables; rectangles; errors.
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_huffman_encoder.h"
#include "jpeg/jpeg_simd.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg/tests/jpeg_test_support.h"
#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using jpegtest::Bytes;
using jpegtest::Decoded;
using jpegtest::Segment;

int Write(Image* image, const std::string& path, int options, RECT* rect = nullptr, FileExtraData* extra = nullptr)
{
    QUORVANE_FileInfo info;
    info.path = path.c_str();
    info.options = options;
    info.extra = extra;
    return WriteJpeg(image, rect, &info);
}

// PSNR of djpeg's RGB (or grey) decode against our BGR (or grey) source.
double Psnr(const Image& source, const Image& decoded)
{
    double sum = 0;
    const int channels = source.GetChannels();
    for (int y = 0; y < source.GetHeight(); ++y) {
        const uint8_t* a = source.GetData() + static_cast<size_t>(y) * source.GetRowByte();
        const uint8_t* b = decoded.GetData() + static_cast<size_t>(y) * decoded.GetRowByte();
        for (int x = 0; x < source.GetWidth(); ++x)
            for (int c = 0; c < channels; ++c) {
                const double d = a[x * channels + c] - b[x * channels + (channels == 3 ? 2 - c : c)];
                sum += d * d;
            }
    }
    const double mse = sum / (double(source.GetWidth()) * source.GetHeight() * channels);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ---------------------------------------------------------------------------
// Round trips.

struct RoundTrip {
    int sampling;  // options bits 0-1
    bool progressive;
    int channels;
    bool odd;
};

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info)
{
    const RoundTrip& r = info.param;
    return std::string(r.channels == 1 ? "grey" : "colour") + "_s" + std::to_string(r.sampling) +
           (r.progressive ? "_progressive" : "_sequential") + (r.odd ? "_odd" : "_even");
}

std::vector<RoundTrip> RoundTrips()
{
    std::vector<RoundTrip> all;
    for (int sampling = 0; sampling < 4; ++sampling)
        for (bool progressive : {false, true})
            for (int channels : {1, 3})
                for (bool odd : {false, true}) all.push_back({sampling, progressive, channels, odd});
    return all;
}

// PSNR floors on the synthetic picture, measured once per sampling level
// and channel count (lowest of the two sizes, less 0.5 dB): the divisor of
// the quantisation tables (8, 5, 2) and, in colour, the chroma subsampling
// without averaging. For reference, cjpeg with the same tables gave 36.9,
// 27.8 and 26.6 dB in colour (it averages chroma when subsampling).
double PsnrFloor(int sampling, int channels)
{
    static const double colour[4] = {36.1, 24.7, 24.0, 24.0};
    static const double grey[4] = {42.0, 39.8, 35.5, 35.5};
    return channels == 3 ? colour[sampling] : grey[sampling];
}

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncoderRoundTrip, DjpegDecodesCleanlyAndOursAgrees)
{
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    ASSERT_TRUE(testkit::RequireTool("jpeginfo"));
    const RoundTrip rt = GetParam();
    testkit::TempDir dir;
    const int width = rt.odd ? 101 : 96, height = rt.odd ? 67 : 64;
    Image* source = jpegtest::MakeSyntheticPicture(width, height, rt.channels);
    const std::string path = dir.file("out.jpg");
    ASSERT_EQ(Write(source, path, rt.sampling | (rt.progressive ? QFI_JPEG_PROGRESSIVE : 0)), 0);

    std::string warnings;
    Image* decoded = jpegtest::DecodeWithDjpeg(path, "", &warnings);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(warnings, "") << "djpeg must read our file without complaint";
    ASSERT_EQ(decoded->GetWidth(), width);
    ASSERT_EQ(decoded->GetHeight(), height);
    ASSERT_EQ(decoded->GetChannels(), rt.channels);
    const double psnr = Psnr(*source, *decoded);
    EXPECT_GT(psnr, PsnrFloor(rt.sampling, rt.channels));
    RecordProperty("psnr", std::to_string(psnr));
    ReleaseImage(decoded);
    ReleaseImage(source);

    const testkit::CommandResult info = testkit::Run("jpeginfo -c '" + path + "'");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find(" OK"), std::string::npos) << info.output;

    EXPECT_TRUE(jpegtest::DecodesLikeDjpeg(path));
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderRoundTrip, ::testing::ValuesIn(RoundTrips()), RoundTripName);

// ---------------------------------------------------------------------------
// Progressive scans against the sequential file.

// The progressive script codes the same quantised coefficients as the
// sequential file, split into bands and bit planes, so djpeg must decode
// both to the same pixels. The pictures drive the scan coder's limits: a
// photograph, full-range noise (dense correction bits, few EOB runs), a flat
// picture with more than 32,767 blocks (an EOB run longer than one symbol
// can say) and a pattern repeated in every block whose ten coefficients are
// all at least 4 quantiser steps, so that the refinement scans find no new
// coefficient: one long EOB run whose correction bits (ten per block) fill
// the buffer past its limit again and again.
struct ProgressiveCase {
    const char* name;
    int width, height, channels, sampling;
    int kind;  // 0 photograph crop, 1 noise, 2 flat, 3 pattern
};

// Ten low-frequency cosine pairs of amplitude 12 around mid-grey, period 8.
uint8_t PatternSample(int x, int y)
{
    static const int kFrequencies[10][2] = {{0, 1}, {1, 0}, {1, 1}, {0, 2}, {2, 0}, {1, 2}, {2, 1}, {2, 2}, {0, 3}, {3, 0}};
    double v = 128;
    for (const auto& f : kFrequencies)
        v += 12 * std::cos((2 * (x % 8) + 1) * f[0] * M_PI / 16) * std::cos((2 * (y % 8) + 1) * f[1] * M_PI / 16);
    return static_cast<uint8_t>(std::lround(v));
}

Image* MakeProgressiveCasePicture(const ProgressiveCase& c)
{
    if (c.kind == 0) {
        Decoded d = jpegtest::DecodeFile(testkit::TestData("huginsample-durlach/original/P1060369.JPG").string());
        if (!d.image) return nullptr;
        Image* crop = new Image(c.width, c.height, 3);
        d.image->CopyDataTo(700, 700 + c.width - 1, 400, 400 + c.height - 1, crop, 0, 0);
        return crop;
    }
    auto* image = new Image(c.width, c.height, c.channels);
    std::mt19937 rng(3);
    for (int y = 0; y < c.height; ++y) {
        uint8_t* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < c.width * c.channels; ++x)
            row[x] = c.kind == 1 ? static_cast<uint8_t>(rng()) : c.kind == 3 ? PatternSample(x, y) : 117;
    }
    return image;
}

// Restores the processor's best instruction-set level when a test ends.
struct SimdLevelRestore {
    ~SimdLevelRestore() { SetJpegSimdLevel(JpegSimdBest()); }
};

class EncoderProgressive : public ::testing::TestWithParam<ProgressiveCase> {};

TEST_P(EncoderProgressive, DjpegAndOursDecodeItToTheSequentialFilesPixels)
{
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    const ProgressiveCase& c = GetParam();
    testkit::TempDir dir;
    Image* source = MakeProgressiveCasePicture(c);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(Write(source, dir.file("s.jpg"), c.sampling), 0);
    ASSERT_EQ(Write(source, dir.file("p.jpg"), c.sampling | QFI_JPEG_PROGRESSIVE), 0);
    ReleaseImage(source);
    std::string warnings;
    Image* sequential = jpegtest::DecodeWithDjpeg(dir.file("s.jpg"), "");
    Image* progressive = jpegtest::DecodeWithDjpeg(dir.file("p.jpg"), "", &warnings);
    ASSERT_NE(sequential, nullptr);
    ASSERT_NE(progressive, nullptr);
    EXPECT_EQ(warnings, "");
    EXPECT_TRUE(testkit::SamePixels(*sequential, *progressive));
    ReleaseImage(sequential);
    ReleaseImage(progressive);
    // Our decoder too, whose progressive scans fill coefficient planes by
    // other code than its sequential path: the same pixels, at every level.
    SimdLevelRestore restore;
    for (int level = 0; level <= static_cast<int>(JpegSimdBest()); ++level) {
        SetJpegSimdLevel(static_cast<JpegSimd>(level));
        Decoded ourSequential = jpegtest::DecodeFile(dir.file("s.jpg"));
        Decoded ourProgressive = jpegtest::DecodeFile(dir.file("p.jpg"));
        ASSERT_NE(ourSequential.image, nullptr);
        ASSERT_NE(ourProgressive.image, nullptr);
        EXPECT_TRUE(testkit::SamePixels(*ourSequential.image, *ourProgressive.image)) << "level " << level;
    }
}

const ProgressiveCase kProgressiveCases[] = {
    {"photograph_420", 1200, 900, 3, 2, 0},
    {"noise_444_odd", 203, 157, 3, 0, 1},
    {"noise_grey", 96, 72, 1, 0, 1},
    {"flat_grey_32964_blocks", 1608, 1312, 1, 0, 2},
    {"pattern_grey", 256, 64, 1, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, EncoderProgressive, ::testing::ValuesIn(kProgressiveCases),
                         [](const ::testing::TestParamInfo<ProgressiveCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Quality against an independent encoder.

// djpeg's decode of a shared photograph, as our BGR bytes: its centre, at
// most 1024 x 768 pixels.
Image* LoadPhotographBgr(const std::string& relative)
{
    Image* rgb = jpegtest::DecodeWithDjpeg(testkit::TestData(relative).string(), "");
    if (!rgb || rgb->GetChannels() != 3) {
        if (rgb) ReleaseImage(rgb);
        return nullptr;
    }
    const int width = std::min(rgb->GetWidth(), 1024), height = std::min(rgb->GetHeight(), 768);
    const int left = (rgb->GetWidth() - width) / 2, top = (rgb->GetHeight() - height) / 2;
    Image* bgr = new Image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgb->GetData() + static_cast<size_t>(top + y) * rgb->GetRowByte() + 3 * left;
        uint8_t* d = bgr->GetData() + static_cast<size_t>(y) * bgr->GetRowByte();
        for (int x = 0; x < width; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    }
    ReleaseImage(rgb);
    return bgr;
}

// Every quantisation table of a file (DQT segments may hold one table or
// several), by slot, in zigzag order as stored.
std::vector<Bytes> QuantTables(const std::vector<Segment>& segments)
{
    std::vector<Bytes> tables(4);
    for (const Segment& s : segments) {
        if (s.marker != 0xDB) continue;
        for (size_t i = 0; i + 65 <= s.payload.size(); i += 65)
            tables[s.payload[i] & 3].assign(s.payload.begin() + i + 1, s.payload.begin() + i + 65);
    }
    return tables;
}

// Tables 0 and 1 in the natural order cjpeg's -qtables file takes, one
// table per line.
std::string QtablesText(const std::vector<Bytes>& tables)
{
    std::ostringstream out;
    for (int t = 0; t < 2; ++t) {
        if (tables[t].size() != 64) return {};
        int natural[64];
        for (int k = 0; k < 64; ++k) natural[kZigzagToNatural[k]] = tables[t][k];
        for (int k = 0; k < 64; ++k) out << natural[k] << (k == 63 ? "\n" : " ");
    }
    return out.str();
}

// How far our PSNR may fall below cjpeg's with the same tables and
// sampling, per sampling level, on photographs whose chroma is at full
// resolution (a photograph subsampled before favours cjpeg's averaging
// beyond what these margins allow). Two rules of our encoder cost quality
// and cjpeg has neither: every sample is truncated toward zero where cjpeg
// rounds (a bias of half a level in every sample), and a subsampled chroma
// sample is the top-left pixel of its group where cjpeg averages the group.
// With the fine 4:4:4 steps (tables divided by 8) the truncation dominates
// the error: measured gaps 0.8 to 6.4 dB. At 4:2:2 (divided by 5) 0.6 to
// 2.9 dB, at 4:2:0 (divided by 2) 0.2 to 1.3 dB, where quantisation and
// subsampling dominate. Each margin is the worst measured gap plus about
// 0.6 dB.
double PsnrMarginBelowCjpeg(int sampling)
{
    static const double margin[4] = {7.0, 3.5, 1.9, 1.9};
    return margin[sampling];
}

TEST(EncoderQuality, PsnrStaysWithinTheStatedMarginOfCjpegWithTheSameTablesAndSampling)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    static const char* const photographs[] = {
        "skimage-tutorials-pano/JDW_0302.jpg",
        "libjxl-testdata/flower_small.q85_444_non_interleaved.jpg",
        "plasma-workspace-wallpapers/Path_2560x1600.jpg",
        "pannellum/examplepano.jpg",
    };
    static const char* const cjpegSampling[4] = {"1x1", "2x1", "2x2", "2x2"};
    testkit::TempDir dir;
    for (const char* photograph : photographs) {
        Image* source = LoadPhotographBgr(photograph);
        ASSERT_NE(source, nullptr) << photograph << " could not be read with djpeg";
        for (int sampling = 0; sampling < 4; ++sampling) {
            SCOPED_TRACE(std::string(photograph) + ", sampling " + std::to_string(sampling));
            const std::string ours = dir.file("ours.jpg");
            ASSERT_EQ(Write(source, ours, sampling), 0);
            const std::vector<Segment> ourSegments = jpegtest::SplitSegments(jpegtest::ReadFileBytes(ours));
            const std::string tables = dir.file("tables.txt");
            {
                std::ofstream out(tables);
                out << QtablesText(QuantTables(ourSegments));
            }
            // -quality 50 is cjpeg's unscaled use of the -qtables values.
            const Bytes theirs = jpegtest::MakeJpegWithCjpeg(
                *source, "-quality 50 -qtables '" + tables + "' -qslots 0,1,1 -sample " + cjpegSampling[sampling] +
                    ",1x1,1x1 -dct int",
                dir, "cjpeg");
            ASSERT_FALSE(theirs.empty()) << "cjpeg failed";
            const std::vector<Segment> theirSegments = jpegtest::SplitSegments(theirs);
            ASSERT_EQ(QuantTables(theirSegments), QuantTables(ourSegments))
                << "cjpeg must quantise with exactly our tables";
            // Same size, sampling factors and table choices (the component
            // identifiers may differ).
            Bytes theirFrame = theirSegments[jpegtest::FindSegment(theirSegments, 0xC0)].payload;
            Bytes ourFrame = ourSegments[jpegtest::FindSegment(ourSegments, 0xC0)].payload;
            ASSERT_EQ(theirFrame.size(), 15u);
            ASSERT_EQ(ourFrame.size(), 15u);
            for (size_t id = 6; id < 15; id += 3) theirFrame[id] = ourFrame[id] = 0;
            ASSERT_EQ(theirFrame, ourFrame);

            Image* ourDecode = jpegtest::DecodeWithDjpeg(ours, "");
            Image* theirDecode = jpegtest::DecodeWithDjpeg(dir.file("cjpeg.jpg"), "");
            ASSERT_NE(ourDecode, nullptr);
            ASSERT_NE(theirDecode, nullptr);
            const double ourPsnr = Psnr(*source, *ourDecode);
            const double theirPsnr = Psnr(*source, *theirDecode);
            ReleaseImage(ourDecode);
            ReleaseImage(theirDecode);
            RecordProperty(std::string(photograph) + " s" + std::to_string(sampling),
                           std::to_string(ourPsnr) + " dB, cjpeg " + std::to_string(theirPsnr) + " dB");
            EXPECT_GE(ourPsnr, theirPsnr - PsnrMarginBelowCjpeg(sampling))
                << "ours " << ourPsnr << " dB, cjpeg " << theirPsnr << " dB";
        }
        ReleaseImage(source);
    }
}

// ---------------------------------------------------------------------------
// File structure.

struct ParsedFile {
    std::vector<Segment> segments;
    std::vector<int> markers;
};

ParsedFile Parse(const std::string& path)
{
    ParsedFile p;
    p.segments = jpegtest::SplitSegments(jpegtest::ReadFileBytes(path));
    for (const Segment& s : p.segments) p.markers.push_back(s.marker);
    return p;
}

std::vector<Bytes> ScanHeaders(const ParsedFile& p)
{
    std::vector<Bytes> out;
    for (const Segment& s : p.segments)
        if (s.marker == 0xDA) out.push_back(s.payload);
    return out;
}

TEST(EncoderStructure, SegmentsTablesAndFrame)
{
    testkit::TempDir dir;
    for (int channels : {1, 3})
        for (int sampling : {0, 1, 2, 3})
            for (bool progressive : {false, true}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, sampling " + std::to_string(sampling) +
                             (progressive ? ", progressive" : ""));
                Image* source = jpegtest::MakeSyntheticPicture(40, 24, channels);
                const std::string path = dir.file("s.jpg");
                ASSERT_EQ(Write(source, path, sampling | (progressive ? QFI_JPEG_PROGRESSIVE : 0)), 0);
                ReleaseImage(source);
                const ParsedFile p = Parse(path);
                const int scans = progressive ? (channels == 3 ? 14 : 6) : 1;
                // SOI, DQT, DHT, SOF, the scans, EOI: no APP0, no COM, no RST.
                std::vector<int> expected = {0xD8, 0xDB, 0xC4, progressive ? 0xC2 : 0xC0};
                for (int i = 0; i < scans; ++i) expected.push_back(0xDA);
                expected.push_back(0xD9);
                EXPECT_EQ(p.markers, expected);
                for (const Segment& s : p.segments)
                    for (size_t i = 0; i + 1 < s.entropy.size(); ++i)
                        ASSERT_FALSE(s.entropy[i] == 0xFF && s.entropy[i + 1] != 0) << "marker inside scan data";

                // DQT: both tables, Annex K divided by 8, 5 or 2 (at least 1), zigzag order.
                const Bytes& dqt = p.segments[1].payload;
                ASSERT_EQ(dqt.size(), 130u);
                const int divisor = sampling == 0 ? 8 : sampling == 1 ? 5 : 2;
                const int lum00 = 16, chr00 = 17, lum77 = 99, chr01 = 18;
                EXPECT_EQ(dqt[0], 0);
                EXPECT_EQ(dqt[1], std::max(1, lum00 / divisor));
                EXPECT_EQ(dqt[64], std::max(1, lum77 / divisor));
                EXPECT_EQ(dqt[65], 1);
                EXPECT_EQ(dqt[66], std::max(1, chr00 / divisor));
                EXPECT_EQ(dqt[67], std::max(1, chr01 / divisor));

                // DHT: the used tables in the order DC0, AC0, DC1, AC1, AC2, AC3.
                std::vector<int> tableIds;
                const Bytes& dht = p.segments[2].payload;
                for (size_t i = 0; i < dht.size();) {
                    tableIds.push_back(dht[i]);
                    int total = 0;
                    for (int k = 0; k < 16; ++k) total += dht[i + 1 + k];
                    i += 17 + total;
                }
                std::vector<int> expectedIds;
                if (!progressive)
                    expectedIds = channels == 3 ? std::vector<int>{0x00, 0x10, 0x01, 0x11} : std::vector<int>{0x00, 0x10};
                else
                    expectedIds = channels == 3 ? std::vector<int>{0x00, 0x10, 0x01, 0x11, 0x12, 0x13}
                                                : std::vector<int>{0x00, 0x10, 0x11, 0x13};
                EXPECT_EQ(tableIds, expectedIds);

                // Frame: ids 0, 1, 2; luminance factors by sampling, chroma 1x1.
                const Bytes& sof = p.segments[3].payload;
                ASSERT_EQ(sof.size(), 6u + 3 * channels);
                EXPECT_EQ(sof[0], 8);
                EXPECT_EQ((sof[1] << 8) | sof[2], 24);
                EXPECT_EQ((sof[3] << 8) | sof[4], 40);
                const int lumaFactors = channels == 1 ? 0x11 : sampling == 0 ? 0x11 : sampling == 1 ? 0x21 : 0x22;
                for (int i = 0; i < channels; ++i) {
                    EXPECT_EQ(sof[6 + 3 * i], i);
                    EXPECT_EQ(sof[7 + 3 * i], i == 0 ? lumaFactors : 0x11);
                    EXPECT_EQ(sof[8 + 3 * i], i == 0 ? 0 : 1);
                }
            }
}

TEST(EncoderStructure, ProgressiveScanScript)
{
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(40, 24, 3);
    const std::string path = dir.file("p.jpg");
    ASSERT_EQ(Write(source, path, 2 | QFI_JPEG_PROGRESSIVE), 0);
    ReleaseImage(source);
    // {components, Ss, Se, Ah, Al, table byte of each component}
    struct Expected {
        std::vector<int> ids;
        int ss, se, ah, al;
        std::vector<int> tables;
    };
    const std::vector<Expected> expected = {
        {{0, 1, 2}, 0, 0, 0, 1, {0x00, 0x10, 0x10}},
        {{0}, 1, 5, 0, 2, {0x00}}, {{1}, 1, 5, 0, 2, {0x00}}, {{2}, 1, 5, 0, 2, {0x00}},
        {{0}, 6, 63, 0, 2, {0x01}}, {{1}, 6, 63, 0, 2, {0x02}}, {{2}, 6, 63, 0, 2, {0x02}},
        {{0}, 1, 63, 2, 1, {0x03}}, {{1}, 1, 63, 2, 1, {0x03}}, {{2}, 1, 63, 2, 1, {0x03}},
        {{0, 1, 2}, 0, 0, 1, 0, {0x00, 0x10, 0x10}},
        {{0}, 1, 63, 1, 0, {0x03}}, {{1}, 1, 63, 1, 0, {0x03}}, {{2}, 1, 63, 1, 0, {0x03}},
    };
    const std::vector<Bytes> sos = ScanHeaders(Parse(path));
    ASSERT_EQ(sos.size(), expected.size());
    for (size_t i = 0; i < sos.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& s = sos[i];
        const Expected& e = expected[i];
        ASSERT_EQ(s[0], e.ids.size());
        for (size_t k = 0; k < e.ids.size(); ++k) {
            EXPECT_EQ(s[1 + 2 * k], e.ids[k]);
            EXPECT_EQ(s[2 + 2 * k], e.tables[k]);
        }
        const size_t n = e.ids.size();
        EXPECT_EQ(s[1 + 2 * n], e.ss);
        EXPECT_EQ(s[2 + 2 * n], e.se);
        EXPECT_EQ(s[3 + 2 * n], (e.ah << 4) | e.al);
    }

    // djpeg -verbose reads the same script.
    const testkit::CommandResult r = testkit::Run("djpeg -verbose -outfile /dev/null '" + path + "'");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> seen;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Ss=") != std::string::npos) seen.push_back(line.substr(line.find("Ss=")));
    std::vector<std::string> want;
    for (const Expected& e : expected)
        want.push_back("Ss=" + std::to_string(e.ss) + ", Se=" + std::to_string(e.se) + ", Ah=" + std::to_string(e.ah) +
                       ", Al=" + std::to_string(e.al));
    EXPECT_EQ(seen, want) << r.output;
    EXPECT_NE(r.output.find("Start Of Frame 0xc2"), std::string::npos) << r.output;
}

TEST(EncoderStructure, DescriptorCommentRightAfterSoi)
{
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(20, 12, 3);
    const std::string path = dir.file("d.jpg");

    WMapRecord record;
    record.equatorWidth = 8000;
    record.column = 4000 - 10;
    record.row = 1000;
    record.mapType = 2;
    record.fullCircle = 1;
    FileExtraData extra;
    extra.length = 22;
    record.Write(extra.bytes);
    ASSERT_EQ(Write(source, path, 0, nullptr, &extra), 0);
    ParsedFile p = Parse(path);
    ASSERT_GE(p.segments.size(), 2u);
    EXPECT_EQ(p.segments[0].marker, 0xD8);
    ASSERT_EQ(p.segments[1].marker, 0xFE);
    EXPECT_EQ(p.segments[1].payload, Bytes(extra.bytes, extra.bytes + 22));
    // Our decoder finds it as the descriptor, at the payload's offset 6.
    Decoded d = jpegtest::DecodeFile(path, QFI_HEADER_ONLY);
    ASSERT_EQ(d.comment.length, 22);
    EXPECT_EQ(d.comment.scratch, 6);
    WMapRecord back;
    ASSERT_TRUE(WMapRecord::Parse(d.comment.bytes, d.comment.length, &back));
    EXPECT_EQ(back.column, 3990);

    // A longer payload is written as given (the block is allocated longer).
    std::vector<int32_t> block(2 + 10, 0);
    block[1] = 40;
    auto* longer = reinterpret_cast<FileExtraData*>(block.data());
    for (int i = 0; i < 40; ++i) reinterpret_cast<uint8_t*>(block.data())[8 + i] = static_cast<uint8_t>('a' + i % 26);
    ASSERT_EQ(Write(source, path, 0, nullptr, longer), 0);
    p = Parse(path);
    ASSERT_EQ(p.segments[1].marker, 0xFE);
    EXPECT_EQ(p.segments[1].payload, Bytes(reinterpret_cast<uint8_t*>(block.data()) + 8,
                                           reinterpret_cast<uint8_t*>(block.data()) + 48));

    // Length 0 or no block: no comment.
    extra.length = 0;
    for (FileExtraData* e : {&extra, static_cast<FileExtraData*>(nullptr)}) {
        ASSERT_EQ(Write(source, path, 0, nullptr, e), 0);
        EXPECT_EQ(jpegtest::FindSegment(Parse(path).segments, 0xFE), -1);
    }
    ReleaseImage(source);
}

// ---------------------------------------------------------------------------
// Huffman tables.

double KraftSum(const HuffmanTableDef& def, int& longest)
{
    double sum = 0;
    longest = 0;
    for (int len = 1; len <= 16; ++len) {
        sum += def.counts[len - 1] * std::ldexp(1.0, -len);
        if (def.counts[len - 1]) longest = len;
    }
    return sum;
}

TEST(HuffmanOptimal, LengthsAreLimitedAndTheCodeIsCompleteButForTheAllOnesCode)
{
    std::mt19937 rng(5);
    std::vector<std::vector<uint32_t>> cases;
    std::vector<uint32_t> fib(256, 0);  // Fibonacci frequencies force lengths far past 16
    uint32_t a = 1, b = 1;
    for (int i = 0; i < 40; ++i) {
        fib[i] = a;
        const uint32_t c = a + b;
        a = b;
        b = c;
    }
    cases.push_back(fib);
    std::vector<uint32_t> one(256, 0);
    one[7] = 1000;
    cases.push_back(one);
    for (int t = 0; t < 20; ++t) {
        std::vector<uint32_t> f(256, 0);
        const int n = 1 + static_cast<int>(rng() % 256);
        for (int i = 0; i < n; ++i) f[rng() % 256] = 1 + rng() % 100000;
        cases.push_back(f);
    }
    for (const auto& f : cases) {
        HuffmanTableDef def;
        ASSERT_TRUE(BuildOptimalHuffmanTable(f.data(), def));
        int longest = 0;
        const double kraft = KraftSum(def, longest);
        EXPECT_LE(longest, 16);
        EXPECT_DOUBLE_EQ(kraft + std::ldexp(1.0, -longest), 1.0);
        // Every occurring symbol has a code, each once.
        int used = 0;
        for (int s = 0; s < 256; ++s) used += f[s] != 0;
        EXPECT_EQ(def.symbolCount, used);
        HuffmanEncodeTable codes;
        codes.Build(def);
        for (int s = 0; s < 256; ++s) EXPECT_EQ(codes.size[s] != 0, f[s] != 0);
    }
    std::vector<uint32_t> none(256, 0);
    HuffmanTableDef def;
    EXPECT_FALSE(BuildOptimalHuffmanTable(none.data(), def));
}

TEST(HuffmanOptimal, JpegtranOptimizeFindsNothingToGain)
{
    ASSERT_TRUE(testkit::RequireTool("jpegtran"));
    testkit::TempDir dir;
    // 331 x 203: partial blocks at the right and bottom but no block wholly
    // outside the image in any sampling. jpegtran rewrites such dummy
    // blocks as flat ones, which would change the symbols; partial blocks
    // it keeps, so the same coefficients meet its own optimal tables.
    Image* source = jpegtest::MakeSyntheticPicture(331, 203, 3);
    auto scanBytes = [](const std::string& path) {
        size_t n = 0;
        for (const Segment& s : jpegtest::SplitSegments(jpegtest::ReadFileBytes(path))) n += s.entropy.size();
        return n;
    };
    for (int sampling : {0, 1, 2}) {
        SCOPED_TRACE(sampling);
        const std::string path = dir.file("o.jpg"), optimized = dir.file("opt.jpg");
        ASSERT_EQ(Write(source, path, sampling), 0);
        const testkit::CommandResult r =
            testkit::Run("jpegtran -optimize -outfile '" + optimized + "' '" + path + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        const size_t ours = scanBytes(path), theirs = scanBytes(optimized);
        ASSERT_GT(theirs, 1000u);
        EXPECT_LE(ours, theirs + 2) << "jpegtran -optimize shrinks the scan data";
    }
    ReleaseImage(source);
}

// ---------------------------------------------------------------------------
// Rectangles.

TEST(EncoderRectangle, ClampedInPlaceAndDisjointRefused)
{
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(50, 40, 3);
    const std::string path = dir.file("r.jpg");
    RECT beyond{-5, 30, 80, 99};  // left, top, right, bottom (inclusive)
    ASSERT_EQ(Write(source, path, 0, &beyond), 0);
    EXPECT_EQ(beyond.left, 0);
    EXPECT_EQ(beyond.top, 30);
    EXPECT_EQ(beyond.right, 49);
    EXPECT_EQ(beyond.bottom, 39);
    const jpegtest::FrameFacts facts = jpegtest::ReadFrameFacts(jpegtest::ReadFileBytes(path));
    EXPECT_TRUE(facts.found);
    Decoded d = jpegtest::DecodeFile(path);
    ASSERT_EQ(d.data, 0);
    EXPECT_EQ(d.image->GetWidth(), 50);
    EXPECT_EQ(d.image->GetHeight(), 10);

    for (RECT disjoint : {RECT{-20, 0, -1, 10}, RECT{0, -30, 10, -2}, RECT{10, 5, 8, 9}}) {
        std::filesystem::remove(path);
        LogCapture log;
        EXPECT_EQ(Write(source, path, 0, &disjoint), 101);
        EXPECT_TRUE(log.contains("ERROR WriteJpeg(): no data area covered"));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    ReleaseImage(source);
}

TEST(EncoderRectangle, CropEqualsTheSameAreaOfTheFullEncode)
{
    // With the crop on MCU boundaries and a whole number of MCUs, every
    // block of the crop is a block of the full image.
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(96, 80, 3);
    for (int sampling : {0, 2}) {
        SCOPED_TRACE(sampling);
        RECT crop{32, 16, 32 + 48 - 1, 16 + 32 - 1};
        ASSERT_EQ(Write(source, dir.file("full.jpg"), sampling), 0);
        ASSERT_EQ(Write(source, dir.file("crop.jpg"), sampling, &crop), 0);
        Decoded full = jpegtest::DecodeFile(dir.file("full.jpg"));
        Decoded part = jpegtest::DecodeFile(dir.file("crop.jpg"));
        ASSERT_EQ(full.data, 0);
        ASSERT_EQ(part.data, 0);
        ASSERT_EQ(part.image->GetWidth(), 48);
        ASSERT_EQ(part.image->GetHeight(), 32);
        Image area(48, 32, 3);
        full.image->CopyDataTo(32, 32 + 48 - 1, 16, 16 + 32 - 1, &area, 0, 0);
        EXPECT_TRUE(testkit::SamePixels(area, *part.image));
    }
    ReleaseImage(source);
}

// ---------------------------------------------------------------------------
// Errors.

TEST(EncoderErrors, UnwritablePathGives103)
{
    Image* source = jpegtest::MakeSyntheticPicture(8, 8, 1);
    LogCapture log;
    EXPECT_EQ(Write(source, "/nonexistent-folder/x.jpg", 0), 103);
    EXPECT_TRUE(log.contains("ERROR compress(): encoder init failed"));
    ReleaseImage(source);
}

TEST(EncoderErrors, FullDiskIsReportedNotSuccess)
{
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(64, 64, 3);
    {
        testkit::FileSizeLimit full(500);
        ASSERT_TRUE(full.Set());
        LogCapture log;
        EXPECT_EQ(Write(source, dir.file("x.jpg"), 0), 103);
        EXPECT_TRUE(log.contains("ERROR compress(): cannot write"));
    }
    EXPECT_TRUE(testkit::FolderNames(dir.path().string()).empty());
    // A device is no file to save into: refused, and never removed.
    LogCapture log;
    EXPECT_EQ(Write(source, "/dev/full", 0), 103);
    EXPECT_TRUE(log.contains("not a regular file")) << log.text();
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    ReleaseImage(source);
}

// A write failing part-way (a full disk) at any of the file's writes: the
// user's earlier picture stays byte for byte, with no partial file beside it.
TEST(EncoderErrors, AWriteFailingPartWayKeepsTheEarlierFile)
{
    testkit::TempDir dir;
    const std::string path = dir.file("pano.jpg");
    Image* source = testkit::MakePatternImage(1024, 512, 3);
    const testkit::Bytes earlier = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
    for (int n : {1, 2, 4}) {
        ASSERT_TRUE(testkit::WriteBytes(path, earlier));
        testkit::FailingWrite failing(n);
        LogCapture log;
        EXPECT_EQ(Write(source, path, 0), 103) << n;
        EXPECT_TRUE(log.contains("ERROR compress(): cannot write")) << n;
        EXPECT_EQ(testkit::ReadBytes(path), earlier) << n;
        EXPECT_EQ(testkit::FolderNames(dir.path().string()), std::vector<std::string>{"pano.jpg"}) << n;
    }
    // Without the failure the picture replaces it.
    EXPECT_EQ(Write(source, path, 0), 0);
    EXPECT_GT(testkit::ReadBytes(path).size(), 3u * 8192u);  // more than the failed writes
    EXPECT_EQ(jpegtest::DecodeFile(path).data, 0);
    ReleaseImage(source);
}

TEST(EncoderErrors, DimensionsBeyond65535AreRefusedBeforeTheFileIsMade)
{
    testkit::TempDir dir;
    const std::string path = dir.file("wide.jpg");
    auto* wide = new Image(65536, 1, 1);
    std::memset(wide->GetData(), 100, wide->GetDataSize());
    LogCapture log;
    EXPECT_EQ(Write(wide, path, 0), 104);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(log.errorCount(), 1);
    // The same image cropped to the limit is fine.
    RECT limit{1, 0, 65535, 0};
    EXPECT_EQ(Write(wide, path, 0, &limit), 0);
    Decoded d = jpegtest::DecodeFile(path);
    ASSERT_EQ(d.data, 0);
    EXPECT_EQ(d.image->GetWidth(), 65535);
    ReleaseImage(wide);
}

TEST(EncoderErrors, UnencodableImagesGive104)
{
    testkit::TempDir dir;
    Image empty;  // no pixels
    EXPECT_EQ(Write(&empty, dir.file("e.jpg"), 0), 104);
    Image rgba;
    rgba.SetSize(4, 4);
    rgba.SetChannels(2);
    rgba.SetDataType(IMG_UINT8);
    ASSERT_EQ(rgba.Init(), 0);
    EXPECT_EQ(Write(&rgba, dir.file("e.jpg"), 0), 104);
    std::vector<int32_t> block(2 + 16400, 0);
    block[1] = 65534;  // one byte more than a comment can carry
    Image* source = jpegtest::MakeSyntheticPicture(8, 8, 3);
    EXPECT_EQ(Write(source, dir.file("e.jpg"), 0, nullptr, reinterpret_cast<FileExtraData*>(block.data())), 104);
    ReleaseImage(source);
}

TEST(EncoderErrors, CoefficientPlanesThatCannotBeAllocatedGive102)
{
    testkit::TempDir dir;
    Image* source = jpegtest::MakeSyntheticPicture(64, 48, 3);
    SetJpegAllocHook([](size_t bytes) { return bytes < 1000; });
    LogCapture log;
    EXPECT_EQ(Write(source, dir.file("p.jpg"), QFI_JPEG_PROGRESSIVE), 102);
    EXPECT_TRUE(log.contains("ERROR WriteJpeg(): Cannot GlobalAlloc component data"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.jpg")));
    // A sequential file needs no planes.
    EXPECT_EQ(Write(source, dir.file("s.jpg"), 0), 0);
    SetJpegAllocHook(nullptr);
    ReleaseImage(source);
}

TEST(EncoderErrors, PlaneSizesDoNotOverflow)
{
    // 65535 x 65535 at 4:4:4: 3 planes of 8192 x 8192 blocks of 64
    // coefficients, 2 bytes each, about 25.8 GB.
    const uint8_t pixel[3] = {};
    JpegEncodeOptions options;
    options.progressive = true;
    JpegEncoder encoder(pixel, 0, 3, 65535, 65535, options);
    EXPECT_EQ(encoder.CoefficientBytes(), size_t{3} * 8192 * 8192 * 64 * 2);
}

}  // namespace
