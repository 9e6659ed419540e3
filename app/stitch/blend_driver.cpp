// The blending driver: sizes the group's world map, has every merged frame
// projected onto the sphere as a scene file and writes the scene files into
// the map, unblended (preview), merged along division-line seams in process,
// or saved as chips for the outside blender on a worker thread (elastic).
// Every way ends in FinishRemap.
#include "app/stitch/blend_driver.h"

#include "app/stitch/blend_rules.h"
#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "app/manager/photo_read_ahead.h"
#include "app/stitch/pano_leveler.h"
#include "app/manager/progress.h"
#include "app/stitch/stitch_pair.h"
#include "app/manager/super_manager.h"
#include "app/camera/distortion_record.h"
#include "app/matching/match_channel.h"
#include "app/camera/utilities.h"
#include "core/logger.h"
#include "core/no_memory_text.h"
#include "core/private_temp_folder.h"
#include "imaging/image.h"
#include "platform/mergekit/crop_region.h"
#include "platform/mergekit/enblend.h"
#include "platform/mergekit/fill_bg.h"
#include "platform/mergekit/merge_buffers.h"
#include "platform/mergekit/merge_vantor.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/make_vantor.h"
#include "platform/panocore/panocore_settings.h"
#include "platform/sceneio/kestova_file.h"
#include "platform/swelder/swelder_options.h"
#include "platform/utilkit/log_base.h"
#include "platform/utilkit/stop_signals.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

RemapEnblendReEntryParams g_RemapEnblendReEntryParams;

namespace {

constexpr float kDegPerRadian = 57.295784f;

// Viewer events of the finishing step.
constexpr int kEventFinal = 10008;
constexpr int kEventRedraw = 15;
constexpr int kEventEndTools = 10009;
constexpr int kEventFullCircle = 10003;

bool RealMerge(KestovaFile* scene, WorldMap* map, TRANSFORM_RS* t, int bw, int kind, int levels, bool closing,
               int closingKind)
{
    return CMergeVantorWM::MergeVantorFile(scene, map, t, bw, kind, levels, closing, closingKind);
}

bool RealChip(int index, int count, bool loop, WorldMap* map, KestovaFile** files, TRANSFORM_RS** placements,
              uint8_t* codes, std::string& blendedName, std::vector<std::string>& chipNames, int bw, int levels)
{
    return Enblend::mapChipSaveOneImage(index, count, loop, map, files, placements, codes, blendedName, chipNames, bw,
                                        levels);
}

const RemapCalls kRealCalls{&LogBase::makeFilename, &RealMerge, &RealChip, &RunBlenderProcess, &FillWorldMapBg,
                            &SetDivLineBlendWidth};

// The state of one run, from Remap_WM to FinishRemap (one run at a time).
struct RemapRun {
    bool active = false;
    bool blend = false;
    bool elastic = false;
    std::vector<int> list;
    int count = 0;
    WorldMap* map = nullptr;
    std::unique_ptr<IMakeVantor> maker;
    std::vector<TRANSFORM_RS*> placements;
    std::vector<KestovaFile*> files;
    std::vector<uint8_t> codes;
    int blenderResult = 0;
    RECT savedCrop = {0, 0, -1, -1};
    // What a failed run puts back: the map's storage before the run (the
    // picture the user saw, held by a map of its own) and the listed frames'
    // pans, which the blend shifts.
    WorldMap* saved = nullptr;
    std::vector<std::pair<TRANSFORM_RS*, float>> pans;
    // The in-process merges' large buffers, kept from frame to frame and
    // let go before the finishing step (scope first, then the pool).
    std::unique_ptr<mergekit::BufferPool> mergeBuffers;
    std::unique_ptr<mergekit::PoolScope> mergeScope;
};
RemapRun g_run;
// The blender finished, but its result could not be read into the map for
// lack of memory (the worker's own result code).
constexpr int kBlendNotReadBack = -10;

TRANSFORM_RS* Placement(ImageFrame* frame)
{
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    return info ? info->GetParams() : nullptr;
}

int SmallerSide(const Image* image)
{
    return image ? std::min(image->GetWidth(), image->GetHeight()) : 0;
}

void ClearPane59000()
{
    if (EngineWindows* windows = GetEngineWindows()) windows->SetStatusText("");
}

// Moves the map's storage, when it has any, into a map of its own, so that
// a failed run can put it back; null when there is none (or not even a
// small map can be had: the run then goes on without a way back).
WorldMap* TakeStorage(WorldMap* map)
{
    if (!map || !map->GetData()) return nullptr;
    auto* saved = new (std::nothrow) WorldMap();
    if (!saved) return nullptr;
    if (!saved->Init(4, nullptr, 0, map->GetChannels()) || !saved->SwapData(map)) {
        saved->Release();
        return nullptr;
    }
    return saved;
}

void DropStorage(WorldMap*& saved)
{
    if (saved) saved->Release();
    saved = nullptr;
}

// The size WorldMapBase::Init asks for: `samples` around the equator over
// `region` (radians; null: the whole sphere).
void MapSize(int samples, const REGION2* region, int64_t& width, int64_t& height)
{
    const int64_t w = samples / 4 * 4;
    const int64_t rows = w / 2 + 1;
    if (!region) {
        width = w;
        height = rows;
        return;
    }
    const double perRadian = static_cast<double>(w) / (2.0 * 3.14159265358979);
    width = std::min<int64_t>(w, static_cast<int64_t>(perRadian * region->width) + 1);
    height = std::min<int64_t>(rows, static_cast<int64_t>(perRadian * region->height) + 1);
}

// What a frame's projection onto the map is: "the projection of image 3 of
// 8 onto the panorama" and its size in map samples.
std::string FrameProjectionText(ImageFrame* frame, int index, int count, int samples, int channels)
{
    Image* image = frame ? frame->GetImage() : nullptr;
    const TRANSFORM_RS* t = Placement(frame);
    // Map samples per image pixel at the image centre.
    const double perPixel = t ? samples * static_cast<double>(t->rcpFocal) / (2.0 * 3.14159265358979) : 1.0;
    const auto w = static_cast<int64_t>(std::lround((image ? image->GetWidth() : 0) * perPixel));
    const auto h = static_cast<int64_t>(std::lround((image ? image->GetHeight() : 0) * perPixel));
    return NoMemoryText("the projection of image " + std::to_string(index + 1) + " of " + std::to_string(count) +
                            " onto the panorama",
                        w, h, channels);
}

// "Blending failed: cannot create a temporary file in /tmp: Read-only file
// system." The folder is the shared temporary folder the run's own folder
// is made in.
std::string TemporaryFileText(int error)
{
    std::string text = "Blending failed: cannot create a temporary file in " + SharedTempFolder();
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text + ".";
}

// The run's temporary files: the blend's output name and the chips saved
// so far (the blender's run removes them too; removing twice is harmless).
void RemoveRunFiles()
{
    std::error_code ignored;
    RemapEnblendReEntryParams& params = g_RemapEnblendReEntryParams;
    for (const std::string& chip : params.chipNames)
        if (!chip.empty()) std::filesystem::remove(LogBase::ToNativePath(chip.c_str()), ignored);
    if (!params.enblendedFileName.empty()) {
        const std::string output = LogBase::ToNativePath(params.enblendedFileName.c_str());
        std::filesystem::remove(output, ignored);
        std::filesystem::remove(output + kEnblendLayerSuffix, ignored);
    }
}

void ReleaseMergeBuffers()
{
    g_run.mergeScope.reset();
    g_run.mergeBuffers.reset();
}

// What a blend at `outputScale` reloads of the photographs the stitch's
// reduction `code` loaded at `loadedScale` (set; 1 when loaded whole, and
// then nothing is reloaded).
ReloadChoice BlendReload(uint8_t code, float outputScale, float& loadedScale)
{
    loadedScale = 1.0f;
    if (code == 1) return {};
    loadedScale = 1.0f / ReductionFactor(code);
    return ChooseReload(outputScale, loadedScale);
}

// The group's merged frames, in the blend's order; none without a group.
std::vector<int> MergedFrames(ImageGroup* group)
{
    const int n = group ? group->GetNumbOfImages() : 0;
    if (n <= 0) return {};
    std::vector<int> list(static_cast<size_t>(n));
    int m = 0, pairs = 0;
    group->GetMergedImages(list.data(), m, pairs);
    list.resize(static_cast<size_t>(std::clamp(m, 0, n)));
    return list;
}

// The merged frames' photographs in the blend's order.
std::vector<std::string> MergedPhotos(ImageGroup* group, const std::vector<int>& list)
{
    std::vector<std::string> photos;
    for (int k : list) {
        ImageFrame* frame = group->GetImageFrame(k);
        if (frame && frame->GetName()) photos.emplace_back(frame->GetName());
    }
    return photos;
}

void EndRun()
{
    ReleaseMergeBuffers();
    DropStorage(g_run.saved);
    g_run.pans.clear();
    g_run.list.clear();
    g_run.placements.clear();
    g_run.files.clear();
    g_run.codes.clear();
    g_run.maker.reset();
    g_run.active = false;
}

}  // namespace

RemapCalls g_remapCalls = kRealCalls;

void ResetRemapCalls()
{
    g_remapCalls = kRealCalls;
}

// ---- Scene file of one frame --------------------------------------------------------

void ComputeVantorFile(IMakeVantor* maker, ImageFrame* frame, int samples, bool correctDistortion)
{
    Logger::log("ComputeVantorFile: enter: samples=%d", 3, samples);
    Image* image = frame ? frame->GetImage() : nullptr;
    TRANSFORM_RS* t = Placement(frame);
    if (!image || !t) {
        Logger::log("ERROR ComputeVantorFile: the frame has no image or no placement", 1);
        return;
    }
    samples = SceneSamples(samples);
    KestovaFile* scene = frame->GetKestovaFile();
    scene->RemoveSorage();
    scene->SetNumChannel(image->GetChannels());
    scene->SetEquatorSampleNum(samples);
    scene->SetHalfRingNum(samples / 4);
    scene->SetBandBound(samples / 4);
    if (t->scale == 0.0f) t->scale = 1.0f;
    std::unique_ptr<IMakeVantor> own;
    IMakeVantor* mk = maker;
    if (!mk) {
        own.reset(GetMakeVantorInterface());
        mk = own.get();
    }
    SuperManager* manager = GetSuperManager();
    DistortionRecord* record = manager ? manager->GetDistortionRecord(false) : nullptr;
    if (correctDistortion && record)
        mk->SetDistortion(record, image->GetWidth(), image->GetHeight(), FrameFocalRatio(frame), image->GetChannels());
    mk->MakeScene(image, scene, t, 0, true, 1);
    if (maker && correctDistortion) maker->ClearDistortion();
    Logger::log("ComputeVantorFile: leave", 3);
}

// ---- The worker of the elastic blend ------------------------------------------------

unsigned int RemapEnblendThreadProc(void*)
{
    RemapEnblendReEntryParams& p = g_RemapEnblendReEntryParams;
    int result = kChildNotStarted;
    SetLastChildRun(ChildRunReport{});  // the blender's run reports afresh
    try {
        result = g_remapCalls.runBlenderProcess(p.imageCount, p.loop != 0, g_run.map, p.enblendedFileName,
                                                p.chipNames);
    } catch (const std::bad_alloc&) {
        // Reading the blend back took more memory than there was; nothing
        // may escape a worker, and no temporary file may stay.
        Logger::log("ERROR RemapEnblendThreadProc: no memory to read the blend back", 1);
        RemoveRunFiles();
        result = kBlendNotReadBack;
    }
    g_run.blenderResult = result;
    if (EngineWindows* windows = GetEngineWindows()) windows->PostToMainWindow(WM_BLEND_FINISHED);
    return result != 0 ? 1 : 0;
}

// ---- The panorama views' parts --------------------------------------------------------

bool SuperManager::HasFrontPanoramaView() const
{
    return m_viewHooks.hasFrontView && m_viewHooks.hasFrontView();
}

RECT* SuperManager::FrontViewSelection() const
{
    return HasFrontPanoramaView() && m_viewHooks.selection ? m_viewHooks.selection() : nullptr;
}

WorldMap* SuperManager::FrontLevelingMap() const
{
    return HasFrontPanoramaView() && m_viewHooks.levelingMap ? m_viewHooks.levelingMap() : nullptr;
}

void SuperManager::DiscardFrontLevelingMap()
{
    if (HasFrontPanoramaView() && m_viewHooks.discardLevelingMap) m_viewHooks.discardLevelingMap();
}

void SuperManager::SetFrontViewCropped(bool on)
{
    if (HasFrontPanoramaView() && m_viewHooks.setCropped) m_viewHooks.setCropped(on);
}

RECT* SuperManager::CalcCropRegion()
{
    WorldMap* map = HasFrontPanoramaView() && m_viewHooks.worldMap ? m_viewHooks.worldMap() : nullptr;
    RECT* selection = FrontViewSelection();
    if (!map || !selection) return nullptr;
    // The crop comes in map block pixels; the view shows the data area from
    // its first sample. The selection changes only when both are known.
    RECT crop{};
    if (!CalcCropRegionWM(map, &crop, 30, 4)) return nullptr;
    int dx = 0, dy = 0;
    if (!map->GetDataAreaOffset(dx, dy)) return nullptr;
    *selection = RECT{crop.left - dx, crop.top - dy, crop.right - dx, crop.bottom - dy};
    return selection;
}

const RECT& SuperManager::GetSavedCrop() const
{
    return m_savedCrop;
}

REGION2 SuperManager::GetDataRegion() const
{
    REGION2 region;
    std::memcpy(&region, m_panoramaDataArea, sizeof region);
    return region;
}

int SuperManager::GetBlenderResult() const
{
    return m_lastBlenderResult;
}

// ---- Remap ---------------------------------------------------------------------------------

void SuperManager::RemapPanorama(bool blend)
{
    RecordDeferredCall(blend ? "RemapPanorama(1)" : "RemapPanorama(0)");
    const auto now = std::chrono::steady_clock::now();
    // Only while the run goes: a run that ended on a path that did not say
    // so puts nothing off after it.
    if (!blend && m_putOffQuickPreviews && (m_flags & kFlagPairInProgress) &&
        now - m_lastPreview < std::chrono::milliseconds(m_previewGapMs)) {
        Logger::log("RemapPanorama: preview put off", 4);
        m_previewPending = true;
        return;
    }
    Remap_WM(blend);
    if (!blend) {
        m_previewPending = false;
        m_lastPreview = std::chrono::steady_clock::now();
    }
}

void SuperManager::PutOffQuickPreviews(bool on, bool drawPending)
{
    m_putOffQuickPreviews = on;
    if (on) {
        // The gap counts from the first pair's start: pairs that are all
        // done within it show one preview, at the end.
        m_previewPending = false;
        m_lastPreview = std::chrono::steady_clock::now();
        return;
    }
    if (m_previewPending && drawPending) {
        Logger::log("RemapPanorama: the preview put off is drawn", 4);
        Remap_WM(false);
    }
    m_previewPending = false;
}

void SuperManager::ReadBlendPhotosAhead()
{
    const std::vector<int> list = MergedFrames(m_group.get());
    float loadedScale = 1.0f;
    if (list.empty() || !BlendReload(m_reductionCode, m_outputScale, loadedScale).large) return;
    readahead::Start(MergedPhotos(m_group.get(), list));
}

void SuperManager::Remap_WM(bool blend)
{
    Logger::log("Remap_WM: enter: isBlend=%d", 3, blend ? 1 : 0);
    m_remapFailed = false;
    if (g_run.active) {
        Logger::log("ERROR Remap_WM: a blend is still running", 1);
        return;
    }
    ImageGroup* group = m_group.get();
    const int n = group ? group->GetNumbOfImages() : 0;
    const std::vector<int> list = MergedFrames(group);
    const int m = static_cast<int>(list.size());
    if (m < 1) return;
    ImageFrame* f0 = group->GetImageFrame(list[0]);
    const TRANSFORM_RS* t0 = Placement(f0);
    Image* image0 = f0 ? f0->GetImage() : nullptr;
    // A damaged first frame would make every size below zero or infinite.
    if (!t0 || !(t0->rcpFocal > 0.0f) || !std::isfinite(t0->rcpFocal) || !image0) {
        Logger::log("ERROR Remap_WM: the first merged frame has no image or no usable focal length", 1);
        return;
    }
    int channels = 0;
    for (int i = 0; i < m && channels < 3; ++i) {
        Image* image = group->GetImageFrame(list[i])->GetImage();
        if (image) channels = std::max(channels, image->GetChannels());
    }
    channels = channels >= 3 ? 3 : 1;

    float loadedScale = 1.0f;
    ReloadChoice reload;
    if (blend) reload = BlendReload(m_reductionCode, m_outputScale, loadedScale);
    const float degPerPixel = t0->rcpFocal * kDegPerRadian;

    int samples = 0;
    float centre = 0.0f;
    REGION2 region{};
    REGION2* regionInUse = nullptr;  // null: the whole sphere
    if (IsPreviewStage()) {
        const int chainCount = m_chain ? m_chain->GetCount() : m;
        const bool chainLoop = m_chain && m_chain->IsLoop();
        float rate = Utilities::EstimatePanoResolution(chainCount, chainLoop, image0->GetWidth() * degPerPixel / 2.0f,
                                                       600, 1500);
        rate = std::min(rate, 30.0f);
        m_previewSamplingRate = rate;
        samples = static_cast<int>(rate * 360.0f);
        if (samples < 4 || samples > 65535) {
            Logger::log("ERROR Remap_WM: %d samples around the equator", 1, samples);
            return;
        }
    } else {
        SetSamplingRate(m_outputScale / (degPerPixel * loadedScale));
        const float rate = GetSamplingRate();
        if (!(rate * 360.0f >= 4.0f) || !(rate * 360.0f <= 65535.0f)) {
            Logger::log("ERROR Remap_WM: a sampling rate of %f samples per degree", 1, rate);
            return;
        }
        samples = static_cast<int>(rate * 360.0f);
        region = GetDataRegion();
        if (WorldMap* leveling = FrontLevelingMap()) leveling->GetDataArea(&region);
        if (!(region.width > 0.0f) || !(region.height > 0.0f)) {
            // No preview has stored a region yet: the whole sphere.
            region = REGION2{-1.5707964f, 1.5707964f, -3.1415927f, 3.1415927f, 6.2831855f, 3.1415927f};
        }
        centre = (region.left + region.right) / 2.0f;
        region.left -= centre;
        region.right -= centre;
        regionInUse = &region;
    }

    // From here on the run owns the map: the picture it held and the pans
    // the blend shifts are kept, so that a failure can put them back.
    g_run = RemapRun{};
    g_run.active = true;
    g_run.blend = blend;
    g_run.list = list;
    g_run.count = m;
    for (int i = 0; i < m; ++i)
        if (TRANSFORM_RS* t = Placement(group->GetImageFrame(list[i]))) g_run.pans.emplace_back(t, t->pan);
    WorldMap* map = group->GetRectWorldMap(false);
    bool made = false;
    if (map) {
        g_run.saved = TakeStorage(map);
        made = map->Init(samples, regionInUse, 0, channels);
    } else {
        // The group's first map, made at these values.
        map = group->GetRectWorldMap(static_cast<unsigned short>(samples), regionInUse, 0, channels);
        made = map != nullptr;
    }
    g_run.map = map;
    if (!made || !map->GetData()) {
        int64_t width = 0, height = 0;
        MapSize(samples, regionInUse, width, height);
        FailRemap(NoMemoryText(blend ? "the panorama" : "the panorama preview", width, height, channels));
        return;
    }
    // A leveling map of the front view is a turned copy of the picture this
    // run replaces (a blend took its data area as the region above): it goes,
    // so that no later blend takes its region from it.
    DiscardFrontLevelingMap();
    g_run.maker.reset(GetMakeVantorInterface());
    IMakeVantor* maker = g_run.maker.get();
    float level[9];
    const bool haveLevel = ComputeLevelingMatrix(level);
    const bool correct = m_stitchSettings->runtimeDistortion != 0 && m_distortion != nullptr;

    if (!blend) {
        int i = 0;
        try {
            for (; i < m; ++i) {
                if (utilkit::StopSignalReceived()) {
                    FailRemap("");
                    return;
                }
                ImageFrame* frame = group->GetImageFrame(list[i]);
                Logger::log("preview blend %d", 4, i);
                float saved[3];
                if (haveLevel) RotateFrameByMatrix(level, saved, frame);
                ComputeVantorFile(maker, frame, samples, correct);
                map->AddData(frame->GetKestovaFile());
                if (haveLevel) RestoreFrameAngles(saved, frame);
            }
        } catch (const std::bad_alloc&) {
            FailRemap(FrameProjectionText(group->GetImageFrame(list[i]), i, m, samples, channels));
            return;
        } catch (...) {
            FailRemap("");
            throw;
        }
        FinishRemap();
        return;
    }

    // ---- Blend way ----
    const int levels = BlendLevels(image0->GetWidth(), m_outputScale, loadedScale);
    const uint8_t code = m_reductionCode;
    OpenProgressDialog(0, m, false);
    SetProgressText("Blending images");
    RemapEnblendReEntryParams& params = g_RemapEnblendReEntryParams;
    params.chipNames.clear();
    params.enblendedFileName.clear();
    const bool elastic = m_elasticBlend != 0;
    // Only the outside blender writes the file: the in-process blend does
    // not depend on the temporary folder.
    errno = 0;
    if (elastic && !g_remapCalls.makeFilename("kzbl_", ".tiff", nullptr, params.enblendedFileName)) {
        const int error = errno;
        Logger::log("ERROR cannot make g_RemapEnblendReEntryParams.enblendedFileName???", 1);
        FailRemap(TemporaryFileText(error));
        return;
    }
    const bool loop = GetTrayState();
    g_run.elastic = elastic;
    g_run.placements.assign(static_cast<size_t>(m), nullptr);
    g_run.files.assign(static_cast<size_t>(m), nullptr);
    g_run.codes.assign(static_cast<size_t>(m), 0xFF);
    const FrameLoader load = FrameLoaderInUse();
    const int bwPercent = m_blendSettings->blendWidth;
    int bw = 0;
    char text[64];
    // A failure within a frame ends the run: the frame's angles and image
    // are put back, then the map's picture and every pan (FailRemap), so
    // that Blend can run again.
    struct FrameGuard {
        ImageFrame* frame = nullptr;
        bool leveled = false;
        float saved[3] = {};
        Image* held = nullptr;
        bool beamDown = false;
        TRANSFORM_RS* t = nullptr;
        TRANSFORM_RS before{};
        SuperManager* manager = nullptr;
        uint8_t code = 0;
        void Release()
        {
            if (held) {
                frame->SetImage(held, false);
                frame->SetBeamDownState(beamDown);
                ReleaseImage(held);
                held = nullptr;
                t->rcpFocal = before.rcpFocal;
                t->centreX = before.centreX;
                t->centreY = before.centreY;
                manager->SetReductionCode(code);
            }
            if (leveled) RestoreFrameAngles(saved, frame);
            leveled = false;
        }
    };
    FrameGuard guard;
    // Each frame's photograph is read while the frames before it are merged;
    // whatever is left is dropped when the blend ends, however it ends.
    struct ReadAheadScope {
        ~ReadAheadScope() { readahead::Stop(); }
    } readAheadScope;
    if (reload.large) {
        // Begun at the stitch's end, the reading goes on.
        const std::vector<std::string> photos = MergedPhotos(group, list);
        if (!readahead::Reads(photos, 0)) readahead::Start(photos);
    }
    if (!elastic) {
        g_run.mergeBuffers = std::make_unique<mergekit::BufferPool>();
        g_run.mergeScope = std::make_unique<mergekit::PoolScope>(*g_run.mergeBuffers);
    }
    guard.manager = this;
    guard.code = code;
    int i = 0;
    try {
    for (; i < m; ++i) {
        if (utilkit::StopSignalReceived()) {
            FailRemap("");
            return;
        }
        ImageFrame* frame = group->GetImageFrame(list[i]);
        std::snprintf(text, sizeof text, "Blending image %d of %d\n", i + 1, m);
        SetProgressText(text);
        StepProgressDialog();
        guard = FrameGuard{frame, false, {}, nullptr, false, nullptr, {}, this, code};
        if (haveLevel) {
            RotateFrameByMatrix(level, guard.saved, frame);
            guard.leveled = true;
        }
        TRANSFORM_RS* t = Placement(frame);
        t->pan = WrapPan(t->pan - centre);
        int side = SmallerSide(frame->GetImage());
        if (i == 0) {
            bw = bwPercent * side / 100;
            g_remapCalls.setDivLineBlendWidth(bw);
        }
        if (!reload.large) {
            Logger::log("Blend %d: start", 4, i);
            ComputeVantorFile(maker, frame, samples, correct);
        } else {
            Logger::log("Blend %d large: start", 4, i);
            Image* held = frame->GetImage();
            RefAdd(held);
            frame->SetImage(nullptr, true);
            const bool beamDown = frame->IsBeamDown();
            m_reductionCode = static_cast<uint8_t>(reload.code);
            const TRANSFORM_RS before = *t;
            guard.held = held;
            guard.beamDown = beamDown;
            guard.t = t;
            guard.before = before;
            t->rcpFocal *= reload.x;
            t->centreX /= reload.x;  // the optical centre in the reloaded image's pixels
            t->centreY /= reload.x;
            // The placements were solved on corrected images: reload corrected.
            if (load(frame, true)) {
                ComputeVantorFile(maker, frame, samples, correct);
                side = SmallerSide(frame->GetImage());
                if (i == 0) {
                    bw = bwPercent * side / 100;
                    g_remapCalls.setDivLineBlendWidth(bw);
                }
                guard.held = nullptr;
                frame->SetImage(held, false);
                frame->SetBeamDownState(beamDown);
                ReleaseImage(held);
            } else {
                // A photograph that is not there any more gives way to the
                // image loaded before; one that did not fit in memory stops
                // the blend rather than leave a patch of lower detail.
                if (LastFrameLoadFailedForMemory()) throw std::bad_alloc();
                guard.held = nullptr;
                frame->SetImage(held, false);
                frame->SetBeamDownState(beamDown);
                ReleaseImage(held);
                // The image loaded before, at its own scale.
                t->rcpFocal = before.rcpFocal;
                t->centreX = before.centreX;
                t->centreY = before.centreY;
                ComputeVantorFile(maker, frame, samples, correct);
            }
            m_reductionCode = code;
            t->rcpFocal = before.rcpFocal;
            t->centreX = before.centreX;
            t->centreY = before.centreY;
        }
        KestovaFile* scene = frame->GetKestovaFile();
        if (elastic) {
            g_run.placements[i] = t;
            g_run.files[i] = scene;
            const int prev = i > 0 ? i - 1 : (loop ? m - 1 : -1);
            g_run.codes[i] = prev >= 0 && prev != i ? LinkSeamCode(frame, group->GetImageFrame(list[prev])) : 0xFF;
            bool chipsSaved = true;
            auto chip = [&](int index) {
                chipsSaved = g_remapCalls.mapChipSaveOneImage(index, m, loop, map, g_run.files.data(),
                                                              g_run.placements.data(), g_run.codes.data(),
                                                              params.enblendedFileName, params.chipNames, bw,
                                                              levels) &&
                             chipsSaved;
            };
            if (i >= 2 || i == m - 1) {
                if (i >= 1) chip(i - 1);
            }
            if (i == m - 1) {
                chip(i);
                if (m > 2) chip(0);
            }
            if (!chipsSaved) {
                // A chip the blender would miss leaves a hole in the panorama.
                guard.Release();
                FailRemap("Blending failed: cannot write a temporary file for the elastic blend.");
                return;
            }
            if (i >= 5) group->GetImageFrame(list[i - 3])->SetKestovaFile(nullptr);
            if (i == m - 1) {
                std::vector<int> release = {0, 1};
                for (int k = std::max(2, m - 3); k <= m - 1; ++k) release.push_back(k);
                std::sort(release.begin(), release.end());
                release.erase(std::unique(release.begin(), release.end()), release.end());
                for (int k : release) {
                    if (k < m) {
                        group->GetImageFrame(list[k])->SetKestovaFile(nullptr);
                        g_run.files[k] = nullptr;
                    }
                }
            }
            if (i >= 5) g_run.files[i - 3] = nullptr;
        } else {
            if (i == 0) {
                map->AddData(scene);
            } else {
                const int bwi = frame->GetBlendWidth() * side / 100;
                const int kind = LinkSeamKind(frame, group->GetImageFrame(list[i - 1]));
                ImageFrame* first = group->GetImageFrame(list[0]);
                if (m == n && i == m - 1 && loop && frame->FindNeighbor(first)) {
                    g_remapCalls.mergeVantorFile(scene, map, t, bwi, kind, levels, true, LinkSeamKind(frame, first));
                } else {
                    g_remapCalls.mergeVantorFile(scene, map, t, bwi, kind, levels, false, 0);
                }
            }
            frame->SetKestovaFile(nullptr);
        }
        guard.Release();
        Logger::log("Blend %d: done", 4, i);
    }
    } catch (const std::bad_alloc&) {
        guard.Release();
        FailRemap(FrameProjectionText(group->GetImageFrame(list[i]), i, m, samples, channels));
        return;
    } catch (...) {
        guard.Release();
        FailRemap("");
        throw;
    }

    if (!elastic) {
        ReleaseMergeBuffers();
        FinishRemap();
        return;
    }
    OpenProgressDialog(0, m, true);
    SetProgressText("Blending images...elastic merging - please wait");
    StepProgressDialog();
    params.imageCount = m;
    params.loop = loop ? 1 : 0;
    SetWorkerActive(true);
    if (!AfxBeginThread(reinterpret_cast<AFX_THREADPROC>(&RemapEnblendThreadProc), nullptr)) {
        // No worker: the run ends as a blender that never started.
        g_run.blenderResult = -1;
        FinishRemap();
    }
}

void SuperManager::FailRemap(const std::string& why)
{
    Logger::log("ERROR Remap_WM: %s", 1, why.empty() ? "stopped" : why.c_str());
    const bool blend = g_run.blend;
    WorldMap* map = g_run.map;
    if (map && g_run.saved) map->SwapData(g_run.saved);
    DropStorage(g_run.saved);
    for (const auto& [t, pan] : g_run.pans) t->pan = pan;
    if (m_group)
        for (int k : g_run.list)
            if (ImageFrame* frame = m_group->GetImageFrame(k)) frame->SetKestovaFile(nullptr);
    if (blend) {
        RemoveRunFiles();
        CloseProgressDialog();
        ClearPane59000();
    }
    EndRun();
    m_remapFailed = true;
    if (blend) {
        m_blendFailed = true;
        // The last automatic crop goes back into the front view, which the
        // redraw below shows whole, not cropped.
        RECT* selection = FrontViewSelection();
        if (selection && m_savedCrop.right >= m_savedCrop.left) *selection = m_savedCrop;
        SetFrontViewCropped(false);
        ModifyFlags(kFlagBlendStage, 0);
    }
    // The views show the picture put back, as after the preview.
    if (map) {
        map->NotifyViewers(kEventFinal, IsPreviewStage() ? 0 : 1);
        map->NotifyViewers(kEventRedraw, 0);
        map->NotifyViewers(kEventEndTools, 2);
    }
    if (!why.empty() && !utilkit::StopSignalReceived()) AfxMessageBox(why.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void SuperManager::FinishRemap()
{
    SetWorkerActive(false);
    if (!g_run.active) {
        Logger::log("SuperManager::FinishRemap(): no blend running", 3);
        return;
    }
    Logger::log("SuperManager::FinishRemap(): blend finished", 3);
    WorldMap* map = g_run.map;
    const bool blend = g_run.blend;
    const bool elastic = g_run.elastic;
    const int result = g_run.blenderResult;
    if (blend && elastic) {
        m_lastBlenderResult = result;
        if (result == kBlendNotReadBack) {
            const RECT* rect = map->GetMapRect();
            FailRemap(NoMemoryText("reading back the blended panorama", rect->right - rect->left + 1,
                                   rect->bottom - rect->top + 1, map->GetChannels()));
            return;
        }
        if (result != 0) {
            // The blender's own failure, or the user's Cancel (no message).
            // A run that left no report of its own (no worker could start)
            // is told by its code.
            const ChildRunReport& report = GetLastChildRun();
            std::string why;
            if (report.code == result)
                why = ChildRunFailureText(report, "blending", "blending the images");
            else if (result != kChildStopped)
                why = "Elastic blending failed (code " + std::to_string(result) + ").";
            if (!why.empty()) why += "\nThe panorama is shown as it was before the blend.";
            FailRemap(why);
            return;
        }
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0, height = 0;
        if (!map->GetDataArea(x0, y0, x1, y1, width, height)) {
            FailRemap("Blending failed: the blended panorama could not be read back.\nThe panorama is shown as it "
                      "was before the blend.");
            return;
        }
    }
    if (blend) {
        g_run.placements.clear();
        g_run.files.clear();
        g_run.codes.clear();
        try {
            SetProgressText("Blending images...auto-cropping");
            CalcCropRegion();
            if (const RECT* selection = FrontViewSelection()) m_savedCrop = *selection;
            StepProgressDialog();
            g_remapCalls.fillWorldMapBg(map, nullptr);
        } catch (const std::bad_alloc&) {
            const RECT* rect = map->GetMapRect();
            FailRemap(NoMemoryText("cropping and filling in the panorama", rect->right - rect->left + 1,
                                   rect->bottom - rect->top + 1, map->GetChannels()));
            return;
        }
        // The in-process blend made its temporary name and never used it.
        RemoveRunFiles();
        CloseProgressDialog();
        ClearPane59000();
    }
    DropStorage(g_run.saved);
    EndRun();
    m_blendFailed = false;
    if (IsPreviewStage()) {
        REGION2 region{};
        map->GetDataArea(&region);
        std::memcpy(m_panoramaDataArea, &region, sizeof region);
        map->NotifyViewers(kEventFinal, 0);
    } else {
        map->NotifyViewers(kEventFinal, 1);
    }
    map->NotifyViewers(kEventRedraw, 0);
    map->NotifyViewers(kEventEndTools, 2);
    // The redraw above may have reset the view's selection: the crop goes
    // back, and the view is not cropped yet.
    if (RECT* selection = blend ? FrontViewSelection() : nullptr) {
        *selection = m_savedCrop;
        SetFrontViewCropped(false);
    }
    EngineWindows* windows = GetEngineWindows();
    // Showing the window runs the messages waiting, and a command among them
    // (Reset Stitching) may drop the panorama meanwhile: the map is held
    // until then, and told nothing once it is gone.
    map->AddReference();
    if (windows && !windows->ShowPanoramaWindow(map) && m_group && m_group->GetRectWorldMap(false) == map) {
        map->NotifyViewers(kEventFinal, IsPreviewStage() ? 0 : 1);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0, height = 0;
        map->GetDataArea(x0, y0, x1, y1, width, height);
        map->NotifyViewers(kEventFullCircle, width >= map->GetWidth() ? 1 : 0);
    }
    map->Release();
    // The Blend button crops the front view once the blend is done; an
    // elastic blend is done only now, long after the button returned.
    if (blend && elastic && windows) windows->ToggleFrontViewCrop();
    Logger::log("Remap_WM: leave", 3);
}
