// Bit masks over a block of quantised coefficients in zigzag order, for the
// progressive scans of the encoder and the decoder: bit k stands for zigzag
// position k. A scan then visits only the coefficients that matter to it
// instead of stepping through every position of its band.
#pragma once

#include <cstdint>

struct CoefficientMasks {
    uint64_t nonzero = 0;  // |coefficient| >> al is not 0
    uint64_t ones = 0;     // |coefficient| >> al is exactly 1
    uint64_t odd = 0;      // |coefficient| >> al is odd
    uint64_t negative = 0; // the coefficient is below 0
};

// The bits of positions ss..se (0 <= ss <= se <= 63).
inline uint64_t BandMask(int ss, int se)
{
    return (~uint64_t{0} >> (63 - se)) & (~uint64_t{0} << ss);
}

// The bit number n (0 the lowest) of each byte value, 8 for none.
struct BitSelectTable {
    uint8_t position[256][8];
};

constexpr BitSelectTable MakeBitSelectTable()
{
    BitSelectTable t{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) t.position[b][n++] = static_cast<uint8_t>(i);
        for (; n < 8; ++n) t.position[b][n] = 8;
    }
    return t;
}

constexpr BitSelectTable kBitSelect = MakeBitSelectTable();

// The position of set bit number n (0 the lowest) of x, 64 when x has no
// more than n set bits. Without a loop (whose length would be as random as
// the runs of zeros are): the set bits of each byte and their running sums
// by SWAR arithmetic, the byte that holds the bit found by comparing every
// sum with n at once, the bit within it from a table.
inline int SelectBit(uint64_t x, int n)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t s = x - ((x >> 1) & 0x5555555555555555ull);
    s = (s & 0x3333333333333333ull) + ((s >> 2) & 0x3333333333333333ull);
    s = (s + (s >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const uint64_t sums = s * kOnes;  // byte i: the set bits of bytes 0..i (at most 64)
    if (static_cast<int>(sums >> 56) <= n) return 64;
    // The high bit of byte i is set where sum i <= n: the bytes wholly before the bit.
    const uint64_t before = ((static_cast<uint64_t>(n) * kOnes | kHigh) - sums) & kHigh;
    const int shift = 8 * static_cast<int>(((before >> 7) * kOnes) >> 56);
    const int skipped = static_cast<int>(((sums << 8) >> shift) & 0xFF);
    return shift + kBitSelect.position[(x >> shift) & 0xFF][n - skipped];
}

// The masks of positions ss..se of `zz` (64 coefficients, zigzag order) after
// shifting the magnitudes right by `al` (0..15); the other bits are 0.
CoefficientMasks CoefficientMasksScalar(const int16_t zz[64], int ss, int se, int al);

// The masks of `count` neighbouring blocks (64 coefficients each, one after
// the other) into out[0..count-1], on the instruction set in use. The scalar
// form above is the reference of every level.
void CoefficientMasksRow(const int16_t* blocks, int count, int ss, int se, int al, CoefficientMasks* out);
void CoefficientMasksRowSse2(const int16_t* blocks, int count, int ss, int se, int al, CoefficientMasks* out);
// Only where the processor has AVX2.
void CoefficientMasksRowAvx2(const int16_t* blocks, int count, int ss, int se, int al, CoefficientMasks* out);
