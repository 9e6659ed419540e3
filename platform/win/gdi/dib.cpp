/*
 * Emulates GDI pixel blits and device-independent bitmaps over a CDC's in-memory pixel target.
 * Each blit (PatBlt, BitBlt, StretchBlt, StretchDIBits, SetDIBitsToDevice) first tries
 * DirectStretch, a row-wise copy for forward, non-shrinking SRCCOPY cases. When that declines, it
 * falls back to StretchOnto, which reads the source through a Sampler, resamples with Taps and
 * combines each pixel through BlendTarget's ternary raster operation. Bitmaps live in a
 * process-wide map from handle keys to BitmapStore records, guarded by g_bitmapLock. CBitmap
 * objects attach to those handles, and AttachBitmap hands a store's shared pixel buffer to a
 * memory context. The lock is released before any call that takes it again, as DeleteAllBitmaps
 * and CBitmap::DeleteObject show.
 */
#include "platform/win/gdi/dib.h"

#include "imaging/image.h"
#include "core/logger.h"
#include "platform/win/gdi/pixel_rows.h"
#include "platform/win/window/resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Ternary raster operation, bitwise: bit (4 p + 2 s + d) of `index`.
unsigned char Rop3(unsigned index, unsigned char p, unsigned char s, unsigned char d)
{
    // Each set bit k of index selects the minterm where p, s and d take k's bits (4 for p, 2 for
    // s, 1 for d), and the result ORs the selected minterms bit by bit. For SRCCOPY's index 0xCC,
    // bits 2, 3, 6 and 7 are set, which are exactly the minterms with the s bit on, so the result
    // is s.
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if (!((index >> k) & 1)) continue;
        r |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    }
    return static_cast<unsigned char>(r);
}

// Luma with weights of 299, 587 and 114 per thousand, rounded by adding 500 before the division:
// pure red 255 gives (76245 + 500) / 1000 = 76. It is used only when the target has one channel.
unsigned char Grey(COLORREF c)
{
    return static_cast<unsigned char>((GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114 + 500) / 1000);
}

// Reads source pixel (x, y) of an upright picture (row 0 at the top).
using Sampler = std::function<bool(int64_t x, int64_t y, COLORREF& colour)>;

// The source pixels (with weights) one destination pixel takes: nearest for
// enlarging or COLORONCOLOR, the covered area (box filter) for shrinking
// with HALFTONE.
struct Tap {
    int64_t index;
    double weight;
};

// Builds, for each destination pixel 0 .. destCount-1, its taps as absolute source indices from
// srcStart. Box taps cover the source interval [i src/dest, (i+1) src/dest), weighted by overlap
// and normalised to sum 1: shrinking 5 pixels to 2, pixel 0 covers [0, 2.5) and takes sources 0, 1
// and 2 at 0.4, 0.4 and 0.2. Shrinking is judged per axis, so one axis can box-filter while the
// other samples the nearest pixel.
std::vector<std::vector<Tap>> Taps(int64_t destCount, int64_t srcStart, int64_t srcCount, bool mirror, bool box)
{
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(destCount));
    const bool shrinking = srcCount > destCount;
    for (int64_t i = 0; i < destCount; ++i) {
        auto& list = taps[static_cast<size_t>(i)];
        if (box && shrinking) {
            const double a = static_cast<double>(i) * srcCount / destCount;
            const double b = static_cast<double>(i + 1) * srcCount / destCount;
            for (int64_t k = static_cast<int64_t>(std::floor(a)); k < static_cast<int64_t>(std::ceil(b)); ++k) {
                const double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
                if (w > 0) list.push_back(Tap{k, w / (b - a)});
            }
        } else {
            // Centre of the destination pixel, exactly: (2 i + 1) src / (2 dest).
            list.push_back(Tap{(2 * i + 1) * srcCount / (2 * destCount), 1.0});
        }
        // Taps are found on the unmirrored span and then reflected within it: with srcStart 10 and
        // srcCount 4, tap 0 becomes 13 when mirrored and 10 otherwise.
        for (Tap& t : list) t.index = mirror ? srcStart + srcCount - 1 - t.index : srcStart + t.index;
    }
    return taps;
}

}  // namespace

// ---- reading and writing the target ---------------------------------------------------

bool CDC::GetDirectTarget(DirectTarget& out) const
{
    // Without a pixel buffer there is no direct target, so DirectStretch declines and the blits
    // use the sampler path.
    if (!m_pixels.data) return false;
    out.data = m_pixels.data;
    out.width = m_pixels.width;
    out.height = m_pixels.height;
    out.rowBytes = m_pixels.rowBytes;
    out.channels = m_pixels.channels;
    // writable is the whole target, cut down to the clip rectangle when one is set; DirectStretch
    // writes only inside it.
    out.writable = RECT{0, 0, m_pixels.width, m_pixels.height};
    if (m_hasClip) {
        out.writable.left = std::max(out.writable.left, m_clip.left);
        out.writable.top = std::max(out.writable.top, m_clip.top);
        out.writable.right = std::min(out.writable.right, m_clip.right);
        out.writable.bottom = std::min(out.writable.bottom, m_clip.bottom);
    }
    return true;
}

bool CDC::ReadTarget(int64_t x, int64_t y, COLORREF& colour) const
{
    // Reads off the target return false, which StretchOnto treats as no source pixel, so that tap
    // is dropped rather than read as black.
    if (!m_pixels.data || x < 0 || y < 0 || x >= m_pixels.width || y >= m_pixels.height) return false;
    const unsigned char* p = m_pixels.data + static_cast<size_t>(y) * static_cast<size_t>(m_pixels.rowBytes) +
                             static_cast<size_t>(x) * static_cast<size_t>(m_pixels.channels);
    // One-channel targets read as grey; otherwise the bytes are B, G, R, and a fourth byte, if
    // any, is ignored.
    colour = m_pixels.channels == 1 ? RGB(p[0], p[0], p[0]) : RGB(p[2], p[1], p[0]);
    return true;
}

void CDC::BlendTarget(int64_t x, int64_t y, COLORREF source, DWORD rop)
{
    unsigned char* p = PixelAddress(x, y);
    if (!p) return;
    // The raster operation's ternary index is its third byte, which is what Rop3 expects.
    const unsigned index = (rop >> 16) & 0xFF;
    // A hollow brush enters the operation as black, so operations that use the pattern still get a
    // defined p.
    const COLORREF brush = m_brushAttr.hollow ? 0 : m_brushAttr.colour;
    // One-channel targets combine the grey levels of brush and source with the stored grey byte.
    if (m_pixels.channels == 1) {
        *p = Rop3(index, Grey(brush), Grey(source), *p);
        return;
    }
    // B, G and R are each combined separately; a fourth target byte is left as it was.
    p[0] = Rop3(index, GetBValue(brush), GetBValue(source), p[0]);
    p[1] = Rop3(index, GetGValue(brush), GetGValue(source), p[1]);
    p[2] = Rop3(index, GetRValue(brush), GetRValue(source), p[2]);
}

int CDC::SetStretchBltMode(int mode)
{
    // Modes outside BLACKONWHITE .. HALFTONE are rejected with 0 and leave the mode unchanged. A
    // valid mode is recorded and the previous one returned. Only HALFTONE changes how this file
    // resamples.
    if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
    Record("SetStretchBltMode", {mode});
    return std::exchange(m_stretchMode, mode);
}

namespace win {

// Stretches the source rectangle [sx0, sx1) x [sy0, sy1) (upright source
// pixels; a reversed span mirrors) onto the target rectangle [dx0, dx1) x
// [dy0, dy1) of `dc` (target pixels; reversed spans mirror too). A span
// always starts at its first coordinate: reversed, it runs from a down to
// b + 1, as the platform mirrors about the starting column.
void StretchOnto(CDC& dc, int64_t dx0, int64_t dy0, int64_t dx1, int64_t dy1, const Sampler& source, int64_t sx0,
                 int64_t sy0, int64_t sx1, int64_t sy1, int mode, DWORD rop)
{
    // Mirroring is needed when exactly one of the two spans is reversed; reversing both gives an
    // upright copy.
    const bool mirrorX = (dx1 < dx0) != (sx1 < sx0);
    const bool mirrorY = (dy1 < dy0) != (sy1 < sy0);
    // A reversed span [a, b) with b < a covers the pixels a down to b + 1.
    const int64_t dLeft = dx1 < dx0 ? dx1 + 1 : dx0, dTop = dy1 < dy0 ? dy1 + 1 : dy0;
    const int64_t dWidth = std::abs(dx1 - dx0), dHeight = std::abs(dy1 - dy0);
    const int64_t sLeft = sx1 < sx0 ? sx1 + 1 : sx0, sTop = sy1 < sy0 ? sy1 + 1 : sy0;
    const int64_t sWidth = std::abs(sx1 - sx0), sHeight = std::abs(sy1 - sy0);
    // An empty span on either side draws nothing.
    if (dWidth == 0 || dHeight == 0 || sWidth == 0 || sHeight == 0) return;
    // Only the part of the destination on the target is walked.
    const int64_t iFrom = std::max<int64_t>(0, -dLeft), iTo = std::min<int64_t>(dWidth, dc.TargetWidth() - dLeft);
    const int64_t jFrom = std::max<int64_t>(0, -dTop), jTo = std::min<int64_t>(dHeight, dc.TargetHeight() - dTop);
    if (iFrom >= iTo || jFrom >= jTo) return;
    // Only HALFTONE box-filters, and only on axes that shrink; every other mode takes the nearest
    // pixel.
    const bool box = mode == HALFTONE;
    const auto columns = Taps(dWidth, sLeft, sWidth, mirrorX, box);
    const auto rows = Taps(dHeight, sTop, sHeight, mirrorY, box);
    for (int64_t j = jFrom; j < jTo; ++j) {
        for (int64_t i = iFrom; i < iTo; ++i) {
            double sum[3] = {0, 0, 0};
            double weight = 0;
            for (const Tap& r : rows[static_cast<size_t>(j)]) {
                for (const Tap& c : columns[static_cast<size_t>(i)]) {
                    COLORREF colour;
                    // Taps the sampler cannot read add no weight, so at the source's edge the
                    // remaining taps are renormalised by the division by weight below.
                    if (!source(c.index, r.index, colour)) continue;
                    const double w = r.weight * c.weight;
                    sum[0] += w * GetRValue(colour);
                    sum[1] += w * GetGValue(colour);
                    sum[2] += w * GetBValue(colour);
                    weight += w;
                }
            }
            if (weight <= 0) continue;  // nothing of the source there: left as it was
            // Each channel is the weighted mean, rounded and clamped to 0..255.
            auto channel = [&](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v / weight), 0L, 255L)); };
            // The resampled colour is then combined with brush and target through rop, so a
            // non-copy operation is applied after resampling.
            dc.BlendTargetPublic(dLeft + i, dTop + j, RGB(channel(sum[0]), channel(sum[1]), channel(sum[2])), rop);
        }
    }
}

// The direct path of the blits: a plain copy (SRCCOPY) with one source
// pixel a destination pixel, neither side mirrored, into a target of B, G, R
// pixels, read straight from the source rows instead of pixel by pixel
// through a sampler. It writes exactly what StretchOnto writes for such a
// blit (the tests compare the two); false when the blit is not of that kind.
struct DirectSource {
    int64_t width = 0;      // pixels a row
    int bytesPerPixel = 0;  // 3 or 4 (B, G, R first), or 1: palette index
    const std::vector<RGBQUAD>* palette = nullptr;
};

template <class RowOf>
bool DirectStretch(CDC& dc, int64_t dx0, int64_t dy0, int64_t dx1, int64_t dy1, const DirectSource& source,
                   RowOf rowOf, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1, int mode, DWORD rop)
{
    // Only forward, non-empty spans on both sides with SRCCOPY qualify; reversed spans and other
    // operations go to StretchOnto.
    if (rop != SRCCOPY || dx1 <= dx0 || dy1 <= dy0 || sx1 <= sx0 || sy1 <= sy0) return false;
    const int64_t dWidth = dx1 - dx0, dHeight = dy1 - dy0, sWidth = sx1 - sx0, sHeight = sy1 - sy0;
    // HALFTONE box-filters any shrinking axis, which this path does not reproduce. When enlarging,
    // HALFTONE samples the nearest pixel in Taps too, so it stays here.
    if (mode == HALFTONE && (sWidth > dWidth || sHeight > dHeight)) return false;
    if (source.bytesPerPixel != 1 && source.bytesPerPixel != 3 && source.bytesPerPixel != 4) return false;
    if (source.bytesPerPixel == 1 && !source.palette) return false;
    CDC::DirectTarget target;
    // One-channel targets fall back, because this path writes B, G, R bytes.
    if (!dc.GetDirectTarget(target) || (target.channels != 3 && target.channels != 4)) return false;
    // The destination span is intersected with the writable rectangle. An empty intersection
    // counts as a completed blit that wrote nothing.
    const int64_t iFrom = std::max<int64_t>(0, target.writable.left - dx0);
    const int64_t iTo = std::min<int64_t>(dWidth, target.writable.right - dx0);
    const int64_t jFrom = std::max<int64_t>(0, target.writable.top - dy0);
    const int64_t jTo = std::min<int64_t>(dHeight, target.writable.bottom - dy0);
    if (iFrom >= iTo || jFrom >= jTo) return true;
    // The nearest source column of each destination column (its centre),
    // -1 where the source has no pixel.
    std::vector<int64_t> columns(static_cast<size_t>(iTo - iFrom));
    for (int64_t i = iFrom; i < iTo; ++i) {
        // This is the same centre formula as the nearest case in Taps; with sWidth 2, dWidth 3 and
        // sx0 0, the columns are 0, 1, 1.
        const int64_t x = sx0 + (2 * i + 1) * sWidth / (2 * dWidth);
        columns[static_cast<size_t>(i - iFrom)] = x >= 0 && x < source.width ? x : -1;
    }
    // With equal widths, column i maps to sx0 + i, since (2i+1) s / 2s rounds down to i, so the
    // row is one contiguous run of source bytes.
    const bool rowCopy = sWidth == dWidth && source.bytesPerPixel == 3 && target.channels == 3;
    // One to one from 24-bit rows into a window surface of 32-bit pixels.
    const bool rowSpread = sWidth == dWidth && source.bytesPerPixel == 3 && target.channels == 4;
    const int out = target.channels;
    for (int64_t j = jFrom; j < jTo; ++j) {
        // The row is chosen by the same centre formula. rowOf returns null for rows the source
        // lacks, and those destination rows are left untouched, as in StretchOnto.
        const unsigned char* from = rowOf(sy0 + (2 * j + 1) * sHeight / (2 * dHeight));
        if (!from) continue;
        unsigned char* to = target.data + static_cast<size_t>(dy0 + j) * static_cast<size_t>(target.rowBytes);
        if (rowCopy || rowSpread) {
            // One to one: the readable columns are one run.
            int64_t a = iFrom, b = iTo;
            while (a < b && columns[static_cast<size_t>(a - iFrom)] < 0) ++a;
            while (b > a && columns[static_cast<size_t>(b - 1 - iFrom)] < 0) --b;
            // Source columns rise with i, so unreadable ones (-1) sit only at the two ends, and
            // trimming them leaves one run; nothing is written when no column is readable.
            if (a >= b) continue;
            // The run starts at the first readable column: 3 bytes a source pixel, and 3 or 4
            // bytes a target pixel at dx0 + a.
            const unsigned char* first = from + static_cast<size_t>(columns[static_cast<size_t>(a - iFrom)]) * 3;
            if (rowCopy)
                std::memcpy(to + static_cast<size_t>(dx0 + a) * 3, first, static_cast<size_t>(b - a) * 3);
            else
                CopyBgrToBgrx(first, to + static_cast<size_t>(dx0 + a) * 4, static_cast<size_t>(b - a));
            continue;
        }
        for (int64_t i = iFrom; i < iTo; ++i) {
            const int64_t x = columns[static_cast<size_t>(i - iFrom)];
            if (x < 0) continue;
            unsigned char* p = to + static_cast<size_t>(dx0 + i) * out;
            if (source.bytesPerPixel == 1) {
                // An 8-bit index beyond the palette gives black, matching DibReader::Read.
                const unsigned index = from[x];
                if (index < source.palette->size()) {
                    const RGBQUAD& q = (*source.palette)[index];
                    p[0] = q.rgbBlue;
                    p[1] = q.rgbGreen;
                    p[2] = q.rgbRed;
                } else {
                    p[0] = p[1] = p[2] = 0;
                }
            } else {
                // 3- and 4-byte sources both copy their first three bytes, B, G, R; in this
                // per-pixel loop a fourth target byte is not written.
                const unsigned char* s = from + static_cast<size_t>(x) * source.bytesPerPixel;
                p[0] = s[0];
                p[1] = s[1];
                p[2] = s[2];
            }
        }
    }
    // The result is true even when some columns or rows had no source; those pixels keep their old
    // value.
    return true;
}

// The direct path for a blit from another context's target.
bool DirectBlit(CDC& dc, int64_t dx0, int64_t dy0, int64_t dx1, int64_t dy1, const CDC& from, int64_t sx0,
                int64_t sy0, int64_t sx1, int64_t sy1, int mode, DWORD rop)
{
    CDC::DirectTarget source;
    // One-channel sources fall back to the sampler: no palette is given here, and DirectStretch
    // declines one byte a pixel without one.
    if (!from.GetDirectTarget(source) || (source.channels != 3 && source.channels != 4)) return false;
    DirectSource s;
    s.width = source.width;
    s.bytesPerPixel = source.channels;
    // Rows outside the source context yield null, so DirectStretch skips them. The lambda refers
    // to source and is used only during this call.
    const auto rowOf = [&source](int64_t y) -> const unsigned char* {
        if (y < 0 || y >= source.height) return nullptr;
        return source.data + static_cast<size_t>(y) * static_cast<size_t>(source.rowBytes);
    };
    return DirectStretch(dc, dx0, dy0, dx1, dy1, s, rowOf, sx0, sy0, sx1, sy1, mode, rop);
}

}  // namespace win

bool CDC::PatBlt(int x, int y, int width, int height, DWORD rop)
{
    // The rectangle is mapped to target pixels and ordered, so a negative width or height still
    // fills. Each pixel goes through BlendTarget with a source of 0; BitBlt sends here only
    // operations whose result does not depend on the source.
    Record("PatBlt", {x, y, width, height, rop});
    int64_t x0 = TargetX(x), x1 = TargetX(int64_t{x} + width), y0 = TargetY(y), y1 = TargetY(int64_t{y} + height);
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    for (int64_t j = std::max<int64_t>(0, y0); j < std::min<int64_t>(m_pixels.height, y1); ++j)
        for (int64_t i = std::max<int64_t>(0, x0); i < std::min<int64_t>(m_pixels.width, x1); ++i) BlendTarget(i, j, 0, rop);
    return true;
}

bool CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xs, int ys, DWORD rop)
{
    Record("BitBlt", {x, y, width, height, xs, ys, rop});
    const unsigned index = (rop >> 16) & 0xFF;
    // (index >> 2) & 0x33 lines up the minterms with s on (bits 2, 3, 6, 7) against those with s
    // off (bits 0, 1, 4, 5); if they match, the result ignores the source. For PATCOPY 0xF0 both
    // give 0x30, so it goes to PatBlt; for SRCCOPY 0xCC they give 0x33 and 0x00.
    const bool needsSource = ((index >> 2) & 0x33) != (index & 0x33);
    if (!needsSource) return PatBlt(x, y, width, height, rop);
    if (!source) return false;
    // Pixel for pixel: the destination size in device pixels, taken from the
    // source in its own device pixels.
    const int64_t dx0 = TargetX(x), dy0 = TargetY(y);
    const int64_t sx0 = source->TargetX(xs), sy0 = source->TargetY(ys);
    // The absolute sizes make the copy run rightward and downward from the mapped origin, at equal
    // size on both sides, so a flipped mapping never mirrors a BitBlt.
    const int64_t w = std::abs(TargetX(int64_t{x} + width) - dx0), h = std::abs(TargetY(int64_t{y} + height) - dy0);
    // COLORONCOLOR is used whatever the context's stretch mode; with equal sizes every mode
    // samples one to one anyway.
    if (win::DirectBlit(*this, dx0, dy0, dx0 + w, dy0 + h, *source, sx0, sy0, sx0 + w, sy0 + h, COLORONCOLOR, rop))
        return true;
    const Sampler read = [source](int64_t sx, int64_t sy, COLORREF& c) { return source->ReadTarget(sx, sy, c); };
    win::StretchOnto(*this, dx0, dy0, dx0 + w, dy0 + h, read, sx0, sy0, sx0 + w, sy0 + h, COLORONCOLOR, rop);
    return true;
}

bool CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int xs, int ys, int ws, int hs, DWORD rop)
{
    // Unlike BitBlt, the mapped corners are passed as they are, so a reversed extent on either
    // side mirrors the picture through StretchOnto; the direct path declines reversed spans.
    Record("StretchBlt", {x, y, width, height, xs, ys, ws, hs, rop});
    // A null source fails even for operations that ignore the source.
    if (!source) return false;
    if (win::DirectBlit(*this, TargetX(x), TargetY(y), TargetX(int64_t{x} + width), TargetY(int64_t{y} + height), *source,
                        source->TargetX(xs), source->TargetY(ys), source->TargetX(int64_t{xs} + ws),
                        source->TargetY(int64_t{ys} + hs), m_stretchMode, rop))
        return true;
    const Sampler read = [source](int64_t sx, int64_t sy, COLORREF& c) { return source->ReadTarget(sx, sy, c); };
    win::StretchOnto(*this, TargetX(x), TargetY(y), TargetX(int64_t{x} + width), TargetY(int64_t{y} + height), read,
                     source->TargetX(xs), source->TargetY(ys), source->TargetX(int64_t{xs} + ws),
                     source->TargetY(int64_t{ys} + hs), m_stretchMode, rop);
    return true;
}

// ---- device-independent bitmaps ----------------------------------------------------------

namespace {

// A DIB's pixels read through its header: orientation, depth and palette.
struct DibReader {
    const unsigned char* bits = nullptr;
    int64_t width = 0;
    int64_t height = 0;  // rows present
    int64_t rowBytes = 0;
    int bitCount = 0;
    bool topDown = false;
    int64_t firstScan = 0;  // DIB row of the first row in `bits`
    std::vector<RGBQUAD> palette;

    // Pixel x of DIB row `scan` (numbered in the DIB's own direction).
    bool Read(int64_t x, int64_t scan, COLORREF& colour) const
    {
        // row indexes the bytes present; scans before firstScan or past the supplied lines read as
        // missing.
        const int64_t row = scan - firstScan;
        if (x < 0 || x >= width || row < 0 || row >= height) return false;
        const unsigned char* line = bits + row * rowBytes;
        unsigned index = 0;
        switch (bitCount) {
        case 32:
        case 24: {
            const unsigned char* p = line + x * (bitCount / 8);
            colour = RGB(p[2], p[1], p[0]);
            return true;
        }
        case 8: index = line[x]; break;
        // 4-bit pixels take the high nibble first, so x 5 is the low nibble of byte 2. 1-bit
        // pixels take the top bit first, so x 10 is bit 5 of byte 1.
        case 4: index = (line[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF; break;
        case 1: index = (line[x / 8] >> (7 - x % 8)) & 1; break;
        default: return false;
        }
        // An index past the palette reads as black but still counts as a pixel.
        if (index >= palette.size()) {
            colour = 0;
            return true;
        }
        const RGBQUAD& q = palette[index];
        colour = RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
        return true;
    }
};

// Validates the header and fills r; on failure it logs under the caller's name and returns false.
// Only uncompressed single-plane DIBs of 1, 4, 8, 24 or 32 bits, with positive width and non-zero
// height, pass.
bool MakeReader(const BITMAPINFO* info, const void* bits, const char* caller, DibReader& r)
{
    if (!info || !bits) {
        Logger::log("ERROR %s no header or no bits", 1, caller);
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bc = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || (bc != 1 && bc != 4 && bc != 8 && bc != 24 && bc != 32)) {
        Logger::log("ERROR %s unsupported DIB header (%d x %d, %d bits, compression %u)", 1, caller,
                    static_cast<int>(h.biWidth), static_cast<int>(h.biHeight), bc, h.biCompression);
        return false;
    }
    r.bits = static_cast<const unsigned char*>(bits);
    r.width = h.biWidth;
    // A negative biHeight marks a top-down DIB; height is its magnitude.
    r.height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    r.rowBytes = DibRowBytes(h.biWidth, bc);
    r.bitCount = bc;
    r.topDown = h.biHeight < 0;
    if (bc <= 8) {
        // A biClrUsed of 0 means the full 2^bitCount entries, and a larger value is capped there,
        // so an 8-bit DIB never copies more than 256 entries.
        const size_t colours = h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t{1} << bc) : size_t{1} << bc;
        r.palette.assign(info->bmiColors, info->bmiColors + colours);
    }
    return true;
}

// 8-, 24- and 32-bit DIBs take the blits' direct path, row by row.
bool HasDirectRows(const DibReader& reader)
{
    // 1- and 4-bit rows pack several pixels into a byte, which DirectStretch cannot index, so they
    // go through DibReader::Read.
    return reader.bitCount == 8 || reader.bitCount == 24 || reader.bitCount == 32;
}

win::DirectSource DirectSourceOf(const DibReader& reader)
{
    win::DirectSource direct;
    direct.width = reader.width;
    // 8 bits gives bytesPerPixel 1, read through the palette. The pointer refers into reader,
    // which must outlive the blit.
    direct.bytesPerPixel = reader.bitCount / 8;
    direct.palette = &reader.palette;
    return direct;
}

// Upright row y (0 at the top) of a picture fullHeight rows tall, or null
// where the DIB holds no such scan line.
auto DirectRowsOf(const DibReader& reader, int64_t fullHeight)
{
    // Captures reader by reference, so the returned function is valid only while reader lives, as
    // it does in the callers below.
    return [&reader, fullHeight](int64_t y) -> const unsigned char* {
        if (y < 0 || y >= fullHeight) return nullptr;
        // Example: for a bottom-up DIB with fullHeight 100 and firstScan 0, upright row 0 is DIB
        // scan 99, the last row in bits.
        const int64_t row = (reader.topDown ? y : fullHeight - 1 - y) - reader.firstScan;
        if (row < 0 || row >= reader.height) return nullptr;
        return reader.bits + row * reader.rowBytes;
    };
}

}  // namespace

// Returns the magnitude of the source height once drawing is done, and 0 when the context or DIB
// is unusable. The colour-usage argument is not read; palette entries are taken as RGBQUAD
// colours.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD rop)
{
    if (!dc) return 0;
    DibReader reader;
    if (!MakeReader(info, bits, "StretchDIBits", reader)) return 0;
    const int64_t fullHeight = reader.height;
    // Upright rows (0 at the top) of the source rectangle: a bottom-up DIB
    // counts its y from the lower edge.
    const int64_t sy0 = reader.topDown ? ySrc : fullHeight - ySrc - srcHeight;
    const int64_t sy1 = reader.topDown ? int64_t{ySrc} + srcHeight : fullHeight - ySrc;
    if (HasDirectRows(reader)) {
        const win::DirectSource direct = DirectSourceOf(reader);
        const auto rowOf = DirectRowsOf(reader, fullHeight);
        // Destination corners go through the context's mapping, while source coordinates are DIB
        // pixels used as given.
        if (win::DirectStretch(*dc, dc->TargetX(xDest), dc->TargetY(yDest), dc->TargetX(int64_t{xDest} + destWidth),
                               dc->TargetY(int64_t{yDest} + destHeight), direct, rowOf, xSrc, sy0,
                               int64_t{xSrc} + srcWidth, sy1, dc->GetStretchBltMode(), rop))
            return std::abs(srcHeight);
    }
    // The fallback sampler turns an upright row back into the DIB's own scan numbering before
    // reading.
    const Sampler read = [&reader, fullHeight](int64_t x, int64_t y, COLORREF& c) {
        if (y < 0 || y >= fullHeight) return false;
        return reader.Read(x, reader.topDown ? y : fullHeight - 1 - y, c);
    };
    win::StretchOnto(*dc, dc->TargetX(xDest), dc->TargetY(yDest), dc->TargetX(int64_t{xDest} + destWidth),
                     dc->TargetY(int64_t{yDest} + destHeight), read, xSrc, sy0, int64_t{xSrc} + srcWidth, sy1,
                     dc->GetStretchBltMode(), rop);
    return std::abs(srcHeight);
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT)
{
    if (!dc) return 0;
    DibReader reader;
    if (!MakeReader(info, bits, "SetDIBitsToDevice", reader)) return 0;
    // `bits` holds only the given scan lines; the header's height is the
    // whole picture's.
    const int64_t fullHeight = reader.height;
    // Only min(scanLines, fullHeight) lines are read from bits, starting at DIB scan startScan.
    // Other scans read as missing and leave the target untouched.
    reader.height = std::min<int64_t>(scanLines, fullHeight);
    reader.firstScan = startScan;
    const int64_t x0 = dc->TargetX(xDest), y0 = dc->TargetY(yDest);
    if (HasDirectRows(reader)) {
        // A one-to-one copy takes the blits' direct path, row by row.
        const win::DirectSource direct = DirectSourceOf(reader);
        const auto rowOf = DirectRowsOf(reader, fullHeight);
        // This is the same upright conversion as in StretchDIBits, with the drawn height as the
        // source height. The copy is one to one with SRCCOPY, whatever the context's stretch mode.
        const int64_t sy0 = reader.topDown ? ySrc : fullHeight - ySrc - static_cast<int64_t>(height);
        if (win::DirectStretch(*dc, x0, y0, x0 + static_cast<int64_t>(width), y0 + static_cast<int64_t>(height),
                               direct, rowOf, xSrc, sy0, int64_t{xSrc} + static_cast<int64_t>(width),
                               sy0 + static_cast<int64_t>(height), COLORONCOLOR, SRCCOPY))
            return static_cast<int>(reader.height);
    }
    for (int64_t j = 0; j < static_cast<int64_t>(height); ++j) {
        // DIB row shown on destination row j.
        const int64_t scan = reader.topDown ? ySrc + j : int64_t{ySrc} + static_cast<int64_t>(height) - 1 - j;
        if (scan < 0 || scan >= fullHeight) continue;
        for (int64_t i = 0; i < static_cast<int64_t>(width); ++i) {
            COLORREF c;
            // Pixels off the target are left to BlendTarget, which returns when PixelAddress gives
            // no address.
            if (reader.Read(xSrc + i, scan, c)) dc->BlendTargetPublic(x0 + i, y0 + j, c, SRCCOPY);
        }
    }
    return static_cast<int>(reader.height);
}

// ---- bitmaps ------------------------------------------------------------------------------

namespace {

// A bitmap's pixels: top-down rows of 1, 3 or 4 bytes a pixel can be a
// drawing target; bottom-up and 1- or 4-bit DIB sections are storage only.
struct BitmapStore {
    int64_t width = 0;
    int64_t height = 0;
    int bitCount = 32;
    int64_t rowBytes = 0;
    bool bottomUp = false;
    // Shared with each context the bitmap was attached to, and with DrawBitmap while it draws;
    // CreateDIBSection hands out a pointer into it.
    std::shared_ptr<std::vector<unsigned char>> bytes;
    std::vector<RGBQUAD> palette;
    // The CBitmap that took the handle by Attach, if any; Attach allows only one.
    CBitmap* attached = nullptr;
    // A wrapper that FromHandle made for a handle with no attached CBitmap, owned by the store.
    std::unique_ptr<CBitmap> wrapper;
};

// Guards the map, g_nextBitmap, and each store's attached and wrapper links.
std::mutex g_bitmapLock;
std::map<uintptr_t, std::unique_ptr<BitmapStore>>& Bitmaps()
{
    // The map is created on first use and never destroyed, so calls made while other statics are
    // being destroyed still find it.
    static auto* bitmaps = new std::map<uintptr_t, std::unique_ptr<BitmapStore>>();
    return *bitmaps;
}
// The next handle key. Keys rise by 4 and are never reused, so a stale handle never finds a newer
// bitmap.
uintptr_t g_nextBitmap = 0x90000;

// Callers must hold g_bitmapLock. A handle that is not in the map, null included, yields null.
BitmapStore* FindStore(HBITMAP bitmap)
{
    auto it = Bitmaps().find(reinterpret_cast<uintptr_t>(bitmap));
    return it == Bitmaps().end() ? nullptr : it->second.get();
}

// Takes the lock itself, so callers must not hold it.
HBITMAP AddStore(std::unique_ptr<BitmapStore> store)
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    const uintptr_t key = g_nextBitmap;
    g_nextBitmap += 4;
    Bitmaps().emplace(key, std::move(store));
    return reinterpret_cast<HBITMAP>(key);
}

std::unique_ptr<BitmapStore> NewStore(int64_t width, int64_t height, int bitCount, bool bottomUp)
{
    auto store = std::make_unique<BitmapStore>();
    store->width = width;
    store->height = height;
    store->bitCount = bitCount;
    store->rowBytes = DibRowBytes(width, bitCount);
    store->bottomUp = bottomUp;
    // Pixels start zeroed; the allocation may throw std::bad_alloc.
    store->bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(store->rowBytes * height), 0);
    return store;
}

}  // namespace

void CDC::BlendTargetPublic(int64_t x, int64_t y, COLORREF source, DWORD rop)
{
    BlendTarget(x, y, source, rop);
}

// The other context is not read. This context becomes a memory context with no bitmap selected,
// ready for SelectObject.
bool CDC::CreateCompatibleDC(CDC*)
{
    Detach();
    m_memory = true;
    m_bitmap = nullptr;
    return true;
}

// Returns the previously selected bitmap (null the first time), or null on failure, in which case
// the old selection stays in place.
CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    if (!bitmap || !bitmap->m_hObject) return nullptr;
    if (!m_memory) {
        Logger::log("ERROR CDC::SelectObject a bitmap goes only into a memory context", 1);
        return nullptr;
    }
    // Fails for bottom-up stores and for 1- and 4-bit stores, which AttachBitmap does not draw
    // into.
    if (!win::AttachBitmap(*this, bitmap->m_hObject)) return nullptr;
    Record("SelectObject", {bitmap->GetSize().cx, bitmap->GetSize().cy}, "CBitmap");
    return std::exchange(m_bitmap, bitmap);
}

// *bits is cleared first, so every failure leaves it null. A positive biHeight makes a bottom-up
// section, which holds pixels and can be drawn by DrawBitmap but cannot be selected into a
// context.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD)
{
    if (bits) *bits = nullptr;
    if (!info) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bc = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || (bc != 1 && bc != 4 && bc != 8 && bc != 24 && bc != 32)) {
        Logger::log("ERROR CreateDIBSection unsupported header", 1);
        return nullptr;
    }
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
    std::unique_ptr<BitmapStore> store;
    try {
        store = NewStore(h.biWidth, height, bc, h.biHeight > 0);
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR CreateDIBSection %d x %d is too large", 1, static_cast<int>(h.biWidth), static_cast<int>(height));
        return nullptr;
    }
    if (bc <= 8) {
        const size_t colours = h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t{1} << bc) : size_t{1} << bc;
        store->palette.assign(info->bmiColors, info->bmiColors + colours);
    }
    // The buffer's address is taken before the store moves into the map; moving the unique_ptr
    // does not move the pixels.
    void* data = store->bytes->data();
    const HBITMAP handle = AddStore(std::move(store));
    if (bits) *bits = data;
    return handle;
}

// Removes the store under the lock, then unlinks its CBitmap objects outside it. Unknown or
// already deleted handles return FALSE.
BOOL DeleteObject(HBITMAP bitmap)
{
    std::unique_ptr<BitmapStore> dying;
    {
        std::lock_guard<std::mutex> guard(g_bitmapLock);
        auto it = Bitmaps().find(reinterpret_cast<uintptr_t>(bitmap));
        if (it == Bitmaps().end()) return FALSE;
        dying = std::move(it->second);
        Bitmaps().erase(it);
    }
    // A context that still has the bitmap selected keeps its pixels alive.
    if (dying->attached) dying->attached->m_hObject = nullptr;
    // With m_hObject cleared, a later destructor or DeleteObject on these CBitmap objects returns
    // FALSE instead of deleting again.
    if (dying->wrapper) dying->wrapper->m_hObject = nullptr;
    static std::vector<std::unique_ptr<CBitmap>> retired;  // wrappers callers may still hold
    // Moving the wrapper here keeps it alive after dying is destroyed at return; its handle is
    // already null, so nothing is deleted twice.
    if (dying->wrapper) retired.push_back(std::move(dying->wrapper));
    return TRUE;
}

CBitmap::~CBitmap()
{
    // Destroying a CBitmap deletes the bitmap it holds; call Detach first to keep the handle
    // alive.
    DeleteObject();
}

// Returns the attached CBitmap if there is one; otherwise it returns one wrapper per store, made
// on the first call and returned again afterwards. Unknown handles give null.
CBitmap* CBitmap::FromHandle(HBITMAP bitmap)
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    BitmapStore* store = FindStore(bitmap);
    if (!store) return nullptr;
    if (store->attached) return store->attached;
    if (!store->wrapper) {
        store->wrapper = std::make_unique<CBitmap>();
        store->wrapper->m_hObject = bitmap;
        store->wrapper->m_created = true;
    }
    return store->wrapper.get();
}

BOOL CBitmap::Attach(HBITMAP bitmap)
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    BitmapStore* store = FindStore(bitmap);
    // Fails when this object already holds a handle, the handle is unknown, or another CBitmap has
    // attached it.
    if (m_hObject || !store || store->attached) return FALSE;
    store->attached = this;
    m_hObject = bitmap;
    m_created = true;
    return TRUE;
}

HBITMAP CBitmap::Detach()
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    // Only the store's link to this object is cleared; the store stays in the map, and the caller
    // now owns the handle.
    if (BitmapStore* store = FindStore(m_hObject)) {
        if (store->attached == this) store->attached = nullptr;
    }
    m_created = false;
    return std::exchange(m_hObject, nullptr);
}

BOOL CBitmap::DeleteObject()
{
    if (!m_hObject) return FALSE;
    // Detaching first releases the lock and clears m_hObject before ::DeleteObject takes the lock
    // again.
    const HBITMAP handle = Detach();
    return ::DeleteObject(handle);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height)
{
    // Makes a zeroed top-down 32-bit store; the context argument is not read.
    if (m_hObject || width <= 0 || height <= 0) return FALSE;
    std::unique_ptr<BitmapStore> store;
    try {
        store = NewStore(width, height, 32, false);
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR CBitmap::CreateCompatibleBitmap %d x %d is too large", 1, width, height);
        return FALSE;
    }
    return Attach(AddStore(std::move(store)));
}

BOOL CBitmap::CreateFromImage(const Image& image)
{
    // Only interleaved 8-bit images with 1 or 3 channels are accepted. One channel becomes an
    // 8-bit bitmap with a 256-step grey palette, and three become a 24-bit bitmap whose bytes are
    // copied as they are.
    if (m_hObject || !image.GetData() || image.GetDataType() != IMG_UINT8 || !image.IsInterleaved() ||
        (image.GetChannels() != 1 && image.GetChannels() != 3))
        return FALSE;
    auto store = NewStore(image.GetWidth(), image.GetHeight(), image.GetChannels() * 8, false);
    if (image.GetChannels() == 1) {
        for (int i = 0; i < 256; ++i) {
            const BYTE v = static_cast<BYTE>(i);
            store->palette.push_back(RGBQUAD{v, v, v, 0});
        }
    }
    // Rows are copied one at a time because the image's row stride and the store's rowBytes can
    // differ; only width times channels bytes of each row are copied.
    const size_t rowCopy = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetChannels());
    for (int y = 0; y < image.GetHeight(); ++y)
        std::memcpy(store->bytes->data() + static_cast<size_t>(y) * static_cast<size_t>(store->rowBytes),
                    image.GetData() + static_cast<size_t>(y) * static_cast<size_t>(image.GetRowByte()), rowCopy);
    return Attach(AddStore(std::move(store)));
}

// Builds the bitmap from the image registered under resourceId; a missing resource is logged and
// fails.
BOOL CBitmap::LoadBitmap(UINT resourceId)
{
    const Image* picture = win::Resources::FindBitmap(resourceId);
    if (!picture) {
        Logger::log("ERROR CBitmap::LoadBitmap no bitmap resource %u", 1, resourceId);
        return FALSE;
    }
    return CreateFromImage(*picture);
}

int CBitmap::GetBitmap(BITMAP* out) const
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    BitmapStore* store = FindStore(m_hObject);
    // bmBits points into the store's buffer. The result is sizeof(BITMAP), or 0 when there is no
    // handle or no output.
    if (!store || !out) return 0;
    *out = BITMAP{0, static_cast<LONG>(store->width), static_cast<LONG>(store->height),
                  static_cast<LONG>(store->rowBytes), 1, static_cast<WORD>(store->bitCount), store->bytes->data()};
    return static_cast<int>(sizeof(BITMAP));
}

SIZE CBitmap::GetSize() const
{
    BITMAP b{};
    // An unknown or deleted handle reports a size of 0 by 0.
    if (!GetBitmap(&b)) return SIZE{0, 0};
    return SIZE{b.bmWidth, b.bmHeight};
}

namespace win {

// Copies the store's fields under the lock and attaches the shared buffer to the context outside
// it, so the context holds the pixels independently of the handle.
bool AttachBitmap(CDC& dc, HBITMAP bitmap)
{
    std::shared_ptr<std::vector<unsigned char>> bytes;
    int64_t width = 0, height = 0, rowBytes = 0;
    int bitCount = 0;
    bool bottomUp = false;
    {
        std::lock_guard<std::mutex> guard(g_bitmapLock);
        BitmapStore* store = FindStore(bitmap);
        if (!store) return false;
        bytes = store->bytes;
        width = store->width;
        height = store->height;
        rowBytes = store->rowBytes;
        bitCount = store->bitCount;
        bottomUp = store->bottomUp;
    }
    if (bottomUp || (bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        Logger::log("ERROR AttachBitmap only top-down bitmaps of 8, 24 or 32 bits are drawn into", 1);
        return false;
    }
    unsigned char* data = bytes->data();
    // The channel count is bitCount / 8, which is 1, 3 or 4.
    return dc.AttachPixels(bytes, data, static_cast<int>(width), static_cast<int>(height), static_cast<int>(rowBytes),
                           bitCount / 8);
}

// Draws the bitmap one to one at (x, y) with SRCCOPY, whatever its orientation or depth. The
// palette is copied and keep holds the pixels, so drawing runs without the lock.
bool DrawBitmap(CDC& dc, HBITMAP bitmap, int x, int y)
{
    DibReader reader;
    std::shared_ptr<std::vector<unsigned char>> keep;
    {
        std::lock_guard<std::mutex> guard(g_bitmapLock);
        BitmapStore* store = FindStore(bitmap);
        if (!store) return false;
        keep = store->bytes;
        reader.bits = keep->data();
        reader.width = store->width;
        reader.height = store->height;
        reader.rowBytes = store->rowBytes;
        reader.bitCount = store->bitCount;
        reader.topDown = !store->bottomUp;
        reader.palette = store->palette;
    }
    // An 8-bit store without a palette reads as grey levels; otherwise every index would read as
    // black.
    if (reader.bitCount == 8 && reader.palette.empty()) {
        for (int i = 0; i < 256; ++i) reader.palette.push_back(RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0});
    }
    const int64_t x0 = dc.TargetX(x), y0 = dc.TargetY(y);
    for (int64_t j = 0; j < reader.height; ++j) {
        // Bottom-up stores are flipped, so DIB scan height-1 lands on the top row.
        const int64_t row = reader.topDown ? j : reader.height - 1 - j;
        for (int64_t i = 0; i < reader.width; ++i) {
            COLORREF c;
            if (reader.Read(i, row, c)) dc.BlendTargetPublic(x0 + i, y0 + j, c, SRCCOPY);
        }
    }
    return true;
}

// Accepts the same formats as CreateFromImage; three-channel images are read as B, G, R bytes.
bool DrawImage(CDC& dc, const Image& image, int x, int y)
{
    if (!image.GetData() || image.GetDataType() != IMG_UINT8 || !image.IsInterleaved() ||
        (image.GetChannels() != 1 && image.GetChannels() != 3))
        return false;
    const int64_t x0 = dc.TargetX(x), y0 = dc.TargetY(y);
    for (int j = 0; j < image.GetHeight(); ++j) {
        const unsigned char* row = image.GetData() + static_cast<size_t>(j) * static_cast<size_t>(image.GetRowByte());
        for (int i = 0; i < image.GetWidth(); ++i) {
            const unsigned char* p = row + static_cast<size_t>(i) * static_cast<size_t>(image.GetChannels());
            const COLORREF c = image.GetChannels() == 1 ? RGB(p[0], p[0], p[0]) : RGB(p[2], p[1], p[0]);
            dc.BlendTargetPublic(x0 + i, y0 + j, c, SRCCOPY);
        }
    }
    return true;
}

size_t LiveBitmapCount()
{
    std::lock_guard<std::mutex> guard(g_bitmapLock);
    return Bitmaps().size();
}

// Handles are gathered under the lock and deleted after it is released, because ::DeleteObject
// takes the same non-recursive mutex.
void DeleteAllBitmaps()
{
    std::vector<HBITMAP> all;
    {
        std::lock_guard<std::mutex> guard(g_bitmapLock);
        for (auto& [key, store] : Bitmaps()) all.push_back(reinterpret_cast<HBITMAP>(key));
    }
    for (HBITMAP h : all) ::DeleteObject(h);
}

}  // namespace win
