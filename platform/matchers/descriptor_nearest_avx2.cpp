// The AVX2 dot products of the descriptor search: four rows of the first
// image against two of the second at a time, sixteen 16-bit values per
// step, eight sums reduced together. Integer arithmetic, so the sums are
// those of the portable loop to the bit.
#include "platform/matchers/descriptor_nearest.h"

#include <immintrin.h>

namespace {

// The eight sums of acc[0..7], in that order.
__attribute__((target("avx2"))) __m256i Sums(const __m256i* acc)
{
    const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
    const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[4], acc[5]), _mm256_hadd_epi32(acc[6], acc[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20), _mm256_permute2x128_si256(u0, u1, 0x31));
}

}  // namespace

__attribute__((target("avx2"))) void DescriptorDotsAvx2(const int16_t* a, const int16_t* b, int n, int width,
                                                         int32_t* out)
{
    static_assert(DescriptorCodes::kRowBlock == 4 && DescriptorCodes::kLanes == 16);
    const size_t w = static_cast<size_t>(width);
    for (int j = 0; j < n; j += 2) {
        const int16_t* b0 = b + static_cast<size_t>(j) * w;
        const int16_t* b1 = b0 + w;
        // acc[2 r + c]: row r of a with row j + c of b.
        __m256i acc[8];
        for (__m256i& v : acc) v = _mm256_setzero_si256();
        for (size_t k = 0; k < w; k += 16) {
            const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b0 + k));
            const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1 + k));
            for (size_t r = 0; r < 4; ++r) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + r * w + k));
                acc[2 * r] = _mm256_add_epi32(acc[2 * r], _mm256_madd_epi16(x, y0));
                acc[2 * r + 1] = _mm256_add_epi32(acc[2 * r + 1], _mm256_madd_epi16(x, y1));
            }
        }
        alignas(32) int32_t sums[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), Sums(acc));
        const size_t stride = static_cast<size_t>(n);
        for (size_t r = 0; r < 4; ++r) {
            out[r * stride + static_cast<size_t>(j)] = sums[2 * r];
            out[r * stride + static_cast<size_t>(j) + 1] = sums[2 * r + 1];
        }
    }
}
