// Bit masks over a block of quantised coefficients in zigzag order, for the
// progressive scans of the encoder: bit k stands for zigzag position k. A
// scan then visits only the coefficients that matter to it instead of
// stepping through every position of its band.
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
