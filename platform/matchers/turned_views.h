// A pair searched again, for a pair of neighbours that the first search
// left in doubt. Two neighbours a large turn apart (a horizon photograph
// and one looking down, the top of a vertical sweep, the step from one row
// to the next) share a strip at the far edge of each, where the usual
// search finds little: it keeps the keys of the strongest contrast in each
// photograph, which crowd on trees and façades and leave a strip of sand,
// pavement or sky bare, so that few of the strip's keys in one photograph
// have a partner in the other at all (8 of 367 on a sand bank 44 degrees
// from the horizon view beside it).
//
// So each photograph is first looked at whole, at a glance: half its
// resolution, the keys of one search at the least contrast threshold
// spread over a grid, so that a bare strip keeps its share. That needs no
// guess of the turn between the neighbours: down, up, sideways, diagonal,
// any roll (the same strip gave 65 matches on the true turn). The turn the
// glance finds is followed on the whole views: both cameras turned halfway
// towards each other along it (a rotation about each camera's centre:
// every pixel carried exactly, whatever the depth), so that the strip
// shows as one camera midway between them would see it, the same in both
// views, and searched there alone, at the resolution of the photographs.
//
// A strip of roof edges under a sky shows too few keys for a glance at the
// photographs whole to tell the true turn from a look-alike. For such a
// pair, the guessed turns of a row's step down and up are looked at too:
// the views turned halfway along the guess at a glance (the middle half of
// their rows, the strongest keys), and the whole views where that glance
// finds a turn. Most pairs searched again do not overlap at all (a zenith
// shot and the row below it): every glance of every pair is searched side
// by side, and costs a fraction of the whole views' search.
//
// Two neighbours of an upper row that share a strip of sky over tree tops
// or roof edges, each beside trees that give it thousands of keys, are
// found by none of these: the usual search keeps the trees' keys alone, a
// glance at half the resolution sees the faint tops too coarsely, and the
// step between them is sideways, no row's (the last two views of a Rhein
// tray's upper row: 11 unique matches, no turn, at every glance). Where no
// view finds a turn and one of the photographs is partly plain at a
// glance, the partly plain ones are searched whole at their own resolution
// at a lower contrast threshold, the keys spread over a grid on each, as
// the first search does for a pair beside a photograph of few keys (17 and
// 19 matches on that strip in two such trays, all but two within 2 pixels
// of the truth); a photograph textured all over beside one keeps the keys
// of its glance, which hold their share wherever it is textured.
//
// The features of every view are carried back to the photographs' own
// pixels and checked as usual (pair_verifier.h); a turn that does not
// stand in place of the first search's (second_look.h: one whose focal
// length the run's sure pairs do not support, or one that explains less
// than a first turn that places the photographs) is passed over.
//
// Called by Hollet (matcher_main.cpp) for consecutive pairs in doubt, on
// the images as reduced for matching.
#pragma once

#include "platform/matchers/pair_verifier.h"
#include "platform/matchers/second_look.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How a turned view is searched: at a glance (half the resolution, one
// search at the least contrast threshold, the strongest keys only), or
// whole (the resolution of the reduced image, the usual search).
enum class ViewDetail { kGlance, kFull };

// Where a turned view is searched.
struct ViewShare {
    // False: the middle half of the view's rows, where the strip two views
    // turned halfway towards each other by a guessed row's step share lies.
    // True: only where the pair's other photograph shows too (its frame
    // widened by a margin), as `otherTurn` (rays of the turned camera into
    // the other photograph's camera) at the view's focal length says; the
    // other photograph is `otherSize` pixels as matched.
    bool overlapOnly = false;
    cv::Matx33d otherTurn = cv::Matx33d::eye();
    cv::Size otherSize;
};

// The features of `image` as seen by its camera turned by `turn` (rays of
// the turned camera into the image's camera), with the same focal length
// `focal` and centre (pixels of the reduced image), searched as `detail`
// says where `share` says, their keys carried back into the image's own
// pixels (position, size and orientation), their descriptors those of the
// view. Needs the image's grey copy and look; `packed` packs the
// descriptors for the brute-force search and keeps no floats. Not ok when
// the image has no grey copy.
ImageFeatures TurnedFeatures(const ImageFeatures& image, const cv::Matx33d& turn, double focal, bool packed,
                             ViewDetail detail, const ViewShare& share = {});

// The features of `image` whole at a glance: a copy of half its resolution
// (photographs less than 360 pixels on a side at their own), the keys of
// one search at the least contrast threshold, the strongest of each cell
// of a grid over the image, carried back into the image's own pixels.
// Needs the image's grey copy; `packed` as above.
ImageFeatures GlanceFeatures(const ImageFeatures& image, bool packed);

// The features of `image` at its own resolution from one search at the
// contrast threshold `threshold`: the `perCell` strongest keys of each cell
// of a grid over the image. Needs the image's grey copy; `packed` as above.
ImageFeatures SpreadFeatures(const ImageFeatures& image, double threshold, int perCell, bool packed);

// Whether a photograph is partly plain (sky, water, sand): a quarter or
// more of the cells of the grid its glance (`glance`, GlanceFeatures, keys
// in its own pixels) spreads its keys over hold fewer than half their
// share. Only such a photograph is searched whole at its own resolution
// where no view finds a turn for its pair (MatchTurnedViews), and only a
// pair with one is searched so: a photograph textured all over keeps its
// share at a glance in nearly every cell (Durlach's façades and roofs: 537
// to 548 keys of 576), and a search at its own resolution finds more keys
// where the glance found them, not where it found none (the Rhein views of
// sky over tree tops: 259 to 301).
bool PartlyPlain(const ImageFeatures& glance);

// How a pair's photographs are searched whole at their own resolution where
// their keys are scarce in the part they share: at this contrast threshold,
// the strongest keys of each cell of the grid at most this many.
constexpr double kScarceContrastThreshold = 0.005;
constexpr int kScarceKeysPerCell = 40;

// A pair to search again: its photographs' features, the focal length the
// views are shaped with (pixels of the reduced images: the run's, or a
// guess), the run's own (0 when its pairs tell none), and the first
// search's turn as the run settled it (SettledFirstTurn): a turn found
// again stands in its place only as SecondTurnStands says.
struct TurnedPair {
    const ImageFeatures* a = nullptr;
    const ImageFeatures* b = nullptr;
    double focal = 0;
    double runFocal = 0;
    PairTurn settled;
    // Where no view finds a turn, the partly plain photographs are searched
    // whole at their own resolution, keys spread at
    // kScarceContrastThreshold (PartlyPlain). False
    // where the first search did so already, and where the run tells no
    // focal length: so many keys of so little contrast offer look-alikes
    // where photographs share nothing (two of Durlach's, either way round:
    // 20 and 22 matches at 0.41 and 0.54 times the run's focal length),
    // and only the run's focal length tells them from a true turn.
    bool spreadWhole = false;
};

// What the search again found for a pair: the verdict, whose matches index
// `a` and `b`, the views' features with their keys in the photographs' own
// pixels.
struct TurnedMatch {
    PairVerdict verdict;
    ImageFeatures a, b;
};

// The pairs searched again: every photograph whole and every guessed turn
// (a neighbour in the row below, then in the row above) at a glance, side
// by side, as many at once as take `memory` bytes or less (one at least);
// then, pair after pair, the whole views turned along the turn of the
// glance at the photographs, then along each guessed turn whose glance
// found one, until a turn stands in place of the pair's settled one
// (second_look.h: of a focal length the run supports, and explaining more
// than a first turn that places the photographs); photographs less than 360
// pixels on a side are searched on their whole views along every guessed
// turn; last, of the pairs still without one (spreadWhole, one photograph
// partly plain at a glance), the partly plain photographs whole at their
// own resolution, side by side within `memory` as the glances, beside the
// glance at the other where that is textured all over, a turn taken by the
// same rule. One match per pair, in order, its verdict Kept only where a
// turn stands; `stopping` ends the search between whole views. With
// verify.verbose, a line per check in the pair's string of `logs`.
std::vector<TurnedMatch> MatchTurnedViews(const std::vector<TurnedPair>& pairs, const VerifyOptions& verify,
                                          bool kdTree, size_t memory, const std::function<bool()>& stopping,
                                          std::vector<std::string>& logs);
