#include "app/manager/image_loaders.h"

#include "app/manager/photo_read_ahead.h"
#include "app/manager/super_manager.h"
#include "core/file_records.h"
#include "core/file_stamp.h"
#include "core/logger.h"
#include "core/read_stop.h"
#include "core/safe_save.h"
#include "core/regular_file.h"
#include "imaging/image.h"
#include "platform/win/window/message_box.h"
#include "tour/tessiv/i_tessiv.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

// Loads as LoadImage does; `openAlready` tells a panorama window of that
// path apart from a file that cannot be read.
int LoadImageFile(const char* path, Image** out, bool& openAlready)
{
    Logger::log("enter LoadImage(): %s", 3, path ? path : "");
    openAlready = false;
    if (out) *out = nullptr;
    if (!path || !out) {
        Logger::log("ERROR LoadImage: no path or no output", 1);
        return 0;
    }
    SuperManager* manager = GetSuperManager();
    if (manager && manager->HasWorldMapNamed(path)) {
        openAlready = true;
        Logger::log("leave LoadImage(): status=%d", 3, 0);
        return 0;
    }
    // A photograph read ahead of this load, while its file is unchanged.
    if (Image* ready = readahead::Take(path)) {
        *out = ready;
        Logger::log("leave LoadImage(): status=%d, read ahead", 3, 1);
        return 1;
    }
    // Taken before the reading: a change made while it reads is seen as
    // a change by the next save, never missed.
    const FileStamp before = FileStamp::Of(path);
    Image* image = nullptr;
    WorldMap* map = nullptr;
    const int status = LoadImageWMap(path, &image, &map, true);
    if (status == 2 && map) {
        if (manager) {
            manager->RememberFileOnDisk(path, before);
            manager->AddWorldMapWindow(map);
            if (map->GetMapRect()->left == 0) map->NotifyViewers(10003, 1);
            map->NotifyViewers(10008, 1);
        }
        ReleaseImage(image);
        map->Release();
    } else if (status == 1 && image) {
        *out = image;
        if (map) map->Release();
    } else {
        ReleaseImage(image);
        if (map) map->Release();
    }
    Logger::log("leave LoadImage(): status=%d", 3, status);
    return status;
}

// Why a file gave no image: what the file system says first (a user can
// act on "does not exist" or "is empty"), then the loader's status and the
// reader's own error line.
std::string UnreadableReason(const char* path, int status, bool openAlready, const std::string& readerWords)
{
    if (openAlready) return {};  // its window is there: nothing to tell
    if (!path || !*path) return "no file name";
    std::error_code ec;
    const std::filesystem::path file(path);
    // Looked at without opening it (a pipe is never waited on); a link to
    // itself, or a folder on the way that cannot be searched, is there but
    // cannot be read, and says why.
    const std::filesystem::file_status found = std::filesystem::status(file, ec);
    if (found.type() == std::filesystem::file_type::not_found) return "the file does not exist";
    if (ec) return "the file cannot be opened for reading: " + RegularFileErrorText(ec.value());
    if (std::filesystem::is_directory(file, ec)) return "it is a folder, not a file";
    if (!std::filesystem::is_regular_file(file, ec)) return "it is not a regular file (a pipe, a device or a socket)";
    if (std::filesystem::file_size(file, ec) == 0 && !ec) return "the file is empty";
    switch (status) {
    case IMGFILE_CANNOT_OPEN: {
        // The cause as the system gives it ("Permission denied").
        int error = 0;
        const int fd = OpenRegularFile(path, &error);
        if (fd >= 0) ::close(fd);
        return error != 0 ? "the file cannot be opened for reading: " + RegularFileErrorText(error)
                          : "the file cannot be opened for reading";
    }
    case IMGFILE_UNKNOWN_FORMAT: return "not a JPEG, TIFF, BMP or GIF image";
    case IMGFILE_NO_IMAGE: return "there is not enough memory to load it";
    default: return readerWords.empty() ? "its image data cannot be read" : readerWords;
    }
}

}  // namespace

int LoadImage(const char* path, Image** out)
{
    return LoadImage(path, out, nullptr);
}

int LoadImage(const char* path, Image** out, std::string* why)
{
    LogErrorNote note;
    bool openAlready = false;
    const int status = LoadImageFile(path, out, openAlready);
    const bool loaded = (status == 1 && out && *out) || status == 2;
    if (why) *why = loaded ? std::string() : UnreadableReason(path, status, openAlready, note.Reason());
    return status;
}

namespace {

// A writer's status in the user's words, for a save that failed without an
// error of the system: the callers' -1 and -2, the TIFF and GIF writers' 1
// to 3, the JPEG writer's 101 to 104.
std::string SaveStateCause(int state)
{
    switch (state) {
    case -1: return "the picture to save could not be made from the selection";
    case -2:
    case 102: return "there is not enough memory for the picture to save";
    case 1: return "the file could not be created";
    case 2:
    case 103: return "the file could not be written";
    case 3:
    case 101: return "there is no picture in the selection";
    case 104: return "the picture is too large for the file type, or of a kind it cannot hold";
    default: return "the file could not be written";
    }
}

}  // namespace

std::string SaveErrorText(int state, const std::string& path, int error)
{
    return "Can't save image " + path + ":\n" + (error != 0 ? RegularFileErrorText(error) : SaveStateCause(state));
}

void ShowSaveError(int state, const std::string& path)
{
    // A save the program stopped as it ends (core/read_stop.h) left the
    // earlier file as it was; a box would only hold up the end.
    if (readstop::Requested()) {
        Logger::log("ShowSaveError: the save of %s was stopped (%d); no message", 2, path.c_str(), state);
        return;
    }
    // -1: the picture could not be prepared, no file was begun (an error of
    // an earlier save would not be this one's).
    AfxMessageBox(SaveErrorText(state, path, state == -1 ? 0 : SafeSave::LastError()).c_str());
}

void UnreadableFiles::Add(const std::string& path, const std::string& why)
{
    if (why.empty()) return;
    for (const auto& file : m_files)
        if (file.first == path) return;
    m_files.emplace_back(path, why);
}

std::string UnreadableFiles::Text() const
{
    if (m_files.empty()) return {};
    if (m_files.size() == 1) {
        std::string why = m_files[0].second;
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        return "can't load image " + m_files[0].first + ".\n" + why + ".";
    }
    std::string text = "can't load " + std::to_string(m_files.size()) + " images:";
    for (const auto& [path, why] : m_files) text += "\n  " + path + ": " + why;
    return text;
}

void UnreadableFiles::Tell()
{
    if (m_files.empty()) return;
    const std::string text = Text();
    m_files.clear();
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

Image* LoadThumbnail(const char* path, int size)
{
    return path ? LoadImageThumbNail(path, size) : nullptr;
}

Image* LoadThumbnailInfo(const char* path, int size, TessivPanoramaValues& values)
{
    if (!path) return nullptr;
    return LoadImageThumbNail(path, size, values.kind, values.fullWidth, values.fullHeight, values.equatorWidth,
                              values.column, values.row);
}

Image* MakeStampImage(Image* image)
{
    SuperManager* manager = GetSuperManager();
    return image ? Image::CreateStampImage(image, manager ? manager->GetStampSize() : 196) : nullptr;
}
