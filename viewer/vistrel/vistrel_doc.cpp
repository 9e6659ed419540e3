/*
 * Loads what the viewer's document shows. OnOpenDocument sorts a path by its extension: a pointer
 * file's first line must name a panorama, and any other accepted path goes to the panorama reader,
 * which yields a world map, a plain image or a face strip. Every success goes through
 * ReplaceContents, which drops the old references and keeps the new ones. Every failure logs an
 * ERROR line and shows a message built from the system's text or the reader's result. The embedded
 * item reports a fixed extent and draws nothing.
 */
#include "viewer/vistrel/vistrel_doc.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/text_file.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/wnd.h"
#include "viewer/engine/panorama_reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only these exact spellings match, so "Jpg" or "Gif" counts as Unsupported.
const char* const kImageExtensions[] = {"jpg", "JPG", "bmp", "BMP", "gif", "GIF", "tif", "TIF"};
constexpr TextFileLimits kPointerLimits{64 * 1024, 4096, false};

// Why the file at `path` gave no picture, as the user can act on it: the
// system's word on opening it first ("No such file or directory", "not a
// regular file"), then what the reader made of its bytes.
std::string ReasonNotShown(const char* path, int result)
{
    int error = 0;
    // The file is opened again only to learn why it gave nothing; an open failure's system text
    // wins over the reader's result.
    const int fd = OpenRegularFile(path, &error);
    if (fd < 0) return RegularFileErrorText(error);
    struct stat info{};
    // An existing empty file gets its own message before the reader's result code is looked at.
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    ::close(fd);
    if (empty) return "the file is empty";
    switch (result) {
    case viewengine::kReadUnknownFormat: return "not a JPEG, TIFF or BMP image";
    case viewengine::kReadCannotOpen: return "the file cannot be opened for reading";
    // Every other result code, including a damaged known format, ends up here.
    default: return "its image data cannot be read";
    }
}

// "Cannot show /a/b.jpg:\nNo such file or directory."
void TellNotShown(const std::string& what, const std::string& why)
{
    const std::string text = "Cannot show " + what + ":\n" + why + ".";
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

VistrelFileKind ClassifyVistrelPath(const char* path)
{
    const size_t length = path ? std::strlen(path) : 0;
    // A null path, a name shorter than four characters or one without a dot fourth from the end
    // counts as an image: "a.jpeg" has 'j' there, so it goes to the reader.
    if (length < 4 || path[length - 4] != '.') return VistrelFileKind::Image;
    const char* extension = path + length - 3;
    if (std::strcmp(extension, "qxl") == 0 || std::strcmp(extension, "QXL") == 0) return VistrelFileKind::Pointer;
    for (const char* known : kImageExtensions)
        if (std::strcmp(extension, known) == 0) return VistrelFileKind::Image;
    return VistrelFileKind::Unsupported;
}

bool ReadFirstLine(const char* path, std::string& line, std::string* why)
{
    line.clear();
    if (!path) return false;
    // A pointer file is one path; one that cannot be that (a device, a huge
    // file, a line longer than any path) is not read.
    std::vector<std::string> lines;
    const TextFileStatus status = ReadTextFile(path, kPointerLimits, lines);
    if (status != TextFileStatus::Ok) {
        Logger::log("ERROR ReadFirstLine: %s %s", 1, path, TextFileStatusText(status));
        if (why) {
            // The system's own words where it has them ("No such file or directory").
            int error = 0;
            // Only a CannotOpen status reopens the file for the system's error; otherwise error
            // stays 0 and the text is "the file " plus the status text.
            const int fd = status == TextFileStatus::CannotOpen ? OpenRegularFile(path, &error) : -1;
            if (fd >= 0) ::close(fd);
            *why = error != 0 ? RegularFileErrorText(error) : std::string("the file ") + TextFileStatusText(status);
        }
        return false;
    }
    // An empty file still succeeds, with an empty line.
    if (!lines.empty()) line = lines[0];
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // A pointer file written on Windows ends its line with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

CVistrelDoc::~CVistrelDoc()
{
    // Releases whatever map and image the document still holds.
    ReplaceContents(nullptr, nullptr, false);
}

BOOL CVistrelDoc::OnOpenDocument(const char* path)
{
    switch (ClassifyVistrelPath(path)) {
    case VistrelFileKind::Pointer: return OpenPointerFile(path);
    case VistrelFileKind::Unsupported:
        // Nothing is loaded and the current contents stay.
        AfxMessageBox("Unsuported file extension.");
        return FALSE;
    case VistrelFileKind::Image: break;
    }
    return OpenImageFile(path);
}

BOOL CVistrelDoc::OpenPointerFile(const char* path)
{
    std::string target;
    std::string why;
    if (!ReadFirstLine(path, target, &why)) {
        Logger::log("ERROR CVistrelDoc::OnOpenDocument cannot read %s", 1, path);
        TellNotShown(path, why);
        return FALSE;
    }
    WorldMapBase* map = nullptr;
    // The null image argument asks the reader for a world map only.
    const int result = viewengine::LoadImageWMapBase(target.c_str(), nullptr, &map, true);
    // A map that comes back with any other result is released here, so no reference is left
    // behind.
    if (result != viewengine::kReadPanorama || !map) {
        if (map) map->Release();
        Logger::log("ERROR CVistrelDoc::OnOpenDocument %s names no panorama (%s: %d)", 1, path, target.c_str(), result);
        // A pointer to a readable plain picture or strip is reported as "not a panorama" rather
        // than as a file error.
        const bool picture = result == viewengine::kReadPlain || result == viewengine::kReadFaceStrip;
        TellNotShown(target + " (named by " + std::string(path) + ")",
                     picture ? "not a panorama" : ReasonNotShown(target.c_str(), result));
        return FALSE;
    }
    ReplaceContents(map, nullptr, false);
    return TRUE;
}

BOOL CVistrelDoc::OpenImageFile(const char* path)
{
    Image* newImage = nullptr;
    WorldMapBase* map = nullptr;
    const int result = viewengine::LoadImageWMapBase(path, &newImage, &map, true);
    // A panorama wins even if the reader also made an image; that image is released and only the
    // map is kept.
    if (result == viewengine::kReadPanorama && map) {
        if (newImage) ReleaseImage(newImage);
        ReplaceContents(map, nullptr, false);
        return TRUE;
    }
    if (map) map->Release();
    // With neither a panorama nor an image the open fails and the contents stay as they were.
    if (!newImage) {
        Logger::log("ERROR CVistrelDoc::OnOpenDocument cannot read %s (%d)", 1, path, result);
        TellNotShown(path ? path : "", ReasonNotShown(path, result));
        return FALSE;
    }
    // The reader's face-strip result is kept as a flag, so the view can show the image as a strip
    // rather than a flat picture.
    ReplaceContents(nullptr, newImage, result == viewengine::kReadFaceStrip);
    return TRUE;
}

void CVistrelDoc::Forget()
{
    // The path is copied before the name is cleared, so it can still be matched against the
    // recent-file list.
    const std::string path = GetPathName();
    ReplaceContents(nullptr, nullptr, false);
    m_strPathName.clear();
    if (CDocTemplate* docs = GetDocTemplate()) docs->SetDefaultTitle(this);
    CWinApp* app = AfxGetApp();
    CRecentFileList* recent = app ? app->m_pRecentFileList : nullptr;
    // An empty path skips the search; only the first matching entry is removed.
    for (int i = 0; recent && !path.empty() && i < recent->GetCount(); ++i)
        if ((*recent)[i] == path) {
            recent->Remove(i);
            break;
        }
}

// Takes over the caller's references.
void CVistrelDoc::ReplaceContents(WorldMapBase* map, Image* newImage, bool faceStrip)
{
    // The old references are released before the new pointers are stored; passing nulls empties
    // the document.
    if (worldMap) worldMap->Release();
    if (image) ReleaseImage(image);
    worldMap = map;
    image = newImage;
    isFaceStrip = faceStrip;
}

COleServerItem* CVistrelDoc::OnGetEmbeddedItem()
{
    return new CVistrelSrvrItem(this);
}

BOOL CVistrelSrvrItem::OnGetExtent(int aspect, CSize& size)
{
    // Only the content aspect has an extent; any other aspect returns FALSE.
    if (aspect != DVASPECT_CONTENT) return FALSE;
    size = CSize(3000, 3000);
    return TRUE;
}

BOOL CVistrelSrvrItem::OnDraw(CDC* dc, CSize&)
{
    if (!dc) return FALSE;
    // The 3000-unit window extent matches OnGetExtent; nothing is drawn after the mapping is set.
    dc->SetMapMode(MM_ANISOTROPIC);
    dc->SetWindowExt(3000, 3000);
    return TRUE;
}
