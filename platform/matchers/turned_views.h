// A pair searched again on views turned towards each other. Two neighbours
// a large turn apart (a horizon photograph and one looking down, the top of
// a vertical sweep) share a strip at the far edge of each, where the
// pinhole stretches the scene outwards in one photograph and hardly at all
// in the other: ground seen at a grazing angle near one's bottom edge lies
// near the other's top, a roof's edge along one's top lies in the other's
// middle rows. Their descriptors differ there, and of a few hundred
// features on either side a handful pass the ratio test, too few for a
// turn. Turning both cameras halfway towards each other (a rotation about
// each camera's centre: every pixel carried exactly, whatever the depth)
// shows the strip as one camera midway between them would see it, the same
// in both views up to how far the guessed turn is off; the features found
// there are carried back to the photographs' own pixels and checked as
// usual (pair_verifier.h). Each guessed turn is first searched at a glance,
// on views of half the resolution, and searched on the whole views only
// where the glance finds a turn: most pairs searched again do not overlap
// at all (a zenith shot and the row below it) or overlap side by side
// (neighbours in the row looking down), and a glance costs an eighth of the
// processor time of the whole views' search.
//
// Called by Hollet (matcher_main.cpp) for a consecutive pair whose first
// search found no turn or left its turn in doubt, on the images as reduced
// for matching.
#pragma once

#include "platform/matchers/pair_verifier.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a turned view is searched: at a glance (half the resolution, one
// search at the least contrast threshold, the strongest keys only), or
// whole (the resolution of the reduced image, the usual search).
enum class ViewDetail { kGlance, kFull };

// The features of `image` as seen by its camera turned by `turn` (rays of
// the turned camera into the image's camera), with the same focal length
// `focal` and centre (pixels of the reduced image), searched as `detail`
// says: found on the middle half of that view's rows (where the strip two
// views turned halfway towards each other share lies when their turn is a
// row's step), their keys carried back into the image's own pixels
// (position, size and orientation), their descriptors those of the view.
// Needs the image's grey copy and look; `packed` packs the descriptors for
// the brute-force search and keeps no floats. Not ok when the image has no
// grey copy.
ImageFeatures TurnedFeatures(const ImageFeatures& image, const cv::Matx33d& turn, double focal, bool packed,
                             ViewDetail detail);

// A pair to search on turned views: its photographs' features and the focal
// length of their camera as far as it is known (pixels of the reduced
// images), which shapes the views; the check finds the pair's own.
struct TurnedPair {
    const ImageFeatures* a = nullptr;
    const ImageFeatures* b = nullptr;
    double focal = 0;
};

// What the search on turned views found for a pair: the verdict, whose
// matches index `a` and `b`, the views' features with their keys in the
// photographs' own pixels.
struct TurnedMatch {
    PairVerdict verdict;
    ImageFeatures a, b;
};

// The pairs searched on turned views: for each guessed turn of the second
// camera against the first (a neighbour in the row below, then in the row
// above), both cameras turned halfway towards each other and their views
// checked as a pair, at a glance and, where the glance finds a turn, whole,
// until one turn is kept (photographs less than 360 pixels on a side are
// searched whole at once). The glances of all the pairs are searched side
// by side, as many at once as take `memory` bytes or less (one at least),
// the whole views pair after pair. One match per pair, in order;
// `stopping` ends the search between whole views. With verify.verbose, a
// line per search of a guessed turn in the pair's string of `logs`.
std::vector<TurnedMatch> MatchTurnedViews(const std::vector<TurnedPair>& pairs, const VerifyOptions& verify,
                                          bool kdTree, size_t memory, const std::function<bool()>& stopping,
                                          std::vector<std::string>& logs);
