// AVX2 coefficient masks: thirty-two positions per step, the two halves of
// a block that the band overlaps. Entered only where the processor has AVX2
// (target attribute).
#include "jpeg/jpeg_coefficient_masks.h"

#if defined(__x86_64__)
#include "jpeg/jpeg_avx2.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// One bit per 16-bit lane of a and b, the lane's top bit (the pack
// saturates 0x8000 and 0xFFFF alike to a byte with its top bit set), a's
// sixteen lanes first: the pack interleaves the 128-bit lanes, the permute puts
// them back in order.
JPEG_AVX2 inline uint32_t LaneBits(__m256i a, __m256i b)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}

}  // namespace

JPEG_AVX2 void CoefficientMasksRowAvx2(const int16_t* blocks, int count, int ss, int se, int al,
                                       CoefficientMasks* out)
{
    const __m128i shift = _mm_cvtsi32_si128(al);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    const uint64_t band = BandMask(ss, se);
    for (int b = 0; b < count; ++b) {
        const int16_t* zz = blocks + static_cast<ptrdiff_t>(b) * 64;
        uint64_t zeros = 0, ones = 0, odd = 0, negative = 0;
        for (int half = ss >> 5; half <= se >> 5; ++half) {
            const __m256i* p = reinterpret_cast<const __m256i*>(zz + 32 * half);
            const __m256i u = _mm256_loadu_si256(p), v = _mm256_loadu_si256(p + 1);
            negative |= uint64_t{LaneBits(u, v)} << (32 * half);
            // The magnitude of -32768 stays 0x8000, 32768 to the logical shift.
            const __m256i x = _mm256_srl_epi16(_mm256_abs_epi16(u), shift);
            const __m256i y = _mm256_srl_epi16(_mm256_abs_epi16(v), shift);
            zeros |= uint64_t{LaneBits(_mm256_cmpeq_epi16(x, zero), _mm256_cmpeq_epi16(y, zero))} << (32 * half);
            ones |= uint64_t{LaneBits(_mm256_cmpeq_epi16(x, one), _mm256_cmpeq_epi16(y, one))} << (32 * half);
            odd |= uint64_t{LaneBits(_mm256_slli_epi16(x, 15), _mm256_slli_epi16(y, 15))} << (32 * half);
        }
        out[b].nonzero = ~zeros & band;
        out[b].ones = ones & band;
        out[b].odd = odd & band;
        out[b].negative = negative & band;
    }
}

#endif
