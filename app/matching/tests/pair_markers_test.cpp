// Preparation of a pair's automatic markers: the thresholds handed on, the
// refusals, the scaling and turning into loaded-image coordinates, the
// removal of points outside the images, the whole path on two views of a
// known camera rotation, and the copy into the link marker sets.
#include "app/matching/pair_markers.h"
#include "app/camera/lens_correction.h"
#include "app/matching/ransac_filter.h"
#include "app/matching/ransac_filter.h"
#include "app/matching/tests/match_fixture.h"
#include "imaging/image.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/log_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using matching_test::MakeMatches;
using matching_test::MakeViews;

// Two linked frames with loaded images of the given sizes.
struct Pair {
    ImageFrame a;
    ImageFrame b;
    // Both frames get a blank image of width by height, and a gains a link to b; ab() and ba()
    // look up the two directions of that link.
    Pair(int width = 640, int height = 480)
    {
        a.AddNeighbor(&b);
        for (ImageFrame* f : {&a, &b}) {
            Image* image = new Image(width, height, 1);
            f->SetImage(image, false);
            ReleaseImage(image);
        }
    }
    Neighbor* ab() { return a.FindNeighbor(&b); }
    Neighbor* ba() { return b.FindNeighbor(&a); }
    // Stores pa as the raw set on the a-to-b link and pb on the b-to-a link; the sets are held in
    // unique_ptrs and released only when handed to SetMarkerFa.
    void SetFa(const std::vector<POINT2>& pa, const std::vector<POINT2>& pb)
    {
        auto ma = std::make_unique<Marker>();
        auto mb = std::make_unique<Marker>();
        for (const POINT2& p : pa) ma->AppendMarker(p.x, p.y);
        for (const POINT2& p : pb) mb->AppendMarker(p.x, p.y);
        ab()->SetMarkerFa(ma.release());
        ba()->SetMarkerFa(mb.release());
    }
    // n pairs on two straight lines: point i is (10 + 7i, 20 + 3i) and its partner (5 + 7i, 22 +
    // 3i), e.g. i = 2 gives (24, 26) and (19, 28).
    void SetFa(int n)
    {
        std::vector<POINT2> pa, pb;
        for (int i = 0; i < n; ++i) {
            pa.push_back({static_cast<float>(10 + 7 * i), static_cast<float>(20 + 3 * i)});
            pb.push_back({static_cast<float>(5 + 7 * i), static_cast<float>(22 + 3 * i)});
        }
        SetFa(pa, pb);
    }
};

// What CapturePrune saw on its last call, and how many times it ran.
struct Captured {
    int calls = 0;
    float t1 = 0, t2 = 0;
    int minCount = 0;
};
Captured g_captured;

// Installed through g_pruneAutoMarkers: records the thresholds and the count and reports success,
// so FilterPairAutoMarkers returns true whenever it hands the pair on.
bool CapturePrune(ImageFrame*, ImageFrame*, uint8_t, const float*, float t1, float t2, int minCount, float, float)
{
    ++g_captured.calls;
    g_captured.t1 = t1;
    g_captured.t2 = t2;
    g_captured.minCount = minCount;
    return true;
}

// Installs CapturePrune for one scope and puts PruneAutoMarkers back in the destructor, so later
// tests run the real step whatever happens in the case.
struct PruneSeam {
    PruneSeam()
    {
        // Cleared per case so a case that never reaches the pruning step shows zero calls.
        g_captured = {};
        g_pruneAutoMarkers = &CapturePrune;
    }
    ~PruneSeam() { g_pruneAutoMarkers = &PruneAutoMarkers; }
};

TEST(FilterPairAutoMarkers, ThresholdsFollowTheCountAndMode)
{
    struct Case {
        int n;
        bool loose;
        int minCount;  // handed on; 0: nothing happens
        float t1, t2;
    };
    // Below the minimum (4 strict, 8 loose) nothing is handed on; t1 falls with the count, 6 up to
    // 10 pairs, 5 up to 25, 4 up to 40, then 3, while t2 stays 7; loose values are 1.5 times
    // these, e.g. 26 loose pairs give 6 and 10.5.
    const Case cases[] = {
        {3, false, 0, 0, 0},       {7, true, 0, 0, 0},        {4, false, 4, 6.0f, 7.0f}, {8, true, 8, 9.0f, 10.5f},
        {10, false, 4, 6.0f, 7.0f}, {11, false, 4, 5.0f, 7.0f}, {25, false, 4, 5.0f, 7.0f}, {26, false, 4, 4.0f, 7.0f},
        {40, false, 4, 4.0f, 7.0f}, {41, false, 4, 3.0f, 7.0f}, {10, true, 8, 9.0f, 10.5f}, {11, true, 8, 7.5f, 10.5f},
        {25, true, 8, 7.5f, 10.5f}, {26, true, 8, 6.0f, 10.5f}, {40, true, 8, 6.0f, 10.5f}, {41, true, 8, 4.5f, 10.5f},
    };
    for (const Case& c : cases) {
        PruneSeam seam;
        Pair p;
        p.SetFa(c.n);
        // Code 3 and the 4 passed in stay fixed in every case; with loose the count handed on
        // becomes 8.
        const bool ok = FilterPairAutoMarkers(&p.a, &p.b, 3, nullptr, 4, 1.0f, 1.0f, c.loose);
        EXPECT_EQ(ok, c.minCount != 0) << c.n << (c.loose ? " loose" : "");
        EXPECT_EQ(g_captured.calls, c.minCount != 0 ? 1 : 0) << c.n;
        if (c.minCount == 0) continue;
        EXPECT_EQ(g_captured.t1, c.t1) << c.n << (c.loose ? " loose" : "");
        EXPECT_EQ(g_captured.t2, c.t2) << c.n;
        EXPECT_EQ(g_captured.minCount, c.minCount) << c.n;
    }
}

// What the filter is handed for each downscale code: both thresholds times
// s. Points on the top row (y = 0 in both images, at any scale) leave the
// fit without a solution, so both attempts run and are seen.
float g_attempts[2];
// Keeps counting past two so the assertion below catches a third attempt.
int g_attemptCount = 0;

TEST(FilterPairAutoMarkers, ThresholdsAreScaledByTheDownscaleCode)
{
    struct Case {
        uint8_t code;
        float s;
    };
    // Code to scale: 1 gives 1, 2 gives 1/3, 3 gives 1/2, 4 gives 2/3, 5 gives 3/4, and 0 falls
    // back to 1; e.g. code 4 with 20 strict pairs expects 5 x 2/3 and 7 x 2/3.
    const Case cases[] = {{1, 1.0f}, {2, 1.0f / 3.0f}, {3, 0.5f}, {4, 2.0f / 3.0f}, {5, 0.75f}, {0, 1.0f}};
    for (bool loose : {false, true}) {
        for (const Case& c : cases) {
            std::vector<POINT2> pa, pb;
            // Point i of a is (20 + 30i, 0) and of b (5 + 31i, 0); the last, i = 19, sits at x 590
            // and 594, inside the 1280-wide images.
            for (int i = 0; i < 20; ++i) {
                pa.push_back({20.0f + 30.0f * i, 0.0f});
                pb.push_back({5.0f + 31.0f * i, 0.0f});
            }
            Pair p(1280, 960);
            p.SetFa(pa, pb);
            g_attemptCount = 0;
            g_ransacAttemptHook = [](float t) {
                // Only the first two thresholds are stored, so a further attempt cannot write past
                // g_attempts.
                if (g_attemptCount < 2) g_attempts[g_attemptCount] = t;
                ++g_attemptCount;
            };
            testkit::CaptureLog();
            const bool ok = FilterPairAutoMarkers(&p.a, &p.b, c.code, nullptr, 4, 1.0f, 1.0f, loose);
            // Ends the capture; the text is not checked here.
            testkit::CapturedLog();
            g_ransacAttemptHook = nullptr;
            EXPECT_FALSE(ok);
            ASSERT_EQ(g_attemptCount, 2) << int(c.code);
            // 20 pairs: 5 px first, 7 px second; loose 7.5 and 10.5.
            EXPECT_FLOAT_EQ(g_attempts[0], (loose ? 7.5f : 5.0f) * c.s) << int(c.code);
            EXPECT_FLOAT_EQ(g_attempts[1], (loose ? 10.5f : 7.0f) * c.s) << int(c.code);
            // The failure leaves the pair without automatic markers.
            EXPECT_FALSE(p.a.GetAutoMarker(&p.b, nullptr, nullptr));
        }
    }
}

// Everything a refused preparation must leave as it was.
struct PairState {
    // Pointers, not contents, are compared, so a set replaced by an equal copy still counts as a
    // change; -1 marks a missing raw set.
    Marker* faA;
    Marker* faB;
    int countA, countB;
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    Marker* userA;
    Marker* userB;
    explicit PairState(Pair& p)
        : faA(p.ab()->GetMarkerFa()), faB(p.ba()->GetMarkerFa()), countA(faA ? faA->GetNumbOfMarker() : -1),
          countB(faB ? faB->GetNumbOfMarker() : -1), userA(p.ab()->GetMarkers(true)), userB(p.ba()->GetMarkers(true))
    {
        // autoA and autoB default to null before the call fills them.
        p.a.GetAutoMarker(&p.b, &autoA, &autoB);
    }
    bool operator==(const PairState& o) const
    {
        return faA == o.faA && faB == o.faB && countA == o.countA && countB == o.countB && autoA == o.autoA &&
               autoB == o.autoB && userA == o.userA && userB == o.userB;
    }
};

// Splits match pairs into the image-0 and image-1 point lists that SetFa takes, narrowing each
// coordinate to float.
std::vector<POINT2> Points0(const std::vector<MatchPair>& pairs)
{
    std::vector<POINT2> out;
    for (const MatchPair& m : pairs) out.push_back({static_cast<float>(m.x0), static_cast<float>(m.y0)});
    return out;
}

std::vector<POINT2> Points1(const std::vector<MatchPair>& pairs)
{
    std::vector<POINT2> out;
    for (const MatchPair& m : pairs) out.push_back({static_cast<float>(m.x1), static_cast<float>(m.y1)});
    return out;
}

// The hook lambda captures nothing, so it reaches each case's local attempt count through this
// global.
int* g_attemptCounter = nullptr;

TEST(FilterPairAutoMarkers, RefusalsLeaveThePairAsItWas)
{
    // One refusal per case: a missing raw set on either link, raw sets of unequal length, a link
    // marked as stitched, automatic markers already stored (four, which meets the minimum), frame
    // b without its image, and too few raw pairs, 3 strict or 7 loose.
    enum Refusal { kNoFaOnAB, kNoFaOnBA, kUnequal, kStitched, kPrepared, kNoImage, kTooFew, kTooFewLoose };
    const Refusal refusals[] = {kNoFaOnAB, kNoFaOnBA, kUnequal, kStitched, kPrepared, kNoImage, kTooFew, kTooFewLoose};
    const auto views = MakeViews(700.0, 10.0, 1.0);
    for (Refusal r : refusals) {
        // Good raw pairs, so that only the refusal stops the preparation.
        const auto fixture = MakeMatches(views, r == kTooFew ? 3 : r == kTooFewLoose ? 7 : 20, 0, 0.0, 3);
        Pair p;
        p.SetFa(Points0(fixture.pairs), Points1(fixture.pairs));
        if (r == kNoFaOnAB) p.ab()->SetMarkerFa(nullptr);
        if (r == kNoFaOnBA) p.ba()->SetMarkerFa(nullptr);
        if (r == kUnequal) p.ba()->GetMarkerFa()->AppendMarker(1.0f, 1.0f);
        if (r == kStitched) p.ab()->SetAtuoStitchStatus(true);
        if (r == kPrepared) {
            auto ma = std::make_unique<Marker>();
            auto mb = std::make_unique<Marker>();
            for (int i = 0; i < 4; ++i) {
                ma->AppendMarker(1.0f * i, 2.0f);
                mb->AppendMarker(3.0f, 1.0f * i);
            }
            p.a.SetAutoMarker(&p.b, ma.release(), mb.release(), true);
        }
        if (r == kNoImage) p.b.RemoveOrgImage();
        const PairState before(p);
        int attempts = 0;
        g_attemptCounter = &attempts;
        g_ransacAttemptHook = [](float) { ++*g_attemptCounter; };
        testkit::CaptureLog();
        // Code 1 keeps file and loaded coordinates equal; only the too-few-loose case runs loose.
        const bool ok = FilterPairAutoMarkers(&p.a, &p.b, 1, nullptr, 4, 1.0f, 1.0f, r == kTooFewLoose);
        const std::string out = testkit::CapturedLog();
        g_ransacAttemptHook = nullptr;
        EXPECT_FALSE(ok) << r;
        // No RANSAC attempt in any case, and the pair compares equal to its state before the call.
        EXPECT_EQ(attempts, 0) << r;
        EXPECT_TRUE(PairState(p) == before) << r;
        // Only the missing image is refused inside the pruning step and logs from it; the other
        // refusals stop earlier without that message.
        EXPECT_EQ(out.find("ERROR PruneAutoMarkers") != std::string::npos, r == kNoImage) << r << out;
        if (r == kPrepared) {
            // The four stored markers are kept, unlike the three in the next test.
            EXPECT_EQ(before.autoA->GetNumbOfMarker(), 4);
        }
    }
}

TEST(FilterPairAutoMarkers, TooFewAutomaticMarkersArePreparedAgain)
{
    // Three stored pairs are fewer than the minimum of four: the raw pairs
    // are filtered and replace them.
    const auto views = MakeViews(700.0, 10.0, 1.0);
    const auto fixture = MakeMatches(views, 20, 0, 0.0, 3);
    Pair p;
    p.SetFa(Points0(fixture.pairs), Points1(fixture.pairs));
    auto ma = std::make_unique<Marker>();
    auto mb = std::make_unique<Marker>();
    for (int i = 0; i < 3; ++i) {
        ma->AppendMarker(1.0f * i, 2.0f);
        mb->AppendMarker(3.0f, 1.0f * i);
    }
    p.a.SetAutoMarker(&p.b, ma.release(), mb.release(), true);
    testkit::CaptureLog();
    const bool ok = FilterPairAutoMarkers(&p.a, &p.b, 1, nullptr, 4, 1.0f, 1.0f, false);
    testkit::CapturedLog();
    EXPECT_TRUE(ok);
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &autoA, &autoB));
    // 20 exact pairs leave at least 10 after filtering, with both sides the same length.
    EXPECT_GE(autoA->GetNumbOfMarker(), 10);
    EXPECT_EQ(autoA->GetNumbOfMarker(), autoB->GetNumbOfMarker());
}

TEST(ScaleRotateMarkers, FollowsTheAngleTable)
{
    // A 1280 x 960 file loaded at s = 1/2; the frame image is 480 x 640 when
    // turned by a quarter, else 640 x 480.
    struct Case {
        int angle;
        float expected[3][2];
    };
    // With s = 1/2, angle 0 only scales: (1279, 959) becomes (639.5, 479.5); 90 maps (x, y) to
    // (479 - s y, s x), so (1279, 0) becomes (479, 639.5); -90 maps to (s y, 639 - s x); 180 to
    // (639 - s x, 479 - s y); 45 is handled like 0; nothing is clipped, so -0.5 and 639.5 stay.
    const Case cases[] = {
        {-90, {{0, 639}, {0, -0.5f}, {479.5f, -0.5f}}},
        {90, {{479, 0}, {479, 639.5f}, {-0.5f, 639.5f}}},
        {180, {{639, 479}, {-0.5f, 479}, {-0.5f, -0.5f}}},
        {0, {{0, 0}, {639.5f, 0}, {639.5f, 479.5f}}},
        {45, {{0, 0}, {639.5f, 0}, {639.5f, 479.5f}}},
    };
    Marker raw;
    raw.AppendMarker(0, 0);
    raw.AppendMarker(1279, 0);
    raw.AppendMarker(1279, 959);
    for (const Case& c : cases) {
        const bool quarter = c.angle == 90 || c.angle == -90;
        Marker out;
        out.AppendMarker(-7.0f, -7.0f);  // appended to, not replaced
        // The last two arguments are the size of the frame's image after the turn, 480 x 640 for a
        // quarter turn.
        ScaleRotateMarkers(&raw, &out, 0.5f, c.angle, quarter ? 480 : 640, quarter ? 640 : 480);
        ASSERT_EQ(out.GetNumbOfMarker(), 4);
        EXPECT_EQ(out.GetMarker()[0].x, -7.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out.GetMarker()[i + 1].x, c.expected[i][0]) << c.angle << " point " << i;
            EXPECT_EQ(out.GetMarker()[i + 1].y, c.expected[i][1]) << c.angle << " point " << i;
        }
    }
}

TEST(MakeFrameMarkers, UsesTheFrameRotationAndImageSize)
{
    struct Case {
        int32_t state;
        int w, h;
        float x, y;
    };
    // The raw point (0, 0) of a 1280 x 960 file at s = 1/2.
    const Case cases[] = {{2, 480, 640, 479, 0}, {6, 480, 640, 0, 639}, {4, 640, 480, 639, 479}, {0, 640, 480, 0, 0}};
    Marker raw;
    raw.AppendMarker(0, 0);
    for (const Case& c : cases) {
        ImageFrame f;
        f.SetState(c.state);
        Image* image = new Image(c.w, c.h, 1);
        f.SetImage(image, false);
        ReleaseImage(image);
        std::unique_ptr<Marker> out(MakeFrameMarkers(&raw, &f, 0.5f));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->GetNumbOfMarker(), 1);
        EXPECT_EQ(out->GetMarker()[0].x, c.x) << c.state;
        EXPECT_EQ(out->GetMarker()[0].y, c.y) << c.state;
    }
    // A frame without an image yields no set; the log it writes is discarded.
    ImageFrame empty;
    testkit::CaptureLog();
    EXPECT_EQ(MakeFrameMarkers(&raw, &empty, 0.5f), nullptr);
    testkit::CapturedLog();
}

TEST(RemoveMarkersOutsideImages, DropsPairsOutsideEitherImageAndKeepsTheRestAligned)
{
    // Image a is 100 x 50, image b 60 x 80; the limits are inclusive of the
    // last pixel.
    struct P {
        float xa, ya, xb, yb;
        bool kept;
    };
    // A pair is kept only when both points lie in [0, w - 1] x [0, h - 1] of their own image:
    // 99.5, -0.1, 59.01 and 79.5 each drop one pair, and (-1, 60) drops another, five in all.
    const P pairs[] = {
        {0, 0, 0, 0, true},        {99, 49, 59, 79, true},   {99.5f, 10, 10, 10, false}, {10, -0.1f, 10, 10, false},
        {10, 10, 59.01f, 10, false}, {10, 10, 10, 79.5f, false}, {50, 25, 30, 40, true},   {-1, 60, -1, 90, false},
        {1, 2, 3, 4, true},
    };
    Marker a, b;
    for (const P& p : pairs) {
        a.AppendMarker(p.xa, p.ya);
        b.AppendMarker(p.xb, p.yb);
    }
    // The return value is the number of pairs removed.
    EXPECT_EQ(RemoveMarkersOutsideImages(&a, &b, 100, 50, 60, 80), 5);
    ASSERT_EQ(a.GetNumbOfMarker(), 4);
    ASSERT_EQ(b.GetNumbOfMarker(), 4);
    // Kept pairs keep their order and stay matched index by index in both sets.
    int k = 0;
    for (const P& p : pairs) {
        if (!p.kept) continue;
        EXPECT_EQ(a.GetMarker()[k].x, p.xa);
        EXPECT_EQ(b.GetMarker()[k].y, p.yb);
        ++k;
    }
}

// 60 raw pairs in the coordinates of two 1280 x 960 files (focal length
// 1600 px, turned by 14 degrees of yaw and 2 of roll), 0.3 px of noise, 25 %
// outliers; loaded at code 3 (s = 1/2). Frame b may be turned by a quarter.
struct EndToEnd {
    matching_test::TwoViews file = MakeViews(1600.0, 14.0, 2.0, 1280, 960);
    // The noise is 0.3 px of displacement (root mean square), 0.3 / sqrt(2)
    // on each axis.
    matching_test::Fixture raw = MakeMatches(file, 60, 15, 0.3 / std::sqrt(2.0), 17);

    // The true partner in b's loaded image of a point of a's loaded image.
    void Truth(double xa, double ya, bool bTurned, double* xb, double* yb) const
    {
        double fx, fy;
        // Loaded coordinates are doubled back to the file, mapped through the two views and halved
        // into b's image; a turned b uses the quarter-turn rule, x = 479 - s y and y = s x, on its
        // 480-wide image.
        file.Map(xa / 0.5, ya / 0.5, &fx, &fy);
        if (bTurned) {
            *xb = 479.0 - 0.5 * fy;
            *yb = 0.5 * fx;
        } else {
            *xb = 0.5 * fx;
            *yb = 0.5 * fy;
        }
    }
};

TEST(FilterPairAutoMarkers, EndToEndOnTwoViews)
{
    for (bool bTurned : {false, true}) {
        EndToEnd fx;
        std::vector<POINT2> pa, pb;
        for (const MatchPair& m : fx.raw.pairs) {
            pa.push_back({static_cast<float>(m.x0), static_cast<float>(m.y0)});
            pb.push_back({static_cast<float>(m.x1), static_cast<float>(m.y1)});
        }
        Pair p;
        if (bTurned) {
            p.b.SetState(2);  // turned by 90 degrees: its loaded image is 480 x 640
            Image* image = new Image(480, 640, 1);
            p.b.SetImage(image, false);
            ReleaseImage(image);
        }
        p.SetFa(pa, pb);
        testkit::CaptureLog();
        // Code 3 loads at s = 1/2, so the 1280 x 960 file points land on the 640 x 480 images.
        const bool ok = FilterPairAutoMarkers(&p.a, &p.b, 3, nullptr, 4, 1.0f, 1.0f, false);
        const std::string out = testkit::CapturedLog();
        ASSERT_TRUE(ok) << out;
        // The filtering announcement is the first thing logged.
        EXPECT_EQ(out.find("RANSAC Filtering...\n"), 0u) << out;
        Marker* autoA = nullptr;
        Marker* autoB = nullptr;
        ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &autoA, &autoB));
        ASSERT_EQ(autoA->GetNumbOfMarker(), autoB->GetNumbOfMarker());
        // 45 good pairs, thinned on a 7 x 7 grid at most.
        EXPECT_GE(autoA->GetNumbOfMarker(), 20);
        EXPECT_TRUE(p.ab()->IsAutoMarkerF());
        // Both frames see the same sets.
        Marker* fromB = nullptr;
        Marker* fromA = nullptr;
        ASSERT_TRUE(p.b.GetAutoMarker(&p.a, &fromB, &fromA));
        // Both look-ups return the same two Marker objects, swapped by direction.
        EXPECT_EQ(fromB, autoB);
        EXPECT_EQ(fromA, autoA);
        for (int i = 0; i < autoA->GetNumbOfMarker(); ++i) {
            const POINT2M& ma = autoA->GetMarker()[i];
            const POINT2M& mb = autoB->GetMarker()[i];
            double tx, ty;
            fx.Truth(ma.x, ma.y, bTurned, &tx, &ty);
            // Each stored b point lies within half a loaded pixel of where the views map its a
            // point.
            EXPECT_LT(std::hypot(mb.x - tx, mb.y - ty), 0.5) << i << (bTurned ? " turned" : "");
            // Each stored pair is one raw good pair, converted.
            int found = -1;
            for (size_t j = 0; j < pa.size(); ++j) {
                const float xb = bTurned ? 479.0f - 0.5f * pb[j].y : 0.5f * pb[j].x;
                const float yb = bTurned ? 0.5f * pb[j].x : 0.5f * pb[j].y;
                // Exact comparison works because halving a float is exact, so each stored point
                // must equal a raw point converted by the same rule.
                if (0.5f * pa[j].x == ma.x && 0.5f * pa[j].y == ma.y && xb == mb.x && yb == mb.y)
                    found = static_cast<int>(j);
            }
            ASSERT_GE(found, 0) << i;
            // The raw pair it came from must be one of the inliers, not one of the 15 outliers.
            EXPECT_TRUE(fx.raw.inlier[static_cast<size_t>(found)]) << i;
        }
        // Prepared once: a second call does nothing.
        testkit::CaptureLog();
        // The stored sets block a second preparation: false, no log, and the same Marker objects.
        EXPECT_FALSE(FilterPairAutoMarkers(&p.a, &p.b, 3, nullptr, 4, 1.0f, 1.0f, false));
        EXPECT_EQ(testkit::CapturedLog(), "");
        Marker* again = nullptr;
        Marker* againB = nullptr;
        ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &again, &againB));
        EXPECT_EQ(again, autoA);
        EXPECT_EQ(againB, autoB);
    }
}

TEST(FilterPairAutoMarkers, RansacFailureStoresNothing)
{
    // All points on one line: no sample can be fitted.
    std::vector<POINT2> pa, pb;
    // a's points lie on y = 10 + (2/3)(x - 20) and b's on a parallel line of the same slope.
    for (int i = 0; i < 20; ++i) {
        pa.push_back({20.0f + 30.0f * i, 10.0f + 20.0f * i});
        pb.push_back({5.0f + 30.0f * i, 12.0f + 20.0f * i});
    }
    Pair p;
    p.SetFa(pa, pb);
    testkit::CaptureLog();
    EXPECT_FALSE(FilterPairAutoMarkers(&p.a, &p.b, 1, nullptr, 4, 1.0f, 1.0f, false));
    testkit::CapturedLog();
    EXPECT_FALSE(p.a.GetAutoMarker(&p.b, nullptr, nullptr));
    // The raw set on the link keeps all 20 points.
    EXPECT_EQ(p.ab()->GetMarkerFa()->GetNumbOfMarker(), 20);
}

TEST(CopyAutoMarkersToPair, CopiesOnlyWhenTheUserPlacedNone)
{
    // A copy happens only with stored automatic markers and no user markers on either link; empty
    // user sets count as none.
    enum Setup { kUserOnAB, kUserOnBA, kNoAuto, kCopied, kEmptyUserSets };
    for (Setup s : {kUserOnAB, kUserOnBA, kNoAuto, kCopied, kEmptyUserSets}) {
        Pair p;
        if (s != kNoAuto) {
            auto ma = std::make_unique<Marker>();
            auto mb = std::make_unique<Marker>();
            ma->AppendMarker(1.0f, 2.0f);
            // error1 and word5 are set so the test can show whole records are copied, not just
            // coordinates.
            ma->GetMarker()[0].error1 = 0.5f;
            ma->GetMarker()[0].word5 = 9;
            mb->AppendMarker(3.0f, 4.0f);
            mb->AppendMarker(5.0f, 6.0f);
            p.a.SetAutoMarker(&p.b, ma.release(), mb.release(), true);
        }
        Marker* user = nullptr;
        if (s == kUserOnAB || s == kUserOnBA) {
            user = new Marker();
            user->AppendMarker(7.0f, 8.0f);
            (s == kUserOnAB ? p.ab() : p.ba())->SetMarkers(user);
        }
        if (s == kEmptyUserSets) {
            p.ab()->SetMarkers(new Marker());
            p.ba()->SetMarkers(new Marker());
        }
        const bool expected = s == kCopied || s == kEmptyUserSets;
        const PairState before(p);
        // A refused copy leaves all pointers, and any user set with its one point, as they were.
        EXPECT_EQ(CopyAutoMarkersToPair(&p.a, &p.b), expected) << s;
        if (!expected) {
            EXPECT_TRUE(PairState(p) == before) << s;
            if (user) {
                EXPECT_EQ((s == kUserOnAB ? p.ab() : p.ba())->GetMarkers(true), user);
                EXPECT_EQ(user->GetNumbOfMarker(), 1);
            }
            continue;
        }
        Marker* la = p.ab()->GetMarkers(true);
        Marker* lb = p.ba()->GetMarkers(true);
        ASSERT_NE(la, nullptr);
        ASSERT_NE(lb, nullptr);
        Marker* autoA = nullptr;
        Marker* autoB = nullptr;
        ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &autoA, &autoB));
        EXPECT_NE(la, autoA);  // copies, not the same sets
        ASSERT_EQ(la->GetNumbOfMarker(), 1);
        ASSERT_EQ(lb->GetNumbOfMarker(), 2);
        EXPECT_EQ(la->GetMarker()[0].error1, 0.5f);  // whole records
        EXPECT_EQ(la->GetMarker()[0].word5, 9);
        EXPECT_EQ(lb->GetMarker()[1].y, 6.0f);
    }
    // Without the links, nothing happens.
    ImageFrame x, y;
    // Frames with no link between them return false.
    EXPECT_FALSE(CopyAutoMarkersToPair(&x, &y));
}

}  // namespace

namespace {

TEST(PruneAutoMarkers, ThresholdsAreScaledToTheLoadedImages)
{
    // Nine exact pairs and one whose image-1 point is off by `off` pixels
    // of the file; at 10 pairs the first threshold is 6 file pixels, that
    // is 6 s on the loaded images.
    const auto views = MakeViews(700.0, 12.0, 1.0);
    auto fixture = MakeMatches(views, 10, 0, 0.0, 23);
    struct Case {
        uint8_t code;
        float off;
        int stored;
    };
    const Case cases[] = {
        {1, 5.5f, 10}, {1, 6.5f, 9}, {2, 5.5f, 10}, {2, 6.5f, 9}, {3, 5.5f, 10},
        {3, 6.5f, 9},  {4, 5.5f, 10}, {4, 6.5f, 9}, {5, 5.5f, 10}, {5, 6.5f, 9},
    };
    for (const Case& c : cases) {
        std::vector<POINT2> pa, pb;
        for (const MatchPair& m : fixture.pairs) {
            pa.push_back({static_cast<float>(m.x0), static_cast<float>(m.y0)});
            pb.push_back({static_cast<float>(m.x1), static_cast<float>(m.y1)});
        }
        // 5.5 is under the 6-pixel threshold and keeps all 10 pairs; 6.5 is over it and leaves 9,
        // for every code, so the threshold follows the load scale.
        pb[9].x += c.off;
        Pair p;
        p.SetFa(pa, pb);
        testkit::CaptureLog();
        EXPECT_TRUE(FilterPairAutoMarkers(&p.a, &p.b, c.code, nullptr, 4, 1.0f, 1.0f, false)) << int(c.code);
        testkit::CapturedLog();
        Marker* autoA = nullptr;
        Marker* autoB = nullptr;
        ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &autoA, &autoB));
        EXPECT_EQ(autoA->GetNumbOfMarker(), c.stored) << "code " << int(c.code) << " off " << c.off;
    }
}

TEST(PruneAutoMarkers, CorrectedPointsOutsideEitherImageAreDropped)
{
    // A barrel correction stretches the corners out of the image.
    const float record[11] = {0.0f, 0.0f, -0.2f, 1.2f, 0.0f, 0, 0, 0, 0, 0, 0};
    std::vector<POINT2> pa, pb;
    const POINT2 points[] = {{0, 0}, {320, 240}, {639, 479}, {300, 200}, {5, 470}, {400, 260}, {630, 3}, {340, 250}};
    // Even points get a partner near the centre, (310 + i, 230 + i); odd point i takes point (i +
    // 2) mod 8 of the list, e.g. i = 1 pairs (320, 240) with (300, 200).
    for (size_t i = 0; i < std::size(points); ++i) {
        pa.push_back(points[i]);
        // The partner of a corner of a is well inside b, and the other way.
        pb.push_back(i % 2 ? POINT2{points[(i + 2) % std::size(points)]} : POINT2{310.0f + i, 230.0f + i});
    }
    Pair p;
    p.SetFa(pa, pb);
    // The oracle: the correction of each set alone, then the inside test.
    Marker rawA, rawB;
    for (size_t i = 0; i < pa.size(); ++i) {
        rawA.AppendMarker(pa[i].x, pa[i].y);
        rawB.AppendMarker(pb[i].x, pb[i].y);
    }
    // The correction is applied to each raw set on its own, and an index is kept when both
    // corrected points fall inside the 640 x 480 limits.
    std::unique_ptr<Marker> ca(CorrectMarkerDistortion(&rawA, record, 640, 480, 1.0f));
    std::unique_ptr<Marker> cb(CorrectMarkerDistortion(&rawB, record, 640, 480, 1.0f));
    ASSERT_TRUE(ca && cb);
    auto inside = [](const POINT2M& q) { return q.x >= 0 && q.x <= 639 && q.y >= 0 && q.y <= 479; };
    std::vector<int> kept;
    for (int i = 0; i < ca->GetNumbOfMarker(); ++i)
        if (inside(ca->GetMarker()[i]) && inside(cb->GetMarker()[i])) kept.push_back(i);
    // Some pairs must leave for the case to test anything, and at least four must stay to meet the
    // minimum passed below.
    ASSERT_LT(kept.size(), pa.size()) << "the record must push some points out";
    ASSERT_GE(kept.size(), 4u);
    {
        // The removal on copies of the corrected sets counts the dropped pairs.
        Marker copyA, copyB;
        // Copies, because the removal works in place and ca and cb are still needed for the
        // comparison below.
        copyA.Append(ca->GetMarker(), ca->GetNumbOfMarker());
        copyB.Append(cb->GetMarker(), cb->GetNumbOfMarker());
        EXPECT_EQ(RemoveMarkersOutsideImages(&copyA, &copyB, 640, 480, 640, 480),
                  static_cast<int>(pa.size() - kept.size()));
        EXPECT_EQ(copyA.GetNumbOfMarker(), static_cast<int>(kept.size()));
    }

    // No RANSAC (threshold 0): the stored sets are the corrected, cleared ones.
    EXPECT_TRUE(PruneAutoMarkers(&p.a, &p.b, 1, record, 0.0f, 0.0f, 4, 1.0f, 1.0f));
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    ASSERT_TRUE(p.a.GetAutoMarker(&p.b, &autoA, &autoB));
    ASSERT_EQ(autoA->GetNumbOfMarker(), static_cast<int>(kept.size()));
    ASSERT_EQ(autoB->GetNumbOfMarker(), static_cast<int>(kept.size()));
    // Stored pairs equal the corrected kept pairs in their original order.
    for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(autoA->GetMarker()[k].x, ca->GetMarker()[kept[k]].x) << k;
        EXPECT_EQ(autoA->GetMarker()[k].y, ca->GetMarker()[kept[k]].y) << k;
        EXPECT_EQ(autoB->GetMarker()[k].x, cb->GetMarker()[kept[k]].x) << k;
        EXPECT_EQ(autoB->GetMarker()[k].y, cb->GetMarker()[kept[k]].y) << k;
    }
}

}  // namespace
