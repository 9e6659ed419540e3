// The second look's search of a pair (MatchTurnedViews) hands back a turn
// only where it stands in place of the first search's: at a focal length
// the run's sure pairs support, and explaining more than a first turn that
// places the photographs. The pair is two views rendered in the test from
// the Durlach equirectangular with a known turn between them, 640 x 480 and
// 70 degrees across as Hollet matches them: the search finds that turn at
// its true focal length whether it starts from the glance at the
// photographs (views shaped with the true focal length) or from a guessed
// row's step (views shaped with another), so a run that tells twice or half
// that focal length must get no turn from it, and one that tells it must
// get the true turn, its matches in the photographs' own pixels.
#include "platform/matchers/turned_views.h"

#include "imaging/image.h"
#include "platform/matchers/second_look.h"
#include "testkit/pano_views.h"
#include "testkit/testkit.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kDeg = std::numbers::pi / 180;
constexpr int kWidth = 640, kHeight = 480;
// 70 degrees across: 457 pixels.
const double kTrueFocal = kWidth / 2.0 / std::tan(35 * kDeg);

struct ImageRelease {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageRelease>;

// A rendered view as Hollet holds a photograph it matched at its own size:
// the grey image and its look (the searches find their own keys).
ImageFeatures Photograph(const Image& pano, const pano_views::View& view)
{
    const ImagePtr image(pano_views::Render(pano, view));
    const cv::Mat rgb(image->GetHeight(), image->GetWidth(), CV_8UC3, image->GetData(),
                      static_cast<size_t>(image->GetRowByte()));
    ImageFeatures f;
    cv::cvtColor(rgb, f.grey, cv::COLOR_RGB2GRAY);
    f.width = f.matchedWidth = kWidth;
    f.height = f.matchedHeight = kHeight;
    f.look = MakeLook(f.grey);
    f.ok = true;
    return f;
}

// A view at the horizon and one 40 degrees up and 20 to the right, rolled
// by 2 degrees (a diagonal step onto roofs under the sky), rendered once.
struct RenderedPair {
    pano_views::View va, vb;
    ImageFeatures a, b;
    bool ok = false;
};

const RenderedPair& ThePair()
{
    static const RenderedPair pair = [] {
        RenderedPair p;
        const testkit::TempDir dir;
        const std::string ppm = dir.file("pano.ppm");
        const std::string jpeg = testkit::TestData("huginsample-durlach/durlach_saumarkt_equirect.jpg").string();
        // Half size: a pixel of the panorama is 0.085 degrees, of the views 0.11.
        if (testkit::Run("djpeg -scale 1/2 -pnm -outfile '" + ppm + "' '" + jpeg + "'").status != 0) return p;
        const ImagePtr pano(testkit::ReadPnm(ppm));
        if (!pano || pano->GetChannels() != 3) return p;
        p.va = {kWidth, kHeight, kTrueFocal, pano_views::ViewRotation(0, 0, 0)};
        p.vb = {kWidth, kHeight, kTrueFocal, pano_views::ViewRotation(20 * kDeg, 40 * kDeg, 2 * kDeg)};
        p.a = Photograph(*pano, p.va);
        p.b = Photograph(*pano, p.vb);
        p.ok = true;
        return p;
    }();
    return pair;
}

// Degrees between two turns.
double Degrees(const cv::Matx33d& r, const cv::Matx33d& s)
{
    cv::Vec3d w;
    cv::Rodrigues(r * s.t(), w);
    return cv::norm(w) / kDeg;
}

// Whether a check of whole turned views (not a glance) kept a turn, as the
// search's log tells: a line "  views turned along the glance's turn (...):
// kept: ..." or "  turned views (...): kept: ...".
bool WholeViewsKeptATurn(const std::string& log)
{
    size_t at = 0;
    while ((at = log.find("\n  ", at)) != std::string::npos) {
        at += 3;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        if ((line.starts_with("views turned") || line.starts_with("turned views")) &&
            line.find("): kept:") != std::string::npos)
            return true;
    }
    return false;
}

struct SearchCase {
    const char* name;
    double viewFocal;  // the focal length the views are shaped with, times the true one
    double runFocal;   // the run's, times the true one; 0: the run tells none
    PairTurn settled;  // the first search's turn as settled, its focal length times the true one
    bool taken;
};

void PrintTo(const SearchCase& c, std::ostream* out)
{
    *out << c.name;
}

class TurnedViewsTest : public testing::TestWithParam<SearchCase> {};

TEST_P(TurnedViewsTest, HandsBackOnlyATurnThatStands)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    const SearchCase& c = GetParam();
    const RenderedPair& rendered = ThePair();
    ASSERT_TRUE(rendered.ok);
    PairTurn settled = c.settled;
    settled.focal *= kTrueFocal;
    const std::vector<TurnedPair> pairs{
        {&rendered.a, &rendered.b, c.viewFocal * kTrueFocal, c.runFocal * kTrueFocal, settled}};
    VerifyOptions verify;
    verify.verbose = true;
    verify.threads = 4;
    std::vector<std::string> logs;
    const std::vector<TurnedMatch> found = MatchTurnedViews(pairs, verify, false, size_t{1} << 30, {}, logs);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(logs.size(), 1u);
    const PairVerdict& verdict = found[0].verdict;
    // The whole views showed a turn, whether the search took it or passed
    // over it.
    ASSERT_TRUE(WholeViewsKeptATurn(logs[0])) << logs[0];
    if (!c.taken) {
        EXPECT_NE(verdict.outcome, PairVerdict::Outcome::Kept) << verdict.Describe() << logs[0];
        return;
    }
    ASSERT_EQ(verdict.outcome, PairVerdict::Outcome::Kept) << logs[0];
    // The true turn (rays of the first camera into the second's), at the
    // true focal length, on many matches.
    const pano_views::M3 truth = pano_views::Mul(pano_views::T(rendered.vb.r), rendered.va.r);
    const cv::Matx33d trueTurn(truth[0], truth[1], truth[2], truth[3], truth[4], truth[5], truth[6], truth[7],
                               truth[8]);
    EXPECT_LT(Degrees(verdict.model.rotation, trueTurn), 0.3) << verdict.Describe();
    EXPECT_NEAR(verdict.model.focal / kTrueFocal, 1, 0.05) << verdict.Describe();
    EXPECT_GE(verdict.matches.size(), 30u) << verdict.Describe();
    // Every match in the photographs' own pixels: the first key carried by
    // the true turn lands on the second within the check's tolerance of the
    // turn it fits, most of them within a pixel or two.
    std::vector<double> misses;
    for (const Candidate& m : verdict.matches) {
        const cv::Point2f p = found[0].a.keys[static_cast<size_t>(m.a)].pt;
        const cv::Point2f q = found[0].b.keys[static_cast<size_t>(m.b)].pt;
        double x = 0, y = 0;
        ASSERT_TRUE(pano_views::Carry(rendered.va, rendered.vb, p.x, p.y, x, y));
        misses.push_back(std::hypot(x - q.x, y - q.y));
    }
    std::sort(misses.begin(), misses.end());
    EXPECT_LT(misses[misses.size() / 2], 1.0);
    EXPECT_LT(misses.back(), 2 * Tolerance(rendered.a, verify));
}

// No turn kept by the first search.
const PairTurn kNoFirstTurn{};

const SearchCase kSearchCases[] = {
    {"AtTheRunsFocalLength", 1, 1, kNoFirstTurn, true},
    // The views shaped with the true focal length: the glance's turn is
    // followed and found, and passed over.
    {"TheRunTellsTwiceTheTurnsFocalLength", 1, 2, kNoFirstTurn, false},
    {"TheRunTellsHalfTheTurnsFocalLength", 1, 0.5, kNoFirstTurn, false},
    // As Hollet shapes them, with the run's focal length: the glance's turn
    // does not hold there, and the view along a guessed row's step up finds
    // the true turn at its own focal length.
    {"ViewsShapedWithTheRunsHalfFocalLength", 0.5, 0.5, kNoFirstTurn, false},
    // A run without a focal length: the views are shaped with the glance's
    // own, whatever the guess.
    {"ARunThatTellsNoFocalLengthWhateverTheGuess", 2, 0, kNoFirstTurn, true},
    // A first turn that places the photographs gives way to one that
    // explains more matches weighted by agreement, and to no other: one
    // heavier than anything these views show keeps its place.
    {"AFirstTurnThatExplainsFewerGivesWay", 1, 1, {true, 20, 1, 0.95}, true},
    {"AFirstTurnThatExplainsMoreStands", 1, 1, {true, 1000, 1, 0.99}, false},
};

INSTANTIATE_TEST_SUITE_P(Searches, TurnedViewsTest, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// A photograph as Hollet holds one it matched at its own size, 640 x 480:
// textured (blobs of about 8 pixels, a new pattern for each `seed`) in the
// rows `textured` says, flat grey elsewhere.
ImageFeatures Patterned(cv::Range textured, uint64_t seed)
{
    cv::Mat coarse(kHeight / 8, kWidth / 8, CV_8U);
    cv::RNG rng(seed);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat pattern;
    cv::resize(coarse, pattern, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    ImageFeatures f;
    f.grey = cv::Mat(kHeight, kWidth, CV_8U, cv::Scalar(128));
    pattern.rowRange(textured).copyTo(f.grey.rowRange(textured));
    f.width = f.matchedWidth = kWidth;
    f.height = f.matchedHeight = kHeight;
    f.look = MakeLook(f.grey);
    f.ok = true;
    return f;
}

struct PlainCase {
    const char* name;
    cv::Range textured;  // rows of the 480
    bool partlyPlain;
};

void PrintTo(const PlainCase& c, std::ostream* out)
{
    *out << c.name;
}

class PartlyPlainTest : public testing::TestWithParam<PlainCase> {};

// Which photographs are searched whole at their own resolution: those with
// a plain part of a quarter of the frame or more at a glance, not those
// textured all over or but for a sliver.
TEST_P(PartlyPlainTest, TellsAPlainPartFromASliver)
{
    const PlainCase& c = GetParam();
    const ImageFeatures glance = GlanceFeatures(Patterned(c.textured, 7), false);
    ASSERT_TRUE(glance.ok);
    EXPECT_EQ(PartlyPlain(glance), c.partlyPlain) << glance.keys.size() << " keys at a glance";
}

const PlainCase kPlainCases[] = {
    {"TexturedAllOver", cv::Range(0, kHeight), false},
    // Sky over the top row of the grid's six: a sixth of the grid is bare,
    // not a quarter.
    {"TexturedButForASliverOfSky", cv::Range(kHeight / 6, kHeight), false},
    {"PlainTopHalf", cv::Range(kHeight / 2, kHeight), true},
    {"PlainButForAStrip", cv::Range(200, 280), true},
};

INSTANTIATE_TEST_SUITE_P(Photographs, PartlyPlainTest, testing::ValuesIn(kPlainCases),
                         [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// A pair that no view finds a turn for, a photograph with a plain top half
// beside one textured all over (they share nothing): the plain one is
// searched whole at its own resolution, the other keeps the keys of its
// glance, and no turn is handed back.
TEST(SearchWholeTest, SearchesOnlyThePartlyPlainPhotographAtItsOwnResolution)
{
    const ImageFeatures plain = Patterned(cv::Range(kHeight / 2, kHeight), 11);
    const ImageFeatures textured = Patterned(cv::Range(0, kHeight), 12);
    TurnedPair pair{&plain, &textured, kTrueFocal, kTrueFocal, kNoFirstTurn};
    pair.spreadWhole = true;
    VerifyOptions verify;
    verify.verbose = true;
    verify.threads = 4;
    std::vector<std::string> logs;
    const std::vector<TurnedMatch> found = MatchTurnedViews({pair}, verify, false, size_t{1} << 30, {}, logs);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(found[0].verdict.outcome, PairVerdict::Outcome::Kept) << logs[0];
    const size_t spread = SpreadFeatures(plain, kScarceContrastThreshold, kScarceKeysPerCell, false).keys.size();
    const size_t glanced = GlanceFeatures(textured, false).keys.size();
    ASSERT_NE(spread, glanced);
    const std::string line =
        "the photographs whole, keys spread (" + std::to_string(spread) + " and " + std::to_string(glanced) + " keys)";
    EXPECT_NE(logs[0].find(line), std::string::npos) << "no \"" << line << "\" in" << logs[0];
}

}  // namespace
