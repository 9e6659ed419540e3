/*
 * Builds an image pair's automatic markers from its raw 'Fa' marker pairs. FilterPairAutoMarkers
 * picks RANSAC thresholds from the pair count and passes them through g_pruneAutoMarkers to
 * PruneAutoMarkers. That step scales and turns both sets with MakeFrameMarkers, can lens-correct
 * them, and drops pairs lying outside either image. It then filters the pairs with RansacFilter
 * and stores the result on frame a as its automatic markers for b.
 */
#include "app/matching/pair_markers.h"

#include "app/camera/image_downscale.h"
#include "app/camera/lens_correction.h"
#include "app/matching/ransac_filter.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <algorithm>
#include <cstdio>
#include <memory>

PruneAutoMarkersFn g_pruneAutoMarkers = &PruneAutoMarkers;

namespace {

// A null set counts as empty, so the comparisons below need no separate null test.
int Count(const Marker* m)
{
    return m ? m->GetNumbOfMarker() : 0;
}

}  // namespace

bool FilterPairAutoMarkers(ImageFrame* a, ImageFrame* b, uint8_t downscaleCode, const float* correction, int minCount,
                           float scaleA, float scaleB, bool loose)
{
    if (!a || !b) return false;
    Marker* rawA = nullptr;
    Marker* rawB = nullptr;
    if (!a->GetMarkerFa(b, &rawA, &rawB)) return false;
    // Loose mode demands twice the pairs, both for this count test and inside the pruning step,
    // which receives the doubled minCount.
    if (loose) minCount *= 2;
    const int n = rawA->GetNumbOfMarker();
    if (n < minCount) return false;
    float threshold2 = 7.0f;
    // Fewer pairs get a wider first threshold. For example, 30 pairs give 4, or 6 when loose, with
    // 7 as the fallback threshold (10.5 when loose). PruneAutoMarkers multiplies both thresholds
    // by the downscale scale s.
    float threshold1 = n <= 10 ? 6.0f : n <= 25 ? 5.0f : n <= 40 ? 4.0f : 3.0f;
    if (loose) {
        threshold1 *= 1.5f;
        threshold2 = 10.5f;
    }
    return g_pruneAutoMarkers(a, b, downscaleCode, correction, threshold1, threshold2, minCount, scaleA, scaleB);
}

bool PruneAutoMarkers(ImageFrame* a, ImageFrame* b, uint8_t downscaleCode, const float* correction, float threshold1,
                      float threshold2, int minCount, float scaleA, float scaleB)
{
    // False means nothing was stored: a frame is missing, a->IsAtuoStitchOk(b) already holds, the
    // raw sets are missing or unequal, or automatic sets of at least minCount equal pairs already
    // exist.
    if (!a || !b || a->IsAtuoStitchOk(b)) return false;
    Marker* rawA = nullptr;
    Marker* rawB = nullptr;
    if (!a->GetMarkerFa(b, &rawA, &rawB)) return false;
    const int n = rawA->GetNumbOfMarker();
    if (n < minCount || rawB->GetNumbOfMarker() != n) return false;
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    if (a->GetAutoMarker(b, &autoA, &autoB) && Count(autoA) >= minCount && Count(autoB) == Count(autoA))
        return false;  // already prepared
    Image* imageA = a->GetImage();
    Image* imageB = b->GetImage();
    if (!imageA || !imageB) {
        Logger::log("ERROR PruneAutoMarkers: a frame of the pair has no image", 1);
        return false;
    }

    const float s = GetDownscaleScale(downscaleCode);
    // Both sets are moved into loaded, rotated image coordinates first, because the correction and
    // the bounds test use the loaded image sizes.
    std::unique_ptr<Marker> setA(MakeFrameMarkers(rawA, a, s));
    std::unique_ptr<Marker> setB(MakeFrameMarkers(rawB, b, s));
    if (!setA || !setB) return false;
    if (correction) {
        std::unique_ptr<Marker> correctedA(
            CorrectMarkerDistortion(setA.get(), correction, imageA->GetWidth(), imageA->GetHeight(), scaleA));
        std::unique_ptr<Marker> correctedB(
            CorrectMarkerDistortion(setB.get(), correction, imageB->GetWidth(), imageB->GetHeight(), scaleB));
        // Correction must keep the two sets paired index by index; unequal counts would match the
        // wrong points.
        if (!correctedA || !correctedB || Count(correctedA.get()) != Count(correctedB.get())) {
            Logger::log("ERROR PruneAutoMarkers: the distortion correction of the markers failed", 1);
            return false;
        }
        // Corrected points can fall past an image border; such pairs leave both sets together.
        RemoveMarkersOutsideImages(correctedA.get(), correctedB.get(), imageA->GetWidth(), imageA->GetHeight(),
                                   imageB->GetWidth(), imageB->GetHeight());
        setA = std::move(correctedA);
        setB = std::move(correctedB);
    }
    // A threshold of zero or less skips RANSAC, and the scaled (and possibly corrected) sets are
    // stored as they are.
    if (threshold1 > 0.0f) {
        auto outA = std::make_unique<Marker>();
        auto outB = std::make_unique<Marker>();
        RansacFilter filter;
        if (!filter.Filter(setA.get(), setB.get(), outA.get(), outB.get(), threshold1 * s, threshold2 * s, minCount))
            return false;
        setA = std::move(outA);
        setB = std::move(outB);
    }
    // Ownership of both sets passes to frame a here. Releasing only after every check means the
    // unique_ptrs free the sets on each earlier failure.
    a->SetAutoMarker(b, setA.release(), setB.release(), true);
    return true;
}

Marker* MakeFrameMarkers(Marker* raw, ImageFrame* frame, float s)
{
    if (!raw || !frame || !frame->GetImage()) {
        Logger::log("ERROR MakeFrameMarkers: no marker set or no frame image", 1);
        return nullptr;
    }
    auto out = std::make_unique<Marker>();
    const Image* image = frame->GetImage();
    ScaleRotateMarkers(raw, out.get(), s, frame->GetImageRotationAngle(), image->GetWidth(), image->GetHeight());
    return out.release();
}

void ScaleRotateMarkers(Marker* in, Marker* out, float s, int angle, int W, int H)
{
    if (!in || !out) return;
    const int n = in->GetNumbOfMarker();
    for (int i = 0; i < n; ++i) {
        // Read through the set each time: appending to `in` itself must
        // not leave a stale array behind.
        const float x = in->GetMarker()[i].x;
        const float y = in->GetMarker()[i].y;
        switch (angle) {
        // Example for -90 with s 0.5 and H 300: raw (100, 40) becomes (20, 249). Any angle other
        // than -90, 90 and 180 is only scaled.
        case -90: out->AppendMarker(s * y, static_cast<float>(H - 1) - s * x); break;
        case 90: out->AppendMarker(static_cast<float>(W - 1) - s * y, s * x); break;
        case 180: out->AppendMarker(static_cast<float>(W - 1) - s * x, static_cast<float>(H - 1) - s * y); break;
        default: out->AppendMarker(s * x, s * y); break;
        }
    }
}

int RemoveMarkersOutsideImages(Marker* a, Marker* b, int wA, int hA, int wB, int hB)
{
    if (!a || !b) return 0;
    // Each original pair is tested once. A deletion shifts the later pairs down to index k, so k
    // only advances past a kept pair. When the counts differ, the surplus tail of the longer set
    // is left untouched.
    const int steps = std::min(a->GetNumbOfMarker(), b->GetNumbOfMarker());
    if (a->GetNumbOfMarker() != b->GetNumbOfMarker())
        Logger::log("ERROR RemoveMarkersOutsideImages: the sets hold %d and %d points", 1, a->GetNumbOfMarker(),
                    b->GetNumbOfMarker());
    int removed = 0;
    int k = 0;
    for (int step = 0; step < steps; ++step) {
        const POINT2M& pa = a->GetMarker()[k];
        const POINT2M& pb = b->GetMarker()[k];
        const bool inside = pa.x >= 0.0f && pa.x <= static_cast<float>(wA - 1) && pa.y >= 0.0f &&
                            pa.y <= static_cast<float>(hA - 1) && pb.x >= 0.0f && pb.x <= static_cast<float>(wB - 1) &&
                            pb.y >= 0.0f && pb.y <= static_cast<float>(hB - 1);
        if (inside) {
            ++k;
        } else {
            a->DeleteMarker(k);
            b->DeleteMarker(k);
            ++removed;
        }
    }
    return removed;
}
