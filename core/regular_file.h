// Opening a file that a user or another file names (an image, a project,
// a panorama a pointer file points to) for reading. Only a regular file is
// taken, and the opening never waits: a pipe without a writer named as a
// photograph would otherwise hold the program in open() before any window
// shows, and a device would be read without end. The small text readers
// (core/text_file.h) open the same way.
#pragma once

#include <cstdio>
#include <string>

// The error a file that is no regular one (a folder, a pipe, a device, a
// socket) is refused with; RegularFileErrorText gives it its own words.
constexpr int kNotRegularFile = -1000;
// The error a save is refused with when its name is a symbolic link of
// another user in a folder others can write to (a link planted there to
// make the program overwrite a file of its user).
constexpr int kForeignLink = -1001;
// The error a file the program keeps to itself (the log) is refused with
// when the folder that is to hold it, or the file found there, belongs to
// another user, or the file has a second name: another user could read it
// or have it point to a file of the program's user.
constexpr int kForeignFile = -1002;
// The error a save is refused with when its name is a symbolic link, of
// whoever, in a folder of another user: that user may have put it there,
// even a link of the program's user moved in from a folder they share.
constexpr int kLinkInForeignFolder = -1003;
// The error a save is refused with when its name is a symbolic link in a
// folder others can write to that is not sticky (a team folder): anyone
// who writes there can rename a link of the program's user to any name in
// it, or put one there, so even the user's own link is not followed.
constexpr int kLinkInOpenFolder = -1004;

// A descriptor open for reading (close-on-exec, blocking reads), or -1 with
// `error` (when given) set: the C library's error number of the open, or
// kNotRegularFile. With `noFollow` a symbolic link is refused too (for
// files in folders others can write to).
int OpenRegularFile(const char* path, int* error = nullptr, bool noFollow = false);

// The same as a stdio stream for binary reading; null on failure.
FILE* OpenRegularFileStream(const char* path, int* error = nullptr);

// True when `path` (links followed) names something that exists and is no
// regular file: a folder, a pipe, a device, a socket. A writer that must
// never wait on a reader (a published page) refuses such a target with
// kNotRegularFile before it begins.
bool IsNoRegularFile(const std::string& path);

// The cause of a failed open as a user reads it: the C library's text
// ("No such file or directory", "Permission denied"), "not a regular file"
// for kNotRegularFile, "a link of another user in a folder others can write
// to" for kForeignLink, "a file or folder of another user" for kForeignFile,
// "a link in a folder of another user" for kLinkInForeignFolder, "a link in
// a folder others can write to that is not sticky" for kLinkInOpenFolder.
std::string RegularFileErrorText(int error);
