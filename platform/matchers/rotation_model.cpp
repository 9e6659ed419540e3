#include "platform/matchers/rotation_model.h"

#include "core/cpu_features.h"

#include <opencv2/calib3d.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kHuge = std::numeric_limits<double>::max() / 4;
// Rays within this angle of the second camera's image plane (about 84
// degrees off its axis) are not carried: their pixels would lie far outside
// any photograph.
constexpr double kMinForward = 0.1;

cv::Vec3d Unit(const cv::Vec3d& v)
{
    const double n = cv::norm(v);
    return n > 0 ? v / n : v;
}

// The rotation of rays about the axis `w` by |w| radians (Rodrigues).
cv::Matx33d Rotation(const cv::Vec3d& w)
{
    cv::Matx33d r;
    cv::Rodrigues(w, r);
    return r;
}

}  // namespace

cv::Vec3d RotationModel::UnitRayA(const cv::Point2f& p) const { return Unit(RayA(p)); }

bool RotationModel::Transfer(const cv::Point2f& a, cv::Point2f& b) const { return TransferRay(Unit(RayA(a)), b); }

bool RotationModel::TransferRay(const cv::Vec3d& unitRay, cv::Point2f& b) const
{
    const cv::Vec3d r = rotation * unitRay;
    if (r[2] < kMinForward) return false;
    b.x = static_cast<float>(centreB.x + focal * r[0] / r[2]);
    b.y = static_cast<float>(centreB.y + focal * r[1] / r[2]);
    return true;
}

double TransferError2(const RotationModel& model, const PointPair& pair)
{
    return TransferError2(model, model.UnitRayA(pair.a), pair.b);
}

double TransferError2(const RotationModel& model, const cv::Vec3d& unitRayA, const cv::Point2f& b)
{
    cv::Point2f carried;
    if (!model.TransferRay(unitRayA, carried)) return kHuge;
    const double dx = carried.x - b.x, dy = carried.y - b.y;
    return dx * dx + dy * dy;
}

void RayPairs::Add(const cv::Vec3d& unitRayA, const cv::Point2f& b)
{
    x.push_back(unitRayA[0]);
    y.push_back(unitRayA[1]);
    z.push_back(unitRayA[2]);
    bx.push_back(b.x);
    by.push_back(b.y);
}

size_t CountWithin(const RotationModel& model, const RayPairs& pairs, double limit2, char* within, bool oneByOne)
{
    if (!oneByOne && cpu::HasAvx512()) return CountWithinAvx512(model, pairs, limit2, within);
    size_t count = 0;
    for (size_t k = 0; k < pairs.Size(); ++k) {
        const cv::Vec3d ray(pairs.x[k], pairs.y[k], pairs.z[k]);
        within[k] = TransferError2(model, ray, cv::Point2f(pairs.bx[k], pairs.by[k])) < limit2;
        count += static_cast<size_t>(within[k]);
    }
    return count;
}

// As TransferRay and TransferError2 do it, eight pairs a step: the same
// operations in the same order (no fused steps), so the same bits.
__attribute__((target("avx512f,avx512vl"))) size_t CountWithinAvx512(const RotationModel& model, const RayPairs& pairs,
                                                                     double limit2, char* within)
{
    __m512d m[9];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) m[3 * i + k] = _mm512_set1_pd(model.rotation(i, k));
    const __m512d focal = _mm512_set1_pd(model.focal), cx = _mm512_set1_pd(model.centreB.x),
                  cy = _mm512_set1_pd(model.centreB.y), forward = _mm512_set1_pd(kMinForward),
                  limit = _mm512_set1_pd(limit2), zero = _mm512_setzero_pd();
    const size_t n = pairs.Size();
    size_t count = 0;
    for (size_t k = 0; k < n; k += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(n - k >= 8 ? 0xFF : (1u << (n - k)) - 1);
        const __m512d x = _mm512_maskz_loadu_pd(lanes, pairs.x.data() + k);
        const __m512d y = _mm512_maskz_loadu_pd(lanes, pairs.y.data() + k);
        const __m512d z = _mm512_maskz_loadu_pd(lanes, pairs.z.data() + k);
        // The rotation times the ray, each row summed from zero as the
        // matrix product sums it.
        __m512d r[3];
        for (int i = 0; i < 3; ++i) {
            r[i] = _mm512_add_pd(zero, _mm512_mul_pd(m[3 * i], x));
            r[i] = _mm512_add_pd(r[i], _mm512_mul_pd(m[3 * i + 1], y));
            r[i] = _mm512_add_pd(r[i], _mm512_mul_pd(m[3 * i + 2], z));
        }
        const __m512d r0 = r[0], r1 = r[1], r2 = r[2];
        // Carried unless r2 < kMinForward (a ray of no number is carried, to
        // an error of no number, which is no match).
        const __mmask8 carried = _mm512_mask_cmp_pd_mask(lanes, r2, forward, _CMP_NLT_UQ);
        // The conversions in their zero-masked form over every lane: the
        // plain form starts from an undefined vector, which GCC warns of.
        const __m256 px = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(cx, _mm512_div_pd(_mm512_mul_pd(focal, r0), r2)));
        const __m256 py = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(cy, _mm512_div_pd(_mm512_mul_pd(focal, r1), r2)));
        const __m512d dx =
            _mm512_maskz_cvtps_pd(0xFF, _mm256_sub_ps(px, _mm256_maskz_loadu_ps(lanes, pairs.bx.data() + k)));
        const __m512d dy =
            _mm512_maskz_cvtps_pd(0xFF, _mm256_sub_ps(py, _mm256_maskz_loadu_ps(lanes, pairs.by.data() + k)));
        const __m512d error = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
        const unsigned in = _mm512_mask_cmp_pd_mask(carried, error, limit, _CMP_LT_OQ);
        for (size_t j = 0; j < 8 && k + j < n; ++j) within[k + j] = static_cast<char>((in >> j) & 1u);
        count += static_cast<size_t>(__builtin_popcount(in));
    }
    return count;
}

void TransferRow(const RotationModel& model, const float* xs, float y, size_t n, float* bx, float* by,
                 unsigned char* carried, bool oneByOne)
{
    if (!oneByOne && cpu::HasAvx512()) return TransferRowAvx512(model, xs, y, n, bx, by, carried);
    for (size_t k = 0; k < n; ++k) {
        cv::Point2f b;
        carried[k] = model.Transfer(cv::Point2f(xs[k], y), b) ? 1 : 0;
        if (carried[k]) bx[k] = b.x, by[k] = b.y;
    }
}

// As Transfer does it, eight pixels a step: the ray, its length summed from
// zero and the ray scaled by the length's reciprocal (as Unit and OpenCV's
// norm and division do it), then TransferRay's steps as CountWithinAvx512
// takes them; the same operations in the same order, so the same bits.
__attribute__((target("avx512f,avx512vl"))) void TransferRowAvx512(const RotationModel& model, const float* xs,
                                                                   float y, size_t n, float* bx, float* by,
                                                                   unsigned char* carried)
{
    __m512d m[9];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) m[3 * i + k] = _mm512_set1_pd(model.rotation(i, k));
    const __m512d focal = _mm512_set1_pd(model.focal), cx = _mm512_set1_pd(model.centreB.x),
                  cy = _mm512_set1_pd(model.centreB.y), forward = _mm512_set1_pd(kMinForward),
                  zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), centreX = _mm512_set1_pd(model.centreA.x);
    const __m512d rayY = _mm512_set1_pd(static_cast<double>(y) - model.centreA.y);
    for (size_t k = 0; k < n; k += 8) {
        const __mmask8 lanes = static_cast<__mmask8>(n - k >= 8 ? 0xFF : (1u << (n - k)) - 1);
        __m512d x = _mm512_sub_pd(_mm512_maskz_cvtps_pd(0xFF, _mm256_maskz_loadu_ps(lanes, xs + k)), centreX);
        __m512d yy = rayY, z = focal;
        __m512d length = _mm512_add_pd(zero, _mm512_mul_pd(x, x));
        length = _mm512_add_pd(length, _mm512_mul_pd(yy, yy));
        // The zero-masked form over every lane, as for the conversions below.
        length = _mm512_maskz_sqrt_pd(0xFF, _mm512_add_pd(length, _mm512_mul_pd(z, z)));
        // A ray of no length stays as it is.
        const __mmask8 scaled = _mm512_cmp_pd_mask(length, zero, _CMP_GT_OQ);
        const __m512d inverse = _mm512_div_pd(one, length);
        x = _mm512_mask_mul_pd(x, scaled, x, inverse);
        yy = _mm512_mask_mul_pd(yy, scaled, yy, inverse);
        z = _mm512_mask_mul_pd(z, scaled, z, inverse);
        __m512d r[3];
        for (int i = 0; i < 3; ++i) {
            r[i] = _mm512_add_pd(zero, _mm512_mul_pd(m[3 * i], x));
            r[i] = _mm512_add_pd(r[i], _mm512_mul_pd(m[3 * i + 1], yy));
            r[i] = _mm512_add_pd(r[i], _mm512_mul_pd(m[3 * i + 2], z));
        }
        const __mmask8 in = _mm512_mask_cmp_pd_mask(lanes, r[2], forward, _CMP_NLT_UQ);
        const __m512d qx = _mm512_add_pd(cx, _mm512_div_pd(_mm512_mul_pd(focal, r[0]), r[2]));
        const __m512d qy = _mm512_add_pd(cy, _mm512_div_pd(_mm512_mul_pd(focal, r[1]), r[2]));
        const __m256 px = _mm512_maskz_cvtpd_ps(0xFF, qx), py = _mm512_maskz_cvtpd_ps(0xFF, qy);
        _mm256_mask_storeu_ps(bx + k, in, px);
        _mm256_mask_storeu_ps(by + k, in, py);
        for (size_t j = 0; j < 8 && k + j < n; ++j) carried[k + j] = static_cast<unsigned char>((in >> j) & 1u);
    }
}

bool RotationFromTwoPairs(const PointPair& p, const PointPair& q, double angleTolerance, RotationModel& model)
{
    const cv::Vec3d a1 = Unit(model.RayA(p.a)), a2 = Unit(model.RayA(q.a));
    const cv::Vec3d b1 = Unit(model.RayB(p.b)), b2 = Unit(model.RayB(q.b));
    const double angleA = std::acos(std::clamp(a1.dot(a2), -1.0, 1.0));
    const double angleB = std::acos(std::clamp(b1.dot(b2), -1.0, 1.0));
    if (std::abs(angleA - angleB) > angleTolerance) return false;
    // Each image's frame: the bisector of its two rays, their normal, and
    // the third axis; the rotation takes one frame onto the other.
    const cv::Vec3d na = a1.cross(a2), nb = b1.cross(b2);
    if (cv::norm(na) < 1e-9 || cv::norm(nb) < 1e-9) return false;
    const cv::Vec3d ma = Unit(a1 + a2), mb = Unit(b1 + b2);
    const cv::Vec3d ua = Unit(na), ub = Unit(nb);
    const cv::Vec3d va = ma.cross(ua), vb = mb.cross(ub);
    const cv::Matx33d fa(ma[0], ua[0], va[0], ma[1], ua[1], va[1], ma[2], ua[2], va[2]);
    const cv::Matx33d fb(mb[0], ub[0], vb[0], mb[1], ub[1], vb[1], mb[2], ub[2], vb[2]);
    model.rotation = fb * fa.t();
    return true;
}

bool RefineRotation(const std::vector<PointPair>& pairs, bool fitFocal, RotationModel& model)
{
    const int unknowns = fitFocal ? 4 : 3;
    if (static_cast<int>(pairs.size()) < (fitFocal ? 3 : 2)) return false;
    // Parameters: a small rotation applied after the current one, and the
    // logarithm of a focal-length factor.
    const auto evaluate = [&](const cv::Vec4d& step, std::vector<double>* residuals) {
        RotationModel trial = model;
        trial.rotation = Rotation(cv::Vec3d(step[0], step[1], step[2])) * model.rotation;
        trial.focal = model.focal * std::exp(step[3]);
        double sum = 0;
        if (residuals) residuals->clear();
        for (const PointPair& pair : pairs) {
            cv::Point2f b;
            if (!trial.Transfer(pair.a, b)) return kHuge;
            const double dx = b.x - pair.b.x, dy = b.y - pair.b.y;
            sum += dx * dx + dy * dy;
            if (residuals) {
                residuals->push_back(dx);
                residuals->push_back(dy);
            }
        }
        return sum;
    };
    std::vector<double> r0, r1;
    double cost = evaluate(cv::Vec4d::all(0), &r0);
    if (cost >= kHuge) return false;
    double damping = 1e-3;
    for (int iteration = 0; iteration < 20; ++iteration) {
        // Forward-difference Jacobian: four unknowns, cheap to evaluate.
        cv::Mat j(static_cast<int>(r0.size()), unknowns, CV_64F);
        for (int k = 0; k < unknowns; ++k) {
            cv::Vec4d h = cv::Vec4d::all(0);
            h[k] = 1e-6;
            if (evaluate(h, &r1) >= kHuge) return false;
            for (size_t i = 0; i < r0.size(); ++i) j.at<double>(static_cast<int>(i), k) = (r1[i] - r0[i]) / 1e-6;
        }
        const cv::Mat r(static_cast<int>(r0.size()), 1, CV_64F, r0.data());
        const cv::Mat jtj = j.t() * j, jtr = j.t() * r;
        bool improved = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            cv::Mat a = jtj.clone();
            for (int k = 0; k < unknowns; ++k) a.at<double>(k, k) *= 1.0 + damping;
            cv::Mat delta;
            if (!cv::solve(a, -jtr, delta, cv::DECOMP_CHOLESKY)) {
                damping *= 10;
                continue;
            }
            cv::Vec4d step = cv::Vec4d::all(0);
            for (int k = 0; k < unknowns; ++k) step[k] = delta.at<double>(k);
            const double next = evaluate(step, nullptr);
            if (next < cost) {
                model.rotation = Rotation(cv::Vec3d(step[0], step[1], step[2])) * model.rotation;
                model.focal *= std::exp(step[3]);
                const bool converged = cost - next < 1e-9 * (1.0 + cost);
                cost = evaluate(cv::Vec4d::all(0), &r0);
                damping = std::max(damping / 10, 1e-9);
                improved = true;
                if (converged) return true;
            } else {
                damping *= 10;
            }
        }
        if (!improved) break;
    }
    return true;
}

bool HoldsAtFocal(const std::vector<PointPair>& pairs, double focal, double tolerance, RotationModel& model)
{
    model.focal = focal;
    if (!RefineRotation(pairs, false, model)) return false;
    size_t within = 0;
    for (const PointPair& pair : pairs) within += TransferError2(model, pair) < tolerance * tolerance;
    return 5 * within >= 4 * pairs.size();
}
