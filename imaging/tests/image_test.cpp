/*
 * Unit tests of Image under gtest. A parameter table checks row bytes, buffer sizes, pixel bytes
 * and channel addresses for the bitmap, packed and planar layouts. Further tests cover borrowed,
 * malloc'd and transferred buffers, reference counting, allocation refused through the allocation
 * hook, and pixel operations such as fill, copy, overlap and duplicate. Ownership tests notice a
 * wrong or missing free through the sanitizer build or the heap's byte count. Tests that install
 * the allocation hook remove it again, since the tests after them expect allocations to succeed.
 */
#include "imaging/image.h"
#include "core/logger.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The address checker's heap count, where its runtime is linked in (the test
// code itself is not instrumented); null in other builds.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// ---------------------------------------------------------------------------
// Header geometry: row bytes, buffer size, pixel bytes and channel addresses.

struct GeometryCase {
    int width, height, channels;
    unsigned short type;
    const char* layout;  // "bitmap", "packed" or "planar"
    // Expected results of GetRowByte, GetDataSize and GetPixelBytes once the buffer is allocated.
    int rowBytes;
    size_t bufferSize;
    int pixelBytes;
    std::vector<long> channelOffsets;  // -1: GetData(channel) is null
};

// gtest prints a failing parameter through this overload, so a failure names the case by size,
// type and layout instead of dumping its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << "x" << c.channels << " type " << c.type << " " << c.layout;
}

class ImageGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ImageGeometry, RowBytesSizesAndChannelAddresses)
{
    const GeometryCase& c = GetParam();
    Image image;
    image.SetSize(c.width, c.height);
    image.SetChannels(c.channels);
    image.SetDataType(c.type);
    // Only the planar cases change the layout, with the value 256, before allocating; the packed
    // cases allocate with the layout a fresh Image has.
    if (std::strcmp(c.layout, "planar") == 0) image.SetDataLayoutType(256);
    if (std::strcmp(c.layout, "bitmap") == 0) {
        ASSERT_EQ(image.BmpInit(), 0);
        // BmpInit makes 8-bit samples whatever the type was.
        ASSERT_EQ(image.GetDataType(), IMG_UINT8);
    } else {
        ASSERT_EQ(image.Init(), 0);
    }
    EXPECT_EQ(image.GetRowByte(), c.rowBytes);
    EXPECT_EQ(image.GetDataSize(), c.bufferSize);
    EXPECT_EQ(image.GetPixelBytes(), c.pixelBytes);
    // Each listed offset is measured from the buffer start; an entry of -1, as for channel 3 of a
    // three-channel image, expects null past the last channel.
    for (size_t ch = 0; ch < c.channelOffsets.size(); ++ch) {
        const unsigned char* p = image.GetData(static_cast<int>(ch));
        if (c.channelOffsets[ch] < 0)
            EXPECT_EQ(p, nullptr) << "channel " << ch;
        else
            EXPECT_EQ(p, image.GetData() + c.channelOffsets[ch]) << "channel " << ch;
    }
}

// Worked cases: a 3 x 2 RGB bitmap holds 9 bytes of pixels per row padded to 12, 24 in all, where
// packed keeps 9 and 18; planar stores whole planes, so channel 1 starts 3 x 2 = 6 bytes in and
// row bytes count one channel; 16-bit samples give 5 x 3 x 2 = 30 row bytes and channels 2 bytes
// apart; ten bilevel pixels take 2 bytes per row with a pixel size of 0; the INT32 planar case
// lists no fourth offset, so its channel 3 goes unchecked.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ImageGeometry,
    ::testing::Values(
        GeometryCase{3, 2, 3, IMG_UINT8, "bitmap", 12, 24, 3, {0, 1, 2, -1}},
        GeometryCase{3, 2, 3, IMG_UINT8, "packed", 9, 18, 3, {0, 1, 2, -1}},
        GeometryCase{3, 2, 3, IMG_UINT8, "planar", 3, 18, 1, {0, 6, 12, -1}},
        GeometryCase{4, 4, 3, IMG_UINT8, "planar", 4, 48, 1, {0, 16, 32, -1}},
        GeometryCase{5, 1, 1, IMG_UINT8, "bitmap", 8, 8, 1, {0, -1}},
        GeometryCase{5, 3, 3, IMG_UINT16, "packed", 30, 90, 6, {0, 2, 4, -1}},
        GeometryCase{2, 2, 1, IMG_FLOAT, "packed", 8, 16, 4, {0, -1}},
        GeometryCase{10, 2, 1, IMG_BILEVEL, "packed", 2, 4, 0, {0, -1}},
        GeometryCase{4, 2, 3, IMG_INT32, "planar", 16, 96, 4, {0, 32, 64}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
        // gtest requires test names that are unique and made of letters, digits and underscores;
        // the layout suffix keeps the three 3 x 2 x 3 cases apart.
        const GeometryCase& c = info.param;
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.channels) +
               "_type" + std::to_string(c.type) + "_" + c.layout;
    });

// A default Image has no buffer: no channel address, zero row bytes, and its reference count
// starts at 1.
TEST(Image, GetDataWithoutBufferOrWithUnknownTypeIsNull)
{
    Image empty;
    EXPECT_EQ(empty.GetData(0), nullptr);
    EXPECT_EQ(empty.GetRowByte(), 0);
    EXPECT_EQ(empty.m_refCount, 1);

    Image image(2, 2, 3);
    image.SetDataType(144);  // outside the table
    // With a type outside the table, channel 0 still gives the buffer start but later channels
    // give null, and the sample reports 1 bit and 0 bytes.
    EXPECT_NE(image.GetData(0), nullptr);
    EXPECT_EQ(image.GetData(1), nullptr);
    EXPECT_EQ(image.GetDataBits(), 1);
    EXPECT_EQ(image.GetDataBytes(), 0);
}

TEST(Image, ResetRangeMarksOnlyByteAndFloatTypes)
{
    Image floats;
    ASSERT_TRUE(floats.Create(2, 2, 3, IMG_FLOAT));
    // For floats ResetRange writes a minimum and maximum pair per channel, here 0 and 255 for each
    // of the 3 channels, and marks the range valid; a 16-bit image stays unmarked.
    floats.ResetRange();
    const auto* range = static_cast<const float*>(floats.GetRangeTable());
    ASSERT_NE(range, nullptr);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(range[2 * c], 0.0f);
        EXPECT_EQ(range[2 * c + 1], 255.0f);
    }
    EXPECT_TRUE(floats.GetStateWord() & IMG_STATE_RANGE_VALID);

    Image words;
    ASSERT_TRUE(words.Create(2, 2, 1, IMG_UINT16));
    words.ResetRange();
    EXPECT_FALSE(words.GetStateWord() & IMG_STATE_RANGE_VALID);
}

// ---------------------------------------------------------------------------
// Ownership and reference counting (ASan reports any wrong or double free).

TEST(Image, BorrowedBufferIsNeverReleased)
{
    // 36 bytes for 4 x 3 pixels of 3 channels, all 7, so any pixel read after a turn or resize of
    // the borrowed data is 7.
    std::vector<unsigned char> pixels(4 * 3 * 3, 7);
    {
        Image image;
        image.SetSize(4, 3);
        image.SetChannels(3);
        image.SetDataType(IMG_UINT8);
        image.ComputeRowBytes();
        image.SetData(pixels.data(), false);
        // SetData with false and SetDataOwner(false) together mark the buffer as borrowed: the
        // vector frees it, so the image must not.
        image.SetDataOwner(false);
        EXPECT_FALSE(image.IsDataOwner());
        ASSERT_EQ(image.Rotate(90), 0);          // the turned buffer is the image's own
        EXPECT_TRUE(image.IsDataOwner());
        EXPECT_EQ(image.GetData()[0], 7);
    }
    {
        Image image;
        image.SetSize(4, 3);
        image.SetChannels(3);
        image.SetDataType(IMG_UINT8);
        image.ComputeRowBytes();
        image.SetData(pixels.data(), false);
        image.SetDataOwner(false);
        EXPECT_TRUE(image.Resize(5, 5));  // new own buffer; the borrowed one stays
        EXPECT_TRUE(image.IsDataOwner());
    }
    {
        // With no size set the image is destroyed holding the borrowed pointer; a wrong free here
        // shows as a sanitizer report or a double release when the vector goes.
        Image image;
        image.SetData(pixels.data(), false);
        image.SetDataOwner(false);
    }  // destroyed without releasing
    EXPECT_EQ(pixels[0], 7);
}

// Bytes the heap holds for the program now: the address checker's own count
// where it runs (its allocator replaces glibc's), else glibc's (blocks in
// the arenas and mapped ones).
size_t HeapBytesInUse()
{
    // The weak declaration leaves the function's address null when the sanitizer runtime is
    // absent, so the count falls back to glibc's mallinfo2.
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// A buffer handed over as a malloc block goes back to the heap when it is
// replaced and when the image goes. The blocks are large enough to be
// mapped on their own, so that their release shows in the heap's count at
// once; the sanitizer build also catches a block released with delete[].
TEST(Image, MallocBufferIsReleasedWithFree)
{
    // 4 MiB is exactly 2048 x 2048 one-byte pixels, the geometry set up below.
    constexpr size_t kBlock = size_t{4} << 20;
    const size_t before = HeapBytesInUse();
    {
        Image image;
        image.SetSize(2048, 2048);
        image.SetChannels(1);
        image.SetDataType(IMG_UINT8);
        image.ComputeRowBytes();
        image.SetData(std::malloc(kBlock), true);
        EXPECT_TRUE(image.IsMallocData());
        EXPECT_TRUE(image.IsDataOwner());
        const size_t holdingOne = HeapBytesInUse();
        // Holding the block must raise the count by at least its size.
        ASSERT_GE(holdingOne, before + kBlock);
        image.SetData(std::malloc(kBlock), true);
        // After the second block replaces the first, the count may exceed the one-block level by
        // under half a block, which a kept 4 MiB first block would break.
        EXPECT_LT(HeapBytesInUse(), holdingOne + kBlock / 2) << "the first block was not released";
    }
    EXPECT_LT(HeapBytesInUse(), before + kBlock / 2) << "the image's block was not released with it";
}

TEST(Image, TransferMovesBufferAndOwnership)
{
    // Transfer hands the buffer over by pointer: target ends with the same address and first byte,
    // and source is left with a null buffer, so releasing source first must not free the pixels
    // target now uses.
    Image* source = testkit::MakePatternImage(5, 4, 3);
    unsigned char* pixels = source->GetData();
    const unsigned char first = pixels[0];
    Image* target = new Image();
    target->Transfer(source);
    EXPECT_EQ(source->GetData(), nullptr);
    ReleaseImage(source);
    EXPECT_EQ(target->GetData(), pixels);
    EXPECT_EQ(target->GetData()[0], first);
    EXPECT_EQ(target->GetWidth(), 5);
    EXPECT_EQ(target->GetChannels(), 3);
    ReleaseImage(target);
}

// Counts destructor runs, to show that a release through a RefCount pointer reaches the derived
// destructor.
struct CountedImage : Image {
    explicit CountedImage(int* deaths) : Image(2, 2, 1), m_deaths(deaths) {}
    ~CountedImage() override { ++*m_deaths; }
    int* m_deaths;
};

TEST(Image, CountBelowOneDeletesThroughTheBase)
{
    int deaths = 0;
    RefCount* image = new CountedImage(&deaths);
    EXPECT_EQ(image->m_refCount, 1);
    // RefAdd raises the count from 1 to 2; the first release brings it back to 1 without deleting,
    // the second deletes the object once.
    RefAdd(image);
    RefRelease(image);
    EXPECT_EQ(deaths, 0);
    RefRelease(image);
    EXPECT_EQ(deaths, 1);
}

// ---------------------------------------------------------------------------
// Resize.

TEST(Image, ResizeKeepsEqualByteCountsAndZeroesOthers)
{
    Image* image = testkit::MakePatternImage(4, 6, 1);
    const unsigned char* before = image->GetData();
    const unsigned char first = before[0];
    // Resize returns false when nothing changes; 4 x 6 and 6 x 4 one-channel images both need 24
    // bytes, so the buffer and its bytes stay and only the row bytes become 6.
    EXPECT_FALSE(image->Resize(4, 6));  // same size: nothing changes
    EXPECT_TRUE(image->Resize(6, 4));   // same byte count: same buffer, same bytes
    EXPECT_EQ(image->GetData(), before);
    EXPECT_EQ(image->GetData()[0], first);
    EXPECT_EQ(image->GetRowByte(), 6);
    // 7 x 7 needs 49 bytes, and the resized buffer is expected all zero rather than holding the
    // old pattern.
    EXPECT_TRUE(image->Resize(7, 7));
    for (size_t i = 0; i < image->GetDataSize(); ++i) ASSERT_EQ(image->GetData()[i], 0);
    ReleaseImage(image);
}

// An image's own buffer, from the constructor, Init, Resize, Duplicate or a
// quarter turn, comes zeroed from calloc and goes back with free (the
// sanitizer build catches a buffer freed the other way).
TEST(Image, OwnBuffersAreZeroedMallocBlocks)
{
    Image* made = new Image(5, 3, 3);
    EXPECT_TRUE(made->IsMallocData());
    for (size_t i = 0; i < made->GetDataSize(); ++i) ASSERT_EQ(made->GetData()[i], 0);
    // The byte written here must not survive the resize to 40 x 30, whose buffer is checked all
    // zero again.
    made->GetData()[0] = 9;
    EXPECT_TRUE(made->Resize(40, 30));
    EXPECT_TRUE(made->IsMallocData());
    for (size_t i = 0; i < made->GetDataSize(); ++i) ASSERT_EQ(made->GetData()[i], 0);
    made->GetData()[4] = 7;
    // Duplicate copies the pixel bytes into its own malloc block, so the 7 written at byte 4 shows
    // in the copy.
    Image* copy = made->Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsMallocData());
    EXPECT_EQ(copy->GetData()[4], 7);
    // A quarter turn swaps in a buffer from Init and keeps the malloc and owner marks.
    EXPECT_EQ(made->Rotate(90), 0);
    EXPECT_TRUE(made->IsMallocData());
    EXPECT_TRUE(made->IsDataOwner());
    ReleaseImage(copy);
    ReleaseImage(made);
}

// ---------------------------------------------------------------------------
// Out of memory: the allocation hook refuses buffers.

bool g_refuseAll = false;
// The hook allows a request by returning true; while g_refuseAll is set it refuses every size.
bool RefuseWhenAsked(size_t) { return !g_refuseAll; }

class ImageOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { SetImageAllocHook(RefuseWhenAsked); }
    // TearDown runs even after a failed assertion, so the flag and the hook are reset before the
    // next test.
    void TearDown() override
    {
        g_refuseAll = false;
        SetImageAllocHook(nullptr);
    }
};

TEST_F(ImageOutOfMemory, FailedQuarterTurnLeavesThePhotoIntact)
{
    Image* image = testkit::MakePatternImage(7, 5, 3, IMG_LAYOUT_BITMAP);
    // Taken before refusals start, as the reference the failed turns are compared with.
    Image* original = image->Duplicate();
    LogCapture log;
    g_refuseAll = true;
    // Both directions need a turned buffer and fail with -1; size, row bytes and every pixel must
    // then match the duplicate.
    EXPECT_EQ(image->Rotate(90), -1);
    EXPECT_EQ(image->Rotate(-90), -1);
    g_refuseAll = false;
    EXPECT_EQ(image->GetWidth(), 7);
    EXPECT_EQ(image->GetHeight(), 5);
    EXPECT_EQ(image->GetRowByte(), original->GetRowByte());
    EXPECT_TRUE(testkit::SamePixels(*image, *original));
    EXPECT_TRUE(log.contains("ERROR Image::Rotate()"));
    ReleaseImage(original);
    ReleaseImage(image);
}

TEST_F(ImageOutOfMemory, ConstructorAndResizeReportNoBuffer)
{
    g_refuseAll = true;
    // With every allocation refused the constructor leaves the buffer null but keeps the 10 x 10
    // size and 3 channels; Resize then reports false and BmpInit returns -1.
    Image image(10, 10, 3);
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetWidth(), 10);  // size and format are kept
    EXPECT_EQ(image.GetChannels(), 3);
    EXPECT_FALSE(image.Resize(20, 20));
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.BmpInit(3, 3, 1), -1);
}

bool g_refuseSixteen = false;
// Refuses only requests of exactly 16 bytes, and only while g_refuseSixteen is set.
bool RefuseSixteenBytes(size_t bytes) { return !(g_refuseSixteen && bytes == 16); }

TEST(Image, DuplicateWithoutRoomForTheExtraDataFails)
{
    // The pixels (60 bytes) fit, the copy of the 4-word extra block does not:
    // no copy rather than a copy that writes through a null block.
    Image* image = testkit::MakePatternImage(5, 4, 3);
    char* exdata = image->ReserveExdata(4);
    ASSERT_NE(exdata, nullptr);
    exdata[0] = 7;
    SetImageAllocHook(RefuseSixteenBytes);
    g_refuseSixteen = true;
    LogCapture log;
    EXPECT_EQ(image->Duplicate(), nullptr);
    EXPECT_TRUE(log.contains("ERROR Image::Duplicate()"));
    // Reserving the extra block again is also a 16-byte request and gives null while the hook
    // refuses it.
    EXPECT_EQ(image->ReserveExdata(4), nullptr);
    g_refuseSixteen = false;
    SetImageAllocHook(nullptr);
    // With the hook removed the reserve succeeds and the duplicate, extra block included, goes
    // through.
    image->ReserveExdata(4)[0] = 9;
    Image* copy = image->Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(testkit::SamePixels(*copy, *image));
    ReleaseImage(copy);
    ReleaseImage(image);
}

TEST(Image, HugeOrNegativeSizesAreRefused)
{
    LogCapture log;
    Image negative;
    // A negative width and a width of 1 << 30 float pixels of 3 channels, 12 x 2^30 bytes per row,
    // are both refused without a buffer, each logging an error.
    EXPECT_FALSE(negative.Create(-5, 10, 3, IMG_UINT8));
    EXPECT_EQ(negative.GetData(), nullptr);
    Image wide;
    EXPECT_FALSE(wide.Create(1 << 30, 1, 3, IMG_FLOAT));  // row bytes beyond 32 bits
    EXPECT_EQ(wide.GetData(), nullptr);
    EXPECT_GE(log.errorCount(), 2);
}

// ---------------------------------------------------------------------------
// Pixel operations.

TEST(Image, FillTakesChannelBytesLowestFirst)
{
    Image image;
    // 3 pixels of 3 bytes make 9 bytes in a row of 12, so row[9] is padding.
    ASSERT_EQ(image.BmpInit(3, 2, 3), 0);
    // Fill spreads the value's bytes over the channels lowest first: 0xFFFF01 gives 1, 255, 255.
    image.Fill(0xFFFF01);
    for (int y = 0; y < 2; ++y) {
        const unsigned char* row = image.GetData() + y * image.GetRowByte();
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(row[3 * x], 1);
            EXPECT_EQ(row[3 * x + 1], 255);
            EXPECT_EQ(row[3 * x + 2], 255);
        }
        EXPECT_EQ(row[9], 0) << "padding stays untouched";
    }
    // -1 has all bits set, so channel 0 becomes 255.
    image.Fill(-1);
    EXPECT_EQ(image.GetData()[0], 255);
    image.Clear();
    for (size_t i = 0; i < image.GetDataSize(); ++i) ASSERT_EQ(image.GetData()[i], 0);
}

TEST(Image, CopyDataToClipsAtTheTargetEdges)
{
    Image* source = testkit::MakePatternImage(4, 4, 3);
    Image target(5, 5, 3);
    // The 4 x 4 source lands with its corner at target pixel (3, 2); the 5 x 5 target has room for
    // columns 3 and 4 and rows 2 to 4 only, and every other byte keeps the constructor's zero.
    // Target rows are 15 bytes, source rows 12.
    source->CopyDataTo(0, 3, 0, 3, &target, 3, 2);  // only 2 x 3 pixels fit
    const unsigned char* t = target.GetData();
    const unsigned char* s = source->GetData();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool inside = x >= 3 && y >= 2;
            for (int c = 0; c < 3; ++c) {
                const int expected = inside ? s[(y - 2) * 12 + (x - 3) * 3 + c] : 0;
                ASSERT_EQ(t[y * 15 + x * 3 + c], expected) << x << "," << y;
            }
        }
    ReleaseImage(source);
}

TEST(Image, OverlapImageMixesAndSkipsEmptyPixels)
{
    Image base(3, 1, 1);
    base.Fill(100);
    Image over(2, 1, 1);
    over.GetData()[0] = 200;
    over.GetData()[1] = 0;  // no data: leaves the base pixel alone
    // Over's pixel 0 lands on base pixel 1 and mixes as 0.75 x 100 + 0.25 x 200 = 125; its pixel 1
    // is 0 and lands on base pixel 2, which stays 100.
    base.OverlapImage(1, 0, &over, 0.25f);
    EXPECT_EQ(base.GetData()[0], 100);
    EXPECT_EQ(base.GetData()[1], 125);
    EXPECT_EQ(base.GetData()[2], 100);
    // At x = -1 pixel 0 of over falls off the left edge and its zero pixel lands on base pixel 0,
    // which keeps 100.
    base.OverlapImage(-1, 0, &over, 1.0f);  // negative place: pixel 1 of over lands on 0
    EXPECT_EQ(base.GetData()[0], 100);
}

TEST(Image, DuplicateToChannelArrayAndBounds)
{
    Image* image = testkit::MakePatternImage(6, 3, 3, IMG_LAYOUT_BITMAP);
    // The copy starts with a count of 1 and a buffer of its own holding the same pixels, and keeps
    // the bitmap layout.
    Image* copy = image->Duplicate();
    EXPECT_EQ(copy->m_refCount, 1);
    EXPECT_NE(copy->GetData(), image->GetData());
    EXPECT_TRUE(testkit::SamePixels(*image, *copy));
    EXPECT_TRUE(copy->IsBmp());

    // Returns width x height floats of channel 1 without row padding, allocated with new[] and
    // freed here with delete[].
    float* green = image->ToChannelArray(1);
    ASSERT_NE(green, nullptr);
    float lo = 1e9f, hi = -1e9f;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const float v = image->GetData()[y * image->GetRowByte() + x * 3 + 1];
            EXPECT_EQ(green[y * 6 + x], v);
        }
    delete[] green;
    // 18 bytes per row cover 6 pixels of 3 channels, so padding stays out of the expected minimum
    // and maximum, which GetBound takes over all channels.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 18; ++x) {
            lo = std::min<float>(lo, image->GetData()[y * image->GetRowByte() + x]);
            hi = std::max<float>(hi, image->GetData()[y * image->GetRowByte() + x]);
        }
    float minimum, maximum;
    ASSERT_TRUE(image->GetBound(&minimum, &maximum));
    EXPECT_EQ(minimum, lo);
    EXPECT_EQ(maximum, hi);
    ReleaseImage(copy);
    ReleaseImage(image);
}

TEST(Image, ReserveExdataIsKeptAndReleasedWithTheImage)
{
    Image image(2, 2, 3);
    // The words are filled so that the duplicate copies a written extra block; the copy and the
    // image are then both released, the sanitizer build reporting a block freed the wrong way.
    auto* words = reinterpret_cast<int32_t*>(image.ReserveExdata(4));
    ASSERT_NE(words, nullptr);
    words[0] = 1;
    words[1] = 1;
    words[2] = 0x00FF00;
    Image* copy = image.Duplicate();
    ReleaseImage(copy);
}

}  // namespace
