// The matchers' check of one pair. A pair's check gives the same verdict
// whatever the thread that runs it did before: the k-d tree search
// (Nerrow's) builds its trees from OpenCV's random generator, one a thread,
// and a generator moved on by earlier builds had given other trees, other
// neighbours, and other matches from one run of the program to the next
// (two neighbouring Durlach photographs, reduced to 640 x 480 as the
// matcher searches them). And a pair that two turns explain alike, a façade
// whose windows repeat all along it, is refused rather than placed a window
// off, while the same pair of views of a scene that does not repeat keeps
// its true turn (views rendered in the test from a scene of our own, with
// the turn between them known). The agreement a kept turn reports is the
// plain one of the two whole looks, whichever rows the overlap takes; and a
// pair made with two turns of chosen agreements is refused on each side of
// the rule's margin and ratio as the rule says.
#include "platform/matchers/pair_verifier.h"

#include "imaging/image.h"
#include "testkit/testkit.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <thread>

namespace {

// The features of a grey image as the matcher finds them: SIFT with the
// matcher's settings (3000 features, 3 levels an octave, contrast 0.04).
ImageFeatures FeaturesOf(const cv::Mat& grey, double scale)
{
    ImageFeatures f;
    cv::SIFT::create(3000, 3, 0.04)->detectAndCompute(grey, cv::noArray(), f.keys, f.descriptors);
    f.width = static_cast<int>(grey.cols * scale);
    f.height = static_cast<int>(grey.rows * scale);
    f.matchedWidth = grey.cols;
    f.matchedHeight = grey.rows;
    f.scaleX = f.scaleY = scale;
    f.look = MakeLook(grey);
    f.grey = grey;
    f.ok = true;
    return f;
}

// A photograph's features as the matcher finds them: grey, reduced by 2 by
// area.
ImageFeatures Features(const std::string& jpeg, const std::string& pgm)
{
    if (testkit::Run("djpeg -grayscale -pnm -outfile '" + pgm + "' '" + jpeg + "'").status != 0) return {};
    Image* image = testkit::ReadPnm(pgm);
    if (!image) return {};
    cv::Mat grey(image->GetHeight(), image->GetWidth(), CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<unsigned char>(y, x) =
                image->GetData()[static_cast<size_t>(y) * image->GetRowByte() + static_cast<size_t>(x) * image->GetChannels()];
    ReleaseImage(image);
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    return FeaturesOf(reduced, 2);
}

bool SameVerdict(const PairVerdict& a, const PairVerdict& b)
{
    if (a.outcome != b.outcome || a.matches.size() != b.matches.size()) return false;
    for (size_t k = 0; k < a.matches.size(); ++k)
        if (a.matches[k].a != b.matches[k].a || a.matches[k].b != b.matches[k].b ||
            a.matches[k].distance != b.matches[k].distance)
            return false;
    return a.agreement == b.agreement && a.runnerUp == b.runnerUp;
}

TEST(PairVerifier, KdTreeVerdictDoesNotDependOnWhatTheThreadDidBefore)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    const testkit::TempDir dir;
    const auto photo = [](int n) {
        return testkit::TestData("huginsample-durlach/half/P1060" + std::to_string(n) + ".JPG").string();
    };
    const ImageFeatures a = Features(photo(369), dir.file("a.pgm"));
    const ImageFeatures b = Features(photo(370), dir.file("b.pgm"));
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_GT(a.keys.size(), 1000u);

    const PairVerdict first = VerifyPair(a, b, true, {});
    ASSERT_EQ(first.outcome, PairVerdict::Outcome::Kept) << first.Describe();
    ASSERT_GT(first.matches.size(), 50u);
    // This thread's generator moved on, as by the trees of other pairs.
    for (int k = 0; k < 1000; ++k) cv::theRNG().next();
    const PairVerdict again = VerifyPair(a, b, true, {});
    PairVerdict elsewhere;
    std::thread([&] { elsewhere = VerifyPair(a, b, true, {}); }).join();
    EXPECT_TRUE(SameVerdict(first, again)) << first.Describe() << "\n" << again.Describe();
    EXPECT_TRUE(SameVerdict(first, elsewhere)) << first.Describe() << "\n" << elsewhere.Describe();
}

constexpr double kPi = std::numbers::pi;

// A scene all round the camera: a texture of soft random blobs wrapped over
// the sphere, its longitude repeating every `periodDeg` degrees (a façade
// whose windows repeat along it; 360: no repeat).
class Scene {
public:
    Scene(double periodDeg, unsigned seed) : m_period(periodDeg * kPi / 180)
    {
        // Texture pixels of about a fifth of a degree: each of the views'
        // pixels (a ninth of a degree) sees a smooth texture.
        const int columns = static_cast<int>(std::lround(periodDeg * 5)), rows = 900;
        cv::Mat noise(rows, columns, CV_32F);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> level(0.0f, 255.0f);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) noise.at<float>(y, x) = level(random);
        // Blurred across the repeat's seam as it wraps, so that the
        // texture has none.
        constexpr int kPad = 8;
        cv::Mat wrapped, blurred;
        cv::copyMakeBorder(noise, wrapped, 0, 0, kPad, kPad, cv::BORDER_WRAP);
        cv::GaussianBlur(wrapped, blurred, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REFLECT);
        m_texture = blurred(cv::Rect(kPad, 0, columns, rows)).clone();
        cv::normalize(m_texture, m_texture, 0, 255, cv::NORM_MINMAX);
    }

    // The scene's level along the world ray `w` (x right, y down, z forward).
    double Level(const cv::Vec3d& w) const
    {
        const double lon = std::atan2(w[0], w[2]), lat = std::asin(w[1] / cv::norm(w));
        double u = std::fmod(lon + kPi, m_period) / m_period * m_texture.cols - 0.5;
        const double v = std::clamp((lat + kPi / 2) / kPi * m_texture.rows - 0.5, 0.0, m_texture.rows - 1.0);
        if (u < 0) u += m_texture.cols;
        const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
        const int x1 = (x0 + 1) % m_texture.cols, y1 = std::min(y0 + 1, m_texture.rows - 1);
        const double fx = u - x0, fy = v - y0;
        const auto at = [&](int x, int y) { return static_cast<double>(m_texture.at<float>(y, x)); };
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
    }

private:
    double m_period;
    cv::Mat m_texture;
};

constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 500;

// The camera turned right by `panDeg` about the vertical: camera rays into
// the world.
cv::Matx33d Panned(double panDeg)
{
    const double p = panDeg * kPi / 180;
    return {std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
}

// The view of the scene by a camera turned by `toWorld`.
cv::Mat View(const Scene& scene, const cv::Matx33d& toWorld)
{
    cv::Mat grey(kHeight, kWidth, CV_8UC1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            grey.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(
                scene.Level(toWorld * cv::Vec3d(x - kWidth / 2.0, y - kHeight / 2.0, kFocal)));
    return grey;
}

// Degrees between two turns.
double Degrees(const cv::Matx33d& r, const cv::Matx33d& s)
{
    cv::Vec3d w;
    cv::Rodrigues(r * s.t(), w);
    return cv::norm(w) * 180 / kPi;
}

struct RepeatCase {
    const char* name;
    double periodDeg;  // 360: the scene does not repeat
    PairVerdict::Outcome outcome;
};

void PrintTo(const RepeatCase& c, std::ostream* out)
{
    *out << c.name;
}

// Two views 20 degrees apart, 70 degrees across. A façade that repeats
// every 8 degrees (about 70 pixels) shows its windows alike on the true turn
// and on a turn one window along, and every window's features look alike,
// so the check cannot tell which is true: the runner-up turn agrees within
// the margin and leaves about the disagreement the best one leaves. The
// same views of a scene that does not repeat keep their one turn.
class RepeatedPatternTest : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedPatternTest, AmbiguousWhereTwoTurnsShowThePairAlike)
{
    const RepeatCase& c = GetParam();
    const Scene scene(c.periodDeg, 7);
    const cv::Matx33d toWorldA = Panned(-10), toWorldB = Panned(10);
    const ImageFeatures a = FeaturesOf(View(scene, toWorldA), 1);
    const ImageFeatures b = FeaturesOf(View(scene, toWorldB), 1);
    ASSERT_GT(a.keys.size(), 300u);
    ASSERT_GT(b.keys.size(), 300u);

    VerifyOptions options;
    options.threads = 4;
    const PairVerdict verdict = VerifyPair(a, b, false, options);
    EXPECT_EQ(verdict.outcome, c.outcome) << verdict.Describe();
    if (c.outcome == PairVerdict::Outcome::Ambiguous) {
        // Refused for two turns alike, not for finding none.
        EXPECT_TRUE(verdict.matches.empty());
        EXPECT_GT(verdict.runnerUp, verdict.agreement - 0.05) << verdict.Describe();
    } else {
        // The true turn: rays of the first camera into the second's.
        EXPECT_LT(Degrees(verdict.model.rotation, toWorldB.t() * toWorldA), 0.2) << verdict.Describe();
        EXPECT_GT(verdict.matches.size(), 100u) << verdict.Describe();
    }
}

const RepeatCase kRepeatCases[] = {
    {"FacadeRepeatingEvery8Degrees", 8, PairVerdict::Outcome::Ambiguous},
    {"SceneThatDoesNotRepeat", 360, PairVerdict::Outcome::Kept},
};

INSTANTIATE_TEST_SUITE_P(Pairs, RepeatedPatternTest, testing::ValuesIn(kRepeatCases),
                         [](const testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

// Two looks compared plainly, on a turn: every pixel of the first look
// carried by Transfer into the second, the second look carried onto the
// whole first, and the correlation of their gradient fields over the pixels
// whose 3 x 3 neighbourhood all lands inside the second look.
struct PlainAgreement {
    double value = -1;
    int pixels = 0;                   // the pixels compared
    int firstRow = -1, lastRow = -1;  // the rows of the first look they lie in
};

PlainAgreement AgreementOverTheWholeLook(const ImageFeatures& a, const ImageFeatures& b, const RotationModel& model)
{
    const cv::Mat& la = a.look;
    const cv::Mat& lb = b.look;
    // A look pixel's centre in pixels of the reduced image, and back.
    const double ax = static_cast<double>(a.matchedWidth) / la.cols,
                 ay = static_cast<double>(a.matchedHeight) / la.rows;
    const double bx = static_cast<double>(lb.cols) / b.matchedWidth,
                 by = static_cast<double>(lb.rows) / b.matchedHeight;
    cv::Mat mapX(la.size(), CV_32F, cv::Scalar(-10)), mapY(la.size(), CV_32F, cv::Scalar(-10));
    cv::Mat lands(la.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < la.rows; ++y)
        for (int x = 0; x < la.cols; ++x) {
            const cv::Point2f p(static_cast<float>((x + 0.5) * ax - 0.5), static_cast<float>((y + 0.5) * ay - 0.5));
            cv::Point2f q;
            if (!model.Transfer(p, q)) continue;
            const double u = (q.x + 0.5) * bx - 0.5, v = (q.y + 0.5) * by - 0.5;
            if (u < 0 || v < 0 || u > lb.cols - 1 || v > lb.rows - 1) continue;
            mapX.at<float>(y, x) = static_cast<float>(u);
            mapY.at<float>(y, x) = static_cast<float>(v);
            lands.at<unsigned char>(y, x) = 1;
        }
    cv::Mat carried, gax, gay, gbx, gby;
    cv::remap(lb, carried, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Sobel(la, gax, CV_32F, 1, 0);
    cv::Sobel(la, gay, CV_32F, 0, 1);
    cv::Sobel(carried, gbx, CV_32F, 1, 0);
    cv::Sobel(carried, gby, CV_32F, 0, 1);
    PlainAgreement plain;
    double ab = 0, aa = 0, bb = 0;
    for (int y = 1; y + 1 < la.rows; ++y)
        for (int x = 1; x + 1 < la.cols; ++x) {
            bool whole = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) whole = whole && lands.at<unsigned char>(y + dy, x + dx);
            if (!whole) continue;
            const double pax = gax.at<float>(y, x), pay = gay.at<float>(y, x);
            const double pbx = gbx.at<float>(y, x), pby = gby.at<float>(y, x);
            ab += pax * pbx + pay * pby;
            aa += pax * pax + pay * pay;
            bb += pbx * pbx + pby * pby;
            ++plain.pixels;
            if (plain.firstRow < 0) plain.firstRow = y;
            plain.lastRow = y;
        }
    if (aa > 0 && bb > 0) plain.value = ab / std::sqrt(aa * bb);
    return plain;
}

// The camera turned down by `tiltDeg` (up where negative) about its
// horizontal axis: camera rays into the world.
cv::Matx33d Tilted(double tiltDeg)
{
    const double t = tiltDeg * kPi / 180;
    return {1, 0, 0, 0, std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t)};
}

// Where the second view lies from the first, and which of the first look's
// rows the overlap takes.
struct OverlapCase {
    const char* name;
    cv::Matx33d toWorldB;  // the first view looks ahead
    bool fromFirstRow, toLastRow;
};

void PrintTo(const OverlapCase& c, std::ostream* out)
{
    *out << c.name;
}

// The overlap check compares the photographs over the rows the overlap
// takes and no others, a gradient needing the rows either side of it: the
// agreement it reports for the turn it keeps is the one the two whole looks
// give over the pixels whose neighbourhood lies in the overlap, whether the
// overlap takes every row, the first rows or the last ones.
class OverlapAgreementTest : public testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapAgreementTest, AgreementIsTheWholeLooksOverTheOverlap)
{
    const OverlapCase& c = GetParam();
    const Scene scene(360, 11);
    const ImageFeatures a = FeaturesOf(View(scene, cv::Matx33d::eye()), 1);
    const ImageFeatures b = FeaturesOf(View(scene, c.toWorldB), 1);
    VerifyOptions options;
    options.threads = 4;
    const PairVerdict verdict = VerifyPair(a, b, false, options);
    ASSERT_EQ(verdict.outcome, PairVerdict::Outcome::Kept) << verdict.Describe();
    // The turn found (a strip of rows holds the focal length loosely).
    EXPECT_LT(Degrees(verdict.model.rotation, c.toWorldB.t()), 1.0) << verdict.Describe();

    const PlainAgreement plain = AgreementOverTheWholeLook(a, b, verdict.model);
    // The case takes the rows it is meant to.
    const int rows = a.look.rows;
    ASSERT_GT(plain.pixels, a.look.total() / 20);
    EXPECT_EQ(plain.firstRow == 1, c.fromFirstRow) << plain.firstRow;
    EXPECT_EQ(plain.lastRow == rows - 2, c.toLastRow) << plain.lastRow;
    // A row of the overlap lost, or a gradient taken across its edge, moves
    // the agreement by 4e-5 or more on these turns.
    EXPECT_NEAR(verdict.agreement, plain.value, 1e-7) << verdict.Describe();
}

const OverlapCase kOverlapCases[] = {
    {"PannedOverEveryRow", Panned(25), true, true},
    {"TiltedUpOverTheFirstRows", Tilted(-44), true, false},
    {"TiltedDownOverTheLastRows", Tilted(44), false, true},
    {"PannedAndTiltedOverACorner", Panned(35) * Tilted(-30), true, false},
};

INSTANTIATE_TEST_SUITE_P(Turns, OverlapAgreementTest, testing::ValuesIn(kOverlapCases),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

// A pair two turns explain, each as well as the test makes it: the first
// photograph shows rings about its centre over a fine texture, the second is
// the first with a noise of its own. Keys with descriptors of the test's own
// lie on each turn: one group where the photographs stand as they are, the
// other where the second is rolled 12 degrees about its centre. The rings
// roll onto themselves and the texture does not, so the rolled turn agrees
// by how much of the first photograph is rings, the true one by how little
// noise the second has.
struct TwoTurnPair {
    ImageFeatures a, b;
};

constexpr int kPairWidth = 640, kPairHeight = 480;

// Blurred white noise of unit deviation, the same for the same generator state.
cv::Mat FineTexture(std::mt19937& random)
{
    cv::Mat n(kPairHeight, kPairWidth, CV_32F);
    std::normal_distribution<float> level(0, 1);
    for (int y = 0; y < n.rows; ++y)
        for (int x = 0; x < n.cols; ++x) n.at<float>(y, x) = level(random);
    cv::GaussianBlur(n, n, cv::Size(0, 0), 1.5);
    cv::Scalar mean, deviation;
    cv::meanStdDev(n, mean, deviation);
    return (n - mean[0]) / deviation[0];
}

ImageFeatures SyntheticFeatures(const cv::Mat& level, std::vector<cv::KeyPoint> keys, const std::vector<int>& codes)
{
    ImageFeatures f;
    level.convertTo(f.grey, CV_8U);
    f.look = MakeLook(f.grey);
    f.width = f.matchedWidth = kPairWidth;
    f.height = f.matchedHeight = kPairHeight;
    f.keys = std::move(keys);
    // Descriptors along one line, a step apart: a key's partner is its one
    // near descriptor, and every other lies a step or more beyond.
    f.descriptors = cv::Mat::zeros(static_cast<int>(codes.size()), 128, CV_32F);
    for (size_t k = 0; k < codes.size(); ++k) f.descriptors.at<float>(static_cast<int>(k), 0) = 10.0f * codes[k];
    f.ok = true;
    return f;
}

TwoTurnPair PairOfTwoTurns(double texture, double noise)
{
    constexpr int kKeysPerTurn = 40;
    constexpr double kRoll = 12 * kPi / 180;
    std::mt19937 random(5);
    const cv::Point2d centre(kPairWidth / 2.0, kPairHeight / 2.0);
    cv::Mat rings(kPairHeight, kPairWidth, CV_32F);
    for (int y = 0; y < rings.rows; ++y)
        for (int x = 0; x < rings.cols; ++x)
            rings.at<float>(y, x) =
                static_cast<float>(128 + 60 * std::sin(2 * kPi * std::hypot(x - centre.x, y - centre.y) / 16));
    const cv::Mat levelA = rings + texture * FineTexture(random);
    const cv::Mat levelB = levelA + noise * FineTexture(random);

    RotationModel still;
    still.centreA = still.centreB = centre;
    still.focal = 500;
    RotationModel rolled = still;
    rolled.rotation = {std::cos(kRoll), -std::sin(kRoll), 0, std::sin(kRoll), std::cos(kRoll), 0, 0, 0, 1};
    std::vector<int> codes(2 * kKeysPerTurn);
    std::iota(codes.begin(), codes.end(), 0);
    std::shuffle(codes.begin(), codes.end(), random);
    std::uniform_real_distribution<float> along(0, 1);
    const auto inside = [](const cv::Point2f& p) {
        return p.x > 16 && p.y > 16 && p.x < kPairWidth - 16 && p.y < kPairHeight - 16;
    };
    std::vector<cv::KeyPoint> keysA, keysB;
    for (int k = 0; k < 2 * kKeysPerTurn; ++k) {
        // Away from the centre, where the roll carries a key far from where
        // the photographs standing still put it.
        const RotationModel& turn = k < kKeysPerTurn ? still : rolled;
        cv::Point2f pa, pb, ahead;
        do pa = cv::Point2f(kPairWidth * along(random), kPairHeight * along(random));
        while (std::hypot(pa.x - centre.x, pa.y - centre.y) < 150 || !inside(pa) || !turn.Transfer(pa, pb) ||
               !inside(pb));
        // The second key turned as the turn carries the first's orientation.
        const float angle = 360 * along(random), radians = angle * static_cast<float>(kPi) / 180;
        turn.Transfer(pa + 10 * cv::Point2f(std::cos(radians), std::sin(radians)), ahead);
        float angleB = static_cast<float>(std::atan2(ahead.y - pb.y, ahead.x - pb.x) * 180 / kPi);
        if (angleB < 0) angleB += 360;
        keysA.emplace_back(pa, 10.0f, angle);
        keysB.emplace_back(pb, 10.0f, angleB);
    }
    return {SyntheticFeatures(levelA, keysA, codes), SyntheticFeatures(levelB, keysB, codes)};
}

// Where a pair lies against the rule that refuses a pair two turns explain
// alike: the gap between the best turn's agreement and the runner-up's, and
// how many times the best one's disagreement (1 - agreement) the runner-up
// leaves, each in the band the case is made for, and the verdict.
struct AmbiguityCase {
    const char* name;
    double texture, noise;  // deviations of the first photograph's fine texture and the second's own noise
    double gapFrom, gapTo;
    double ratioFrom, ratioTo;
    PairVerdict::Outcome outcome;
};

void PrintTo(const AmbiguityCase& c, std::ostream* out)
{
    *out << c.name;
}

// A runner-up within 0.05 of the best turn makes the pair ambiguous while it
// leaves less than four times the best one's disagreement; a runner-up
// farther below, or one that leaves more, lets the best turn stand.
class AmbiguityRuleTest : public testing::TestWithParam<AmbiguityCase> {};

TEST_P(AmbiguityRuleTest, TwoTurnsAlikeOnlyWithinTheMarginAndTheRatio)
{
    const AmbiguityCase& c = GetParam();
    const TwoTurnPair pair = PairOfTwoTurns(c.texture, c.noise);
    const PairVerdict verdict = VerifyPair(pair.a, pair.b, false, {});
    // The pair lies where the case says.
    const double gap = verdict.agreement - verdict.runnerUp;
    const double ratio = (1 - verdict.runnerUp) / (1 - verdict.agreement);
    ASSERT_GT(gap, c.gapFrom) << verdict.Describe();
    ASSERT_LT(gap, c.gapTo) << verdict.Describe();
    ASSERT_GT(ratio, c.ratioFrom) << verdict.Describe();
    ASSERT_LT(ratio, c.ratioTo) << verdict.Describe();

    EXPECT_EQ(verdict.outcome, c.outcome) << verdict.Describe();
    if (c.outcome == PairVerdict::Outcome::Kept) {
        // The photographs as they stand, on all of that turn's keys.
        EXPECT_LT(Degrees(verdict.model.rotation, cv::Matx33d::eye()), 0.05) << verdict.Describe();
        EXPECT_EQ(verdict.matches.size(), pair.a.keys.size() / 2) << verdict.Describe();
    } else {
        EXPECT_TRUE(verdict.matches.empty()) << verdict.Describe();
    }
}

const AmbiguityCase kAmbiguityCases[] = {
    // Agreements about 0.83 and 0.80, the disagreements alike.
    {"RunnerUpJustInsideTheMargin", 12, 40, 0.01, 0.05, 1, 4, PairVerdict::Outcome::Ambiguous},
    // About 0.84 and 0.76.
    {"RunnerUpJustOutsideTheMargin", 20, 40, 0.05, 0.15, 1, 4, PairVerdict::Outcome::Kept},
    // About 0.986 and 0.957, within the margin, three times the disagreement.
    {"DisagreementJustUnderTheRatio", 10, 10, 0.01, 0.05, 2, 4, PairVerdict::Outcome::Ambiguous},
    // About 0.991 and 0.961, within the margin, over four times the disagreement.
    {"DisagreementJustOverTheRatio", 10, 8, 0.01, 0.05, 4, 6, PairVerdict::Outcome::Kept},
};

INSTANTIATE_TEST_SUITE_P(Runners, AmbiguityRuleTest, testing::ValuesIn(kAmbiguityCases),
                         [](const testing::TestParamInfo<AmbiguityCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
