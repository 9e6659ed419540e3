/*
 * Emulates the Windows file calls on a POSIX file system. Windows paths are converted by utilkit
 * and resolved against a current folder the process keeps. That folder is seeded from the real
 * working directory and afterwards changed only by SetCurrentDirectory. Directory searches take a
 * sorted snapshot of the matching names and hand out a made-up handle that indexes it. Drive
 * letters map to folders, with a kind and a label kept here. The last error is kept per thread,
 * and every failing call here sets it except on null arguments.
 */
#include "platform/win/services/file_system.h"

#include "core/app_data.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "platform/utilkit/native_path.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each thread has its own last error, so a failure on one thread never changes what another reads.
thread_local DWORD t_lastError = 0;

// Both fields are guarded by lock. An empty string means not looked up yet, and the next call
// looks it up.
struct PathState {
    std::mutex lock;
    std::string current;
    std::string programFolder;
};

// Kind and volume label of each mapped drive letter; a letter without an
// entry is a fixed drive without a label (guarded by PathState::lock).
struct DriveInfo {
    UINT kind = DRIVE_FIXED;
    std::string label;
};
std::map<char, DriveInfo>& Drives()
{
    // Guarded by PathState::lock, and keyed by upper-case letter.
    static std::map<char, DriveInfo> drives;
    return drives;
}

PathState& P()
{
    static PathState* state = new PathState();  // lives for the process
    return *state;
}

// When the working directory cannot be read, the folder falls back to "/".
std::string RealCurrentFolder()
{
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string("/") : p.string();
}

std::string ExecutablePath()
{
    char buffer[4096];
    // readlink writes no NUL, so one byte is kept free for it. A failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    buffer[n] = '\0';
    return buffer;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix)
{
    // "Tool.EXE" ends with ".exe".
    return s.size() >= suffix.size() && strcasecmp(s.c_str() + s.size() - suffix.size(), suffix.c_str()) == 0;
}

std::string Normal(const std::string& path)
{
    // "/a/b/../c/" normalises to "/a/c/", which loses its trailing slash here to become "/a/c".
    // The root "/" stays, and an empty result becomes "/".
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p.empty() ? std::string("/") : p;
}

// Glob matching of '*' and '?' on lower-case text.
bool Glob(const char* pattern, const char* name)
{
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            starP = pattern++;
            starN = name;
        } else if (starP) {
            pattern = starP + 1;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// 100-nanosecond ticks since 1601, the platform's file time.
FILETIME ToFileTime(time_t seconds)
{
    // 11644473600 is the number of seconds between the 1601 and 1970 epochs, so second 0 becomes
    // 116444736000000000 ticks.
    const uint64_t ticks = (static_cast<uint64_t>(seconds) + 11644473600ULL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesOf(const std::string& path, const std::string& name)
{
    struct stat st {};
    // stat follows symbolic links, so a link reports the attributes of what it points to.
    if (stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is the owner's write bit (not access(), which an
    // administrator passes whatever the bits say).
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // Names starting with a dot count as hidden, except "." and "..".
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // A writable plain file such as "notes.txt" has no other bit set and so reports NORMAL.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

bool Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATA* data)
{
    // The root is tested separately so that it does not produce "//name".
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st {};
    // An entry removed since the listing gives false, and callers skip it.
    if (stat(path.c_str(), &st) != 0) return false;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesOf(path, name);
    data->ftCreationTime = ToFileTime(st.st_ctime);
    data->ftLastAccessTime = ToFileTime(st.st_atime);
    data->ftLastWriteTime = ToFileTime(st.st_mtime);
    // Folders report size 0.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    // memset has already zeroed the buffer, so a name cut to fit stays NUL-terminated.
    const size_t n = std::min(name.size(), sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, name.data(), n);
    return true;
}

// names is the snapshot taken by FindFirstFile, and next is the index of the next name to report.
struct FindState {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

// Guards Finds() and g_nextFind.
std::mutex g_findLock;
std::map<uintptr_t, std::unique_ptr<FindState>>& Finds()
{
    static auto* finds = new std::map<uintptr_t, std::unique_ptr<FindState>>();
    return *finds;
}
// Search handles step by 4 from here.
uintptr_t g_nextFind = 0x80000;

// Added to the process id to vary temporary file names from call to call.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

namespace win {

std::string ToPosixPath(const std::string& path)
{
    return utilkit::WindowsToPosixPath(path);
}

std::string ResolvePath(const std::string& path)
{
    std::string p = ToPosixPath(path);
    // An empty path stands for the current folder.
    if (p.empty()) return CurrentFolder();
    // A relative path is joined to the kept current folder: "../y" with the current folder
    // "/home/u/a" becomes "/home/u/y".
    if (p[0] != '/') p = CurrentFolder() + "/" + p;
    return Normal(p);
}

std::string ProgramPath(const std::string& name)
{
    std::string p = ToPosixPath(name);
    // The extension is compared without regard to case, so "Viewer.EXE" loses it as well.
    if (EndsWithNoCase(p, ".exe")) p.resize(p.size() - 4);
    // "\\X.exe" and "X.exe" name a program beside this one.
    if (p.find('/') == std::string::npos || (p[0] == '/' && p.find('/', 1) == std::string::npos &&
                                             !fs::exists(p))) {
        const std::string base = p[0] == '/' ? p.substr(1) : p;
        return ProgramFolder() + "/" + base;
    }
    return ResolvePath(p);
}

std::string LibraryFileName(const std::string& name)
{
    std::string p = ToPosixPath(name);
    // Names without ".dll" are kept as converted.
    if (!EndsWithNoCase(p, ".dll")) return p;
    p.resize(p.size() - 4);
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    // "plugins/Jpegkit.dll" becomes "plugins/libJpegkit.so".
    return folder + "lib" + base + ".so";
}

bool WildcardMatch(const std::string& pattern, const std::string& name)
{
    const std::string p = Lower(pattern), n = Lower(name);
    // "*" and "*.*" match every name, including names without a dot.
    if (p == "*" || p == "*.*") return true;
    if (Glob(p.c_str(), n.c_str())) return true;
    const bool nameHasDot = n.find('.') != std::string::npos;
    // "name.*" also matches "name"; "name." matches only names without a dot.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && !nameHasDot)
        return Glob(p.substr(0, p.size() - 2).c_str(), n.c_str());
    if (!p.empty() && p.back() == '.' && p != "." && p != ".." && !nameHasDot)
        return Glob(p.substr(0, p.size() - 1).c_str(), n.c_str());
    return false;
}

void MapDrive(char letter, const std::string& root)
{
    utilkit::MapPathDrive(letter, root);
    // An empty root unmaps the letter and forgets its kind and label. Letters are upper-cased, so
    // 'c' and 'C' share one entry.
    if (root.empty()) {
        std::lock_guard<std::mutex> guard(P().lock);
        Drives().erase(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    }
}

void MapDrive(char letter, const std::string& root, UINT kind, const std::string& label)
{
    MapDrive(letter, root);
    // Unmapping stores no kind or label.
    if (root.empty()) return;
    std::lock_guard<std::mutex> guard(P().lock);
    Drives()[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = DriveInfo{kind, label};
}

std::string DesktopPlaceName(const std::string& name)
{
    if (name == "My Computer") return "Computer";
    const size_t n = name.size();
    // Only names ending in a drive such as "(D:)" are changed, and an unmapped letter keeps the
    // name.
    if (n < 4 || name[n - 4] != '(' || !std::isalpha(static_cast<unsigned char>(name[n - 3])) || name[n - 2] != ':' ||
        name[n - 1] != ')')
        return name;
    std::string root = DriveRoot(name[n - 3]);
    if (root.empty()) return name;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // "Data (D:)" with D mapped to "/mnt/data/" gives "/mnt/data". A drive at the root gives "/",
    // and one at the user's home gives "Home".
    if (root == "/") return root;
    const char* home = std::getenv("HOME");
    std::string homeFolder = home ? home : "";
    while (homeFolder.size() > 1 && homeFolder.back() == '/') homeFolder.pop_back();
    if (!homeFolder.empty() && root == homeFolder) return "Home";
    return root;
}

std::string DriveRoot(char letter)
{
    return utilkit::PathDriveRoot(letter);
}

std::string ProgramFolder()
{
    std::lock_guard<std::mutex> guard(P().lock);
    // Looked up once and cached. When readlink fails the folder stays empty, and the next call
    // looks it up again.
    if (P().programFolder.empty()) P().programFolder = fs::path(ExecutablePath()).parent_path().string();
    return P().programFolder;
}

void SetProgramFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(P().lock);
    // An empty folder makes the next ProgramFolder call look it up again.
    P().programFolder = folder;
}

std::string CurrentFolder()
{
    std::lock_guard<std::mutex> guard(P().lock);
    // Only the first call reads the real working directory. After that, this copy is the current
    // folder.
    if (P().current.empty()) P().current = RealCurrentFolder();
    return P().current;
}

std::string CommonAppDataFolder()
{
    // XDG_DATA_HOME comes first, then home + "/.local/share".
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
    if (const std::string home = UserHomeFolder(); !home.empty()) return home + "/.local/share";
    // No home: for this run only, in a folder nobody else can enter.
    const std::string own = HomelessFolder();
    return own.empty() ? std::string() : own + "/share";
}

FILE* OpenFile(const std::string& path, const char* mode)
{
    // Relative paths open against the kept current folder, not the process's working directory.
    return std::fopen(ResolvePath(path).c_str(), mode);
}

void ResetFileSystem()
{
    // Drive letters are unmapped, and the current and program folders are looked up again on next
    // use.
    utilkit::ResetPathDrives();
    std::lock_guard<std::mutex> guard(P().lock);
    Drives().clear();
    P().current.clear();
    P().programFolder.clear();
}

}  // namespace win

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data)
{
    if (!pattern || !data) return INVALID_HANDLE_VALUE;
    const std::string resolved = win::ResolvePath(pattern);
    const std::string raw = win::ToPosixPath(pattern);
    // The raw pattern is checked because normalising strips a trailing slash, so "data/" would
    // otherwise look like a search for "data".
    if (!raw.empty() && raw.back() == '/') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const size_t slash = resolved.rfind('/');
    const std::string folder = slash == 0 ? "/" : resolved.substr(0, slash);
    const std::string wildcard = resolved.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<FindState>();
    state->folder = folder;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The root has no "." and ".." entries on the platform.
        if (folder == "/" && (name == "." || name == "..")) continue;
        if (win::WildcardMatch(wildcard, name)) state->names.push_back(name);
    }
    closedir(dir);
    // Dot entries first, then by name without regard to case (a stable order
    // whatever the file system gives).
    std::sort(state->names.begin(), state->names.end(), [](const std::string& a, const std::string& b) {
        const bool da = a == "." || a == "..", db = b == "." || b == "..";
        if (da != db) return da;
        const int c = strcasecmp(a.c_str(), b.c_str());
        // Names equal but for case, such as "A" and "a", are ordered by their bytes, so the order
        // is total.
        return c != 0 ? c < 0 : a < b;
    });
    // The handle is made only once a name fills data. Names that vanished are skipped, and with
    // none left the snapshot is dropped and FILE_NOT_FOUND is set.
    while (state->next < state->names.size()) {
        if (Fill(state->folder, state->names[state->next++], data)) {
            // The lock covers only the handle registration. The directory is read without it.
            std::lock_guard<std::mutex> guard(g_findLock);
            const uintptr_t key = g_nextFind;
            g_nextFind += 4;
            Finds().emplace(key, std::move(state));
            return reinterpret_cast<HANDLE>(key);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data)
{
    std::lock_guard<std::mutex> guard(g_findLock);
    auto it = Finds().find(reinterpret_cast<uintptr_t>(find));
    // An unknown handle returns FALSE without setting an error.
    if (it == Finds().end() || !data) return FALSE;
    FindState& s = *it->second;
    while (s.next < s.names.size()) {
        if (Fill(s.folder, s.names[s.next++], data)) return TRUE;
    }
    // The handle stays valid after the last name until FindClose.
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL FindClose(HANDLE find)
{
    std::lock_guard<std::mutex> guard(g_findLock);
    // TRUE only for a live handle, which is freed here.
    return Finds().erase(reinterpret_cast<uintptr_t>(find)) ? TRUE : FALSE;
}

DWORD GetFileAttributes(const char* path)
{
    if (!path) return INVALID_FILE_ATTRIBUTES;
    const std::string p = win::ResolvePath(path);
    // The name part decides hidden: "/home/u/.cfg" is hidden.
    const DWORD a = AttributesOf(p, fs::path(p).filename().string());
    if (a == INVALID_FILE_ATTRIBUTES) SetLastError(ERROR_FILE_NOT_FOUND);
    return a;
}

BOOL SetFileAttributes(const char* path, DWORD attributes)
{
    if (!path) return FALSE;
    const std::string p = win::ResolvePath(path);
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Permission and special bits are kept for chmod, without the file-type bits.
    mode_t mode = st.st_mode & 07777;
    // Only the read-only attribute has an effect. Setting it removes every write bit, and clearing
    // it adds back only the owner's.
    if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    if (chmod(p.c_str(), mode) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFile(const char* source, const char* target, BOOL failIfExists)
{
    if (!source || !target) return FALSE;
    std::error_code ec;
    const fs::path from = win::ResolvePath(source), to = win::ResolvePath(target);
    // The source must be a regular file.
    if (!fs::is_regular_file(from, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (fs::exists(to, ec)) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        // A read-only target is refused even when overwriting is allowed.
        if (GetFileAttributes(to.c_str()) & FILE_ATTRIBUTE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // The copy replaces the target only once whole; a pipe or a device
    // under either name is refused, never waited on.
    if (!SaveCopyOf(from.string(), to.string())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFile(const char* source, const char* target)
{
    if (!source || !target) return FALSE;
    std::error_code ec;
    const fs::path from = win::ResolvePath(source), to = win::ResolvePath(target);
    if (!fs::exists(from, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The platform refuses to move onto an existing file.
    if (fs::exists(to, ec)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    fs::rename(from, to, ec);
    // rename cannot cross file systems. A regular file is then copied and its source removed,
    // while a folder on another file system fails.
    if (ec == std::errc::cross_device_link && fs::is_regular_file(from)) {
        ec.clear();
        if (SaveCopyOf(from.string(), to.string())) fs::remove(from, ec);
        else ec = std::make_error_code(std::errc::permission_denied);
    }
    if (ec) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFile(const char* path)
{
    if (!path) return FALSE;
    const std::string p = win::ResolvePath(path);
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Read-only files and folders are not deleted, as on the platform.
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR) || unlink(p.c_str()) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectory(const char* path, void*)
{
    if (!path) return FALSE;
    // Mode 0777 is filtered by the process umask. The security argument is ignored.
    if (mkdir(win::ResolvePath(path).c_str(), 0777) != 0) {
        // Every error other than an existing entry is reported as a missing path.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectory(const char* path)
{
    if (!path) return FALSE;
    if (rmdir(win::ResolvePath(path).c_str()) != 0) {
        // POSIX lets rmdir report a folder that is not empty as either ENOTEMPTY or EEXIST, so
        // both map to DIR_NOT_EMPTY.
        SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPath(DWORD size, char* buffer)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    // The folder always ends with '/', for example "/tmp/".
    if (folder.back() != '/') folder += '/';
    // "/tmp/" with size 6 is copied and 5 is returned. With size 5, the 6 bytes needed, NUL
    // included, are returned.
    if (buffer && size > folder.size()) std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    else if (buffer && size > 0) return static_cast<DWORD>(folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

UINT GetTempFileName(const char* folder, const char* prefix, UINT unique, char* buffer)
{
    if (!folder || !buffer) return 0;
    const std::string dir = win::ResolvePath(folder);
    // Only the first three characters of the prefix are used.
    const std::string pre = std::string(prefix ? prefix : "").substr(0, 3);
    for (int attempt = 0; attempt < 65535; ++attempt) {
        // Numbers use 16 bits, and 0 is never used. Process id 4660 (0x1234) with the counter at 0
        // and the prefix "img" gives "img1234.tmp".
        UINT number = unique ? unique : ((static_cast<UINT>(getpid()) + g_tempCounter.fetch_add(1)) & 0xFFFF);
        if (number == 0) number = 1;
        char name[64];
        snprintf(name, sizeof name, "%s%X.tmp", pre.c_str(), number);
        const std::string path = dir + "/" + name;
        // A caller-chosen number only builds the path. No file is created or checked.
        if (unique) {
            // The path is cut to MAX_PATH bytes and always ends with a NUL.
            std::memcpy(buffer, path.c_str(), std::min<size_t>(path.size() + 1, MAX_PATH));
            buffer[MAX_PATH - 1] = '\0';
            return unique;
        }
        // O_EXCL creates the file only when the name is free, so two callers never get the same
        // file. A taken name moves on to the next number.
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            close(fd);
            std::memcpy(buffer, path.c_str(), std::min<size_t>(path.size() + 1, MAX_PATH));
            buffer[MAX_PATH - 1] = '\0';
            return number;
        }
        if (errno != EEXIST) break;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

DWORD GetCurrentDirectory(DWORD size, char* buffer)
{
    const std::string current = win::CurrentFolder();
    // With no buffer, or one too small, the size needed including the NUL comes back. For
    // "/home/u", size 7 returns 8, and size 8 copies the path and returns 7.
    if (!buffer || size <= current.size()) return static_cast<DWORD>(current.size() + 1);
    std::memcpy(buffer, current.c_str(), current.size() + 1);
    return static_cast<DWORD>(current.size());
}

BOOL SetCurrentDirectory(const char* path)
{
    if (!path) return FALSE;
    const std::string resolved = win::ResolvePath(path);
    struct stat st {};
    // A folder the process may not enter cannot become the current one.
    if (stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(resolved.c_str(), X_OK) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(P().lock);
    P().current = resolved;
    return TRUE;
}

DWORD GetLogicalDrives()
{
    return utilkit::MappedDriveMask();
}

UINT GetDriveType(const char* root)
{
    // Only "X:" at the start is looked at, so "C:" and "C:\\" both work.
    if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return DRIVE_NO_ROOT_DIR;
    if (win::DriveRoot(root[0]).empty()) return DRIVE_NO_ROOT_DIR;
    std::lock_guard<std::mutex> guard(P().lock);
    const auto info = Drives().find(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
    // A mapped letter with no kind recorded is a fixed drive.
    return info == Drives().end() ? DRIVE_FIXED : info->second.kind;
}

BOOL GetVolumeInformation(const char* root, char* label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                          DWORD* flags, char* fileSystem, DWORD fileSystemSize)
{
    if (GetDriveType(root) == DRIVE_NO_ROOT_DIR) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The label declared with the mapping (none by default).
    if (label && labelSize) {
        std::lock_guard<std::mutex> guard(P().lock);
        const auto info = Drives().find(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
        // snprintf cuts the label to labelSize and always ends it with a NUL.
        snprintf(label, labelSize, "%s", info == Drives().end() ? "" : info->second.label.c_str());
    }
    // Serial, maximum name length, flags and file-system name are fixed answers.
    if (serial) *serial = 0;
    if (maxComponent) *maxComponent = 255;
    if (flags) *flags = 0;
    if (fileSystem && fileSystemSize) {
        snprintf(fileSystem, fileSystemSize, "%s", "posix");
    }
    return TRUE;
}

DWORD GetModuleFileName(HMODULE, char* buffer, DWORD size)
{
    // The module argument is ignored. The path is always the executable's, cut to fit, and the
    // copied length is returned.
    const std::string path = ExecutablePath();
    if (!buffer || size == 0) return 0;
    const size_t n = std::min<size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

BOOL SHGetSpecialFolderPath(HWND, char* path, int folder, BOOL create)
{
    if (!path) return FALSE;
    std::string result;
    switch (folder) {
    case CSIDL_COMMON_APPDATA:
    // Both application-data folders resolve to the same place.
    case CSIDL_APPDATA: result = win::CommonAppDataFolder(); break;
    case CSIDL_PERSONAL: result = UserHomeFolder(); break;
    default: return FALSE;
    }
    if (result.empty()) return FALSE;
    if (create) {
        std::error_code ec;
        fs::create_directories(result, ec);
    }
    // The result is written cut to MAX_PATH bytes.
    snprintf(path, MAX_PATH, "%s", result.c_str());
    return TRUE;
}

