// Entropy decoding of the JPEG decoder's scans: the streaming sequential
// decoder and the four progressive scan kinds of T.81 Annex G into the
// coefficient planes. Every routine reports corrupt data by returning false
// with the reason set; the caller frees the state.
#include "jpeg/jpeg_decoder.h"

#include "jpeg/jpeg_coefficient_masks.h"
#include "jpeg/jpeg_idct.h"
#include "jpeg/jpeg_tables.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

inline int16_t Wrap16(int v)
{
    return static_cast<int16_t>(v);
}

// Eight aligned stores in line: a library call per block costs more.
inline void ClearBlock(int16_t* block)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(block) + i, zero);
}

// Zigzag positions from k on (none for k = 64).
inline uint64_t From(int k)
{
    return k < 64 ? ~uint64_t{0} << k : 0;
}

// The correction bits of the coefficients of `mask`, which are nonzero, in
// zigzag order: a bit that is 1 adds 1 << Al (`p1`) to the coefficient's
// magnitude unless that bit of it is set already (T.81 G.1.2.3). Up to 16
// bits are looked at per step and then consumed; the update takes no branch
// on the bits, which are close to random.
inline void CorrectCoefficients(JpegBitCursor& bits, int16_t* block, uint64_t mask, int p1)
{
    while (mask) {
        uint32_t word = bits.Peek16() << 16;  // the next bit at the top
        int used = 0;
        do {
            const int k = __builtin_ctzll(mask);
            mask &= mask - 1;
            const int coef = block[k];
            const int grow = -static_cast<int>((word >> 31) & ((coef & p1) == 0)) & p1;
            const int sign = coef < 0 ? -1 : 0;
            block[k] = Wrap16(coef + ((grow ^ sign) - sign));
            word <<= 1;
            ++used;
        } while (mask && used < 16);
        bits.Skip(used);
    }
}

}  // namespace

bool JpegDecoder::ProcessRestart()
{
    int marker = m_bits.PendingMarker();
    if (marker < 0) {
        // The reader has not reached the marker yet: it must come next.
        if (m_source->ReadByte() != 0xFF) return Fail("missing restart marker");
        do {
            marker = m_source->ReadByte();
        } while (marker == 0xFF);
    }
    if (marker < kMarkerRst0 || marker > kMarkerRst7) return Fail("missing restart marker");
    if (marker != kMarkerRst0 + m_nextRestart)
        WarnCorrupt(m_basePosition + m_source->Position() - 2,
                    MarkerName(marker) + " where RST" + std::to_string(m_nextRestart) + " was due");
    m_nextRestart = (marker - kMarkerRst0 + 1) & 7;
    m_bits.Reset();
    for (int i = 0; i < m_componentCount; ++i) m_comp[i].dcPred = 0;
    m_eobRun = 0;
    return true;
}

// The DC difference of a block added to the component's prediction: the
// block's quantised DC; false for a corrupt code.
inline bool JpegDecoder::DecodeDc(JpegBitCursor& bits, Component& c)
{
    const int s = bits.Decode(m_dcTables[c.dcTable]);
    if (s < 0 || s > 16) return Fail("corrupt DC code");
    const int diff = s ? bits.ReceiveExtend(s) : 0;
    c.dcPred = Wrap16(c.dcPred + diff);
    return true;
}

// One block of a sequential scan: the DC difference and the AC run/size
// symbols until EOB or position 63, quantised values in natural order.
// `hasAc` says whether any AC symbol came before the end of the block. Most
// symbols take the fast table's one step; the rest (long codes, values
// whose bits pass the lookahead, ZRL and EOB beyond it) the full decode.
bool JpegDecoder::DecodeBlockBaseline(Component& c, int16_t* block, bool& hasAc)
{
    JpegBitCursor bits(m_bits);
    if (!DecodeDc(bits, c)) return false;
    block[0] = c.dcPred;
    const HuffmanDecodeTable& ac = m_acTables[c.acTable];
    const int32_t* const fast = ac.m_fastValue;
    int k = 1;  // the next zigzag position
    while (k < 64) {
        int value, run;
        if (__builtin_expect(bits.DecodeFast(fast, value, run), 1)) {
            if (k + run > 63) break;  // EOB, or a run past the block's end
            block[kZigzagToNatural[k + run]] = static_cast<int16_t>(value);
            k += run + 1;
            continue;
        }
        const int rs = bits.Decode(ac);
        if (rs < 0) return Fail("corrupt AC code");
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) break;
            k += 16;
            continue;
        }
        // A run past the block's end ends it; the value's bits are read all
        // the same, as the fast path does, so that both stay in step.
        const int extended = bits.ReceiveExtend(size);
        if (k + r > 63) break;
        block[kZigzagToNatural[k + r]] = Wrap16(extended);
        k += r + 1;
    }
    hasAc = k > 1;
    return true;
}

// The same at one-eighth scale, where only the DC is kept: the AC symbols
// and their bits are read and dropped.
bool JpegDecoder::DecodeBlockBaselineDc(Component& c)
{
    JpegBitCursor bits(m_bits);
    if (!DecodeDc(bits, c)) return false;
    const HuffmanDecodeTable& ac = m_acTables[c.acTable];
    for (int k = 1; k < 64;) {
        int value, run;
        if (__builtin_expect(bits.DecodeFast(ac, value, run), 1)) {
            k += run + 1;
            continue;
        }
        const int rs = bits.Decode(ac);
        if (rs < 0) return Fail("corrupt AC code");
        const int r = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (r != 15) break;
            k += 16;
            continue;
        }
        k += r + 1;
        bits.GetBits(size);
    }
    return true;
}

bool JpegDecoder::DecodeSequentialStreaming(Image* image)
{
    if (!m_oneEighth)
        for (int i = 0; i < m_scanComponents; ++i) {
            Component& c = m_comp[m_scanComp[i]];
            const size_t blocks = static_cast<size_t>(c.blocksAcross) * static_cast<size_t>(c.v);
            c.rowBlocks.assign(blocks * 64, 0);
            c.rowHasAc.assign(blocks, 0);
        }
    int rowBlocks = 0;
    for (int i = 0; i < m_scanComponents; ++i) rowBlocks += m_comp[m_scanComp[i]].h * m_comp[m_scanComp[i]].v;
    rowBlocks *= m_mcusAcross;
    int untilRestart = m_restartInterval;
    for (int mcuY = 0; mcuY < m_mcusDown; ++mcuY) {
        if (StopAsked()) return false;
        for (int mcuX = 0; mcuX < m_mcusAcross; ++mcuX) {
            if (m_restartInterval) {
                if (untilRestart == 0) {
                    if (!ProcessRestart()) return false;
                    untilRestart = m_restartInterval;
                }
                --untilRestart;
            }
            for (int i = 0; i < m_scanComponents; ++i) {
                Component& c = m_comp[m_scanComp[i]];
                for (int by = 0; by < c.v; ++by) {
                    for (int bx = 0; bx < c.h; ++bx) {
                        const size_t index = static_cast<size_t>(by) * c.blocksAcross + mcuX * c.h + bx;
                        if (m_oneEighth) {
                            if (!DecodeBlockBaselineDc(c)) return false;
                            c.rows[static_cast<size_t>(by) * c.rowStride + mcuX * c.h + bx] =
                                IdctDcValue(c.dcPred, c.quant[0]);
                            continue;
                        }
                        bool hasAc;
                        if (!DecodeBlockBaseline(c, c.rowBlocks.data() + index * 64, hasAc)) return false;
                        c.rowHasAc[index] = hasAc;
                    }
                }
            }
            if (m_bits.Overrun()) return Fail("the entropy-coded data ends early");
        }
        if (!m_oneEighth) TransformDecodedRow();
        EmitMcuRow(image, mcuY);
        if (m_rowCallback) m_rowCallback(m_rowContext, rowBlocks);
    }
    FinishScan();
    return true;
}

// The MCU row's blocks through the inverse transform into the sample rows;
// the block buffers are left zeroed for the next row.
void JpegDecoder::TransformDecodedRow()
{
    for (int i = 0; i < m_scanComponents; ++i) {
        Component& c = m_comp[m_scanComp[i]];
        for (int by = 0; by < c.v; ++by) {
            const size_t first = static_cast<size_t>(by) * c.blocksAcross;
            int16_t* blocks = c.rowBlocks.data() + first * 64;
            const uint8_t* hasAc = c.rowHasAc.data() + first;
            TransformBlockRow(c, blocks, hasAc, c.blocksAcross, c.rows.data() + static_cast<size_t>(by * 8) * c.rowStride);
            for (int bx = 0; bx < c.blocksAcross; ++bx) {
                int16_t* b = blocks + static_cast<size_t>(bx) * 64;
                if (hasAc[bx])
                    ClearBlock(b);
                else
                    b[0] = 0;
            }
        }
    }
}

bool JpegDecoder::DecodeDcFirst(Component& c, int16_t* block)
{
    JpegBitCursor bits(m_bits);
    if (!DecodeDc(bits, c)) return false;
    block[0] = Wrap16(c.dcPred * (1 << m_al));
    return true;
}

bool JpegDecoder::DecodeDcRefine(int16_t* block)
{
    JpegBitCursor bits(m_bits);
    if (bits.GetBit()) block[0] = Wrap16(block[0] | (1 << m_al));
    return true;
}

bool JpegDecoder::DecodeAcFirst(const Component& c, int16_t* block)
{
    if (m_eobRun > 0) {
        --m_eobRun;
        return true;
    }
    JpegBitCursor bits(m_bits);
    const HuffmanDecodeTable& ac = m_acTables[c.acTable];
    const int32_t* const fast = ac.m_fastValue;
    for (int k = m_ss; k <= m_se;) {
        int value, run;
        if (bits.DecodeFastValue(fast, value, run)) {
            if (k + run > m_se) break;  // a run past the band ends it
            block[k + run] = Wrap16(value * (1 << m_al));
            k += run + 1;
            continue;
        }
        const int rs = bits.Decode(ac);
        if (rs < 0) return Fail("corrupt AC code");
        const int r = rs >> 4, s = rs & 15;
        if (s == 0) {
            if (r < 15) {
                // EOB run: this block and (2^r - 1 + r extra bits) more.
                m_eobRun = (1 << r) - 1;
                if (r) m_eobRun += static_cast<int>(bits.GetBits(r));
                break;
            }
            k += 16;
            continue;
        }
        k += r;
        const int extended = bits.ReceiveExtend(s);  // read even past the band, to stay in step
        if (k > m_se) break;
        block[k] = Wrap16(extended * (1 << m_al));
        ++k;
    }
    return true;
}

// Successive-approximation refinement of AC coefficients (T.81 G.1.2.3):
// a correction bit for every coefficient already nonzero, new coefficients of
// magnitude 1 << Al placed after skipping `r` zero ones, and EOB runs in
// which only the correction bits are read. `nonzero` marks the block's
// nonzero coefficients in the band before the scan; a new coefficient lands
// on a zero one, behind the positions still to be walked, so the mask stays
// true for them.
bool JpegDecoder::DecodeAcRefine(const Component& c, int16_t* block, uint64_t nonzero)
{
    const int p1 = 1 << m_al;
    const uint64_t band = BandMask(m_ss, m_se);
    int k = m_ss;
    JpegBitCursor bits(m_bits);
    if (m_eobRun == 0) {
        const HuffmanDecodeTable& ac = m_acTables[c.acTable];
        while (k <= m_se) {
            const int rs = bits.Decode(ac);
            if (rs < 0) return Fail("corrupt AC code");
            const int r = rs >> 4;
            const int s = rs & 15;
            int value = 0;
            if (s) {
                // The size of a new coefficient is 1 in a valid file; other
                // sizes are read the same way.
                value = bits.GetBit() ? p1 : -p1;
            } else if (r != 15) {
                m_eobRun = 1 << r;
                if (r) m_eobRun += static_cast<int>(bits.GetBits(r));
                break;
            }
            // The new coefficient goes to the (r + 1)-th zero one from k on
            // (ZRL: the walk ends past the 16th); the nonzero ones before it
            // take their correction bits.
            const uint64_t ahead = band & From(k);
            const uint64_t zeros = ahead & ~nonzero;
            // Mostly among the next eight positions: one table step.
            const int near = r < 8 ? kBitSelect.position[(zeros >> k) & 0xFF][r] : 8;
            const int target = near < 8 ? k + near : std::min(SelectBit(zeros, r), m_se + 1);
            CorrectCoefficients(bits, block, nonzero & ahead & ~From(target), p1);
            if (value && target <= m_se) block[target] = static_cast<int16_t>(value);
            k = target + 1;
        }
    }
    if (m_eobRun > 0) {
        CorrectCoefficients(bits, block, nonzero & band & From(k), p1);
        --m_eobRun;
    }
    return true;
}

// Walks the blocks of the current scan in coding order with the restart
// points between them: an interleaved scan over the MCU grid, a
// one-component scan over that component's own block grid (T.81 A.2.2),
// which may be narrower than the MCU-padded plane. `decode(c, block, bx)`
// decodes one block (bx its column in a one-component scan); `startRow(c,
// blocks)` sees each block row of a one-component scan before it is decoded.
template <class StartRow, class Decode>
bool JpegDecoder::WalkScan(StartRow startRow, Decode decode)
{
    const size_t perBlock = static_cast<size_t>(CoefsPerBlock());
    int untilRestart = m_restartInterval;
    auto restartPoint = [&]() -> bool {
        if (!m_restartInterval) return true;
        if (untilRestart == 0) {
            if (!ProcessRestart()) return false;
            untilRestart = m_restartInterval;
        }
        --untilRestart;
        return true;
    };

    if (m_scanComponents == 1) {
        Component& c = m_comp[m_scanComp[0]];
        for (int by = 0; by < c.scanBlocksDown; ++by) {
            if (StopAsked()) return false;
            int16_t* row = c.coefs.Data() + static_cast<size_t>(by) * c.blocksAcross * perBlock;
            startRow(c, row);
            for (int bx = 0; bx < c.scanBlocksAcross; ++bx) {
                if (!restartPoint() || !decode(c, row + bx * perBlock, bx)) return false;
                if (m_bits.Overrun()) return Fail("the entropy-coded data ends early");
            }
            if (m_rowCallback) m_rowCallback(m_rowContext, c.scanBlocksAcross);
        }
        return true;
    }
    for (int mcuY = 0; mcuY < m_mcusDown; ++mcuY) {
        if (StopAsked()) return false;
        for (int mcuX = 0; mcuX < m_mcusAcross; ++mcuX) {
            if (!restartPoint()) return false;
            for (int i = 0; i < m_scanComponents; ++i) {
                Component& c = m_comp[m_scanComp[i]];
                for (int by = 0; by < c.v; ++by)
                    for (int bx = 0; bx < c.h; ++bx) {
                        const size_t index = static_cast<size_t>(mcuY * c.v + by) * c.blocksAcross + mcuX * c.h + bx;
                        if (!decode(c, c.coefs.Data() + index * perBlock, 0)) return false;
                    }
            }
            if (m_bits.Overrun()) return Fail("the entropy-coded data ends early");
        }
        if (m_rowCallback) {
            int blocks = 0;
            for (int i = 0; i < m_scanComponents; ++i) blocks += m_comp[m_scanComp[i]].h * m_comp[m_scanComp[i]].v;
            m_rowCallback(m_rowContext, blocks * m_mcusAcross);
        }
    }
    return true;
}

// Decodes the current scan into the coefficient planes.
bool JpegDecoder::DecodeScanIntoCoefficients()
{
    auto noRowStart = [](Component&, int16_t*) {};
    if (!m_progressive) {
        const bool oneEighth = m_oneEighth;
        return WalkScan(noRowStart, [&](Component& c, int16_t* block, int) {
            bool hasAc;
            if (!oneEighth) return DecodeBlockBaseline(c, block, hasAc);
            if (!DecodeBlockBaselineDc(c)) return false;
            block[0] = c.dcPred;
            return true;
        });
    }
    if (m_ss == 0 && m_ah == 0) {
        if (!WalkScan(noRowStart, [&](Component& c, int16_t* block, int) { return DecodeDcFirst(c, block); }))
            return false;
        for (int i = 0; i < m_scanComponents; ++i) m_comp[m_scanComp[i]].dcFirstDone = true;
        return true;
    }
    if (m_ss == 0)
        return WalkScan(noRowStart, [&](Component&, int16_t* block, int) { return DecodeDcRefine(block); });
    if (m_ah == 0)
        return WalkScan(noRowStart, [&](Component& c, int16_t* block, int) { return DecodeAcFirst(c, block); });
    // Refinement: the nonzero masks of each block row before it is decoded.
    m_rowMasks.resize(static_cast<size_t>(m_comp[m_scanComp[0]].scanBlocksAcross));
    return WalkScan(
        [&](Component& c, int16_t* row) {
            CoefficientMasksRow(row, c.scanBlocksAcross, m_ss, m_se, 0, m_rowMasks.data());
        },
        [&](Component& c, int16_t* block, int bx) { return DecodeAcRefine(c, block, m_rowMasks[bx].nonzero); });
}
