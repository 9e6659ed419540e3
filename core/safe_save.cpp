#include "core/safe_save.h"

#include "core/logger.h"
#include "core/regular_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> g_failAt{0};
thread_local int t_lastError = 0;
std::atomic<int> g_writes{0};

// True when the test seam asks this write to fail.
bool WriteInjectedToFail()
{
    const int failAt = g_failAt.load();
    if (failAt <= 0) return false;
    return g_writes.fetch_add(1) + 1 == failAt;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name nobody can guess beforehand, so that nobody can plant it.
std::string RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += kChars[device() % (sizeof kChars - 1)];
    return suffix;
}

// The rename is on disk only once the folder is: a crash right after a save
// must find the new file, not the old one. A folder that cannot be synced
// (some file systems refuse) does not fail the save.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

struct SafeSave::StreamIo {
    static ssize_t Write(void* cookie, const char* data, size_t size)
    {
        // A short count makes stdio mark the stream as failed.
        return static_cast<SafeSave*>(cookie)->WriteAll(data, size) ? static_cast<ssize_t>(size) : 0;
    }
    static int Seek(void* cookie, off64_t* offset, int whence)
    {
        const off_t at = ::lseek(static_cast<SafeSave*>(cookie)->m_fd, static_cast<off_t>(*offset), whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    }
};

int SafeSave::LastError()
{
    return t_lastError;
}

void SafeSave::FailNthWrite(int n)
{
    g_writes.store(0);
    g_failAt.store(n);
}

SafeSave::SafeSave(std::string target, Access access) : m_target(std::move(target)), m_access(access)
{
    t_lastError = 0;
}

SafeSave::~SafeSave()
{
    if (!m_committed) Discard();
}

bool SafeSave::Begin()
{
    errno = 0;  // a failure below reports its own error, never an earlier one
    t_lastError = 0;
    if (m_fd >= 0 || m_committed) return Fail("begin a save twice");
    if (m_target.empty()) return Fail("save without a file name");
    if (!ResolveTarget() || !OpenTemporary() || !OpenStream()) {
        Discard();
        return false;
    }
    return true;
}

bool SafeSave::ResolveTarget()
{
    m_final = m_target;
    struct stat link{};
    if (::lstat(m_target.c_str(), &link) != 0) return true;  // a new file
    if (S_ISLNK(link.st_mode)) {
        // A link planted in a shared folder is replaced, never followed.
        if (m_access == Access::OwnerOnly) return true;
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(m_target, ec);
        if (!ec) m_final = resolved.string();
    }
    struct stat info{};
    if (::stat(m_final.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
    if (m_access == Access::OwnerOnly) {
        errno = kNotRegularFile;
        return Fail("replace something that is not a regular file");
    }
    // A device or a pipe holds nothing a failed save could destroy.
    m_temporary.clear();
    m_fd = ::open(m_final.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return m_fd >= 0 || Fail("open the target");
}

bool SafeSave::OpenTemporary()
{
    if (m_fd >= 0) return true;  // writing the target directly
    const mode_t mode = m_access == Access::OwnerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = m_final + "." + RandomSuffix() + ".tmp";
        m_fd = ::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        return Fail("create a temporary file beside it");
    }
    struct stat old{};
    if (m_access == Access::Shared && ::stat(m_final.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(m_fd, old.st_mode & 07777);  // the replaced file's permissions stay
    return true;
}

bool SafeSave::OpenStream()
{
    cookie_io_functions_t io{};
    io.write = &StreamIo::Write;
    io.seek = &StreamIo::Seek;
    m_stream = ::fopencookie(this, "w", io);
    return m_stream || Fail("make its stream");
}

bool SafeSave::WriteAll(const char* data, size_t size)
{
    if (m_failed) return false;
    if (WriteInjectedToFail()) {
        errno = ENOSPC;
        m_errno = ENOSPC;
        t_lastError = m_errno;
        m_failed = true;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_errno = n < 0 ? errno : ENOSPC;
            t_lastError = m_errno;
            m_failed = true;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SafeSave::Write(const void* data, size_t size)
{
    if (!m_stream || m_failed) return false;
    return size == 0 || std::fwrite(data, 1, size, m_stream) == size;
}

bool SafeSave::Commit()
{
    if (!m_stream) return Fail("commit a save that was not begun");
    const bool flushed = std::fflush(m_stream) == 0 && !std::ferror(m_stream);
    std::fclose(m_stream);
    m_stream = nullptr;
    if (!flushed || m_failed) {
        if (m_errno) errno = m_errno;
        Fail("write it");
        Discard();
        return false;
    }
    if (m_temporary.empty()) {
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        m_committed = true;
        return closed || Fail("close it");
    }
    if (::fsync(m_fd) != 0) {
        Fail("put it on disk");
        Discard();
        return false;
    }
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed || ::rename(m_temporary.c_str(), m_final.c_str()) != 0) {
        Fail(closed ? "rename the temporary file over it" : "close it");
        Discard();
        return false;
    }
    m_temporary.clear();
    m_committed = true;
    SyncFolder(FolderOf(m_final));
    return true;
}

void SafeSave::Abandon()
{
    Discard();
}

void SafeSave::Discard()
{
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

bool SafeSave::Fail(const char* step)
{
    const int error = errno;
    m_failed = true;
    if (error != 0 && m_errno == 0) m_errno = error;
    t_lastError = m_errno;
    Logger::log("ERROR SafeSave::Save: cannot %s for %s: %s", 1, step, m_target.c_str(),
                error ? RegularFileErrorText(error).c_str() : "failed");
    return false;
}
