// Which of Hollet's neighbouring pairs its first search leaves in doubt, and
// whether the turn a second look at such a pair found (turned_views.h) takes
// the place of the first search's. A turn of many matches tells the camera's
// focal length; the run's is the median of such pairs'. A turn of few
// matches that needs another focal length is most likely a look-alike: a
// pair poor in features (a strip of sky over roof tops) offers a few
// descriptors that agree on a wrong turn at a third, half or three times
// the camera's focal length.
//
// Called by Hollet (matcher_main.cpp) after every pair's first search, and
// by the second look itself (turned_views.h), which goes on to its next
// view of the pair past a turn that does not stand.
#pragma once

#include "platform/matchers/pair_verifier.h"

#include <cstddef>
#include <vector>

// A pair with this many matches tells the camera's focal length.
constexpr size_t kSureMatches = 30;
// How far a turn of fewer matches may set the focal length off the run's:
// the Durlach photographs' pairs lie within a few per cent of one another
// when they hold fewer than 30 matches (within 18 % when they hold more); a
// look-alike turn of a pair poor in features needed a third, half or three
// times the focal length.
constexpr double kFocalSpread = 0.1;

// What a search of a pair found, as far as the second look weighs it.
struct PairTurn {
    bool kept = false;
    size_t matches = 0;
    double focal = 0, agreement = 0;
    // The share of the keys in the overlap its turn implies that its matches
    // explain: they over the fewer of the two photographs' keys there
    // (KeysExplained; 1 where nobody counted).
    double explained = 1;
    // The matches weighted by how well the photographs agree on the turn.
    double Weight() const { return static_cast<double>(matches) * agreement; }
};

PairTurn TurnOf(const PairVerdict& verdict);

// The share of the keys (pixels of the images as matched) in the overlap
// that `model` implies that `matches` matches explain: the matches over the
// fewer of the two photographs' keys that it carries inside the other's
// frame of `sizeA` or `sizeB` (1 where either has none there: nothing to
// judge the turn by).
double KeysExplained(const RotationModel& model, const std::vector<cv::KeyPoint>& keysA, cv::Size sizeA,
                     const std::vector<cv::KeyPoint>& keysB, cv::Size sizeB, size_t matches);

// Whether the run's sure pairs support a turn's focal length: within a
// tenth of theirs (`runFocal` 0: the run tells none, and supports any).
bool Supported(const PairTurn& turn, double runFocal);

// Whether a turn of few matches needs a focal length the run's sure pairs
// do not support.
bool Strays(const PairTurn& turn, double runFocal);

// The photographs of a pair that agree this well on a turn of few matches
// that strays, and whose matches hold on a turn at the run's focal length,
// show a true turn whose focal length a narrow strip told poorly (seven to
// nine matches on roof edges at 0.9 times the run's focal length, 17 at
// 1.7 times, agreeing by 0.93 to 0.96). A look-alike's matches crowd on a
// patch that holds at any focal length, and the photographs agree on its
// turn by little more than a half.
constexpr double kStrayTurnAgreement = 0.9;

// A turn of few matches that the photographs agree on less well than
// kStrayTurnAgreement is a look-alike's unless its matches explain this
// share of the keys in the overlap it implies, whatever its focal length.
// Look-alikes at the run's focal length exist: six to eight matches on the
// sky of a view 66 degrees up, at 1.04 times the run's focal length,
// agreeing by 0.22 to 0.80 (two of them placed the view 74 degrees off);
// they explain 4 to 24 % of the keys in the overlap their turn implies.
// True turns agreeing by less than 0.9 explain more: 16 matches on the
// roof edges under such a sky, agreeing by 0.899, 33 %; 12 matches of two
// of Durlach's photographs in the corner where a neighbour 52 degrees aside
// and 25 degrees up meets the other, agreeing by 0.82, 40 %. The share
// alone tells little: true turns of few matches that the photographs agree
// on by 0.9 or better explain 18 to 70 %.
constexpr double kDisputedTurnShare = 0.3;

// Whether the photographs dispute a turn of few matches: they agree on it
// less well than kStrayTurnAgreement, and its matches explain less than
// kDisputedTurnShare of the keys in its overlap.
bool Disputed(const PairTurn& turn);

// Whether the first search's turn may place the pair's photographs as it
// is: a turn kept, sure, or of few matches at a focal length the run's sure
// pairs support that the photographs do not dispute.
bool FirstTurnPlaces(const PairTurn& first, double runFocal);

// What the first search's turn weighs as once the run's focal length is
// known: the turn itself where it places the photographs; the turn at the
// run's focal length where it strays but the photographs agree on it and
// its matches hold there (`holdsAtRunFocal`: HoldsAtFocal); none where it
// strays otherwise. A turn that weighs as none places nothing: the pair is
// in doubt, and has no overlap unless a second look's turn stands.
PairTurn SettledFirstTurn(const PairTurn& first, double runFocal, bool holdsAtRunFocal);

// Whether a pair's first search leaves it in doubt: no turn, or a turn of
// few matches whose focal length no sure pair of the run confirms (none
// tells it, or they need another) or that the photographs dispute.
bool InDoubt(const PairTurn& first, double runFocal);

// Whether the second look's turn stands in place of the first search's:
// where the first search kept none or one that strays, or where it
// explains more matches weighted by agreement; never where the run's sure pairs do not support
// its focal length, however many matches it explains. A pair that the
// first search left in doubt is where look-alikes come from: on a pair of
// Durlach's down row that barely overlaps, the cobbles of one photograph's
// edge gave 68 matches with the other's on a turn of 0.61 times the run's
// focal length. (A sure pair of the first search may lie a fifth off the
// run's, where the ground near the camera shifts with the camera's
// off-centre turn; the second look's views are shaped with the run's focal
// length, and a turn it finds keeps to it.)
bool SecondTurnStands(const PairTurn& first, const PairTurn& second, double runFocal);
