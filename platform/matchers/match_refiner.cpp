#include "platform/matchers/match_refiner.h"

#include <array>
#include <cmath>

namespace {

// The patch: 11 x 11 samples round the first point, one pixel apart.
constexpr int kHalf = 5;
constexpr int kSide = 2 * kHalf + 1;
constexpr int kSamples = kSide * kSide;
// How far the second point may move: SIFT's two keys of one feature lie
// within a pixel of each other; a fit further off found another spot.
constexpr double kMostShift = 1.5;
// The normalised correlation the carried patch must reach where it fits.
constexpr double kLeastFit = 0.9;
// The patch's weakest gradient direction, in squared grey levels per pixel
// averaged over the patch: below it the patch is flat or an edge that the
// point could slide along.
constexpr double kLeastTexture = 2.0;
constexpr int kMostSteps = 12;
// A step this small (pixels) ends the fit.
constexpr double kSettled = 0.005;

// Bilinear sample of an 8-bit grey image at (x, y), pixel centres on whole
// numbers; the caller keeps (x, y) a pixel inside the image.
double Sample(const cv::Mat& g, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const unsigned char* r0 = g.ptr<unsigned char>(y0) + x0;
    const unsigned char* r1 = g.ptr<unsigned char>(y0 + 1) + x0;
    return (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
}

// Whether every sample within `reach` of (x, y), with its gradient's
// neighbours, lies inside the image.
bool Inside(const cv::Mat& g, double x, double y, double reach)
{
    const double m = reach + 2;
    return x >= m && y >= m && x <= g.cols - 1 - m && y <= g.rows - 1 - m;
}

// The patch's offsets carried into the second image: the turn's transfer
// linearised at the first point (its 2 x 2 derivative), so that a patch of
// a tilted or rolled neighbour is sampled as the first image saw it.
struct Carry {
    double m[4] = {1, 0, 0, 1};
    cv::Point2d Apply(int dx, int dy) const { return {m[0] * dx + m[1] * dy, m[2] * dx + m[3] * dy}; }
    // How far the patch, with the rim of one sample its gradients take,
    // reaches from its centre in the second image.
    double Reach() const { return (kHalf + 1) * (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2]) + std::fabs(m[3])); }
};

bool MakeCarry(const RotationModel& model, cv::Point2f a, Carry& carry)
{
    cv::Point2f xp, xm, yp, ym;
    if (!model.Transfer({a.x + 1, a.y}, xp) || !model.Transfer({a.x - 1, a.y}, xm) ||
        !model.Transfer({a.x, a.y + 1}, yp) || !model.Transfer({a.x, a.y - 1}, ym))
        return false;
    carry.m[0] = (xp.x - xm.x) / 2.0;
    carry.m[1] = (yp.x - ym.x) / 2.0;
    carry.m[2] = (xp.y - xm.y) / 2.0;
    carry.m[3] = (yp.y - ym.y) / 2.0;
    // A neighbour seen at a very different scale or sheared far is no case
    // for a small patch.
    const double det = carry.m[0] * carry.m[3] - carry.m[1] * carry.m[2];
    return det > 0.25 && det < 4.0;
}

// The patch's weakest gradient direction (the structure tensor's smaller
// eigenvalue), per sample.
double Texture(const cv::Mat& g, cv::Point2f a)
{
    double xx = 0, xy = 0, yy = 0;
    for (int dy = -kHalf; dy <= kHalf; ++dy)
        for (int dx = -kHalf; dx <= kHalf; ++dx) {
            const double x = a.x + dx, y = a.y + dy;
            const double gx = (Sample(g, x + 1, y) - Sample(g, x - 1, y)) / 2;
            const double gy = (Sample(g, x, y + 1) - Sample(g, x, y - 1)) / 2;
            xx += gx * gx, xy += gx * gy, yy += gy * gy;
        }
    const double half = (xx + yy) / 2, d = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
    return (half - d) / kSamples;
}

using Patch = std::array<double, kSamples>;

// The second image's patch carried to (cx, cy), sample for sample as the
// first's.
void CarriedPatch(const cv::Mat& g, const Carry& carry, double cx, double cy, Patch& out)
{
    for (int dy = -kHalf, k = 0; dy <= kHalf; ++dy)
        for (int dx = -kHalf; dx <= kHalf; ++dx, ++k) {
            const cv::Point2d u = carry.Apply(dx, dy);
            out[static_cast<size_t>(k)] = Sample(g, cx + u.x, cy + u.y);
        }
}

// Normalised correlation of two patches.
double Correlation(const Patch& t, const Patch& s)
{
    double mt = 0, ms = 0;
    for (int k = 0; k < kSamples; ++k) mt += t[k], ms += s[k];
    mt /= kSamples, ms /= kSamples;
    double ts = 0, tt = 0, ss = 0;
    for (int k = 0; k < kSamples; ++k) {
        const double u = t[k] - mt, v = s[k] - ms;
        ts += u * v, tt += u * u, ss += v * v;
    }
    return tt > 0 && ss > 0 ? ts / std::sqrt(tt * ss) : 0;
}

}  // namespace

Refinement RefineMatch(const cv::Mat& greyA, const cv::Mat& greyB, const RotationModel& model, cv::Point2f a,
                       cv::Point2f& b)
{
    if (greyA.empty() || greyB.empty() || greyA.type() != CV_8UC1 || greyB.type() != CV_8UC1)
        return Refinement::kUnjudged;
    Carry carry;
    if (!Inside(greyA, a.x, a.y, kHalf) || !MakeCarry(model, a, carry)) return Refinement::kUnjudged;
    const double reach = carry.Reach() + 2 * kMostShift;
    if (!Inside(greyB, b.x, b.y, reach) || Texture(greyA, a) < kLeastTexture) return Refinement::kUnjudged;

    Patch t{}, s{};
    for (int dy = -kHalf, k = 0; dy <= kHalf; ++dy)
        for (int dx = -kHalf; dx <= kHalf; ++dx, ++k) t[k] = Sample(greyA, a.x + dx, a.y + dy);

    // Gauss-Newton on the second point (cx, cy) and a gain and offset
    // between the photographs: the carried patch of the second image, times
    // the gain plus the offset, against the first's.
    double cx = b.x, cy = b.y;
    // The gain and offset start where the two patches' means and spreads
    // meet, so that the first steps move the point, not the exposure.
    double gain = 1, offset = 0;
    {
        CarriedPatch(greyB, carry, cx, cy, s);
        double mt = 0, tt = 0, ms = 0, ss = 0;
        for (int k = 0; k < kSamples; ++k) mt += t[k], tt += t[k] * t[k], ms += s[k], ss += s[k] * s[k];
        mt /= kSamples, ms /= kSamples;
        const double st = tt / kSamples - mt * mt, sv = ss / kSamples - ms * ms;
        if (st > 0 && sv > 0) gain = std::sqrt(st / sv);
        offset = mt - gain * ms;
    }
    // Each step samples the carried patch with a rim of one more sample, the
    // gradients taken along the patch's axes and turned back into the second
    // image's (the carry's inverse transposed).
    constexpr int kRim = kHalf + 1, kGrid = 2 * kRim + 1;
    std::array<double, kGrid * kGrid> grid{};
    const double det = carry.m[0] * carry.m[3] - carry.m[1] * carry.m[2];
    for (int step = 0; step < kMostSteps; ++step) {
        for (int dy = -kRim, k = 0; dy <= kRim; ++dy)
            for (int dx = -kRim; dx <= kRim; ++dx, ++k) {
                const cv::Point2d u = carry.Apply(dx, dy);
                grid[static_cast<size_t>(k)] = Sample(greyB, cx + u.x, cy + u.y);
            }
        double h[4][4] = {}, g[4] = {};
        for (int dy = -kHalf, k = 0; dy <= kHalf; ++dy)
            for (int dx = -kHalf; dx <= kHalf; ++dx, ++k) {
                const size_t at = static_cast<size_t>((dy + kRim) * kGrid + dx + kRim);
                const double v = grid[at];
                const double ux = (grid[at + 1] - grid[at - 1]) / 2, uy = (grid[at + kGrid] - grid[at - kGrid]) / 2;
                const double gx = (carry.m[3] * ux - carry.m[2] * uy) / det;
                const double gy = (carry.m[0] * uy - carry.m[1] * ux) / det;
                const double jac[4] = {gain * gx, gain * gy, v, 1};
                const double r = gain * v + offset - t[static_cast<size_t>(k)];
                for (int i = 0; i < 4; ++i) {
                    g[i] += jac[i] * r;
                    for (int j = i; j < 4; ++j) h[i][j] += jac[i] * jac[j];
                }
            }
        cv::Matx44d hm;
        cv::Vec4d gv;
        for (int i = 0; i < 4; ++i) {
            gv[i] = g[i];
            for (int j = 0; j < 4; ++j) hm(i, j) = j >= i ? h[i][j] : h[j][i];
        }
        cv::Vec4d d;
        if (!cv::solve(hm, gv, d, cv::DECOMP_CHOLESKY)) return Refinement::kUnjudged;
        cx -= d[0], cy -= d[1], gain -= d[2], offset -= d[3];
        // On the way the point may stray a little further than it may end.
        if (std::hypot(cx - b.x, cy - b.y) > 2 * kMostShift || gain <= 0) return Refinement::kMisfit;
        if (std::hypot(d[0], d[1]) < kSettled) break;
    }

    CarriedPatch(greyB, carry, cx, cy, s);
    if (std::hypot(cx - b.x, cy - b.y) > kMostShift || Correlation(t, s) < kLeastFit) return Refinement::kMisfit;
    b = {static_cast<float>(cx), static_cast<float>(cy)};
    return Refinement::kRefined;
}
