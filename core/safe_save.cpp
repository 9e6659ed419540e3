#include "core/safe_save.h"

#include "core/logger.h"
#include "core/regular_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> g_failAt{0};
thread_local int t_lastError = 0;
std::atomic<int> g_writes{0};
std::atomic<uid_t> g_actingUser{static_cast<uid_t>(-1)};

// How many symbolic links one name may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;
// The temporary file's name: the target's, a point, this many random
// characters and ".tmp".
constexpr size_t kSuffixChars = 8;
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kTemporaryEnding = ".tmp";

// True when the test seam asks this write to fail.
bool WriteInjectedToFail()
{
    const int failAt = g_failAt.load();
    if (failAt <= 0) return false;
    return g_writes.fetch_add(1) + 1 == failAt;
}

uid_t User()
{
    const uid_t acting = g_actingUser.load();
    return acting == static_cast<uid_t>(-1) ? ::geteuid() : acting;
}

// A name nobody can guess beforehand, so that nobody can plant it.
std::string RandomSuffix()
{
    std::random_device device;
    std::string suffix;
    for (size_t i = 0; i < kSuffixChars; ++i) suffix += kSuffixAlphabet[device() % (sizeof kSuffixAlphabet - 1)];
    return suffix;
}

// Whether `name` is a temporary file of a save of `target` (in the same
// folder): "<target>.XXXXXXXX.tmp".
bool IsTemporaryOf(const std::string& name, const std::string& target)
{
    const size_t ending = std::strlen(kTemporaryEnding);
    if (name.size() != target.size() + 1 + kSuffixChars + ending) return false;
    if (name.compare(0, target.size(), target) != 0 || name[target.size()] != '.') return false;
    if (name.compare(name.size() - ending, ending, kTemporaryEnding) != 0) return false;
    for (size_t i = target.size() + 1; i < target.size() + 1 + kSuffixChars; ++i)
        if (!std::strchr(kSuffixAlphabet, name[i]) || name[i] == '\0') return false;
    return true;
}

// When this process started, on the clock file times are given in; none
// when the system does not say. A temporary file older than that cannot
// belong to a save still running in this process or one started later.
std::optional<timespec> ProcessStart()
{
    FILE* file = std::fopen("/proc/self/stat", "re");
    if (!file) return std::nullopt;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return std::nullopt;
    // The fields after the program's name (which may hold blanks) in
    // brackets; the start time, in clock ticks after boot, is the 22nd.
    const char* at = std::strrchr(line, ')');
    if (!at) return std::nullopt;
    unsigned long long startTicks = 0;
    int field = 2;
    for (const char* p = at + 1; *p && field < 22; ++p) {
        if (*p != ' ') continue;
        if (++field == 22) startTicks = std::strtoull(p + 1, nullptr, 10);
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot{}, now{};
    if (field != 22 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    const long double startSeconds = static_cast<long double>(startTicks) / ticksPerSecond;
    const long double sinceStart = boot.tv_sec + boot.tv_nsec / 1e9L - startSeconds;
    const long double started = now.tv_sec + now.tv_nsec / 1e9L - sinceStart;
    timespec result{};
    result.tv_sec = static_cast<time_t>(started);
    result.tv_nsec = static_cast<long>((started - static_cast<long double>(result.tv_sec)) * 1e9L);
    return result;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Puts the parts of a path between its slashes on `stack`, the path's first
// part at the back, where the walk takes the next one from.
void PushComponents(const std::string& path, std::vector<std::string>& stack)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

std::optional<std::string> ReadLinkAt(int folder, const std::string& name)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        if (text.size() >= 65536) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        text.resize(text.size() * 2);
    }
}

// Opens a folder for the *at calls only; a link is not followed.
int OpenFolder(int at, const char* name)
{
    return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The path of the folder a walk has reached, for messages: "/" or "." for
// where it began.
std::string WalkedPath(bool absolute, const std::vector<std::string>& walked)
{
    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < walked.size(); ++i) path += (i > 0 ? "/" : "") + walked[i];
    return path.empty() ? "." : path;
}

// Which link a refusal is about and where it lies, with the folder's mode
// and owner that the rule judged: the link may be any part of the name (a
// folder link on the way, a link named by another link).
std::string RefusedLinkDetail(const std::string& folder, const std::string& name, const struct stat& holder)
{
    const std::string link = folder == "/" ? "/" + name : folder + "/" + name;
    char mode[32];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(holder.st_mode & 07777));
    return " (the link " + link + " in the folder " + folder + ", mode " + mode + ", owner " +
           std::to_string(holder.st_uid) + ")";
}

// The rename is on disk only once the folder is: a crash right after a save
// must find the new file, not the old one. A folder that cannot be synced
// (some file systems refuse) does not fail the save.
void SyncFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int SafeSave::LinkRefusal(mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t user)
{
    // The group's write bit counts as much as everybody's: a team folder
    // (group-writable, often setgid) lets every member plant a link in it,
    // and with access lists the group bits are the mask of every named
    // user's and group's rights.
    const bool othersWrite = (folderMode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (folderMode & S_ISVTX) != 0;
    if (linkOwner != user && (othersWrite || sticky)) return kForeignLink;
    // Whoever owns the folder can make it writable and put a link there at
    // any moment, whatever its mode says now and whoever owns the link
    // there now (a link keeps its owner when it is moved, so the user's own
    // link in a team folder can be moved into a member's folder): only the
    // user and root are trusted with that.
    if (folderOwner != user && folderOwner != 0) return kLinkInForeignFolder;
    // Where others write and the folder is not sticky, any of them can
    // rename the user's own link to any name there (the user's link to a
    // private file renamed to the name of the team's panorama), or rename
    // it over a subfolder: only the sticky bit keeps a name there to the
    // one who made it.
    if (othersWrite && !sticky) return kLinkInOpenFolder;
    return 0;
}

void SafeSave::ActAsUser(uid_t uid)
{
    g_actingUser.store(uid);
}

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

void SafeSave::ClearLastError()
{
    t_lastError = 0;
}

void SafeSave::NoteError(int error)
{
    t_lastError = error;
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
    if (m_folder >= 0) ::close(m_folder);
}

bool SafeSave::Begin()
{
    errno = 0;  // a failure below reports its own error, never an earlier one
    t_lastError = 0;
    if (m_fd >= 0 || m_committed) return Fail("begin a save twice");
    if (m_target.empty()) return Fail("save without a file name");
    if (!ResolveTarget()) return false;
    RemoveStaleTemporaries();
    if (!OpenTemporary() || !OpenStream()) {
        Discard();
        return false;
    }
    return true;
}

// Walks the target's name one part at a time, as the kernel would, and
// ends with the folder that holds the file to replace open and the file's
// name in it. Every later step works on that open folder, so a folder or
// link swapped behind the walk's back changes nothing.
bool SafeSave::ResolveTarget()
{
    std::vector<std::string> rest;  // the parts still to walk, the next one last
    PushComponents(m_target, rest);
    bool absolute = m_target[0] == '/';
    std::vector<std::string> walked;  // the folder's path, for messages
    int folder = OpenFolder(AT_FDCWD, absolute ? "/" : ".");
    int links = 0;
    auto enter = [&](int next) {
        const int error = errno;
        ::close(folder);
        folder = next;
        errno = error;
        return folder >= 0;
    };
    auto fail = [&](int error, const char* step, const std::string& detail = std::string()) {
        if (folder >= 0) ::close(folder);
        errno = error;
        return Fail(step, detail);
    };
    if (folder < 0) return fail(errno, "open its folder");
    std::string name;
    while (!rest.empty()) {
        name = rest.back();
        rest.pop_back();
        const bool last = rest.empty();
        if (name == "." || name == "..") {
            if (last) return fail(EISDIR, "replace a folder");
            if (name == "..") {
                if (!enter(OpenFolder(folder, ".."))) return fail(errno, "open its folder");
                if (!walked.empty() && walked.back() != "..") walked.pop_back();
                else if (!absolute) walked.push_back("..");
            }
            continue;
        }
        // What the name holds is looked at and read through one descriptor
        // (which opens nothing, a pipe included): a link whose owner was
        // checked is the one whose text is read, even when someone who can
        // write the folder swaps it in between.
        const int entry = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info{};
        if (entry < 0 || ::fstat(entry, &info) != 0) {
            const int error = errno;
            if (entry >= 0) ::close(entry);
            if (error == ENOENT && last) break;  // a new file
            return fail(error, last ? "look at it" : "open its folder");
        }
        if (S_ISLNK(info.st_mode)) {
            const std::optional<std::string> text = ReadLinkAt(entry, "");
            const int readError = errno;
            ::close(entry);
            // A link planted where an owner-only file goes is replaced by
            // the rename, never followed.
            if (last && m_access == Access::OwnerOnly) break;
            struct stat holder{};
            if (::fstat(folder, &holder) != 0) return fail(errno, "look at its folder");
            if (const int refusal = LinkRefusal(holder.st_mode, holder.st_uid, info.st_uid, User()); refusal != 0)
                return fail(refusal, "follow the link", RefusedLinkDetail(WalkedPath(absolute, walked), name, holder));
            if (++links > kMaxLinks) return fail(ELOOP, "follow its links");
            if (!text || text->empty()) return fail(text ? ENOENT : readError, "read its link");
            if ((*text)[0] == '/') {
                if (!enter(OpenFolder(AT_FDCWD, "/"))) return fail(errno, "open its folder");
                walked.clear();
                absolute = true;
            }
            PushComponents(*text, rest);
            if (rest.empty()) return fail(EISDIR, "replace a folder");  // a link to "/"
            continue;
        }
        ::close(entry);
        if (last) {
            if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile, "replace something that is not a regular file");
            break;
        }
        if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR, "open its folder");
        // Opened anew as a folder, which mounts one that is mounted on
        // demand (the descriptor above would see the empty place below it).
        if (!enter(OpenFolder(folder, name.c_str()))) return fail(errno, "open its folder");
        walked.push_back(name);
    }
    m_folder = folder;
    m_name = name;
    std::string final = absolute ? std::string(1, '/') : std::string();
    for (const std::string& part : walked) final += part + "/";
    m_final = final + name;
    return true;
}

// Temporary files of this target that saves killed before they ended left
// behind: the user's own regular files of the temporary files' pattern,
// older than this process, so that no save still running can own them.
void SafeSave::RemoveStaleTemporaries()
{
    const std::optional<timespec> started = ProcessStart();
    if (!started) return;
    const int listing = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(name, m_name)) continue;
        struct stat info{};
        if (::fstatat(m_folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_uid == User() && Before(info.st_mtim, *started)) stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        if (::unlinkat(m_folder, name.c_str(), 0) == 0)
            Logger::log("SafeSave::Save: removed %s, left by an earlier save of %s", 3, name.c_str(), m_final.c_str());
    }
}

bool SafeSave::OpenTemporary()
{
    const mode_t mode = m_access == Access::OwnerOnly ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temporary = m_name + "." + RandomSuffix() + kTemporaryEnding;
        m_fd = ::openat(m_folder, m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        return Fail("create a temporary file beside it");
    }
    struct stat old{};
    if (m_access == Access::Shared && ::fstatat(m_folder, m_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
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
    if (::fsync(m_fd) != 0) {
        Fail("put it on disk");
        Discard();
        return false;
    }
    const FileStamp written = FileStamp::OfDescriptor(m_fd);
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed || ::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0) {
        Fail(closed ? "rename the temporary file over it" : "close it");
        Discard();
        return false;
    }
    m_temporary.clear();
    m_committed = true;
    m_written = written;
    SyncFolder(m_folder);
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
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
        m_temporary.clear();
    }
}

bool SafeSave::Fail(const char* step, const std::string& detail)
{
    const int error = errno;
    m_failed = true;
    if (error != 0 && m_errno == 0) m_errno = error;
    t_lastError = m_errno;
    if (!m_quiet)
        Logger::log("ERROR SafeSave::Save: cannot %s for %s: %s%s", 1, step, m_target.c_str(),
                    error ? RegularFileErrorText(error).c_str() : "failed", detail.c_str());
    return false;
}

int SafeSave::OpenWorkingFile(const std::string& path, bool fresh)
{
    auto fail = [&](int error, const char* step) {
        t_lastError = error;
        Logger::log("ERROR SafeSave::OpenWorkingFile: cannot %s %s: %s", 1, step, path.c_str(),
                    RegularFileErrorText(error).c_str());
        return -1;
    };
    if (path.empty()) return fail(ENOENT, "open");
    struct stat info{};
    if (fresh && ::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return fail(EISDIR, "replace");
        if (::unlink(path.c_str()) != 0) return fail(errno, "remove");
    }
    int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (fresh) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return fail(errno == ELOOP || errno == ENXIO ? kNotRegularFile : errno, fresh ? "create" : "open");
    // Blocking writes from here on, once the file is known to be a regular one.
    struct stat opened{};
    int error = 0;
    if (::fstat(fd, &opened) != 0) error = errno;
    else if (!S_ISREG(opened.st_mode)) error = kNotRegularFile;
    else if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return fail(error, "open");
    }
    return fd;
}

int SafeSave::OpenForAppending(const std::string& path, int* error)
{
    auto fail = [&](int cause) {
        if (error) *error = cause;
        return -1;
    };
    if (path.empty()) return fail(ENOENT);
    const int before = t_lastError;  // opening the log must not change why a save failed
    SafeSave walk(path);
    walk.Quiet();
    const bool found = walk.ResolveTarget();
    const int walkError = walk.Error();
    t_lastError = before;
    if (!found) return fail(walkError != 0 ? walkError : EIO);
    // Another user's folder: its owner could swap the file for a link to
    // one of ours, or read what is written.
    struct stat folder{};
    if (::fstat(walk.m_folder, &folder) != 0) return fail(errno);
    if (folder.st_uid != User()) return fail(kForeignFile);
    const int fd = ::openat(walk.m_folder, walk.m_name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    // A link put there after the walk looked (ELOOP), a pipe without a reader (ENXIO).
    if (fd < 0) return fail(errno == ELOOP || errno == ENXIO ? kNotRegularFile : errno);
    struct stat info{};
    int cause = 0;
    if (::fstat(fd, &info) != 0) cause = errno;
    else if (!S_ISREG(info.st_mode)) cause = kNotRegularFile;
    // A file of another user, or a second name (a hard link) for a file of
    // ours that someone made in a folder open to them.
    else if (info.st_uid != User() || info.st_nlink > 1) cause = kForeignFile;
    else if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        cause = errno;
    if (cause != 0) {
        ::close(fd);
        return fail(cause);
    }
    return fd;
}

bool SaveCopyOf(const std::string& from, const std::string& to, int* error)
{
    int readError = 0;
    const int in = OpenRegularFile(from.c_str(), &readError);
    if (in < 0) {
        if (error) *error = readError;
        return false;
    }
    SafeSave save(to);
    save.Quiet();
    bool ok = save.Begin();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = errno;
            ok = false;
        }
        if (n <= 0) break;
        ok = save.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    if (ok) ok = save.Commit();
    else save.Abandon();
    if (error) *error = ok ? 0 : (readError != 0 ? readError : save.Error());
    return ok;
}
