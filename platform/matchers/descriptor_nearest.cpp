#include "platform/matchers/descriptor_nearest.h"

#include "core/cpu_features.h"
#include "core/parallel_for.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Rows of the second image whose dot products are taken at once: the
// tile's codes (32 KB per 128 rows) stay in the cache while every block of
// the first image passes over them.
constexpr int kTile = 512;

// The two nearest so far of one query. `limit` is the second's squared
// distance: a row at least that far cannot enter, because its float
// distance is no smaller and an equal one loses to the row seen first.
struct Best {
    int32_t limit = std::numeric_limits<int32_t>::max();
    int32_t square1 = std::numeric_limits<int32_t>::max();
    float d1 = FLT_MAX, d2 = FLT_MAX;
    int first = -1, second = -1;
};

// A row offered in index order. Distances compare as the floats they are
// reported as: two squared distances can round to one float, and then the
// row seen first stays ahead, as in a plain float search.
void Offer(Best& best, int32_t square, int index)
{
    const float d = std::sqrt(static_cast<float>(square));
    if (!(d < best.d2)) return;
    if (d < best.d1) {
        best.d2 = best.d1, best.second = best.first, best.limit = best.square1;
        best.d1 = d, best.first = index, best.square1 = square;
    } else {
        best.d2 = d, best.second = index, best.limit = square;
    }
}

void Reset(Nearest& n, int rows)
{
    const size_t count = static_cast<size_t>(rows);
    n.first.assign(count, -1);
    n.second.assign(count, -1);
    n.d1.assign(count, 0.0f);
    n.d2.assign(count, 0.0f);
}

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
    if (rows < 0 || width <= 0 || width > 256 || (rows > 0 && !data)) return false;
    const int paddedRows = (rows + kRowBlock - 1) / kRowBlock * kRowBlock;
    const int paddedWidth = (width + kLanes - 1) / kLanes * kLanes;
    std::vector<int16_t> values(static_cast<size_t>(paddedRows) * static_cast<size_t>(paddedWidth), 0);
    std::vector<int32_t> norms(static_cast<size_t>(paddedRows), 0);
    for (int r = 0; r < rows; ++r) {
        const float* in = data + static_cast<size_t>(r) * stride;
        int16_t* out = values.data() + static_cast<size_t>(r) * static_cast<size_t>(paddedWidth);
        int32_t norm = 0;
        for (int k = 0; k < width; ++k) {
            const float v = in[k];
            if (!(v >= 0.0f && v <= 255.0f) || v != std::floor(v)) return false;
            out[k] = static_cast<int16_t>(v);
            norm += static_cast<int32_t>(out[k]) * out[k];
        }
        norms[static_cast<size_t>(r)] = norm;
    }
    m_rows = rows;
    m_width = width;
    m_paddedWidth = paddedWidth;
    m_values = std::move(values);
    m_norms = std::move(norms);
    return true;
}

float DescriptorCodes::Distance(int row, const DescriptorCodes& other, int otherRow) const
{
    const int16_t* a = Row(row);
    const int16_t* b = other.Row(otherRow);
    int32_t dot = 0;
    for (int k = 0; k < m_paddedWidth; ++k) dot += static_cast<int32_t>(a[k]) * b[k];
    return std::sqrt(static_cast<float>(Norm(row) + other.Norm(otherRow) - 2 * dot));
}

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

void NearestBothWays(const DescriptorCodes& a, const DescriptorCodes& b, Nearest& ab, Nearest& ba, int threads)
{
    Reset(ab, a.Rows());
    Reset(ba, b.Rows());
    const bool wantAb = b.Rows() >= 2, wantBa = a.Rows() >= 2;
    if (a.Empty() || b.Empty() || a.PaddedWidth() != b.PaddedWidth() || (!wantAb && !wantBa)) return;

    const auto dots = cpu::HasAvx2() ? DescriptorDotsAvx2 : DescriptorDots;
    const int width = a.PaddedWidth();
    std::vector<Best> columnBest(static_cast<size_t>(b.Rows()));
    // The second image's tiles in runs, a run per thread: a run finds its
    // own rows' nearest of the first image outright, and the first image's
    // rows their nearest among the run's rows, which are then merged in run
    // order.
    const int tiles = (b.PaddedRows() + kTile - 1) / kTile;
    const int runs = std::clamp(threads, 1, tiles);
    std::vector<std::vector<Best>> rowBest(static_cast<size_t>(runs), std::vector<Best>(static_cast<size_t>(a.Rows())));
    parallel::ForEach(runs, runs, [&](int run) {
        std::vector<Best>& rows = rowBest[static_cast<size_t>(run)];
        std::vector<int32_t> products(static_cast<size_t>(DescriptorCodes::kRowBlock * kTile));
        // Tiles of b in order, blocks of a in order: each query meets the
        // other image's rows in increasing order, both ways.
        for (int tile = tiles * run / runs; tile < tiles * (run + 1) / runs; ++tile) {
            const int j0 = tile * kTile;
            const int n = std::min(kTile, b.PaddedRows() - j0);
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
    for (size_t run = 1; run < rowBest.size(); ++run)
        for (size_t i = 0; i < merged.size(); ++i) {
            const Best& later = rowBest[run][i];
            if (later.first >= 0 && later.square1 < merged[i].limit) Offer(merged[i], later.square1, later.first);
            if (later.second >= 0 && later.limit < merged[i].limit) Offer(merged[i], later.limit, later.second);
        }
    if (wantAb) Copy(merged, ab);
    if (wantBa) Copy(columnBest, ba);
}
