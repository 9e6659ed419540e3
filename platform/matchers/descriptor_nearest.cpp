/*
 * Packs descriptors into integer codes and finds, for every descriptor of each image, its two
 * nearest in the other, both ways in one pass. Pack checks and converts the floats once per image,
 * keeping each row's squared length so that a squared distance is |a|^2 + |b|^2 - 2 a.b in exact
 * integers. NearestBothWays picks a kernel and splits the second image's tiles into one run per
 * thread. Each run keeps its own row results for the first image but writes only its own tiles'
 * entries of the shared column results. The runs' row results are then merged in run order and
 * copied out.
 */
#include "platform/matchers/descriptor_nearest.h"

#include "platform/matchers/descriptor_nearest_best.h"

#include "core/cpu_features.h"
#include "core/parallel_for.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using nearest::Best;
using nearest::Offer;

// Rows of the second image whose dot products are taken at once: the
// tile's codes (32 KB per 128 rows) stay in the cache while every block of
// the first image passes over them.
constexpr int kTile = 512;

// Every query starts with no neighbour (-1) and distance 0, so an early return in NearestBothWays
// still leaves results sized to the rows.
void Reset(Nearest& n, int rows)
{
    const size_t count = static_cast<size_t>(rows);
    n.first.assign(count, -1);
    n.second.assign(count, -1);
    n.d1.assign(count, 0.0f);
    n.d2.assign(count, 0.0f);
}

// Best keeps FLT_MAX for a missing neighbour; it is reported as 0 instead.
void Copy(const std::vector<Best>& best, Nearest& n)
{
    for (size_t q = 0; q < best.size(); ++q) {
        n.first[q] = best[q].first;
        n.d1[q] = best[q].first >= 0 ? best[q].d1 : 0.0f;
        n.second[q] = best[q].second;
        n.d2[q] = best[q].second >= 0 ? best[q].d2 : 0.0f;
    }
}

}  // namespace

bool DescriptorCodes::Pack(const float* data, int rows, int width, size_t stride)
{
    *this = DescriptorCodes();
    // Zero rows packs empty codes and succeeds; a null pointer is rejected only when there are
    // rows to read.
    if (rows < 0 || width <= 0 || width > 256 || (rows > 0 && !data)) return false;
    static_assert(kGroupRows % kRowBlock == 0);
    // Rows pad to a multiple of kGroupRows (37 rows give 48), values to a multiple of kLanes
    // (width 130 gives 144).
    const int paddedRows = (rows + kGroupRows - 1) / kGroupRows * kGroupRows;
    const int paddedWidth = (width + kLanes - 1) / kLanes * kLanes;
    const size_t w = static_cast<size_t>(paddedWidth);
    std::vector<int16_t> values(static_cast<size_t>(paddedRows) * w, 0);
    std::vector<int32_t> norms(static_cast<size_t>(paddedRows), 0), sums(static_cast<size_t>(paddedRows), 0);
    for (int r = 0; r < rows; ++r) {
        const float* in = data + static_cast<size_t>(r) * stride;
        int16_t* out = values.data() + static_cast<size_t>(r) * w;
        int32_t norm = 0, sum = 0;
        for (int k = 0; k < width; ++k) {
            const float v = in[k];
            // The negated test also rejects NaN. Returning here leaves the codes empty, since
            // members are set only at the end.
            if (!(v >= 0.0f && v <= 255.0f) || v != std::floor(v)) return false;
            out[k] = static_cast<int16_t>(v);
            // At most 256 x 255^2 = 16,646,400, well inside int32.
            norm += static_cast<int32_t>(out[k]) * out[k];
            sum += out[k];
        }
        norms[static_cast<size_t>(r)] = norm;
        sums[static_cast<size_t>(r)] = sum;
    }
    std::vector<int8_t> signedValues(values.size());
    std::vector<uint8_t> grouped(values.size());
    // Padding is converted too: a zero pad value becomes -128 as a signed byte, but it meets the
    // other side's zero padding, so it adds nothing to a dot product.
    for (size_t r = 0; r < static_cast<size_t>(paddedRows); ++r) {
        // Example: row 17, value 6 lands in group 1 at 6 / 4 x 4 x 16 + 1 x 4 + 2 = 70.
        uint8_t* group = grouped.data() + r / kGroupRows * kGroupRows * w;
        for (size_t k = 0; k < w; ++k) {
            const int16_t v = values[r * w + k];
            signedValues[r * w + k] = static_cast<int8_t>(v - 128);
            group[k / 4 * 4 * kGroupRows + r % kGroupRows * 4 + k % 4] = static_cast<uint8_t>(v);
        }
    }
    m_rows = rows;
    m_width = width;
    m_paddedWidth = paddedWidth;
    m_values = std::move(values);
    m_norms = std::move(norms);
    m_signed = std::move(signedValues);
    m_grouped = std::move(grouped);
    m_sums = std::move(sums);
    return true;
}

// Padded zeros add nothing to the dot product, so the square equals that of the unpadded rows.
float DescriptorCodes::Distance(int row, const DescriptorCodes& other, int otherRow) const
{
    const int16_t* a = Row(row);
    const int16_t* b = other.Row(otherRow);
    int32_t dot = 0;
    for (int k = 0; k < m_paddedWidth; ++k) dot += static_cast<int32_t>(a[k]) * b[k];
    return std::sqrt(static_cast<float>(Norm(row) + other.Norm(otherRow) - 2 * dot));
}

// Reads kRowBlock rows of `a` even past Rows(); Pack's row padding keeps them inside the values.
void DescriptorDots(const int16_t* a, const int16_t* b, int n, int width, int32_t* out)
{
    for (int r = 0; r < DescriptorCodes::kRowBlock; ++r) {
        const int16_t* row = a + static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int j = 0; j < n; ++j) {
            const int16_t* other = b + static_cast<size_t>(j) * static_cast<size_t>(width);
            int32_t dot = 0;
            for (int k = 0; k < width; ++k) dot += static_cast<int32_t>(row[k]) * other[k];
            out[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(j)] = dot;
        }
    }
}

bool KernelAvailable(NearestKernel kernel)
{
    switch (kernel) {
    case NearestKernel::kAvx2: return cpu::HasAvx2();
    case NearestKernel::kAvx512Vnni: return cpu::HasAvx512Vnni();
    // kFastest and kPortable need no instructions beyond the baseline.
    default: return true;
    }
}

void NearestBothWays(const DescriptorCodes& a, const DescriptorCodes& b, Nearest& ab, Nearest& ba, int threads,
                     NearestKernel kernel)
{
    Reset(ab, a.Rows());
    Reset(ba, b.Rows());
    // A two-nearest search needs at least two candidates on the other side.
    const bool wantAb = b.Rows() >= 2, wantBa = a.Rows() >= 2;
    // Different padded widths cannot be compared, so every query keeps -1.
    if (a.Empty() || b.Empty() || a.PaddedWidth() != b.PaddedWidth() || (!wantAb && !wantBa)) return;

    if (kernel == NearestKernel::kFastest || !KernelAvailable(kernel))
        kernel = cpu::HasAvx512Vnni() ? NearestKernel::kAvx512Vnni
                 : cpu::HasAvx2()     ? NearestKernel::kAvx2
                                      : NearestKernel::kPortable;
    const auto dots = kernel == NearestKernel::kAvx2 ? DescriptorDotsAvx2 : DescriptorDots;
    const int width = a.PaddedWidth();
    std::vector<Best> columnBest(static_cast<size_t>(b.Rows()));
    // The second image's tiles in runs, a run per thread: a run finds its
    // own rows' nearest of the first image outright, and the first image's
    // rows their nearest among the run's rows, which are then merged in run
    // order.
    const int tiles = (b.PaddedRows() + kTile - 1) / kTile;
    // Example: 1200 padded rows give 3 tiles, so 8 threads make only 3 runs, one tile each.
    const int runs = std::clamp(threads, 1, tiles);
    std::vector<std::vector<Best>> rowBest(static_cast<size_t>(runs), std::vector<Best>(static_cast<size_t>(a.Rows())));
    parallel::ForEach(runs, runs, [&](int run) {
        std::vector<Best>& rows = rowBest[static_cast<size_t>(run)];
        const int tileBegin = tiles * run / runs, tileEnd = tiles * (run + 1) / runs;
        if (kernel == NearestKernel::kAvx512Vnni) {
            // The run's end is capped at the padded rows, a multiple of kGroupRows as
            // RunAvx512Vnni requires.
            nearest::RunAvx512Vnni(a, b, tileBegin * kTile, std::min(tileEnd * kTile, b.PaddedRows()), rows,
                                   columnBest);
            return;
        }
        std::vector<int32_t> products(static_cast<size_t>(DescriptorCodes::kRowBlock * kTile));
        // Tiles of b in order, blocks of a in order: each query meets the
        // other image's rows in increasing order, both ways.
        for (int tile = tileBegin; tile < tileEnd; ++tile) {
            const int j0 = tile * kTile;
            // Only the last tile is short: 1200 - 1024 = 176 rows, still even as the dot kernels
            // need.
            const int n = std::min(kTile, b.PaddedRows() - j0);
            // Padding rows get dot products but are never offered.
            const int jEnd = std::min(j0 + n, b.Rows());
            for (int i0 = 0; i0 < a.Rows(); i0 += DescriptorCodes::kRowBlock) {
                dots(a.Row(i0), b.Row(j0), n, width, products.data());
                const int iEnd = std::min(i0 + DescriptorCodes::kRowBlock, a.Rows());
                for (int i = i0; i < iEnd; ++i) {
                    const int32_t normA = a.Norm(i);
                    const int32_t* dot = products.data() + static_cast<size_t>(i - i0) * static_cast<size_t>(n);
                    Best& row = rows[static_cast<size_t>(i)];
                    for (int j = j0; j < jEnd; ++j) {
                        const int32_t square = normA + b.Norm(j) - 2 * dot[j - j0];
                        // The integer limit test skips Offer's square root for rows that cannot
                        // enter.
                        if (square < row.limit) Offer(row, square, j);
                        Best& column = columnBest[static_cast<size_t>(j)];
                        if (square < column.limit) Offer(column, square, i);
                    }
                }
            }
        }
    });
    // A later run's two nearest offered after the earlier runs' in the order
    // a single pass meets them: lower rows win equal distances, as they do.
    std::vector<Best>& merged = rowBest[0];
    // Run 0 met the lowest rows of `b`, so offering later runs after it keeps the lower row ahead
    // on ties.
    for (size_t run = 1; run < rowBest.size(); ++run)
        for (size_t i = 0; i < merged.size(); ++i) {
            const Best& later = rowBest[run][i];
            if (later.first >= 0 && later.square1 < merged[i].limit) Offer(merged[i], later.square1, later.first);
            // A Best's limit is its second's squared distance.
            if (later.second >= 0 && later.limit < merged[i].limit) Offer(merged[i], later.limit, later.second);
        }
    // A side not wanted keeps Reset's empty neighbours.
    if (wantAb) Copy(merged, ab);
    if (wantBa) Copy(columnBest, ba);
}
