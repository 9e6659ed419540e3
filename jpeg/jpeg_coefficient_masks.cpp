/*
 * Computes, for each block of 64 zigzag-ordered coefficients, four bit masks over the band ss..se
 * after shifting magnitudes right by al. There is a plain per-position loop, an SSE2 form that
 * takes sixteen positions a step, and a dispatcher that runs the form matching the instruction set
 * in use. The vector forms fill whole 16-position groups and then clear every bit outside the band
 * with BandMask.
 */
#include "jpeg/jpeg_coefficient_masks.h"

#include "jpeg/jpeg_simd.h"

#include <emmintrin.h>

#include <cstddef>

CoefficientMasks CoefficientMasksScalar(const int16_t zz[64], int ss, int se, int al)
{
    CoefficientMasks masks;
    for (int k = ss; k <= se; ++k) {
        // The sign test below reads the original value, not the magnitude, so with al = 1 a
        // coefficient of -1 has magnitude 0 yet still sets its negative bit. Promotion to int
        // turns -(-32768) into 32768.
        const int magnitude = (zz[k] < 0 ? -zz[k] : zz[k]) >> al;
        const uint64_t bit = uint64_t{1} << k;
        if (magnitude != 0) masks.nonzero |= bit;
        if (magnitude == 1) masks.ones |= bit;
        if (magnitude & 1) masks.odd |= bit;
        if (zz[k] < 0) masks.negative |= bit;
    }
    return masks;
}

// Sixteen positions per step, only the steps that overlap the band. The
// magnitude of -32768 is 32768 as an unsigned 16-bit lane, which the logical
// shift keeps right. The lowest bit shifted to the top makes the odd mask
// (the pack saturates 0x8000 to 0x80).
void CoefficientMasksRowSse2(const int16_t* blocks, int count, int ss, int se, int al, CoefficientMasks* out)
{
    const __m128i shift = _mm_cvtsi32_si128(al);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const uint64_t band = BandMask(ss, se);
    for (int b = 0; b < count; ++b) {
        const int16_t* zz = blocks + static_cast<ptrdiff_t>(b) * 64;
        uint64_t zeros = 0, ones = 0, odd = 0, negative = 0;
        // Only the groups that touch the band are loaded: ss = 1, se = 5 loads group 0 alone,
        // while ss = 1, se = 63 loads groups 0 to 3.
        for (int group = ss >> 4; group <= se >> 4; ++group) {
            const __m128i* p = reinterpret_cast<const __m128i*>(zz + 16 * group);
            __m128i x = _mm_loadu_si128(p), y = _mm_loadu_si128(p + 1);
            const __m128i signX = _mm_srai_epi16(x, 15), signY = _mm_srai_epi16(y, 15);
            const int n = _mm_movemask_epi8(_mm_packs_epi16(signX, signY));
            // The absolute value is (x ^ s) - s, where s is all ones in negative lanes and zero
            // elsewhere; a logical shift by al follows.
            x = _mm_srl_epi16(_mm_sub_epi16(_mm_xor_si128(x, signX), signX), shift);
            y = _mm_srl_epi16(_mm_sub_epi16(_mm_xor_si128(y, signY), signY), shift);
            const int z = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(x, zero), _mm_cmpeq_epi16(y, zero)));
            const int o = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(x, one), _mm_cmpeq_epi16(y, one)));
            const int d = _mm_movemask_epi8(_mm_packs_epi16(_mm_slli_epi16(x, 15), _mm_slli_epi16(y, 15)));
            zeros |= static_cast<uint64_t>(static_cast<uint32_t>(z)) << (16 * group);
            ones |= static_cast<uint64_t>(static_cast<uint32_t>(o)) << (16 * group);
            odd |= static_cast<uint64_t>(static_cast<uint32_t>(d)) << (16 * group);
            negative |= static_cast<uint64_t>(static_cast<uint32_t>(n)) << (16 * group);
        }
        // Groups that were never loaded leave zeros at 0, so ~zeros is 1 there; the band mask
        // clears those bits together with loaded positions outside ss..se.
        out[b].nonzero = ~zeros & band;
        out[b].ones = ones & band;
        out[b].odd = odd & band;
        out[b].negative = negative & band;
    }
}

void CoefficientMasksRow(const int16_t* blocks, int count, int ss, int se, int al, CoefficientMasks* out)
{
    switch (JpegSimdLevel()) {
    case JpegSimd::kScalar:
        for (int b = 0; b < count; ++b) out[b] = CoefficientMasksScalar(blocks + static_cast<ptrdiff_t>(b) * 64, ss, se, al);
        return;
    case JpegSimd::kSse2:
        CoefficientMasksRowSse2(blocks, count, ss, se, al, out);
        return;
    case JpegSimd::kAvx2:
#if defined(__x86_64__)
        CoefficientMasksRowAvx2(blocks, count, ss, se, al, out);
#endif
        return;
    }
}
