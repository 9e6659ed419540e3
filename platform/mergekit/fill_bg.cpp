#include "platform/mergekit/fill_bg.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "platform/mergekit/merge_vantor.h"
#include "platform/mergekit/pyramid_blend.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Fills the empty pixels of a row of `width` pixels from the nearest
// covered pixel of the row (ties go left); false when the row holds none.
// Each run of empty pixels is found once and filled from the covered pixels
// on either side of it.
bool FillRow(unsigned char* row, int width, int channels)
{
    const size_t c = static_cast<size_t>(channels);
    auto covered = [&](int x) { return row[static_cast<size_t>(x) * c] != 0; };
    auto copy = [&](int to, int from) {
        mergekit::CopyPixel(row + static_cast<size_t>(from) * c, channels, row + static_cast<size_t>(to) * c);
    };
    int left = -1;  // the last covered pixel passed
    for (int x = 0; x < width;) {
        if (covered(x)) {
            left = x++;
            continue;
        }
        int end = x + 1;
        while (end < width && !covered(end)) ++end;
        const int right = end < width ? end : -1;
        if (left < 0 && right < 0) return false;
        for (int e = x; e < end; ++e)
            copy(e, left < 0 ? right : right < 0 ? left : (e - left <= right - e ? left : right));
        x = end;
    }
    return left >= 0;
}

// The part of a picture a fill works on: rows from `data` on, `stride`
// bytes apart, `width` x `height` pixels of `channels` bytes.
struct Area {
    unsigned char* data;
    int width, height, channels;
    long stride;
    unsigned char* Row(int y) const { return data + static_cast<long>(y) * stride; }
};

// One level of the push-pull pyramid: per cell the mean of the covered
// samples below it and the share of its samples that are covered. After the
// pull every cell holds its value for the fill.
struct Level {
    int width = 0, height = 0, channels = 0;
    std::vector<float> value;     // width x height x channels
    std::vector<float> coverage;  // width x height, 0 .. 1
    Level(int w, int h, int c)
        : width(w), height(h), channels(c), value(static_cast<size_t>(w) * h * c), coverage(static_cast<size_t>(w) * h)
    {
    }
    float* At(int x, int y) { return &value[(static_cast<size_t>(y) * width + x) * channels]; }
    const float* At(int x, int y) const { return &value[(static_cast<size_t>(y) * width + x) * channels]; }
    float Coverage(int x, int y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

// The first level averages cells of kFirst x kFirst pixels: the pyramid
// costs a sixteenth of the picture's samples, and a fill finer than that
// would only carry the border's texture into the empty part.
constexpr int kFirst = 8;

int Cells(int pixels, int factor)
{
    return (pixels + factor - 1) / factor;
}

// The first level from the picture; `partial` marks the cells that hold an
// empty pixel (the only ones the last step visits).
Level AverageCovered(const Area& a, std::vector<uint8_t>& partial)
{
    Level first(Cells(a.width, kFirst), Cells(a.height, kFirst), a.channels);
    partial.assign(first.coverage.size(), 0);
    const int c = a.channels;
    mergekit::ParallelRows(first.height, [&](int y0, int y1) {
        std::vector<float> sum(static_cast<size_t>(first.width) * c);
        std::vector<int> covered(static_cast<size_t>(first.width));
        for (int cy = y0; cy < y1; ++cy) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            std::fill(covered.begin(), covered.end(), 0);
            const int rows = std::min(kFirst, a.height - cy * kFirst);
            for (int dy = 0; dy < rows; ++dy) {
                const unsigned char* row = a.Row(cy * kFirst + dy);
                for (int x = 0; x < a.width; ++x) {
                    const unsigned char* p = row + static_cast<size_t>(x) * c;
                    if (p[0] == 0) continue;
                    const int cx = x / kFirst;
                    ++covered[static_cast<size_t>(cx)];
                    float* s = &sum[static_cast<size_t>(cx) * c];
                    for (int k = 0; k < c; ++k) s[k] += p[k];
                }
            }
            for (int cx = 0; cx < first.width; ++cx) {
                const int n = covered[static_cast<size_t>(cx)];
                const int pixels = rows * std::min(kFirst, a.width - cx * kFirst);
                const size_t cell = static_cast<size_t>(cy) * first.width + cx;
                first.coverage[cell] = static_cast<float>(n) / static_cast<float>(pixels);
                partial[cell] = n < pixels;
                float* v = first.At(cx, cy);
                for (int k = 0; k < c; ++k)
                    v[k] = n > 0 ? sum[static_cast<size_t>(cx) * c + k] / static_cast<float>(n) : 0.0f;
            }
        }
    });
    return first;
}

// The next level: each cell the mean of its 2 x 2 cells below, weighted by
// their coverage, and their mean coverage.
Level Halve(const Level& fine)
{
    Level coarse(Cells(fine.width, 2), Cells(fine.height, 2), fine.channels);
    const int c = fine.channels;
    mergekit::ParallelRows(coarse.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < coarse.width; ++x) {
                float* v = coarse.At(x, y);
                float weight = 0;
                int cells = 0;
                for (int fy = 2 * y; fy < std::min(2 * y + 2, fine.height); ++fy)
                    for (int fx = 2 * x; fx < std::min(2 * x + 2, fine.width); ++fx, ++cells) {
                        const float w = fine.Coverage(fx, fy);
                        const float* f = fine.At(fx, fy);
                        for (int k = 0; k < c; ++k) v[k] += w * f[k];
                        weight += w;
                    }
                coarse.coverage[static_cast<size_t>(y) * coarse.width + x] = weight / static_cast<float>(cells);
                for (int k = 0; k < c && weight > 0; ++k) v[k] /= weight;
            }
        }
    });
    return coarse;
}

bool FullyCovered(const Level& l)
{
    return std::all_of(l.coverage.begin(), l.coverage.end(), [](float w) { return w >= 1.0f; });
}

// The coarse level's value at fine pixel (x, y) of a level `factor` times
// finer, interpolated between the four nearest cell centres (edges clamped;
// with `wrap` the columns go round).
void Interpolate(const Level& coarse, int factor, int x, int y, bool wrap, float* out)
{
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(factor) - 0.5f;
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(factor) - 0.5f;
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const float fu = u - static_cast<float>(u0), fv = v - static_cast<float>(v0);
    auto column = [&](int i) {
        if (wrap) return (i % coarse.width + coarse.width) % coarse.width;
        return std::clamp(i, 0, coarse.width - 1);
    };
    const int xa = column(u0), xb = column(u0 + 1);
    const int ya = std::clamp(v0, 0, coarse.height - 1), yb = std::clamp(v0 + 1, 0, coarse.height - 1);
    const float *p00 = coarse.At(xa, ya), *p01 = coarse.At(xb, ya), *p10 = coarse.At(xa, yb), *p11 = coarse.At(xb, yb);
    for (int k = 0; k < coarse.channels; ++k) {
        const float top = p00[k] + fu * (p01[k] - p00[k]);
        const float bottom = p10[k] + fu * (p11[k] - p10[k]);
        out[k] = top + fv * (bottom - top);
    }
}

// Every cell of `fine` mixes its own mean with the coarser level's value
// by its coverage: a cell the frames cover keeps its mean, an empty one
// takes the coarser value, a cell on the border lies between.
void PullFrom(const Level& coarse, Level& fine, bool wrap)
{
    mergekit::ParallelRows(fine.height, [&](int y0, int y1) {
        std::vector<float> up(static_cast<size_t>(fine.channels));
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < fine.width; ++x) {
                const float w = fine.Coverage(x, y);
                if (w >= 1.0f) continue;
                Interpolate(coarse, 2, x, y, wrap, up.data());
                float* v = fine.At(x, y);
                for (int k = 0; k < fine.channels; ++k) v[k] = w * v[k] + (1 - w) * up[static_cast<size_t>(k)];
            }
    });
}

// The empty pixels of the cells marked partial from the first level.
void FillEmptyPixels(const Area& a, const Level& first, const std::vector<uint8_t>& partial, bool wrap)
{
    const int c = a.channels;
    mergekit::ParallelRows(first.height, [&](int y0, int y1) {
        std::vector<float> value(static_cast<size_t>(c));
        for (int cy = y0; cy < y1; ++cy) {
            for (int cx = 0; cx < first.width; ++cx) {
                if (!partial[static_cast<size_t>(cy) * first.width + cx]) continue;
                for (int y = cy * kFirst; y < std::min(a.height, (cy + 1) * kFirst); ++y) {
                    unsigned char* row = a.Row(y);
                    for (int x = cx * kFirst; x < std::min(a.width, (cx + 1) * kFirst); ++x) {
                        unsigned char* p = row + static_cast<size_t>(x) * c;
                        if (p[0] != 0) continue;
                        Interpolate(first, kFirst, x, y, wrap, value.data());
                        for (int k = 0; k < c; ++k)
                            p[k] = static_cast<unsigned char>(
                                std::clamp(std::lround(value[static_cast<size_t>(k)]), 0L, 255L));
                        if (p[0] == 0) p[0] = 1;  // a first value of 0 would read as empty again
                    }
                }
            }
        }
    });
}

// The part of width x height that rect leaves (the whole without one);
// false when nothing is left.
bool Clip(int width, int height, const RECT* rect, int& x0, int& y0, int& x1, int& y1)
{
    x0 = 0, x1 = width, y0 = 0, y1 = height;
    if (rect) {
        x0 = std::max(0, static_cast<int>(rect->left));
        x1 = std::min(width, static_cast<int>(rect->right));
        y0 = std::max(0, static_cast<int>(rect->top));
        y1 = std::min(height, static_cast<int>(rect->bottom));
    }
    return x0 < x1 && y0 < y1;
}

}  // namespace

void FillBackgroundSmooth(unsigned char* data, int width, int height, int channels, long stride, const RECT* rect,
                          bool wrap)
{
    int x0, y0, x1, y1;
    if (!data || channels < 1 || !Clip(width, height, rect, x0, y0, x1, y1)) return;
    // Around the circle only when the fill spans the whole row.
    wrap = wrap && x0 == 0 && x1 == width;
    const Area area{data + static_cast<long>(y0) * stride + static_cast<long>(x0) * channels, x1 - x0, y1 - y0,
                    channels, stride};
    std::vector<uint8_t> partial;
    std::vector<Level> levels;
    levels.push_back(AverageCovered(area, partial));
    if (std::none_of(partial.begin(), partial.end(), [](uint8_t p) { return p != 0; })) return;  // nothing empty
    // Push: halve until a level is covered everywhere or one cell is left,
    // which then keeps its own mean.
    while (!FullyCovered(levels.back()) && (levels.back().width > 1 || levels.back().height > 1))
        levels.push_back(Halve(levels.back()));
    if (!(levels.back().coverage.front() > 0.0f)) return;  // nothing covered at all
    // Pull: down the levels, each mixing in the one above it.
    for (size_t l = levels.size() - 1; l-- > 0;) PullFrom(levels[l + 1], levels[l], wrap);
    FillEmptyPixels(area, levels.front(), partial, wrap);
}

void FillBackgroundRows(unsigned char* data, int width, int height, int channels, long stride, const RECT* rect)
{
    int x0, y0, x1, y1;
    if (!data || channels < 1 || !Clip(width, height, rect, x0, y0, x1, y1)) return;
    const int rows = y1 - y0;
    auto row = [&](int y) { return data + static_cast<long>(y0 + y) * stride + static_cast<long>(x0) * channels; };
    std::vector<uint8_t> filled(static_cast<size_t>(rows), 0);
    mergekit::ParallelRows(rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) filled[static_cast<size_t>(y)] = FillRow(row(y), x1 - x0, channels);
    });
    // Rows without data copy the nearest row that had data, above first on
    // a tie: the nearest above and below each row, then the copies.
    std::vector<int> above(static_cast<size_t>(rows), -1), below(static_cast<size_t>(rows), -1);
    for (int y = 0, last = -1; y < rows; ++y) {
        if (filled[static_cast<size_t>(y)]) last = y;
        above[static_cast<size_t>(y)] = last;
    }
    for (int y = rows - 1, next = -1; y >= 0; --y) {
        if (filled[static_cast<size_t>(y)]) next = y;
        below[static_cast<size_t>(y)] = next;
    }
    if (above[static_cast<size_t>(rows - 1)] < 0) return;  // nothing covered at all
    const size_t span = static_cast<size_t>(x1 - x0) * channels;
    mergekit::ParallelRows(rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            if (filled[static_cast<size_t>(y)]) continue;
            const int up = above[static_cast<size_t>(y)], down = below[static_cast<size_t>(y)];
            const int from = up < 0 ? down : down < 0 ? up : (y - up <= down - y ? up : down);
            std::memcpy(row(y), row(from), span);
        }
    });
}

bool FillImageBg(Image* img, const RECT* rect)
{
    if (!img || !img->GetData() || img->GetDataType() != IMG_UINT8 || !img->IsInterleaved()) {
        Logger::log("ERROR FillImageBg: not an 8-bit interleaved picture", 1);
        return false;
    }
    FillBackgroundSmooth(img->GetData(), img->GetWidth(), img->GetHeight(), img->GetChannels(), img->GetRowByte(), rect,
                         false);
    return true;
}

bool FillWorldMapBg(WorldMap* map, const RECT* rect)
{
    if (!map || !map->GetData()) {
        Logger::log("ERROR FillWorldMapBg: no map", 1);
        return false;
    }
    const RECT* block = map->GetMapRect();
    const int w = block->right - block->left + 1, h = block->bottom - block->top + 1;
    FillBackgroundSmooth(map->GetData(), w, h, map->GetChannels(), static_cast<long>(map->GetRowBytes()), rect,
                         w == map->GetWidth());
    return true;
}
