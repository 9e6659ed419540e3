/*
 * Decides which pairs a first search leaves in doubt and whether a second look's turn replaces it.
 * TurnOf reduces a verdict to a PairTurn, and KeysExplained supplies its share of explained keys.
 * Supported, Strays and Disputed build up FirstTurnPlaces, on which SettledFirstTurn, InDoubt and
 * SecondTurnStands rest. A runFocal of zero or less means the run tells no focal length.
 */
#include "platform/matchers/second_look.h"

#include <algorithm>
#include <cmath>
#include <utility>

PairTurn TurnOf(const PairVerdict& verdict)
{
    // A verdict not kept gives zero matches, so its Weight is zero.
    const bool kept = verdict.outcome == PairVerdict::Outcome::Kept;
    return {kept, kept ? verdict.matches.size() : 0, verdict.model.focal, verdict.agreement};
}

double KeysExplained(const RotationModel& model, const std::vector<cv::KeyPoint>& keysA, cv::Size sizeA,
                     const std::vector<cv::KeyPoint>& keysB, cv::Size sizeB, size_t matches)
{
    // The inverse turn: a rotation's transpose undoes it, and the centres swap, so keys of the
    // second image are carried into the first.
    RotationModel back = model;
    back.rotation = model.rotation.t();
    std::swap(back.centreA, back.centreB);
    const auto inside = [](const RotationModel& m, const cv::KeyPoint& key, cv::Size frame) {
        cv::Point2f p;
        return m.Transfer(key.pt, p) && p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height;
    };
    size_t inA = 0, inB = 0;
    for (const cv::KeyPoint& key : keysA) inA += inside(model, key, sizeB);
    for (const cv::KeyPoint& key : keysB) inB += inside(back, key, sizeA);
    // Say 40 matches, 120 keys of the first landing inside the second, and 200 the other way: 40 /
    // 120 gives about 0.33.
    const size_t fewer = std::min(inA, inB);
    return fewer == 0 ? 1.0 : static_cast<double>(matches) / static_cast<double>(fewer);
}

bool Supported(const PairTurn& turn, double runFocal)
{
    // A run focal of 1000 supports a turn at 1080 (0.08 off) but not one at 1150.
    return runFocal <= 0 || std::fabs(turn.focal / runFocal - 1) <= kFocalSpread;
}

bool Strays(const PairTurn& turn, double runFocal)
{
    // A turn of 30 or more matches never strays.
    return turn.matches < kSureMatches && !Supported(turn, runFocal);
}

bool Disputed(const PairTurn& turn)
{
    return turn.matches < kSureMatches && turn.agreement < kStrayTurnAgreement && turn.explained < kDisputedTurnShare;
}

bool FirstTurnPlaces(const PairTurn& first, double runFocal)
{
    return first.kept && !Strays(first, runFocal) && !Disputed(first);
}

PairTurn SettledFirstTurn(const PairTurn& first, double runFocal, bool holdsAtRunFocal)
{
    if (FirstTurnPlaces(first, runFocal)) return first;
    // An empty PairTurn is not kept, so it places nothing.
    if (!holdsAtRunFocal || first.agreement < kStrayTurnAgreement) return {};
    PairTurn settled = first;
    settled.focal = runFocal;
    return settled;
}

bool InDoubt(const PairTurn& first, double runFocal)
{
    if (!first.kept) return true;
    // Without a run focal, every kept turn of few matches stays in doubt.
    return first.matches < kSureMatches && (runFocal <= 0 || !FirstTurnPlaces(first, runFocal));
}

bool SecondTurnStands(const PairTurn& first, const PairTurn& second, double runFocal)
{
    // First turn of 12 matches at 0.9 weighs 10.8; a second of 15 at 0.8 weighs 12 and stands.
    return second.kept && Supported(second, runFocal) &&
           (!FirstTurnPlaces(first, runFocal) || second.Weight() > first.Weight());
}
