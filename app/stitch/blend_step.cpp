// The Blend step (exposure balance, leveling pick-up, the blending driver in
// its blend way) and the manager's small accessors around it: panorama
// size, page setup.
#include "adjust/globfit/global_blend.h"
#include "app/camera/program_version.h"
#include "app/manager/engine_windows.h"
#include "app/stitch/blend_driver.h"
#include "app/stitch/blend_rules.h"
#include "app/stitch/stitch_pair.h"
#include "app/manager/image_chain.h"
#include "app/manager/progress.h"
#include "app/manager/super_manager.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/pair_blend.h"
#include "platform/panocore/pair_measure.h"
#include "projectgraph/curvekit/pair_info.h"
#include "platform/utilkit/crash_dump.h"
#include "platform/win/window/message_box.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEventLevelingQuery = 10006;  // the views answer with {1, rotation vector}
constexpr int kEventLevelingReset = 10007;
constexpr int kFewestIntensityPairs = 4;
// Grid of the second look at a pair: its points lie 2.5 % of the width
// apart, so an overlap only a little wider than the 20-pixel boxes is met.
constexpr int kFineGrid = 40;

// The last pair the measuring function looked at and what it found; the
// balance stops at the first pair that fails, so after a refusal this is
// the pair to name. Written and read on the user-interface thread.
struct PairMeasure {
    IImageFrame* a = nullptr;
    IImageFrame* b = nullptr;
    bool usable = false;  // both frames hold an image and a placement
    int count = 0;        // intensity pairs found
};
PairMeasure g_lastMeasure;

// The pair blend's measuring function: the intensity pairs of the frames'
// loaded images, a->b into a's link and the swapped list into b's.
bool MeasureFramePair(IImageFrame* a, IImageFrame* b)
{
    IImgInfo* ia = a->GetImgInfo();
    IImgInfo* ib = b->GetImgInfo();
    const TRANSFORM_RS* ta = ia ? ia->GetParams() : nullptr;
    const TRANSFORM_RS* tb = ib ? ib->GetParams() : nullptr;
    std::vector<float> entries;
    int count = MeasurePairIntensities(a->GetImage(), ta, b->GetImage(), tb, entries);
    // The 10 x 10 grid misses an overlap narrower than about a sixth of
    // the frame (frames in rows above one another, a corner shared across
    // rows): such a pair is looked at again, closer, before it counts as
    // failed.
    if (count < kFewestIntensityPairs) {
        entries.clear();
        count = MeasurePairIntensities(a->GetImage(), ta, b->GetImage(), tb, entries, kFineGrid);
    }
    g_lastMeasure = PairMeasure{a, b, a->GetImage() && b->GetImage() && ta && tb, count};
    if (count < kFewestIntensityPairs) {
        Logger::log("ERROR PairBlend: %d intensity pairs between the frames, %d needed", 1, count,
                    kFewestIntensityPairs);
        return false;
    }
    std::vector<float> swapped(entries.size());
    for (size_t k = 0; k < entries.size(); k += 6)
        for (int c = 0; c < 3; ++c) {
            swapped[k + c] = entries[k + 3 + c];
            swapped[k + 3 + c] = entries[k + c];
        }
    IPairInfo* mine = nullptr;
    IPairInfo* theirs = nullptr;
    a->GetPairInfo(b, &mine, &theirs);
    if (!mine || !theirs) {
        // Both directions get an object of their own, kept by the links.
        a->SetPairInfo(b, mine ? mine : GetPairInfoInterface(), theirs ? theirs : GetPairInfoInterface());
        a->GetPairInfo(b, &mine, &theirs);
        if (!mine || !theirs) return false;
    }
    mine->SetIntensityPairs(entries.data(), count);
    theirs->SetIntensityPairs(swapped.data(), count);
    return true;
}

// What the log says when the balance cannot start: which check failed, and
// on which pair.
std::string BalanceProblem(ImageChain* chain, ImageGroup* group)
{
    int merged = 0, pairs = 0;
    if (group && group->GetNumbOfImages() > 0) group->GetMergedImages(nullptr, merged, pairs);
    if (pairs <= 0 || merged < 2) return "No image pair is stitched";
    if (!g_lastMeasure.a || !g_lastMeasure.b) return "The exposures of the stitched pairs could not be measured";
    const std::string a = FrameLabel(chain, group, g_lastMeasure.a), b = FrameLabel(chain, group, g_lastMeasure.b);
    char text[800];
    if (!g_lastMeasure.usable)
        std::snprintf(text, sizeof text, "Images %s and %s: an image or its placement is missing", a.c_str(),
                      b.c_str());
    else
        std::snprintf(text, sizeof text,
                      "Images %s and %s, stitched as a pair, share %d points to balance the exposure (%d needed)",
                      a.c_str(), b.c_str(), g_lastMeasure.count, kFewestIntensityPairs);
    return text;
}

}  // namespace

void InstallPairBlendMeasure()
{
    // A function a test installed stays.
    const PairBlendFunction previous = SetPairBlendFunction(&MeasureFramePair);
    if (previous) SetPairBlendFunction(previous);
}

bool SuperManager::BlendStepBody()
{
    m_blendFailed = false;
    InstallPairBlendMeasure();
    if (m_blendSettings->autoBalance == 1) {
        // Frames shot at different exposures differ by a gain, the same in
        // every channel (one gamma per frame bends dark and bright samples
        // apart): the balance fits a gain per frame and an offset per frame
        // and channel to the overlaps' intensity pairs and writes them into
        // each frame's correction table.
        GlobalBlend balance;
        const bool pairBlend = m_pendingPairBlend != 0;
        g_lastMeasure = PairMeasure{};
        const bool ready = balance.Init(m_group.get(), pairBlend);
        if (m_balanceObserver) m_balanceObserver(pairBlend, ready);
        if (!ready) {
            const std::string problem = BalanceProblem(m_chain, m_group.get());
            Logger::log("ERROR Blend: the exposure balance cannot start: %s", 1, problem.c_str());
            AfxMessageBox("There is major stitching error\nPlease correct first!", MB_OK);
            return false;
        }
        if (m_pendingPairBlend == 1) m_pendingPairBlend = 0;
        balance.DoGlobalBlending(0.0001f);
    }
    if (WorldMap* map = m_group ? m_group->GetRectWorldMap(false) : nullptr) {
        float answer[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        map->NotifyViewers(kEventLevelingQuery, reinterpret_cast<std::uintptr_t>(answer));
        if (answer[0] != 0.0f) {
            AddLevelingRotation(answer + 1);
            map->NotifyViewers(kEventLevelingReset, 0);
        }
    }
    RemapPanorama(m_blendSettings->blendWidth >= 1);
    // A run that could not start (no temporary file) has told the user.
    return !m_blendFailed;
}

bool SuperManager::BlendPanorama()
{
    RecordDeferredCall("BlendPanorama");
    CrashDump::MapSEtoCE();
    bool result = false;
    try {
        CrashDump::RunGuarded([&] { result = BlendStepBody(); });
    } catch (const CrashDump& crash) {
        std::string name;
        MakeDumpName("Fendrake_bl", name);
        CrashDump::GenerateDump(crash.Getpep(), name.c_str());
        // The step did not blend: say so, and an express run ends here.
        CloseProgressDialog();
        if (EngineWindows* windows = GetEngineWindows()) windows->SetStatusText("");
        AfxMessageBox("Blending failed", MB_OK | MB_ICONEXCLAMATION);
        SetExpressMode(false);
        return false;
    }
    return result;
}

bool SuperManager::ExpressStitch()
{
    RecordDeferredCall("ExpressStitch");
    if (!IsExpressMode()) {
        SetExpressMode(true);
        m_automaticMode = 1;
    } else {
        SetExpressBlendPending(true);
    }
    if (EngineWindows* windows = GetEngineWindows()) windows->PressStitchBar(StitchBarButton::Stitch);
    return true;
}

bool SuperManager::FinishExpressStitch()
{
    RecordDeferredCall("FinishExpressStitch");
    SetExpressBlendPending(true);
    EngineWindows* windows = GetEngineWindows();
    if (!windows || !windows->PressStitchBar(StitchBarButton::Blend)) {
        ModifyFlags(0, kFlagBlendStage);
        BlendPanorama();
    }
    SetExpressMode(false);
    return true;
}

void SuperManager::GetPanoramaSize(float scale, int* width, int* height)
{
    if (width) *width = 0;
    if (height) *height = 0;
    ImageGroup* group = m_group.get();
    WorldMap* map = group ? group->GetRectWorldMap(false) : nullptr;
    const int n = group ? group->GetNumbOfImages() : 0;
    if (!map || n == 0) return;
    std::vector<int> list(static_cast<size_t>(n));
    int m = 0, pairs = 0;
    group->GetMergedImages(list.data(), m, pairs);
    if (m < 1 || pairs == 0) return;
    IImgInfo* info = group->GetImageFrame(list[0])->GetImgInfo();
    const TRANSFORM_RS* t = info ? info->GetParams() : nullptr;
    if (!t || !(t->rcpFocal > 0.0f) || !std::isfinite(t->rcpFocal) || !std::isfinite(scale)) {
        Logger::log("ERROR SuperManager::GetPanoramaSize: the first merged frame has no usable focal length", 1);
        return;
    }
    const float s = scale / t->rcpFocal * ReductionFactor(m_reductionCode);
    REGION2 area{};
    map->GetDataArea(&area);
    // Each product truncated toward zero; a value beyond int is no size.
    auto trunc = [](float v) { return std::isfinite(v) && std::fabs(v) < 1e9f ? static_cast<int>(v) : 0; };
    const int w = trunc(area.right * s) - trunc(area.left * s) + 1;
    const int h = trunc(area.bottom * s) - trunc(area.top * s) + 1;
    if (width) *width = w;
    if (height) *height = h;
}

bool SuperManager::GetPanoramaSize(int* width, int* height)
{
    if (m_panoramaSizeSource) return m_panoramaSizeSource(width, height);
    int w = 0, h = 0;
    GetPanoramaSize(m_outputScale, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return w > 0 && h > 0;
}

void SuperManager::SetPageSetup(const int32_t paper[2], const int32_t minMargins[4], const int32_t margins[4])
{
    PageSetupRecord record;
    record.paperSize = POINT{paper[0], paper[1]};
    record.minMargins = RECT{minMargins[0], minMargins[1], minMargins[2], minMargins[3]};
    record.margins = RECT{margins[0], margins[1], margins[2], margins[3]};
    SetPageSetup(record);
}
