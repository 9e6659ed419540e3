/*
 * Loads image files for the shell, explains why a file gave no image, opens image windows by name
 * and fills them, and serves the stitching code's diagnostics requests. LoadImage goes through
 * LoadImageFile, which turns panorama results into world-map windows and hands plain images back
 * to the caller. A LogErrorNote spans the load so its reader line can feed UnreadableReason. Debug
 * callbacks run on the caller's thread and reach the user-interface thread through a message sent
 * to the main window; DispatchDebugRequest takes each request number with its record.
 */
#include "app/views/image_loaders.h"

#include "app/manager/super_manager.h"
#include "app/shell/fendrake_app.h"
#include "app/views/image_doc.h"
#include "imaging/image.h"
#include "core/file_records.h"
#include "core/logger.h"
#include "platform/win/win_app.h"
#include "tour/tessiv/i_tessiv.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"
#include "platform/utilkit/debug_display.h"
#include "projectgraph/curvekit/two_d_curves.h"
#include "platform/win/wnd.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Loads as LoadImage does; `openAlready` tells a panorama window of that
// path apart from a file that cannot be read.
int LoadImageFile(const char* path, Image** out, bool& openAlready)
{
    Logger::log("enter LoadImage(): %s", 3, path ? path : "");
    openAlready = false;
    // The output is cleared first, so every failure path leaves it null.
    if (out) *out = nullptr;
    if (!path || !out) {
        Logger::log("ERROR LoadImage: no path or no output", 1);
        return 0;
    }
    SuperManager* manager = GetSuperManager();
    // A world map already open under this path returns status 0 with openAlready set, so the
    // caller has no reason to report.
    if (manager && manager->HasWorldMapNamed(path)) {
        openAlready = true;
        Logger::log("leave LoadImage(): status=%d", 3, 0);
        return 0;
    }
    Image* image = nullptr;
    WorldMap* map = nullptr;
    const int status = LoadImageWMap(path, &image, &map, true);
    // Status 2 with a map opens a world-map window, and status 1 with an image hands the image
    // out. Any other combination just releases whatever came back.
    if (status == 2 && map) {
        if (manager) {
            manager->AddWorldMapWindow(map);
            // Event 10003 goes to the map's viewers only when the map rectangle starts at left 0;
            // event 10008 always goes.
            if (map->GetMapRect()->left == 0) map->NotifyViewers(10003, 1);
            map->NotifyViewers(10008, 1);
        }
        // The local references are released in every branch; only a status-1 image leaves through
        // out.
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
    // File-system checks come first. Each ignores its error code, so a path that cannot be checked
    // reads as not existing.
    if (openAlready) return {};  // its window is there: nothing to tell
    if (!path || !*path) return "no file name";
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::exists(file, ec)) return "the file does not exist";
    if (std::filesystem::is_directory(file, ec)) return "it is a folder, not a file";
    // The `!ec` test makes only a successful size query count as empty.
    if (std::filesystem::file_size(file, ec) == 0 && !ec) return "the file is empty";
    switch (status) {
    case IMGFILE_CANNOT_OPEN: return "the file cannot be opened for reading";
    case IMGFILE_UNKNOWN_FORMAT: return "not a JPEG, TIFF, BMP or GIF image";
    case IMGFILE_NO_IMAGE: return "there is not enough memory to load it";
    // For other statuses the reader's own error line is used, or a general sentence when it is
    // empty.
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
    // Constructed before the load, so note.Reason() can afterwards carry the reader's error line.
    LogErrorNote note;
    bool openAlready = false;
    const int status = LoadImageFile(path, out, openAlready);
    // Status 2 counts as loaded even though out stays null, because the file opened as a world-map
    // window.
    const bool loaded = (status == 1 && out && *out) || status == 2;
    if (why) *why = loaded ? std::string() : UnreadableReason(path, status, openAlready, note.Reason());
    return status;
}

void UnreadableFiles::Add(const std::string& path, const std::string& why)
{
    // An empty reason, as for a file whose window is already open, is never listed; a repeated
    // path keeps its first reason.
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
        // Add admits only non-empty reasons, so why[0] exists. Example: one file gives "can't load
        // image a.jpg.\nThe file is empty."
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        return "can't load image " + m_files[0].first + ".\n" + why + ".";
    }
    // With two files this gives "can't load 2 images:", then one indented "path: reason" line per
    // file.
    std::string text = "can't load " + std::to_string(m_files.size()) + " images:";
    for (const auto& [path, why] : m_files) text += "\n  " + path + ": " + why;
    return text;
}

void UnreadableFiles::Tell()
{
    if (m_files.empty()) return;
    const std::string text = Text();
    // The list is emptied before the modal box, so each file is told only once.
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
    // Without a manager the stamp size is 196.
    return image ? Image::CreateStampImage(image, manager ? manager->GetStampSize() : 196) : nullptr;
}

CImageDoc* FindImageDoc(const char* name)
{
    auto* app = dynamic_cast<CFendrakeApp*>(AfxGetApp());
    if (!app || !app->GetImageTemplate() || !name) return nullptr;
    // Searches only the image template's documents, by exact name.
    for (CDocument* doc : app->GetImageTemplate()->GetDocuments())
        if (auto* image = dynamic_cast<CImageDoc*>(doc); image && image->GetName() == name) return image;
    return nullptr;
}

bool OpenImageWindow(Image* image, const char* name)
{
    // The name must be non-empty and not used by any open image document; a taken name fails.
    if (!name || !*name || FindImageDoc(name)) return false;
    auto* app = dynamic_cast<CFendrakeApp*>(AfxGetApp());
    CDocTemplate* docs = app ? app->GetImageTemplate() : nullptr;
    if (!docs) return false;
    auto* doc = dynamic_cast<CImageDoc*>(docs->CreateNewDocument());
    CFrameWnd* frame = doc ? docs->CreateNewFrame(doc, nullptr) : nullptr;
    if (!frame) {
        // When no frame can be made, the box shows resource string 61700 and the new document is
        // deleted.
        AfxMessageBox(61700, MB_ICONEXCLAMATION);
        delete doc;
        return false;
    }
    // Image and name are set before InitialUpdateFrame, so the view's first update sees both.
    doc->SetImageAndName(image, name);
    docs->InitialUpdateFrame(frame, doc, TRUE);
    return true;
}

bool OpenBlankImageWindow(int width, int height, const char* name)
{
    if (!name || !*name || FindImageDoc(name)) return false;
    auto* image = new Image();
    if (width <= 0 || height <= 0 || image->BmpInit(width, height, 3) != 0) {
        Logger::log("ERROR OpenBlankImageWindow cannot make a %d x %d image", 1, width, height);
        delete image;
        return false;
    }
    const bool opened = OpenImageWindow(image, name);  // the window takes its own reference
    // The creator's own reference goes whether or not the window opened.
    ReleaseImage(image);
    return opened;
}

void ShowImageInWindow(Image* image, const RECT* rect, int x, int y, const char* name)
{
    // An unknown name does nothing.
    if (CImageDoc* doc = FindImageDoc(name)) doc->CopyImageRegion(image, rect, x, y);
}

long DispatchDebugRequest(int request, void* arguments)
{
    // Null arguments give 0 for every request.
    if (!arguments) return 0;
    switch (request) {
    case 1: {
        const auto* r = static_cast<const DebugBlankWindowRecord*>(arguments);
        return OpenBlankImageWindow(r->width, r->height, r->name) ? 1 : 0;
    }
    case 2: {
        const auto* r = static_cast<const DebugShowRegionRecord*>(arguments);
        ShowImageInWindow(r->image, r->rect, r->x, r->y, r->name);
        return 0;
    }
    case 3: {
        const auto* r = static_cast<const DebugMarkerGroupRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        if (!doc) return 0;
        MarkerGroup* group = doc->AddMarkerGroup(r->id, r->x, r->y);
        group->DeleteMarker(-1);
        // The group goes back as a Marker pointer packed into the long result. An existing id
        // returns that same group after DeleteMarker(-1).
        return reinterpret_cast<long>(static_cast<Marker*>(group));
    }
    case 4: {
        const auto* r = static_cast<const DebugGroupIdRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        MarkerGroup* group = doc ? doc->FindMarkerGroup(r->id) : nullptr;
        return reinterpret_cast<long>(static_cast<Marker*>(group));
    }
    case 5: {
        const auto* r = static_cast<const DebugGroupIdRecord*>(arguments);
        if (CImageDoc* doc = FindImageDoc(r->name)) doc->RemoveMarkerGroup(r->id);
        return 0;
    }
    case 6: {
        // For request 6 the arguments are the window name itself; the curves are created on
        // demand.
        CImageDoc* doc = FindImageDoc(static_cast<const char*>(arguments));
        return doc ? reinterpret_cast<long>(doc->GetCurves()) : 0;
    }
    case 7: {
        const auto* r = static_cast<const DebugDeleteCurvesRecord*>(arguments);
        CImageDoc* doc = FindImageDoc(r->name);
        // Only existing curves are trimmed, and only then are the views updated.
        if (doc && doc->PeekCurves()) {
            doc->PeekCurves()->DeleteCurves(r->start, r->end);
            doc->UpdateAllViews(nullptr);
        }
        return 0;
    }
    default:
        return 0;
    }
}

namespace {

// Each callback runs on the caller's thread (usually a stitching worker):
// it packs its arguments on its own stack and has the user-interface thread
// perform the request, waiting for the answer.
long SendDebugRequest(int request, void* record)
{
    CWnd* main = AfxGetMainWnd();
    // With no main window the request is logged and answered with 0.
    if (!main || !main->GetSafeHwnd()) {
        Logger::log("ERROR SendDebugRequest: no main window for request %d", 1, request);
        return 0;
    }
    // SendMessage waits for the handler, so the record on the caller's stack stays valid
    // throughout.
    return static_cast<long>(main->SendMessage(0x814D, static_cast<WPARAM>(request), reinterpret_cast<LPARAM>(record)));
}

Marker* SendCreateMarkerGroup(int id, const char* window, int x, int y)
{
    DebugMarkerGroupRecord record{id, window, x, y};
    return reinterpret_cast<Marker*>(SendDebugRequest(3, &record));
}

Marker* SendGetMarkerGroup(int id, const char* window)
{
    DebugGroupIdRecord record{id, window};
    return reinterpret_cast<Marker*>(SendDebugRequest(4, &record));
}

int SendDeleteMarkerGroup(int id, const char* window)
{
    DebugGroupIdRecord record{id, window};
    return static_cast<int>(SendDebugRequest(5, &record));
}

TwoDCurves* SendGet2DCurvs(const char* window)
{
    // The name goes by itself as the record, as request 6 in DispatchDebugRequest expects.
    return reinterpret_cast<TwoDCurves*>(SendDebugRequest(6, const_cast<char*>(window)));
}

int SendDeleteCurves(int start, int end, const char* window)
{
    DebugDeleteCurvesRecord record{start, end, window};
    return static_cast<int>(SendDebugRequest(7, &record));
}

}  // namespace

void RegisterDebugCallbacks()
{
    SetCreateMarkerGroup(&SendCreateMarkerGroup);
    SetGetMarkerGroup(&SendGetMarkerGroup);
    SetDeleteMarkerGroup(&SendDeleteMarkerGroup);
    SetGet2DCurvs(&SendGet2DCurvs);
    SetDeleteCurves(&SendDeleteCurves);
    // The stitch-settings callback is installed as the settings getter itself, with no request
    // sent to the main window.
    SetGetStitchParam(&GetCurrentStitchSettings);
}

void OpenDebugWin() {}
