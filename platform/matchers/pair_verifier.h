// The matchers' check of one image pair: which of the descriptor matches one
// turn of the camera explains, and whether one turn clearly explains the pair
// better than any other. Repeated façades fool descriptors alone: a window
// whose true partner fails the ratio test (its neighbours look the same)
// while the neighbouring window at the border of the overlap passes it gives
// a consistent set of matches shifted by one period of the pattern. So every
// distinct turn the unique matches suggest is followed up: it gathers the
// matches it predicts among all near descriptors (the true partners of a
// repeated pattern included), is refined on them, and is judged by how well
// the two photographs agree where it overlaps them. A pair whose best turn
// does not stand clearly above the next one is refused rather than guessed.
// One turn reached from several seeds can settle at several focal lengths;
// its markers come from the one with the most matches weighted by how well
// the photographs agree on it.
//
// Called by the matcher programs (matcher_main.cpp) once per searched pair,
// on features found on the images as reduced for matching.
#pragma once

#include "platform/matchers/descriptor_nearest.h"
#include "platform/matchers/rotation_model.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// One image as the matcher searched it.
struct ImageFeatures {
    bool ok = false;
    int width = 0, height = 0;         // the file's size
    int matchedWidth = 0, matchedHeight = 0;  // the reduced image the keypoints lie in
    double scaleX = 1, scaleY = 1;     // file pixels per reduced pixel
    std::vector<cv::KeyPoint> keys;    // in pixels of the reduced image
    cv::Mat descriptors;               // one row per key
    DescriptorCodes codes;             // the descriptors packed for the brute-force search; empty: search the floats
    // The reduced grey image halved and blurred (CV_32F): what the overlap
    // check compares.
    cv::Mat look;
    // The reduced grey image itself (CV_8U): where the kept matches are
    // placed to a fraction of a pixel (match_refiner.h).
    cv::Mat grey;
};

// A descriptor match: a key of the first image and one of the second.
struct Candidate {
    int a = 0, b = 0;
    float distance = 0;
    bool unique = false;  // passes the ratio test both ways and is mutual
};

struct PairVerdict {
    enum class Outcome { Kept, NoneFound, Ambiguous };
    Outcome outcome = Outcome::NoneFound;
    RotationModel model;
    std::vector<Candidate> matches;  // the kept turn's matches, each key once
    double agreement = 0;            // how well the photographs agree on the kept turn (-1 .. 1)
    double runnerUp = -2;            // the same for the best other turn, -2 when none
    std::string turns;               // with VerifyOptions::verbose: a line per turn weighed
    std::string Describe() const;    // the verdict for the matcher's diagnostics
};

struct VerifyOptions {
    double tolerance = 0;  // pixels of the reduced image a match may lie off its turn; 0: from the image size
    bool verbose = false;  // every turn followed up, on standard error
    int threads = 1;       // threads the check may share its steps out to; the verdict does not depend on them
};

// The descriptor matches of the pair (brute force, on the packed codes
// where both images have them, or a k-d tree with `kdTree`): every key's nearest descriptor of the other image, both ways,
// and its second nearest too when the nearest is not clearly better; then
// the check above.
PairVerdict VerifyPair(const ImageFeatures& a, const ImageFeatures& b, bool kdTree, const VerifyOptions& options);

// How far (pixels of the reduced image) a match may lie off the turn that
// explains it, for pairs whose first image is `a`.
double Tolerance(const ImageFeatures& a, const VerifyOptions& options);

// The half-size blurred look of a reduced grey image (CV_8U).
cv::Mat MakeLook(const cv::Mat& reducedGrey);
