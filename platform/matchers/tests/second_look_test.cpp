// Which pairs Hollet searches again, and whose turn stands after: a pair is
// in doubt without a turn, or with a turn of few matches whose focal length
// the run's sure pairs do not confirm within a tenth; the second look's
// turn replaces the first search's where it is the better one, and never
// where it needs a focal length the run's sure pairs do not support (a
// look-alike of a pair poor in features); a first turn of few matches that
// strays places the photographs only at the run's focal length, where its
// matches hold there and the photographs agree on it; one that the
// photographs agree on poorly and whose matches explain little of its
// overlap places nothing at any focal length. The figures are those of the
// rendered sets: 960 x 720 views 70 degrees across, a focal length of 686
// pixels.
#include "platform/matchers/second_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kRunFocal = 686;

PairTurn None()
{
    return {};
}

PairTurn Kept(size_t matches, double focal, double agreement = 0.98, double explained = 1)
{
    return {true, matches, focal, agreement, explained};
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
    // At the run's focal length: a look-alike the photographs dispute, and a
    // true turn they agree on poorly whose matches explain much of its
    // overlap.
    {"LookAlikeAtTheRunsFocalLength", Kept(6, 711.6, 0.80, 0.24), kRunFocal, true},
    {"PoorAgreementExplainingMuchOfTheOverlap", Kept(12, 660, 0.82, 0.40), kRunFocal, false},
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
    // So does a first turn at the run's focal length that the photographs
    // dispute.
    {"OverADisputedFirstTurnThatWeighsMore", Kept(6, 711.6, 0.80, 0.24), Kept(5, 690, 0.9), kRunFocal, true},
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
    // Within a tenth of the run's focal length, whatever the photographs
    // agree on it by, a turn whose matches explain a good share of the keys
    // in its overlap places them; one agreeing poorly and explaining little
    // places nothing, the sky of a view 66 degrees up matched a whole
    // frame off.
    {"LookAlikeAtTheRunsFocalLength", Kept(6, 711.6, 0.80, 0.24), kRunFocal, true, false, 0},
    {"LookAlikeJustShortOfAgreeingAtTheRunsFocalLength", Kept(8, 711.6, 0.89, 0.2), kRunFocal, true, false, 0},
    {"AgreedOnAtTheRunsFocalLength", Kept(8, 711.6, 0.9, 0.2), kRunFocal, true, true, 711.6},
    {"PoorAgreementExplainingJustTooLittle", Kept(12, 660, 0.82, 0.299), kRunFocal, true, false, 0},
    {"PoorAgreementExplainingEnough", Kept(12, 660, 0.82, 0.3), kRunFocal, true, true, 660},
    {"DisputedSureTurn", Kept(30, 686, 0.5, 0.05), kRunFocal, false, true, 686},
    {"DisputedInARunThatTellsNoFocalLength", Kept(6, 700, 0.6, 0.2), 0, false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Pairs, SettledFirstTurnTest, testing::ValuesIn(kSettleCases),
                         [](const testing::TestParamInfo<SettleCase>& info) { return std::string(info.param.name); });

// Two images 480 x 360 (a focal length of 343 px: 70 degrees across), the
// second turned 30 degrees to the right of the first: a column of the first
// seen `a` degrees off its centre lies a - 30 degrees off the second's, and
// either image's half field is 35 degrees. Keys along the middle row, which
// a pan keeps on the middle row: the first's 48 px apart from x = 24, of
// which those more than 5 degrees left of centre (x < 210) fall outside
// the second, six within; the second's 24 px apart from x = 12, of which
// those left of 5 degrees right of centre (x < 270) lie within the first,
// eleven.
RotationModel PannedBy30Degrees()
{
    RotationModel model;
    const double c = std::cos(30.0 * CV_PI / 180), s = std::sin(30.0 * CV_PI / 180);
    model.rotation = cv::Matx33d(c, 0, -s, 0, 1, 0, s, 0, c);
    model.focal = 240 / std::tan(35.0 * CV_PI / 180);
    model.centreA = model.centreB = {240, 180};
    return model;
}

// Keys on the middle row from x = `first`, `step` apart, left of `end`.
std::vector<cv::KeyPoint> MiddleRow(float first, float step, float end = 480)
{
    std::vector<cv::KeyPoint> keys;
    for (float x = first; x < end; x += step) keys.emplace_back(x, 180.0f, 4.0f);
    return keys;
}

TEST(KeysExplained, MatchesOverTheFewerKeysInTheOverlap)
{
    const cv::Size size(480, 360);
    const RotationModel model = PannedBy30Degrees();
    EXPECT_DOUBLE_EQ(KeysExplained(model, MiddleRow(24, 48), size, MiddleRow(12, 24), size, 3), 3.0 / 6);
    // The same turn with the photographs' parts swapped: the turn back.
    RotationModel back = model;
    back.rotation = model.rotation.t();
    EXPECT_DOUBLE_EQ(KeysExplained(back, MiddleRow(12, 24), size, MiddleRow(24, 48), size, 3), 3.0 / 6);
    // Fewer keys of the second within the first than of the first within it.
    EXPECT_DOUBLE_EQ(KeysExplained(model, MiddleRow(12, 24), size, MiddleRow(216, 96), size, 2), 2.0 / 1);
}

TEST(KeysExplained, NothingToJudgeByWhereAPhotographHasNoKeyInTheOverlap)
{
    const cv::Size size(480, 360);
    EXPECT_DOUBLE_EQ(KeysExplained(PannedBy30Degrees(), MiddleRow(24, 48), size, {}, size, 4), 1.0);
    // Keys of the first only more than 5 degrees left of centre: none in
    // the overlap.
    EXPECT_DOUBLE_EQ(KeysExplained(PannedBy30Degrees(), MiddleRow(24, 48, 210), size, MiddleRow(12, 24), size, 4), 1.0);
}

}  // namespace
