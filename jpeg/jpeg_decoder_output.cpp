// Output side of the JPEG decoder: blocks to samples (inverse transform or
// the one-eighth block mean), upsampling by replication and colour
// conversion into the image, one MCU row at a time.
#include "jpeg/jpeg_decoder.h"

#include "imaging/image.h"
#include "jpeg/jpeg_colour.h"
#include "jpeg/jpeg_idct.h"
#include "jpeg/jpeg_simd.h"
#include "jpeg/jpeg_tables.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// True when every AC coefficient of a natural-order block is zero.
inline bool OnlyDc(const int16_t* block)
{
    // Clears lane 0 (the DC, since _mm_set_epi16 lists lanes from the highest) in the first eight
    // coefficients, ORs in the other 56, and reports true only when all 16 bytes of the result
    // compare equal to zero (movemask 0xFFFF).
    const __m128i* p = reinterpret_cast<const __m128i*>(block);
    __m128i acc = _mm_and_si128(_mm_loadu_si128(p), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int i = 1; i < 8; ++i) acc = _mm_or_si128(acc, _mm_loadu_si128(p + i));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) == 0xFFFF;
}

void FillBlock(uint8_t* out, size_t stride, uint8_t value)
{
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, value, 8);
}

// Replicates each sample `ratio` times across.
void ExpandRow(const uint8_t* src, uint8_t* dst, int width, int ratio)
{
    // For ratio 2, each source sample fills a pair of outputs, and an odd last column takes one
    // sample: width 5 writes 0-1 and 2-3 from src[0] and src[1], then 4 from src[2].
    if (ratio == 2) {
        int x = 0;
        for (; x + 1 < width; x += 2) dst[x] = dst[x + 1] = src[x >> 1];
        if (x < width) dst[x] = src[x >> 1];
        return;
    }
    // Any other ratio maps each output column to column x / ratio: with ratio 3, x = 4 reads
    // src[1].
    for (int x = 0; x < width; ++x) dst[x] = src[x / ratio];
}

}  // namespace

void JpegDecoder::TransformBlock(const Component& c, const int16_t* block, int last, uint8_t* out)
{
    // A block with no AC coefficients gives a flat 8x8 block of its dequantised DC, so the full
    // inverse transform is skipped.
    if (last == 0)
        FillBlock(out, c.rowStride, IdctDcValue(block[0], c.quant[0]));
    else if (JpegSimdLevel() == JpegSimd::kScalar)
        IdctIslowScalar(block, c.quant, out, static_cast<ptrdiff_t>(c.rowStride));
    else
        IdctIslowSse2(block, c.quant, out, static_cast<ptrdiff_t>(c.rowStride));
}

void JpegDecoder::TransformBlockRow(const Component& c, const int16_t* blocks, const uint8_t* hasAc, int count,
                                    uint8_t* out, bool zigzag)
{
    const bool pairs = JpegSimdLevel() == JpegSimd::kAvx2;
    auto withAc = [&](int bx) { return hasAc ? hasAc[bx] != 0 : !OnlyDc(blocks + static_cast<size_t>(bx) * 64); };
    // Whether a block has AC is worked out once and passed on through `next`, so OnlyDc runs at
    // most once per block.
    bool current = count > 0 && withAc(0);
    for (int bx = 0; bx < count;) {
        const int16_t* block = blocks + static_cast<size_t>(bx) * 64;
        const bool next = bx + 1 < count && withAc(bx + 1);
#if defined(__x86_64__)
        // Two neighbouring blocks go through the AVX2 pair transform only when both have AC. After
        // the pair, `current` is recomputed, because `next` described the second block of the
        // pair.
        if (pairs && current && next) {
            if (zigzag)
                IdctIslowAvx2PairZigzag(block, c.quantZigzag, out + bx * 8, static_cast<ptrdiff_t>(c.rowStride));
            else
                IdctIslowAvx2Pair(block, c.quant, out + bx * 8, static_cast<ptrdiff_t>(c.rowStride));
            bx += 2;
            current = bx < count && withAc(bx);
            continue;
        }
#endif
        // The single-block transforms take natural order, so a zigzag block with AC is reordered
        // first. A DC-only block needs no reorder, because the DC sits at position 0 in both
        // orders.
        if (current && zigzag) {
            alignas(16) int16_t natural[64];
            for (int k = 0; k < 64; ++k) natural[kZigzagToNatural[k]] = block[k];
            TransformBlock(c, natural, 63, out + bx * 8);
        } else {
            TransformBlock(c, block, current ? 63 : 0, out + bx * 8);
        }
        ++bx;
        current = next;
    }
}

void JpegDecoder::TransformMcuRowFromCoefficients(int mcuRow)
{
    const size_t perBlock = static_cast<size_t>(CoefsPerBlock());
    const int bs = BlockSize();
    for (int i = 0; i < m_componentCount; ++i) {
        Component& c = m_comp[i];
        for (int by = 0; by < c.v; ++by) {
            // The plane's block row holding row `by` of this MCU row: with v = 2, MCU row 3 and by
            // = 1, it is block row 7.
            const size_t blockRow = static_cast<size_t>(mcuRow) * c.v + by;
            const int16_t* block = c.coefs.Data() + blockRow * c.blocksAcross * perBlock;
            uint8_t* out = c.rows.data() + static_cast<size_t>(by * bs) * c.rowStride;
            if (!m_oneEighth) {
                // The planes of a progressive file are in zigzag order, so m_progressive selects
                // the zigzag transform.
                TransformBlockRow(c, block, nullptr, c.blocksAcross, out, m_progressive);
                continue;
            }
            // At one-eighth scale, each block's dequantised DC becomes its one output sample.
            for (int bx = 0; bx < c.blocksAcross; ++bx, block += perBlock, out += bs)
                *out = IdctDcValue(block[0], c.quant[0]);
        }
    }
}

void JpegDecoder::EmitMcuRow(Image* image, int mcuRow)
{
    const int bs = BlockSize();
    // An MCU row covers vMax blocks of bs rows, so 16 rows when vMax = 2 at full scale. The last
    // MCU row is clipped to the output height.
    const int rowsPerMcu = m_vMax * bs;
    const int y0 = mcuRow * rowsPerMcu;
    const int rows = std::min(rowsPerMcu, OutputHeight() - y0);
    const int width = OutputWidth();
    const size_t rowBytes = static_cast<size_t>(image->GetRowByte());
    uint8_t* dst = image->GetData() + static_cast<size_t>(y0) * rowBytes;

    for (int r = 0; r < rows; ++r, dst += rowBytes) {
        const uint8_t* src[3];
        for (int i = 0; i < m_componentCount; ++i) {
            Component& c = m_comp[i];
            // Vertical upsampling by replication: output row r reads component row r / vRatio, so
            // with vRatio 2 rows 0 and 1 both read row 0.
            src[i] = c.rows.data() + static_cast<size_t>(r / c.vRatio) * c.rowStride;
        }
        if (m_componentCount == 1) {
            std::memcpy(dst, src[0], static_cast<size_t>(width));
            continue;
        }
        // This conversion doubles Cb and Cr across by itself, so these rows skip ExpandRow.
        const bool halfChroma = !m_rgb && m_comp[0].hRatio == 1 && m_comp[1].hRatio == 2 && m_comp[2].hRatio == 2;
        if (halfChroma) {
            ConvertRowYCbCrHalfChroma(*m_colour, src[0], src[1], src[2], dst, width);
            continue;
        }
        // Components with hRatio above 1 are widened into their `expanded` scratch row first;
        // components at hRatio 1 are read in place.
        for (int i = 0; i < 3; ++i) {
            if (m_comp[i].hRatio == 1) continue;
            ExpandRow(src[i], m_comp[i].expanded.data(), width, m_comp[i].hRatio);
            src[i] = m_comp[i].expanded.data();
        }
        if (m_rgb)
            ConvertRowRgb(*m_colour, src[0], src[1], src[2], dst, width);
        else
            ConvertRowYCbCr(*m_colour, src[0], src[1], src[2], dst, width);
    }
}
