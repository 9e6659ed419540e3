// Entropy-decoding primitives of the JPEG decoder: a Huffman decoding table
// with an 11-bit lookahead, and the bit reader over the entropy-coded segment
// of a scan. The bit reader never consumes past a marker: it stops there and
// feeds zero bits, and counts them so that the scan decoders can tell real
// data from padding (a scan that needs padding bits is truncated or corrupt).
#pragma once

#include "jpeg/jpeg_byte_source.h"

#include <cstdint>
#include <cstring>

class HuffmanDecodeTable {
public:
    static constexpr int kLookBits = 11;

    // Builds the decoding tables from the 16 code-length counts and the
    // symbols. False for more than 256 symbols or an over-subscribed code.
    bool Build(const uint8_t counts[16], const uint8_t* symbols);
    bool IsDefined() const { return m_defined; }

    // (length << 8) | symbol for every code of up to kLookBits bits; 0 marks
    // a longer code.
    uint16_t m_lookup[1 << kLookBits];
    // For codes whose symbol's extra bits also fit in the lookahead: the
    // decoded value << 16 | run << 8 | total bit count; 0 otherwise. Of the
    // AC symbols without extra bits, ZRL is listed as a run of 15 before a
    // zero and any other (EOB) as a run of kEndOfBlock, which takes the
    // position past the block's end: a block's common last symbol then needs
    // no second table step.
    int32_t m_fastValue[1 << kLookBits];
    static constexpr int kEndOfBlock = 64;
    int32_t m_maxCode[18];    // largest code of each length, -1 when none; [17] is a sentinel
    int32_t m_valueOffset[17];
    uint8_t m_symbols[256];

private:
    bool m_defined = false;
};

class JpegBitCursor;

class JpegBitReader {
public:
    explicit JpegBitReader(JpegByteSource& source) : m_source(source) {}

    // Forgets buffered bits and any marker seen; used at the start of every
    // scan and at every restart point.
    void Reset()
    {
        m_acc = 0;
        m_count = 0;
        m_pad = 0;
        m_stopped = false;
        m_marker = -1;
    }

    // True when more bits were consumed than the segment holds.
    bool Overrun() const { return m_count < m_pad; }
    // Whole bytes of the segment buffered but not consumed: after a complete
    // scan a valid file leaves only the padding bits of its last byte.
    int UnusedBytes() const { return m_count > m_pad ? (m_count - m_pad) / 8 : 0; }
    // The marker code that stopped the reader, -1 when none (not reached yet,
    // or the input ended).
    int PendingMarker() const { return m_marker; }
    void ClearMarker() { m_marker = -1; }

private:
    friend class JpegBitCursor;

    // Eight more bytes of the segment when they are at hand and none is
    // 0xFF: true with them in `word` (first byte highest).
    bool PeekPlainWord(uint64_t& word) const
    {
        if (m_stopped || m_source.Available() < 8) return false;
        std::memcpy(&word, m_source.Cursor(), 8);
        word = __builtin_bswap64(word);
        const uint64_t t = ~word;  // a byte of the word is 0xFF where one of t is 0
        return ((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) == 0;
    }
    // Tops the buffer up to at least 57 bits byte by byte: stuffed zero
    // bytes, markers, the end of the input (zero bits past the segment).
    void FillSlow();

    JpegByteSource& m_source;
    uint64_t m_acc = 0;    // buffered bits, most significant first; bits below m_count are 0
    int m_count = 0;       // buffered bits, padding included
    int m_pad = 0;         // zero bits appended after the segment ended
    bool m_stopped = false;
    int m_marker = -1;
};

// Decodes from a JpegBitReader with the bit buffer in the cursor itself, a
// local variable of the decoding step (one block, or one block's part of a
// scan), so that the compiler keeps the buffer in registers instead of
// storing it after every symbol. The buffer goes back to the reader when the
// cursor ends; the reader must not be used while a cursor on it lives.
class JpegBitCursor {
public:
    explicit JpegBitCursor(JpegBitReader& reader) : m_reader(reader), m_acc(reader.m_acc), m_count(reader.m_count) {}
    ~JpegBitCursor()
    {
        m_reader.m_acc = m_acc;
        m_reader.m_count = m_count;
    }
    JpegBitCursor(const JpegBitCursor&) = delete;
    JpegBitCursor& operator=(const JpegBitCursor&) = delete;

    uint32_t GetBits(int n)  // 1 <= n <= 16
    {
        if (m_count < n) Fill();
        const uint32_t v = static_cast<uint32_t>(m_acc >> (64 - n));
        Consume(n);
        return v;
    }
    uint32_t GetBit()
    {
        if (m_count < 1) Fill();
        const uint32_t v = static_cast<uint32_t>(m_acc >> 63);
        Consume(1);
        return v;
    }
    // The symbol of the next code, or -1 for a code the table lacks.
    int Decode(const HuffmanDecodeTable& table)
    {
        if (m_count < 16) Fill();
        const uint32_t look = static_cast<uint32_t>(m_acc >> (64 - HuffmanDecodeTable::kLookBits));
        const int entry = table.m_lookup[look];
        if (entry) {
            Consume(entry >> 8);
            return entry & 0xFF;
        }
        return DecodeLong(table);
    }
    // Like Decode, but for a symbol with a run and a size whose extra bits fit
    // the lookahead it also reads the value: returns true with `value`, `run`
    // filled; otherwise returns false and leaves the stream untouched.
    bool DecodeFast(const HuffmanDecodeTable& table, int& value, int& run)
    {
        return DecodeFast(table.m_fastValue, value, run);
    }
    // The same with the table's m_fastValue.
    bool DecodeFast(const int32_t* fastValue, int& value, int& run)
    {
        if (m_count < 16) Fill();
        const uint32_t look = static_cast<uint32_t>(m_acc >> (64 - HuffmanDecodeTable::kLookBits));
        const int32_t entry = fastValue[look];
        if (!entry) return false;
        Consume(entry & 0xFF);
        run = (entry >> 8) & 0xFF;
        value = entry >> 16;
        return true;
    }
    // The same for symbols with a value only (not ZRL or an EOB, whose
    // meaning differs between the scans of a progressive file).
    bool DecodeFastValue(const int32_t* fastValue, int& value, int& run)
    {
        if (m_count < 16) Fill();
        const uint32_t look = static_cast<uint32_t>(m_acc >> (64 - HuffmanDecodeTable::kLookBits));
        const int32_t entry = fastValue[look];
        value = entry >> 16;
        if (value == 0) return false;
        Consume(entry & 0xFF);
        run = (entry >> 8) & 0xFF;
        return true;
    }
    // The next 16 bits, first bit highest, left in the buffer; Skip then
    // consumes up to 16 of them.
    uint32_t Peek16()
    {
        if (m_count < 16) Fill();
        return static_cast<uint32_t>(m_acc >> 48);
    }
    void Skip(int n) { Consume(n); }
    // T.81 F.12: the signed value of `s` extra bits (s from 1 to 16). The
    // sign is the value's top bit, taken without a branch: a branch on it
    // would be mispredicted half the time.
    int ReceiveExtend(int s)
    {
        const int v = static_cast<int>(GetBits(s));
        return v - (((v >> (s - 1)) - 1) & ((1 << s) - 1));
    }
    // Makes sure at least `n` (<= 57) bits are buffered.
    void Ensure(int n)
    {
        if (m_count < n) Fill();
    }

private:
    void Consume(int n)
    {
        m_acc <<= n;
        m_count -= n;
    }
    // Tops the buffer up to at least 57 bits: inline for eight more bytes
    // without 0xFF among them, through the reader otherwise.
    void Fill()
    {
        uint64_t word;
        if (m_reader.PeekPlainWord(word)) {
            const int bytes = (64 - m_count) >> 3;
            m_acc |= (word >> m_count) & (~0ull << ((64 - m_count) & 7));
            m_count += bytes * 8;
            m_reader.m_source.Advance(static_cast<size_t>(bytes));
            return;
        }
        m_reader.m_acc = m_acc;
        m_reader.m_count = m_count;
        m_reader.FillSlow();
        m_acc = m_reader.m_acc;
        m_count = m_reader.m_count;
    }
    // Codes longer than the lookahead (T.81 F.16): the symbol, or -1.
    int DecodeLong(const HuffmanDecodeTable& table)
    {
        const int32_t code16 = static_cast<int32_t>(m_acc >> 48);
        for (int len = HuffmanDecodeTable::kLookBits + 1; len <= 16; ++len) {
            const int32_t c = code16 >> (16 - len);
            if (c <= table.m_maxCode[len]) {
                Consume(len);
                return table.m_symbols[(c + table.m_valueOffset[len]) & 0xFF];
            }
        }
        return -1;
    }

    JpegBitReader& m_reader;
    uint64_t m_acc;
    int m_count;
};
