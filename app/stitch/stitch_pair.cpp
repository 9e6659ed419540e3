/*
 * Stitches one pair of neighbouring frames. StitchTwoFrames fills the shared StitchThreadBlock and
 * either runs StitchTwoFramesProc inline or starts it on a worker thread; the procedure runs
 * PairBody inside a crash guard. PairBody checks both links, loads both images and rejects
 * duplicate or tiny photographs. It then filters the automatic markers, derives the reciprocal
 * focal scales and a starting rotation, and calls Panorama. On success both links and both frames
 * are marked merged; when the core refuses the pair, both links are blocked. The failure text and
 * the position flag are file-level state: StitchTwoFrames resets them, and they are read through
 * PairFailureText and PairRefusedForPositions after the worker reports.
 */
#include "app/stitch/stitch_pair.h"

#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/image_downscale.h"
#include "app/camera/lens_correction.h"
#include "app/matching/pair_markers.h"
#include "app/camera/program_version.h"
#include "app/manager/image_loaders.h"
#include "core/file_records.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/pair_fit.h"
#include "platform/panocore/pair_share_info.h"
#include "platform/panocore/panorama.h"
#include "platform/utilkit/crash_dump.h"
#include "platform/utilkit/fl2_apperture.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/curvekit/marker.h"
#include "platform/imgcore/exif_info.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The half turn written into angA and angC when a pair is stitched in direction -1.
constexpr float kPi = 3.1415925f;  // the loop pair's turns, as the core expects them

// Set only on the paths where the pair never reached the core (load failure, same photograph, too
// small, out of memory), so it stays empty once Panorama was called.
std::string g_pairFailure;
// True only when the core's low four bits equal kPanoramaGeometry.
bool g_positionsRefused = false;

// Two frames whose working images are the same pixels: one photograph
// loaded twice (or two copies of one file). No turn of the camera lies
// between them, so nothing of a panorama can be made of the pair.
bool SamePhotograph(const Image* a, const Image* b)
{
    // Only 8-bit interleaved images of equal size and channel count are compared; anything else
    // counts as two different photographs.
    if (!a || !b || !a->GetData() || !b->GetData() || a->GetWidth() != b->GetWidth() ||
        a->GetHeight() != b->GetHeight() || a->GetChannels() != b->GetChannels() ||
        a->GetDataType() != IMG_UINT8 || b->GetDataType() != IMG_UINT8 || !a->IsInterleaved() || !b->IsInterleaved())
        return false;
    // The same image object is trivially the same photograph.
    if (a == b) return true;
    // The samples of a row, not the padding after them.
    const size_t rowBytes = static_cast<size_t>(a->GetWidth()) * static_cast<size_t>(a->GetChannels());
    // The rows are compared one by one because each image has its own row stride: at width 4000
    // with 3 channels, 12000 bytes per row are compared whatever GetRowByte returns.
    for (int y = 0; y < a->GetHeight(); ++y)
        if (std::memcmp(a->GetData() + static_cast<size_t>(y) * a->GetRowByte(),
                        b->GetData() + static_cast<size_t>(y) * b->GetRowByte(), rowBytes) != 0)
            return false;
    return true;
}

// "images 3 & 4": the pair's places in the chain, counted from 1.
std::string PairName(SuperManager* manager, ImageFrame* a, ImageFrame* b)
{
    ImageChain* chain = manager ? manager->GetChain() : nullptr;
    auto place = [&](ImageFrame* frame) {
        // A frame that is not in the chain, or a missing chain, gives place 0, as in "images 0 &
        // 0".
        for (int i = 0; chain && i < chain->GetCount(); ++i)
            if (chain->GetFrame(i) == frame) return i + 1;
        return 0;
    };
    return "images " + std::to_string(place(a)) + " & " + std::to_string(place(b));
}

bool ExifFocalTypes(int type)
{
    // Only focal types 3 and 4 take the pair's focal ratio from the frames; any other type keeps
    // ratio 1.
    return type == 3 || type == 4;
}

void PostReport(const StitchThreadBlock* block)
{
    // An inline run posts nothing, because its caller reads the result directly.
    if (!block->threaded) return;
    EngineWindows* windows = GetEngineWindows();
    // When the post fails, the failure is only logged and the driver gets no report.
    if (!windows || !windows->PostToMainWindow(WM_CONTINUE_STITCHING))
        Logger::log("ERROR StitchTwoFramesProc: no main window to report to", 1);
}

// A pair that could not be tried: nothing of the links changes.
int FailUntried(StitchThreadBlock* block)
{
    // Result 0 and return 1, but unlike a refused pair the links are not blocked.
    block->result = 0;
    PostReport(block);
    return 1;
}

// The focal ratio of B over A for the Exif focal types, 1.0 when a frame
// lacks what it takes. With a camera-information reference the focal values
// are computed and, on the first pair, scale sA and sB.
float ExifRatio(SuperManager* manager, ImageFrame* a, ImageFrame* b, int type, bool firstPair, float& sA, float& sB)
{
    const float reference = CamInfoReferenceFocal(manager);
    // A positive reference selects the focal values computed by FramePixelFocal; otherwise the raw
    // Exif focal lengths are compared.
    if (reference > 0.0f) {
        FramePixelFocal(a);
        FramePixelFocal(b);
        const float fa = a->m_focalValue, fb = b->m_focalValue;
        if (fa > 0.0f && fb > 0.0f) {
            if (firstPair) {
                // Each scale is divided by its focal over the reference: with reference 50 and fa
                // 100, sA is halved.
                sA /= fa / reference;
                sB /= fb / reference;
            }
            return fb / fa;
        }
    } else {
        const float ea = FrameExifFocal(a), eb = FrameExifFocal(b);
        if (ea > 0.0f && eb > 0.0f) {
            // Only sB is scaled, whether or not this is the first pair: ea 24 and eb 48 give ratio
            // 2, so sB is halved.
            const float ratio = eb / ea;
            sB /= ratio;
            return ratio;
        }
    }
    // Reached when either focal value is zero or negative in the path taken.
    Logger::log("StitchTwoFramesProc: focal type %d: a frame of the pair has no focal length, ratio 1.0", 4, type);
    return 1.0f;
}

int PairBody(StitchThreadBlock* block)
{
    ImageFrame* a = block->frameA;
    ImageFrame* b = block->frameB;
    SuperManager* manager = block->manager;
    int direction = block->direction;
    // Both directions' links are needed, since both are updated on every outcome.
    Neighbor* n1 = a && b ? a->FindNeighbor(b) : nullptr;
    Neighbor* n2 = a && b ? b->FindNeighbor(a) : nullptr;
    if (!n1 || !n2 || !manager) {
        Logger::log("ERROR StitchTwoFrames: n1=NULL || n2=NULL", 1);
        return FailUntried(block);
    }
    if (!LoadFrameImage(a, true)) {
        Logger::log("ERROR StitchTwoFrames: load f1", 1);
        g_pairFailure = FrameLoadFailureText(a);
        return FailUntried(block);
    }
    if (!LoadFrameImage(b, true)) {
        Logger::log("ERROR StitchTwoFrames: load f2", 1);
        g_pairFailure = FrameLoadFailureText(b);
        return FailUntried(block);
    }
    Image* imgA = a->GetImage();
    Image* imgB = b->GetImage();
    // The duplicate check comes before the size check, so two identical tiny images are reported
    // as the same photograph.
    if (SamePhotograph(imgA, imgB)) {
        const std::string first = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), a);
        const std::string second = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), b);
        Logger::log("ERROR StitchTwoFrames: images %s and %s are the same photograph", 1, first.c_str(),
                    second.c_str());
        g_pairFailure = "Images " + first + " and " + second +
                        " are the same photograph.\nA panorama joins photographs turned between shots: take one of "
                        "them out of Pellicot.";
        return FailUntried(block);
    }
    const int wA = imgA->GetWidth(), hA = imgA->GetHeight();
    if (wA < 2 || hA < 2 || imgB->GetWidth() < 2 || imgB->GetHeight() < 2) {
        Logger::log("ERROR StitchTwoFrames: image too small", 1);
        // Its size in the file only when it was not reduced to the working size.
        ImageFrame* small = wA < 2 || hA < 2 ? a : b;
        Image* image = small->GetImage();
        // With reduction codes 2 through 5 the sizes are passed as 0.
        const bool asInFile = manager->GetReductionCode() < 2 || manager->GetReductionCode() > 5;
        g_pairFailure = TooSmallToStitchText(small->GetName() ? small->GetName() : "",
                                             asInFile ? image->GetWidth() : 0, asInFile ? image->GetHeight() : 0);
        return FailUntried(block);
    }
    IPairShareInfo* share = n1->GetPairShareInfo();
    // Overlaps come from the link's shared information at level 1; without it both are 0, so the
    // horizontal step becomes the full angle 2·ap.
    const float o1 = share ? share->GetOverlapH(1) : 0.0f;
    const float o2 = share ? share->GetOverlapV(1) : 0.0f;
    PAIR_WALIGN_RR_PRMS2 record{};

    const StitchSettings* settings = manager->GetStitchSettings();
    const float ratioA = FrameFocalRatio(a), ratioB = FrameFocalRatio(b);
    const bool correctionOn = (manager->GetFlags() & kFlagDistortionOn) != 0;
    const DistortionRecord* correction = correctionOn ? manager->GetDistortionRecord(false) : nullptr;
    // The markers are filtered before the starting parameters are set; the correction record is
    // passed only when the distortion flag is on.
    FilterPairAutoMarkers(a, b, manager->GetReductionCode(), reinterpret_cast<const float*>(correction),
                          kPairAutoMarkerMinimum, ratioA, ratioB, settings->runtimeDistortion != 0);

    float sA, sB, ratio = 1.0f;
    int r;
    float step[2];
    // Only the centre frame stitched in direction 1 starts the panorama: PanoramaInit places it at
    // zero pan, tilt and roll.
    if (a->IsCenterFrame() && direction == 1) {
        PanoramaInit(a, 0.0f, 0.0f, 0.0f);
        const int half = std::min(wA, hA) / 2;
        float ap = FL2Apperture::FL2ApperturePortrait_35mm(settings->focalLength) / 2;
        // Tangent of the half aperture over half the shorter side: a half angle of 0.5 rad over
        // 1000 pixels gives about 0.000546 per pixel.
        sA = sB = std::tan(ap) / half;
        if (ExifFocalTypes(settings->focalType)) ratio = ExifRatio(manager, a, b, settings->focalType, true, sA, sB);
        // For a landscape frame the half angle is widened from the short side to the width by
        // scaling its tangent by w/h.
        if (wA > hA) ap = std::atan(std::tan(ap) * wA / hA);
        // The horizontal step is the full horizontal angle less the overlap: ap 0.6 and o1 0.3
        // give 0.84 rad. The vertical offset is scaled by the aspect ratio.
        step[0] = 2 * ap * (1 - o1);
        step[1] = ap * o2 * hA / wA;
        FindPairRUR(a, b, step, &record.angA, &record.angB, &record.angC);
        record.rcpF1 = sA;
        record.rcpF2 = sB;
        // The first pair's scale of the panorama: 500 pixels over the frame's
        // width plus height.
        manager->SetFirstPairScale(500.0f / static_cast<float>(wA + hA));
        Logger::log("StitchTwoFramesProc: 1st pair: before Panorama", 4);
        r = Panorama(a, b, &record, ratio, 1);
        if ((r & 0xF) == 0) Logger::log("StitchTwoFramesProc: 1st pair: after Panorama: OK", 4);
    } else {
        IImgInfo* info = a->GetImgInfo();
        // Later pairs start from frame a's fitted reciprocal focal, or from 0 without image
        // information.
        sA = sB = info ? info->GetParams()->rcpFocal : 0.0f;
        if (ExifFocalTypes(settings->focalType)) {
            // The copies keep ExifRatio's own scaling out of sA and sB, so sB is divided by the
            // ratio exactly once, on the next line.
            float unusedA = sA, unusedB = sB;
            ratio = ExifRatio(manager, a, b, settings->focalType, false, unusedA, unusedB);
            sB /= ratio;
        }
        // Half of frame a's horizontal angle, from its width and its reciprocal focal.
        const float ap = std::atan(wA * sA / 2);
        step[0] = 2 * ap * (1 - o1);
        step[1] = ap * o2 * hA / wA;
        Logger::log("StitchTwoFramesProc: before FindPairRUR", 4);
        FindPairRUR(a, b, step, &record.angA, &record.angB, &record.angC);
        // Direction -1 overwrites angA and angC with opposite half turns; any direction other than
        // -1 reaches Panorama as 0.
        if (direction == -1) {
            record.angA = kPi;
            record.angC = -kPi;
        } else {
            direction = 0;
        }
        record.rcpF1 = sA;
        record.rcpF2 = sB;
        Logger::log("StitchTwoFramesProc: before Panorama", 4);
        r = Panorama(a, b, &record, ratio, direction);
        if ((r & 0xF) == 0) Logger::log("StitchTwoFramesProc: after Panorama: OK", 4);
    }

    // The low four bits of r carry the core's status; 0 means aligned.
    if ((r & 0xF) != 0) {
        g_positionsRefused = (r & 0xF) == kPanoramaGeometry;
        // A refused pair blocks both links, writes result 0, and returns 1 to an inline caller.
        n1->SetBlocked();
        n2->SetBlocked();
        block->result = 0;
        PostReport(block);
        return 1;
    }
    // On success both links are merged, unblocked and activated, and both frames are merged;
    // result 1 goes with return 0.
    for (Neighbor* link : {n1, n2}) {
        link->SetMerged();
        link->SetNotBlocked();
        link->Activate(true);
    }
    a->SetMerged();
    b->SetMerged();
    block->result = 1;
    PostReport(block);
    return 0;
}

UINT PairWorker(void* param)
{
    // Thread entry point for AfxBeginThread: it turns the untyped parameter back into the block.
    return static_cast<UINT>(StitchTwoFramesProc(static_cast<StitchThreadBlock*>(param)));
}

}  // namespace

const std::string& PairFailureText()
{
    return g_pairFailure;
}

bool PairRefusedForPositions()
{
    return g_positionsRefused;
}

std::string FrameLabel(ImageChain* chain, ImageGroup* group, IImageFrame* frame)
{
    int number = 0;
    // The tray number is taken first; the group is searched only when the frame is not in the
    // chain, and the number stays 0 when it is in neither.
    for (int i = 0; chain && i < chain->GetCount() && number == 0; ++i)
        if (chain->GetFrame(i) == frame) number = i + 1;
    for (int i = 0; group && i < group->GetNumbOfImages() && number == 0; ++i)
        if (group->GetImageFrame(i) == frame) number = i + 1;
    // Only an ImageFrame has a name; any other frame is labelled by its number alone.
    auto* known = dynamic_cast<ImageFrame*>(frame);
    const char* name = known ? known->GetName() : nullptr;
    // Only the part after the last '/' is shown, so "dir/IMG_1.JPG" at place 2 becomes "2
    // (IMG_1.JPG)".
    const char* slash = name ? std::strrchr(name, '/') : nullptr;
    char text[300];
    if (name && *name)
        std::snprintf(text, sizeof text, "%d (%s)", number, slash ? slash + 1 : name);
    else
        std::snprintf(text, sizeof text, "%d", number);
    return text;
}

bool StitchTwoFrames(ImageFrame* a, ImageFrame* b, int direction, bool threaded)
{
    StitchThreadBlock* block = GetStitchThreadBlock();
    block->threaded = threaded ? 1 : 0;
    block->frameA = a;
    block->frameB = b;
    block->direction = direction;
    block->manager = GetSuperManager();
    // Cleared before the run so that, after the report, both values describe this pair.
    g_pairFailure.clear();
    g_positionsRefused = false;
    Neighbor* n1 = a && b ? a->FindNeighbor(b) : nullptr;
    Neighbor* n2 = a && b ? b->FindNeighbor(a) : nullptr;
    // A missing link is only logged here; PairBody then fails the pair as untried.
    if (!n1 || !n2) Logger::log("ERROR StitchTwoFrames: n1=NULL || n2=NULL", 1);
    // An inline run answers true only when the procedure returns 0.
    if (!threaded) return StitchTwoFramesProc(block) == 0;

    // Empty marker sets would only stand in the way of the automatic ones.
    auto empty = [](Neighbor* link) { return !link->GetMarkers() || link->GetMarkers()->GetNumbOfMarker() == 0; };
    // Both sets are cleared only on the threaded path, and only when both are empty.
    if (n1 && n2 && empty(n1) && empty(n2)) {
        n1->SetMarkers(nullptr);
        n2->SetMarkers(nullptr);
    }
    // If the worker cannot start, FailUntried posts the report itself, so the driver still hears
    // back; false is returned either way.
    if (!AfxBeginThread(&PairWorker, block)) {
        Logger::log("ERROR StitchTwoFrames: cannot start the pair worker", 1);
        FailUntried(block);
    }
    return false;
}

int StitchTwoFramesProc(StitchThreadBlock* block)
{
    if (!block) return 1;
    // Structured exceptions are mapped to C++ exceptions so that a crash inside PairBody reaches
    // the catch below.
    CrashDump::MapSEtoCE();
    // Stays 1 when PairBody throws before assigning.
    int status = 1;
    try {
        CrashDump::RunGuarded([&] { status = PairBody(block); });
    } catch (const CrashDump& crash) {
        std::string name;
        MakeDumpName("Fendrake_st2f", name);
        CrashDump::GenerateDump(crash.Getpep(), name.c_str());
        // A crashed pair is a failed pair, which marker stitching takes up;
        // but no marker mends a pair that did not fit in memory: that run
        // stops and says why.
        if (crash.Getpep()->type == "std::bad_alloc")
            g_pairFailure = "There is not enough memory for stitching " +
                            PairName(block->manager, block->frameA, block->frameB) + ".";
        // A crash is reported like an untried pair: result 0 and the links unchanged.
        return FailUntried(block);
    }
    return status;
}

void FindPairRUR(ImageFrame* a, ImageFrame* b, const float step[2], float* r1, float* d, float* r2)
{
    // A missing frame counts as standing at tray place (0,0).
    short xa = 0, ya = 0, xb = 0, yb = 0;
    if (a) a->GetStampLocation(&xa, &ya);
    if (b) b->GetStampLocation(&xb, &yb);
    float first, second;
    // On the same row the angle follows the step vector, mirrored when a lies right of b: step
    // (0.84, 0.1) with xa < xb gives about 0.118 rad and -0.118 rad. Across rows it is ±π/2,
    // depending on which frame is higher.
    if (ya == yb) {
        first = xa < xb ? std::atan2(step[1], step[0]) : std::atan2(-step[1], -step[0]);
        second = -first;
    } else if (ya < yb) {
        first = static_cast<float>(M_PI / 2);
        second = static_cast<float>(-M_PI / 2);
    } else {
        first = static_cast<float>(-M_PI / 2);
        second = static_cast<float>(M_PI / 2);
    }
    if (r1) *r1 = first;
    if (r2) *r2 = second;
    // d is the step's length: about 0.846 for (0.84, 0.1).
    if (d) *d = std::sqrt(step[0] * step[0] + step[1] * step[1]);
}

bool SuperManager::ComputePixelFocals(int* frames, int count)
{
    ImageGroup* group = GetImageGroup(false);
    // The entries are group indices; a null group or a null array does nothing, and the result is
    // true in every case.
    for (int i = 0; group && frames && i < count; ++i) {
        if (ImageFrame* frame = group->GetImageFrame(frames[i])) FramePixelFocal(frame);
    }
    return true;
}
