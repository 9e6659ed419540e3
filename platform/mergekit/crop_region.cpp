#include "platform/mergekit/crop_region.h"

#include "core/logger.h"
#include "core/parallel_for.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>

// The search only ever asks how many empty samples lie on a candidate edge,
// and candidate edges lie on a grid of `step`: tops and lefts counted from the
// first sample, bottoms and rights back from the last. So it keeps, instead
// of counts before every sample of the map, counts at the grid's positions
// along the grid's rows and columns (a sixteenth of the samples for a step
// of 4), built in one pass over the map by all cores. Pairs of top and bottom
// are then tried in order of an upper bound on the area they can hold, and
// every pair whose bound cannot reach the best area found is skipped; on a
// real panorama that leaves a few hundred pairs. The rectangle is the one
// the plain search over every top, bottom, left and right of the grid gives:
// the largest area, then the highest top, the lowest bottom, the leftmost
// left.

namespace {

// Candidate edges: lefts (and tops) at index * step, rights (and bottoms)
// at length - 1 - index * step.
struct Grid {
    int width = 0, height = 0, step = 1;
    int columns = 0;  // lefts, and as many rights
    int rows = 0;     // tops, and as many bottoms
    Grid(int w, int h, int s) : width(w), height(h), step(s), columns((w - 1) / s + 1), rows((h - 1) / s + 1) {}
    int Left(int k) const { return k * step; }
    int Right(int k) const { return width - 1 - k * step; }
    int Top(int k) const { return k * step; }
    int Bottom(int k) const { return height - 1 - k * step; }
    // Height of top i over bottom j (0 or less: the bottom is above the top).
    int Span(int i, int j) const { return height - (i + j) * step; }
    // Threads worth starting for a pass over the map: one per quarter
    // megasample up to the cores (starting a thread costs about as much as
    // counting a few thousand samples).
    int Threads() const
    {
        const int64_t samples = static_cast<int64_t>(width) * height;
        return static_cast<int>(std::clamp<int64_t>(samples >> 18, 1, parallel::HardwareThreads(8)));
    }
};

// The most empty samples an edge of `length` may hold.
int64_t Allowed(int64_t length, int perMille)
{
    return static_cast<int64_t>(perMille) * length / 1000;
}

// The samples whose first value is 0 are empty: rows `rowBytes` apart,
// samples `pixelBytes` apart.
struct MaskView {
    const uint8_t* data;
    size_t rowBytes;
    size_t pixelBytes;
    const uint8_t* Row(int y) const { return data + static_cast<size_t>(y) * rowBytes; }
};

// Empty samples on the grid's edges, row position first so that the
// columns' counts for one top and one bottom are two contiguous rows. Count
// is uint16_t when every count fits (sides below 65536), else uint32_t.
template <typename Count>
struct EdgeCounts {
    // Along top row i: empty samples before left k, and up to and with right k.
    std::vector<Count> topBeforeLeft, topThroughRight;
    // The same along bottom row j.
    std::vector<Count> bottomBeforeLeft, bottomThroughRight;
    // Down left column k: empty samples above top i, and down to and with
    // bottom j; the same down right column k.
    std::vector<Count> leftAboveTop, leftThroughBottom, rightAboveTop, rightThroughBottom;

    EdgeCounts(const Grid& g)
        : topBeforeLeft(Cells(g)), topThroughRight(Cells(g)), bottomBeforeLeft(Cells(g)), bottomThroughRight(Cells(g)),
          leftAboveTop(Cells(g)), leftThroughBottom(Cells(g)), rightAboveTop(Cells(g)), rightThroughBottom(Cells(g))
    {
    }
    static size_t Cells(const Grid& g) { return static_cast<size_t>(g.rows) * g.columns; }
};

// Counts along one row of the mask at the grid's lefts and rights.
template <typename Count>
void CountAlongRow(const uint8_t* row, size_t pixelBytes, const Grid& g, Count* beforeLeft, Count* throughRight)
{
    const int rightPhase = (g.width - 1) % g.step;
    uint32_t n = 0;
    for (int x = 0, phase = 0; x < g.width; ++x) {
        if (phase == 0) beforeLeft[x / g.step] = static_cast<Count>(n);
        n += row[static_cast<size_t>(x) * pixelBytes] == 0;
        if (phase == rightPhase) throughRight[(g.width - 1 - x) / g.step] = static_cast<Count>(n);
        if (++phase == g.step) phase = 0;
    }
}

// Counts down the grid's columns: each band of rows counts from 0 on its
// own thread, then every band's counts are raised by the bands above it.
template <typename Count>
void CountDownColumns(const MaskView& mask, const Grid& g, EdgeCounts<Count>& e)
{
    const int bands = std::min(g.height, g.Threads() * 4);
    const int perBand = (g.height + bands - 1) / bands;
    const size_t cols = static_cast<size_t>(g.columns);
    // Each band's totals per left and per right column.
    std::vector<uint32_t> totals(static_cast<size_t>(bands) * 2 * cols, 0);
    auto bandRows = [&](int band, int& y0, int& y1) {
        y0 = band * perBand;
        y1 = std::min(g.height, y0 + perBand);
    };
    parallel::ForEach(bands, g.Threads(), [&](int band) {
        int y0, y1;
        bandRows(band, y0, y1);
        uint32_t* left = &totals[static_cast<size_t>(band) * 2 * cols];
        uint32_t* right = left + cols;
        for (int y = y0; y < y1; ++y) {
            const bool top = y % g.step == 0, bottom = (g.height - 1 - y) % g.step == 0;
            if (top) {
                const size_t at = static_cast<size_t>(y / g.step) * cols;
                for (size_t k = 0; k < cols; ++k) {
                    e.leftAboveTop[at + k] = static_cast<Count>(left[k]);
                    e.rightAboveTop[at + k] = static_cast<Count>(right[k]);
                }
            }
            const uint8_t* row = mask.Row(y);
            for (size_t k = 0; k < cols; ++k) {
                left[k] += row[static_cast<size_t>(g.Left(static_cast<int>(k))) * mask.pixelBytes] == 0;
                right[k] += row[static_cast<size_t>(g.Right(static_cast<int>(k))) * mask.pixelBytes] == 0;
            }
            if (bottom) {
                const size_t at = static_cast<size_t>((g.height - 1 - y) / g.step) * cols;
                for (size_t k = 0; k < cols; ++k) {
                    e.leftThroughBottom[at + k] = static_cast<Count>(left[k]);
                    e.rightThroughBottom[at + k] = static_cast<Count>(right[k]);
                }
            }
        }
    });
    // Bands' totals into the counts above each band.
    for (int band = 1; band < bands; ++band) {
        uint32_t* now = &totals[static_cast<size_t>(band) * 2 * cols];
        const uint32_t* above = now - 2 * cols;
        for (size_t k = 0; k < 2 * cols; ++k) now[k] += above[k];
    }
    // Every recorded row of a band below the first gets the band above's
    // running total (grid rows of a band never fall in another band).
    parallel::ForEach(bands - 1, g.Threads(), [&](int b) {
        const int band = b + 1;
        int y0, y1;
        bandRows(band, y0, y1);
        const uint32_t* left = &totals[static_cast<size_t>(band - 1) * 2 * cols];
        const uint32_t* right = left + cols;
        auto raise = [&](std::vector<Count>& v, size_t at, const uint32_t* by) {
            for (size_t k = 0; k < cols; ++k) v[at + k] = static_cast<Count>(v[at + k] + by[k]);
        };
        for (int y = y0; y < y1; ++y) {
            if (y % g.step == 0) {
                const size_t at = static_cast<size_t>(y / g.step) * cols;
                raise(e.leftAboveTop, at, left);
                raise(e.rightAboveTop, at, right);
            }
            if ((g.height - 1 - y) % g.step == 0) {
                const size_t at = static_cast<size_t>((g.height - 1 - y) / g.step) * cols;
                raise(e.leftThroughBottom, at, left);
                raise(e.rightThroughBottom, at, right);
            }
        }
    });
}

template <typename Count>
void CountEdges(const MaskView& mask, const Grid& g, EdgeCounts<Count>& e)
{
    const size_t cols = static_cast<size_t>(g.columns);
    parallel::ForEach(2 * g.rows, g.Threads(), [&](int n) {
        const bool top = n < g.rows;
        const int k = top ? n : n - g.rows;
        const size_t at = static_cast<size_t>(k) * cols;
        const uint8_t* row = mask.Row(top ? g.Top(k) : g.Bottom(k));
        if (top) CountAlongRow(row, mask.pixelBytes, g, &e.topBeforeLeft[at], &e.topThroughRight[at]);
        else CountAlongRow(row, mask.pixelBytes, g, &e.bottomBeforeLeft[at], &e.bottomThroughRight[at]);
    });
    CountDownColumns(mask, g, e);
}

// The longest clean span of one row or column of the grid: from start s (at
// s * step, startCount(s) empty samples before it) to end t (at
// length - 1 - t * step, endCount(t) empty samples up to and with it). With
// F(p) = 1000 x (empty samples before p) - perMille x p, a span [a, b] is
// clean exactly when F(b + 1) <= F(a); the starts' running maximum of F is
// non-decreasing, so the first start to reach an end's F is found by
// bisection.
template <typename StartCount, typename EndCount>
int LongestCleanSpan(int n, int length, int step, int perMille, StartCount startCount, EndCount endCount,
                     std::vector<int64_t>& scratch)
{
    scratch.resize(static_cast<size_t>(n));
    int64_t running = std::numeric_limits<int64_t>::min();
    for (int s = 0; s < n; ++s) {
        running =
            std::max(running, 1000 * static_cast<int64_t>(startCount(s)) - static_cast<int64_t>(perMille) * s * step);
        scratch[static_cast<size_t>(s)] = running;
    }
    int longest = 0;
    for (int t = 0; t < n; ++t) {
        const int end = length - 1 - t * step;
        const int64_t f = 1000 * static_cast<int64_t>(endCount(t)) - static_cast<int64_t>(perMille) * (end + 1);
        const auto first = std::lower_bound(scratch.begin(), scratch.end(), f);
        if (first == scratch.end()) continue;
        const int start = static_cast<int>(first - scratch.begin()) * step;
        if (start <= end) longest = std::max(longest, end - start + 1);
    }
    return longest;
}

// The best rectangle so far: the largest area, then the highest top, the
// lowest bottom, the leftmost left (the plain search's first find).
struct Found {
    int64_t area = 0;
    RECT rect{};
    bool BetterThan(const Found& o) const
    {
        if (area != o.area) return area > o.area;
        if (rect.top != o.rect.top) return rect.top < o.rect.top;
        if (rect.bottom != o.rect.bottom) return rect.bottom > o.rect.bottom;
        return rect.left < o.rect.left;
    }
};

template <typename Count>
class CleanRectSearch {
public:
    CleanRectSearch(const Grid& g, const EdgeCounts<Count>& e, int perMille) : m_g(g), m_e(e), m_perMille(perMille) {}

    bool Run(RECT* rect)
    {
        Bound();
        Seed();
        Sweep();
        if (m_best.area == 0) return false;
        *rect = m_best.rect;
        return true;
    }

private:
    // An upper bound on the area of every pair of top i and bottom j: the
    // height times the narrowest of the top row's longest clean span, the
    // bottom row's, and the span between the first left and the last right
    // column holding a clean span of that height at all.
    void Bound()
    {
        const Grid& g = m_g;
        const size_t cols = static_cast<size_t>(g.columns);
        std::vector<int> topSpan(static_cast<size_t>(g.rows)), bottomSpan(static_cast<size_t>(g.rows));
        std::vector<int> leftSpan(cols), rightSpan(cols);
        parallel::ForEach(4, std::min(4, g.Threads()), [&](int which) {
            std::vector<int64_t> scratch;
            if (which < 2) {
                const std::vector<Count>& before = which == 0 ? m_e.topBeforeLeft : m_e.bottomBeforeLeft;
                const std::vector<Count>& through = which == 0 ? m_e.topThroughRight : m_e.bottomThroughRight;
                std::vector<int>& out = which == 0 ? topSpan : bottomSpan;
                for (int r = 0; r < g.rows; ++r) {
                    const Count* b = &before[static_cast<size_t>(r) * cols];
                    const Count* t = &through[static_cast<size_t>(r) * cols];
                    out[static_cast<size_t>(r)] = LongestCleanSpan(
                        g.columns, g.width, g.step, m_perMille, [&](int s) { return b[s]; },
                        [&](int s) { return t[s]; }, scratch);
                }
                return;
            }
            const std::vector<Count>& above = which == 2 ? m_e.leftAboveTop : m_e.rightAboveTop;
            const std::vector<Count>& through = which == 2 ? m_e.leftThroughBottom : m_e.rightThroughBottom;
            std::vector<int>& out = which == 2 ? leftSpan : rightSpan;
            for (size_t c = 0; c < cols; ++c)
                out[c] = LongestCleanSpan(
                    g.rows, g.height, g.step, m_perMille,
                    [&](int s) { return above[static_cast<size_t>(s) * cols + c]; },
                    [&](int s) { return through[static_cast<size_t>(s) * cols + c]; }, scratch);
        });
        // Per height index m = i + j: the first left and the last right
        // column with a clean span that tall. A column serves every height
        // from its own span's down, so the firsts are running minima over m.
        const int heights = 2 * g.rows - 1;
        std::vector<int> firstLeft(static_cast<size_t>(heights), g.columns),
            lastRight(static_cast<size_t>(heights), g.columns);
        auto fromHeight = [&](int span) {  // the first m whose height fits in span
            return std::clamp((g.height - span + g.step - 1) / g.step, 0, heights);
        };
        for (size_t c = 0; c < cols; ++c) {
            const int ml = fromHeight(leftSpan[c]), mr = fromHeight(rightSpan[c]);
            if (leftSpan[c] > 0 && ml < heights)
                firstLeft[static_cast<size_t>(ml)] = std::min(firstLeft[static_cast<size_t>(ml)], static_cast<int>(c));
            if (rightSpan[c] > 0 && mr < heights)
                lastRight[static_cast<size_t>(mr)] = std::min(lastRight[static_cast<size_t>(mr)], static_cast<int>(c));
        }
        std::vector<int> columnSpan(static_cast<size_t>(heights), 0);
        for (int m = 0; m < heights; ++m) {
            if (m > 0) {
                firstLeft[static_cast<size_t>(m)] =
                    std::min(firstLeft[static_cast<size_t>(m)], firstLeft[static_cast<size_t>(m - 1)]);
                lastRight[static_cast<size_t>(m)] =
                    std::min(lastRight[static_cast<size_t>(m)], lastRight[static_cast<size_t>(m - 1)]);
            }
            const int fl = firstLeft[static_cast<size_t>(m)], lr = lastRight[static_cast<size_t>(m)];
            if (fl < g.columns && lr < g.columns)
                columnSpan[static_cast<size_t>(m)] = std::max(0, g.Right(lr) - g.Left(fl) + 1);
        }
        m_topSpan = std::move(topSpan);
        m_bottomSpan = std::move(bottomSpan);
        m_columnSpan = std::move(columnSpan);
    }

    int64_t PairBound(int i, int j) const
    {
        const int h = m_g.Span(i, j);
        if (h <= 0) return 0;
        const int w = std::min({m_topSpan[static_cast<size_t>(i)], m_bottomSpan[static_cast<size_t>(j)],
                                m_columnSpan[static_cast<size_t>(i + j)]});
        return static_cast<int64_t>(h) * w;
    }

    // The pairs of the highest bounds first, so that the sweep starts from
    // an area close to the best (kept in a small heap: the pairs themselves
    // are never listed).
    void Seed()
    {
        constexpr size_t kSeeds = 256;
        using Pair = std::pair<int64_t, int>;  // bound, i * rows + j
        std::vector<Pair> heap;                // the lowest bound on top
        for (int i = 0; i < m_g.rows; ++i) {
            for (int j = 0; j < m_g.rows && m_g.Span(i, j) > 0; ++j) {
                const int64_t b = PairBound(i, j);
                if (b == 0 || (heap.size() == kSeeds && b <= heap.front().first)) continue;
                heap.emplace_back(b, i * m_g.rows + j);
                std::push_heap(heap.begin(), heap.end(), std::greater<>());
                if (heap.size() > kSeeds) {
                    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
                    heap.pop_back();
                }
            }
        }
        std::sort(heap.begin(), heap.end(), std::greater<>());
        parallel::ForEach(static_cast<int>(heap.size()), m_g.Threads(), [&](int s) {
            const int p = heap[static_cast<size_t>(s)].second;
            Try(p / m_g.rows, p % m_g.rows);
        });
    }

    // Every pair whose bound reaches the best area so far (a seed again
    // costs little and finds nothing new).
    void Sweep()
    {
        parallel::ForEach(m_g.rows, m_g.Threads(), [&](int i) {
            for (int j = 0; j < m_g.rows && m_g.Span(i, j) > 0; ++j) {
                const int64_t b = PairBound(i, j);
                if (b > 0 && b >= m_bestArea.load(std::memory_order_relaxed)) Try(i, j);
            }
        });
    }

    // The widest rectangle of top i and bottom j (the leftmost of the widest)
    // whose area reaches the best so far, taken when it beats it.
    void Try(int i, int j)
    {
        const Grid& g = m_g;
        const int h = g.Span(i, j);
        const int64_t floor = m_bestArea.load(std::memory_order_relaxed);
        int need = static_cast<int>(std::max<int64_t>(1, (floor + h - 1) / h));
        if (need > g.width) return;
        const size_t cols = static_cast<size_t>(g.columns);
        const size_t ti = static_cast<size_t>(i) * cols, bj = static_cast<size_t>(j) * cols;
        const int64_t columnAllowed = Allowed(h, m_perMille);
        // Rights whose column is clean, widest first.
        std::vector<int> rights;
        for (size_t k = 0; k < cols; ++k)
            if (static_cast<Count>(m_e.rightThroughBottom[bj + k] - m_e.rightAboveTop[ti + k]) <= columnAllowed)
                rights.push_back(static_cast<int>(k));
        if (rights.empty()) return;
        int bestWidth = 0, bestLeft = 0;
        for (size_t k = 0; k < cols; ++k) {
            const int left = g.Left(static_cast<int>(k));
            if (g.Right(rights.front()) - left + 1 < need) break;
            if (static_cast<Count>(m_e.leftThroughBottom[bj + k] - m_e.leftAboveTop[ti + k]) > columnAllowed) continue;
            for (int r : rights) {
                const int w = g.Right(r) - left + 1;
                if (w < need) break;
                const int64_t rowAllowed = Allowed(w, m_perMille);
                if (static_cast<Count>(m_e.topThroughRight[ti + static_cast<size_t>(r)] - m_e.topBeforeLeft[ti + k]) >
                        rowAllowed ||
                    static_cast<Count>(m_e.bottomThroughRight[bj + static_cast<size_t>(r)] -
                                       m_e.bottomBeforeLeft[bj + k]) > rowAllowed)
                    continue;
                bestWidth = w;
                bestLeft = left;
                need = w + 1;
                break;
            }
        }
        if (bestWidth == 0) return;
        Found f;
        f.area = static_cast<int64_t>(h) * bestWidth;
        f.rect = RECT{bestLeft, g.Top(i), bestLeft + bestWidth - 1, g.Bottom(j)};
        std::lock_guard<std::mutex> lock(m_lock);
        if (f.BetterThan(m_best)) {
            m_best = f;
            m_bestArea.store(f.area, std::memory_order_relaxed);
        }
    }

    const Grid& m_g;
    const EdgeCounts<Count>& m_e;
    const int m_perMille;
    std::vector<int> m_topSpan, m_bottomSpan;  // per top, per bottom row
    std::vector<int> m_columnSpan;             // per height index i + j
    std::mutex m_lock;
    Found m_best;
    std::atomic<int64_t> m_bestArea{0};
};

template <typename Count>
bool SearchWith(const MaskView& mask, const Grid& g, int perMille, RECT* rect)
{
    EdgeCounts<Count> counts(g);
    CountEdges(mask, g, counts);
    return CleanRectSearch<Count>(g, counts, perMille).Run(rect);
}

bool Search(const MaskView& mask, int width, int height, int perMille, int step, RECT* rect)
{
    if (perMille < 0) return false;  // no edge is ever clean
    const Grid g(width, height, step);
    if (width < 65536 && height < 65536) return SearchWith<uint16_t>(mask, g, perMille, rect);
    return SearchWith<uint32_t>(mask, g, perMille, rect);
}

}  // namespace

bool LargestCleanRect(const std::vector<uint8_t>& data, int width, int height, int perMille, int step, RECT* rect)
{
    if (!rect || width < 1 || height < 1 || step < 1 || data.size() < static_cast<size_t>(width) * height) return false;
    return Search(MaskView{data.data(), static_cast<size_t>(width), 1}, width, height, perMille, step, rect);
}

bool CalcCropRegionWM(WorldMap* map, RECT* rect, int perMille, int step)
{
    if (!map || !map->GetData() || !rect) {
        Logger::log("ERROR CalcCropRegionWM: no map", 1);
        return false;
    }
    const RECT* block = map->GetMapRect();
    const int w = block->right - block->left + 1, h = block->bottom - block->top + 1;
    if (w < 1 || h < 1 || step < 1) return false;
    const MaskView mask{map->GetData(), map->GetRowBytes(), static_cast<size_t>(map->GetChannels())};
    return Search(mask, w, h, perMille, step, rect);
}
