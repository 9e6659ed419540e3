// SIFT's search of one grey image as the matcher programs run it: the usual
// contrast threshold first, and lower ones for a photograph that gives few
// features there; or one search at a given threshold. Called for each image
// the matchers read (matcher_main.cpp) and for the turned views of a pair
// searched again (turned_views.h).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <vector>

// Scale levels per octave of the search (what a search holds depends on it).
constexpr int kOctaveLayers = 3;
// The least contrast threshold a photograph of few features is searched at.
constexpr double kLeastContrastThreshold = 0.01;

// Keys in pixels of `grey` (CV_8UC1) and their descriptors (CV_32F, a row a
// key); a non-empty `mask` (CV_8UC1) keeps keys to its nonzero pixels.
// `stopping` ends the search early between thresholds. `onSearched` (may be
// empty) hears each threshold tried and the keys it gave.
void SearchFeatures(const cv::Mat& grey, const cv::Mat& mask, std::vector<cv::KeyPoint>& keys, cv::Mat& descriptors,
                    const std::function<bool()>& stopping,
                    const std::function<void(double threshold, size_t keys)>& onSearched = {});

// One search at the contrast threshold `threshold` alone, keys and
// descriptors as above: the `most` keys of the strongest contrast, of
// the whole image (the mask applies after them).
void SearchFeaturesAt(double threshold, int most, const cv::Mat& grey, const cv::Mat& mask,
                      std::vector<cv::KeyPoint>& keys, cv::Mat& descriptors);

// One search at the contrast threshold `threshold` (the least one unless
// said) whose keys spread over the whole image: of every key found, the `perCell` of the strongest contrast
// in each cell of a grid of `columns` x `rows` cells, and their descriptors
// (keys and descriptors as above). The usual search keeps the strongest
// keys of the whole image, which crowd where the contrast is (trees,
// façades) and leave a strip of sand, pavement or sky at an image's edge
// bare: there its neighbour's keys find no partner at all.
void SearchSpreadFeatures(const cv::Mat& grey, int columns, int rows, int perCell, std::vector<cv::KeyPoint>& keys,
                          cv::Mat& descriptors, double threshold = kLeastContrastThreshold);

// What SIFT holds while it searches an image of w x h pixels: it doubles the
// image first, and its first octave keeps kOctaveLayers + 3 blurred and
// kOctaveLayers + 2 difference images in float; the later octaves add a
// third. About 72 MB for a 640 x 480 image.
size_t SiftWorkingBytes(int w, int h);
