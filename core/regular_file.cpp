/*
 * Opens a path for reading without waiting, then checks on the open descriptor that it is a
 * regular file before switching to blocking reads. The stream opener builds on that descriptor.
 * Failures go through an optional error pointer, which is set to 0 on success. The program's own
 * negative codes get their own text, and any other code gets the C library's text.
 */
#include "core/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Report(int* error, int value)
{
    if (error) *error = value;
}

}  // namespace

int OpenRegularFile(const char* path, int* error, bool noFollow)
{
    if (!path || !*path) {
        Report(error, ENOENT);
        return -1;
    }
    // Non-blocking, so that a pipe does not wait for a writer; the flag
    // goes again once the file is known to be a regular one.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (noFollow) flags |= O_NOFOLLOW;
    const int fd = ::open(path, flags);
    if (fd < 0) {
        // Under O_NOFOLLOW, ELOOP means the name was a symbolic link, so it is reported as
        // kNotRegularFile.
        Report(error, noFollow && errno == ELOOP ? kNotRegularFile : errno);
        return -1;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        Report(error, errno);
        ::close(fd);
        return -1;
    }
    // Judged on the opened descriptor, so a rename after the open cannot change the verdict.
    if (!S_ISREG(info.st_mode)) {
        Report(error, kNotRegularFile);
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        Report(error, errno);
        ::close(fd);
        return -1;
    }
    Report(error, 0);
    return fd;
}

FILE* OpenRegularFileStream(const char* path, int* error)
{
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    // The stream never took the descriptor, so it is closed here.
    if (!file) {
        Report(error, errno);
        ::close(fd);
    }
    return file;
}

bool IsNoRegularFile(const std::string& path)
{
    struct stat info{};
    // A name that does not exist makes stat fail and gives false.
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

std::string RegularFileErrorText(int error)
{
    if (error == kNotRegularFile) return "not a regular file";
    if (error == kForeignLink) return "a link of another user in a folder others can write to";
    if (error == kForeignFile) return "a file or folder of another user";
    if (error == kLinkInForeignFolder) return "a link in a folder of another user";
    if (error == kLinkInOpenFolder) return "a link in a folder others can write to that is not sticky";
    return std::strerror(error);
}
