// The Exif reader against exiftool on every JPEG and TIFF file of the shared
// test data, plus hand-built blocks for what the real files do not show
// (crop factor from the focal-plane size, zero denominators, truncation).
#include "platform/imgcore/exif_info.h"

#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Empty fields between tabs are kept, but std::getline yields no field after a trailing tab, so
// such a row comes out one short and is dropped by the field-count check below.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

// Under -f exiftool prints "-" for a tag the file lacks; an empty field is treated the same way.
bool IsMissing(const std::string& v) { return v == "-" || v.empty(); }

// strtod stops at the first character it cannot parse and gives 0 for text without a leading
// number, so "100 100" reads as 100.
double ToDouble(const std::string& v)
{
    // exiftool -n may print a list ("100 100"); the first value counts.
    return std::strtod(v.c_str(), nullptr);
}

// The tags asked of exiftool, in column order after the file path.
const char* const kColumns[] = {
    "-IFD0:Make", "-IFD0:Model", "-ExifIFD:FocalLength", "-ExifIFD:FocalLengthIn35mmFormat",
    "-ExifIFD:DateTimeOriginal", "-IFD0:ModifyDate", "-IFD0:Orientation", "-ExifIFD:ExposureTime",
    "-ExifIFD:FNumber", "-ExifIFD:ISO", "-ExifIFD:ExposureCompensation", "-ExifIFD:WhiteBalance",
    "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", "-File:ImageWidth", "-File:ImageHeight",
    "-IFD0:ImageWidth", "-IFD0:ImageHeight", "-ExifIFD:ExifVersion", "-ExifIFD:ColorSpace", "-File:FileType"};
// Indices into the tag columns in the same order as kColumns; cCount is their number, 21, and a
// tag added there needs its entry here at the same place.
enum Column {
    cMake, cModel, cFocal, cFocal35, cDateOriginal, cModifyDate, cOrientation, cExposure, cFNumber, cIso,
    cBias, cWhiteBalance, cExifWidth, cExifHeight, cFileWidth, cFileHeight, cIfdWidth, cIfdHeight,
    cExifVersion, cColorSpace, cFileType, cCount
};

// Keeps regular files whose lower-cased extension is one of the four JPEG or TIFF spellings;
// sorting makes the argument file the same on every run.
std::vector<fs::path> CameraAndTiffFiles()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(testkit::TestData())) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ExtractExif, MatchesExiftoolOnEveryTestFile)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("exiftool"));
    const std::vector<fs::path> files = CameraAndTiffFiles();
    ASSERT_GT(files.size(), 100u) << "shared test data missing at " << testkit::TestData();

    testkit::TempDir dir;
    // The paths go into an argument file read through -@, one per line, so over a hundred paths
    // need neither a long command line nor shell quoting.
    const std::string argFile = dir.file("args.txt");
    {
        std::ofstream args(argFile);
        // -n prints numeric values, -T one tab-separated row per file, -f "-" for missing tags,
        // the doubled -q silences messages and warnings, and -m lets minor errors pass; -Directory
        // and -FileName become the first two columns.
        args << "-n\n-T\n-f\n-q\n-q\n-m\n-Directory\n-FileName\n";
        for (const char* c : kColumns) args << c << "\n";
        for (const fs::path& f : files) args << f.string() << "\n";
    }
    const testkit::CommandResult r = testkit::Run("exiftool -@ '" + argFile + "' 2>/dev/null");
    ASSERT_FALSE(r.output.empty());

    std::istringstream lines(r.output);
    std::string line;
    int compared = 0, withCamera = 0;
    while (std::getline(lines, line)) {
        const std::vector<std::string> v = SplitTabs(line);
        // Rows without exactly the directory, the file name and one field per tag (23 in all) are
        // skipped.
        if (v.size() != 2 + static_cast<size_t>(cCount)) continue;
        const std::string path = v[0] + "/" + v[1];
        const std::string* c = v.data() + 2;
        // BigTIFF is not a classic TIFF structure; the reader leaves it alone.
        if (c[cFileType] == "BTF") continue;
        SCOPED_TRACE(path);
        ExifInfo info;
        const bool found = ExtractExif::Run(path.c_str(), info);
        ++compared;

        // exiftool names no tag for the directory itself: a file has one when
        // any of its tags was listed.
        bool exifDirectory = false;
        // Only tags of the Exif sub-directory count; Make, Model, Orientation and the IFD0 size
        // can be present without it.
        for (int k : {cFocal, cFocal35, cDateOriginal, cExposure, cFNumber, cIso, cBias, cWhiteBalance, cExifWidth,
                      cExifHeight, cExifVersion, cColorSpace})
            exifDirectory = exifDirectory || !IsMissing(c[k]);
        EXPECT_EQ(found, exifDirectory);
        EXPECT_EQ(info.m_hasExif != 0, found);
        // An absent Make must leave GetMake null and a present one must match exactly; withCamera
        // counts the files with a make.
        if (IsMissing(c[cMake])) {
            EXPECT_EQ(info.GetMake(), nullptr);
        } else {
            ASSERT_NE(info.GetMake(), nullptr);
            EXPECT_EQ(std::string(info.GetMake()), c[cMake]);
            ++withCamera;
        }
        if (IsMissing(c[cModel])) {
            EXPECT_EQ(info.GetModel(), nullptr);
        } else {
            ASSERT_NE(info.GetModel(), nullptr);
            EXPECT_EQ(std::string(info.GetModel()), c[cModel]);
        }
        EXPECT_NEAR(info.m_focalLength, IsMissing(c[cFocal]) ? 0.0 : ToDouble(c[cFocal]), 1e-4);
        EXPECT_NEAR(info.m_focalLength35, IsMissing(c[cFocal35]) ? 0.0 : ToDouble(c[cFocal35]), 1e-4);
        // DateTimeOriginal wins, ModifyDate is the fallback, and with neither the record's date
        // must be the empty string.
        const std::string date = !IsMissing(c[cDateOriginal]) ? c[cDateOriginal]
                                 : !IsMissing(c[cModifyDate]) ? c[cModifyDate] : std::string();
        // Only the first 19 characters, the length of the "2017:11:01 10:50:28" form, are
        // compared.
        EXPECT_EQ(std::string(info.m_dateTime), date.substr(0, 19));
        EXPECT_EQ(info.m_orientation, IsMissing(c[cOrientation]) ? 0 : static_cast<int>(ToDouble(c[cOrientation])));
        const double exposure = IsMissing(c[cExposure]) ? 0.0 : ToDouble(c[cExposure]);
        // The tolerance grows with the value: a 30 s exposure may differ by 1e-6 + 3e-5.
        EXPECT_NEAR(info.m_exposureTime, exposure, 1e-6 + exposure * 1e-6);
        EXPECT_NEAR(info.m_fNumber, IsMissing(c[cFNumber]) ? 0.0 : ToDouble(c[cFNumber]), 1e-5);
        EXPECT_EQ(info.m_isoSpeed, IsMissing(c[cIso]) ? 0 : static_cast<int>(ToDouble(c[cIso])));
        const double bias = IsMissing(c[cBias]) ? 0.0 : ToDouble(c[cBias]);
        EXPECT_NEAR(info.m_exposureBiasEv, bias, 1e-5);
        // m_exposureBias holds the bias in thirds of a stop, rounded: -0.67 EV times 3 is -2.01,
        // which rounds to -2.
        EXPECT_EQ(info.m_exposureBias, static_cast<int>(std::lround(bias * 3)));
        // White balance is the one field whose missing value is -1 rather than 0.
        EXPECT_EQ(info.m_whiteBalance, IsMissing(c[cWhiteBalance]) ? -1 : static_cast<int>(ToDouble(c[cWhiteBalance])));

        // Width and height: the Exif directory's when it states them, else the
        // image's own (the JPEG frame, or the TIFF's first directory).
        const bool jpeg = c[cFileType] == "JPEG";
        // For a JPEG the image's own size is the frame size exiftool reports under File; for a
        // TIFF it is IFD0's width and height.
        const std::string& ownW = jpeg ? c[cFileWidth] : c[cIfdWidth];
        const std::string& ownH = jpeg ? c[cFileHeight] : c[cIfdHeight];
        // The Exif size counts only when both values are present and positive; otherwise the
        // image's own size is expected, or 0 when that is missing too.
        const bool exifSize = !IsMissing(c[cExifWidth]) && !IsMissing(c[cExifHeight]) &&
                              ToDouble(c[cExifWidth]) > 0 && ToDouble(c[cExifHeight]) > 0;
        EXPECT_EQ(info.m_width, static_cast<int>(ToDouble(exifSize ? c[cExifWidth] : IsMissing(ownW) ? "0" : ownW)));
        EXPECT_EQ(info.m_height, static_cast<int>(ToDouble(exifSize ? c[cExifHeight] : IsMissing(ownH) ? "0" : ownH)));

        // With both focal lengths known the crop factor must come from them (source 1): 25 mm
        // equivalent at 4.3 mm gives about 5.814.
        if (info.m_focalLength35 > 0 && info.m_focalLength > 0) {
            EXPECT_EQ(info.m_cropFactorSource, 1);
            EXPECT_NEAR(info.m_cropFactor, ToDouble(c[cFocal35]) / ToDouble(c[cFocal]), 1e-4);
        }
    }
    // Fails a table that parsed to no rows, where no expectation in the loop would have run.
    EXPECT_GT(compared, 100);
    // The camera sets: Durlach (Panasonic), Petra and Arches (Nikon), the
    // daeyun sets (Sony), and a few more.
    EXPECT_GE(withCamera, 45);
}

TEST(ExtractExif, DurlachOriginalCarriesTheStitchingValues)
{
    SKIP_WITHOUT_TESTDATA();
    // The values the stitcher relies on, spelled out for one camera original.
    ExifInfo info;
    ASSERT_TRUE(ExtractExif::Run(testkit::TestData("huginsample-durlach/original/P1060369.JPG").c_str(), info));
    ASSERT_NE(info.GetMake(), nullptr);
    EXPECT_STREQ(info.GetMake(), "Panasonic");
    EXPECT_STREQ(info.GetModel(), "DMC-TZ41");
    EXPECT_FLOAT_EQ(info.m_focalLength, 4.3f);
    EXPECT_FLOAT_EQ(info.m_focalLength35, 25.0f);
    // Not a stated tag but the ratio of the two focal lengths.
    EXPECT_NEAR(info.m_cropFactor, 25.0 / 4.3, 1e-5);
    EXPECT_EQ(info.m_width, 2560);
    EXPECT_EQ(info.m_height, 1920);
    EXPECT_STREQ(info.m_dateTime, "2017:11:01 10:50:28");
    EXPECT_FLOAT_EQ(info.m_exposureTime, 1.0f / 250);
}

// --- hand-built TIFF blocks -------------------------------------------------

// Writes a TIFF structure in either byte order: IFD0 then the Exif IFD, with
// out-of-line values after each table.
class TiffBuilder {
public:
    // bigEndian picks "MM" with most-significant byte first; otherwise "II" with least-significant
    // first.
    explicit TiffBuilder(bool bigEndian) : m_big(bigEndian) {}

    // count is in units of the type, not bytes; the size of data decides whether the value sits
    // inline or after the table.
    struct Field {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<unsigned char> data;  // already in the block's byte order
    };

    std::vector<unsigned char> U16(uint16_t v) const
    {
        return m_big ? std::vector<unsigned char>{uint8_t(v >> 8), uint8_t(v)}
                     : std::vector<unsigned char>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<unsigned char> U32(uint32_t v) const
    {
        return m_big ? std::vector<unsigned char>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                     : std::vector<unsigned char>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    Field Short(uint16_t tag, uint16_t v) const { return {tag, 3, 1, U16(v)}; }
    // Eight bytes, numerator then denominator, so always placed after the table; type 10 marks it
    // signed, and a negative numerator is passed as its two's-complement bits, as the test does
    // for -2.
    Field Rational(uint16_t tag, uint32_t num, uint32_t den, uint16_t type = 5) const
    {
        std::vector<unsigned char> d = U32(num), b = U32(den);
        d.insert(d.end(), b.begin(), b.end());
        return {tag, type, 1, d};
    }
    // The NUL is counted, so "Model X" takes 8 bytes and goes out of line.
    Field Ascii(uint16_t tag, const std::string& s) const
    {
        std::vector<unsigned char> d(s.begin(), s.end());
        d.push_back(0);
        return {tag, 2, static_cast<uint32_t>(d.size()), d};
    }

    // IFD0 fields and Exif fields; the Exif pointer is added here.
    std::vector<unsigned char> Build(std::vector<Field> ifd0, const std::vector<Field>& exif) const
    {
        std::vector<unsigned char> out;
        auto put = [&](const std::vector<unsigned char>& b) { out.insert(out.end(), b.begin(), b.end()); };
        out.push_back(m_big ? 'M' : 'I');
        out.push_back(m_big ? 'M' : 'I');
        put(U16(42));
        put(U32(8));
        // Counts the Exif pointer entry before it is pushed (the + 1): 2 bytes of count, 12 per
        // entry, 4 for the next-directory offset.
        const size_t ifd0Size = 2 + 12 * (ifd0.size() + 1) + 4;
        size_t extra0 = 0;
        for (const Field& f : ifd0) extra0 += f.data.size() > 4 ? f.data.size() : 0;
        // After the header, IFD0's table and IFD0's out-of-line values: for the test's two 8-byte
        // strings and one short, 8 + 54 + 16 = 78.
        const uint32_t exifOffset = static_cast<uint32_t>(8 + ifd0Size + extra0);
        // Pushed only after the offset is computed, since the size above already counted it; the
        // Exif IFD must follow IFD0's tail directly for that offset to hold.
        ifd0.push_back({0x8769, 4, 1, U32(exifOffset)});
        WriteIfd(out, ifd0);
        WriteIfd(out, exif);
        return out;
    }

private:
    // Offsets are absolute from the block start, because out already begins with the header; the
    // tail's values go right after the table, in entry order.
    void WriteIfd(std::vector<unsigned char>& out, const std::vector<Field>& fields) const
    {
        auto put = [&](const std::vector<unsigned char>& b) { out.insert(out.end(), b.begin(), b.end()); };
        const size_t start = out.size();
        size_t dataAt = start + 2 + 12 * fields.size() + 4;
        std::vector<unsigned char> tail;
        put(U16(static_cast<uint16_t>(fields.size())));
        for (const Field& f : fields) {
            put(U16(f.tag));
            put(U16(f.type));
            put(U32(f.count));
            // Values of up to four bytes sit in the entry itself, left-justified and padded with
            // zeros.
            if (f.data.size() <= 4) {
                std::vector<unsigned char> v = f.data;
                v.resize(4, 0);
                put(v);
            } else {
                put(U32(static_cast<uint32_t>(dataAt + tail.size())));
                tail.insert(tail.end(), f.data.begin(), f.data.end());
            }
        }
        // A next-directory offset of 0 ends the chain, so no IFD1 follows.
        put(U32(0));
        put(tail);
    }

    bool m_big;
};

TEST(ExtractExif, HandBuiltBlocksInBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TiffBuilder b(big);
        // A full-frame sensor stated through the focal-plane resolution only:
        // 3600 x 2400 pixels at 100 px/mm is 36 x 24 mm, crop factor 1.
        const std::vector<unsigned char> block = b.Build(
            {b.Ascii(0x010F, "Maker  "), b.Ascii(0x0110, "Model X"), b.Short(0x0112, 6)},
            {b.Rational(0x920A, 50, 1), b.Rational(0xA20E, 100, 1), b.Rational(0xA20F, 100, 1), b.Short(0xA210, 4),
             b.Short(0xA002, 3600), b.Short(0xA003, 2400), b.Rational(0x9204, static_cast<uint32_t>(-2), 3, 10),
             b.Rational(0x829A, 1, 0), b.Short(0xA403, 1), b.Short(0x8827, 800)});
        ExifInfo info;
        // Takes a bare TIFF block starting at its byte-order mark, without JPEG segment or "Exif"
        // header.
        ASSERT_TRUE(ExtractExif::ParseTiffBlock(block.data(), block.size(), info));
        EXPECT_STREQ(info.GetMake(), "Maker");  // trailing blanks dropped
        EXPECT_STREQ(info.GetModel(), "Model X");
        EXPECT_EQ(info.m_orientation, 6);
        EXPECT_FLOAT_EQ(info.m_focalLength, 50.0f);
        // Source 2: the factor comes from the focal-plane resolution and the pixel size.
        EXPECT_EQ(info.m_cropFactorSource, 2);
        EXPECT_NEAR(info.m_cropFactor, 1.0, 1e-4);
        EXPECT_EQ(info.m_width, 3600);
        EXPECT_EQ(info.m_height, 2400);
        EXPECT_NEAR(info.m_exposureBiasEv, -2.0 / 3.0, 1e-6);
        EXPECT_EQ(info.m_exposureBias, -2);
        EXPECT_EQ(info.m_exposureTime, 0.0f) << "a zero denominator means unknown";
        EXPECT_EQ(info.m_whiteBalance, 1);
        EXPECT_EQ(info.m_isoSpeed, 800);
    }
}

TEST(ExtractExif, TruncatedOrCorruptBlocksNeverReadOutside)
{
    SKIP_WITHOUT_TESTDATA();
    // Every prefix of a real camera block: no read past the end (ASan), and
    // a prefix either yields the same camera make or none at all.
    FILE* f = std::fopen(testkit::TestData("skimage-tutorials-pano/JDW_9518.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // head is shrunk to what fread returned, so a short file leaves no zero-filled tail to walk.
    std::vector<unsigned char> head(70000);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    size_t at = 2;
    std::vector<unsigned char> block;
    while (at + 4 <= head.size() && head[at] == 0xFF) {
        // The big-endian length counts its own two bytes and the payload but not the marker, so
        // the next segment begins at at + 2 + len.
        const size_t len = (head[at + 2] << 8) | head[at + 3];
        if (head[at + 1] == 0xE1 && std::memcmp(&head[at + 4], "Exif\0\0", 6) == 0) {
            // The TIFF block starts 10 bytes in (marker, length and the six-byte header) and runs
            // to the segment's end.
            block.assign(head.begin() + at + 10, head.begin() + at + 2 + len);
            break;
        }
        at += 2 + len;
    }
    ASSERT_GT(block.size(), 1000u);
    ExifInfo full;
    ASSERT_TRUE(ExtractExif::ParseTiffBlock(block.data(), block.size(), full));
    ASSERT_NE(full.GetMake(), nullptr);
    for (size_t n = 0; n <= block.size(); ++n) {
        std::vector<unsigned char> prefix(block.begin(), block.begin() + n);  // exact-size heap copy for ASan
        ExifInfo info;
        ExtractExif::ParseTiffBlock(prefix.data(), prefix.size(), info);
        // A prefix may end before the make is reached; when it does yield one, it must equal the
        // full block's make.
        if (info.GetMake()) {
            ASSERT_STREQ(info.GetMake(), full.GetMake()) << n;
        }
    }

    // Corrupt bytes anywhere in the first kilobyte: still no stray read.
    for (size_t i = 0; i < 1024 && i < block.size(); ++i) {
        std::vector<unsigned char> bad = block;
        // Each of the first 1024 bytes is inverted once, one at a time; the result goes unchecked,
        // only the reads are watched.
        bad[i] ^= 0xFF;
        ExifInfo info;
        ExtractExif::ParseTiffBlock(bad.data(), bad.size(), info);
    }
}

TEST(ExtractExif, FilesWithoutExifAndMissingFiles)
{
    SKIP_WITHOUT_TESTDATA();
    testkit::TempDir dir;
    const std::string text = dir.file("note.txt");
    std::ofstream(text) << "not an image";
    ExifInfo info;
    // A value set beforehand shows whether Run clears the record for a file that is not an image.
    info.m_focalLength = 12.0f;
    EXPECT_FALSE(ExtractExif::Run(text.c_str(), info));
    EXPECT_EQ(info.m_focalLength, 0.0f) << "the record is reset";
    EXPECT_EQ(info.GetMake(), nullptr);

    LogCapture log;
    EXPECT_FALSE(ExtractExif::Run(dir.file("absent.jpg").c_str(), info));
    EXPECT_TRUE(log.contains("ERROR ExtractExif::Run"));

    // A JPEG without Exif still reports its frame size.
    EXPECT_FALSE(ExtractExif::Run(testkit::TestData("pillow/jpeg/hopper.jpg").c_str(), info));
    // Run returns false for lack of Exif, yet the 128 by 128 frame size must be filled in.
    EXPECT_EQ(info.m_width, 128);
    EXPECT_EQ(info.m_height, 128);
}

}  // namespace
