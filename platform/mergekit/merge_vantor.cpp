#include "platform/mergekit/merge_vantor.h"

#include "core/logger.h"
#include "core/parallel_for.h"
#include "platform/mergekit/fill_bg.h"
#include "platform/mergekit/merge_buffers.h"
#include "platform/mergekit/merge_tile.h"
#include "platform/mergekit/pyramid_blend.h"
#include "platform/sceneio/kestova_file.h"
#include "worldmap/map_math.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace mergekit {

namespace {

// One plane as a picture of one channel.
class PlaneSource final : public RowSource {
public:
    explicit PlaneSource(const Plane& p) : m_p(p) {}
    void Row(int, int y, float* out) const override
    {
        const float* row = &m_p.v[static_cast<size_t>(y) * m_p.width];
        std::copy(row, row + m_p.width, out);
    }

private:
    const Plane& m_p;
};

class PlaneSink final : public RowSink {
public:
    explicit PlaneSink(Plane& p) : m_p(p) {}
    void Row(int, int y, const float* values) override
    {
        std::copy(values, values + m_p.width, &m_p.v[static_cast<size_t>(y) * m_p.width]);
    }

private:
    Plane& m_p;
};

}  // namespace

Plane MultiBandBlend(const Plane& a, const Plane& b, const Plane& weightOfB, int levels)
{
    Plane out(weightOfB.width, weightOfB.height);
    PlaneSink sink(out);
    PyramidBlend(PlaneSource(a), PlaneSource(b), weightOfB, 1, levels, sink);
    return out;
}

void ChamferPasses(float* d, int width, int height)
{
    constexpr float kDiag = 1.41421356f;
    const int pw = width + 2;
    for (int y = 1; y <= height; ++y) {
        float* row = &d[static_cast<size_t>(y) * pw];
        const float* up = row - pw;
        for (int x = 1; x <= width; ++x) {
            float v = row[x];
            if (v != 0.0f) v = std::min({v, row[x - 1] + 1, up[x] + 1, up[x - 1] + kDiag, up[x + 1] + kDiag});
            row[x] = v;
        }
    }
    for (int y = height; y >= 1; --y) {
        float* row = &d[static_cast<size_t>(y) * pw];
        const float* down = row + pw;
        for (int x = width; x >= 1; --x) {
            float v = row[x];
            if (v != 0.0f) v = std::min({v, row[x + 1] + 1, down[x] + 1, down[x + 1] + kDiag, down[x - 1] + kDiag});
            row[x] = v;
        }
    }
}

namespace {

// The wavefront's tiles: bands of kChamferBand rows, kChamferBlock columns
// wide, each row of a band one column left of the row above it, so that
// inside a tile every sample's neighbours before it in the pass are final.
constexpr int kChamferBand = 32;
constexpr int kChamferBlock = 128;

// Samples [x0, x1) of one row of both planes, as ChamferPasses' forward
// pass leaves them (the row before, at `-stride`, final). In two steps:
// first the least of each sample and what the row before offers it (no
// sample of the row waits for another), then the sample on the left carried
// along, the one step that goes sample by sample, with the two planes'
// chains side by side. A sample becomes the least of the same five floats
// as in ChamferPasses: the same float. A sample of 0 stays 0; every other
// value is positive.
void ChamferSpanForward(float* a, float* b, int stride, int x0, int x1)
{
    constexpr float kDiag = 1.41421356f;
    for (float* __restrict row : {a, b}) {
        const float* __restrict up = row - stride;
        for (int x = x0; x < x1; ++x) {
            const float v = row[x];
            const float m = std::min(std::min(v, up[x] + 1), std::min(up[x - 1] + kDiag, up[x + 1] + kDiag));
            row[x] = v != 0.0f ? m : 0.0f;
        }
    }
    float left0 = a[x0 - 1], left1 = b[x0 - 1];
    for (int x = x0; x < x1; ++x) {
        const float v0 = a[x], v1 = b[x];
        left0 = v0 != 0.0f ? std::min(v0, left0 + 1) : 0.0f;
        left1 = v1 != 0.0f ? std::min(v1, left1 + 1) : 0.0f;
        a[x] = left0;
        b[x] = left1;
    }
}

// The backward pass's samples [x0, x1) of one row (the row after, at
// `+stride`, final), taken from the right.
void ChamferSpanBackward(float* a, float* b, int stride, int x0, int x1)
{
    constexpr float kDiag = 1.41421356f;
    for (float* __restrict row : {a, b}) {
        const float* __restrict down = row + stride;
        for (int x = x0; x < x1; ++x) {
            const float v = row[x];
            const float m = std::min(std::min(v, down[x] + 1), std::min(down[x + 1] + kDiag, down[x - 1] + kDiag));
            row[x] = v != 0.0f ? m : 0.0f;
        }
    }
    float right0 = a[x1], right1 = b[x1];
    for (int x = x1 - 1; x >= x0; --x) {
        const float v0 = a[x], v1 = b[x];
        right0 = v0 != 0.0f ? std::min(v0, right0 + 1) : 0.0f;
        right1 = v1 != 0.0f ? std::min(v1, right1 + 1) : 0.0f;
        a[x] = right0;
        b[x] = right1;
    }
}

// One pass of ChamferPasses over both planes as a wavefront of tiles: bands
// of rows are taken in the pass's order by whichever thread comes free, and
// a band does a tile only when the band before it in the pass is far enough
// ahead to have done every sample the tile reads. Every sample then sees
// the neighbours it sees in ChamferPasses, already final, so the floats are
// the same.
void ChamferWavefront(float* a, float* b, int width, int height, bool forward, int threads)
{
    const int pw = width + 2;
    const int bands = (height + kChamferBand - 1) / kChamferBand;
    // Tiles along a band (its last row starts kChamferBand - 1 columns left),
    // and how many the band before must have done beyond a tile's own.
    const int tiles = (width + kChamferBand - 1 + kChamferBlock - 1) / kChamferBlock;
    const int lead = (kChamferBand + kChamferBlock - 1) / kChamferBlock;
    // Tiles done by the band before band n: done[n] (the band before the
    // first has them all).
    std::vector<std::atomic<int>> done(static_cast<size_t>(bands) + 1);
    for (auto& d : done) d.store(0, std::memory_order_relaxed);
    done[0].store(tiles, std::memory_order_relaxed);
    std::atomic<int> next{0};
    // Threads asleep on a band: a band wakes them only when there are some
    // (a wake is a system call).
    std::atomic<int> sleepers{0};
    auto awaitTiles = [&](std::atomic<int>& band, int need) {
        for (int spin = 0; spin < 1024; ++spin)
            if (band.load(std::memory_order_acquire) >= need) return;
        for (int seen = band.load(); seen < need; seen = band.load()) {
            sleepers.fetch_add(1);
            if (band.load() == seen) band.wait(seen);
            sleepers.fetch_sub(1);
        }
    };
    auto publish = [&](std::atomic<int>& band, int count) {
        band.store(count);
        if (sleepers.load() > 0) band.notify_all();
    };
    // Samples p0 .. p1 - 1 of row y of both planes, counted along the pass.
    auto rowPass = [&](int y, int p0, int p1) {
        const size_t row = static_cast<size_t>(y) * pw;
        if (forward) ChamferSpanForward(a + row, b + row, pw, p0 + 1, p1 + 1);
        else ChamferSpanBackward(a + row, b + row, pw, width - p1 + 1, width - p0 + 1);
    };
    parallel::ForEach(threads, threads, [&](int) {
        for (int n = next++; n < bands; n = next++) {
            const int rows = std::min(kChamferBand, height - n * kChamferBand);
            for (int j = 0; j < tiles; ++j) {
                awaitTiles(done[static_cast<size_t>(n)], std::min(tiles, j + 1 + lead));
                for (int i = 0; i < rows; ++i) {
                    const int r = n * kChamferBand + i;  // rows along the pass
                    const int y = forward ? r + 1 : height - r;
                    const int p0 = std::max(0, j * kChamferBlock - i),
                              p1 = std::min(width, (j + 1) * kChamferBlock - i);
                    if (p0 >= p1) continue;
                    rowPass(y, p0, p1);
                }
                publish(done[static_cast<size_t>(n) + 1], j + 1);
            }
        }
    });
}

}  // namespace

void ChamferPassesOnCores(float* a, float* b, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    // Bands in flight keep a tile apart: no more threads than a third of the
    // tiles of a band (a tile is a few microseconds' work, and a thread that
    // waits on the band before it loses more than it gains), or than bands.
    const int bands = (height + kChamferBand - 1) / kChamferBand;
    const int tiles = (width + kChamferBand - 1 + kChamferBlock - 1) / kChamferBlock;
    const int threads = std::clamp(std::min(bands, tiles / 3), 1, parallel::HardwareThreads(8));
    ChamferWavefront(a, b, width, height, true, threads);
    ChamferWavefront(a, b, width, height, false, threads);
}

Plane DistanceInside(const std::vector<uint8_t>& mask, int width, int height, bool outsideSet)
{
    const float far = static_cast<float>(width + height);
    const int pw = width + 2;
    std::vector<float> d(static_cast<size_t>(pw) * (height + 2), outsideSet ? far : 0.0f);
    for (int y = 0; y < height; ++y) {
        float* row = &d[static_cast<size_t>(y + 1) * pw + 1];
        const uint8_t* m = &mask[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) row[x] = m[x] ? far : 0.0f;
    }
    ChamferPasses(d.data(), width, height);
    Plane out(width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(&d[static_cast<size_t>(y + 1) * pw + 1], width, &out.v[static_cast<size_t>(y) * width]);
    return out;
}

bool CheckMergeArguments(KestovaFile* scene, WorldMap* map, const TRANSFORM_RS* t, const char* caller)
{
    if (!scene || !map || !map->GetData() || !scene->GetBandList() || !t) {
        Logger::log("ERROR %s: no scene, map or placement", 1, caller);
        return false;
    }
    const int fc = scene->GetNumChannel(), mc = map->GetChannels();
    const int W = map->GetWidth();
    if (!(fc == mc || (fc == 1 && mc == 3)) || scene->GetEquatorSampleNum() != W || W < 4) {
        Logger::log("ERROR %s: a scene of %d channels and %d samples into a map of %d channels and %d samples", 1,
                    caller, fc, scene->GetEquatorSampleNum(), mc, W);
        return false;
    }
    return true;
}

bool FindMergeTile(KestovaFile* scene, WorldMap* map, const TRANSFORM_RS* t, int bw, const char* caller,
                   MergeTile& tile)
{
    tile = MergeTile();
    if (!CheckMergeArguments(scene, map, t, caller)) return false;
    const int W = map->GetWidth(), H = map->GetHeight();
    const int64_t vc = map->GetViewCenter_int();
    List* bands = scene->GetBandList();
    tile.samples = W;
    tile.r0 = H;
    int lo = INT32_MAX, hi = INT32_MIN;
    const int panIndex = static_cast<int>(std::lround(t->pan / (2 * 3.14159265358979 / W)));
    for (int b = 0; b < bands->m_count; ++b) {
        const CBand* band = static_cast<const CBand*>(bands->GetData(b));
        if (!band || band->m_numSectors <= 0) continue;
        const int r = band->m_row + H / 2;
        if (r < 0 || r >= H) continue;
        tile.r0 = std::min(tile.r0, r);
        tile.r1 = std::max(tile.r1, r);
        for (int k = 0; k < band->m_numSectors; ++k) {
            const CSector* s = band->m_sectors[k];
            if (!s || s->m_last < s->m_first) continue;
            // Scene columns relative to the pan, so that a frame across
            // +-180 degrees stays one run. A sector that runs on past the
            // side opposite the pan (the row around a pole) takes the whole
            // turn.
            const int first = static_cast<int>(mapmath::Wrap(s->m_first - panIndex + W / 2, W)) - W / 2;
            const int64_t last = first + (static_cast<int64_t>(s->m_last) - s->m_first);
            if (last >= W - W / 2) {
                lo = -(W / 2);
                hi = W - W / 2 - 1;
                continue;
            }
            lo = std::min(lo, first);
            hi = std::max(hi, static_cast<int>(last));
        }
    }
    if (tile.r1 < tile.r0 || lo > hi) {
        tile.r0 = 0;
        tile.r1 = -1;
        return true;
    }
    const int margin = std::max(bw, 1) + 8;
    tile.r0 = std::max(0, tile.r0 - margin);
    tile.r1 = std::min(H - 1, tile.r1 + margin);
    if (hi - lo + 1 + 2 * margin >= W) {
        tile.c0 = static_cast<int>(mapmath::Wrap(panIndex - vc, W));
        tile.width = W;
    } else {
        tile.c0 = static_cast<int>(mapmath::Wrap(panIndex + lo - margin + W / 2 - vc, W));
        tile.width = hi - lo + 1 + 2 * margin;
    }
    return true;
}

float SeamWeight(int kind, float dNew, float dOld, float bw)
{
    bw = std::max(bw, 1.0f);
    float w;
    if (kind == 1) w = dNew / bw;
    else if (kind == 2) w = 1.0f - dOld / bw;
    else w = 0.5f + (dNew - dOld) / (2.0f * bw);
    return std::clamp(w, 0.0f, 1.0f);
}

}  // namespace mergekit

using namespace mergekit;

namespace {

// Calls fn(y, x, count, p) for each run of tile row y whose samples the map
// stores: tile columns x .. x + count - 1 held at p (channels interleaved).
// At most two runs a row, the second after the turn of a full-width map.
template <typename Fn>
void ForEachStoredRun(WorldMap* map, const MergeTile& tile, int y, Fn&& fn)
{
    const WorldMapBase::ScanLine* line = map->GetScanLine(tile.r0 + y);
    if (!line || !line->m_line) return;
    const int channels = map->GetChannels();
    const int first = std::min(tile.width, tile.samples - tile.c0);  // tile columns before the turn
    // Tile columns [x0, x1) lie at row indices base + x.
    auto run = [&](int x0, int x1, int base) {
        const int a = std::max(x0, line->m_first - base), b = std::min(x1, line->m_last - base + 1);
        if (a < b) fn(y, a, b - a, line->m_line + static_cast<size_t>(base + a - line->m_first) * channels);
    };
    run(0, first, tile.c0);
    run(first, tile.width, tile.c0 - tile.samples);
}

// Rows of one channel of an interleaved 8-bit tile as floats.
class TileSource final : public RowSource {
public:
    TileSource(const uint8_t* data, int width, int channels) : m_data(data), m_width(width), m_channels(channels) {}
    void Row(int channel, int y, float* out) const override
    {
        const uint8_t* p = m_data + static_cast<size_t>(y) * m_width * m_channels + channel;
        if (m_channels == 3) {
            for (int x = 0; x < m_width; ++x) out[x] = p[3 * static_cast<size_t>(x)];
            return;
        }
        for (int x = 0; x < m_width; ++x) out[x] = p[static_cast<size_t>(x) * m_channels];
    }

private:
    const uint8_t* m_data;
    int m_width, m_channels;
};

// The blend rounded straight into the map where both sides have data (a
// first sample of 0 written as 1); the rest of the tile is final already.
class OverlapSink final : public RowSink {
public:
    OverlapSink(WorldMap* map, const MergeTile& tile, const uint8_t* oldMask, const uint8_t* newMask)
        : m_map(map), m_tile(tile), m_old(oldMask), m_new(newMask)
    {
    }
    void Row(int channel, int y, const float* values) override
    {
        const size_t pixel = static_cast<size_t>(m_map->GetChannels());
        ForEachStoredRun(m_map, m_tile, y, [&](int, int x, int n, uint8_t* p) {
            const size_t k = static_cast<size_t>(y) * m_tile.width + x;
            for (int i = 0; i < n; ++i) {
                if (!m_old[k + i] || !m_new[k + i]) continue;
                uint8_t& q = p[i * pixel + channel];
                q = RoundToByte(values[x + i]);
                if (channel == 0 && q == 0) q = 1;
            }
        });
    }

private:
    WorldMap* m_map;
    const MergeTile& m_tile;
    const uint8_t* m_old;
    const uint8_t* m_new;
};

// The tile's samples of one side (the old data or the new frame), channels
// interleaved, 0 where the map stores none, and which of them hold data.
struct TileSide {
    BufferPool::Lease dataLease, maskLease;
    uint8_t* data = nullptr;
    uint8_t* mask = nullptr;
    TileSide(BufferPool& pool, size_t count, int channels)
        : dataLease(pool.Take<uint8_t>(count * channels)), maskLease(pool.Take<uint8_t>(count)),
          data(dataLease.As<uint8_t>()), mask(maskLease.As<uint8_t>())
    {
    }
};

// Copies tile row y of the map into the side.
void GatherRow(WorldMap* map, const MergeTile& tile, int y, TileSide& side)
{
    const int mc = map->GetChannels();
    const size_t pixel = static_cast<size_t>(mc), row = static_cast<size_t>(y) * tile.width;
    int stored = 0;
    ForEachStoredRun(map, tile, y, [&](int, int, int n, uint8_t*) { stored += n; });
    if (stored < tile.width) {
        std::fill_n(side.data + row * pixel, static_cast<size_t>(tile.width) * pixel, uint8_t{0});
        std::fill_n(side.mask + row, tile.width, uint8_t{0});
    }
    ForEachStoredRun(map, tile, y, [&](int, int x, int n, uint8_t* p) {
        const size_t k = row + x;
        std::copy(p, p + n * pixel, side.data + k * pixel);
        for (int i = 0; i < n; ++i) side.mask[k + i] = p[i * pixel] != 0;
    });
}

// What the new frame covers of the tile: whether it meets the old data,
// and the sum of its samples' columns (a whole number, so that the sum
// of the row bands' sums is exact in any order).
struct NewCoverage {
    bool overlap = false;
    int64_t samples = 0;
    int64_t columnSum = 0;
};

// The distance planes inside their border of one sample: `far` on the
// border, 0 where only `only` covers, `far` elsewhere.
void SeedDistanceRow(float* d, int tw, int y, const uint8_t* only, const uint8_t* other, float far)
{
    float* row = d + static_cast<size_t>(y + 1) * (tw + 2);
    const size_t k = static_cast<size_t>(y) * tw;
    row[0] = row[tw + 1] = far;
    for (int x = 0; x < tw; ++x) row[x + 1] = only[k + x] && !other[k + x] ? 0.0f : far;
}

}  // namespace

bool CMergeVantorWM::MergeVantorFile(KestovaFile* scene, WorldMap* map, TRANSFORM_RS* t, int bw, int kind, int levels,
                                     bool closing, int closingKind)
{
    MergeTile tile;
    if (!FindMergeTile(scene, map, t, bw, "CMergeVantorWM::MergeVantorFile", tile)) return false;
    if (tile.Height() <= 0) {
        map->AddData(scene, -100000, 100000, false);
        return true;
    }
    const int mc = map->GetChannels();
    const int tw = tile.width, th = tile.Height();
    const size_t count = static_cast<size_t>(tw) * th;
    const size_t pixel = static_cast<size_t>(mc);
    BufferPool own;
    BufferPool& pool = ScopedPool() ? *ScopedPool() : own;

    // Old samples of the tile (the map's rows cleared behind them), then the
    // new frame written as the map writes it (its bookkeeping of the data
    // area included), then the new samples. Where the new frame has no data
    // the old samples go back as they were; where it alone has, it stays as
    // written. Only the overlap is left.
    TileSide old(pool, count, mc), now(pool, count, mc);
    ParallelRows(th, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            GatherRow(map, tile, y, old);
            ForEachStoredRun(map, tile, y,
                             [&](int, int, int n, uint8_t* p) { std::fill(p, p + n * pixel, uint8_t{0}); });
        }
    });
    map->AddData(scene, -100000, 100000, false);
    // Distances inside the overlap to the part only the old data covers and
    // to the part only the new frame covers: the middle line lies where
    // they are equal, and an edge of the overlap that neither side goes
    // beyond (the top of a ring of frames) does not pull the seam. Both
    // planes inside a border of one sample (the ground counts as inside),
    // seeded while the new samples are gathered. The scratch holds them
    // first, then the pyramid's levels: the distances are done with before
    // the pyramid begins.
    const int pw = tw + 2;
    const float far = static_cast<float>(tw + th);
    const size_t padded = static_cast<size_t>(pw) * (th + 2);
    levels = std::clamp(levels, 1, 3);
    const BufferPool::Lease weightLease = pool.Take<float>(count);
    const BufferPool::Lease scratchLease =
        pool.Take<float>(std::max(2 * padded, PyramidScratchFloats(tw, th, mc, levels)));
    float* const weight = weightLease.As<float>();
    float* const dNew = scratchLease.As<float>();  // how far inside, seen from the old side
    float* const dOld = dNew + padded;             // seen from the new side
    NewCoverage coverage;
    std::mutex coverageLock;
    ParallelRows(th, [&](int y0, int y1) {
        NewCoverage band;
        for (int y = y0; y < y1; ++y) {
            GatherRow(map, tile, y, now);
            const size_t row = static_cast<size_t>(y) * tw;
            for (int x = 0; x < tw; ++x) {
                if (!now.mask[row + x]) continue;
                band.overlap = band.overlap || old.mask[row + x];
                ++band.samples;
                band.columnSum += x;
            }
            ForEachStoredRun(map, tile, y, [&](int, int x, int n, uint8_t* p) {
                const size_t k = row + x;
                for (int i = 0; i < n; ++i)
                    if (!now.mask[k + i]) CopyPixel(&old.data[(k + i) * pixel], mc, p + i * pixel);
            });
            SeedDistanceRow(dNew, tw, y, old.mask, now.mask, far);
            SeedDistanceRow(dOld, tw, y, now.mask, old.mask, far);
        }
        std::lock_guard<std::mutex> lock(coverageLock);
        coverage.overlap = coverage.overlap || band.overlap;
        coverage.samples += band.samples;
        coverage.columnSum += band.columnSum;
    });
    if (!coverage.overlap) return true;
    for (float* d : {dNew, dOld}) {
        std::fill_n(d, pw, far);
        std::fill_n(d + static_cast<size_t>(th + 1) * pw, pw, far);
    }
    ChamferPassesOnCores(dNew, dOld, tw, th);

    // New frame's weight: 1 where it alone has data, 0 where the old data
    // alone has, by the seam in the overlap. Each side's picture completed
    // by the other (in place: the map outside the overlap is final already).
    const double centreX =
        static_cast<double>(coverage.columnSum) / static_cast<double>(std::max<int64_t>(coverage.samples, 1));
    const int swappedClosing = closingKind == 1 ? 2 : closingKind == 2 ? 1 : 0;
    uint8_t* a = old.data;
    uint8_t* b = now.data;
    ParallelRows(th, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < tw; ++x) {
                const size_t k = static_cast<size_t>(y) * tw + x;
                float& w = weight[k];
                w = 0.0f;
                if (!now.mask[k]) {
                    if (old.mask[k]) CopyPixel(&a[k * pixel], mc, &b[k * pixel]);
                    continue;
                }
                if (!old.mask[k]) {
                    w = 1.0f;
                    CopyPixel(&b[k * pixel], mc, &a[k * pixel]);
                    continue;
                }
                const size_t d = static_cast<size_t>(y + 1) * pw + x + 1;
                const int k2 = closing && x > centreX ? swappedClosing : kind;
                w = SeamWeight(k2, dNew[d], dOld[d], static_cast<float>(bw));
            }
        }
    });

    // Both extended along the rows, so that the pyramid never sees empty
    // samples.
    FillBackgroundRows(a, tw, th, mc, static_cast<long>(tw) * mc, nullptr);
    FillBackgroundRows(b, tw, th, mc, static_cast<long>(tw) * mc, nullptr);
    OverlapSink sink(map, tile, old.mask, now.mask);
    PyramidBlend(TileSource(a, tw, mc), TileSource(b, tw, mc), weight, tw, th, mc, levels, sink, dNew);
    return true;
}
