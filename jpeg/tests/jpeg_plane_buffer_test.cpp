// The coefficient planes' memory: zeroed and writable over its whole length
// on both sides of the size from which a plane is mapped on its own, again
// after a release, and refused (empty) when the size cannot be had.
#include "jpeg/jpeg_plane_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(JpegPlaneBuffer, ZeroedAndWritableAtEverySize)
{
    const size_t threshold = JpegPlaneBuffer::kMappedFrom / sizeof(int16_t);
    const size_t counts[] = {0, 1, 4096, threshold - 1, threshold, threshold + 1,
                             3 * JpegPlaneBuffer::kHugePage / sizeof(int16_t) + 7};
    JpegPlaneBuffer plane;
    for (int round = 0; round < 2; ++round)
        for (size_t count : counts) {
            SCOPED_TRACE(count);
            ASSERT_TRUE(plane.Allocate(count));
            EXPECT_EQ(plane.Mapped(), count * sizeof(int16_t) >= JpegPlaneBuffer::kMappedFrom);
            int16_t* data = plane.Data();
            size_t nonzero = 0;
            for (size_t i = 0; i < count; ++i) nonzero += data[i] != 0;
            EXPECT_EQ(nonzero, 0u);
            // Dirty it, so that the next plane (often the same memory) must
            // come back zeroed.
            for (size_t i = 0; i < count; ++i) data[i] = static_cast<int16_t>(i | 1);
        }
    plane.Release();
    EXPECT_FALSE(plane);
}

TEST(JpegPlaneBuffer, ImpossibleSizesAreRefused)
{
    JpegPlaneBuffer plane;
    ASSERT_TRUE(plane.Allocate(16));
    EXPECT_FALSE(plane.Allocate(SIZE_MAX / 2));
    EXPECT_FALSE(plane);
    EXPECT_FALSE(plane.Allocate(SIZE_MAX / 2 - 1000));
    EXPECT_EQ(plane.Data(), nullptr);
}

}  // namespace
