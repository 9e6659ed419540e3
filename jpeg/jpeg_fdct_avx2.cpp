// AVX2 forward transform of two horizontally neighbouring blocks at once,
// lane 0 the left block and lane 1 the right one: the SSE2 transform's
// instructions on twice the width, hence its values. Entered only where the
// processor has AVX2 (target attribute).
#include "jpeg/jpeg_fdct.h"

#include "jpeg/jpeg_tables.h"

#if defined(__x86_64__)
#include "jpeg/jpeg_avx2.h"

#include <immintrin.h>

namespace {

template <int Shift>
JPEG_AVX2 inline __m256i DescalePack256(__m256i lo, __m256i hi)
{
    const __m256i round = _mm256_set1_epi32(1 << (Shift - 1));
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), Shift),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, round), Shift));
}

template <bool FirstPass>
JPEG_AVX2 inline void Fdct1DAvx2(__m256i d[8])
{
    constexpr int oddShift = FirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    const __m256i tmp0 = _mm256_add_epi16(d[0], d[7]), tmp7 = _mm256_sub_epi16(d[0], d[7]);
    const __m256i tmp1 = _mm256_add_epi16(d[1], d[6]), tmp6 = _mm256_sub_epi16(d[1], d[6]);
    const __m256i tmp2 = _mm256_add_epi16(d[2], d[5]), tmp5 = _mm256_sub_epi16(d[2], d[5]);
    const __m256i tmp3 = _mm256_add_epi16(d[3], d[4]), tmp4 = _mm256_sub_epi16(d[3], d[4]);
    const __m256i tmp10 = _mm256_add_epi16(tmp0, tmp3), tmp13 = _mm256_sub_epi16(tmp0, tmp3);
    const __m256i tmp11 = _mm256_add_epi16(tmp1, tmp2), tmp12 = _mm256_sub_epi16(tmp1, tmp2);

    if (FirstPass) {
        d[0] = _mm256_slli_epi16(_mm256_add_epi16(tmp10, tmp11), kPass1Bits);
        d[4] = _mm256_slli_epi16(_mm256_sub_epi16(tmp10, tmp11), kPass1Bits);
    } else {
        const __m256i round = _mm256_set1_epi16(1 << (kPass1Bits - 1));
        d[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(tmp10, tmp11), round), kPass1Bits);
        d[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(tmp10, tmp11), round), kPass1Bits);
    }
    const __m256i e_lo = _mm256_unpacklo_epi16(tmp12, tmp13), e_hi = _mm256_unpackhi_epi16(tmp12, tmp13);
    const __m256i k2 = Pair256(k0_541196100, k0_541196100 + k0_765366865);
    const __m256i k6 = Pair256(k0_541196100 - k1_847759065, k0_541196100);
    d[2] = DescalePack256<oddShift>(_mm256_madd_epi16(e_lo, k2), _mm256_madd_epi16(e_hi, k2));
    d[6] = DescalePack256<oddShift>(_mm256_madd_epi16(e_lo, k6), _mm256_madd_epi16(e_hi, k6));

    const __m256i a3 = _mm256_add_epi16(tmp4, tmp6), a4 = _mm256_add_epi16(tmp5, tmp7);
    const __m256i a34lo = _mm256_unpacklo_epi16(a3, a4), a34hi = _mm256_unpackhi_epi16(a3, a4);
    const __m256i kZ3 = Pair256(k1_175875602 - k1_961570560, k1_175875602);
    const __m256i kZ4 = Pair256(k1_175875602, k1_175875602 - k0_390180644);
    const __m256i z3lo = _mm256_madd_epi16(a34lo, kZ3), z3hi = _mm256_madd_epi16(a34hi, kZ3);
    const __m256i z4lo = _mm256_madd_epi16(a34lo, kZ4), z4hi = _mm256_madd_epi16(a34hi, kZ4);
    const __m256i p47lo = _mm256_unpacklo_epi16(tmp4, tmp7), p47hi = _mm256_unpackhi_epi16(tmp4, tmp7);
    const __m256i k7 = Pair256(k0_298631336 - k0_899976223, -k0_899976223);
    const __m256i k1 = Pair256(-k0_899976223, k1_501321110 - k0_899976223);
    d[7] = DescalePack256<oddShift>(_mm256_add_epi32(_mm256_madd_epi16(p47lo, k7), z3lo),
                                 _mm256_add_epi32(_mm256_madd_epi16(p47hi, k7), z3hi));
    d[1] = DescalePack256<oddShift>(_mm256_add_epi32(_mm256_madd_epi16(p47lo, k1), z4lo),
                                 _mm256_add_epi32(_mm256_madd_epi16(p47hi, k1), z4hi));
    const __m256i p56lo = _mm256_unpacklo_epi16(tmp5, tmp6), p56hi = _mm256_unpackhi_epi16(tmp5, tmp6);
    const __m256i k5 = Pair256(k2_053119869 - k2_562915447, -k2_562915447);
    const __m256i k3 = Pair256(-k2_562915447, k3_072711026 - k2_562915447);
    d[5] = DescalePack256<oddShift>(_mm256_add_epi32(_mm256_madd_epi16(p56lo, k5), z4lo),
                                 _mm256_add_epi32(_mm256_madd_epi16(p56hi, k5), z4hi));
    d[3] = DescalePack256<oddShift>(_mm256_add_epi32(_mm256_madd_epi16(p56lo, k3), z3lo),
                                 _mm256_add_epi32(_mm256_madd_epi16(p56hi, k3), z3hi));
}

// The pair's transform: register v holds row v of the coefficients, the
// left block in lane 0 and the right one in lane 1.
JPEG_AVX2 inline __attribute__((always_inline)) void TransformPair(const int16_t* samples, ptrdiff_t stride, __m256i r[8])
{
    for (int y = 0; y < 8; ++y) r[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + y * stride));
    Transpose8x8Lanes(r);
    Fdct1DAvx2<true>(r);
    Transpose8x8Lanes(r);
    Fdct1DAvx2<false>(r);
}

// Byte shuffles that gather zigzag positions 8 j .. 8 j + 7 from natural
// row r of a block (0x80 where another row supplies the position), the same
// in both lanes; only the rows listed in kZigzagRows take part.
struct ZigzagShuffles {
    alignas(32) uint8_t mask[8][8][32];
};

constexpr ZigzagShuffles MakeZigzagShuffles()
{
    ZigzagShuffles s{};
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i) {
                const int n = kZigzagToNatural[8 * j + i];
                for (int lane = 0; lane < 2; ++lane) {
                    s.mask[j][r][16 * lane + 2 * i] = n / 8 == r ? static_cast<uint8_t>(2 * (n % 8)) : 0x80;
                    s.mask[j][r][16 * lane + 2 * i + 1] = n / 8 == r ? static_cast<uint8_t>(2 * (n % 8) + 1) : 0x80;
                }
            }
    return s;
}

constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();
// The first and last natural row that zigzag positions 8 j .. 8 j + 7 come from.
constexpr int kZigzagRows[8][2] = {{0, 2}, {0, 4}, {1, 6}, {0, 3}, {4, 7}, {1, 6}, {3, 7}, {5, 7}};

}  // namespace

JPEG_AVX2 void ForwardDctQuantiseAvx2Pair(const int16_t* samples, ptrdiff_t stride, const JpegQuantiser& quantiser,
                                          int16_t out[128])
{
    __m256i r[8];
    TransformPair(samples, stride, r);
    // The SSE2 quantiser's rounding: the high half of F * M, plus one when
    // the low half is 32768 or more.
    const int16_t* m16 = quantiser.Multipliers16();
    for (int v = 0; v < 8; ++v) {
        const __m256i m = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m16 + 8 * v)));
        const __m256i carry = _mm256_srli_epi16(_mm256_mullo_epi16(r[v], m), 15);
        r[v] = _mm256_add_epi16(_mm256_mulhi_epi16(r[v], m), carry);
    }
    // Fully unrolled, so that the rows stay in registers.
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        __m256i z = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int row = kZigzagRows[j][0]; row <= kZigzagRows[j][1]; ++row)
            z = _mm256_or_si256(z, _mm256_shuffle_epi8(r[row], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                   kZigzagShuffles.mask[j][row]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * j), _mm256_castsi256_si128(z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * j), _mm256_extracti128_si256(z, 1));
    }
}

JPEG_AVX2 void ForwardDctIslowAvx2Pair(const int16_t* samples, ptrdiff_t stride, int16_t out[128])
{
    __m256i r[8];
    TransformPair(samples, stride, r);
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), _mm256_castsi256_si128(r[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * v), _mm256_extracti128_si256(r[v], 1));
    }
}

#endif
