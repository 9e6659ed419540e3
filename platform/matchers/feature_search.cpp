#include "platform/matchers/feature_search.h"

#include <opencv2/features2d.hpp>

namespace {

// Features per image: enough for 200 spread pairs, few enough for speed.
constexpr int kMaxFeatures = 3000;
// SIFT's usual contrast threshold: 0.02 gave twice the features and twice
// the matching time for no more pairs kept downstream on the horizon series.
constexpr double kContrastThreshold = 0.04;
// Fewer features than this at the usual contrast threshold: the image is
// searched again at half the threshold, down to the least one.
constexpr size_t kFewFeatures = 500;

}  // namespace

void SearchFeaturesAt(double threshold, int most, const cv::Mat& grey, const cv::Mat& mask,
                      std::vector<cv::KeyPoint>& keys, cv::Mat& descriptors)
{
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(most, kOctaveLayers, threshold);
    sift->detectAndCompute(grey, mask, keys, descriptors);
}

void SearchFeatures(const cv::Mat& grey, const cv::Mat& mask, std::vector<cv::KeyPoint>& keys, cv::Mat& descriptors,
                    const std::function<bool()>& stopping,
                    const std::function<void(double threshold, size_t keys)>& onSearched)
{
    // SIFT's contrast threshold is absolute: a dark or hazy photograph (one
    // shot a stop under its neighbour, or into the light) gives a few dozen
    // features where its neighbour gives thousands, too few to match their
    // overlap. Such a photograph is searched again at a lower threshold; one
    // rich in features is searched once.
    for (double threshold = kContrastThreshold;; threshold /= 2) {
        SearchFeaturesAt(threshold, kMaxFeatures, grey, mask, keys, descriptors);
        if (onSearched) onSearched(threshold, keys.size());
        if (keys.size() >= kFewFeatures || threshold / 2 < kLeastContrastThreshold || (stopping && stopping())) break;
    }
}

size_t SiftWorkingBytes(int w, int h)
{
    const double first = 4.0 * (2.0 * w) * (2.0 * h) * (2 * kOctaveLayers + 5);
    return static_cast<size_t>(first * 4.0 / 3.0);
}
