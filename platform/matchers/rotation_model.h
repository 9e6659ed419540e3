// The matchers' model of two photographs taken by one camera turned about its
// centre: a pixel of the first maps into the second by x_b ~ K R K^-1 x_a,
// where K holds one focal length (pixels of the images as matched) and puts
// the principal point at each image's centre. The pair verifier
// (pair_verifier.h) seeds it from single matches and refines it on many.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

struct RotationModel {
    cv::Matx33d rotation = cv::Matx33d::eye();  // rays of the first image into the second's camera frame
    double focal = 1.0;                          // pixels
    cv::Point2d centreA, centreB;                // image centres, pixels from the top-left corner

    // The ray of a pixel of the first image (not normalised).
    cv::Vec3d RayA(const cv::Point2f& p) const { return {p.x - centreA.x, p.y - centreA.y, focal}; }
    cv::Vec3d RayB(const cv::Point2f& p) const { return {p.x - centreB.x, p.y - centreB.y, focal}; }
    // Where a pixel of the first image lands in the second; false when its
    // ray points behind the second camera or nearly across it.
    bool Transfer(const cv::Point2f& a, cv::Point2f& b) const;
    // The same for a pixel given by its unit ray (UnitRayA of the pixel):
    // rays of many models with one focal length and centre computed once.
    bool TransferRay(const cv::Vec3d& unitRay, cv::Point2f& b) const;
    cv::Vec3d UnitRayA(const cv::Point2f& p) const;
};

struct PointPair {
    cv::Point2f a, b;
};

// The rotation that carries the first image's rays of two pairs onto the
// second's, balanced between the two: false when the rays of either image
// coincide or the angles between them differ by more than `angleTolerance`
// radians (the pairs cannot both hold at this focal length).
bool RotationFromTwoPairs(const PointPair& p, const PointPair& q, double angleTolerance, RotationModel& model);

// Least-squares refinement of the rotation (and, with `fitFocal`, of the
// focal length) to the transfer error of the given pairs, by Gauss-Newton
// steps with a damping that only accepts steps that lower the error. False
// when the pairs are too few (two, three with the focal length) or the
// model leaves the pairs behind the camera.
bool RefineRotation(const std::vector<PointPair>& pairs, bool fitFocal, RotationModel& model);

// Whether the pairs hold on a turn at the focal length `focal`: `model`
// refitted there (its rotation only), with four in five of the pairs within
// `tolerance` pixels of it. A turn of few matches on a narrow strip tells
// the turn far better than the focal length, which it may set a tenth or a
// half off; its matches still lie on the turn at the true focal length. A
// look-alike's do not: they agree only at the focal length they needed.
bool HoldsAtFocal(const std::vector<PointPair>& pairs, double focal, double tolerance, RotationModel& model);

// Squared transfer error of one pair in pixels of the second image; a huge
// value when the pair cannot be carried.
double TransferError2(const RotationModel& model, const PointPair& pair);
// The same with the first pixel given by its unit ray.
double TransferError2(const RotationModel& model, const cv::Vec3d& unitRayA, const cv::Point2f& b);

// Pairs given by the first pixel's unit ray, coordinates side by side: the
// seeds of a pair's turns, on which every turn tried is counted.
struct RayPairs {
    std::vector<double> x, y, z;  // UnitRayA of the first pixels
    std::vector<float> bx, by;    // the second pixels
    size_t Size() const { return x.size(); }
    void Add(const cv::Vec3d& unitRayA, const cv::Point2f& b);
};

// Whether each pair's transfer error is below `limit2`, as
// TransferError2(model, ray, b) < limit2 answers it: 1 or 0 in `within`
// (Size() of them), and how many. Eight pairs at a time with AVX-512 unless
// `oneByOne`; the answers are the same to the bit.
size_t CountWithin(const RotationModel& model, const RayPairs& pairs, double limit2, char* within,
                   bool oneByOne = false);

// The eight-at-a-time loop; AVX-512 (with VL) only.
size_t CountWithinAvx512(const RotationModel& model, const RayPairs& pairs, double limit2, char* within);

// Where the pixels (xs[k], y) of the first image land in the second, k < n,
// as Transfer answers each: `carried[k]` 1 or 0, and where 1, the pixel
// landed on in bx[k], by[k] (left as they were where 0). Eight pixels at a
// time with AVX-512 unless `oneByOne`; the answers are the same to the bit.
// For the pixels of a whole image row by row, where one at a time would
// cost most of the check that compares the two photographs.
void TransferRow(const RotationModel& model, const float* xs, float y, size_t n, float* bx, float* by,
                 unsigned char* carried, bool oneByOne = false);

// The eight-at-a-time loop; AVX-512 (with VL) only.
void TransferRowAvx512(const RotationModel& model, const float* xs, float y, size_t n, float* bx, float* by,
                       unsigned char* carried);
