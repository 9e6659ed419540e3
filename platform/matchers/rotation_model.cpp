#include "platform/matchers/rotation_model.h"

#include <opencv2/calib3d.hpp>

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
