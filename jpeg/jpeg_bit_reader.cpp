/*
 * Builds a Huffman table's decoding data from a JPEG table's 16 length counts and its symbols, and
 * refills the bit reader's buffer byte by byte. Build numbers the canonical codes, records the
 * per-length limits the long-code search uses, and fills two 11-bit lookahead tables indexed by
 * the next 11 bits. FillSlow undoes byte stuffing and stops at a marker, after which it feeds
 * counted zero bits.
 */
#include "jpeg/jpeg_bit_reader.h"

bool HuffmanDecodeTable::Build(const uint8_t counts[16], const uint8_t* symbols)
{
    // Cleared first, so a table whose build fails reads as undefined.
    m_defined = false;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    // m_symbols holds 256 bytes, so a larger total is refused before the copy.
    if (total > 256) return false;
    std::memcpy(m_symbols, symbols, static_cast<size_t>(total));

    // Canonical codes (T.81 Annex C); a length whose codes run past the code
    // space means an over-subscribed, undecodable table.
    uint32_t codes[256];
    uint8_t lengths[256];
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        // Set before this length's codes are numbered, so code + offset is the symbol index: with
        // one 1-bit and two 2-bit codes, length 2 gets codes 2 and 3 at indices 1 and 2, offset
        // -1.
        m_valueOffset[len] = k - static_cast<int>(code);
        for (int i = 0; i < counts[len - 1]; ++i) {
            codes[k] = code++;
            lengths[k] = static_cast<uint8_t>(len);
            ++k;
        }
        // Three codes of length 1 would push code to 3, past the 2 that one bit can hold.
        if (code > (1u << len)) return false;
        m_maxCode[len] = counts[len - 1] ? static_cast<int32_t>(code) - 1 : -1;
        code <<= 1;
    }
    m_maxCode[0] = -1;
    m_maxCode[17] = INT32_MAX;
    m_valueOffset[0] = 0;

    std::memset(m_lookup, 0, sizeof m_lookup);
    std::memset(m_fastValue, 0, sizeof m_fastValue);
    for (int i = 0; i < total; ++i) {
        const int len = lengths[i];
        if (len > kLookBits) continue;
        const int shift = kLookBits - len;
        const uint32_t first = codes[i] << shift;
        const uint8_t symbol = m_symbols[i];
        const int run = symbol >> 4;
        const int size = symbol & 15;
        // A code of len bits fills every entry that starts with it: 2^(11 - len) entries, 256 for
        // a 3-bit code.
        for (uint32_t j = 0; j < (1u << shift); ++j) {
            const uint32_t look = first | j;
            m_lookup[look] = static_cast<uint16_t>((len << 8) | symbol);
            if (size == 0) {
                m_fastValue[look] = ((run == 15 ? 15 : kEndOfBlock) << 8) | len;
            } else if (len + size <= kLookBits) {
                const int raw = static_cast<int>((look >> (shift - size)) & ((1u << size) - 1));
                // Extra bits below half their range are negative: size 3 and raw 2 give 2 - 8 + 1
                // = -5.
                const int value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
                m_fastValue[look] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (run << 8) | (len + size);
            }
        }
    }
    m_defined = true;
    return true;
}

void JpegBitReader::FillSlow()
{
    while (m_count <= 56) {
        if (m_stopped) {
            // Past the segment: zero bits, counted so that Overrun can tell.
            m_count += 8;
            m_pad += 8;
            continue;
        }
        int b = m_source.ReadByte();
        if (b < 0) {
            m_stopped = true;
            continue;
        }
        // 0xFF 0x00 stands for a data byte 0xFF; repeated 0xFF fill bytes before a marker are
        // skipped.
        if (b == 0xFF) {
            int next;
            do {
                next = m_source.ReadByte();
            } while (next == 0xFF);
            if (next != 0) {
                // A marker (or the end of the input) ends the segment.
                m_marker = next;  // -1 at the end of the input
                m_stopped = true;
                continue;
            }
        }
        // Each byte goes just below the buffered bits: with 8 bits held it lands in bits 48 to 55.
        m_acc |= static_cast<uint64_t>(b) << (56 - m_count);
        m_count += 8;
    }
}
