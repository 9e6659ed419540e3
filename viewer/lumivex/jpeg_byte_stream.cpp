/*
 * Implements the buffered readers. The base keeps one buffer with a read position and an end, and
 * each read or skip that runs out calls the subclass's Refill. Refill fills the buffer from its
 * start and reports through Placed. FileByteStream fills from a FILE. HttpByteStream fills from a
 * request but first hands out the bytes that Holds read ahead into m_ahead, so Holds can look
 * ahead without changing what the reader sees.
 */
#include "viewer/lumivex/jpeg_byte_stream.h"

#include "core/logger.h"
#include "platform/wininet/wininet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

bool JpegByteStream::Init(size_t size)
{
    // The two extra bytes hold the zeros that Placed writes after the data. A failed allocation
    // leaves the stream empty, so every read gives 0 or false.
    m_buffer.reset(new (std::nothrow) uint8_t[size + 2]);
    if (!m_buffer) {
        Logger::log("ERROR JpegByteStream::Init cannot allocate %zu bytes", 1, size + 2);
        m_size = 0;
        m_pos = m_end = nullptr;
        return false;
    }
    m_size = size;
    m_pos = m_end = m_buffer.get();
    m_buffer[0] = m_buffer[1] = 0;
    m_total = 0;
    return true;
}

void JpegByteStream::Placed(size_t count)
{
    m_pos = m_buffer.get();
    m_end = m_pos + count;
    m_total += static_cast<int64_t>(count);
    // count must not exceed m_size, because these two writes use the spare bytes past the largest
    // block.
    m_end[0] = 0;
    m_end[1] = 0;
}

bool JpegByteStream::RefillWithData()
{
    // A refill that succeeds but places nothing, as at the end of the input, still counts as no
    // data.
    return m_buffer && Refill() && m_pos < m_end;
}

uint8_t JpegByteStream::ReadByte()
{
    if (m_pos == m_end && !RefillWithData()) return 0;
    return *m_pos++;
}

uint16_t JpegByteStream::ReadWord()
{
    // When both bytes are in the buffer they are read at once. Otherwise the word straddles a
    // refill and is read byte by byte, giving 0 if either half is missing.
    if (Available() >= 2) {
        const uint16_t value = static_cast<uint16_t>((m_pos[0] << 8) | m_pos[1]);
        m_pos += 2;
        return value;
    }
    if (m_pos == m_end && !RefillWithData()) return 0;
    const uint8_t high = *m_pos++;
    if (m_pos == m_end && !RefillWithData()) return 0;
    const uint8_t low = *m_pos++;
    return static_cast<uint16_t>((high << 8) | low);
}

bool JpegByteStream::ReadBlock(void* destination, size_t count)
{
    auto* out = static_cast<uint8_t*>(destination);
    const size_t first = std::min(count, Available());
    if (first) std::memcpy(out, m_pos, first);
    m_pos += first;
    if (first == count) return true;
    // Only one refill is tried. With a 1024-byte buffer, 900 bytes left and count 2000, the second
    // copy gets 1024 of the 1100 bytes still needed, so the result is false.
    if (!RefillWithData()) return false;
    const size_t rest = count - first;
    const size_t second = std::min(rest, Available());
    std::memcpy(out + first, m_pos, second);
    m_pos += second;
    return second == rest;
}

void JpegByteStream::Skip(size_t count)
{
    // Each pass discards the rest of the buffer and refills. Skipping 3000 with 100 left and
    // 1024-byte refills takes three refills and leaves 172 bytes unread.
    while (count > Available()) {
        count -= Available();
        m_pos = m_end;
        if (!RefillWithData()) return;
    }
    m_pos += count;
}

bool JpegByteStream::Holds(int64_t)
{
    return true;
}

bool FileByteStream::Holds(int64_t bytes)
{
    struct stat facts {};
    // Pipes, and anything fstat cannot describe, answer true as the base does; only a regular
    // file's size is compared.
    if (!m_file || fstat(fileno(m_file), &facts) != 0 || !S_ISREG(facts.st_mode)) return true;
    return static_cast<int64_t>(facts.st_size) >= bytes;
}

bool FileByteStream::Refill()
{
    if (!m_file || !Buffer()) return false;
    const size_t count = std::fread(Buffer(), 1, BufferSize(), m_file);
    // fread returning 0 without an error is the end of the file. The refill places an empty block
    // and returns true, and RefillWithData turns that into no data.
    if (count == 0 && std::ferror(m_file)) {
        Logger::log("ERROR FileByteStream::Refill the file cannot be read", 1);
        return false;
    }
    Placed(count);
    return true;
}

bool HttpByteStream::Refill()
{
    if (!m_request || !Buffer() || m_failed) return false;
    const size_t count = Take(Buffer(), BufferSize());
    if (m_failed) {
        Placed(0);
        return false;
    }
    Placed(count);
    return true;
}

bool HttpByteStream::Holds(int64_t bytes)
{
    // Bytes placed so far count from the input's start, the current buffer's
    // unread ones among them.
    constexpr size_t kPiece = 64 * 1024;
    while (!m_failed && m_request) {
        // known counts every byte placed so far plus those read ahead and not yet placed. For
        // example, asking for 200000 with 10000 known reads up to 65536 bytes per pass until
        // enough arrive or a read brings nothing.
        const int64_t known = TotalRead() + static_cast<int64_t>(m_ahead.size() - m_aheadPos);
        if (known >= bytes) return true;
        const size_t want = static_cast<size_t>(std::min<int64_t>(bytes - known, kPiece));
        const size_t before = m_ahead.size();
        m_ahead.resize(before + want);
        const size_t got = Receive(m_ahead.data() + before, want);
        m_ahead.resize(before + got);
        if (got == 0) break;
    }
    return TotalRead() + static_cast<int64_t>(m_ahead.size() - m_aheadPos) >= bytes;
}

size_t HttpByteStream::Take(uint8_t* destination, size_t count)
{
    if (m_aheadPos < m_ahead.size()) {
        const size_t n = std::min(count, m_ahead.size() - m_aheadPos);
        std::memcpy(destination, m_ahead.data() + m_aheadPos, n);
        m_aheadPos += n;
        if (m_aheadPos == m_ahead.size()) {
            // Clearing m_ahead once it is drained keeps it from growing across repeated Holds
            // calls.
            m_ahead.clear();
            m_aheadPos = 0;
        }
        return n;
    }
    return Receive(destination, count);
}

size_t HttpByteStream::Receive(uint8_t* destination, size_t count)
{
    UINT n = 0;
    try {
        n = m_request->Read(destination, static_cast<UINT>(count));
    } catch (const CInternetException& e) {
        // The platform reports a dropped or stalled transfer by throwing; here
        // it is the end of the input, so that the decoder ends cleanly.
        Logger::log("ERROR HttpByteStream::Refill the transfer failed after %lld bytes: %s", 1,
                    static_cast<long long>(m_received), e.m_text.c_str());
        m_failed = true;
        return 0;
    }
    const size_t got = std::min<size_t>(n, count);
    // m_received never passes m_limit, so the subtraction cannot overflow, even with the default
    // limit. A read that would pass the limit is dropped whole and ends the input.
    if (static_cast<int64_t>(got) > m_limit - m_received) {
        Logger::log("ERROR HttpByteStream::Refill the body passes %lld bytes, more than any panorama needs", 1,
                    static_cast<long long>(m_limit));
        m_failed = true;
        return 0;
    }
    m_received += static_cast<int64_t>(got);
    return got;
}
