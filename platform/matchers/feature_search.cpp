#include "platform/matchers/feature_search.h"

#include <opencv2/features2d.hpp>

#include <algorithm>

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

void SearchSpreadFeatures(const cv::Mat& grey, int columns, int rows, int perCell, std::vector<cv::KeyPoint>& keys,
                          cv::Mat& descriptors, double threshold)
{
    // Every key first, then the descriptors of those kept: a descriptor
    // costs far more than finding its key.
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(0, kOctaveLayers, threshold);
    std::vector<cv::KeyPoint> found;
    sift->detect(grey, found);
    std::vector<std::vector<cv::KeyPoint>> cells(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (const cv::KeyPoint& key : found) {
        const int cx = std::clamp(static_cast<int>(key.pt.x * columns / grey.cols), 0, columns - 1);
        const int cy = std::clamp(static_cast<int>(key.pt.y * rows / grey.rows), 0, rows - 1);
        cells[static_cast<size_t>(cy) * static_cast<size_t>(columns) + static_cast<size_t>(cx)].push_back(key);
    }
    keys.clear();
    for (std::vector<cv::KeyPoint>& cell : cells) {
        // Strongest first; position breaks ties, so that the keys kept do
        // not depend on the order SIFT's threads gave them in.
        std::stable_sort(cell.begin(), cell.end(), [](const cv::KeyPoint& l, const cv::KeyPoint& r) {
            if (l.response != r.response) return l.response > r.response;
            if (l.pt.y != r.pt.y) return l.pt.y < r.pt.y;
            if (l.pt.x != r.pt.x) return l.pt.x < r.pt.x;
            if (l.size != r.size) return l.size < r.size;
            return l.angle < r.angle;
        });
        if (cell.size() > static_cast<size_t>(perCell)) cell.resize(static_cast<size_t>(perCell));
        keys.insert(keys.end(), cell.begin(), cell.end());
    }
    descriptors.release();
    if (!keys.empty()) sift->compute(grey, keys, descriptors);
}

size_t SiftWorkingBytes(int w, int h)
{
    const double first = 4.0 * (2.0 * w) * (2.0 * h) * (2 * kOctaveLayers + 5);
    return static_cast<size_t>(first * 4.0 / 3.0);
}
