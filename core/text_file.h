// Reads a small text file whole for the suite's line readers (camera
// information, the settings file, albums, the screen saver's hand-over
// file, the viewer's pointer files). A file can be named or planted by
// someone else, so the reading has limits: only a regular file, at most
// `maxBytes` of it and no line longer than `maxLine`. A device, an endless
// stream or a huge file is refused instead of being read without end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TextFileLimits {
    size_t maxBytes = 0;  // the largest file taken
    size_t maxLine = 0;   // the longest line taken, without its line feed
    // For a file in a folder others can write to: a symbolic link or a file
    // of another user is refused.
    bool ownedOnly = false;
};

enum class TextFileStatus {
    Ok,
    CannotOpen,   // missing or not readable
    NotRegular,   // a folder, a device, a pipe, a link where none is taken
    NotOwned,     // another user's file where only the user's own is taken
    TooLarge,     // more than maxBytes
    LineTooLong,  // a line longer than maxLine
    ReadFailed,
};

// The lines of the file at `path`, each with its line feed (the last one
// may have none). On any status but Ok `lines` is empty.
TextFileStatus ReadTextFile(const std::string& path, const TextFileLimits& limits, std::vector<std::string>& lines);

// A few words for a log line ("is not a regular file").
const char* TextFileStatusText(TextFileStatus status);
