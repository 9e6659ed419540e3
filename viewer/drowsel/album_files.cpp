#include "viewer/drowsel/album_files.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"
#include "core/text_file.h"
#include "platform/win/services/file_system.h"

#include <cstdio>
#include <sys/stat.h>

namespace drowsel {

namespace {

// An album names a few hundred pictures at most; a hand-over file one. A
// file beyond these limits (or a device) is not an album and is not read.
constexpr TextFileLimits kAlbumLimits{1 << 20, 4096, false};
// The hand-over file lies in the shared temporary folder, where another
// user could plant it: only a regular file of this user's is taken.
constexpr TextFileLimits kHandOverLimits{64 * 1024, 4096, true};

std::string PosixPath(const std::string& path) { return win::ToPosixPath(path); }

// A line without its line feed (and a carriage return before it).
std::string WithoutLineEnd(std::string line)
{
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

TextFileStatus ReadLinesWithin(const std::string& path, const TextFileLimits& limits, std::vector<std::string>& lines)
{
    const TextFileStatus status = ReadTextFile(PosixPath(path), limits, lines);
    for (std::string& line : lines) line = WithoutLineEnd(std::move(line));
    return status;
}

// A picture the saver can show: a regular file with something in it that
// can be opened for reading. Folders and empty files are not pictures.
bool IsPicture(const std::string& path)
{
    const std::string posix = PosixPath(path);
    struct stat info{};
    if (::stat(posix.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
    std::FILE* file = OpenRegularFileStream(posix.c_str());
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Writes `text` as the file at `path`, replacing the old one only when the
// whole text was written.
bool SaveText(const std::string& path, const std::string& text, SafeSave::Access access)
{
    SafeSave save(PosixPath(path), access);
    return save.Begin() && save.Write(text.data(), text.size()) && save.Commit();
}

}  // namespace

std::string HandOverPath()
{
    const DWORD size = GetTempPath(0, nullptr);
    std::string folder(static_cast<size_t>(size) + 1, '\0');
    GetTempPath(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder + "quorvanealbum.txt";
}

std::string ReadHandOver()
{
    const std::string path = HandOverPath();
    std::vector<std::string> lines;
    const TextFileStatus status = ReadLinesWithin(path, kHandOverLimits, lines);
    if (status == TextFileStatus::CannotOpen) return {};  // nothing handed over
    if (status != TextFileStatus::Ok) {
        Logger::log("ERROR ReadHandOver: %s %s and is not taken", 1, path.c_str(), TextFileStatusText(status));
        return {};
    }
    return lines.empty() ? std::string() : lines[0];
}

bool EmptyHandOver()
{
    const std::string path = HandOverPath();
    struct stat info{};
    if (::lstat(PosixPath(path).c_str(), &info) != 0) return true;  // nothing to empty
    // Replaced by an empty file of this user's, never written through a
    // link someone planted in its place.
    if (!SaveText(path, std::string(), SafeSave::Access::OwnerOnly)) {
        Logger::log("ERROR EmptyHandOver cannot write %s", 1, path.c_str());
        return false;
    }
    return true;
}

std::string AlbumFolder(const std::string& albumPath)
{
    const size_t slash = albumPath.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : albumPath.substr(0, slash + 1);
}

bool IsAbsoluteAlbumEntry(const std::string& line)
{
    return (line.size() > 1 && line[1] == ':') || (!line.empty() && (line[0] == '/' || line[0] == '\\'));
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    const TextFileStatus status = ReadLinesWithin(path, kAlbumLimits, lines);
    if (status != TextFileStatus::Ok && status != TextFileStatus::CannotOpen)
        Logger::log("ERROR ReadLines: %s %s", 1, path.c_str(), TextFileStatusText(status));
    return status == TextFileStatus::Ok;
}

bool ReadAlbum(const std::string& albumPath, std::vector<std::string>& entries)
{
    entries.clear();
    std::vector<std::string> lines;
    if (!ReadLines(albumPath, lines)) {
        Logger::log("ERROR ReadAlbum cannot open the album %s", 1, albumPath.c_str());
        return false;
    }
    const std::string folder = AlbumFolder(albumPath);
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#' || line[0] == ' ') continue;
        const std::string path = IsAbsoluteAlbumEntry(line) ? line : folder + line;
        if (IsPicture(path)) entries.push_back(path);
    }
    return true;
}

bool AddToAlbum(const std::string& albumPath, const std::string& picture)
{
    std::vector<std::string> lines;
    const TextFileStatus status = ReadLinesWithin(albumPath, kAlbumLimits, lines);
    // A missing album starts empty; one that cannot be read is not replaced.
    if (status != TextFileStatus::Ok && status != TextFileStatus::CannotOpen) {
        Logger::log("ERROR AddToAlbum the album %s %s", 1, albumPath.c_str(), TextFileStatusText(status));
        return false;
    }
    std::string text = picture + "\n";
    for (const std::string& line : lines) {
        if (line.empty() || line == picture) continue;
        text += line + "\n";
    }
    if (!SaveText(albumPath, text, SafeSave::Access::Shared)) {
        Logger::log("ERROR AddToAlbum cannot write the album %s", 1, albumPath.c_str());
        return false;
    }
    return true;
}

}  // namespace drowsel
