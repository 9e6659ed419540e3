// The AVX-512 descriptor search: four rows of the first image against
// sixteen of the second at a time, sixty-four byte products per instruction
// (VNNI), and the sixteen squared distances held against the rows' and the
// columns' limits at once, so that only the few that can enter a two
// nearest are looked at one by one. The bytes of one side are its values
// less 128, so the dot product is the byte one plus 128 times the other
// side's sum: integers throughout, the same squares as the other kernels.
#include "platform/matchers/descriptor_nearest_best.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace nearest {

namespace {

// Rows of the first image taken at once, and columns (rows of the second)
// whose grouped codes stay in the cache while every row passes over them.
constexpr int kRowsAtOnce = 4;
constexpr int kTileColumns = 512;

int32_t Word(const int8_t* p)
{
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void RunAvx512Vnni(const DescriptorCodes& a,
                                                                          const DescriptorCodes& b, int j0, int j1,
                                                                          std::vector<Best>& rows,
                                                                          std::vector<Best>& columns)
{
    constexpr int kGroup = DescriptorCodes::kGroupRows;
    static_assert(kGroup == 16 && kTileColumns % kGroup == 0 && kRowsAtOnce == 4);
    const int steps = a.PaddedWidth() / 4;
    const int aRows = a.Rows(), bRows = b.Rows();
    if (j1 <= j0 || aRows == 0) return;
    // Per column: its squared length less 256 times its sum (the square is
    // then |a|^2 + this - 2 x the byte dot product), and its limit beside
    // its best, sixteen at a time.
    const size_t count = static_cast<size_t>(j1 - j0);
    std::vector<int32_t> base(count), limit(count);
    for (int j = j0; j < j1; ++j) {
        base[static_cast<size_t>(j - j0)] = b.Norm(j) - 256 * b.Sum(j);
        limit[static_cast<size_t>(j - j0)] = j < bRows ? columns[static_cast<size_t>(j)].limit : 0;
    }
    alignas(64) int32_t squares[kGroup];
    for (int t0 = j0; t0 < j1; t0 += kTileColumns) {
        const int t1 = std::min(j1, t0 + kTileColumns);
        for (int i0 = 0; i0 < aRows; i0 += kRowsAtOnce) {
            const int n = std::min(kRowsAtOnce, aRows - i0);
            // A short last block repeats its first row; those sums are not used.
            const int8_t* row[kRowsAtOnce];
            __m512i normA[kRowsAtOnce];
            for (int r = 0; r < kRowsAtOnce; ++r) {
                row[r] = a.SignedRow(i0 + (r < n ? r : 0));
                normA[r] = _mm512_set1_epi32(a.Norm(i0 + (r < n ? r : 0)));
            }
            for (int g0 = t0; g0 < t1; g0 += kGroup) {
                const uint8_t* group = b.Group(g0 / kGroup);
                // Named, not an array, so that the four sums stay in registers.
                __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
                for (int q = 0; q < steps; ++q) {
                    const __m512i columnBytes = _mm512_loadu_si512(group + static_cast<size_t>(q) * 4 * kGroup);
                    acc0 = _mm512_dpbusd_epi32(acc0, columnBytes, _mm512_set1_epi32(Word(row[0] + 4 * q)));
                    acc1 = _mm512_dpbusd_epi32(acc1, columnBytes, _mm512_set1_epi32(Word(row[1] + 4 * q)));
                    acc2 = _mm512_dpbusd_epi32(acc2, columnBytes, _mm512_set1_epi32(Word(row[2] + 4 * q)));
                    acc3 = _mm512_dpbusd_epi32(acc3, columnBytes, _mm512_set1_epi32(Word(row[3] + 4 * q)));
                }
                const __m512i acc[kRowsAtOnce] = {acc0, acc1, acc2, acc3};
                const size_t local = static_cast<size_t>(g0 - j0);
                const __m512i columnBase = _mm512_loadu_si512(base.data() + local);
                const int valid = std::clamp(bRows - g0, 0, kGroup);
                const __mmask16 inside = static_cast<__mmask16>(valid == kGroup ? 0xFFFF : (1u << valid) - 1);
                for (int r = 0; r < n; ++r) {
                    const __m512i square =
                        _mm512_sub_epi32(_mm512_add_epi32(normA[r], columnBase), _mm512_add_epi32(acc[r], acc[r]));
                    Best& rowBest = rows[static_cast<size_t>(i0 + r)];
                    const __mmask16 forRow =
                        _mm512_mask_cmplt_epi32_mask(inside, square, _mm512_set1_epi32(rowBest.limit));
                    const __mmask16 forColumns =
                        _mm512_mask_cmplt_epi32_mask(inside, square, _mm512_loadu_si512(limit.data() + local));
                    if (!(forRow | forColumns)) continue;
                    _mm512_store_si512(squares, square);
                    // In column order for the row, then each column its row;
                    // the limits tighten as they go, so each is asked again.
                    for (unsigned m = forRow; m; m &= m - 1) {
                        const int lane = __builtin_ctz(m);
                        if (squares[lane] < rowBest.limit) Offer(rowBest, squares[lane], g0 + lane);
                    }
                    for (unsigned m = forColumns; m; m &= m - 1) {
                        const int lane = __builtin_ctz(m);
                        Best& column = columns[static_cast<size_t>(g0 + lane)];
                        if (squares[lane] < column.limit) {
                            Offer(column, squares[lane], i0 + r);
                            limit[local + static_cast<size_t>(lane)] = column.limit;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace nearest
