// Which pairs Hollet searches again, and whose turn stands after: a pair is
// in doubt without a turn, or with a turn of few matches whose focal length
// the run's sure pairs do not confirm within a tenth; the second look's
// turn replaces the first search's where it is the better one, and never
// where it needs a focal length the run's sure pairs do not support (a
// look-alike of a pair poor in features); a first turn of few matches that
// strays places the photographs only at the run's focal length, where its
// matches hold there and the photographs agree on it. The figures are those of the
// rendered sets: 960 x 720 views 70 degrees across, a focal length of 686
// pixels.
#include "platform/matchers/second_look.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

constexpr double kRunFocal = 686;

PairTurn None()
{
    return {};
}

PairTurn Kept(size_t matches, double focal, double agreement = 0.98)
{
    return {true, matches, focal, agreement};
}

struct DoubtCase {
    const char* name;
    PairTurn first;
    double runFocal;  // 0: the run's pairs tell none
    bool inDoubt;
};

void PrintTo(const DoubtCase& c, std::ostream* out)
{
    *out << c.name;
}

class InDoubtTest : public testing::TestWithParam<DoubtCase> {};

TEST_P(InDoubtTest, SearchedAgainOnlyWhereTheFirstSearchLeavesDoubt)
{
    const DoubtCase& c = GetParam();
    EXPECT_EQ(InDoubt(c.first, c.runFocal), c.inDoubt);
}

const DoubtCase kDoubtCases[] = {
    {"NoTurn", None(), kRunFocal, true},
    {"NoTurnInARunThatTellsNoFocalLength", None(), 0, true},
    {"SureTurn", Kept(30, 900), kRunFocal, false},
    {"FewMatchesAtTheRunsFocalLength", Kept(12, 700), kRunFocal, false},
    {"FewMatchesAWholeTenthLonger", Kept(12, 686 * 1.11), kRunFocal, true},
    {"FewMatchesAWholeTenthShorter", Kept(12, 686 * 0.89), kRunFocal, true},
    {"FewMatchesAtThreeTimesTheFocalLength", Kept(19, 2133), kRunFocal, true},
    {"FewMatchesAndNoFocalLengthToConfirmThem", Kept(12, 700), 0, true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, InDoubtTest, testing::ValuesIn(kDoubtCases),
                         [](const testing::TestParamInfo<DoubtCase>& info) { return std::string(info.param.name); });

struct StandsCase {
    const char* name;
    PairTurn first, second;
    double runFocal;
    bool stands;  // the second look's turn replaces the first search's
};

void PrintTo(const StandsCase& c, std::ostream* out)
{
    *out << c.name;
}

class SecondTurnTest : public testing::TestWithParam<StandsCase> {};

TEST_P(SecondTurnTest, StandsOnlyWhereTheRunSupportsItsFocalLength)
{
    const StandsCase& c = GetParam();
    EXPECT_EQ(SecondTurnStands(c.first, c.second, c.runFocal), c.stands);
}

const StandsCase kStandsCases[] = {
    {"FoundWhereTheFirstFoundNone", None(), Kept(20, 690), kRunFocal, true},
    {"NoneFoundAgain", None(), None(), kRunFocal, false},
    // A look-alike of few matches: the first verdict stands, whether the
    // first search found no turn or a weaker one.
    {"StrayFocalLengthWhereTheFirstFoundNone", None(), Kept(20, 686 * 1.15), kRunFocal, false},
    {"StrayFocalLengthOverAWeakerTurn", Kept(8, 2133, 0.5), Kept(25, 686 * 0.8), kRunFocal, false},
    {"HalfTheFocalLength", None(), Kept(6, 343), kRunFocal, false},
    {"JustPastATenth", None(), Kept(20, 686 * 1.12), kRunFocal, false},
    {"JustWithinATenth", None(), Kept(20, 686 * 1.08), kRunFocal, true},
    // The views of the second look are shaped with the run's focal length:
    // a turn of many matches there at another is a look-alike too (the
    // cobbles at the edges of two photographs that barely overlap).
    {"ManyMatchesAtAnotherFocalLength", None(), Kept(68, 686 * 0.61), kRunFocal, false},
    {"ManyMatchesAtTheRunsFocalLength", Kept(12, 690), Kept(68, 680), kRunFocal, true},
    // Without a focal length of the run nothing strays.
    {"NoFocalLengthOfTheRun", None(), Kept(20, 900), 0, true},
    // A first turn that strays and was not settled at the run's focal
    // length weighs as none: a weaker turn of the second look stands.
    {"OverAStrayFirstTurnThatWeighsMore", Kept(17, 1925, 0.56), Kept(5, 690, 0.9), kRunFocal, true},
    // Of two turns the one with more matches weighted by agreement.
    {"MoreMatchesThanTheFirst", Kept(8, 700, 0.9), Kept(120, 686), kRunFocal, true},
    {"FewerMatchesThanTheFirst", Kept(25, 690, 0.98), Kept(10, 686), kRunFocal, false},
    {"AsManyMatchesAgreeingWorse", Kept(20, 690, 0.98), Kept(20, 686, 0.6), kRunFocal, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, SecondTurnTest, testing::ValuesIn(kStandsCases),
                         [](const testing::TestParamInfo<StandsCase>& info) { return std::string(info.param.name); });

struct SettleCase {
    const char* name;
    PairTurn first;
    double runFocal;
    bool holds;           // its matches hold on a turn at the run's focal length
    bool kept;            // the turn still places the photographs
    double settledFocal;  // at this focal length
};

void PrintTo(const SettleCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettledFirstTurnTest : public testing::TestWithParam<SettleCase> {};

TEST_P(SettledFirstTurnTest, AStrayTurnPlacesOnlyWhereTheRunsFocalLengthExplainsIt)
{
    const SettleCase& c = GetParam();
    const PairTurn settled = SettledFirstTurn(c.first, c.runFocal, c.holds);
    EXPECT_EQ(settled.kept, c.kept);
    EXPECT_EQ(FirstTurnPlaces(c.first, c.runFocal), c.kept && c.settledFocal == c.first.focal);
    if (!c.kept) return;
    EXPECT_EQ(settled.matches, c.first.matches);
    EXPECT_EQ(settled.agreement, c.first.agreement);
    EXPECT_DOUBLE_EQ(settled.focal, c.settledFocal);
}

const SettleCase kSettleCases[] = {
    {"None", None(), kRunFocal, false, false, 0},
    {"SureTurnAtAnotherFocalLength", Kept(40, 900), kRunFocal, false, true, 900},
    {"FewMatchesAtTheRunsFocalLength", Kept(9, 711.6, 0.64), kRunFocal, false, true, 711.6},
    {"NoFocalLengthOfTheRun", Kept(6, 1925, 0.56), 0, false, true, 1925},
    // A look-alike of the sky over roof edges: its few matches hold at any
    // focal length, the photographs agree on it by little more than a half.
    {"LookAlikeAtTwoAndAHalfTimes", Kept(6, 1925, 0.56), kRunFocal, true, false, 0},
    {"LookAlikeJustShortOfAgreeing", Kept(8, 1188, 0.89), kRunFocal, true, false, 0},
    // A true strip told the focal length poorly: the turn at the run's.
    {"TrueStripAtATenthShorter", Kept(9, 614.4, 0.95), kRunFocal, true, true, kRunFocal},
    {"TrueStripAt1Point7Times", Kept(17, 1188, 0.93), kRunFocal, true, true, kRunFocal},
    {"AgreeingButNotHoldingAtTheRunsFocalLength", Kept(9, 614.4, 0.97), kRunFocal, false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Pairs, SettledFirstTurnTest, testing::ValuesIn(kSettleCases),
                         [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

}  // namespace
