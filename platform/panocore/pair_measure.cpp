/*
 * Measures pairs of intensities that two placed images show at the same directions, one pair for
 * each cell centre of a grid over image a. Each centre becomes a camera ray of a, is turned into
 * b's camera through both placements, and is projected with b's pinhole. Where a 20 x 20 box
 * around each point fits inside its image and no sample has a zero first value, the channel means
 * of a's box and then of b's box are appended as one six-float entry. Usable checks the inputs
 * once, BoxAt turns each point into a box corner, and BoxMeans averages the box.
 */
#include "platform/panocore/pair_measure.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "platform/panocore/make_vantor.h"
#include "platform/xformkit/camera_model.h"

#include <cmath>

using namespace xformkit;

namespace {

// Box side in samples; Usable requires both image sides to be at least this long, so that at least
// one box can fit.
constexpr int kBox = 20;

bool Usable(const Image* img, const TRANSFORM_RS* t)
{
    return img && img->GetData() && img->GetDataType() == IMG_UINT8 && img->IsInterleaved() &&
           (img->GetChannels() == 1 || img->GetChannels() == 3) && img->GetWidth() >= kBox &&
           img->GetHeight() >= kBox && t && t->rcpFocal > 0 && std::isfinite(t->rcpFocal) && std::isfinite(t->pan) &&
           std::isfinite(t->tilt) && std::isfinite(t->roll);
}

// Means of the box whose top-left sample is (x0, y0); false when a sample
// has a first value of 0 (no data).
bool BoxMeans(const Image* img, int x0, int y0, float means[3])
{
    const int c = img->GetChannels();
    double sum[3] = {0, 0, 0};
    for (int y = y0; y < y0 + kBox; ++y) {
        const uint8_t* p = img->GetData() + static_cast<size_t>(y) * img->GetRowByte() + static_cast<size_t>(x0) * c;
        for (int x = 0; x < kBox; ++x, p += c) {
            if (p[0] == 0) return false;
            // For a one-channel image every k reads p[0], so its single mean is stored in all
            // three slots.
            for (int k = 0; k < 3; ++k) sum[k] += p[k < c ? k : 0];
        }
    }
    for (int k = 0; k < 3; ++k) means[k] = static_cast<float>(sum[k] / (kBox * kBox));
    return true;
}

// The box about (x, y) inside the image: its top-left corner.
bool BoxAt(const Image* img, double x, double y, int& x0, int& y0)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // The point is rounded to the nearest sample, then the corner steps back half a box: x = 37.4
    // gives x0 = 27, so the box covers columns 27 to 46.
    x0 = static_cast<int>(std::lround(x)) - kBox / 2;
    y0 = static_cast<int>(std::lround(y)) - kBox / 2;
    return x0 >= 0 && y0 >= 0 && x0 + kBox <= img->GetWidth() && y0 + kBox <= img->GetHeight();
}

}  // namespace

int MeasurePairIntensities(const Image* a, const TRANSFORM_RS* ta, const Image* b, const TRANSFORM_RS* tb,
                           std::vector<float>& entries, int grid)
{
    if (!Usable(a, ta) || !Usable(b, tb) || grid < 1) {
        Logger::log("ERROR MeasurePairIntensities: unusable image or placement", 1);
        return 0;
    }
    double cxa, cya, cxb, cyb;
    PlacementCentre(ta, a->GetWidth(), a->GetHeight(), cxa, cya);
    PlacementCentre(tb, b->GetWidth(), b->GetHeight(), cxb, cyb);
    // The rotation takes a's camera rays to the world with a's placement, then into b's camera
    // with the transpose of b's placement, which inverts that rotation.
    const Mat3 aToB = Multiply(Transpose(PlacementMatrix(tb->pan, tb->tilt, tb->roll)),
                               PlacementMatrix(ta->pan, ta->tilt, ta->roll));
    int count = 0;
    for (int j = 0; j < grid; ++j) {
        for (int i = 0; i < grid; ++i) {
            const double xa = (i + 0.5) * a->GetWidth() / grid, ya = (j + 0.5) * a->GetHeight() / grid;
            const Vec3 cam = Apply(aToB, Vec3{(xa - cxa) * ta->rcpFocal, (ya - cya) * ta->rcpFocal, 1.0});
            // Rays at or behind b's image plane have no projection; the negated comparison also
            // skips a NaN z.
            if (!(cam.z > 1e-9)) continue;
            const double xb = cam.x / (cam.z * tb->rcpFocal) + cxb, yb = cam.y / (cam.z * tb->rcpFocal) + cyb;
            int ax, ay, bx, by;
            if (!BoxAt(a, xa, ya, ax, ay) || !BoxAt(b, xb, yb, bx, by)) continue;
            float ma[3], mb[3];
            if (!BoxMeans(a, ax, ay, ma) || !BoxMeans(b, bx, by, mb)) continue;
            entries.insert(entries.end(), {ma[0], ma[1], ma[2], mb[0], mb[1], mb[2]});
            ++count;
        }
    }
    return count;
}
