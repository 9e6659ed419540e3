/*
 * Reads the server's side of the channel. ShmComm checks data blocks and copies them out of the
 * shared area. ShmCommServer adds creating the channel, reading the text ring, the futex wait and
 * the cancel word. The reader keeps private positions (bytes, blocks and texts read) and publishes
 * the counts back; the texts read free ring slots for the client's check. Every value from the
 * child is checked against the mapping's size and the reader's own position before any byte is
 * copied. RemoveStaleChannels works on names in the shared-memory folder without any channel open.
 */
#include "platform/utilkit/shm_comm.h"

#include "core/byte_order.h"
#include "core/logger.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the system keeps the named shared-memory objects.
constexpr const char* kShmFolder = "/dev/shm";

// Advances over `count` digits (0: one or more); false when they are not there.
bool Digits(const char*& p, int count)
{
    // Given "123456789_" and a count of 8, this advances over eight digits and stops on the ninth,
    // so the caller's '_' check then fails.
    const char* start = p;
    while (std::isdigit(static_cast<unsigned char>(*p)) && (count == 0 || p - start < count)) ++p;
    return count == 0 ? p > start : p - start == count;
}

// The process number of a unique time text ("20240501_123456_042_7_12345":
// date, time, millisecond, serial, process), 0 when `text` is not one.
long ProcessOfTimeText(const char* text)
{
    // The expected form is eight digits, '_', six digits, '_', three digits, '_', one or more
    // digits, '_', then the process digits up to the end.
    const char* p = text;
    if (!Digits(p, 8) || *p++ != '_' || !Digits(p, 6) || *p++ != '_' || !Digits(p, 3) || *p++ != '_' ||
        !Digits(p, 0) || *p++ != '_')
        return 0;
    const char* pid = p;
    // At most nine digits are taken, so strtol cannot overflow and the result fits a pid; nothing
    // may follow them.
    if (!Digits(p, 0) || *p != '\0' || p - pid > 9) return 0;
    return std::strtol(pid, nullptr, 10);
}

}  // namespace

ShmDataBlock* ShmComm::popOneBlock()
{
    if (!m_map.isOpen()) return nullptr;
    // The acquire load makes the block bytes published before this count visible here.
    const uint64_t written = m_map.load64(shm::kBlocksWrittenOffset);
    if (written == m_blocksRead) return nullptr;
    // A count below what was already read cannot be trusted, so nothing is handed out and the read
    // position stays as it was.
    if (written < m_blocksRead) {
        Logger::log("ERROR ShmComm::popOneBlock() %s: blocks written %llu below blocks read %llu", 1, m_name.c_str(),
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(m_blocksRead));
        return nullptr;
    }
    const uint64_t area = m_map.size() - shm::kHeadSize;
    const uint64_t bytes = m_map.load64(shm::kBlockBytesOffset);
    // The child's byte count must lie between this reader's position and the end of the area, or
    // the offsets below would leave the mapping.
    if (bytes > area || bytes < m_blockOffset) {
        Logger::log("ERROR ShmComm::popOneBlock() %s: block bytes %llu outside %llu..%llu", 1, m_name.c_str(),
                    static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(m_blockOffset),
                    static_cast<unsigned long long>(area));
        return nullptr;
    }
    const uint64_t available = bytes - m_blockOffset;
    if (available < shm::kStoredBlockHead) {
        Logger::log("ERROR ShmComm::popOneBlock() %s: block %llu has no head within the %llu bytes written", 1,
                    m_name.c_str(), static_cast<unsigned long long>(m_blocksRead),
                    static_cast<unsigned long long>(bytes));
        return nullptr;
    }
    const uint8_t* stored = m_map.data() + shm::kHeadSize + m_blockOffset;
    // n is read as signed, so a count above the int32 range shows as negative and is refused
    // below.
    const int32_t n = static_cast<int32_t>(byteorder::GetU32LE(stored + 8));
    // A negative n counts as 0 here only to keep the product sane; the check below still rejects
    // it.
    const uint64_t need = shm::kStoredBlockHead + uint64_t{shm::kPairBytes} * static_cast<uint64_t>(n < 0 ? 0 : n);
    // n above area / 16 cannot fit at all. need > available means the block's pairs lie beyond the
    // bytes counted so far.
    if (n < 0 || static_cast<uint64_t>(n) > area / shm::kPairBytes || need > available) {
        Logger::log("ERROR ShmComm::popOneBlock() %s: block %llu claims %d pairs, %llu bytes are written", 1,
                    m_name.c_str(), static_cast<unsigned long long>(m_blocksRead), n,
                    static_cast<unsigned long long>(available));
        return nullptr;
    }
    // The stored block is i0, i1, n and the pairs; handed out behind the
    // length word.
    const int32_t length = static_cast<int32_t>(sizeof(ShmDataBlock) + need - shm::kStoredBlockHead);
    // The copy keeps the caller's view fixed while the child goes on writing; resize may move the
    // buffer, which is why the previous block ends with this call.
    m_block.resize(sizeof length + need);
    std::memcpy(m_block.data(), &length, sizeof length);
    std::memcpy(m_block.data() + sizeof length, stored, need);
    // Position and count advance only after a block passed every check, so a refused block is
    // looked at again on the next call.
    m_blockOffset += need;
    ++m_blocksRead;
    m_map.store64(shm::kBlocksReadOffset, m_blocksRead);
    return reinterpret_cast<ShmDataBlock*>(m_block.data());
}

bool ShmComm::isClientFinished() const
{
    return m_map.isOpen() && m_map.load8(shm::kFinishedOffset) != 0;
}

int ShmCommServer::create(const char* name, int size)
{
    // Mapping::create would first close the open mapping and remove its name, so a second create
    // is refused.
    if (m_map.isOpen()) {
        Logger::log("ERROR ShmCommServer::create() %s is already open", 1, m_name.c_str());
        return 1;
    }
    if (!name || !*name) {
        Logger::log("ERROR ShmCommServer::create() no name", 1);
        return 1;
    }
    // The size range is checked here; Mapping::create itself takes any size.
    if (size < static_cast<int>(shm::kHeadSize) || static_cast<size_t>(size) > shm::kMaxSize) {
        Logger::log("ERROR ShmCommServer::create() size %d outside %zu..%zu", 1, size, shm::kHeadSize, shm::kMaxSize);
        return 1;
    }
    if (!m_map.create(name, static_cast<size_t>(size), "ShmCommServer::create()")) return 1;
    // m_name is set only on success.
    m_name = name;
    return 0;
}

const char* ShmCommServer::popMsg()
{
    if (!m_map.isOpen()) return nullptr;
    const uint32_t written = m_map.load32(shm::kTextsWrittenOffset);
    if (written == m_textsRead) return nullptr;
    if (written - m_textsRead > shm::kTextSlotCount) {
        // The counter ran backwards or skipped texts: whatever the slots hold
        // now is no longer in order, so skip to the client's count.
        Logger::log("ERROR ShmCommServer::popMsg() %s: texts written %u, read %u", 1, m_name.c_str(), written,
                    m_textsRead);
        m_textsRead = written;
        m_map.store32(shm::kTextsReadOffset, m_textsRead);
        return nullptr;
    }
    const uint8_t* slot =
        m_map.data() + shm::kTextSlotsOffset + (m_textsRead % shm::kTextSlotCount) * shm::kTextSlotSize;
    // The whole slot is copied and its last byte forced to NUL, so even an unterminated slot
    // yields at most 253 characters.
    std::memcpy(m_text, slot, sizeof m_text);
    m_text[sizeof m_text - 1] = '\0';
    ++m_textsRead;
    m_map.store32(shm::kTextsReadOffset, m_textsRead);
    return m_text;
}

bool ShmCommServer::waitForNews(std::chrono::milliseconds timeout)
{
    if (!m_map.isOpen()) return false;
    // news compares against the read count, so a text still unread counts even when nothing was
    // posted since the last call.
    const auto news = [&](uint32_t written) { return written != m_textsRead || isClientFinished(); };
    const uint32_t written = m_map.load32(shm::kTextsWrittenOffset);
    if (news(written)) return true;
    // The sleep lasts only while the word still holds the value just loaded; a text posted in
    // between makes the futex return at once.
    m_map.wait32(shm::kTextsWrittenOffset, written, timeout);
    return news(m_map.load32(shm::kTextsWrittenOffset));
}

void ShmCommServer::requestCancel()
{
    if (m_map.isOpen()) m_map.store32(shm::kCancelOffset, 1);
}

int ShmCommServer::RemoveStaleChannels(const char* prefix)
{
    // An empty prefix would match every object, so nothing is looked at.
    if (!prefix || !*prefix) return 0;
    DIR* folder = ::opendir(kShmFolder);
    if (!folder) return 0;
    const size_t prefixLength = std::strlen(prefix);
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
        const long pid = ProcessOfTimeText(entry->d_name + prefixLength);
        // Names not in the time-text form give 0 and are passed by.
        if (pid <= 0) continue;
        // Alive, or alive under another user (EPERM): not ours to remove.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        const std::string path = std::string(kShmFolder) + "/" + entry->d_name;
        // lstat does not follow links, and the regular-file and owner tests pass over any object
        // this user does not own.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // shm_unlink takes the name with a leading '/', while the folder lists it without one.
        if (::shm_unlink((std::string("/") + entry->d_name).c_str()) == 0) {
            Logger::log("ShmCommServer::RemoveStaleChannels: removed %s of ended process %ld", 3, entry->d_name, pid);
            ++removed;
        }
    }
    ::closedir(folder);
    return removed;
}
