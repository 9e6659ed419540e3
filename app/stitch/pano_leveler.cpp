#include "app/stitch/pano_leveler.h"

#include "core/logger.h"
#include "platform/panocore/img_info.h"
#include "platform/xformkit/transform_3d.h"
#include "platform/xformkit/transform_euler.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Single-precision constants of the leveling: a half turn, its quarter and
// 100 degrees, as the direct path has always compared them.
constexpr float kHalfTurn = 3.1415925f;
constexpr float kQuarterHalfTurn = 0.7853981f;
constexpr float kHundredDegrees = 1.7453291f;
constexpr float kStepLimit = 0.05f;  // radians per pass
constexpr int kMaxPassIndex = 50;
constexpr int kMaxHalvings = 21;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// The horizontal axes of a set that turns about the vertical by less than
// this (their scatter about their mean direction) fix only the roll: a
// hand-held camera's rolls scatter them by a degree or two. From twice
// this on they fix the whole up; in between the two are mixed.
constexpr double kAxesTurnLow = 5.0 * kDegree;
// The least allowance, against rounding and the stitch's own noise.
constexpr double kLeastAllowance = 1.0 * kDegree;
// View axes whose heights above the horizon scatter by more than this about
// their mean lie on no level circle (rows at several heights): the fit says
// nothing of such a set.
constexpr double kCircleSpread = 5.0 * kDegree;

// The leveling frame (down, right, forward) and the frames' world frame
// (right, down, forward) differ by swapping the first two axes; the swap is
// its own inverse.
int Swap(int i)
{
    return i == 0 ? 1 : (i == 1 ? 0 : 2);
}

// m (leveling frame) as a world-frame rotation.
void ToWorld(const float m[9], float out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = m[3 * Swap(i) + Swap(j)];
}

void Multiply(const float a[9], const float b[9], float out[9])
{
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(out, r, sizeof r);
}

bool AllFinite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The frame's rotation becomes (world-frame) r times its rotation, with its
// focal value unchanged.
void TurnFrame(const float r[9], ImageFrame* frame)
{
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    if (!info) return;
    if (!AllFinite(r, 9)) {
        Logger::log("ERROR PanoLeveler: non-finite rotation not applied", 1);
        return;
    }
    float rotation[9];
    info->GetRotation(rotation);
    const float focal = info->GetFocal();
    Multiply(r, rotation, rotation);
    info->SetRotation(focal, rotation);
}

// The frame's rotation becomes (leveling-frame) m times its rotation.
void RotateFrame(const float m[9], ImageFrame* frame)
{
    float world[9];
    ToWorld(m, world);
    TurnFrame(world, frame);
}

using Vec = std::array<double, 3>;

double Dot(const Vec& a, const Vec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec Cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// a scaled to unit length; false (a unchanged) when it has none.
bool Normalise(Vec& a)
{
    const double length = std::sqrt(Dot(a, a));
    if (!(length > 1e-12) || !std::isfinite(length)) return false;
    for (double& v : a) v /= length;
    return true;
}

// Eigenvalues of the symmetric matrix a in ascending order, and the unit
// eigenvectors that belong to them (cyclic Jacobi rotations).
void SymmetricEigen(const double a[3][3], double values[3], Vec vectors[3])
{
    double m[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::memcpy(m, a, sizeof m);
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
        const double diagonal = m[0][0] * m[0][0] + m[1][1] * m[1][1] + m[2][2] * m[2][2];
        if (off <= 1e-30 * diagonal || off == 0.0) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (m[p][q] == 0.0) continue;
                // The turn in the (p, q) plane that clears m[p][q].
                const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double kp = m[k][p], kq = m[k][q];
                    m[k][p] = c * kp - s * kq;
                    m[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double pk = m[p][k], qk = m[q][k];
                    m[p][k] = c * pk - s * qk;
                    m[q][k] = s * pk + c * qk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double kp = v[k][p], kq = v[k][q];
                    v[k][p] = c * kp - s * kq;
                    v[k][q] = s * kp + c * kq;
                }
            }
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int i, int j) { return m[i][i] < m[j][j]; });
    for (int i = 0; i < 3; ++i) {
        values[i] = m[order[i]][order[i]];
        vectors[i] = {v[0][order[i]], v[1][order[i]], v[2][order[i]]};
    }
}

// The shortest turn (world frame, row-major) that takes the unit vector
// `from` to the panorama's up (0, -1, 0); about `fallback` (a unit vector
// perpendicular to `from`) when the two point opposite ways.
void TurnToUp(const Vec& from, const Vec& fallback, float r[9])
{
    const Vec up{0.0, -1.0, 0.0};
    Vec axis = Cross(from, up);
    const double s = std::sqrt(Dot(axis, axis)), c = Dot(from, up);
    double angle = std::atan2(s, c);
    if (!Normalise(axis)) {
        axis = fallback;
        angle = c > 0 ? 0.0 : kPi;
    }
    // Rodrigues: cos I + sin [axis]x + (1 - cos) axis axis^T.
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double cross[3][3] = {{0, -axis[2], axis[1]}, {axis[2], 0, -axis[0]}, {-axis[1], axis[0], 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = static_cast<float>((i == j ? ca : 0.0) + sa * cross[i][j] + (1.0 - ca) * axis[i] * axis[j]);
}

// Every frame's pan, tilt and roll, to put back when the cameras overrule
// the fit.
std::vector<std::array<float, 3>> GroupAngles(ImageGroup* group)
{
    std::vector<std::array<float, 3>> angles;
    const int n = group ? group->GetNumbOfImages() : 0;
    for (int k = 0; k < n; ++k) {
        ImageFrame* frame = group->GetImageFrame(k);
        const TRANSFORM_RS* rs = frame && frame->GetImgInfo() ? frame->GetImgInfo()->GetParams() : nullptr;
        angles.push_back(rs ? std::array<float, 3>{rs->pan, rs->tilt, rs->roll} : std::array<float, 3>{});
    }
    return angles;
}

void RestoreGroupAngles(ImageGroup* group, const std::vector<std::array<float, 3>>& angles)
{
    for (size_t k = 0; k < angles.size(); ++k) {
        ImageFrame* frame = group->GetImageFrame(static_cast<int>(k));
        if (frame && frame->GetImgInfo()) RestoreFrameAngles(angles[k].data(), frame);
    }
}

// The rotation of the group's frame `index` (IImgInfo::GetRotation); false
// for a frame without a finite one.
bool FrameRotation(ImageGroup* group, int index, float r[9])
{
    ImageFrame* frame = group ? group->GetImageFrame(index) : nullptr;
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    if (!info) return false;
    info->GetRotation(r);
    return AllFinite(r, 9);
}

// How far the listed frames' view axes scatter in height about their mean
// (radians, root mean square): near 0 for a single row.
double ViewHeightSpread(ImageGroup* group, const int* list, int count)
{
    std::vector<double> heights;
    for (int k = 0; list && k < count; ++k) {
        float r[9];
        if (!FrameRotation(group, list[k], r)) continue;
        Vec view{r[2], r[5], r[8]};
        if (!Normalise(view)) continue;
        heights.push_back(std::asin(std::clamp(-view[1], -1.0, 1.0)));
    }
    if (heights.empty()) return 0.0;
    double mean = 0.0, spread = 0.0;
    for (double h : heights) mean += h / static_cast<double>(heights.size());
    for (double h : heights) spread += (h - mean) * (h - mean) / static_cast<double>(heights.size());
    return std::sqrt(spread);
}

}  // namespace

void SolveTwoByTwo(const float normal[4], const float right[2], float step[2])
{
    const float a11 = normal[0], a12 = normal[1], a21 = normal[2], a22 = normal[3];
    const float det = a11 * a22 - a12 * a21;
    const float scale = a11 * a11 + a22 * a22 + a12 * a12;
    step[0] = step[1] = 0.0f;
    // All view axes alike: no direction to turn in.
    if (!std::isfinite(det) || std::fabs(det) <= 1e-12f * scale || det == 0.0f) return;
    const float s1 = (right[0] * a22 - right[1] * a12) / det;
    const float s2 = (a11 * right[1] - a21 * right[0]) / det;
    if (!std::isfinite(s1) || !std::isfinite(s2)) return;
    step[0] = s1;
    step[1] = s2;
}

void ApplyLevelingToFrames(float angle, float pan, float tilt, const int* list, int count, ImageGroup* group)
{
    if (!list || !group) return;
    float r[9];
    CTransform3D::CalcMatrixRotZYX(-angle, tilt, -pan, r);
    for (int k = 0; k < count; ++k) RotateFrame(r, group->GetImageFrame(list[k]));
}

void RotateFrameByMatrix(const float M[9], float saved[3], ImageFrame* frame)
{
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    if (!info || !saved || !M) {
        Logger::log("ERROR RotateFrameByMatrix: no frame, matrix or saved angles", 1);
        return;
    }
    const TRANSFORM_RS* rs = info->GetParams();
    saved[0] = rs->pan;
    saved[1] = rs->tilt;
    saved[2] = rs->roll;
    RotateFrame(M, frame);
}

void RestoreFrameAngles(const float saved[3], ImageFrame* frame)
{
    IImgInfo* info = frame ? frame->GetImgInfo() : nullptr;
    if (!info || !saved) {
        Logger::log("ERROR RestoreFrameAngles: no frame or saved angles", 1);
        return;
    }
    TRANSFORM_RS* rs = info->GetParams();
    rs->pan = saved[0];
    rs->tilt = saved[1];
    rs->roll = saved[2];
}

PanoLeveler::~PanoLeveler()
{
    delete[] m_axes;
    delete[] m_list;
}

void PanoLeveler::SetMatrix(const float m[9])
{
    std::memcpy(m_matrix, m, sizeof m_matrix);
}

bool FindCamerasUp(ImageGroup* group, const int* list, int count, CamerasUp& result)
{
    std::vector<Vec> axes;
    double scatter[3][3] = {};
    Vec cameraUp{0.0, 0.0, 0.0};
    for (int k = 0; list && k < count; ++k) {
        float r[9];
        if (!FrameRotation(group, list[k], r)) continue;
        // Columns: the camera's down, right and viewing axes (the
        // interface's camera rays come ordered down, right, forward).
        Vec x{r[1], r[4], r[7]};
        if (!Normalise(x)) continue;
        axes.push_back(x);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) scatter[i][j] += x[i] * x[j];
            cameraUp[i] -= r[3 * i];
        }
    }
    if (axes.empty()) return false;
    const double n = static_cast<double>(axes.size());
    for (auto& row : scatter)
        for (double& v : row) v /= n;
    double values[3];
    Vec vectors[3];
    SymmetricEigen(scatter, values, vectors);
    // vectors[2]: the direction the horizontal axes share; vectors[0]: the
    // one most nearly perpendicular to all of them.
    const Vec& shared = vectors[2];
    Vec leaning = cameraUp;
    const double along = Dot(leaning, shared);
    for (int i = 0; i < 3; ++i) leaning[i] -= along * shared[i];
    if (!Normalise(leaning)) {
        // Cameras that lean every way: the panorama's up as it stands.
        leaning = {0.0, -1.0, 0.0};
        const double a = Dot(leaning, shared);
        for (int i = 0; i < 3; ++i) leaning[i] -= a * shared[i];
        if (!Normalise(leaning)) leaning = vectors[0];
    }
    Vec fromAxes = vectors[0];
    if (Dot(fromAxes, leaning) < 0)
        for (double& v : fromAxes) v = -v;
    // How far the horizontal axes turn about the vertical decides how much
    // of the turn about their shared direction they fix.
    const double turn = std::sqrt(std::max(values[1], 0.0));
    const double weight = std::clamp((turn - kAxesTurnLow) / kAxesTurnLow, 0.0, 1.0);
    const double angle = std::atan2(Dot(Cross(leaning, fromAxes), shared), Dot(leaning, fromAxes));
    const Vec side = Cross(shared, leaning);
    const double ca = std::cos(weight * angle), sa = std::sin(weight * angle);
    Vec up;
    for (int i = 0; i < 3; ++i) up[i] = ca * leaning[i] + sa * side[i];
    if (!Normalise(up)) return false;
    double rolls = 0.0;
    for (const Vec& x : axes) {
        const double roll = std::asin(std::clamp(Dot(x, up), -1.0, 1.0));
        rolls += roll * roll;
    }
    for (int i = 0; i < 3; ++i) result.up[i] = up[i];
    result.allowance = std::max(kLeastAllowance, 2.0 * std::sqrt(rolls / n));
    return true;
}

bool PanoLeveler::Solve(ImageGroup* group, float tolerance)
{
    m_tookCamerasUp = false;
    const std::vector<std::array<float, 3>> before = GroupAngles(group);
    const int prepared = Prepare(group);
    if (prepared < 0) return false;
    if (prepared == 0) {
        CollectAxes();
        Iterate(tolerance);
    }
    CamerasUp cameras;
    if (!FindCamerasUp(m_group, m_list, m_count, cameras)) return true;
    const double apart = std::acos(std::clamp(-cameras.up[1], -1.0, 1.0));
    const double spread = ViewHeightSpread(m_group, m_list, m_count);
    if (spread <= kCircleSpread && apart <= cameras.allowance) return true;
    // The fit leveled a circle the view axes do not lie on (a sweep that
    // is not a horizontal row, several rows): the cameras' up instead,
    // reached from where the frames stood.
    Logger::log("PanoLeveler: the fit's up lies %.1f degrees from the cameras' (%.1f allowed), its view axes %.1f "
                "degrees off one level circle; the cameras' up is taken",
                3, apart / kDegree, cameras.allowance / kDegree, spread / kDegree);
    RestoreGroupAngles(group, before);
    if (!FindCamerasUp(m_group, m_list, m_count, cameras)) return true;
    float r[9];
    const Vec up{cameras.up[0], cameras.up[1], cameras.up[2]};
    Vec across = Cross(up, Vec{0.0, 0.0, 1.0});
    if (!Normalise(across)) across = {1.0, 0.0, 0.0};
    TurnToUp(up, across, r);
    for (int k = 0; k < m_count; ++k) TurnFrame(r, group->GetImageFrame(m_list[k]));
    m_tookCamerasUp = true;
    return true;
}

int PanoLeveler::Prepare(ImageGroup* group)
{
    m_group = group;
    if (!group || group->GetNumbOfImages() <= 0) return -1;
    delete[] m_list;
    m_list = new int32_t[group->GetNumbOfImages()];
    int count = 0, pairs = 0;
    group->GetMergedImages(m_list, count, pairs);
    m_count = count;
    if (pairs < 1 || count <= 0) {
        delete[] m_list;
        m_list = nullptr;
        m_count = 0;
        return -1;
    }
    if (pairs >= 3) return 0;
    ImageFrame* a = group->GetImageFrame(m_list[0]);
    ImageFrame* b = group->GetImageFrame(m_list[count - 1]);
    if (!a || !b || !a->GetImgInfo() || !b->GetImgInfo()) return 0;
    const TRANSFORM_RS* ta = a->GetImgInfo()->GetParams();
    const TRANSFORM_RS* tb = b->GetImgInfo()->GetParams();
    const POINT2 pa{ta->pan, ta->tilt}, pb{tb->pan, tb->tilt};
    float d = 0.0f, e = 0.0f, third = 0.0f;
    CTransformEuler::Euler2UVRtoRDR(&pa, ta->roll, &pb, tb->roll, &d, &e, &third);
    if (e < 0.0f) d = d < 0.0f ? d + kHalfTurn : d - kHalfTurn;
    // Frames facing opposite ways, or too far apart: the roll between them
    // says nothing about the horizon; fit instead. The deviation comes out
    // of its decomposition never positive; its size is the angle between
    // the two view axes, so that size is what is held against 100 degrees.
    if (std::fabs(std::fabs(d) - kHalfTurn) < kQuarterHalfTurn || std::fabs(e) > kHundredDegrees) return 0;
    // Turn the panorama about A's view axis until B's axis has the vertical
    // component of A's: both frames then lie on one level circle.
    float ra[9], rb[9];
    a->GetImgInfo()->GetRotation(ra);
    b->GetImgInfo()->GetRotation(rb);
    const double u[3] = {ra[5], ra[2], ra[8]}, v[3] = {rb[5], rb[2], rb[8]};
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double cross0 = u[1] * v[2] - u[2] * v[1];
    const double k = u[0] * dot;
    const double ca = v[0] - k, sa = cross0, rhs = u[0] - k;
    const double amplitude = std::hypot(ca, sa);
    if (amplitude < 1e-9 || std::fabs(rhs) > amplitude) return 0;
    const double base = std::atan2(sa, ca), spread = std::acos(rhs / amplitude);
    const double t1 = std::remainder(base + spread, 2 * 3.14159265358979323846);
    const double t2 = std::remainder(base - spread, 2 * 3.14159265358979323846);
    const double theta = std::fabs(t1) < std::fabs(t2) ? t1 : t2;
    const double c = std::cos(theta), sn = std::sin(theta);
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double cross = 0.0;  // [u]x
            if (i == 0 && j == 1) cross = -u[2];
            if (i == 0 && j == 2) cross = u[1];
            if (i == 1 && j == 0) cross = u[2];
            if (i == 1 && j == 2) cross = -u[0];
            if (i == 2 && j == 0) cross = -u[1];
            if (i == 2 && j == 1) cross = u[0];
            r[3 * i + j] = static_cast<float>((i == j ? c : 0.0) + sn * cross + (1 - c) * u[i] * u[j]);
        }
    for (int i = 0; i < m_count; ++i) RotateFrame(r, group->GetImageFrame(m_list[i]));
    return 1;
}

void PanoLeveler::CollectAxes()
{
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m_matrix, identity, sizeof m_matrix);
    delete[] m_axes;
    m_axes = new float[static_cast<size_t>(m_count) * 3];
    for (int k = 0; k < m_count; ++k) {
        float r[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
        ImageFrame* frame = m_group ? m_group->GetImageFrame(m_list[k]) : nullptr;
        if (frame && frame->GetImgInfo()) frame->GetImgInfo()->GetRotation(r);
        // The view axis is the third column, (right, down, forward) in the
        // world frame: stored as (down, right, forward).
        m_axes[3 * k] = r[5];
        m_axes[3 * k + 1] = r[2];
        m_axes[3 * k + 2] = r[8];
    }
}

float PanoLeveler::ComputeSpread()
{
    m_normal[0] = m_normal[1] = m_normal[2] = m_normal[3] = 0.0f;
    m_right[0] = m_right[1] = 0.0f;
    if (m_count <= 0 || !m_axes) return 0.0f;
    float mean[3] = {0.0f, 0.0f, 0.0f};
    auto turned = [&](int k, float w[3]) {
        const float* v = m_axes + 3 * k;
        for (int i = 0; i < 3; ++i) w[i] = m_matrix[3 * i] * v[0] + m_matrix[3 * i + 1] * v[1] + m_matrix[3 * i + 2] * v[2];
    };
    for (int k = 0; k < m_count; ++k) {
        float w[3];
        turned(k, w);
        for (int i = 0; i < 3; ++i) mean[i] += w[i];
    }
    for (int i = 0; i < 3; ++i) mean[i] /= static_cast<float>(m_count);
    float a11 = 0.0f, a12 = 0.0f, a22 = 0.0f, b1 = 0.0f, b2 = 0.0f, spread = 0.0f;
    for (int k = 0; k < m_count; ++k) {
        float w[3];
        turned(k, w);
        const float dx = w[0] - mean[0], dy = w[1] - mean[1], dz = w[2] - mean[2];
        a11 += dz * dz;
        a12 -= dz * dy;
        a22 += dy * dy;
        b1 -= dz * dx;
        b2 += dy * dx;
        spread += dx * dx;
    }
    m_normal[0] = a11;
    m_normal[1] = a12;
    m_normal[2] = a12;
    m_normal[3] = a22;
    m_right[0] = b1;
    m_right[1] = b2;
    return spread;
}

void PanoLeveler::ApplyStep(float step[2])
{
    const float length = std::sqrt(step[0] * step[0] + step[1] * step[1]);
    if (length > kStepLimit) {
        step[0] *= kStepLimit / length;
        step[1] *= kStepLimit / length;
    }
    // The normal equations above are written for turns of the opposite
    // hand; with CalcMatrixRotZYX's right-handed turns the step that lowers
    // the spread is (s2 about the forward axis, s1 about the right axis).
    float r[9];
    CTransform3D::CalcMatrixRotZYX(step[1], step[0], 0.0f, r);
    Multiply(r, m_matrix, m_matrix);
}

void PanoLeveler::Iterate(float tolerance)
{
    float e0 = ComputeSpread();
    int n = 0;
    m_passes = 0;
    while (n <= kMaxPassIndex) {
        ++n;
        ++m_passes;
        SolveTwoByTwo(m_normal, m_right, m_step);
        std::memcpy(m_saved, m_matrix, sizeof m_saved);
        ApplyStep(m_step);
        float e1 = ComputeSpread();
        float d = e0 - e1;
        int halvings = 0;
        while (d <= 0.0f) {
            std::memcpy(m_matrix, m_saved, sizeof m_matrix);
            if (halvings == kMaxHalvings) {
                // The step never lowered the spread: dropped, and the fit ends
                // with the last accepted matrix.
                n = kMaxPassIndex + 1;
                break;
            }
            ++halvings;
            m_step[0] *= 0.5f;
            m_step[1] *= 0.5f;
            ApplyStep(m_step);
            e1 = ComputeSpread();
            d = e0 - e1;
        }
        if (d <= 0.0f) break;
        e0 = e1;
        if (d >= 0.0f && d < tolerance && n >= 5) break;
    }
    for (int k = 0; k < m_count && m_group; ++k) RotateFrame(m_matrix, m_group->GetImageFrame(m_list[k]));
}
