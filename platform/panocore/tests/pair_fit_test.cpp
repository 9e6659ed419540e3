// The pair fit on real matched points of two handheld Durlach photographs
// (half size, 640 x 480; points in pixels from the image centre, as Hollet
// returned them for the pair):
// - P1060385 and P1060384, both of the row pitched up about 40 degrees: all
//   residuals of the best rotation are 1.7-4.8 px (parallax, foreshortened
//   facades), RMS 3.3 px over the 15 pairs, yet the rotation is well
//   determined: the angle between the two viewing axes is 23.5 degrees, as in
//   the photographer's own solution of the whole set (yaw 103.4/133.3,
//   pitch 37.1/42.4 degrees).
// - P1060387 and P1060388, of the row pitched down: no rotation fits even the
//   best two thirds of the 21 pairs within 2 px; they must stay refused.
#include "platform/panocore/pair_fit.h"
#include "platform/xformkit/camera_model.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

struct PointPair {
    float ax, ay, bx, by;
};

const PointPair kUpward[] = {
    {-311.5f, 53.2f, -52.2f, 140.6f}, {-271.3f, 98.8f, -9.8f, 173.0f},  {-263.5f, 68.5f, -12.6f, 144.1f},
    {-221.5f, 111.3f, 34.4f, 174.8f}, {-189.9f, 137.1f, 68.4f, 193.1f}, {-93.7f, 139.5f, 162.3f, 175.4f},
    {-108.8f, 182.3f, 162.2f, 223.5f}, {-26.5f, 141.2f, 232.5f, 161.3f}, {-2.2f, 164.6f, 270.5f, 182.4f},
    {3.8f, 160.9f, 277.1f, 175.9f},    {84.5f, -160.5f, 244.0f, -193.5f}, {64.5f, 31.3f, 294.7f, 14.0f},
    {61.4f, 43.5f, 298.7f, 28.7f},     {121.0f, -176.3f, 279.1f, -229.1f}, {95.9f, -134.7f, 268.3f, -174.1f},
};

const PointPair kDownward[] = {
    {119.7f, 62.8f, -307.6f, 138.8f},   {120.1f, 105.2f, -299.4f, 192.1f}, {152.9f, -171.5f, -304.0f, -144.1f},
    {161.6f, 43.4f, -258.0f, 94.1f},    {159.4f, 84.8f, -252.6f, 143.0f},  {166.0f, -170.1f, -287.3f, -143.7f},
    {162.9f, 75.5f, -250.6f, 130.3f},   {194.9f, -3.1f, -228.5f, 29.2f},   {205.8f, -151.3f, -239.4f, -127.9f},
    {208.1f, 5.2f, -213.4f, 33.7f},     {237.6f, -188.2f, -213.0f, -166.3f}, {237.2f, 29.0f, -181.1f, 48.2f},
    {240.1f, 71.3f, -171.1f, 90.3f},    {248.4f, 132.4f, -153.2f, 149.4f}, {267.6f, 135.3f, -135.8f, 143.2f},
    {279.8f, 17.5f, -144.8f, 22.8f},    {277.1f, 118.3f, -130.7f, 121.9f}, {289.9f, 152.0f, -114.3f, 149.4f},
    {299.0f, 124.1f, -111.5f, 118.3f},  {307.7f, 162.3f, -98.5f, 151.1f},  {302.7f, 231.6f, -90.3f, 221.3f},
};

// The first pair of a panorama from a horizon photo up to a photo of the row
// above, up and to the left: P1060373 and P1060381 (15 pairs).
const PointPair kHorizonToUpward[] = {
    {-282.7f, -168.8f, 129.1f, 140.8f}, {-291.3f, -161.8f, 124.3f, 149.0f}, {-269.8f, -174.2f, 137.9f, 133.1f},
    {-254.6f, -105.0f, 164.3f, 197.3f}, {-232.2f, -102.7f, 185.5f, 193.5f}, {-201.6f, -196.8f, 188.3f, 94.9f},
    {-216.9f, -128.0f, 193.0f, 163.7f}, {-191.7f, -134.4f, 215.4f, 151.3f}, {-175.9f, -188.0f, 214.5f, 95.2f},
    {-169.7f, -186.9f, 220.4f, 94.3f}, {-167.0f, -142.8f, 237.6f, 136.8f}, {-146.5f, -168.9f, 250.4f, 104.8f},
    {-158.4f, -136.2f, 249.2f, 140.9f}, {-149.3f, -105.8f, 270.0f, 171.6f}, {-110.1f, -129.3f, 306.4f, 134.3f},
};

TRANSFORM_RS Pose(double panDeg, double tiltDeg, double rollDeg, double rcpFocal)
{
    TRANSFORM_RS t{};
    t.pan = static_cast<float>(panDeg * kDeg);
    t.tilt = static_cast<float>(tiltDeg * kDeg);
    t.roll = static_cast<float>(rollDeg * kDeg);
    t.rcpFocal = static_cast<float>(rcpFocal);
    return t;
}

template <size_t N>
PairFitInput Input(const PointPair (&pairs)[N], const TRANSFORM_RS& a, const TRANSFORM_RS& b, bool fitScale)
{
    PairFitInput in;
    for (const PointPair& p : pairs) {
        in.pointsA.push_back(POINT2{p.ax, p.ay});
        in.pointsB.push_back(POINT2{p.bx, p.by});
    }
    in.widthA = in.widthB = 640;
    in.heightA = in.heightB = 480;
    in.poseA = a;
    in.poseB = b;
    in.fitScale = fitScale;
    return in;
}

// World direction of a pose's viewing axis.
xformkit::Vec3 Axis(const TRANSFORM_RS& t)
{
    return xformkit::Apply(xformkit::PlacementMatrix(t.pan, t.tilt, t.roll), xformkit::Vec3{0, 0, 1});
}

double AngleDeg(const xformkit::Vec3& u, const xformkit::Vec3& v)
{
    const double dot = u.x * v.x + u.y * v.y + u.z * v.z;
    const double nu = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z), nv = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return std::acos(std::clamp(dot / (nu * nv), -1.0, 1.0)) / kDeg;
}

// A pose's placement (world ray = placement x camera ray; camera x right,
// y down, z forward) built with Eigen from turns about the camera's axes:
// roll about the viewing axis first, then the tilt down, then the pan to
// the right about the vertical.
Eigen::Matrix3d EigenPlacement(const TRANSFORM_RS& t)
{
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    return (AngleAxisd(t.pan, Vector3d::UnitY()) * AngleAxisd(-t.tilt, Vector3d::UnitX()) *
            AngleAxisd(t.roll, Vector3d::UnitZ()))
        .toRotationMatrix();
}

Eigen::Vector3d UnitRay(const POINT2& p, double rcpFocal)
{
    return Eigen::Vector3d(p.x * rcpFocal, p.y * rcpFocal, 1.0).normalized();
}

// b's placement that turns b's rays of the chosen pairs nearest onto a's
// rays in the world, in the least-squares sense (Kabsch: the rotation from
// the SVD of the rays' cross-covariance), with a's pose held: worked out
// here, apart from the fit, from the pairs alone.
Eigen::Matrix3d LeastSquaresPlacementOfB(const PairFitInput& in, const std::vector<char>& chosen)
{
    const Eigen::Matrix3d placementA = EigenPlacement(in.poseA);
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (size_t i = 0; i < in.pointsA.size(); ++i) {
        if (!chosen[i]) continue;
        const Eigen::Vector3d world = placementA * UnitRay(in.pointsA[i], in.poseA.rcpFocal);
        covariance += UnitRay(in.pointsB[i], in.poseB.rcpFocal) * world.transpose();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
    Eigen::Matrix3d proper = Eigen::Matrix3d::Identity();
    proper(2, 2) = (v * u.transpose()).determinant() < 0 ? -1.0 : 1.0;
    return v * proper * u.transpose();
}

// The turn (degrees) between a pose's placement and a placement matrix.
double TurnDeg(const TRANSFORM_RS& s, const Eigen::Matrix3d& placement)
{
    return Eigen::AngleAxisd(EigenPlacement(s).transpose() * placement).angle() / kDeg;
}

}  // namespace

// A pitched pair whose points are all a few pixels off a rotation is placed
// from its best fitting pairs, within the RMS limit, with most pairs kept,
// and where the rotation of all pairs puts it.
TEST(PairFit, UniformlyNoisyPitchedPairIsPlacedFromItsBestPairs)
{
    // a as the running panorama had placed P1060385; b from the tray's guess,
    // 40 degrees off in tilt.
    const TRANSFORM_RS a = Pose(36.8, 0.0, -82.2, 0.00209);
    const PairFitInput in = Input(kUpward, a, Pose(43.4, -40.0, -79.8, 0.00209), false);
    PairFitResult fit;
    ASSERT_EQ(FitPairRotation(in, fit), kPanoramaOk);
    EXPECT_LE(fit.rms, 2.0);
    EXPECT_GE(fit.usedCount, 10);  // at most a third of the 15 dropped
    int kept = 0;
    for (char u : fit.used) kept += u ? 1 : 0;
    EXPECT_EQ(kept, fit.usedCount);
    // The viewing axes 23.5 degrees apart, as the independent solution has it.
    EXPECT_NEAR(AngleDeg(Axis(fit.poseA), Axis(fit.poseB)), 23.5, 0.5);
    // Where the least-squares rotation of all 15 rays puts b: dropping
    // pairs does not move b far. From the pairs the fit kept, the rays'
    // rotation and the fit's (least squares in b's pixels) agree closely.
    EXPECT_LT(TurnDeg(fit.poseB, LeastSquaresPlacementOfB(in, std::vector<char>(in.pointsA.size(), 1))), 0.5);
    EXPECT_LT(TurnDeg(fit.poseB, LeastSquaresPlacementOfB(in, fit.used)), 0.1);
    // a is held.
    EXPECT_EQ(fit.poseA.pan, a.pan);
    EXPECT_EQ(fit.poseA.tilt, a.tilt);
    EXPECT_EQ(fit.poseA.roll, a.roll);
}

// Dropping the worst pairs is bounded: a pair whose points no rotation
// bears out, even without its worst third, is still refused.
TEST(PairFit, PairsNoRotationFitsStayRefused)
{
    struct Case {
        const char* name;
        PairFitInput in;
    } cases[] = {
        // The first pair of a panorama, focal scale fitted as well.
        {"downward row", Input(kDownward, Pose(0, 0, 0, 0.00143), Pose(29.5, 0, 0, 0.00143), true)},
        {"downward row, focal held", Input(kDownward, Pose(0, 0, 0, 0.002095), Pose(29.5, 0, 0, 0.002095), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairFitResult fit;
        EXPECT_EQ(FitPairRotation(c.in, fit), kPanoramaResidual);
        EXPECT_GT(fit.rms, 2.0);
        EXPECT_GE(fit.usedCount, 14);  // never below two thirds of the 21
    }
}

// The first pair starts from the tray's guess, b side by side to the right
// of a at a guessed focal length. For this pair across rows, b up and to the
// left, the search from there ended in a false minimum (RMS 232 px) and
// refused a pair whose points all agree. It is placed where its points put
// it, from the guess and from a guess near the answer alike: within the RMS
// limit, every pair kept, the viewing axes as far apart as in the
// photographer's own solution of the whole set (hugin: 54.3 degrees).
TEST(PairFit, PairAcrossRowsIsPlacedFromAFarGuess)
{
    struct Case {
        const char* name;
        TRANSFORM_RS guess;
    } cases[] = {
        {"the tray's guess, to the right", Pose(29.48, 0, 0, 1.0 / 700)},
        {"a guess up and to the left", Pose(-40, -30, 0, 1.0 / 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairFitInput in = Input(kHorizonToUpward, Pose(0, 0, 0, 1.0 / 700), c.guess, true);
        PairFitResult fit;
        ASSERT_EQ(FitPairRotation(in, fit), kPanoramaOk);
        EXPECT_LE(fit.rms, 1.0);
        EXPECT_EQ(fit.usedCount, 15);
        EXPECT_NEAR(AngleDeg(Axis(fit.poseA), Axis(fit.poseB)), 54.3, 1.0);
        // b up and to the left of a.
        EXPECT_LT(fit.poseB.pan, -0.3f);
        EXPECT_LT(fit.poseB.tilt, -0.3f);
    }
}

// Markers copied from a wrong automatic match (a façade's windows one
// period off: a set of four that agree among themselves on another turn)
// beside the seven the user placed right. No least-squares fit over all
// eleven passes, and dropping a third cannot remove the four; the turn most
// pairs agree on is fitted on those seven alone and b is placed where they
// put it.
TEST(PairFit, AMixOfTwoTurnsIsPlacedByTheTurnMostPairsAgreeOn)
{
    const double rcp = 1.0 / 480;
    const TRANSFORM_RS a = Pose(0, 0, 0, rcp), truth = Pose(30, 5, 3, rcp), shifted = Pose(33.5, 4.5, 3, rcp);
    // Where b's turn carries a's point (pixels from each image's centre).
    const auto carry = [&](const TRANSFORM_RS& b, double x, double y) {
        const xformkit::Vec3 world = xformkit::Apply(xformkit::PlacementMatrix(a.pan, a.tilt, a.roll),
                                                     xformkit::Vec3{x * rcp, y * rcp, 1.0});
        const xformkit::Vec3 c =
            xformkit::Apply(xformkit::Transpose(xformkit::PlacementMatrix(b.pan, b.tilt, b.roll)), world);
        return POINT2{static_cast<float>(c.x / (c.z * rcp)), static_cast<float>(c.y / (c.z * rcp))};
    };
    const double right[][2] = {{150, -180}, {230, -90}, {300, -20}, {180, 40}, {260, 120}, {140, 190}, {310, 200}};
    const double wrong[][2] = {{200, 60}, {240, 70}, {280, 80}, {220, 150}};
    PairFitInput in;
    in.widthA = in.widthB = 640;
    in.heightA = in.heightB = 480;
    in.poseA = a;
    in.poseB = Pose(29.5, 0, 0, rcp);  // the tray's guess
    std::vector<char> isRight;
    float jitter = 0.4f;
    for (const auto& p : right) {
        in.pointsA.push_back(POINT2{static_cast<float>(p[0]), static_cast<float>(p[1])});
        POINT2 b = carry(truth, p[0], p[1]);
        b.x += jitter, b.y -= jitter;  // a hand's placing
        jitter = -jitter;
        in.pointsB.push_back(b);
        isRight.push_back(1);
    }
    for (const auto& p : wrong) {
        in.pointsA.push_back(POINT2{static_cast<float>(p[0]), static_cast<float>(p[1])});
        in.pointsB.push_back(carry(shifted, p[0], p[1]));
        isRight.push_back(0);
    }
    PairFitResult fit;
    ASSERT_EQ(FitPairRotation(in, fit), kPanoramaOk);
    EXPECT_EQ(fit.used, isRight);
    EXPECT_EQ(fit.usedCount, 7);
    EXPECT_LE(fit.rms, 1.0);
    EXPECT_LT(TurnDeg(fit.poseB, EigenPlacement(truth)), 0.1);
}

// How far apart in tilt two frames may be placed follows their fields: a
// step between rows that leaves the frames a strip in common is placed, one
// that leaves them nothing is refused for its geometry, whatever the lens.
// Exact pairs over a's whole frame carried into b through the truth (where
// b would see them, in its frame or beyond), b's search started off the
// truth as the tray guesses it.
TEST(PairFit, TheStepBetweenRowsIsJudgedByTheFramesFields)
{
    struct Case {
        const char* name;
        double fieldAcross;  // degrees; 640 x 480 frames
        double step;         // degrees of tilt from a, 31 degrees up, down to b
        int code;
    } cases[] = {
        // 74 degrees up and down: 62 degrees apart, a sixth in common.
        {"90-degree lens, 62 degrees apart", 90, 62, kPanoramaOk},
        {"90-degree lens, 78 degrees apart", 90, 78, kPanoramaGeometry},
        // 55 degrees up and down.
        {"70-degree lens, 50 degrees apart", 70, 50, kPanoramaOk},
        {"70-degree lens, 62 degrees apart", 70, 62, kPanoramaGeometry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double rcp = std::tan(c.fieldAcross / 2 * kDeg) / 320;
        const TRANSFORM_RS a = Pose(0, -31, 0, rcp), truth = Pose(0, c.step - 31, 0, rcp);
        const xformkit::Mat3 toB = xformkit::Multiply(xformkit::Transpose(xformkit::PlacementMatrix(
                                                          truth.pan, truth.tilt, truth.roll)),
                                                      xformkit::PlacementMatrix(a.pan, a.tilt, a.roll));
        PairFitInput in;
        in.widthA = in.widthB = 640;
        in.heightA = in.heightB = 480;
        in.poseA = a;
        in.poseB = Pose(2, c.step - 35, 1, rcp);
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx) {
                const double x = (gx + 0.5) * 80 - 320, y = (gy + 0.5) * 60 - 240;
                const xformkit::Vec3 v = xformkit::Apply(toB, xformkit::Vec3{x * rcp, y * rcp, 1.0});
                if (v.z < 0.2) continue;
                in.pointsA.push_back(POINT2{static_cast<float>(x), static_cast<float>(y)});
                in.pointsB.push_back(
                    POINT2{static_cast<float>(v.x / (v.z * rcp)), static_cast<float>(v.y / (v.z * rcp))});
            }
        ASSERT_GE(in.pointsA.size(), 20u);
        PairFitResult fit;
        ASSERT_EQ(FitPairRotation(in, fit), c.code);
        // Refused or placed, the points put b where the truth has it.
        EXPECT_LT(TurnDeg(fit.poseB, EigenPlacement(truth)), 0.05);
        if (c.code == kPanoramaOk) {
            EXPECT_GT(fit.overlapV, 0.1f);
            EXPECT_LT(fit.overlapV, 0.3f);
        }
    }
}
