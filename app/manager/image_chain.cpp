/*
 * Keeps an ordered row of image frames and the pair links between neighbouring frames, and hands a
 * stitch run its pairs. NextStitchPair gives the first pair whose link is not merged; once every
 * step is merged and the ends may meet, it gives the closing first-last pair and saves the last
 * frame's pose. CloseLoop later compares that saved pose with the last frame's current pose and
 * spreads the turn and tilt difference over every frame's pan. The flags word holds the loop,
 * centre, marker-mode and loop-blocked bits these methods share. A pair may have a link in each
 * direction, so the reset methods clear both.
 */
#include "app/manager/image_chain.h"

#include "app/manager/super_manager.h"
#include "platform/panocore/img_info.h"
#include "projectgraph/curvekit/pair_info.h"
#include "platform/panocore/pair_share_info.h"
#include "core/logger.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr float kFullTurn = 6.283185f;
constexpr float kSpanTarget = 6.220353f;     // 99 % of a turn
constexpr float kAskLoopSpan = 5.8f;         // a chain this wide may have closed on itself
constexpr float kWrapJump = 4.0f;            // a pan step this large has crossed +-pi
// The band runs from about 5.03 to 7.85 radians.
constexpr float kLoopTurnMin = 0.8f * kFullTurn;   // a measured closing turn outside this
constexpr float kLoopTurnMax = 1.25f * kFullTurn;  // band is a pose error, not a loop

// The frame's placement in the stitching core, or null without one.
TRANSFORM_RS* Pose(ImageFrame* frame)
{
    // Null for a null frame or a frame without image information, so callers test only the result.
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    return info ? info->GetParams() : nullptr;
}

// Only the link stored on `from`; the reverse direction is a separate lookup.
Neighbor* LinkTo(ImageFrame* from, ImageFrame* to) { return from && to ? from->FindNeighbor(to) : nullptr; }

// Half the frame's field from its optical centre: across (x), up and down
// (y) and to a corner; all 0 for a frame without an image or a focal length.
struct HalfFields {
    float across = 0.0f, high = 0.0f, corner = 0.0f;
};

HalfFields FieldsOf(ImageFrame* frame, const TRANSFORM_RS* pose)
{
    HalfFields h;
    float cx = 0.0f, cy = 0.0f;
    frame->GetOpticalCenter(cx, cy);
    // The negated test also rejects a NaN reciprocal focal. Example: cx 350 and rcpFocal 1/700
    // give across = atan(0.5), about 0.464 radians.
    if (!pose || !(pose->rcpFocal > 0.0f) || cx <= 0.0f || cy <= 0.0f) return h;
    h.across = std::atan(cx * pose->rcpFocal);
    h.high = std::atan(cy * pose->rcpFocal);
    h.corner = std::atan(std::hypot(cx, cy) * pose->rcpFocal);
    return h;
}

// Angle between two frames' viewing axes (roll does not move an axis); the
// axis of pan p and tilt t is (cos t sin p, sin t, cos t cos p).
float AxisAngle(const TRANSFORM_RS& a, const TRANSFORM_RS& b)
{
    const double along = std::cos(a.tilt) * std::cos(b.tilt) * std::cos(a.pan - b.pan);
    const double dot = along + std::sin(a.tilt) * std::sin(b.tilt);
    // Rounding can push the dot product just past 1 for nearly parallel axes, where acos would
    // give NaN. Example: both tilts 0 and pans 1 radian apart give cos 1, an angle of 1 radian.
    return static_cast<float>(std::acos(std::clamp(dot, -1.0, 1.0)));
}

void TellManagerCenter(ImageFrame* frame)
{
    if (SuperManager* manager = GetSuperManager()) manager->SetCenterFrame(frame);
}

// One direction of a pair back to "never stitched".
void ResetLink(ImageFrame* frame, Neighbor* link, bool full, bool dropMarkers, bool dropFaMarkers)
{
    // Only this direction is cleared; callers reset the reverse link themselves. Fa markers go
    // only together with `full`.
    link->SetNotMerged();
    link->SetNotBlocked();
    link->SetNotDetoured();
    if (full) {
        if (IPairInfo* info = frame->GetPairInfo(link->GetNeighborFrame())) info->SetMarker(nullptr);
        link->SetFakeMarkers(nullptr);
        link->SetMarkerType(true);
        if (dropFaMarkers) link->SetMarkerFa(nullptr);
        link->SetAtuoMarkerType(false);
        link->SetAtuoStitchStatus(false);
        if (IPairShareInfo* share = link->GetPairShareInfo())
            if (PAIR_WALIGN_RR_PRMS2* pair = share->GetPairParams()) pair->rcpF1 = pair->rcpF2 = 0.0f;
    }
    if (dropMarkers) link->SetMarkers(nullptr);
}

// Whether a link carries anything a stitch made or the user placed.
bool HoldsStitchState(const Neighbor* link)
{
    return link->IsMerged() || link->IsBlocked() || link->GetMarkers() || link->GetMarkerFa();
}

}  // namespace

ImageChain::ImageChain() : List(nullptr, 5) {}

ImageChain::~ImageChain() = default;

void ImageChain::SetCenterFrame(int i)
{
    // A negative or unknown index only clears the centre-set flag; centerIndex and the old
    // centre's merged state stay.
    ImageFrame* frame = i >= 0 ? GetFrame(i) : nullptr;
    if (!frame) {
        flags &= ~kChainCenterSet;
        return;
    }
    if (HasCenterFrame())
        if (ImageFrame* old = GetFrame(centerIndex)) old->SetNotMerged();
    centerIndex = i;
    flags |= kChainCenterSet;
    frame->SetMerged();
    frame->SetAsCenter();
    TellManagerCenter(frame);
}

void ImageChain::SetAutoStitchMode(bool automatic)
{
    // The bit is set only for the marker mode; automatic stitching is its absence.
    if (automatic)
        flags &= ~kChainMarkerMode;
    else
        flags |= kChainMarkerMode;
}

// *index, and pairCursor with it, end as the number of merged pairs before the pair handed out. A
// missing forward link is created before the pair is handed out.
int ImageChain::NextStitchPair(ImageFrame** a, ImageFrame** b, int* index)
{
    const int n = m_count - 1;
    *index = 0;
    for (int i = 0; i < n; ++i) {
        ImageFrame* f = GetFrame(i);
        ImageFrame* g = GetFrame(i + 1);
        Neighbor* link = LinkTo(f, g);
        if (link && link->IsMerged()) {
            ++*index;
            continue;
        }
        if (!link) f->AddNeighbor(g);
        // A run starting at the first frame makes it the centre, and the manager learns of it.
        if (i == 0) {
            f->SetAsCenter();
            TellManagerCenter(f);
        }
        *a = f;
        *b = g;
        pairCursor = *index;
        // Example: with four frames, an unmerged link 1-2 whose frame 2 is already merged gives
        // kPairSecondMerged; an unmerged link 2-3 whose frame 3 is merged gives kPairToStitch, as
        // it is the last pair.
        if (!g->IsMerged()) return kPairToStitch;
        return i + 1 == n ? kPairToStitch : kPairSecondMerged;
    }
    pairCursor = *index;
    // A single frame or an empty chain has no closing pair.
    if (n < 1) return kPairNothingLeft;

    ImageFrame* first = GetFrame(0);
    ImageFrame* last = GetFrame(n);
    // The span rule and the closing pair belong to one row turning round:
    // a chain over several rows is no ring whatever its pans add up to, and
    // ends placed too far apart to overlap have no pair to close.
    bool ask = false;
    // Without the loop flag a ring is only offered, as kPairLoopClosingAsk, when one row spans at
    // least 5.8 radians, about 92 % of a turn.
    if (!IsLoop()) {
        if (SpansRows() || ChainSpan() < kAskLoopSpan) return kPairNothingLeft;
        ask = true;
    }
    // EndsMayOverlap answers true whenever poses or fields are unknown, so only measured poses
    // rule the closing pair out.
    if (!EndsMayOverlap()) return kPairNothingLeft;
    List* links = last->GetNeighbor();
    for (int k = 0; k < links->m_count; ++k) {
        auto* link = static_cast<Neighbor*>(links->GetData(k));
        if (link->GetNeighborFrame() != first) continue;
        // An active merged closing link means the ring is stitched already.
        if (link->IsMerged() && link->IsActive()) return kPairNothingLeft;
        if (link->IsBlocked()) {
            // The first blocked answer sets kChainLoopBlocked alone; every later one leaves both
            // bits set, so the bits tell a repeat from the first time.
            if (flags & kChainLoopBlocked) {
                if (flags & kChainLoopBlockedAgain) flags &= ~(kChainLoopBlocked | kChainLoopBlockedAgain);
                flags |= kChainLoopBlockedAgain;
            }
            flags |= kChainLoopBlocked;
            *a = first;
            *b = last;
            // CloseLoop measures the turn against this saved pose.
            SaveLoopPose(last);
            return ask ? kPairLoopClosingAsk : kPairLoopClosing;
        }
    }
    // Only first-to-last is created here, while the scan above looks at the links stored on the
    // last frame.
    first->AddNeighbor(last);
    *a = first;
    *b = last;
    SaveLoopPose(last);
    return ask ? kPairLoopClosingAsk : kPairLoopClosing;
}

// An unplaced last frame saves nothing, leaving the values of an earlier call.
void ImageChain::SaveLoopPose(ImageFrame* last)
{
    if (const TRANSFORM_RS* pose = Pose(last)) {
        loopPan = pose->pan;
        loopTilt = pose->tilt;
        loopScale = pose->rcpFocal;
    }
}

// Answers the angle from the first frame's left edge to the right edge of the last frame of the
// merged run, each edge being the pan minus or plus atan(cx * rcpFocal).
float ImageChain::ChainSpan()
{
    ImageFrame* current = GetFrame(0);
    const TRANSFORM_RS* pose = Pose(current);
    if (!pose) return 0.0f;
    float cx = 0.0f, cy = 0.0f;
    current->GetOpticalCenter(cx, cy);
    const float h = std::atan(cx * pose->rcpFocal);
    const float left = pose->pan - h;
    // An unplaced first frame answers its own width, twice its half field.
    if (!current->IsMerged()) return pose->pan + h - left;

    bool wrapped = false;
    float previousPan = pose->pan;
    for (int i = 0; i < m_count - 1; ++i) {
        ImageFrame* next = GetFrame(i + 1);
        Neighbor* link = LinkTo(current, next);
        const TRANSFORM_RS* nextPose = Pose(next);
        if (!next->IsMerged() || !link || !link->IsMerged() || !nextPose) break;
        current = next;
        pose = nextPose;
        // Each pan jump above 4 radians flips the wrap state, so an even number of crossings adds
        // nothing. Example: first pan 0 and half field 0.3 give left -0.3; pans 0, 1, 2, 3, then
        // -2.3 flip wrapped; a last pan -0.8 with half field 0.3 gives right -0.5 and a span of
        // -0.2 + 6.283 = 6.083.
        if (std::fabs(pose->pan - previousPan) > kWrapJump) wrapped = !wrapped;
        previousPan = pose->pan;
    }
    current->GetOpticalCenter(cx, cy);
    const float right = std::atan(cx * pose->rcpFocal) + pose->pan;
    return right - left + (wrapped ? kFullTurn : 0.0f);
}

// Scales each frame's pan distance from the first frame's pan by k and lowers its tilt by q per
// radian of the new distance. With scaleToo each reciprocal focal, the first frame's included, is
// multiplied by k.
void ImageChain::SpreadPans(float k, float q, bool scaleToo)
{
    const TRANSFORM_RS* firstPose = Pose(GetFrame(0));
    if (!firstPose) return;
    const float p0 = firstPose->pan;
    float previousPan = p0;
    bool wrapped = false;
    for (int i = 0; i < m_count; ++i) {
        TRANSFORM_RS* pose = Pose(GetFrame(i));
        if (!pose) continue;
        if (i > 0) {
            const float before = pose->pan;
            // Unlike ChainSpan's flip, the wrap stays on after the first jump, so every later pan
            // is lifted by a turn; the jump is judged on the unscaled pans. Example: p0 0, k 0.99,
            // pans 3 then -3 give 2.97 and 3.283 * 0.99 = 3.25.
            if (std::fabs(before - previousPan) > kWrapJump) wrapped = true;
            previousPan = before;
            pose->pan = ((wrapped ? before + kFullTurn : before) - p0) * k + p0;
            pose->tilt -= (pose->pan - p0) * q;
        }
        if (scaleToo) pose->rcpFocal *= k;
    }
}

bool ImageChain::SpansRows()
{
    ImageFrame* first = GetFrame(0);
    const TRANSFORM_RS* firstPose = Pose(first);
    const HalfFields field = firstPose ? FieldsOf(first, firstPose) : HalfFields{};
    // A first frame with no pose or usable half height makes the chain count as one row.
    if (field.high <= 0.0f) return false;
    // Frame 0's tilt starts the range whether merged or not. Example: half height 0.35 and tilts
    // from 0.0 to 0.5 give 0.5 > 0.35, so several rows.
    float low = firstPose->tilt, high = firstPose->tilt;
    for (int i = 1; i < m_count; ++i) {
        ImageFrame* frame = GetFrame(i);
        const TRANSFORM_RS* pose = Pose(frame);
        if (!pose || !frame->IsMerged()) continue;
        low = std::min(low, pose->tilt);
        high = std::max(high, pose->tilt);
    }
    // Frames of one row, even hand-held, keep their tilts well within half
    // a frame's height of each other; rows stitched above one another lie
    // further apart than that (they overlap by less than half a frame).
    return high - low > field.high;
}

bool ImageChain::EndsMayOverlap()
{
    // Fewer than two frames, a missing pose or no field answer true.
    if (m_count < 2) return true;
    ImageFrame* first = GetFrame(0);
    ImageFrame* last = GetFrame(m_count - 1);
    const TRANSFORM_RS* a = Pose(first);
    const TRANSFORM_RS* b = Pose(last);
    if (!a || !b) return true;
    const HalfFields fa = FieldsOf(first, a), fb = FieldsOf(last, b);
    // Example: corner half fields of 0.6 each reach 1.2 radians; axes 1.0 radian apart may
    // overlap, 1.3 apart may not.
    if (fa.corner <= 0.0f || fb.corner <= 0.0f) return true;
    // Two frames whose axes lie further apart than their corners reach
    // share no point of the sphere, whatever their rolls.
    return AxisAngle(*a, *b) < fa.corner + fb.corner;
}

// Answers whether pans were changed; tilts stay, as q is 0. Example: a span of 6.5 radians gives k
// = 6.220353 / 6.5, about 0.957.
bool ImageChain::FitChainSpan(bool scaleToo)
{
    if (SpansRows()) return false;
    const float span = ChainSpan();
    if (span < kSpanTarget) return false;
    SpreadPans(kSpanTarget / span, 0.0f, scaleToo);
    return true;
}

void ImageChain::CloseLoop()
{
    TRANSFORM_RS* last = Pose(GetFrame(m_count - 1));
    if (!last) return;
    // Spreading a turn over the pans is the one-row ring's correction; the
    // global alignment places a chain over several rows by itself.
    if (SpansRows()) {
        Logger::log("ImageChain::CloseLoop: the frames lie in several rows; no turn spread", 3);
        return;
    }
    float d = loopPan - last->pan;
    // A difference below a quarter turn gets a full turn added. Example: saved pan 3.0 and current
    // pan 2.8 give 0.2, then 6.483, inside the band, so k is about 0.969.
    if (d < 1.5707964f) d += kFullTurn;
    if (!(d >= kLoopTurnMin && d <= kLoopTurnMax)) {
        Logger::log("ERROR ImageChain::CloseLoop: closing turn %f radians is no full turn; poses kept", 1,
                    static_cast<double>(d));
        return;
    }
    const float k = kFullTurn / d;
    // q is the tilt difference per radian; SpreadPans takes it off in proportion to each frame's
    // new pan distance from the first.
    const float q = (loopTilt - last->tilt) / kFullTurn;
    // The saved pose is put back on the last frame before the spread.
    last->pan = loopPan;
    last->tilt = loopTilt;
    last->rcpFocal = loopScale;
    SpreadPans(k, q, true);
}

// Resets the links of frames from..to and their reverse links and unmerges those frames; full also
// drops their images and placements. The loop-blocked bits are cleared even when the range is
// empty or out of range.
void ImageChain::ResetPairStates(bool full, bool dropMarkers, int from, int to, bool dropFaMarkers)
{
    flags &= ~(kChainLoopBlocked | kChainLoopBlockedAgain);
    if (m_count == 0 || from < 0 || from >= m_count) return;
    // Example: with five frames, from 2 and to -1 reset frames 2 to 4; to 9 is clamped to 4.
    const int end = to < from ? m_count - 1 : std::min(to, m_count - 1);
    for (int i = from; i <= end; ++i) {
        ImageFrame* frame = GetFrame(i);
        List* links = frame->GetNeighbor();
        if (links->m_count == 0) continue;
        for (int k = 0; k < links->m_count; ++k) {
            auto* link = static_cast<Neighbor*>(links->GetData(k));
            ResetLink(frame, link, full, dropMarkers, dropFaMarkers);
            ImageFrame* other = link->GetNeighborFrame();
            if (Neighbor* reverse = LinkTo(other, frame)) ResetLink(other, reverse, full, dropMarkers, dropFaMarkers);
        }
        frame->SetNotMerged();
        if (full) {
            frame->SetBeamDownState(false);
            frame->SetImage(nullptr, true);
            if (IImgInfo* info = frame->GetImgInfo()) info->ClearParams();
        }
    }
    // SetNotMerged is also handed the frame just before the range, whose pair with frame `from`
    // was reset above.
    if (from >= 1) GetFrame(from)->SetNotMerged(GetFrame(from - 1));
}

bool ImageChain::AreNeighbours(int i, int j) const
{
    if (i < 0 || j < 0 || i >= m_count || j >= m_count || i == j) return false;
    const int low = std::min(i, j), high = std::max(i, j);
    // With three or more frames the first and last are neighbours too, as the closing pair. Equal
    // or out-of-range indices answer false.
    return high - low == 1 || (low == 0 && high == m_count - 1 && m_count >= 3);
}

// Aligns pair states with a new frame order and answers how many merged pairs were let go. Each
// pair counts once, since the other direction is cleared before it is visited.
int ImageChain::ResetChangedPairs()
{
    int dropped = 0;
    bool changed = false;
    // Pairs whose frames no longer stand side by side: nothing of them
    // holds in the new order.
    for (int i = 0; i < m_count; ++i) {
        ImageFrame* frame = GetFrame(i);
        List* links = frame->GetNeighbor();
        for (int k = 0; k < links->m_count; ++k) {
            auto* link = static_cast<Neighbor*>(links->GetData(k));
            ImageFrame* other = link->GetNeighborFrame();
            if (AreNeighbours(i, GetIndex(other))) continue;
            Neighbor* reverse = LinkTo(other, frame);
            if (link->IsMerged() || (reverse && reverse->IsMerged())) ++dropped;
            changed = changed || HoldsStitchState(link) || (reverse && HoldsStitchState(reverse));
            ResetLink(frame, link, true, true, true);
            if (reverse) ResetLink(other, reverse, true, true, true);
        }
    }
    // The placed run: the first frame and the merged pairs after it.
    int run = 0;
    // Example: order A B C D with A-B and B-C merged and C-D not gives run 2; A-B and B-C stay,
    // other merged links go and a merged D loses its placement.
    while (run + 1 < m_count) {
        Neighbor* link = LinkTo(GetFrame(run), GetFrame(run + 1));
        if (!link || !link->IsMerged()) break;
        ++run;
    }
    const bool whole = m_count >= 2 && run == m_count - 1;
    for (int i = 0; i < m_count; ++i) {
        ImageFrame* frame = GetFrame(i);
        List* links = frame->GetNeighbor();
        for (int k = 0; k < links->m_count; ++k) {
            auto* link = static_cast<Neighbor*>(links->GetData(k));
            if (!link->IsMerged()) continue;
            ImageFrame* other = link->GetNeighborFrame();
            const int j = GetIndex(other);
            const bool inRun = std::abs(i - j) == 1 && std::max(i, j) <= run;
            // After the first pass a non-adjacent link can only be the first-last closing pair,
            // kept only when the run covers every frame.
            const bool closing = whole && std::abs(i - j) > 1;
            if (inRun || closing) continue;
            link->SetNotMerged();
            if (Neighbor* reverse = LinkTo(other, frame)) reverse->SetNotMerged();
            ++dropped;
            changed = true;
        }
    }
    // Placed frames outside the run keep no placement of the old order.
    for (int i = run > 0 ? run + 1 : 0; i < m_count; ++i) {
        ImageFrame* frame = GetFrame(i);
        if (!frame->IsMerged()) continue;
        frame->SetNotMerged();
        if (IImgInfo* info = frame->GetImgInfo()) info->ClearParams();
        changed = true;
    }
    // A reorder that changed nothing keeps the loop-blocked bits.
    if (changed) flags &= ~(kChainLoopBlocked | kChainLoopBlockedAgain);
    return dropped;
}

ImageFrame** ImageChain::GetFrameArray(uint32_t* count, bool* loop) const
{
    if (count) *count = m_count;
    if (loop) *loop = IsLoop();
    if (m_count == 0) return nullptr;
    // Made with new[] and owned by the caller, who frees it with delete[]; an empty chain answers
    // null after count and loop are written.
    auto* frames = new ImageFrame*[m_count];
    for (int i = 0; i < m_count; ++i) frames[i] = GetFrame(i);
    return frames;
}

void ImageChain::SetLoop(bool on)
{
    if (on)
        flags |= kChainLoop;
    else
        flags &= ~kChainLoop;
    // The flag changes even with fewer than two frames; from two up, the first-to-last link and
    // any reverse link are switched, and switching on creates a first-to-last link when none
    // exists.
    if (m_count < 2) return;
    ImageFrame* first = GetFrame(0);
    ImageFrame* last = GetFrame(m_count - 1);
    if (Neighbor* link = LinkTo(first, last)) {
        link->Activate(on);
        // A pair made in one direction only has no reverse to switch.
        if (Neighbor* reverse = LinkTo(last, first)) reverse->Activate(on);
    } else if (on) {
        first->AddNeighbor(last);
    }
}

bool ImageChain::GetPair(int i, ImageFrame** a, ImageFrame** b) const
{
    if (i < 0 || i >= m_count || m_count < 2) return false;
    // The last index names the closing pair, which exists only with the loop flag. Example: four
    // frames give pairs 0 to 2, plus pair 3 in a loop.
    if (i == m_count - 1) {
        if (!IsLoop()) return false;
        *a = GetFrame(0);
        *b = GetFrame(i);
        return true;
    }
    *a = GetFrame(i);
    *b = GetFrame(i + 1);
    return true;
}

void ImageChain::UpdateDefaultOverlaps()
{
    // GetPair skips the last index outside a loop.
    for (int i = 0; i < m_count; ++i) UpdateDefaultOverlap(i);
}

void ImageChain::UpdateDefaultOverlap(int i)
{
    ImageFrame *a = nullptr, *b = nullptr;
    if (!GetPair(i, &a, &b)) return;
    Neighbor* link = LinkTo(a, b);
    // The forward link is created when missing, the reverse one is not; only an existing reverse
    // is updated.
    if (!link) link = a->AddNeighbor(b);
    if (link) link->UpdateDefaultOverlap();
    if (Neighbor* reverse = LinkTo(b, a)) reverse->UpdateDefaultOverlap();
}

void ImageChain::SetPairOverlap(int i, float h)
{
    ImageFrame *a = nullptr, *b = nullptr;
    if (!GetPair(i, &a, &b)) return;
    Neighbor* link = LinkTo(a, b);
    // As in UpdateDefaultOverlap, only the forward link is created.
    if (!link) link = a->AddNeighbor(b);
    if (link) link->SetOverlapH(h);
    if (Neighbor* reverse = LinkTo(b, a)) reverse->SetOverlapH(h);
}

void ImageChain::GetPairOverlap(int i, float* h, float* v) const
{
    ImageFrame *a = nullptr, *b = nullptr;
    Neighbor* link = GetPair(i, &a, &b) ? LinkTo(a, b) : nullptr;
    if (link) {
        *h = link->GetOverlapH();
        *v = link->GetOverlapV();
        return;
    }
    // Without the pair or its link the answer is the overlaps of Neighbor's shared initial
    // alignment setting.
    const PAIR_ALIGN_INIT_SETTING* setting = Neighbor::GetPairAlignInitSetting();
    *h = setting->overlapH;
    *v = setting->overlapV;
}

int ImageChain::CountMergedPairs()
{
    // Counts merged links from frame 0 onward, wrapping to the last-to-first link, and stops at
    // the first missing or unmerged link. A fully closed ring counts every frame; one frame pairs
    // with itself and counts 0.
    int merged = 0;
    for (int i = 0; i < m_count; ++i) {
        ImageFrame* a = GetFrame(i);
        ImageFrame* b = GetFrame(i + 1 < m_count ? i + 1 : 0);
        if (a == b) break;
        Neighbor* link = LinkTo(a, b);
        if (!link || !link->IsMerged()) break;
        ++merged;
    }
    pairCursor = merged;
    return merged;
}

void ResetPairStates(ImageChain* chain, bool full, bool dropMarkers, int from, int to, bool dropFaMarkers)
{
    // A null chain does nothing.
    if (chain) chain->ResetPairStates(full, dropMarkers, from, to, dropFaMarkers);
}
