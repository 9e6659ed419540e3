// Where a matched point of the first image lies in the second, to a small
// fraction of a pixel. SIFT places each key on its own: two keys of one
// matched feature are some tenths of a pixel apart from the same spot of the
// scene, and on pairs that share only a strip or a corner those tenths tip
// the pair's turn, and along a chain of pairs the turns add up. Here the
// second point is moved to where the patch round the first point, carried
// over by the pair's verified turn, fits the second image best (a gain and an
// offset between the photographs allowed); the first point stays where SIFT
// put it, which is as good a spot of the scene as any.
//
// Called by the matcher programs (matcher_main.cpp) on the matches they keep,
// in pixels of the images as reduced for matching.
#pragma once

#include "platform/matchers/rotation_model.h"

#include <opencv2/core.hpp>

enum class Refinement {
    kRefined,    // `b` moved to where the patch fits
    kUnjudged,   // the patch is flat or an edge only, or lies too near a border: `b` as it was
    kMisfit,     // the patch fits nowhere within a pixel and a half of `b`: not the same spot
};

// Refines the second point `b` of a match of the first image's `a`, as the
// result says. greyA and greyB are CV_8UC1.
Refinement RefineMatch(const cv::Mat& greyA, const cv::Mat& greyB, const RotationModel& model, cv::Point2f a,
                       cv::Point2f& b);
