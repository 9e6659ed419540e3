// What a copy of the program knew of a file when it last read or wrote it:
// which file it was (device and inode) and its size and time of change. A
// save that finds another stamp on disk knows that someone else wrote the
// file since (another copy of the program saving the same project), and
// asks before it overwrites that work.
#pragma once

#include <cstdint>
#include <string>

struct stat;

struct FileStamp {
    bool known = false;  // false: no regular file was there
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    // The regular file at `path` (a link is followed); unknown when there is
    // none or it cannot be looked at.
    static FileStamp Of(const std::string& path);
    // The file open at `fd`.
    static FileStamp OfDescriptor(int fd);
    static FileStamp FromStat(const struct stat& info);

    bool operator==(const FileStamp& other) const = default;
};
