// RANSAC filtering of matches between two views of a known camera rotation:
// inliers kept, outliers dropped, model against the true homography, trial
// counts, the two thresholds, the scores, and the grid clustering.
#include "app/matching/ransac_filter.h"
#include "app/matching/tests/match_fixture.h"
#include "projectgraph/curvekit/marker.h"
#include "testkit/log_lines.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using matching_test::MakeMatches;
using matching_test::MakeViews;
using matching_test::Pointers;
using matching_test::TwoViews;

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void ToMarkers(const std::vector<MatchPair>& pairs, Marker* a, Marker* b)
{
    for (const MatchPair& m : pairs) {
        a->AppendMarker(static_cast<float>(m.x0), static_cast<float>(m.y0));
        b->AppendMarker(static_cast<float>(m.x1), static_cast<float>(m.y1));
    }
}

// Records what the filter's test seams report while it lives.
struct Hooks {
    std::vector<float> attempts;
    std::vector<std::vector<MatchPair*>> samples;
    int nextTrial = 0;   // trials count from 0 in every attempt
    bool inOrder = true;
    static Hooks* current;
    Hooks()
    {
        current = this;
        g_ransacAttemptHook = [](float t) {
            current->attempts.push_back(t);
            current->nextTrial = 0;
        };
        g_ransacTrialHook = [](int trial, const std::vector<MatchPair*>& sample) {
            current->inOrder = current->inOrder && trial == current->nextTrial++;
            current->samples.push_back(sample);
        };
    }
    ~Hooks()
    {
        g_ransacAttemptHook = nullptr;
        g_ransacTrialHook = nullptr;
        current = nullptr;
    }
    int trials() const
    {
        EXPECT_TRUE(inOrder) << "trials reported out of order";
        return static_cast<int>(samples.size());
    }
};
Hooks* Hooks::current = nullptr;

// Centroids of a whole match set, in the model's order.
struct Centroids {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

Centroids MeansOf(const std::vector<MatchPair>& pairs)
{
    Centroids c;
    for (const MatchPair& m : pairs) {
        c.x0 += m.x0;
        c.x1 += m.x1;
        c.y0 += m.y0;
        c.y1 += m.y1;
    }
    const double n = static_cast<double>(pairs.size());
    c.x0 /= n;
    c.x1 /= n;
    c.y0 /= n;
    c.y1 /= n;
    return c;
}

// The reference fit: the least-squares H (h33 = 1) of the given matches in
// centroid-relative coordinates, solved by Eigen's pivoting QR.
struct ReferenceModel {
    Eigen::Matrix3d H;
    Centroids c;
    void Map(double x, double y, double* x1, double* y1) const
    {
        const Eigen::Vector3d p = H * Eigen::Vector3d(x - c.x0, y - c.y0, 1.0);
        *x1 = p.x() / p.z() + c.x1;
        *y1 = p.y() / p.z() + c.y1;
    }
    double SquaredError(const MatchPair& m) const
    {
        double x1, y1;
        Map(m.x0, m.y0, &x1, &y1);
        return (m.x1 - x1) * (m.x1 - x1) + (m.y1 - y1) * (m.y1 - y1);
    }
};

ReferenceModel ReferenceFit(const std::vector<const MatchPair*>& matches, const Centroids& c)
{
    const int n = static_cast<int>(matches.size());
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(2 * n, 8);
    Eigen::VectorXd b(2 * n);
    for (int i = 0; i < n; ++i) {
        const MatchPair& m = *matches[static_cast<size_t>(i)];
        const double u = m.x0 - c.x0, v = m.y0 - c.y0, u1 = m.x1 - c.x1, v1 = m.y1 - c.y1;
        A.row(2 * i) << u, v, 1, 0, 0, 0, -u * u1, -v * u1;
        b(2 * i) = u1;
        A.row(2 * i + 1) << 0, 0, 0, u, v, 1, -u * v1, -v * v1;
        b(2 * i + 1) = v1;
    }
    const Eigen::VectorXd h = A.colPivHouseholderQr().solve(b);
    ReferenceModel r;
    r.H << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), 1.0;
    r.c = c;
    return r;
}

// Worst and root-mean-square distance between the filter's model and the
// true mapping over the part of image 0 that the truth carries into image 1
// (a 4-pixel lattice).
struct ModelError {
    double worst = 0.0;
    double rms = 0.0;
};

ModelError ErrorOverOverlap(const RansacFilter& f, const TwoViews& views)
{
    ModelError e;
    double sum2 = 0.0;
    int count = 0;
    for (int y = 0; y < views.height; y += 4) {
        for (int x = 0; x < views.width; x += 4) {
            double tx, ty, mx, my;
            views.Map(x, y, &tx, &ty);
            if (tx < 0 || ty < 0 || tx > views.width - 1 || ty > views.height - 1) continue;
            f.Transfer(x, y, &mx, &my);
            const double d = std::hypot(mx - tx, my - ty);
            e.worst = std::max(e.worst, d);
            sum2 += d * d;
            ++count;
        }
    }
    e.rms = count ? std::sqrt(sum2 / count) : std::numeric_limits<double>::infinity();
    return e;
}

TEST(RansacFilter, StartsWithTheTableValues)
{
    RansacFilter f;
    EXPECT_EQ(f.cellsX, 8);
    EXPECT_EQ(f.cellsY, 8);
    EXPECT_EQ(f.keepPerCell, 1);
    EXPECT_EQ(f.trials, 500);
    EXPECT_EQ(f.threshold, 6.0f);
    EXPECT_EQ(f.minMatches, 5);
    EXPECT_EQ(f.model.N, 0);
}

TEST(RansacFilter, RemovesOutliersAndFindsTheTrueModel)
{
    // 60 matches, 30 % of them drawn uniformly over image 1, 0.3 px noise on
    // the rest; the filter's own threshold of 6 px.
    const auto views = MakeViews(800.0, 15.0, 3.0);
    auto fixture = MakeMatches(views, 60, 18, 0.3, 11);
    std::vector<std::vector<const MatchPair*>> runs;
    std::vector<std::vector<double>> models;
    for (int run = 0; run < 2; ++run) {
        std::vector<MatchPair> pairs = fixture.pairs;
        auto matches = Pointers(pairs);
        std::vector<MatchPair*> removed;
        RansacFilter f;
        testkit::CaptureLog();
        EXPECT_TRUE(f.RemoveOutliers(matches, removed));
        const std::string out = testkit::CapturedLog();
        EXPECT_EQ(out, "RANSAC Filtering...\nRemoved " + std::to_string(removed.size()) + " matches. " +
                           std::to_string(matches.size()) + " remaining.\n");
        EXPECT_EQ(matches.size() + removed.size(), pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            const bool kept = std::find(matches.begin(), matches.end(), &pairs[i]) != matches.end();
            double tx, ty;
            views.Map(pairs[i].x0, pairs[i].y0, &tx, &ty);
            const double off = std::hypot(pairs[i].x1 - tx, pairs[i].y1 - ty);
            if (fixture.inlier[i]) {
                EXPECT_TRUE(kept) << "inlier " << i;
            } else if (off > 1.5 * 6.0) {
                EXPECT_FALSE(kept) << "outlier " << i << " at " << off;
            }
        }
        // The stored model is the least-squares fit to every survivor, with
        // the centroids of all 60 matches.
        std::vector<const MatchPair*> survivors(matches.begin(), matches.end());
        const ReferenceModel ref = ReferenceFit(survivors, MeansOf(pairs));
        for (int y = 0; y < views.height; y += 40) {
            for (int x = 0; x < views.width; x += 40) {
                double mx, my, rx, ry;
                f.Transfer(x, y, &mx, &my);
                ref.Map(x, y, &rx, &ry);
                EXPECT_NEAR(mx, rx, 1e-6) << x << "," << y;
                EXPECT_NEAR(my, ry, 1e-6) << x << "," << y;
            }
        }
        // Against the truth over the whole overlap, not only at the matches.
        const ModelError e = ErrorOverOverlap(f, views);
        EXPECT_LT(e.worst, 0.5);
        EXPECT_LT(e.rms, 0.25);
        std::vector<const MatchPair*> kept;
        for (const MatchPair* m : matches) kept.push_back(&fixture.pairs[static_cast<size_t>(m - pairs.data())]);
        runs.push_back(kept);
        models.emplace_back(f.model.H, f.model.H + 9);
    }
    EXPECT_EQ(runs[0], runs[1]);  // the same input, the same survivors
    EXPECT_EQ(models[0], models[1]);
}

TEST(RansacFilter, ModelStaysAccurateOnOtherDraws)
{
    // Ten more fixtures of the same kind at the 3 px that the preparation
    // hands on for more than 40 matches: no lucky draw behind the figure above.
    const auto views = MakeViews(800.0, 15.0, 3.0);
    for (unsigned seed = 1; seed <= 10; ++seed) {
        auto fixture = MakeMatches(views, 60, 18, 0.3, seed);
        auto matches = Pointers(fixture.pairs);
        std::vector<MatchPair*> removed;
        RansacFilter f;
        f.threshold = 3.0f;
        testkit::CaptureLog();
        f.RemoveOutliers(matches, removed);
        testkit::CapturedLog();
        for (size_t i = 0; i < fixture.pairs.size(); ++i) {
            if (!fixture.inlier[i]) continue;
            EXPECT_NE(std::find(matches.begin(), matches.end(), &fixture.pairs[i]), matches.end())
                << "seed " << seed << " inlier " << i;
        }
        const ModelError e = ErrorOverOverlap(f, views);
        EXPECT_LT(e.rms, 0.5) << "seed " << seed;
        EXPECT_LT(e.worst, 1.0) << "seed " << seed;
    }
}

TEST(RansacFilter, TrialCountsFollowTheMatchCount)
{
    struct Case {
        int n;
        int trials;  // 0: fails before any trial
    };
    const Case cases[] = {{5, 0}, {6, 10}, {7, 42}, {8, 336}, {9, 500}, {200, 500}};
    const auto views = MakeViews(800.0, 10.0, 0.0);
    for (const Case& c : cases) {
        // Two gross outliers keep every trial from carrying the whole set.
        auto fixture = MakeMatches(views, c.n, 0, 0.0, 21);
        fixture.pairs[0].x1 += 200.0;
        fixture.pairs[1].y1 -= 150.0;
        Marker inA, inB, outA, outB;
        ToMarkers(fixture.pairs, &inA, &inB);
        Hooks hooks;
        RansacFilter f;
        testkit::CaptureLog();
        const bool ok = f.FilterAtThreshold(&inA, &inB, &outA, &outB, 6.0f, 4);
        const std::string out = testkit::CapturedLog();
        EXPECT_EQ(hooks.attempts.size(), 1u);
        EXPECT_EQ(hooks.trials(), c.trials) << "n " << c.n;
        for (const auto& sample : hooks.samples) {
            ASSERT_EQ(sample.size(), 5u);
            auto sorted = sample;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a match drawn twice";
        }
        if (c.trials == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, "");  // refused before the filtering starts
        } else {
            EXPECT_EQ(f.trials, c.trials) << "n " << c.n;
            EXPECT_TRUE(ok) << "n " << c.n;
            // From 8 matches a clean draw exists and carries every other
            // good match; below 10 no clustering follows.
            if (c.n >= 8 && c.n < 10) {
                EXPECT_EQ(outA.GetNumbOfMarker(), c.n - 2) << "n " << c.n;
            }
        }
    }
}

TEST(RansacFilter, StopsWhenTheFirstSampleCarriesEveryMatch)
{
    const auto views = MakeViews(800.0, 10.0, 2.0);
    auto fixture = MakeMatches(views, 30, 0, 0.0, 5);
    auto matches = Pointers(fixture.pairs);
    std::vector<MatchPair*> removed;
    Hooks hooks;
    RansacFilter f;
    testkit::CaptureLog();
    f.RemoveOutliers(matches, removed);
    EXPECT_EQ(testkit::CapturedLog(), "RANSAC Filtering...\nRemoved 0 matches. 30 remaining.\n");
    EXPECT_EQ(hooks.trials(), 1);
    EXPECT_TRUE(removed.empty());
}

TEST(RansacFilter, CollinearPointsLeaveNoSurvivorsAndOutputsUntouched)
{
    std::vector<MatchPair> line;
    for (int i = 0; i < 12; ++i) line.push_back({5.0 * i, 3.0 + 2.0 * i, 10.0 + 5.0 * i, 1.0 + 2.0 * i, 0});
    Marker inA, inB, outA, outB;
    ToMarkers(line, &inA, &inB);
    outA.AppendMarker(1.0f, 2.0f);
    outB.AppendMarker(3.0f, 4.0f);
    const POINT2M* heldA = outA.GetMarker();
    Hooks hooks;
    RansacFilter f;
    testkit::CaptureLog();
    const bool ok = f.Filter(&inA, &inB, &outA, &outB, 6.0f, 7.0f, 5);
    const std::string out = testkit::CapturedLog();
    EXPECT_FALSE(ok);
    // Both thresholds run all 500 trials without a single fit.
    EXPECT_EQ(Occurrences(out, "Failed to solve the linear system\n"), 1000);
    EXPECT_EQ(Occurrences(out, "Removed 0 matches. 0 remaining.\n"), 2);
    EXPECT_EQ(hooks.trials(), 1000);
    EXPECT_EQ(hooks.attempts, (std::vector<float>{6.0f, 7.0f}));
    ASSERT_EQ(outA.GetNumbOfMarker(), 1);
    ASSERT_EQ(outB.GetNumbOfMarker(), 1);
    EXPECT_EQ(outA.GetMarker(), heldA);
    EXPECT_EQ(outA.GetMarker()[0].x, 1.0f);
    EXPECT_EQ(outB.GetMarker()[0].y, 4.0f);
}

TEST(RansacFilter, SecondThresholdOnlyAfterAFailureOfSixOrMore)
{
    const auto views = MakeViews(800.0, 10.0, 0.0);
    // Noise of 3 px: nothing fits within 0.5 px, everything within 40.
    auto noisy = MakeMatches(views, 20, 0, 3.0, 9);
    struct Case {
        int n;
        int invalid;  // records with a NaN coordinate among the n
        float t1, t2;
        std::vector<float> attempts;
        bool ok;
    };
    // A five-match sample always carries itself, so the minimum is set
    // above five for a tight threshold to fail.
    const Case cases[] = {
        {20, 0, 40.0f, 0.5f, {40.0f}, true},         // the first attempt holds
        {20, 0, 0.5f, 40.0f, {0.5f, 40.0f}, true},   // the second one rescues it
        {20, 0, 0.5f, 0.5f, {0.5f, 0.5f}, false},    // both fail: the last result counts
        {6, 0, 0.5f, 40.0f, {0.5f, 40.0f}, true},
        {5, 0, 40.0f, 40.0f, {40.0f}, false},        // five records are tried once
        {7, 2, 40.0f, 40.0f, {40.0f, 40.0f}, false}, // seven records, five of them usable
    };
    for (const Case& c : cases) {
        std::vector<MatchPair> pairs(noisy.pairs.begin(), noisy.pairs.begin() + c.n);
        for (int k = 0; k < c.invalid; ++k) pairs[static_cast<size_t>(2 * k)].y0 = std::nan("");
        const int minCount = c.n == 6 ? 6 : c.n < 10 ? 5 : 10;
        Marker inA, inB, outA, outB;
        ToMarkers(pairs, &inA, &inB);
        outA.AppendMarker(-1.0f, -1.0f);
        outB.AppendMarker(-2.0f, -2.0f);
        Hooks hooks;
        RansacFilter f;
        testkit::CaptureLog();
        const bool ok = f.Filter(&inA, &inB, &outA, &outB, c.t1, c.t2, minCount);
        const std::string out = testkit::CapturedLog();
        EXPECT_EQ(ok, c.ok) << c.n << " " << c.t1;
        EXPECT_EQ(hooks.attempts, c.attempts) << c.n << " " << c.t1;
        EXPECT_EQ(Occurrences(out, "ERROR RansacFilter: dropped 2 matches with invalid coordinates\n"),
                  c.invalid ? 2 : 0);
        EXPECT_EQ(outA.GetNumbOfMarker(), outB.GetNumbOfMarker());
        if (c.ok) {
            EXPECT_GE(outA.GetNumbOfMarker(), minCount);
            // Every output pair is an input pair, point for point.
            for (int i = 0; i < outA.GetNumbOfMarker(); ++i) {
                const POINT2M& pa = outA.GetMarker()[i];
                const POINT2M& pb = outB.GetMarker()[i];
                bool found = false;
                for (int j = 0; j < inA.GetNumbOfMarker(); ++j)
                    found |= inA.GetMarker()[j].x == pa.x && inA.GetMarker()[j].y == pa.y &&
                             inB.GetMarker()[j].x == pb.x && inB.GetMarker()[j].y == pb.y;
                EXPECT_TRUE(found) << i;
                EXPECT_EQ(pa.error1, 0.0f);
                EXPECT_EQ(pb.word3, 0);
            }
        } else {
            ASSERT_EQ(outA.GetNumbOfMarker(), 1);
            EXPECT_EQ(outA.GetMarker()[0].x, -1.0f);
            EXPECT_EQ(outB.GetMarker()[0].y, -2.0f);
        }
    }
}

// The classic 15-bit generator, stepped here from seed 1, and the draw of
// five matches from a pool of n kept in order.
std::vector<std::vector<int>> ReferenceSamples(int n, int trials)
{
    uint32_t state = 1;
    std::vector<std::vector<int>> samples;
    for (int t = 0; t < trials; ++t) {
        std::vector<int> pool;
        for (int i = 0; i < n; ++i) pool.push_back(i);
        std::vector<int> sample;
        for (int d = 0; d < 5; ++d) {
            state = state * 214013u + 2531011u;
            const int r = static_cast<int>((state >> 16) & 0x7FFF);
            const int k = static_cast<int>(pool.size()) - 1;
            const int index = static_cast<int>(r * k / 32767.0);
            sample.push_back(pool[static_cast<size_t>(index)]);
            pool.erase(pool.begin() + index);
        }
        samples.push_back(sample);
    }
    return samples;
}

TEST(RansacFilter, ScoresCarryTheLastTrialThatFoundAMatchAnInlier)
{
    // Six matches on the true mapping up to 0.3 px of noise and one far off
    // (index 2): 7 matches run 42 trials and no trial carries all of them.
    const auto views = MakeViews(800.0, 10.0, 0.0);
    auto fixture = MakeMatches(views, 6, 0, 0.3, 4);
    std::vector<MatchPair> pairs = fixture.pairs;
    pairs.insert(pairs.begin() + 2, MatchPair{300.0, 200.0, 50.0, 400.0, 0.0f});
    for (int i = 0; i < 7; ++i) pairs[static_cast<size_t>(i)].score = static_cast<float>(7 - i);
    const double threshold = 3.0;

    // The expected scores: from the recorded draws, each trial's reference
    // fit and the rule that a pool match within the threshold takes -e.
    const auto draws = ReferenceSamples(7, 42);
    const Centroids centroids = MeansOf(pairs);
    std::vector<double> expected = {7, 6, 5, 4, 3, 2, 1};
    std::vector<int> timesScored(7, 0);
    int firstFull = -1;
    for (size_t t = 0; t < draws.size(); ++t) {
        std::vector<const MatchPair*> sample;
        for (int i : draws[t]) sample.push_back(&pairs[static_cast<size_t>(i)]);
        const ReferenceModel ref = ReferenceFit(sample, centroids);
        int carried = 5;
        for (int i = 0; i < 7; ++i) {
            if (std::find(draws[t].begin(), draws[t].end(), i) != draws[t].end()) continue;
            const double e = ref.SquaredError(pairs[static_cast<size_t>(i)]);
            if (e < threshold * threshold) {
                expected[static_cast<size_t>(i)] = -e;
                ++timesScored[static_cast<size_t>(i)];
                ++carried;
            }
        }
        if (carried == 6 && firstFull < 0) firstFull = static_cast<int>(t);
    }
    // The case shows both halves of the rule: a match scored by several
    // trials ends with the last one's value, and one never scored keeps n - i.
    int scoredTwice = 0, neverScored = 0;
    for (int i = 0; i < 7; ++i) {
        if (i == 2) continue;
        scoredTwice += timesScored[static_cast<size_t>(i)] >= 2;
        neverScored += timesScored[static_cast<size_t>(i)] == 0;
    }
    ASSERT_GE(scoredTwice, 1);
    ASSERT_GE(neverScored, 1);
    ASSERT_EQ(timesScored[2], 0) << "the far match is never carried";
    ASSERT_GE(firstFull, 0);

    auto matches = Pointers(pairs);
    std::vector<MatchPair*> removed;
    Hooks hooks;
    RansacFilter f;
    f.threshold = static_cast<float>(threshold);
    f.trials = 42;
    testkit::CaptureLog();
    f.RemoveOutliers(matches, removed);
    EXPECT_EQ(testkit::CapturedLog(), "RANSAC Filtering...\nRemoved 1 matches. 6 remaining.\n");
    ASSERT_EQ(hooks.trials(), 42);
    for (size_t t = 0; t < draws.size(); ++t) {
        std::vector<MatchPair*> drawn;
        for (int i : draws[t]) drawn.push_back(&pairs[static_cast<size_t>(i)]);
        EXPECT_EQ(hooks.samples[t], drawn) << "trial " << t;
    }
    for (int i = 0; i < 7; ++i) {
        const double e = expected[static_cast<size_t>(i)];
        EXPECT_NEAR(pairs[static_cast<size_t>(i)].score, e, 1e-5 * std::fabs(e) + 1e-9)
            << "match " << i << " scored " << timesScored[static_cast<size_t>(i)] << " times";
    }
    // The survivors are the first trial that carried six: its draw, then
    // the pool match it carried.
    ASSERT_EQ(matches.size(), 6u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(matches[k], &pairs[static_cast<size_t>(draws[static_cast<size_t>(firstFull)][k])]) << k;
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], &pairs[2]);
}

// A whole run done the slow way: the recorded draws from a pool kept in
// order, each trial fitted by the reference solver, every pool match tested
// against the fit, the first largest consensus kept.
struct ReferenceRun {
    std::vector<double> scores;
    std::vector<int> inliers;
    std::vector<int> outliers;
    int trials = 0;
};

ReferenceRun RunReference(const std::vector<MatchPair>& pairs, double threshold, int trials)
{
    const int n = static_cast<int>(pairs.size());
    const Centroids centroids = MeansOf(pairs);
    ReferenceRun run;
    for (const MatchPair& m : pairs) run.scores.push_back(m.score);
    size_t best = 0;
    uint32_t state = 1;
    for (int t = 0; t < trials; ++t) {
        ++run.trials;
        std::vector<int> pool;
        for (int i = 0; i < n; ++i) pool.push_back(i);
        std::vector<int> sample, outliers;
        for (int d = 0; d < 5; ++d) {
            state = state * 214013u + 2531011u;
            const int r = static_cast<int>((state >> 16) & 0x7FFF);
            const int index = static_cast<int>(r * (static_cast<int>(pool.size()) - 1) / 32767.0);
            sample.push_back(pool[static_cast<size_t>(index)]);
            pool.erase(pool.begin() + index);
        }
        std::vector<const MatchPair*> drawn;
        for (int i : sample) drawn.push_back(&pairs[static_cast<size_t>(i)]);
        const ReferenceModel ref = ReferenceFit(drawn, centroids);
        for (int i : pool) {
            const double e = ref.SquaredError(pairs[static_cast<size_t>(i)]);
            if (e < threshold * threshold) {
                sample.push_back(i);
                run.scores[static_cast<size_t>(i)] = -e;
            } else {
                outliers.push_back(i);
            }
        }
        if (sample.size() > best) {
            best = sample.size();
            run.inliers = sample;
            run.outliers = outliers;
        }
        if (outliers.empty()) break;
    }
    return run;
}

TEST(RansacFilter, WholeRunMatchesTheSlowReference)
{
    // 200 matches, 30 % outliers: the size the pair worker meets.
    const auto views = MakeViews(800.0, 15.0, 3.0);
    auto fixture = MakeMatches(views, 200, 60, 0.3, 3);
    for (int i = 0; i < 200; ++i) fixture.pairs[static_cast<size_t>(i)].score = static_cast<float>(200 - i);
    const ReferenceRun ref = RunReference(fixture.pairs, 3.0, 500);
    std::vector<MatchPair> pairs = fixture.pairs;
    auto matches = Pointers(pairs);
    std::vector<MatchPair*> removed;
    Hooks hooks;
    RansacFilter f;
    f.threshold = 3.0f;
    testkit::CaptureLog();
    f.RemoveOutliers(matches, removed);
    testkit::CapturedLog();
    EXPECT_EQ(hooks.trials(), ref.trials);
    auto indices = [&](const std::vector<MatchPair*>& v) {
        std::vector<int> out;
        for (const MatchPair* m : v) out.push_back(static_cast<int>(m - pairs.data()));
        return out;
    };
    EXPECT_EQ(indices(matches), ref.inliers);
    EXPECT_EQ(indices(removed), ref.outliers);
    for (size_t i = 0; i < pairs.size(); ++i)
        EXPECT_NEAR(pairs[i].score, ref.scores[i], 1e-5 * std::fabs(ref.scores[i]) + 1e-9) << "match " << i;
}

TEST(RansacFilter, DropsMatchesWithInvalidCoordinates)
{
    const auto views = MakeViews(800.0, 10.0, 0.0);
    auto fixture = MakeMatches(views, 12, 0, 0.0, 8);
    Marker inA, inB, outA, outB;
    ToMarkers(fixture.pairs, &inA, &inB);
    inA.GetMarker()[3].x = std::numeric_limits<float>::quiet_NaN();
    inB.GetMarker()[7].y = std::numeric_limits<float>::infinity();
    RansacFilter f;
    testkit::CaptureLog();
    EXPECT_TRUE(f.Filter(&inA, &inB, &outA, &outB, 6.0f, 7.0f, 5));
    const std::string out = testkit::CapturedLog();
    EXPECT_EQ(out.rfind("ERROR RansacFilter: dropped 2 matches with invalid coordinates\n", 0), 0u) << out;
    // The ten valid matches all pass; clustering thins them on its grid.
    EXPECT_NE(out.find("Removed 0 matches. 10 remaining.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Kept " + std::to_string(outA.GetNumbOfMarker()) + " matches.\n"), std::string::npos) << out;
    for (int i = 0; i < outA.GetNumbOfMarker(); ++i) {
        EXPECT_TRUE(std::isfinite(outA.GetMarker()[i].x));
        EXPECT_TRUE(std::isfinite(outB.GetMarker()[i].y));
    }
}

TEST(RansacFilter, UnequalOrMissingSetsAreRefused)
{
    const auto views = MakeViews(800.0, 10.0, 0.0);
    auto fixture = MakeMatches(views, 12, 0, 0.0, 8);
    Marker inA, inB, outA, outB;
    ToMarkers(fixture.pairs, &inA, &inB);
    inB.DeleteMarker(11);
    RansacFilter f;
    testkit::CaptureLog();
    EXPECT_FALSE(f.Filter(&inA, &inB, &outA, &outB, 6.0f, 7.0f, 5));
    EXPECT_FALSE(f.Filter(&inA, nullptr, &outA, &outB, 6.0f, 7.0f, 5));
    EXPECT_FALSE(f.Filter(nullptr, &inB, &outA, &outB, 6.0f, 7.0f, 5));
    const std::string out = testkit::CapturedLog();
    EXPECT_NE(out.find("ERROR RansacFilter::FilterAtThreshold: the two sets hold 12 and 11 points\n"), std::string::npos);
    EXPECT_EQ(out.find("RANSAC Filtering"), std::string::npos);
    EXPECT_EQ(outA.GetNumbOfMarker(), 0);
    EXPECT_EQ(outB.GetNumbOfMarker(), 0);
}

// --- clustering ---------------------------------------------------------------

TEST(Clustering, FewerThanTenPassThrough)
{
    std::vector<MatchPair> pairs;
    for (int i = 0; i < 9; ++i) pairs.push_back({0.0, 0.0, 1.0, 1.0, static_cast<float>(i)});
    auto matches = Pointers(pairs);
    const auto before = matches;
    RansacFilter f;
    testkit::CaptureLog();
    EXPECT_TRUE(f.ClusterMatches(matches));
    EXPECT_EQ(testkit::CapturedLog(), "Clustering matches...\n");
    EXPECT_EQ(matches, before);
}

// Point i on cell (i % k, (i / k) % k) of a k x k grid over their own box.
std::vector<MatchPair> Lattice(int n, int k)
{
    std::vector<MatchPair> pairs;
    for (int i = 0; i < n; ++i)
        pairs.push_back({10.0 * (i % k), 10.0 * ((i / k) % k), 0.0, 0.0, static_cast<float>(i % 7)});
    return pairs;
}

TEST(Clustering, GridSizeFollowsTheMatchCount)
{
    struct Case {
        int n, k;
    };
    const Case cases[] = {{10, 10}, {19, 10}, {20, 9}, {30, 8}, {40, 7}, {49, 7}, {50, 6}};
    for (const Case& c : cases) {
        auto pairs = Lattice(c.n, c.k);
        auto matches = Pointers(pairs);
        RansacFilter f;
        testkit::CaptureLog();
        f.ClusterMatches(matches);
        const std::string out = testkit::CapturedLog();
        EXPECT_EQ(f.cellsX, c.k) << c.n;
        EXPECT_EQ(f.cellsY, c.k) << c.n;
        const int kept = std::min(c.n, c.k * c.k);
        EXPECT_EQ(out, "Clustering matches...\nKept " + std::to_string(kept) + " matches.\n") << c.n;
    }
}

TEST(Clustering, CoarseGridIsRetriedFiner)
{
    struct Case {
        int n, retry;
    };
    const Case cases[] = {{12, 15}, {19, 15}, {25, 13}, {35, 12}, {45, 10}, {60, 9}};
    for (const Case& c : cases) {
        // All in one cell: one survivor, far below both limits.
        std::vector<MatchPair> pairs;
        for (int i = 0; i < c.n; ++i) pairs.push_back({50.0, 60.0, 1.0, 2.0, static_cast<float>((i * 11) % c.n)});
        auto matches = Pointers(pairs);
        RansacFilter f;
        testkit::CaptureLog();
        f.ClusterMatches(matches);
        EXPECT_EQ(testkit::CapturedLog(), "Clustering matches...\nKept 1 matches.\nKept 1 matches.\n");
        EXPECT_EQ(f.cellsX, c.retry) << c.n;
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0]->score, static_cast<float>(c.n - 1)) << "the best score stays";
    }
}

TEST(Clustering, DistinctCellsAllKeptInCellOrder)
{
    // 12 points on 12 distinct cells of the 10 x 10 grid, given out of order.
    std::vector<MatchPair> pairs;
    const double xs[] = {90, 0, 60, 30};
    const double ys[] = {45, 90, 0};
    for (double y : ys)
        for (double x : xs) pairs.push_back({x, y, 0, 0, 1.0f});
    auto matches = Pointers(pairs);
    RansacFilter f;
    testkit::CaptureLog();
    f.ClusterMatches(matches);
    EXPECT_EQ(testkit::CapturedLog(), "Clustering matches...\nKept 12 matches.\n");
    ASSERT_EQ(matches.size(), 12u);
    // Reference cell of each survivor, computed as the grid defines it.
    auto cell = [](const MatchPair* m) {
        const int cx = static_cast<int>(m->x0 * 10 / 92.0);
        const int cy = static_cast<int>(m->y0 * 10 / 92.0);
        return cx * 10 + cy;
    };
    for (size_t i = 1; i < matches.size(); ++i) EXPECT_LT(cell(matches[i - 1]), cell(matches[i]));
}

TEST(Clustering, BestScorePerCellAndLaterOfEqualScores)
{
    RansacFilter f;
    // Three pairs of coincident points, each pair in its own cell.
    std::vector<MatchPair> pairs = {
        {0, 0, 0, 0, 1.0f},   {0, 0, 1, 1, 5.0f},      // the better one stays
        {50, 50, 0, 0, 3.0f}, {50, 50, 2, 2, 3.0f},    // equal: the later one stays
        {100, 100, 0, 0, -2.0f}, {100, 100, 3, 3, -9.0f},
    };
    auto matches = Pointers(pairs);
    testkit::CaptureLog();
    f.KeepBestPerCell(matches, 4, 4);
    EXPECT_EQ(testkit::CapturedLog(), "Kept 3 matches.\n");
    const std::vector<MatchPair*> expected = {&pairs[1], &pairs[3], &pairs[4]};
    EXPECT_EQ(matches, expected);
    // A keep limit of 2 leaves each cell in ascending score order.
    f.keepPerCell = 2;
    matches = Pointers(pairs);
    testkit::CaptureLog();
    f.KeepBestPerCell(matches, 4, 4);
    testkit::CapturedLog();
    const std::vector<MatchPair*> both = {&pairs[0], &pairs[1], &pairs[2], &pairs[3], &pairs[5], &pairs[4]};
    EXPECT_EQ(matches, both);
}

TEST(Clustering, FinerPassStartsAgainFromAllMatches)
{
    // Twelve matches within 0.2 px: one cell of the 10 x 10 grid (the box is
    // widened by 2 px), four cells of the 15 x 15 one, three matches each.
    std::vector<MatchPair> pairs;
    const double corner[4][2] = {{0.0, 0.0}, {0.2, 0.2}, {0.0, 0.2}, {0.2, 0.0}};
    const float scores[12] = {4, 9, 1, 7, 2, 8, 12, 3, 6, 5, 11, 10};
    for (int i = 0; i < 12; ++i) pairs.push_back({corner[i % 4][0], corner[i % 4][1], 0, 0, scores[i]});
    auto matches = Pointers(pairs);
    RansacFilter f;
    testkit::CaptureLog();
    f.ClusterMatches(matches);
    EXPECT_EQ(testkit::CapturedLog(), "Clustering matches...\nKept 1 matches.\nKept 4 matches.\n");
    EXPECT_EQ(f.cellsX, 15);
    EXPECT_EQ(f.cellsY, 15);
    // Best of each corner, in cell order (0,0), (0,1), (1,0), (1,1): the
    // first pass had dropped all of them but the one scored 12.
    const std::vector<MatchPair*> expected = {&pairs[8], &pairs[6], &pairs[11], &pairs[1]};
    EXPECT_EQ(matches, expected);
}

TEST(Clustering, CellsAreWalkedColumnByColumn)
{
    // A 3 x 2 grid over a 0 .. 88 by 0 .. 38 box: columns of width 30, rows
    // of 20. Cell index cx x 2 + cy.
    std::vector<MatchPair> pairs = {
        {88, 38, 0, 0, 1},  // cell (2,1) = 5
        {0, 38, 0, 0, 1},   // (0,1) = 1
        {45, 0, 0, 0, 1},   // (1,0) = 2
        {88, 0, 0, 0, 1},   // (2,0) = 4
        {45, 38, 0, 0, 1},  // (1,1) = 3
        {0, 0, 0, 0, 1},    // (0,0) = 0
    };
    auto matches = Pointers(pairs);
    RansacFilter f;
    testkit::CaptureLog();
    f.KeepBestPerCell(matches, 3, 2);
    EXPECT_EQ(testkit::CapturedLog(), "Kept 6 matches.\n");
    EXPECT_EQ(f.cellsX, 3);
    EXPECT_EQ(f.cellsY, 2);
    const std::vector<MatchPair*> expected = {&pairs[5], &pairs[1], &pairs[2], &pairs[4], &pairs[3], &pairs[0]};
    EXPECT_EQ(matches, expected);
}

TEST(Clustering, NonFiniteCoordinatesAreClampedIntoTheGrid)
{
    // NaN leaves the box alone and lands in column 0; the best score there
    // wins over the finite match of that cell.
    std::vector<MatchPair> pairs = {
        {0, 0, 0, 0, 1}, {0, 10, 0, 0, 1}, {10, 0, 0, 0, 1}, {10, 10, 0, 0, 1},
        {std::nan(""), 10, 0, 0, 5},
    };
    auto matches = Pointers(pairs);
    RansacFilter f;
    testkit::CaptureLog();
    f.KeepBestPerCell(matches, 2, 2);
    testkit::CapturedLog();
    const std::vector<MatchPair*> expected = {&pairs[0], &pairs[4], &pairs[2], &pairs[3]};
    EXPECT_EQ(matches, expected);

    // A box of infinite width: every index that is not a number is clamped
    // to 0, so all three share cell 0 and the best score stays.
    const double big = std::numeric_limits<double>::max();
    std::vector<MatchPair> extreme = {{-big, 0, 0, 0, 1.0f}, {big, big, 0, 0, 2.0f}, {0, -big, 0, 0, 3.0f},
                                      {std::numeric_limits<double>::infinity(), 0, 0, 0, 0.5f}};
    matches = Pointers(extreme);
    testkit::CaptureLog();
    f.KeepBestPerCell(matches, 5, 5);
    testkit::CapturedLog();
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], &extreme[2]);
}

}  // namespace
