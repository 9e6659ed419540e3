/*
 * Implements the program-wide stitching manager: the globals that reach it through g_manager, its
 * construction and teardown, and the image, window and service methods that keep the project's
 * frames, the chain and the open windows in step. A new frame is placed in the manager's own
 * ImageChain (through the tray when one exists) and only then handed to the image group; removal
 * takes it out of the pair window, tray, chain and group in turn and marks the project unsaved.
 * Windows are held only as pointers and reached through EngineWindows, and each Close method nulls
 * its pointer before asking the windows to close it. The state bits in m_flags are changed only
 * through ModifyFlags and tested by IsBusy, CanStitch and the pair-window methods.
 */
#include "app/manager/super_manager.h"

#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "app/manager/pair_link_markers.h"
#include "app/manager/progress.h"
#include "app/manager/tool_state.h"
#include "app/camera/app_config.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/program_folder.h"
#include "app/manager/image_loaders.h"
#include "imaging/image.h"
#include "imaging/list.h"
#include "core/logger.h"
#include "core/safe_save.h"
#include "platform/utilkit/child_process.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "tour/tessiv/i_tessiv.h"
#include "worldmap/codec_binding.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef FENDRAKE_WEB_LINK_ID
// With no build-time id the value is 0, and FindWebLink then returns false at once.
#define FENDRAKE_WEB_LINK_ID 0
#endif

namespace {

// Set by SetSuperManager; the destructor clears it only while it still points at the dying
// manager.
SuperManager* g_manager = nullptr;
int g_webLinkId = FENDRAKE_WEB_LINK_ID;

// How long closing waits for stopped workers (the matcher and the blender
// end their children through Cancel well within it).
constexpr int kWorkerJoinMs = 30000;

// Browser edges packed as the profile keeps them: the first edge in the low
// 16 bits, the second in the high 16 bits, both signed.
void UnpackEdges(int32_t packed, int& first, int& second)
{
    // The int16_t casts sign-extend each half: packed 0x01F4FF9C gives first = -100 and second =
    // 500.
    first = static_cast<int16_t>(static_cast<uint32_t>(packed) & 0xFFFFu);
    second = static_cast<int16_t>(static_cast<uint32_t>(packed) >> 16);
}

// Given to the world-map list as its release function, to balance the reference AddWorldMapWindow
// takes before appending.
void ReleaseWorldMapReference(void* map)
{
    static_cast<WorldMap*>(map)->Release();
}

// A stamp the tray can show: pixels, and a size.
bool ShowableStamp(const Image* stamp)
{
    // Without pixel data or with a zero width or height, PlaceFrameInChain refuses the frame when
    // there is no tray.
    return stamp && stamp->GetData() && stamp->GetWidth() > 0 && stamp->GetHeight() > 0;
}

}  // namespace

// ---- Globals ----------------------------------------------------------------

SuperManager* GetSuperManager() { return g_manager; }
void SetSuperManager(SuperManager* manager) { g_manager = manager; }

// Null while no manager is set.
StitchSettings* GetCurrentStitchSettings() { return g_manager ? g_manager->GetStitchSettings() : nullptr; }

// The image group calls this through SetGetSamplingRateFunc, so it always sees the manager's
// current stage; 0 without a manager.
float GetSamplingRateCallback() { return g_manager ? g_manager->GetSamplingRate() : 0.0f; }

int MinMarkerPairs()
{
    // Without a manager the type counts as 0, which asks for 3 pairs; type 2 asks for 2, every
    // other type for 4.
    const int type = g_manager ? g_manager->GetFocalType() : 0;
    if (type == 0) return 3;
    if (type == 2) return 2;
    return 4;
}

const char* GetName(const char* path)
{
    Logger::log("Enter GetName()", 3);
    if (!path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // strrchr gives null for a missing separator, so the later of the two wins: "C:\pics/x.jpg"
    // yields "x.jpg".
    const char* last = slash > backslash ? slash : backslash;
    if (!last) {
        Logger::log("Leave GetName(): ptr=%s", 3, path);
        return path;
    }
    return last + 1;
}

void ExtractFolder(const char* path, std::string& out)
{
    out.clear();
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // The folder excludes the separator: "C:\pics\a.jpg" gives "C:\pics", while "\a.jpg" gives an
    // empty folder.
    if (!last || last == path) return;
    out.assign(path, static_cast<size_t>(last - path));
}

signed char Base36DigitValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<signed char>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<signed char>(c - 'A' + 10);
    // Every character not caught above falls through to here, so no input is rejected.
    return static_cast<signed char>(c - 87);
}

// ---- Life -------------------------------------------------------------------

void SuperManager::SetWebLinkId(int id) { g_webLinkId = id; }
int SuperManager::GetWebLinkId() { return g_webLinkId; }

SuperManager::SuperManager()
    : m_stitchSettings(std::make_unique<StitchSettings>()),
      m_blendSettings(std::make_unique<BlendSettings>()),
      m_config(std::make_unique<AppConfig>()),
      m_toolState(std::make_unique<ToolState>())
{
    SetToolState(m_toolState.get());
    LoadConfigFile();
    UpdateFocalType();
    // The elastic-blend byte came from the settings file just now.
    m_automaticMode = 1;
    m_expressMode = 0;
    char line[256];
    // The found line only sets kFlagWebLinks; the local buffer holding it is dropped.
    if (FindWebLink(line, sizeof line)) m_flags |= kFlagWebLinks;
    ResetLevelingRotation();
}

SuperManager::~SuperManager()
{
    EngineWindows* windows = GetEngineWindows();
    if (m_screenSaverTip) {
        // A tips note still open at exit is closed as the user would close
        // it: its "do not show" box reaches the settings file written next.
        CDialog* tip = m_screenSaverTip;
        m_screenSaverTip = nullptr;
        if (windows) windows->CloseScreenSaverTip(tip);
    }
    // Saved before m_config is reset, because saving needs the record still alive.
    SaveConfigFile();
    m_config.reset();
    m_camInfoFileName.clear();
    m_camInfo.reset();
    ReleaseIOModule();
    // The tray and its chain hold the group's frames, so they go before m_group deletes those
    // frames.
    CloseImageTray(false);
    m_group.reset();
    if (m_browser) {
        CImgBrowser* browser = m_browser;
        m_browser = nullptr;
        if (windows) windows->CloseImageBrowser(browser);
    }
    CloseBrightnessDialog(false);
    CloseOverlapDialog(false);
    m_pageSetup.reset();
    m_projectName.clear();
    m_distortion.reset();
    // Unregistered only if it is still this manager's tool state, so one set by someone else
    // afterwards stays in place.
    if (GetToolState() == m_toolState.get()) SetToolState(nullptr);
    m_worldMapWindows.reset();
    if (!m_albumPath.empty()) {
        // The screen saver's album is left empty at exit.
        SafeSave album(win::ToPosixPath(m_albumPath), SafeSave::Access::OwnerOnly);
        // Beginning and committing without writing anything leaves the album file empty, readable
        // by its owner only.
        if (!album.Begin() || !album.Commit())
            Logger::log("ERROR SuperManager::~SuperManager: cannot empty %s", 1, m_albumPath.c_str());
        m_albumPath.clear();
    }
    if (g_manager == this) g_manager = nullptr;
}

// ---- Records and state ------------------------------------------------------

DistortionRecord* SuperManager::GetDistortionRecord(bool create)
{
    // Made on first demand, only with create; otherwise null until then.
    if (!m_distortion && create) m_distortion = std::make_unique<DistortionRecord>();
    return m_distortion.get();
}

void SuperManager::SetCamInfo(std::unique_ptr<CamInfo> info) { m_camInfo = std::move(info); }

float SuperManager::GetSamplingRate() const
{
    // kFlagBlendStage selects the final rate; without it the preview rate applies.
    return (m_flags & kFlagBlendStage) ? m_finalSamplingRate : m_previewSamplingRate;
}

bool SuperManager::IsBusy() const
{
    // kFlagStopped starts set, so a fresh manager is idle; clearing it (a run going), a pair in
    // progress or an active worker each count as busy.
    return (m_flags & kFlagStopped) == 0 || (m_flags & kFlagPairInProgress) != 0 || m_workerActive;
}

bool SuperManager::CanStitch() const
{
    // Needs at least two frames and no project load in progress.
    return m_group && m_group->GetNumbOfImages() >= 2 && (m_flags & kFlagLoading) == 0;
}

bool SuperManager::HasProjectContent() const
{
    // A busy manager never reports content; frames count, and otherwise only a project name other
    // than "Untitled.kzp".
    if (IsBusy()) return false;
    if (m_group && m_group->GetNumbOfImages() > 0) return true;
    const char* name = GetProjectName(false);
    return name && std::strcmp(name, "Untitled.kzp") != 0;
}

void SuperManager::SetExpressMode(bool on)
{
    m_expressMode = on ? 1 : 0;
    // Turning express mode off also drops a pending express blend.
    if (!on) m_expressBlendPending = 0;
}

bool SuperManager::HasPanorama() const
{
    // Any of the group's rectangular map, an open world-map window or a picture window counts as a
    // panorama.
    if (m_group && m_group->HasRectWorldMap()) return true;
    if (m_worldMapWindows && m_worldMapWindows->m_count > 0) return true;
    EngineWindows* windows = GetEngineWindows();
    return windows && windows->HasPictureWindows();
}

// ---- Images -----------------------------------------------------------------

ImageGroup* SuperManager::GetImageGroup(bool create)
{
    if (!m_group && create) {
        m_group = std::make_unique<ImageGroup>();
        m_group->SetGetSamplingRateFunc(&GetSamplingRateCallback);
    }
    return m_group.get();
}

void SuperManager::AddImageFrame(Image* stamp, const char* name, const POINT* drop)
{
    EngineWindows* windows = GetEngineWindows();
    // In browser mode 2 with a tour maker, the image goes to the tour as a vista and the project
    // is left untouched.
    ITessiv* tour = windows && m_browserMode == 2 ? windows->GetTourMaker() : nullptr;
    if (tour) {
        TessivPanoramaValues values;
        if (!stamp)
            stamp = LoadThumbnailInfo(name, 512, values);
        tour->AddVista(stamp, name, values);
        ReleaseImage(stamp);
        return;
    }
    // The caller's stamp reference is given up on every path, including this refusal while busy or
    // without a stamp.
    if (IsBusy() || !stamp) {
        ReleaseImage(stamp);
        return;
    }
    ImageGroup* group = GetImageGroup(true);
    auto frame = std::make_unique<ImageFrame>();
    frame->SetName(name);
    frame->SetStampImage(stamp);
    ReleaseImage(stamp);  // the frame holds its own references
    // The tray is opened first so that PlaceFrameInChain can place the frame at the drop point.
    if (!m_tray) ShowImageTray();
    const bool taken = PlaceFrameInChain(frame.get(), drop);
    // Clearing kFlagSaved marks the project unsaved and clearing kFlagOverlapMarked drops the
    // overlap mark; both happen before the refusal is checked.
    ModifyFlags(kFlagOverlapMarked | kFlagSaved, 0);
    if (!taken) return;  // the refused frame is deleted here
    // Ownership passes to the group only once the chain has taken the frame.
    ImageFrame* added = frame.release();
    group->AppendImageFrame(added);
    // A frame put between two others parts them.
    TrayOrderChanged();
    // Only the project's first frame goes to the recent-files list.
    if (group->GetNumbOfImages() == 1 && windows) windows->AddToRecentFiles(name);
    RefreshOverlapDialog();
    if (windows) windows->PumpMessages();
}

bool SuperManager::PlaceFrameInChain(ImageFrame* frame, const POINT* drop)
{
    // The tray places the frame where it was dropped and refuses a stamp it
    // cannot show; without a tray the frame goes at the chain's end, on the
    // same terms.
    EngineWindows* windows = GetEngineWindows();
    if (m_tray && windows) return windows->AddTrayFrame(m_tray, frame, drop);
    if (!ShowableStamp(frame->GetStampBmp())) {
        Logger::log("ERROR SuperManager::PlaceFrameInChain: a frame without a stamp image is not taken", 1);
        return false;
    }
    // The places the tray's strip would give: each frame right of the one
    // before it (the pair stitching reads a pair's sides from them).
    ImageChain& chain = MakeChain();
    int x = 0;
    if (ImageFrame* last = chain.GetCount() > 0 ? chain.GetFrame(chain.GetCount() - 1) : nullptr) {
        short lastX = 0, lastY = 0;
        last->GetStampLocation(&lastX, &lastY);
        // Each stamp is placed 5 pixels right of the one before it: a last frame at x 10 and 196
        // wide puts the new one at 211.
        x = lastX + last->GetStampBmp()->GetWidth() + 5;
    }
    // A failed append returns false before any location is set.
    if (chain.Append(frame) < 0) return false;
    frame->SetStampLocation(static_cast<short>(x), 0);
    return true;
}

void SuperManager::RemoveImageFrame(ImageFrame* frame, bool keepFlags)
{
    if (!frame || !m_group) return;
    EngineWindows* windows = GetEngineWindows();
    ImageFrame* pairA = nullptr;
    ImageFrame* pairB = nullptr;
    // A pair window that shows the removed frame is closed first, so it never shows a frame that
    // is gone.
    if (m_pairWindow && windows && windows->GetPairWindowFrames(m_pairWindow, &pairA, &pairB))
        if (pairA == frame || pairB == frame) ClosePairWindow(false);
    if (m_brightnessDialog && windows) windows->ReleaseBrightnessFrame(m_brightnessDialog, frame);
    // Read before removal, so TrayOrderChanged can learn that a placed frame left the panorama.
    const bool wasPlaced = frame->IsMerged();
    if (m_tray && windows) windows->RemoveTrayFrame(m_tray, frame);
    if (m_chain) {
        // The tray took it out of the chain; without a tray it is still there.
        const int index = m_chain->GetIndex(frame);
        // A negative index means the tray has already removed it from the chain.
        if (index >= 0) m_chain->RemoveData(index);
    }
    m_group->RemoveImageFrame(frame);
    // Removing a frame is always an unsaved change; keepFlags keeps only the
    // overlap mark.
    ModifyFlags(keepFlags ? kFlagSaved : (kFlagSaved | kFlagOverlapMarked), 0);
    // Its neighbours now stand side by side; a placed frame took its place
    // in the panorama with it.
    TrayOrderChanged(wasPlaced);
    RefreshOverlapDialog();
}

bool SuperManager::HasImageFrame(const char* name) const { return FindImageFrame(name) != nullptr; }

ImageFrame* SuperManager::FindImageFrame(const char* name) const
{
    // Null for a null name or when there is no group.
    return m_group && name ? m_group->FindImageFrame(name) : nullptr;
}

void SuperManager::SetCenterFrame(ImageFrame* frame)
{
    if (m_group) m_group->SetCenterFrame(frame);
}

SuperManager::FramesArriving::FramesArriving(SuperManager& manager) : m_manager(manager)
{
    // Each scope counts one arrival; only the destructor below acts on the count.
    ++m_manager.m_framesArriving;
}

SuperManager::FramesArriving::~FramesArriving()
{
    // Only the last scope to close acts, and only if Stitch was pressed meanwhile. With two scopes
    // open and Stitch pressed, the first destructor leaves the count at 1 and returns; the second
    // reaches 0, clears the request and presses Stitch once.
    if (--m_manager.m_framesArriving > 0 || !m_manager.m_stitchWhenFramesAreIn) return;
    m_manager.m_stitchWhenFramesAreIn = false;
    if (EngineWindows* windows = GetEngineWindows()) windows->PressStitchBar(StitchBarButton::Stitch);
}

Image* SuperManager::GetFrameStamp(const char* name) const
{
    ImageFrame* frame = FindImageFrame(name);
    return frame ? frame->GetStampBmp() : nullptr;
}

void SuperManager::ToggleMarkerIndex()
{
    if (m_group) m_group->ToggleMarkerIndex(2);
}

bool SuperManager::GetMarkerIndexState() const { return m_group && m_group->GetMarkerIndexState(); }

// ---- Windows ----------------------------------------------------------------

ImageChain& SuperManager::MakeChain()
{
    // Made lazily; m_chain mirrors the owner's pointer for the stitch code that reads it.
    if (!m_chainOwner) {
        m_chainOwner = std::make_unique<ImageChain>();
        m_chain = m_chainOwner.get();
    }
    return *m_chainOwner;
}

void SuperManager::ShowImageTray()
{
    ImageChain& chain = MakeChain();
    // The windows may hand back the tray already open or a new one; m_tray takes whichever they
    // return.
    if (EngineWindows* windows = GetEngineWindows()) m_tray = windows->ShowImageTray(m_tray, &chain);
}

void SuperManager::CloseImageTray(bool alreadyGone)
{
    Pellicot* tray = m_tray;
    m_tray = nullptr;
    EngineWindows* windows = GetEngineWindows();
    // With alreadyGone the window no longer exists, so only the pointer and the chain are dropped.
    if (!alreadyGone && tray && windows) windows->CloseImageTray(tray);
    // The chain goes with the tray that shows it: the next tray starts empty.
    m_chain = nullptr;
    m_chainOwner.reset();
}

bool SuperManager::GetTrayState() const { return m_chain && m_chain->IsLoop(); }

void SuperManager::SetTrayLoop(bool on)
{
    // Nothing to do without a chain or when the loop state already matches.
    if (!m_chain || m_chain->IsLoop() == on) return;
    m_chain->SetLoop(on);
    EngineWindows* windows = GetEngineWindows();
    if (m_tray && windows) windows->RepaintImageTray(m_tray);
    RefreshOverlapDialog();
}

bool SuperManager::PairNeedsMarkers(ImageFrame* a, ImageFrame* b)
{
    // A pair the matcher found markers for shows them to the user, who
    // has placed none, as the links' own to start from.
    CopyAutoMarkersToPair(a, b);
    switch (GetFocalType()) {
    case 1:
    case 3:
        return true;
    case 2:
    case 4: {
        Neighbor* link = a && b ? a->FindNeighbor(b) : nullptr;
        return link && link->IsManualMarkerType() && link->GetMarkers() != nullptr;
    }
    default:
        return true;
    }
}

bool SuperManager::CanUseOverlayMethod(ImageFrame*, ImageFrame*)
{
    // Overlay is allowed only for focal types 2 and 4; type 0 tells the user why it is refused,
    // and every other type is refused silently.
    switch (GetFocalType()) {
    case 2:
    case 4:
        return true;
    case 0:
        AfxMessageBox("Switch to Overlay method not allowed: \nBoth images are not stitched with focal length unknown");
        return false;
    default:
        return false;
    }
}

void SuperManager::OpenPairWindow(ImageFrame* a, ImageFrame* b, bool keepMethod, bool loopPair)
{
    if (!a || !b) return;
    bool markers;
    if (keepMethod) {
        // keepMethod keeps the current method, falling back to markers when overlay is not allowed
        // for this pair.
        markers = (m_flags & kFlagMarkerMethod) != 0;
        if (!markers && !CanUseOverlayMethod(a, b)) markers = true;
    } else {
        markers = PairNeedsMarkers(a, b);
    }
    // The pair window shows the frames as the stitch sees them: reduced and
    // corrected, so that the markers fall where they belong.
    const FrameLoader load = FrameLoaderInUse();
    // Both frames must load; a failure returns before the two frames are linked.
    for (ImageFrame* frame : {a, b}) {
        if (load(frame, true)) continue;
        Logger::log("ERROR SuperManager::OpenPairWindow: cannot load %s", 1,
                    frame->GetName() ? frame->GetName() : "(no name)");
        return;
    }
    a->AddNeighbor(b);
    // With the overlay method, a loop-closing pair is shown with its sides swapped.
    if (!markers && loopPair) std::swap(a, b);
    EngineWindows* windows = GetEngineWindows();
    if (!windows) return;
    // A window already open with the other method is closed, so ShowPairWindow makes a new one;
    // otherwise it reuses the open window.
    const bool methodChanged = m_pairWindow && (((m_flags & kFlagMarkerMethod) != 0) != markers);
    if (methodChanged) ClosePairWindow(false);
    ModifyFlags(kFlagMarkerMethod, markers ? kFlagMarkerMethod : 0);
    m_pairWindow = windows->ShowPairWindow(m_pairWindow, a, b, markers);
}

void SuperManager::ClosePairWindow(bool alreadyGone)
{
    CView* view = m_pairWindow;
    m_pairWindow = nullptr;
    // Closing always drops the marker-method bit, so the next opening decides the method anew.
    ModifyFlags(kFlagMarkerMethod, 0);
    EngineWindows* windows = GetEngineWindows();
    if (!alreadyGone && view && windows) windows->ClosePairWindow(view);
}

void SuperManager::SwitchPairMethod()
{
    EngineWindows* windows = GetEngineWindows();
    ImageFrame* a = nullptr;
    ImageFrame* b = nullptr;
    // The frames are read from the open window before it is closed; without a window nothing
    // changes.
    if (!m_pairWindow || !windows || !windows->GetPairWindowFrames(m_pairWindow, &a, &b)) return;
    const bool markers = (m_flags & kFlagMarkerMethod) == 0;
    ClosePairWindow(false);
    // Set after ClosePairWindow, because closing clears the bit.
    ModifyFlags(kFlagMarkerMethod, markers ? kFlagMarkerMethod : 0);
    m_pairWindow = windows->ShowPairWindow(nullptr, a, b, markers);
}

void SuperManager::SetPairMethod(bool markers)
{
    if (m_pairWindow) {
        // With a window open, the method is switched only when it differs; without one, it is only
        // recorded for the next opening.
        if (((m_flags & kFlagMarkerMethod) != 0) != markers) SwitchPairMethod();
        return;
    }
    ModifyFlags(kFlagMarkerMethod, markers ? kFlagMarkerMethod : 0);
}

void SuperManager::CloseBrightnessDialog(bool alreadyGone)
{
    CBrightContrastDlg* dialog = m_brightnessDialog;
    m_brightnessDialog = nullptr;
    if (!dialog) return;
    if (EngineWindows* windows = GetEngineWindows()) windows->CloseBrightnessDialog(dialog, alreadyGone);
}

void SuperManager::CloseOverlapDialog(bool alreadyGone)
{
    CDialog* dialog = m_overlapDialog;
    m_overlapDialog = nullptr;
    if (!dialog) return;
    if (EngineWindows* windows = GetEngineWindows()) windows->CloseOverlapDialog(dialog, alreadyGone);
}

RECT BrowserPlacement(int32_t hPosition, int32_t vPosition, int screenWidth, int screenHeight)
{
    int left, right, top, bottom;
    UnpackEdges(hPosition, left, right);
    UnpackEdges(vPosition, top, bottom);
    // Size is taken from the raw edges before they are clamped. With left 50, right 850, top -20,
    // bottom 580 on a 1024 x 768 screen, the size is 800 x 600 and top moves to 0, giving {50, 0,
    // 850, 600}.
    const int width = std::clamp(right - left, 100, std::max(100, screenWidth));
    const int height = std::clamp(bottom - top, 100, std::max(100, screenHeight));
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    // An edge past the screen is moved back so that 100 pixels stay on screen.
    if (left > screenWidth) left = screenWidth - 100;
    if (top > screenHeight) top = screenHeight - 100;
    return RECT{left, top, left + width, top + height};
}

// ---- Open panorama and image windows ----------------------------------------

bool SuperManager::AddWorldMapWindow(WorldMap* map)
{
    if (!map) return false;
    // The reference is taken before appending and given back if the append fails, keeping the
    // count balanced.
    map->AddReference();
    if (!m_worldMapWindows) m_worldMapWindows = std::make_unique<List>(&ReleaseWorldMapReference, 4);
    if (m_worldMapWindows->Append(map) < 0) {
        map->Release();
        return false;
    }
    EngineWindows* windows = GetEngineWindows();
    // The map stays in the list even when no window shows it.
    return windows && windows->ShowPanoramaWindow(map);
}

void SuperManager::RemoveWorldMapWindow(WorldMap* map)
{
    if (m_worldMapWindows) m_worldMapWindows->RemoveData(static_cast<void*>(map));
}

bool SuperManager::HasWorldMapNamed(const char* name) const
{
    if (!m_worldMapWindows || !name) return false;
    for (int i = 0; i < m_worldMapWindows->m_count; ++i) {
        auto* map = static_cast<WorldMap*>(m_worldMapWindows->GetData(i));
        // Maps without a name are skipped.
        if (map->GetName() && std::strcmp(map->GetName(), name) == 0) return true;
    }
    return false;
}

bool SuperManager::IsPanoramaWorldMap(WorldMap* map) const
{
    return m_group && map && m_group->HasRectWorldMap() && m_group->GetRectWorldMap(false) == map;
}

// ---- Services ---------------------------------------------------------------

bool SuperManager::FindWebLink(char* buffer, int size) const
{
    if (!buffer || size <= 0) return false;
    buffer[0] = '\0';
    // Id 0 means no web links, and the file is not opened.
    if (g_webLinkId == 0) return false;
    const std::string path = win::ToPosixPath(ProgramFolder() + "\\WebLinks\\Rowmap.dll");
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    while (std::fgets(buffer, size, file)) {
        // Lines starting with '#' are skipped.
        if (buffer[0] == '#') continue;
        // The first two characters form a base-36 number: "1Z" gives 1 * 36 + 35 = 71. A matching
        // line stays in the buffer.
        const int value = Base36DigitValue(buffer[0]) * 36 + Base36DigitValue(buffer[1]);
        if (value == g_webLinkId) {
            std::fclose(file);
            return true;
        }
    }
    std::fclose(file);
    // With no match, the buffer is left empty.
    buffer[0] = '\0';
    return false;
}

void SuperManager::ResetLevelingRotation()
{
    m_levelingRotation[0] = m_levelingRotation[1] = m_levelingRotation[2] = 0.0f;
}

bool SuperManager::StopWorkersForClose()
{
    // With no worker running, closing goes ahead without asking.
    if (!m_workerActive) return true;
    // Any answer but Yes keeps the program and its workers running.
    if (AfxMessageBox("A stitching process is still running.\nStop it and exit?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    StopWorkers();
    return true;
}

void SuperManager::StopWorkers()
{
    // Set first, so workers that poll IsStopRequested see it before their helpers are ended.
    m_stopRequested = true;
    // The matcher and the blender poll the progress dialog's Cancel; the
    // cancel state outlives the dialog, so they see it even while it closes.
    CancelProgress();
    // A helper that is not being waited on under a dialog ends too; its
    // worker sees it gone, removes its channel and files and finishes.
    utilkit::TerminateAllChildren();
    if (!win::JoinWorkerThreads(kWorkerJoinMs))
        Logger::log("ERROR SuperManager::StopWorkers: workers still running after %d ms", 1, kWorkerJoinMs);
    m_workerActive = false;
}
