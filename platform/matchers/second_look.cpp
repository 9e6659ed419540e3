#include "platform/matchers/second_look.h"

#include <cmath>

PairTurn TurnOf(const PairVerdict& verdict)
{
    const bool kept = verdict.outcome == PairVerdict::Outcome::Kept;
    return {kept, kept ? verdict.matches.size() : 0, verdict.model.focal, verdict.agreement};
}

bool Supported(const PairTurn& turn, double runFocal)
{
    return runFocal <= 0 || std::fabs(turn.focal / runFocal - 1) <= kFocalSpread;
}

bool Strays(const PairTurn& turn, double runFocal)
{
    return turn.matches < kSureMatches && !Supported(turn, runFocal);
}

bool FirstTurnPlaces(const PairTurn& first, double runFocal)
{
    return first.kept && !Strays(first, runFocal);
}

PairTurn SettledFirstTurn(const PairTurn& first, double runFocal, bool holdsAtRunFocal)
{
    if (FirstTurnPlaces(first, runFocal)) return first;
    if (!holdsAtRunFocal || first.agreement < kStrayTurnAgreement) return {};
    PairTurn settled = first;
    settled.focal = runFocal;
    return settled;
}

bool InDoubt(const PairTurn& first, double runFocal)
{
    if (!first.kept) return true;
    return first.matches < kSureMatches && (runFocal <= 0 || Strays(first, runFocal));
}

bool SecondTurnStands(const PairTurn& first, const PairTurn& second, double runFocal)
{
    return second.kept && Supported(second, runFocal) &&
           (!FirstTurnPlaces(first, runFocal) || second.Weight() > first.Weight());
}
