// The matchers' own cv::GaussianBlur. OpenCV's SIFT builds its scale space
// one Gaussian blur after another on the searching thread (a third of a
// search's time at 960 x 720, the doubled image's blurs most of it); linked
// into a matcher, banded_blur.cpp defines cv::GaussianBlur, which the
// dynamic loader then binds for every caller in the program, SIFT's calls
// from libopencv_features2d included. It blurs a float image of many rows
// in bands of rows on OpenCV's threads, each band by OpenCV's own blur on a
// view of the band inside the whole image: OpenCV's filters read the rows
// around a view as its border, so each band's samples are those the blur of
// the whole image gives, bit for bit. Every other call (8-bit images, whose
// whole-image path differs from a view's; a destination sharing the
// source's memory; isolated borders; few rows) goes to OpenCV's as it is.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace bandedblur {

// OpenCV's own GaussianBlur, the one the program's stands in front of;
// throws cv::Exception when the loader cannot find it.
void OpenCvGaussianBlur(cv::InputArray src, cv::OutputArray dst, cv::Size ksize, double sigmaX, double sigmaY,
                        int borderType);

// The blurs done in bands since the program started.
int64_t BandedCount();

}  // namespace bandedblur
