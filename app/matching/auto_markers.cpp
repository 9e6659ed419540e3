/*
 * Finds image frames that still lack markers and runs an external matcher over a shared-memory
 * channel. Sequential mode collects each frame missing markers towards a neighbour. The other mode
 * collects every frame and counts those not yet matched. After a finished run, sequential mode
 * adds empty 'Fa' sets so the pairs count as searched, and the other mode flags the frames as
 * matched. Callers fill the single request record before RunAutoMarkerRequest. MatchFailureText
 * reads the report of the last child run.
 */
#include "app/matching/auto_markers.h"

#include "app/manager/image_chain.h"
#include "app/manager/progress.h"
#include "app/camera/exif_summary.h"
#include "app/matching/match_channel.h"
#include "core/logger.h"
#include "platform/utilkit/shm_comm.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// ClearAutoMarkerRequest zeroes this record byte by byte; RunAutoMarkerRequest reads its fields
// and writes its result.
AutoMarkerRequest g_request{};

int FrameCount(ImageChain* frames) { return frames ? frames->GetCount() : 0; }

// Whether `frame` has markers towards `other` in any of the forms that end
// a search: a merged link, placed markers, a 'Fa' set (an empty one marks a
// pair searched without result) or automatic markers.
bool DoneTowards(ImageFrame* frame, ImageFrame* other)
{
    if (!frame || !other) return false;
    Neighbor* link = frame->FindNeighbor(other);
    if (!link) return false;
    return link->IsMerged() || link->GetMarkers() || link->GetMarkerFa() ||
           frame->GetAutoMarker(other, nullptr, nullptr);
}

// The links a -> b and b -> a, made when missing; null when they cannot be.
Neighbor* LinkOf(ImageFrame* a, ImageFrame* b)
{
    Neighbor* link = a->FindNeighbor(b);
    return link ? link : a->AddNeighbor(b);
}

}  // namespace

AutoMarkerRequest* GetAutoMarkerRequest() { return &g_request; }

void ClearAutoMarkerRequest() { std::memset(&g_request, 0, sizeof g_request); }

bool NeedAutoMarkers(ImageChain* frames, bool sequential)
{
    std::vector<ImageFrame*> collected;
    bool closed = false;
    // Sequential mode needs at least two collected frames; the other mode needs at least two
    // frames, with at least one not yet matched.
    if (sequential) return CollectSequentialFrames(frames, collected, &closed) >= 2;
    return FrameCount(frames) >= 2 && CollectAllFrames(frames, collected, &closed) > 0;
}

int RunAutoMarkerRequest()
{
    AutoMarkerRequest* r = GetAutoMarkerRequest();
    r->result = 0;
    const int code = FMatchAllImages(r->frames, r->downscaleCode, r->correction, r->sequential != 0,
                                     r->useMatcherRansac != 0);
    // Any nonzero code, such as kChildNotStarted or a matcher failure, becomes 1.
    r->result = code != 0 ? 1 : 0;
    return r->result;
}

bool HasMarkersToNeighbours(int index, ImageChain* frames)
{
    const int n = FrameCount(frames);
    if (index < 0 || index >= n) return false;
    if (n < 2) return true;  // a lone frame has no neighbour to need markers to
    const bool loop = frames->IsLoop();
    ImageFrame* frame = frames->GetFrame(index);
    // Neighbours wrap only in a loop: with n = 5, frame 0's left neighbour is frame 4 when looped;
    // otherwise that missing side counts as done.
    const bool leftDone = (index == 0 && !loop) || DoneTowards(frame, frames->GetFrame(index == 0 ? n - 1 : index - 1));
    const bool rightDone =
        (index == n - 1 && !loop) || DoneTowards(frame, frames->GetFrame(index == n - 1 ? 0 : index + 1));
    return leftDone && rightDone;
}

int CollectSequentialFrames(ImageChain* frames, std::vector<ImageFrame*>& out, bool* closedOut)
{
    const int n = FrameCount(frames);
    bool first = false, last = false;
    for (int i = 0; i < n; ++i) {
        if (HasMarkersToNeighbours(i, frames)) continue;
        out.push_back(frames->GetFrame(i));
        if (i == 0) first = true;
        if (i == n - 1) last = true;
    }
    // Closed needs a loop or at least 10 frames, and both end frames still needing markers; for
    // example, 12 open frames with frames 0 and 11 collected give closed.
    if (closedOut) *closedOut = (n > 0 && (frames->IsLoop() || n >= 10)) && first && last;
    return static_cast<int>(out.size());
}

int CollectAllFrames(ImageChain* frames, std::vector<ImageFrame*>& out, bool* closedOut)
{
    const int n = FrameCount(frames);
    int unmatched = 0;
    for (int i = 0; i < n; ++i) {
        ImageFrame* frame = frames->GetFrame(i);
        out.push_back(frame);
        if (frame && !frame->IsFMatched()) ++unmatched;
    }
    // Unlike the sequential form, the ends need not lack markers here.
    if (closedOut) *closedOut = n > 0 && (frames->IsLoop() || n >= 10);
    return unmatched;
}

int FMatchAllImages(ImageChain* frames, uint8_t downscaleCode, const void* correction, bool sequential,
                    bool useMatcherRansac)
{
    std::vector<ImageFrame*> collected;
    bool closed = false;
    if (sequential) {
        if (CollectSequentialFrames(frames, collected, &closed) < 2) return 0;
    } else {
        const int unmatched = CollectAllFrames(frames, collected, &closed);
        if (collected.size() < 2 || unmatched == 0) return 0;
    }
    // Distance is 0 without the matcher's RANSAC, otherwise 8 with a correction and 6 without.
    const int distance = !useMatcherRansac ? 0 : correction ? 8 : 6;
    SetProgressText("Finding auto markers...can take awhile");

    const int k = static_cast<int>(collected.size());
    // Sequential mode sizes the channel for k adjacent pairs; the other mode for every pair, so k
    // = 5 gives 10.
    const int pairs = sequential ? k : k * (k - 1) / 2;
    std::unique_ptr<ShmCommServer> server(createShmCommServer(GetShmSize(pairs, kMaxMarkerPairsPerImagePair)));
    if (!server) {
        Logger::log("ERROR extractFMarkers::FMatchAllImages: no channel, the matcher cannot run", 1);
        ChildRunReport report;
        report.program = sequential ? "Hollet" : "Nerrow";
        report.code = kChildNotStarted;
        report.startProblem = "no shared memory for its channel";
        SetLastChildRun(report);
        return kChildNotStarted;
    }
    const int result = runMatchExe_shm(server.get(), "0", collected, downscaleCode, distance, closed, sequential,
                                       true, false, 180.0f);
    // The channel is tested only after a finished run and is freed before the frames are updated.
    if (result == kChildFinished) testShmCommServer(server.get(), collected);
    server.reset();
    if (result != kChildFinished) return result;
    // Empty 'Fa' sets mark adjacent pairs as searched, so the next sequential collection skips
    // them.
    if (sequential) AddEmptyMarkerSets(frames, closed);
    else SetFramesFMatchState(collected, true);
    return 0;
}

std::string MatchFailureText(ImageChain* frames)
{
    const ChildRunReport& report = GetLastChildRun();
    auto position = [&](ImageFrame* frame) {
        // Gives 1-based positions, or 0 for a frame not in the chain.
        for (int i = 0; i < FrameCount(frames); ++i)
            if (frames->GetFrame(i) == frame) return i + 1;
        return 0;
    };
    std::string doing;
    // A matcher that never started gets no description of what it was doing.
    if (report.code != kChildNotStarted) {
        const int a = position(report.pairA), b = position(report.pairB);
        if (a > 0 && b > 0)
            doing = "matching images " + std::to_string(a) + " & " + std::to_string(b);
        else
            doing = "looking for features in the images";  // the matchers name pairs only after that
    }
    return ChildRunFailureText(report, "matching", doing);
}

int AddEmptyMarkerSets(ImageChain* frames, bool closed)
{
    const int n = FrameCount(frames);
    int added = 0;
    for (int i = 0; i < n; ++i) {
        // The wrap pair (last, first) is added only for a closed chain of at least two frames.
        if (i == n - 1 && (!closed || n < 2)) break;
        ImageFrame* a = frames->GetFrame(i);
        ImageFrame* b = frames->GetFrame(i == n - 1 ? 0 : i + 1);
        if (!a || !b || a == b) continue;
        Neighbor* ab = LinkOf(a, b);
        // Only the a -> b link is created when missing; if b has no link back, the pair is
        // skipped.
        Neighbor* ba = b->FindNeighbor(a);
        if (!ab || !ba) continue;
        if (!ab->GetMarkerFa()) {
            // Only new a -> b sets are counted; the reverse set mirrors it without adding to the
            // count.
            ab->SetMarkerFa(new Marker);
            ++added;
        }
        if (!ba->GetMarkerFa()) ba->SetMarkerFa(new Marker);
    }
    return added;
}

void SetFramesFMatchState(const std::vector<ImageFrame*>& frames, bool state)
{
    for (ImageFrame* frame : frames)
        if (frame) frame->SetFMatchState(state);
}

void CopyFramesToVector(ImageChain* frames, std::vector<ImageFrame*>& out)
{
    for (int i = 0; i < FrameCount(frames); ++i) out.push_back(frames->GetFrame(i));
}

int ResetFMatchState(ImageChain* frames)
{
    std::vector<ImageFrame*> all;
    CopyFramesToVector(frames, all);
    SetFramesFMatchState(all, false);
    return 0;
}

int FillExifSummary(ImageChain* frames, ExifSummary* summary)
{
    const int n = FrameCount(frames);
    // Without a summary, only the frame count is returned.
    if (!summary) return n;
    for (int i = 0; i < n; ++i) {
        ImageFrame* frame = frames->GetFrame(i);
        // A null frame still adds a null entry, so the summary sees n entries.
        summary->Add(frame ? frame->getExifInfo(true) : nullptr);
    }
    summary->GetState();
    return n;
}

int CountExifFrames(ImageChain* frames)
{
    ExifSummary summary;
    // The summary is discarded; only the frame count is returned.
    return FillExifSummary(frames, &summary);
}
