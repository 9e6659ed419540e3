/*
 * Writes the child's side of the channel. Progress texts go into a ring of eight slots, indexed by
 * the running count of texts written. Marker-pair blocks are appended back to back in the block
 * area. The client keeps private copies of its own counters and publishes each one with a release
 * store only after the bytes it covers, so the server reads only finished data. open must succeed
 * before the public calls do anything, and setFinished comes last.
 */
#include "platform/utilkit/shm_client.h"

#include "core/byte_order.h"
#include "core/logger.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// How long postText waits for a free slot: about one pass of the server's
// once-a-second poll.
constexpr auto kTextWait = std::chrono::milliseconds(1000);
// postText checks the server's read count this often, so the one-second wait costs at most about a
// thousand loads.
constexpr auto kTextPoll = std::chrono::milliseconds(1);

// Stores the float's bit pattern little-endian; memcpy moves the bits without reading the float
// through an integer pointer.
void PutFloatLE(uint8_t* p, float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    byteorder::PutU32LE(p, bits);
}

}  // namespace

int ShmClient::open(const char* name, int size)
{
    // A size of zero or less cannot be a channel; Mapping::open also refuses anything below the
    // 3108-byte head.
    if (!name || size <= 0) {
        Logger::log("ERROR ShmClient::open() no name or size", 1);
        return 1;
    }
    if (!m_map.open(name, static_cast<size_t>(size), "ShmClient::open()")) return 1;
    // A client joins a fresh channel; the counters are taken from it so that
    // a reopened channel goes on where it was.
    m_textsWritten = m_map.load32(shm::kTextsWrittenOffset);
    m_blockBytes = m_map.load64(shm::kBlockBytesOffset);
    m_blocksWritten = m_map.load64(shm::kBlocksWrittenOffset);
    return 0;
}

void ShmClient::close()
{
    m_map.close();
}

bool ShmClient::ringFull() const
{
    // The unsigned difference holds across wrap. With 10 written and 2 read, the difference is 8,
    // so the ring is full. With 3 written after wrap and 4294967291 read, the difference is also
    // 8.
    return m_textsWritten - m_map.load32(shm::kTextsReadOffset) >= shm::kTextSlotCount;
}

void ShmClient::putText(const char* text)
{
    // The slot is the written count modulo 8, the same index popMsg takes from its read count;
    // text 9 lands in slot 1 once text 1 has been read.
    uint8_t* slot = m_map.data() + shm::kTextSlotsOffset + (m_textsWritten % shm::kTextSlotCount) * shm::kTextSlotSize;
    // At most 253 bytes are copied so the NUL always fits in the 254-byte slot; a 300-character
    // text keeps its first 253.
    const size_t n = strnlen(text, shm::kTextSlotSize - 1);
    std::memcpy(slot, text, n);
    slot[n] = 0;
    ++m_textsWritten;
    // The count is published after the slot's bytes, so a server that loads it sees the whole
    // text; the wake then rouses waitForNews.
    m_map.store32(shm::kTextsWrittenOffset, m_textsWritten);
    m_map.wake(shm::kTextsWrittenOffset);
}

bool ShmClient::postText(const char* text)
{
    if (!m_map.isOpen() || !text) return false;
    const auto deadline = std::chrono::steady_clock::now() + kTextWait;
    while (ringFull()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTextPoll);
    }
    putText(text);
    return true;
}

bool ShmClient::tryPostText(const char* text)
{
    if (!m_map.isOpen() || !text || ringFull()) return false;
    putText(text);
    return true;
}

bool ShmClient::writeBlock(int32_t imageIndex0, int32_t imageIndex1, std::span<const ShmMarkerPair> pairs)
{
    if (!m_map.isOpen()) return false;
    // If m_blockBytes ever exceeded the area, free becomes 0 rather than a wrapped huge value.
    const uint64_t area = m_map.size() - shm::kHeadSize;
    const uint64_t free = area > m_blockBytes ? area - m_blockBytes : 0;
    // The int32 bound keeps n storable in the block's count word. With 100 pairs, a block needs 12
    // + 1600 = 1612 bytes of free space.
    if (pairs.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        shm::kStoredBlockHead + uint64_t{shm::kPairBytes} * pairs.size() > free) {
        Logger::log("ERROR ShmClient::writeBlock() %zu pairs of images %d-%d do not fit (%llu bytes free)", 1,
                    pairs.size(), imageIndex0, imageIndex1, static_cast<unsigned long long>(free));
        return false;
    }
    // Each block starts where the previous one ended, so blocks lie in the order written.
    uint8_t* p = m_map.data() + shm::kHeadSize + m_blockBytes;
    byteorder::PutU32LE(p, static_cast<uint32_t>(imageIndex0));
    byteorder::PutU32LE(p + 4, static_cast<uint32_t>(imageIndex1));
    byteorder::PutU32LE(p + 8, static_cast<uint32_t>(pairs.size()));
    p += shm::kStoredBlockHead;
    for (const ShmMarkerPair& pair : pairs) {
        PutFloatLE(p, pair.x0);
        PutFloatLE(p + 4, pair.y0);
        PutFloatLE(p + 8, pair.x1);
        PutFloatLE(p + 12, pair.y1);
        p += shm::kPairBytes;
    }
    m_blockBytes += shm::kStoredBlockHead + shm::kPairBytes * pairs.size();
    ++m_blocksWritten;
    // Bytes before the count: a server that sees the count sees its bytes.
    m_map.store64(shm::kBlockBytesOffset, m_blockBytes);
    m_map.store64(shm::kBlocksWrittenOffset, m_blocksWritten);
    return true;
}

void ShmClient::setFinished()
{
    if (!m_map.isOpen()) return;
    // The flag is stored after the block counters of every earlier writeBlock, so a server that
    // sees it also sees all those blocks.
    m_map.store8(shm::kFinishedOffset, 1);
    // The server sleeps on the texts' counter, for texts and for this flag.
    m_map.wake(shm::kTextsWrittenOffset);
}

bool ShmClient::cancelRequested() const
{
    return m_map.isOpen() && m_map.load32(shm::kCancelOffset) != 0;
}
