// Global alignment after every stitched pair and leveling of the panorama:
// the manager's side of the global solver and of the leveler.
#include "adjust/globfit/global_align.h"
#include "adjust/globfit/globfit_settings.h"
#include "app/manager/image_chain.h"
#include "app/stitch/pano_leveler.h"
#include "app/manager/stitch_settings.h"
#include "app/manager/super_manager.h"
#include "app/camera/distortion_record.h"
#include "core/logger.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/pair_share_info.h"
#include "platform/xformkit/transform_wa.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Used by every DoAlignment call here and by the leveler's Solve in LevelPanorama.
constexpr float kSolveTolerance = 0.0001f;
// With distortion on, fewer pairs than this estimate one coefficient (fewImages set); this many or
// more estimate three.
constexpr int kFewPairs = 7;  // below this many pairs one distortion coefficient

// Focal mode of the solver (bits 0-1) for the focal type; -1 leaves the word's
// bits as they were. `ring`: as many merged pairs as merged frames.
int FocalModeFor(int focalType, bool ring, bool* recomputeFocals)
{
    *recomputeFocals = false;
    // Type 0 gives shared; 1 per frame; 2 shared in a ring and fixed otherwise; 3 normalised with
    // pixel focals recomputed; 4 fixed outside a ring and like 3 in one.
    switch (focalType) {
    case 0: return globfit::kFocalShared;
    case 1: return globfit::kFocalPerFrame;
    case 2: return ring ? globfit::kFocalShared : globfit::kFocalFixed;
    case 3: *recomputeFocals = true; return globfit::kFocalNormalised;
    case 4:
        if (!ring) return globfit::kFocalFixed;
        *recomputeFocals = true;
        return globfit::kFocalNormalised;
    default: return -1;
    }
}

}  // namespace

// One solve: the word goes to the solver before Init; a failed sanity check
// is answered by one more solve without distortion. Returns the word the last
// solve ran with.
int SuperManager::RunGlobalSolve(GlobalAlign& solver, int word, int* list, int count, int pairs)
{
    // Set before every Init, since both solves of one call reuse the same solver.
    solver.setSettings(word);
    if (m_globalSolveObserver) m_globalSolveObserver(word, count, pairs);
    // A refused Init logs and returns the word as given, without solving.
    if (!solver.Init(m_group.get(), list, count, pairs)) {
        Logger::log("ERROR PairToGlobal: the solver refused %d frames", 1, count);
        return word;
    }
    // A negative result counts as a failed check; the retry clears the distortion bit. The
    // returned word then lacks that bit, which makes PairToGlobal drop the distortion record. A
    // refused retry is silent.
    if (solver.DoAlignment(kSolveTolerance) >= 0.0f) return word;
    word &= ~globfit::kEstimateDistortion;
    solver.setSettings(word);
    if (m_globalSolveObserver) m_globalSolveObserver(word, count, pairs);
    if (solver.Init(m_group.get(), list, count, pairs)) solver.DoAlignment(kSolveTolerance);
    return word;
}

// Builds the solver word from the settings and stores it, then either solves all merged frames at
// once or, pairwise, grows a chain one frame at a time. Returns false only without merged frames
// or pairs; failed solves still return true.
bool SuperManager::PairToGlobal(int n, int mode, bool pairwise)
{
    char text[64];
    std::snprintf(text, sizeof text, "PairToGlobal(%d,%d,%d)", n, mode, pairwise ? 1 : 0);
    // The focal type the alignment saw rides along in the record's value.
    RecordDeferredCall(text, nullptr, nullptr, m_stitchSettings->focalType);
    ImageGroup* group = m_group.get();
    if (!group || group->GetNumbOfImages() <= 0) return false;
    std::vector<int> list(static_cast<size_t>(group->GetNumbOfImages()), 0);
    int m = 0, p = 0;
    group->GetMergedImages(list.data(), m, p);
    if (p <= 0 || m <= 0) return false;

    StitchSettings* settings = m_stitchSettings.get();
    const bool ring = p == m;
    bool recompute = false;
    const int focalMode = FocalModeFor(settings->focalType, ring, &recompute);
    int word = m_globalAlignMode;
    // Only the focal bits are replaced, and only for a known type; the centre, distortion and
    // coefficient bits below are always rebuilt from the settings.
    if (focalMode >= 0) word = (word & ~globfit::kFocalModeMask) | focalMode;
    if (recompute) ComputePixelFocals(list.data(), m);
    const bool distortion = settings->runtimeDistortion != 0;
    word &= ~(globfit::kEstimateCentre | globfit::kEstimateDistortion | globfit::kThreeCoefficients);
    if (settings->solverOption) word |= globfit::kEstimateCentre;
    if (distortion) {
        word |= globfit::kEstimateDistortion;
        // For example, 5 merged pairs give one coefficient and 9 give three.
        if (p < kFewPairs) {
            settings->fewImages = 1;
        } else {
            settings->fewImages = 0;
            word |= globfit::kThreeCoefficients;
        }
    }
    // Stored before solving: the pairwise loop flips the coefficient bit on this member and passes
    // it to each solve.
    m_globalAlignMode = word;

    GlobalAlign solver(word, m_globalAlignAngle);
    int last = word;
    if (!pairwise) {
        last = RunGlobalSolve(solver, word, list.data(), m, p);
    } else {
        ImageFrame* first = group->GetImageFrame(list[0]);
        ImageFrame* lastFrame = group->GetImageFrame(list[m - 1]);
        // In a ring, the link between the first and last listed frames is unmerged while the chain
        // grows; it is merged again at the closing step and after the loop.
        if (ring && first && lastFrame) first->SetNotMerged(lastFrame);
        // Consecutive entries only, the closing pair at most: a group with
        // more merged pairs than frames never reads past the list.
        const int steps = std::min(p, m);
        for (int i = 0; i < steps; ++i) {
            if (distortion) {
                // Pairwise, the coefficient count follows the step index, not the total pair
                // count.
                if (i < kFewPairs) {
                    settings->fewImages = 1;
                    m_globalAlignMode &= ~globfit::kThreeCoefficients;
                } else {
                    settings->fewImages = 0;
                    m_globalAlignMode |= globfit::kThreeCoefficients;
                }
            }
            // A closing step exists only when p reaches m, and it pairs the first frame with the
            // last. With m = 4 and p = 4, steps 0 to 2 place list[1] to list[3], and step 3 joins
            // list[0] to list[3].
            const bool closing = i + 1 == m;
            const int ia = closing ? list[0] : list[i];
            const int ib = closing ? list[i] : list[i + 1];
            ImageFrame* a = group->GetImageFrame(ia);
            ImageFrame* b = group->GetImageFrame(ib);
            IPairShareInfo* share = a && b && a->FindNeighbor(b) ? a->GetPairShareInfo(b) : nullptr;
            // A missing link or transform skips that step with a log; later steps still run.
            if (!share || !share->GetPairParams() || !a->GetImgInfo() || !b->GetImgInfo()) {
                Logger::log("ERROR PairToGlobal: no link between frames %d and %d", 1, ia, ib);
                continue;
            }
            TRANSFORM_RS* ta = a->GetImgInfo()->GetParams();
            TRANSFORM_RS* tb = b->GetImgInfo()->GetParams();
            // Only the first step places frame a from the pair parameters alone; every step then
            // hands a's and b's transforms to the helper with the pair parameters.
            if (i == 0) CTransformWA::PairPrmsToGlobalImg_1(share->GetPairParams(), nullptr, 0.0f, ta);
            CTransformWA::PairPrmsGlobalImg1To_2(share->GetPairParams(), ta, tb);
            // The first step solves only with distortion on. An ordinary step solves the first i +
            // 2 listed frames with i + 1 pairs; the closing step solves all m frames with p pairs.
            if (i > 0 || distortion) {
                if (closing) {
                    a->SetMerged(b);
                    if (m_chain) m_chain->CloseLoop();
                    last = RunGlobalSolve(solver, m_globalAlignMode, list.data(), m, p);
                } else {
                    last = RunGlobalSolve(solver, m_globalAlignMode, list.data(), i + 2, i + 1);
                }
            }
            if (m_chain) {
                // After the loop these hold the pan and tilt of the last frame placed.
                m_chain->loopPan = tb->pan;
                m_chain->loopTilt = tb->tilt;
            }
        }
        // A ring whose closing pair was skipped keeps its link merged.
        if (ring && first && lastFrame) first->SetMerged(lastFrame);
    }

    if (distortion) {
        // When the last solve kept distortion, the four coefficients go into the record (created
        // if absent) and wbar into its exifFocalLength; a failed GetDistortion leaves the record
        // unchanged.
        if (last & globfit::kEstimateDistortion) {
            float e3 = 0, e2 = 0, e1 = 0, e0 = 1, wbar = 0;
            if (solver.GetDistortion(e3, e2, e1, e0, wbar)) {
                DistortionRecord* record = GetDistortionRecord(true);
                record->a = e3;
                record->b = e2;
                record->c = e1;
                record->d = e0;
                record->exifFocalLength = wbar;
            }
        } else {
            m_distortion.reset();
        }
    }
    // A nonzero mode marks the group aligned whatever the solves gave.
    if (mode) m_flags |= kFlagAligned;
    return true;
}

bool SuperManager::LevelPanorama(bool remap)
{
    RecordDeferredCall(remap ? "LevelPanorama(1)" : "LevelPanorama(0)");
    PanoLeveler leveler;
    // Remaps only after a successful solve, and only when asked.
    if (!leveler.Solve(m_group.get(), kSolveTolerance)) return false;
    if (remap) RemapPanorama(false);
    return true;
}

// Turns every merged frame by CalcMatrixRotZYX(-angle, tilt, -pan) through ApplyLevelingToFrames;
// without a merged frame and pair it does nothing.
void SuperManager::ApplyLevelingRotation(float pan, float tilt, float angle)
{
    ImageGroup* group = m_group.get();
    if (!group || group->GetNumbOfImages() <= 0) return;
    std::vector<int> list(static_cast<size_t>(group->GetNumbOfImages()), 0);
    int m = 0, p = 0;
    group->GetMergedImages(list.data(), m, p);
    if (m <= 0 || p <= 0) return;
    ApplyLevelingToFrames(angle, pan, tilt, list.data(), m, group);
}
