// Progressive files against the sequential file they were transcoded from:
// jpegtran keeps every quantised coefficient when it rewrites a sequential
// file as a progressive one, so the decoder must give the same bytes for
// both. The progressive scans fill coefficient planes through code of their
// own (zigzag planes, refinement through nonzero masks, EOB runs that end at
// restart markers), while the sequential path transforms block by block, so
// any fault in the bands, the bit planes or the restart handling shows as a
// pixel difference. Every instruction-set level this processor runs, full
// scale, and one-eighth scale where the first DC scan carries the whole DC.
#include "jpeg/jpeg_byte_source.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_simd.h"
#include "jpeg/tests/jpeg_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace progressive_test {

using jpegtest::Bytes;

// Scan scripts for jpegtran. Empty: jpegtran's own progressive script (DC
// with a point transform of one, AC bands and a refinement of each).
// kBands* code the DC exactly in the first scan, then AC bands of various
// widths at point transforms of up to three with refinement scans down to
// zero, in interleaved and separate component scans. kDcRefine* split the DC
// over several bit planes, then code the AC bands exactly.
const char* const kBandsColour =
    "0,1,2: 0 0 0 0;\n"
    "0: 1 5 0 2;\n"
    "0: 6 63 0 2;\n"
    "1: 1 63 0 1;\n"
    "2: 1 63 0 1;\n"
    "0: 1 63 2 1;\n"
    "0: 1 63 1 0;\n"
    "1: 1 63 1 0;\n"
    "2: 1 63 1 0;\n";
const char* const kBandsGrey =
    "0: 0 0 0 0;\n"
    "0: 1 9 0 3;\n"
    "0: 10 63 0 1;\n"
    "0: 1 9 3 2;\n"
    "0: 1 9 2 1;\n"
    "0: 1 63 1 0;\n";
const char* const kDcRefineColour =
    "0,1,2: 0 0 0 3;\n"
    "0,1,2: 0 0 3 2;\n"
    "0: 0 0 2 1;\n"
    "1,2: 0 0 2 1;\n"
    "0,1,2: 0 0 1 0;\n"
    "0: 1 63 0 0;\n"
    "1: 1 63 0 0;\n"
    "2: 1 63 0 0;\n";
const char* const kDcRefineGrey =
    "0: 0 0 0 1;\n"
    "0: 1 63 0 2;\n"
    "0: 0 0 1 0;\n"
    "0: 1 63 2 1;\n"
    "0: 1 63 1 0;\n";

struct ProgressiveCase {
    const char* name;
    int width, height, channels;
    const char* cjpegArgs;   // the sequential source
    const char* script;      // null: jpegtran's own progressive script
    const char* restart;     // jpegtran's -restart argument, or ""
    bool exactFirstDc;       // the first DC scan has no point transform
};

const ProgressiveCase kCases[] = {
    {"c420_default", 203, 157, 3, "-sample 2x2 -quality 85", nullptr, "", false},
    {"c420_default_restart_every_mcu", 203, 157, 3, "-sample 2x2 -quality 85", nullptr, "1B", false},
    {"c422_bands_restart_row", 150, 61, 3, "-sample 2x1 -quality 92", kBandsColour, "1", true},
    {"c444_bands_q98", 97, 83, 3, "-sample 1x1 -quality 98", kBandsColour, "", true},
    {"c440_bands_restart_7", 75, 131, 3, "-sample 1x2 -quality 75", kBandsColour, "7B", true},
    {"c420_dc_refine_restart_3", 129, 67, 3, "-sample 2x2 -quality 95", kDcRefineColour, "3B", false},
    {"grey_bands_restart_every_block", 77, 45, 1, "-quality 90", kBandsGrey, "1B", true},
    {"grey_dc_refine", 64, 64, 1, "-quality 60", kDcRefineGrey, "", false},
    {"grey_default_1x1", 1, 1, 1, "-quality 90", nullptr, "", false},
    {"c420_bands_1x1", 1, 1, 3, "-sample 2x2", kBandsColour, "1B", true},
    // Planes past JpegPlaneBuffer::kMappedFrom, which get a mapping of their own.
    {"c444_bands_mapped_planes", 1703, 1301, 3, "-sample 1x1 -quality 90", kBandsColour, "", true},
};

struct ScanOutcome {
    bool decoded = false;
    std::string error;
    int width = 0, height = 0;
    Bytes pixels;
};

ScanOutcome DecodeWhole(const Bytes& data, bool oneEighth)
{
    ScanOutcome out;
    JpegDecoder decoder(std::make_unique<MemoryByteSource>(data.data(), data.size()), false, oneEighth);
    if (!decoder.ReadHeader()) {
        out.error = decoder.Error();
        return out;
    }
    Image image(decoder.OutputWidth(), decoder.OutputHeight(), decoder.Components());
    out.decoded = decoder.DecodeImage(&image);
    if (!out.decoded) out.error = decoder.Error();
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * image.GetChannels();
    for (int y = 0; out.decoded && y < image.GetHeight(); ++y) {
        const uint8_t* row = image.GetData() + static_cast<size_t>(y) * image.GetRowByte();
        out.pixels.insert(out.pixels.end(), row, row + rowBytes);
    }
    return out;
}

int CountScanHeaders(const Bytes& file)
{
    int scans = 0;
    for (const auto& s : jpegtest::SplitSegments(file)) scans += s.marker == 0xDA;
    return scans;
}

struct LevelRestore {
    ~LevelRestore() { SetJpegSimdLevel(JpegSimdBest()); }
};

class ProgressiveAgainstSequential : public ::testing::TestWithParam<ProgressiveCase> {};

TEST_P(ProgressiveAgainstSequential, SameBytesAtEveryLevel)
{
    ASSERT_TRUE(testkit::RequireTool("cjpeg"));
    ASSERT_TRUE(testkit::RequireTool("jpegtran"));
    const ProgressiveCase& c = GetParam();
    testkit::TempDir dir;
    Image* picture = jpegtest::MakeSyntheticPicture(c.width, c.height, c.channels);
    const Bytes sequential = jpegtest::MakeJpegWithCjpeg(*picture, std::string("-dct int ") + c.cjpegArgs, dir, "s");
    ReleaseImage(picture);
    ASSERT_FALSE(sequential.empty());

    std::string command = "jpegtran -copy none";
    if (c.script) {
        jpegtest::WriteFileBytes(dir.file("scans.txt"), Bytes(c.script, c.script + std::strlen(c.script)));
        command += " -scans '" + dir.file("scans.txt") + "'";
    } else {
        command += " -progressive";
    }
    if (*c.restart) command += std::string(" -restart ") + c.restart;
    command += " -outfile '" + dir.file("p.jpg") + "' '" + dir.file("s.jpg") + "'";
    const testkit::CommandResult r = testkit::Run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes progressive = jpegtest::ReadFileBytes(dir.file("p.jpg"));
    ASSERT_EQ(jpegtest::ReadFrameFacts(progressive).marker, 0xC2) << "jpegtran wrote no progressive frame";
    ASSERT_GT(CountScanHeaders(progressive), 2);
    if (*c.restart) {
        ASSERT_NE(jpegtest::FindSegment(jpegtest::SplitSegments(progressive), 0xDD), -1) << "no restart interval";
    }

    LevelRestore restore;
    for (bool oneEighth : {false, true}) {
        if (oneEighth && !c.exactFirstDc) continue;
        for (int level = 0; level <= static_cast<int>(JpegSimdBest()); ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << (oneEighth ? " one-eighth" : " full"));
            SetJpegSimdLevel(static_cast<JpegSimd>(level));
            const ScanOutcome want = DecodeWhole(sequential, oneEighth);
            const ScanOutcome got = DecodeWhole(progressive, oneEighth);
            ASSERT_TRUE(want.decoded) << want.error;
            ASSERT_TRUE(got.decoded) << got.error;
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            ASSERT_EQ(want.pixels.size(), static_cast<size_t>(want.width) * want.height * c.channels);
            EXPECT_TRUE(got.pixels == want.pixels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressiveAgainstSequential, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace progressive_test
