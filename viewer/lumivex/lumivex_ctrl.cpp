/*
 * Runs the panorama viewer control. It loads a JPEG from a file or an address and keeps the result
 * either as a world map or as a plain view image. It draws the result as a laid-out copy of the
 * map's data area (world-map view) or as faces rendered into a sized view image (perspective
 * view). Local files load on the calling thread; addresses with a window load on a PendingLoad
 * thread whose end arrives as kLoadEndedMessage, and both paths pass through TakeLoaded and
 * LoadEnded. A DecodeWorker keeps filling the pixels after a load returns, so copies, renders and
 * draws hold its lock through PixelsScope, and the worker stops before those pixels are released.
 */
#include "viewer/lumivex/lumivex_ctrl.h"

#include "core/logger.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "viewer/lumivex/lumivex_dialogs.h"
#include "viewer/lumivex/lumivex_module.h"
#include "viewer/lumivex/view_enlarge.h"
#include "viewer/lumivex/view_frame_draw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool HasJpgName(const std::string& path)
{
    // Only the last three characters are compared, in all-lower or all-upper case: "pano.jpg" and
    // "PANO.JPG" pass, while "pano.Jpg" and "pano.jpeg" do not.
    if (path.size() < 4) return false;
    const std::string last = path.substr(path.size() - 3);
    return last == "jpg" || last == "JPG";
}

// Why a load gave nothing, in words for the log, the window and the
// container.
std::string LoadFailureReason(const std::string& path, int result, long httpStatus)
{
    // The name test comes before the result code, because LoadSource refuses such names with
    // kLoadCannotOpen; this way the name is reported rather than an open failure.
    if (!HasJpgName(path)) return "the name does not end in jpg";
    const bool address = IsPanoramaAddress(path);
    switch (result) {
    case kLoadHttpError:
        return "the server answered with error " + std::to_string(httpStatus);
    case kLoadCannotOpen:
        return address ? "the address cannot be read" : "the file cannot be opened";
    case kLoadNotJpeg:
        return "not a JPEG file";
    default:
        return "not a JPEG that can be decoded";
    }
}

}  // namespace

// Rotates every row's pixels by n columns in place: negative n moves them left, positive n right,
// each wrapping to the other end. For example, width 10 and n = -23 give a shift of 3. The first 3
// pixels are saved in buffer, the other 7 move left and the saved ones land at the end. buffer
// only grows, so it can be reused across calls.
void RollImageColumns(Image& image, int n, std::vector<uint8_t>& buffer)
{
    const int width = image.GetWidth();
    if (n == 0 || width <= 0 || !image.GetData()) return;
    // A shift of a whole row (or several) leaves every row as it was.
    const int64_t shift = std::abs(static_cast<int64_t>(n)) % width;
    if (shift == 0) return;
    const size_t pixel = static_cast<size_t>(image.GetChannels());
    const size_t rowBytes = static_cast<size_t>(width) * pixel;
    const size_t moved = static_cast<size_t>(shift) * pixel;
    if (buffer.size() < moved) buffer.resize(moved);
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Rows are addressed by GetRowByte, and only the first rowBytes of each row move, so any
        // bytes past them stay untouched.
        uint8_t* row = image.GetData() + static_cast<size_t>(y) * static_cast<size_t>(image.GetRowByte());
        if (n < 0) {
            std::memcpy(buffer.data(), row, moved);
            std::memmove(row, row + moved, rowBytes - moved);
            std::memcpy(row + rowBytes - moved, buffer.data(), moved);
        } else {
            std::memcpy(buffer.data(), row + rowBytes - moved, moved);
            std::memmove(row + moved, row, rowBytes - moved);
            std::memcpy(row, buffer.data(), moved);
        }
    }
}

// An address being loaded on its own thread. The thread posts
// kLoadEndedMessage to the control's window when LoadPanorama returned;
// the control takes the results over from there on its own thread.
struct CLumivexCtrl::PendingLoad {
    std::string path;
    bool firstDrawing = false;  // started by the first drawing
    // Shared with the load's job; let go of when the control takes the load
    // over, so that its worker is not stopped with this.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<DecodeWorker> worker = std::make_unique<DecodeWorker>();
    // Written by the thread, read after `ended`.
    int result = kLoadCannotOpen;
    long httpStatus = 0;
    Image* image = nullptr;
    WorldMapBase* map = nullptr;
    std::atomic<bool> ended{false};
    std::thread thread;

    PendingLoad() = default;
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;
    // Stops the load and lets go of what it brought; the worker writing
    // into it ends first.
    ~PendingLoad()
    {
        // stop is null once the control has taken the load over, so then nothing is asked to stop.
        // The join waits for LoadPanorama to return, because its results land in this object.
        if (stop) stop->store(true);
        if (thread.joinable()) thread.join();
        worker.reset();
        if (map) map->Release();
        if (image) ReleaseImage(image);
    }
};

CLumivexCtrl::CLumivexCtrl() : worker(std::make_unique<DecodeWorker>())
{
    // The header's size, planes and compression are fixed here, while width, height and bit count
    // are set on each draw. ObjectMade is paired with ObjectGone in the destructor.
    bitmapHeader = new BITMAPINFOHEADER{};
    bitmapHeader->biSize = sizeof(BITMAPINFOHEADER);
    bitmapHeader->biPlanes = 1;
    bitmapHeader->biCompression = BI_RGB;
    cursor = LoadStandardCursor(IDC_ARROW);
    LumivexModule().ObjectMade();
}

CLumivexCtrl::~CLumivexCtrl()
{
    // Cancelling joins any load thread before the window it posts to is destroyed.
    CancelPendingLoad();
    // The worker writes into the map's (or the view image's) pixels: it ends
    // before they go.
    worker->Stop();
    if (m_hWnd) DestroyWindow();
    DeleteSplash();
    if (helpDialog) helpDialog->DestroyWindow();  // clears helpDialog
    delete helpDialog;
    helpDialog = nullptr;
    ReleasePanorama();
    delete bitmapHeader;
    LumivexModule().ObjectGone();
}

CLumivexCtrl::PixelsScope::PixelsScope(CLumivexCtrl& ctrl) : m_ctrl(ctrl)
{
    // Only the outermost scope takes the worker's lock. Nested scopes on one thread, such as
    // Render inside OnDraw, therefore never lock the non-recursive mutex twice.
    if (m_ctrl.pixelsDepth++ == 0 && m_ctrl.worker) m_ctrl.pixelsLock = m_ctrl.worker->LockPixels();
}

CLumivexCtrl::PixelsScope::~PixelsScope()
{
    // The lock is released by moving an empty lock into pixelsLock when the last scope ends.
    if (--m_ctrl.pixelsDepth == 0) m_ctrl.pixelsLock = std::unique_lock<std::mutex>();
}

void CLumivexCtrl::ReleasePanorama()
{
    // Faces and view parameters go with the panorama because they were built for its map.
    // TakeLoaded and the destructor stop the worker before calling this.
    faceList.reset();
    viewParams.reset();
    if (worldMap) worldMap->Release();
    worldMap = nullptr;
    if (viewImage) ReleaseImage(viewImage);
    viewImage = nullptr;
}

void CLumivexCtrl::DeleteSplash()
{
    if (!splashDialog) return;
    if (splashDialog->m_hWnd) splashDialog->DestroyWindow();
    delete splashDialog;
    splashDialog = nullptr;
}

const win::MessageMap* CLumivexCtrl::GetMessageMap() const
{
    static const win::MessageMap map(COleControl::GetMessageMap(), {
        win::on::Message(kDecodeProgressMessage, &CLumivexCtrl::OnDecodeProgressMessage),
        win::on::Message(kLoadEndedMessage, &CLumivexCtrl::OnLoadEndedMessage),
        win::on::Command(kCmdPerspective, &CLumivexCtrl::OnPerspectiveView),
        win::on::Command(kCmdWorldMap, &CLumivexCtrl::OnWorldMapView),
        win::on::Command(kCmdZoomIn, &CLumivexCtrl::OnZoomIn),
        win::on::Command(kCmdZoomOut, &CLumivexCtrl::OnZoomOut),
        win::on::Command(kCmdZoomDefault, &CLumivexCtrl::OnZoomDefault),
        win::on::Command(kCmdHelp, &CLumivexCtrl::ShowHelp),
        win::on::Command(kCmdAbout, &CLumivexCtrl::AboutBox),
    });
    return &map;
}

// ---- Properties and methods ------------------------------------------------------------------

void CLumivexCtrl::DoPropExchange(CPropExchange* px)
{
    // ExchangeVersion's answer decides whether the stored properties are read at all. With another
    // version, a load reads FileName only to discard it and empties fileName, leaving Speed and
    // ViewMode as they were.
    const bool sameVersion = px->ExchangeVersion(kPropVersion);
    COleControl::DoPropExchange(px);
    if (sameVersion) {
        PX_String(px, "FileName", fileName, std::string());
        PX_Short(px, "Speed", speed, 0);
        // The view mode is stored as a short, 0 for world map and 1 for perspective, and is mapped
        // back when loading.
        int16_t mode = viewMode == kPerspectiveView ? 1 : 0;
        PX_Short(px, "ViewMode", mode, 0);
        if (px->IsLoading()) {
            SetViewMode(mode == 0 ? kWorldMapView : kPerspectiveView, false);
            // Clearing failedFileName lets the next drawing try the name again, even if it failed
            // before.
            failedFileName.clear();
        }
    } else if (px->IsLoading()) {
        std::string discarded;
        PX_String(px, "FileName", discarded, std::string());
        fileName.clear();
    }
}

const std::vector<DispatchMember>& CLumivexCtrl::DispatchTable() const
{
    // Speed and ViewMode are persisted only: a container sets them through
    // the property exchange, not by name.
    static const std::vector<DispatchMember> table = {
        {"FileName", kDispFileName, [](COleControl& c) { return static_cast<CLumivexCtrl&>(c).fileName; },
         [](COleControl& c, const std::string& v) { static_cast<CLumivexCtrl&>(c).SetFileName(v); }, nullptr},
        {"ShowHelp", kDispShowHelp, nullptr, nullptr,
         [](COleControl& c) { static_cast<CLumivexCtrl&>(c).ShowHelp(); }},
        {"AboutBox", DISPID_ABOUTBOX, nullptr, nullptr,
         [](COleControl& c) { static_cast<CLumivexCtrl&>(c).AboutBox(); }},
    };
    return table;
}

std::vector<std::string> CLumivexCtrl::PropertyPageClsids() const
{
    return {kLumivexPropPageClsid};
}

bool CLumivexCtrl::OnProperties()
{
    CLumivexPropPage page;
    page.SetObjects({this});
    // -1 is the dialog's failure result; any other way of closing counts as success.
    return page.DoModal() != -1;
}

uint32_t CLumivexCtrl::GetMiscStatus() const
{
    return kLumivexMiscStatus;
}

void CLumivexCtrl::SetFileName(const std::string& name)
{
    fileName = name;
    OnFileNameChanged();
}

void CLumivexCtrl::OnFileNameChanged()
{
    // An empty name only sets the modified flag. Otherwise the load runs now, and the window is
    // invalidated only when the load took and there is a window. The splash goes either way.
    if (!fileName.empty()) {
        if (LoadFile(fileName) && m_hWnd) Invalidate();
        DeleteSplash();
    }
    SetModifiedFlag();
}

void CLumivexCtrl::ShowHelp()
{
    if (!helpDialog) {
        // The dialog gets the address of helpDialog so that it can clear the pointer when it is
        // destroyed. An existing dialog is only shown again.
        auto* dialog = new CLumivexHelpDlg(&helpDialog);
        helpDialog = dialog;
        if (!dialog->Create(CLumivexHelpDlg::kTemplateId, nullptr)) {
            // A failed creation deletes the object (PostNcDestroy).
            Logger::log("ERROR CLumivexCtrl::ShowHelp the help dialog cannot be made", 1);
            helpDialog = nullptr;
            return;
        }
    }
    helpDialog->ShowWindow(SW_SHOW);
}

void CLumivexCtrl::AboutBox()
{
    CLumivexAboutDlg dialog;
    dialog.DoModal();
}

// ---- Loading ---------------------------------------------------------------------------------

int CLumivexCtrl::LoadSource(const std::string& path)
{
    // A name that fails HasJpgName is refused before anything is opened.
    if (!HasJpgName(path)) return kLoadCannotOpen;
    Image* image = nullptr;
    WorldMapBase* map = nullptr;
    // Each load gets a fresh worker. TakeLoaded decides whether it replaces the control's current
    // worker or is dropped along with a failed load.
    auto next = std::make_unique<DecodeWorker>();
    const int result = LoadPanorama(path, &image, &map, true, PostDecodeProgress, this, next.get());
    return TakeLoaded(result, image, map, std::move(next));
}

int CLumivexCtrl::TakeLoaded(int result, Image* image, WorldMapBase* map, std::unique_ptr<DecodeWorker> next)
{
    // There are three outcomes. A panorama with a map replaces the current one and keeps the map.
    // Any other result with an image shows that image. Nothing at all leaves the current panorama
    // and worker running and returns a failure. The old worker stops before ReleasePanorama
    // because it writes into the pixels being released.
    if (result == kLoadPanorama && map) {
        worker->Stop();
        ReleasePanorama();
        worldMap = map;
        if (image) ReleaseImage(image);  // the map holds the pixels
    } else if (image) {
        worker->Stop();
        ReleasePanorama();
        viewImage = image;
        if (map) map->Release();
    } else {
        if (map) map->Release();
        // A panorama result that brought neither map nor image becomes kLoadUndecodable, so
        // LoadEnded reports it as a failure.
        return result == kLoadPanorama ? kLoadUndecodable : result;
    }
    // The new worker, still decoding the new panorama's later scans, becomes the control's own.
    worker = std::move(next);
    return result;
}

void CLumivexCtrl::StartPendingLoad(const std::string& path, bool firstDrawing)
{
    CancelPendingLoad();
    auto load = std::make_unique<PendingLoad>();
    load->path = path;
    load->firstDrawing = firstDrawing;
    PendingLoad* const own = load.get();
    // The window handle is copied now, so the thread posts to it without reading the control's
    // members.
    const HWND window = m_hWnd;
    // The thread keeps a raw pointer to its PendingLoad, which stays valid because destroying a
    // PendingLoad joins the thread first.
    load->thread = std::thread([this, own, window] {
        own->result = LoadPanorama(own->path, &own->image, &own->map, true, PostDecodeProgress, this,
                                   own->worker.get(), own->stop, &own->httpStatus);
        // ended is stored after the results are written, so the window thread that sees it set
        // also sees them.
        own->ended.store(true);
        ::PostMessage(window, kLoadEndedMessage, 0, 0);
    });
    pendingLoad = std::move(load);
}

void CLumivexCtrl::CancelPendingLoad()
{
    if (!pendingLoad) return;
    Logger::log("CLumivexCtrl: the load of %s is stopped", 4, pendingLoad->path.c_str());
    // Resetting runs ~PendingLoad, which blocks until the thread returns.
    pendingLoad.reset();
}

bool CLumivexCtrl::PendingLoadEnded() const
{
    return pendingLoad && pendingLoad->ended.load();
}

LRESULT CLumivexCtrl::OnLoadEndedMessage(WPARAM, LPARAM)
{
    // A load replaced since posts nothing the current one is waiting for.
    if (!PendingLoadEnded()) return 0;
    // The load leaves pendingLoad before its thread is joined, so no later check sees it as
    // pending.
    std::unique_ptr<PendingLoad> load = std::move(pendingLoad);
    load->thread.join();
    // The decoding worker it started goes on as the control's own.
    load->stop.reset();
    // first is taken before LoadEnded sets loaded. Only a load started by the first drawing sizes
    // the view and starts the motion through FirstShown.
    const bool first = !loaded && load->firstDrawing;
    Image* image = std::exchange(load->image, nullptr);
    WorldMapBase* map = std::exchange(load->map, nullptr);
    const int result = TakeLoaded(load->result, image, map, std::move(load->worker));
    if (LoadEnded(load->path, result, load->httpStatus) && first) {
        CRect client;
        GetClientRect(&client);
        FirstShown(client.Width(), client.Height());
    }
    Repaint();
    return 0;
}

bool CLumivexCtrl::LoadFile(const std::string& path)
{
    // An address with a window loads in the background and answers false now; its result comes
    // later through OnLoadEndedMessage. Without a window, or for a file, the load runs here and
    // any background load is stopped first.
    if (m_hWnd && IsPanoramaAddress(path) && HasJpgName(path)) {
        StartPendingLoad(path, !loaded);
        return false;
    }
    CancelPendingLoad();
    return LoadEnded(path, LoadSource(path), 0);
}

bool CLumivexCtrl::LoadEnded(const std::string& path, int result, long httpStatus)
{
    // A load counts only when something is left to show and the result is a panorama or plain
    // image. A failure records the name, so a drawing before anything has loaded does not retry it
    // on each paint.
    if ((!viewImage && !worldMap) || (result != kLoadPanorama && result != kLoadPlainImage)) {
        failedFileName = path;
        loadFailure = LoadFailureReason(path, result, httpStatus);
        Logger::log("ERROR CLumivexCtrl::LoadFile %s not loaded (%d): %s", 1, path.c_str(), result,
                    loadFailure.c_str());
        if (onLoadResult) onLoadResult(loadFailure);
        return false;
    }
    failedFileName.clear();
    loadFailure.clear();
    faceList.reset();
    viewParams.reset();
    // Every view setting returns to its start, so SetViewMode below lays the new picture out
    // afresh.
    fov = kStartFov;
    reduced = false;
    srcX = srcY = srcW = srcH = 0;
    destX = destY = destW = destH = 0;
    if (!worldMap) {
        viewMode = kWorldMapView;
        plainImage = true;
        wrap = false;  // a flat picture has no seam to roll across, whatever was shown before
    } else {
        int x0, y0, x1, y1, w, h;
        worldMap->GetDataArea(x0, y0, x1, y1, w, h);
        const int W = worldMap->GetWidth();
        const double samples = W > 0 ? W : 1;
        // The data area's share of the map's width sets the largest fields of view. For example, a
        // 4000-column area in an 8000-column map gives 4000 × 2π / 8000 = π radians, capped at
        // kMaxFov. A map width of 0 is taken as 1.
        maxHFov = static_cast<float>(std::min(std::max(w, 0) * kTwoPi / samples, static_cast<double>(kMaxFov)));
        maxVFov = static_cast<float>(std::min(std::max(h, 0) * kTwoPi / samples, static_cast<double>(kMaxFov)));
        // wrap is on only when the map's rect starts at column 0.
        wrap = worldMap->GetMapRect()->left == 0;
        plainImage = false;
    }
    SetViewMode(viewMode, true);
    loaded = true;
    if (onLoadResult) onLoadResult(loadFailure);
    return true;
}

// ---- Layout ----------------------------------------------------------------------------------

bool CLumivexCtrl::SizeViewImage(int w, int h)
{
    // The view image takes the map's channel count, else its own, else 3 when neither exists. A
    // changed count forces a new image.
    const int channels = worldMap ? worldMap->GetChannels() : (viewImage ? viewImage->GetChannels() : 3);
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (viewImage && viewImage->GetChannels() != channels) {
        ReleaseImage(viewImage);
        viewImage = nullptr;
    }
    if (!viewImage) {
        viewImage = new Image();
        // BmpInit reports failure as a non-zero result.
        if (viewImage->BmpInit(w, h, channels) != 0) {
            ReleaseImage(viewImage);
            viewImage = nullptr;
            Logger::log("ERROR CLumivexCtrl::SizeViewImage cannot make a view of %d x %d", 1, w, h);
            return false;
        }
        return true;
    }
    if (viewImage->GetWidth() == w && viewImage->GetHeight() == h) return true;
    // A missing data pointer after Resize is taken as failure.
    viewImage->Resize(w, h);
    if (!viewImage->GetData()) {
        Logger::log("ERROR CLumivexCtrl::SizeViewImage cannot make a view of %d x %d", 1, w, h);
        return false;
    }
    return true;
}

// The world map's data area into the view image; an area wrapping past the
// map's right edge is copied in its two pieces.
void CLumivexCtrl::CopyDataArea()
{
    int x0, y0, x1, y1, w, h;
    if (!worldMap->GetDataArea(x0, y0, x1, y1, w, h) || w <= 0 || h <= 0) {
        Logger::log("ERROR CLumivexCtrl::SetViewMode the panorama has no data area", 1);
        return;
    }
    if (!SizeViewImage(w, h)) return;
    const PixelsScope pixels(*this);
    const int W = worldMap->GetWidth();
    // x1 past the map's width means the area wraps. With W = 1000, x0 = 900 and x1 = 1100, columns
    // 900 to 999 go to view column 0 and columns 0 to 99 go to view column 100 (W - x0). The end
    // arguments are inclusive, hence the - 1.
    if (x1 > W) {
        worldMap->ComputePanoImage(x0, W - 1, y0, y1 - 1, viewImage, 0, 0);
        worldMap->ComputePanoImage(0, x1 - W - 1, y0, y1 - 1, viewImage, W - x0, 0);
    } else {
        worldMap->ComputePanoImage(x0, x1 - 1, y0, y1 - 1, viewImage, 0, 0);
    }
}

namespace {

// One axis of the world-map layout: a picture of S pixels at zoom z in a
// window of W pixels; larger than the window it fills it showing its
// middle, else it stands centred.
void LayoutAxis(int W, int S, float z, int& destOffset, int& destSize, int& srcOffset, int& srcSize)
{
    // d is the room left over. With W = 800, z = 1 and S = 1000, d = -200, so the window is filled
    // from source column 100 for 800 columns. With S = 600, d = 200, so the picture stands at 100
    // for 600 pixels.
    const int d = W - static_cast<int>(S * z);
    if (d < 0) {
        destOffset = 0;
        destSize = W;
        srcSize = static_cast<int>(W / z);
        srcOffset = static_cast<int>(-d / (2 * z));
    } else {
        destSize = W - d;
        destOffset = d / 2;
        srcOffset = 0;
        srcSize = S;
    }
}

// One axis of a zoom step in the world-map view, keeping the centre of the
// shown part where it can.
void ZoomAxis(int W, int S, float z, int& destOffset, int& destSize, int& srcOffset, int& srcSize)
{
    // When the zoomed picture is larger than the window, the source window is resized around its
    // current centre c and pushed back inside at either edge. With W = 800, S = 2000, z = 2,
    // srcOffset 0 and srcSize 800, c = 400 and size = 400, so the source runs from 200 to 600.
    if (static_cast<int>(S * z) > W) {
        const int c = srcOffset + srcSize / 2;
        int size = static_cast<int>(W / z);
        int offset;
        if (static_cast<int>(c * z) < W / 2) {
            offset = 0;
        } else if (static_cast<int>((S - c) * z) < W - W / 2) {
            offset = S - size;
        } else {
            offset = c - static_cast<int>((W / 2) / z);
            if (offset + size > S) offset = S - size;
        }
        // offset goes negative only when size exceeds S, and then the whole picture is shown.
        if (offset < 0) {
            offset = 0;
            size = S;
        }
        destOffset = 0;
        destSize = W;
        srcOffset = offset;
        srcSize = size;
    } else {
        destSize = static_cast<int>(S * z);
        destOffset = (W - destSize) / 2;
        srcOffset = 0;
        srcSize = S;
    }
}

// One axis of a window size change in the world-map view.
void ResizeAxis(bool vertical, int oldW, int W, int S, float z, int& destOffset, int& destSize, int& srcOffset,
                int& srcSize)
{
    // destOffset of 1 or more means the picture stood centred inside the window, so it is centred
    // again. If it no longer fits a shrinking window, it fills the window: vertically with the
    // bottom of the picture, horizontally from its left edge.
    if (destOffset >= 1) {
        const int offset = (W - destSize) / 2;
        if (W < oldW && offset < 0) {
            destOffset = 0;
            destSize = W;
            srcSize = static_cast<int>(W / z);
            srcOffset = vertical ? S - srcSize : 0;
        } else {
            destOffset = offset;
        }
        return;
    }
    // Otherwise the picture filled the window. A growing window widens the source, keeping the
    // bottom edge vertically and the left edge horizontally unless that runs past S; if the whole
    // picture then fits, it is centred. A shrinking window narrows the source the same way, and an
    // unchanged size keeps everything.
    if (W > oldW) {
        const int size = static_cast<int>(W / z);
        if (S >= size) {
            destSize = W;
            if (vertical) {
                srcOffset = std::max(0, srcOffset + srcSize - size);
            } else if (srcOffset + size > S) {
                srcOffset = S - size;
            }
            srcSize = size;
        } else {
            destSize = static_cast<int>(S * z);
            destOffset = (W - destSize) / 2;
            srcOffset = 0;
            srcSize = S;
        }
    } else if (W < oldW) {
        const int size = static_cast<int>(W / z);
        destSize = W;
        if (vertical) srcOffset += srcSize - size;
        srcSize = size;
    }
}

}  // namespace

void CLumivexCtrl::LayoutWorldMap()
{
    if (!viewImage) return;
    LayoutAxis(windowW, viewImage->GetWidth(), zoom, destX, destW, srcX, srcW);
    LayoutAxis(windowH, viewImage->GetHeight(), zoom, destY, destH, srcY, srcH);
}

void CLumivexCtrl::SetViewMode(int mode, bool force)
{
    if (!force && mode == viewMode) return;
    // With neither a map nor a plain image nothing is loaded, so the mode is only recorded for the
    // next load, which passes force.
    if (!worldMap && !plainImage) {
        viewMode = mode;
        return;
    }
    if (mode == kWorldMapView) {
        viewMode = mode;
        // Only a map needs its data area copied into the view image, because a plain image already
        // is the view image.
        if (worldMap) CopyDataArea();
        LayoutWorldMap();
        return;
    }
    if (plainImage) return;  // a plain image has no perspective
    // viewParams is built when first needed and kept across mode changes; LoadEnded resets it for
    // each new picture.
    if (!viewParams) viewParams = std::make_unique<CViewParams>();
    viewMode = mode;
    SetupPerspective();
}

void CLumivexCtrl::ComputeViewSize(int w, int h, int& viewW, int& viewH)
{
    viewW = w;
    viewH = h;
    if (!worldMap) return;
    // f is the focal length in pixels, because the map spans 2π radians across its width at this
    // zoom. With width 6283 and zoom 1, f ≈ 1000, so an 800-pixel window sees 2·atan(0.4) ≈ 0.76
    // radians. If that passes maxHFov, the view narrows to 2f·tan(maxHFov/2).
    const double f = worldMap->GetWidth() * static_cast<double>(zoom) / kTwoPi;
    double hfov = 2 * std::atan(w / (2 * f));
    if (hfov > maxHFov) {
        hfov = maxHFov;
        viewW = static_cast<int>(std::tan(hfov / 2) * 2 * f);
    }
    const double vfov = 2 * std::atan(h / (2 * f));
    // The vertical limit only shrinks the view's height; fov keeps the horizontal angle.
    if (vfov > maxVFov) viewH = static_cast<int>(std::tan(maxVFov / 2.0) * 2 * f);
    viewW = std::max(viewW, 1);
    viewH = std::max(viewH, 1);
    fov = static_cast<float>(hfov);
}

void CLumivexCtrl::InitFaces()
{
    const PixelsScope pixels(*this);
    faceList = std::make_unique<CViewFaceList>();
    if (!faceList->Init(worldMap, zoom, viewImage))
        Logger::log("ERROR CLumivexCtrl::SetupPerspective the panorama gives no faces", 1);
}

void CLumivexCtrl::Render(bool finished)
{
    if (!faceList || !viewParams || !viewImage) return;
    const PixelsScope pixels(*this);
    faceList->Render(viewParams.get(), fov, viewParams->GetRoll(), finished, false, true);
}

void CLumivexCtrl::SetupPerspective()
{
    if (!worldMap || !viewParams) return;
    int vw = 0, vh = 0;
    ComputeViewSize(windowW, windowH, vw, vh);
    destX = (windowW - vw) / 2;
    destY = (windowH - vh) / 2;
    if (!SizeViewImage(vw, vh)) return;
    reduced = false;
    srcX = srcY = 0;
    srcW = destW = vw;
    srcH = destH = vh;
    // With faces already built, only the field of view and the target image are refreshed.
    // Otherwise the view limits come from the data area before the faces are built. Either way a
    // finished frame is rendered.
    if (faceList) {
        viewParams->SetFov(fov, static_cast<float>(vh) / static_cast<float>(vw));
        faceList->SetViewImage(viewImage);
    } else {
        int x0, y0, x1, y1, w, h;
        worldMap->GetDataArea(x0, y0, x1, y1, w, h);
        viewParams->SetLimitsFromMap(x0, x1, y0, y1 - 1, worldMap->GetWidth());
        viewParams->SetFov(fov, static_cast<float>(vh) / static_cast<float>(vw));
        InitFaces();
    }
    Render(true);
}

void CLumivexCtrl::SetZoom(float z)
{
    if (z == zoom) return;
    if (viewMode == kPerspectiveView) {
        zoom = z;
        SetupPerspective();
    } else {
        ZoomWorldMap(z);
    }
    Repaint();
}

void CLumivexCtrl::ZoomWorldMap(float z)
{
    if (viewImage) {
        // The axes are laid out with the new zoom before it is stored, and ZoomAxis works from the
        // current source window.
        ZoomAxis(windowW, viewImage->GetWidth(), z, destX, destW, srcX, srcW);
        ZoomAxis(windowH, viewImage->GetHeight(), z, destY, destH, srcY, srcH);
    }
    zoom = z;
}

void CLumivexCtrl::OnSize(UINT type, int cx, int cy)
{
    COleControl::OnSize(type, cx, cy);
    // Once something is loaded, a size change lays the picture out again through ApplySize.
    if (loaded) {
        ApplySize(cx, cy);
    } else if (cx > 0 && cy > 0) {
        // A FileName set before the first drawing loads at once: it is laid
        // out for the window the container gave, not the constructed size.
        windowW = cx;
        windowH = cy;
    }
}

void CLumivexCtrl::ApplySize(int cx, int cy)
{
    if (cx <= 0 || cy <= 0) return;
    // In perspective view a new size changes the field of view. The view image is resized, and its
    // faces rebound or built, only when its size changes, but the frame is always rendered again.
    if (viewMode == kPerspectiveView && worldMap && viewParams) {
        int vw = 0, vh = 0;
        ComputeViewSize(cx, cy, vw, vh);
        windowW = cx;
        windowH = cy;
        destX = (cx - vw) / 2;
        destY = (cy - vh) / 2;
        if (!viewImage || viewImage->GetWidth() != vw || viewImage->GetHeight() != vh) {
            if (!SizeViewImage(vw, vh)) return;
            reduced = false;
            if (faceList) faceList->SetViewImage(viewImage);
            else InitFaces();
        }
        viewParams->SetFov(fov, static_cast<float>(vh) / static_cast<float>(vw));
        Render(true);
        srcW = destW = vw;
        srcH = destH = vh;
        srcX = srcY = 0;
        return;
    }
    // The old window size is kept for ResizeAxis, which acts by whether the window grew or shrank.
    const int oldW = windowW, oldH = windowH;
    windowW = cx;
    windowH = cy;
    if (!viewImage) return;
    ResizeAxis(false, oldW, cx, viewImage->GetWidth(), zoom, destX, destW, srcX, srcW);
    ResizeAxis(true, oldH, cy, viewImage->GetHeight(), zoom, destY, destH, srcY, srcH);
}

// ---- Drawing ---------------------------------------------------------------------------------

void CLumivexCtrl::Repaint(bool erase)
{
    if (!m_hWnd) return;
    // UpdateWindow paints at once rather than waiting for the next paint message.
    Invalidate(erase ? TRUE : FALSE);
    UpdateWindow();
}

void CLumivexCtrl::FirstShown(int cx, int cy)
{
    DeleteSplash();
    ApplySize(cx, cy);
    // A non-zero speed starts the timer from startX moved by speed; zero leaves the view still.
    if (speed != 0) {
        currentX = startX + speed;
        currentY = startY;
        StartTimer();
    }
}

void CLumivexCtrl::DrawLoadFailure(CDC* dc)
{
    // The text belongs only to the name that failed, so after FileName changes to another name
    // nothing is drawn.
    if (loadFailure.empty() || fileName != failedFileName) return;
    // Without a window, the area comes from the stored window size, inset by 8 pixels on each side
    // just like the client rectangle.
    RECT area{8, 8, windowW - 8, windowH - 8};
    if (m_hWnd) {
        GetClientRect(&area);
        area.left += 8;
        area.top += 8;
        area.right -= 8;
        area.bottom -= 8;
    }
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldColour = dc->SetTextColor(0x0000C0);
    dc->DrawText("Not loaded: " + loadFailure, &area, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    dc->SetTextColor(oldColour);
    dc->SetBkMode(oldMode);
}

void CLumivexCtrl::OnDraw(CDC* dc, const RECT& bounds, const RECT&)
{
    if (!loaded) {
        // An address being loaded: the window is painted, the load goes on.
        if (fileName.empty() || (pendingLoad && pendingLoad->path == fileName)) return;
        // A name that already failed is not loaded again on each paint; its reason is drawn
        // instead.
        if (fileName == failedFileName || !LoadFile(fileName)) {
            DrawLoadFailure(dc);
            return;
        }
        // On the first drawing that loads, the bounds give the size to lay the picture out for.
        FirstShown(bounds.right - bounds.left, bounds.bottom - bounds.top);
    }
    if (!viewImage || !viewImage->GetData()) {
        DrawLoadFailure(dc);
        return;
    }
    const PixelsScope pixels(*this);
    drawing = true;
    bitmapHeader->biWidth = viewImage->GetWidth();
    bitmapHeader->biHeight = -viewImage->GetHeight();  // rows top-down
    // One channel draws as 8-bit with the grey palette below; any other count draws as 24-bit.
    bitmapHeader->biBitCount = static_cast<WORD>(viewImage->GetChannels() == 1 ? 8 : 24);
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(bitmapHeader);
    // A one-channel picture needs a grey palette after the header.
    std::vector<uint8_t> grey;
    if (viewImage->GetChannels() == 1) {
        grey.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
        std::memcpy(grey.data(), bitmapHeader, sizeof(BITMAPINFOHEADER));
        RGBQUAD* palette = reinterpret_cast<BITMAPINFO*>(grey.data())->bmiColors;
        for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        info = reinterpret_cast<const BITMAPINFO*>(grey.data());
    }
    const HDC hdc = dc->GetSafeHdc();
    if (viewMode == kPerspectiveView) {
        dc->SetStretchBltMode(COLORONCOLOR);
        DrawPerspective(hdc, info, grey);
    } else {
        // COLORONCOLOR is chosen only when the picture is shrunk on at least one axis.
        if (destW < srcW || destH < srcH) dc->SetStretchBltMode(COLORONCOLOR);
        StretchDIBits(hdc, destX, destY, destW, destH, srcX, srcY, srcW, srcH, viewImage->GetData(), info,
                      DIB_RGB_COLORS, SRCCOPY);
    }
    // The bar shows while progress is between 1 and 99. Reaching 100 resets it to 0, so the bar is
    // not drawn again.
    if (progress >= 1 && progress <= 99) DrawProgressBar(dc);
    else if (progress >= 100) progress = 0;
    DrawLoadFailure(dc);
    drawing = false;
}

void CLumivexCtrl::DrawPerspective(HDC hdc, const BITMAPINFO* info, std::vector<uint8_t>& grey)
{
    // A window's 32-bit pixels take the frame stretched in one pass; other
    // contexts, and grey frames, go through the window's stretch.
    ViewFrameRows rows;
    // direct needs a real context and a Prepare that accepts it; otherwise the frame goes through
    // StretchDIBits.
    const bool direct = hdc && rows.Prepare(*hdc, destX, destY, srcW, srcH, *viewImage);
    // frameDue is cleared first, so one request renders one frame. When the band-drawing Render
    // returns true the frame is already on the window; a false return falls through to drawing the
    // whole frame.
    if (frameDue) {
        frameDue = false;
        // A moving frame goes onto the window band by band as its rows come
        // out of the engine, while they are still in the drawing thread's
        // cache.
        if (!direct || !drawWhileRendering || !faceList || !viewParams) {
            Render(false);
        } else if (faceList->Render(viewParams.get(), fov, viewParams->GetRoll(), false, false, true,
                                    [&rows](int first, int last) { rows.DrawFrameRows(first, last); })) {
            return;
        }
    }
    if (direct) {
        rows.DrawAll();
        return;
    }
    // A reduced frame is first enlarged to srcW × srcH when possible. The header is set to the
    // shown size, and so is the grey copy, which holds its own copy of the header.
    const Image* shown = ShownFrame();
    if (shown) {
        bitmapHeader->biWidth = shown->GetWidth();
        bitmapHeader->biHeight = -shown->GetHeight();
        if (!grey.empty()) std::memcpy(grey.data(), bitmapHeader, sizeof(BITMAPINFOHEADER));
        StretchDIBits(hdc, destX, destY, srcW, srcH, 0, 0, srcW, srcH, shown->GetData(), info, DIB_RGB_COLORS,
                      SRCCOPY);
    } else {
        StretchDIBits(hdc, destX, destY, srcW, srcH, 0, 0, viewImage->GetWidth(), viewImage->GetHeight(),
                      viewImage->GetData(), info, DIB_RGB_COLORS, SRCCOPY);
    }
}

const Image* CLumivexCtrl::ShownFrame()
{
    if (!viewImage || srcW <= 0 || srcH <= 0) return nullptr;
    // A view image that is already srcW × srcH needs no enlarging, and the caller then stretches
    // it directly.
    if (viewImage->GetWidth() == srcW && viewImage->GetHeight() == srcH) return nullptr;  // already full size
    const int channels = viewImage->GetChannels();
    // shownFrame is reused while its size and channel count still match, and rebuilt otherwise.
    if (!shownFrame || shownFrame->GetWidth() != srcW || shownFrame->GetHeight() != srcH ||
        shownFrame->GetChannels() != channels) {
        shownFrame = RefPtr<Image>::adopt(new Image());
        if (shownFrame->BmpInit(srcW, srcH, channels) != 0) {
            shownFrame.reset();
            return nullptr;  // the stretch then works from the reduced frame
        }
    }
    return EnlargeViewFrame(*viewImage, *shownFrame) ? shownFrame.get() : nullptr;
}

void CLumivexCtrl::DrawProgressBar(CDC* dc)
{
    RECT client{0, 0, windowW, windowH};
    if (m_hWnd) GetClientRect(&client);
    const int bottom = client.bottom;
    // The bar is 4 rows high at the client's bottom and 100 pixels long from destX. The first p
    // pixels use the blue pen and the rest the green one.
    const int p = std::clamp(progress, 0, 100);
    CPen blue(PS_SOLID, 1, 0xFF0000);
    CPen green(PS_SOLID, 1, 0x00FF00);
    CPen* old = dc->SelectObject(&blue);
    for (int y = bottom - 4; y < bottom; ++y) {
        if (p > 0) {
            dc->SelectObject(&blue);
            dc->MoveTo(destX, y);
            dc->LineTo(destX + p, y);
        }
        if (p < 100) {
            dc->SelectObject(&green);
            dc->MoveTo(destX + p, y);
            dc->LineTo(destX + 100, y);
        }
    }
    dc->SelectObject(old);
}

BOOL CLumivexCtrl::OnEraseBkgnd(CDC* dc)
{
    // Before anything is loaded the default erase runs. After that, only the bands around the
    // destination rectangle are filled, so the picture's own area is not wiped before it is drawn.
    if (!loaded) return COleControl::OnEraseBkgnd(dc);
    CRect client;
    GetClientRect(&client);
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    const int w = client.Width(), h = client.Height();
    if (destY > 0) dc->FillSolidRect(0, 0, w, destY, face);
    if (destY + destH < h) dc->FillSolidRect(0, destY + destH, w, h - destY - destH, face);
    if (destX > 0) dc->FillSolidRect(0, destY, destX, destH, face);
    if (destX + destW < w) dc->FillSolidRect(destX + destW, destY, w - destX - destW, destH, face);
    return TRUE;
}

// ---- Creation ----------------------------------------------------------------------------------

int CLumivexCtrl::OnCreate(LPCREATESTRUCT cs)
{
    if (COleControl::OnCreate(cs) == -1) return -1;
    DeleteSplash();
    splashDialog = new CLumivexSplashDlg();
    // A splash that cannot be shown is deleted at once; the control is created either way.
    if (!splashDialog->ShowOver(this)) {
        delete splashDialog;
        splashDialog = nullptr;
    }
    return 0;
}

void CLumivexCtrl::OnDestroy()
{
    // A load under way ends with the window: nothing waits on its server.
    CancelPendingLoad();
    StopTimer();
    DeleteSplash();
    COleControl::OnDestroy();
}
