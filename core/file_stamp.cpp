/*
 * Builds stamps from stat results: Of looks a file up by path and OfDescriptor by open descriptor,
 * and both pass a successful lookup to FromStat, which fills the fields only for a regular file.
 */
#include "core/file_stamp.h"

#include <sys/stat.h>

FileStamp FileStamp::FromStat(const struct stat& info)
{
    FileStamp stamp;
    // A directory, pipe or device stays unknown and all zero, so its stamp equals the stamp of a
    // missing file.
    if (!S_ISREG(info.st_mode)) return stamp;
    stamp.known = true;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return stamp;
}

FileStamp FileStamp::Of(const std::string& path)
{
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return FileStamp();
    return FromStat(info);
}

FileStamp FileStamp::OfDescriptor(int fd)
{
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0) return FileStamp();
    return FromStat(info);
}
