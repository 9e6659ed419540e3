// The bit helpers of the progressive scans against loops that are plainly
// right: the band masks of every band, and the selection of the n-th set bit
// over masks dense and sparse, with bits in every byte and at both ends, for
// every n up to past the number of bits set.
#include "jpeg/jpeg_coefficient_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

int SlowSelect(uint64_t x, int n)
{
    for (int k = 0; k < 64; ++k)
        if ((x >> k) & 1)
            if (n-- == 0) return k;
    return 64;
}

TEST(CoefficientMaskBits, BandMaskHoldsExactlyTheBand)
{
    for (int ss = 0; ss < 64; ++ss)
        for (int se = ss; se < 64; ++se) {
            uint64_t want = 0;
            for (int k = ss; k <= se; ++k) want |= uint64_t{1} << k;
            ASSERT_EQ(BandMask(ss, se), want) << ss << ".." << se;
        }
}

TEST(CoefficientMaskBits, SelectBitFindsTheNthSetBit)
{
    std::mt19937_64 rng(29);
    std::vector<uint64_t> masks = {0, 1, uint64_t{1} << 63, ~uint64_t{0}, 0xFF00000000000000ull, 0x00000000000000FFull,
                                   0x8000000000000001ull, 0x0101010101010101ull, 0x8080808080808080ull};
    for (int i = 0; i < 3000; ++i) {
        uint64_t x = rng();
        if (i % 3 == 1) x &= rng() & rng();  // sparse, like the zeros of a low band
        if (i % 3 == 2) x |= rng() | rng();  // dense, like the zeros of a high band
        masks.push_back(x);
    }
    for (uint64_t x : masks)
        for (int n = 0; n <= 64; ++n) ASSERT_EQ(SelectBit(x, n), SlowSelect(x, n)) << std::hex << x << " n " << n;
}

}  // namespace
