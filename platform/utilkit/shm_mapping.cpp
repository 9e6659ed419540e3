/*
 * Wraps one POSIX shared-memory object mapped read-write. create makes the object exclusively,
 * sizes it and writes the head. open maps an existing object only when its size and head match.
 * close unmaps, and for the creator alone also removes the name. The typed loads and stores in the
 * header, and the futex wait and wake here, all address words by byte offset into this mapping, so
 * both processes meet on the same pages.
 */
#include "platform/utilkit/shm_mapping.h"

#include "core/logger.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shm {

std::string ObjectName(const std::string& name)
{
    std::string object = "/" + name;
    // The loop starts at 1 so the leading '/' survives; "a/b c" becomes "/a_b_c".
    for (size_t i = 1; i < object.size(); ++i) {
        char& c = object[i];
        if (c == '/' || c == '\\' || c == ' ' || c == ':') c = '_';
    }
    return object;
}

Mapping::~Mapping()
{
    close();
}

bool Mapping::create(const std::string& name, size_t size, const char* who)
{
    // Any earlier mapping is closed first, and its name removed if this object made it.
    close();
    const std::string object = ObjectName(name);
    // O_EXCL makes create fail on an existing name instead of reusing a leftover object; 0600
    // limits access to this user.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        Logger::log("ERROR %s cannot create %s: %s", 1, who, object.c_str(), std::strerror(errno));
        return false;
    }
    void* base = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is taken before close(2), which may change it.
    const int err = errno;
    ::close(fd);
    if (base == MAP_FAILED) {
        Logger::log("ERROR %s cannot map %zu bytes of %s: %s", 1, who, size, object.c_str(), std::strerror(err));
        ::shm_unlink(object.c_str());
        return false;
    }
    m_base = static_cast<uint8_t*>(base);
    m_size = size;
    m_object = object;
    m_owner = true;
    // The memory comes zeroed: every counter and flag starts at 0.
    store32(kVersionOffset, kVersion);
    store64(kSizeOffset, size);
    // The magic is written last with a release store and open loads it first with acquire, so a
    // reader that sees the magic also sees version and size.
    store32(kMagicOffset, kMagic);
    return true;
}

bool Mapping::open(const std::string& name, size_t size, const char* who)
{
    close();
    const std::string object = ObjectName(name);
    if (size < kHeadSize || size > kMaxSize) {
        Logger::log("ERROR %s size %zu of %s out of range", 1, who, size, object.c_str());
        return false;
    }
    const int fd = ::shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) {
        Logger::log("ERROR %s cannot open %s: %s", 1, who, object.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    void* base = MAP_FAILED;
    // fstat's size must equal the requested size, so the mapping never reaches past the object's
    // end.
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size)
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        Logger::log("ERROR %s %s is not a channel of %zu bytes", 1, who, object.c_str(), size);
        return false;
    }
    m_base = static_cast<uint8_t*>(base);
    m_size = size;
    // m_base is set before the check because load32 reads through it; close then undoes it, and
    // with m_owner still false nothing is unlinked.
    if (load32(kMagicOffset) != kMagic || load32(kVersionOffset) != kVersion || load64(kSizeOffset) != size) {
        Logger::log("ERROR %s %s is not a channel of %zu bytes", 1, who, object.c_str(), size);
        close();
        return false;
    }
    m_object = object;
    m_owner = false;
    return true;
}

void Mapping::close()
{
    // A second call finds m_base null and m_owner false and does nothing.
    if (m_base) ::munmap(m_base, m_size);
    if (m_owner) ::shm_unlink(m_object.c_str());
    m_base = nullptr;
    m_size = 0;
    m_object.clear();
    m_owner = false;
}

// A futex on the shared word: not the private kind, so that the two
// processes meet on it through the object's pages.
void Mapping::wait32(size_t offset, uint32_t expected, std::chrono::milliseconds timeout) const
{
    // A zero or negative timeout returns without sleeping.
    if (!m_base || timeout.count() <= 0) return;
    // 1500 ms becomes 1 s and 500000000 ns; FUTEX_WAIT takes this as a relative time.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec span{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    // EAGAIN (the word changed), ETIMEDOUT and EINTR all end the wait.
    ::syscall(SYS_futex, Word32(offset), FUTEX_WAIT, expected, &span, nullptr, 0);
}

void Mapping::wake(size_t offset) const
{
    // INT_MAX wakes every sleeper on the word.
    if (m_base) ::syscall(SYS_futex, Word32(offset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace shm
