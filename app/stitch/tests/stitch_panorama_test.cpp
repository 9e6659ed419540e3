// The stitching core's pair alignment on frames: exact user markers, the
// pair's automatic markers, outliers among them, views that do not overlap,
// and a real photograph pair found by the correlation search.
#include "app/stitch/stitch_panorama.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/pair_fit.h"
#include "platform/panocore/pair_share_info.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/curvekit/pair_info.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A camera ray (x right, y down, z forward) turned into the world by a pose:
// tilt (down) first, then pan (to the right) about the vertical, roll about
// the viewing axis before both. Written out here, apart from the code under
// test, as the reference of the views.
struct Pose {
    double pan = 0, tilt = 0, roll = 0;
};

void ToWorld(const Pose& p, const double in[3], double out[3])
{
    const double cr = std::cos(p.roll), sr = std::sin(p.roll);
    const double x1 = cr * in[0] - sr * in[1], y1 = sr * in[0] + cr * in[1], z1 = in[2];
    const double ct = std::cos(p.tilt), st = std::sin(p.tilt);
    const double y2 = ct * y1 + st * z1, z2 = -st * y1 + ct * z1;
    const double cp = std::cos(p.pan), sp = std::sin(p.pan);
    out[0] = cp * x1 + sp * z2;
    out[1] = y2;
    out[2] = -sp * x1 + cp * z2;
}

void FromWorld(const Pose& p, const double in[3], double out[3])
{
    const double cp = std::cos(p.pan), sp = std::sin(p.pan);
    const double x1 = cp * in[0] - sp * in[2], z1 = sp * in[0] + cp * in[2], y1 = in[1];
    const double ct = std::cos(p.tilt), st = std::sin(p.tilt);
    const double y2 = ct * y1 - st * z1, z2 = st * y1 + ct * z1;
    const double cr = std::cos(p.roll), sr = std::sin(p.roll);
    out[0] = cr * x1 + sr * y2;
    out[1] = -sr * x1 + cr * y2;
    out[2] = z2;
}

// Top-left pixel of b that sees a's top-left pixel (x, y); false when b does
// not see it.
bool Carry(const Pose& pa, const Pose& pb, double f, int w, int h, double x, double y, double& bx, double& by)
{
    const double ray[3] = {(x - w / 2.0) / f, (y - h / 2.0) / f, 1.0};
    double world[3], cam[3];
    ToWorld(pa, ray, world);
    FromWorld(pb, world, cam);
    if (cam[2] <= 0) return false;
    bx = f * cam[0] / cam[2] + w / 2.0;
    by = f * cam[1] / cam[2] + h / 2.0;
    return bx >= 0 && by >= 0 && bx <= w - 1 && by <= h - 1;
}

// The same without b's bounds: where b would see it, inside its frame or not.
bool CarryAnywhere(const Pose& pa, const Pose& pb, double f, int w, int h, double x, double y, double& bx, double& by)
{
    return Carry(pa, pb, f, w, h, x, y, bx, by) || (std::isfinite(bx) && std::isfinite(by) && bx != 0);
}

// Angle between two poses' cameras, radians: the size of the relative turn.
double TurnBetween(const Pose& p, const TRANSFORM_RS& q)
{
    const Pose r{q.pan, q.tilt, q.roll};
    double worst = 0;
    const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& e : axes) {
        double u[3], v[3];
        ToWorld(p, e, u);
        ToWorld(r, e, v);
        const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        worst = std::max(worst, std::acos(std::min(1.0, dot)));
    }
    return worst;
}

struct LinkedPair {
    ImageFrame a, b;
    int w, h;
    explicit LinkedPair(int width = 640, int height = 480) : w(width), h(height)
    {
        a.AddNeighbor(&b);
        for (ImageFrame* f : {&a, &b}) {
            Image* image = new Image(width, height, 1);
            std::memset(image->GetData(), 0, static_cast<size_t>(image->GetRowByte()) * height);
            f->SetImage(image, false);
            ReleaseImage(image);
        }
    }
    void SetUserMarkers(const std::vector<POINT2>& pa, const std::vector<POINT2>& pb)
    {
        auto ma = std::make_unique<Marker>();
        auto mb = std::make_unique<Marker>();
        for (const POINT2& p : pa) ma->AppendMarker(p.x, p.y);
        for (const POINT2& p : pb) mb->AppendMarker(p.x, p.y);
        a.FindNeighbor(&b)->SetMarkers(ma.release());
        b.FindNeighbor(&a)->SetMarkers(mb.release());
    }
    void SetAutoMarkers(const std::vector<POINT2>& pa, const std::vector<POINT2>& pb)
    {
        auto ma = std::make_unique<Marker>();
        auto mb = std::make_unique<Marker>();
        for (const POINT2& p : pa) ma->AppendMarker(p.x, p.y);
        for (const POINT2& p : pb) mb->AppendMarker(p.x, p.y);
        a.SetAutoMarker(&b, ma.release(), mb.release(), true);
    }
    // The first pair's record as the driver fills it, from a focal guess and
    // the pan guess between the two.
    PAIR_WALIGN_RR_PRMS2 Record(double focalGuess, double panGuess) const
    {
        PAIR_WALIGN_RR_PRMS2 rec{};
        rec.rcpF1 = rec.rcpF2 = static_cast<float>(1.0 / focalGuess);
        rec.angB = static_cast<float>(panGuess);
        return rec;
    }
};

// Exact correspondences of n pixels of a seen by b, spread over the overlap.
void MakePairs(const Pose& pa, const Pose& pb, double f, int w, int h, int n, unsigned seed, std::vector<POINT2>& outA,
               std::vector<POINT2>& outB)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, w - 1), uy(0, h - 1);
    outA.clear();
    outB.clear();
    for (int tries = 0; static_cast<int>(outA.size()) < n && tries < 100000; ++tries) {
        const double x = ux(rng), y = uy(rng);
        double bx, by;
        if (!Carry(pa, pb, f, w, h, x, y, bx, by)) continue;
        outA.push_back({static_cast<float>(x), static_cast<float>(y)});
        outB.push_back({static_cast<float>(bx), static_cast<float>(by)});
    }
}

int Count(const Marker* m)
{
    return m ? m->GetNumbOfMarker() : 0;
}

}  // namespace

// Marker sets (user or automatic) of views with a known rotation: the fit
// finds the rotation, and on the first pair the focal length from a guess
// 30 % off.
TEST(StitchPanorama, FitsKnownRotationsFromMarkers)
{
    struct Case {
        const char* name;
        bool automatic;
        int pairs;
        double focal, guess;
        Pose b;
        int direction;
    } cases[] = {
        {"user markers, later pair", false, 5, 500, 500, {28 * kDeg, 3 * kDeg, 2 * kDeg}, 0},
        {"automatic markers, later pair", true, 40, 700, 700, {-25 * kDeg, -4 * kDeg, -1 * kDeg}, 0},
        {"automatic markers, first pair, focal 30 % high", true, 60, 500, 650, {30 * kDeg, 2 * kDeg, 1 * kDeg}, 1},
        {"user markers, first pair, focal 30 % low", false, 8, 600, 420, {0 * kDeg, 30 * kDeg, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedPair pair;
        std::vector<POINT2> pa, pb;
        MakePairs(Pose{}, c.b, c.focal, pair.w, pair.h, c.pairs, 11, pa, pb);
        ASSERT_EQ(static_cast<int>(pa.size()), c.pairs);
        if (c.automatic) pair.SetAutoMarkers(pa, pb);
        else pair.SetUserMarkers(pa, pb);
        ASSERT_TRUE(StitchPanoramaInit(&pair.a, 0, 0, 0));
        pair.a.GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(1 / c.guess);
        // Start: b's direction from the tray guess only.
        PAIR_WALIGN_RR_PRMS2 rec = pair.Record(c.guess, std::fabs(c.b.pan) > 0 ? c.b.pan * 0.7 : 0);
        if (c.b.tilt > 0.3) {
            rec.angA = static_cast<float>(90 * kDeg);
            rec.angB = static_cast<float>(c.b.tilt * 0.8);
            rec.angC = static_cast<float>(-90 * kDeg);
        }
        ASSERT_EQ(StitchPanorama(&pair.a, &pair.b, &rec, 1.0f, c.direction), kPanoramaOk);

        const TRANSFORM_RS& rb = *pair.b.GetImgInfo()->GetParams();
        EXPECT_LT(TurnBetween(c.b, rb) / kDeg, 0.05);
        if (c.direction == 1) {
            EXPECT_NEAR(1 / pair.a.GetImgInfo()->GetParams()->rcpFocal, c.focal, c.focal * 0.01);
            EXPECT_NEAR(1 / rb.rcpFocal, c.focal, c.focal * 0.01);
        }
        // The fitted pair is in the record and the pair's shared information.
        IPairShareInfo* share = pair.a.GetPairShareInfo(&pair.b);
        EXPECT_EQ(std::memcmp(share->GetPairParams(), &rec, sizeof rec), 0);
        EXPECT_NEAR(rec.rcpF2, rb.rcpFocal, 1e-9);
        EXPECT_GT(share->GetOverlapH(0), 0.05f);
        // The points used are in both directions' pair information.
        Marker *ua = nullptr, *ub = nullptr;
        ASSERT_TRUE(pair.a.GetAutoMarker(&pair.b, &ua, &ub));
        EXPECT_EQ(Count(ua), c.pairs);
        EXPECT_EQ(Count(ub), c.pairs);
        EXPECT_EQ(pair.a.IsAtuoStitchOk(&pair.b), c.automatic);
    }
}

// Wrong pairs among 40 exact ones. Pairs far off the first fit go, and then
// the worst while the residual is too large, up to a third of them. With 12
// wrong ones (30 %) every seed's pair is placed by the 28 right ones, all of
// them kept and no wrong one; with 20 (half) the pair may be placed right or
// refused for its residual; 40 random ones are refused. Never a wrong
// placement, and a refused pair leaves b where it was.
TEST(StitchPanorama, WrongPairsNeverGiveAWrongSuccess)
{
    enum Outcome { kPlaced, kPlacedOrRefused, kRefused };
    struct Case {
        const char* name;
        int wrong, every;  // pairs 0, every, 2 every, ... made wrong
        Outcome outcome;
    } cases[] = {
        {"12 wrong pairs", 12, 3, kPlaced},
        {"20 wrong pairs", 20, 2, kPlacedOrRefused},
        {"40 wrong pairs", 40, 1, kRefused},
    };
    const Pose truth{26 * kDeg, -2 * kDeg, 1 * kDeg};
    for (const Case& c : cases) {
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            LinkedPair pair;
            std::vector<POINT2> pa, pb;
            MakePairs(Pose{}, truth, 550, pair.w, pair.h, 40, seed, pa, pb);
            ASSERT_EQ(pa.size(), 40u);
            std::mt19937 rng(seed * 7);
            std::uniform_real_distribution<float> ux(0, 639), uy(0, 479);
            std::vector<bool> wrong(pa.size(), false);
            for (int i = 0; i < c.wrong; ++i) {
                const size_t k = static_cast<size_t>(i * c.every);
                pb[k] = POINT2{ux(rng), uy(rng)};
                wrong[k] = true;
            }
            pair.SetAutoMarkers(pa, pb);
            StitchPanoramaInit(&pair.a, 0, 0, 0);
            pair.a.GetImgInfo()->GetParams()->rcpFocal = 1 / 550.0f;
            const TRANSFORM_RS before = *pair.b.GetImgInfo()->GetParams();
            PAIR_WALIGN_RR_PRMS2 rec = pair.Record(550, 20 * kDeg);
            const int code = StitchPanorama(&pair.a, &pair.b, &rec, 1.0f, 0);
            if (c.outcome == kPlaced) {
                ASSERT_EQ(code, kPanoramaOk);
            } else if (c.outcome == kRefused) {
                ASSERT_EQ(code, kPanoramaResidual);
            }
            if (code != kPanoramaOk) {
                EXPECT_EQ(code, kPanoramaResidual);
                EXPECT_EQ(std::memcmp(&before, pair.b.GetImgInfo()->GetParams(), sizeof before), 0);
                continue;
            }
            EXPECT_LT(TurnBetween(truth, *pair.b.GetImgInfo()->GetParams()) / kDeg, 0.05);
            // The pairs kept are right ones; with few wrong ones, every right
            // one is kept.
            Marker *ua = nullptr, *ub = nullptr;
            ASSERT_TRUE(pair.a.GetAutoMarker(&pair.b, &ua, &ub));
            ASSERT_EQ(Count(ub), Count(ua));
            if (c.outcome == kPlaced) {
                EXPECT_EQ(Count(ua), static_cast<int>(pa.size()) - c.wrong);
            }
            for (int j = 0; j < Count(ua); ++j) {
                const POINT2M& ka = ua->GetMarker()[j];
                const POINT2M& kb = ub->GetMarker()[j];
                const auto at =
                    std::find_if(pa.begin(), pa.end(), [&](const POINT2& p) { return p.x == ka.x && p.y == ka.y; });
                ASSERT_NE(at, pa.end());
                const size_t i = static_cast<size_t>(at - pa.begin());
                EXPECT_FALSE(wrong[i]) << "wrong pair " << i << " kept";
                EXPECT_EQ(kb.x, pb[i].x);
                EXPECT_EQ(kb.y, pb[i].y);
            }
        }
    }
}

// Pairs that the poses cannot bear out (too few, views that do not overlap
// side by side or a step in tilt beyond their fields) fail, and nothing of
// the pair is touched.
TEST(StitchPanorama, RefusedPairsLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        int pairs;
        double focal;
        Pose b;
        int code;
    } cases[] = {
        {"two pairs", 2, 500, {20 * kDeg, 0, 0}, kPanoramaTooFewPoints},
        // Exact pairs whose b points lie beyond b's frame: consistent, but b
        // does not overlap a.
        {"b 75 degrees away", 12, 500, {75 * kDeg, 0, 0}, kPanoramaGeometry},
        // 51 degrees up and down: a step of 62 leaves nothing in common.
        {"tilt difference of 62 degrees", 12, 500, {0, 62 * kDeg, 0}, kPanoramaGeometry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedPair pair;
        std::vector<POINT2> pa, pb;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> ux(0, pair.w - 1), uy(0, pair.h - 1);
        while (static_cast<int>(pa.size()) < c.pairs) {
            const double x = ux(rng), y = uy(rng);
            double bx = 0, by = 0;
            if (!CarryAnywhere(Pose{}, c.b, c.focal, pair.w, pair.h, x, y, bx, by)) continue;
            pa.push_back({static_cast<float>(x), static_cast<float>(y)});
            pb.push_back({static_cast<float>(bx), static_cast<float>(by)});
        }
        pair.SetUserMarkers(pa, pb);
        StitchPanoramaInit(&pair.a, 0, 0, 0);
        pair.a.GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(1 / c.focal);
        const TRANSFORM_RS beforeA = *pair.a.GetImgInfo()->GetParams();
        const TRANSFORM_RS beforeB = *pair.b.GetImgInfo()->GetParams();
        PAIR_WALIGN_RR_PRMS2 rec = pair.Record(c.focal, c.b.pan);
        if (c.b.tilt > 0) {
            rec.angA = static_cast<float>(90 * kDeg);
            rec.angB = static_cast<float>(c.b.tilt);
            rec.angC = static_cast<float>(-90 * kDeg);
        }
        const PAIR_WALIGN_RR_PRMS2 recBefore = rec;
        const PAIR_WALIGN_RR_PRMS2 shareBefore = *pair.a.GetPairShareInfo(&pair.b)->GetPairParams();
        EXPECT_EQ(StitchPanorama(&pair.a, &pair.b, &rec, 1.0f, 0), c.code);
        EXPECT_EQ(std::memcmp(&beforeA, pair.a.GetImgInfo()->GetParams(), sizeof beforeA), 0);
        EXPECT_EQ(std::memcmp(&beforeB, pair.b.GetImgInfo()->GetParams(), sizeof beforeB), 0);
        EXPECT_EQ(std::memcmp(&recBefore, &rec, sizeof rec), 0);
        EXPECT_EQ(std::memcmp(&shareBefore, pair.a.GetPairShareInfo(&pair.b)->GetPairParams(), sizeof rec), 0);
        Marker *ua = nullptr, *ub = nullptr;
        EXPECT_FALSE(pair.a.GetAutoMarker(&pair.b, &ua, &ub));
        EXPECT_EQ(Count(pair.a.FindNeighbor(&pair.b)->GetMarkers()), c.pairs);
    }
}

// A real photograph pair (neighbours of the horizon row, about 41 degrees
// apart, 25 mm equivalent, a 67.7-degree wide view) found by the correlation
// search alone, from the tray's guess of a third of the width overlapping.
TEST(StitchPanorama, RealPairByCorrelation)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("djpeg"));
    testkit::TempDir dir;
    LinkedPair pair;
    ImageFrame* frames[2] = {&pair.a, &pair.b};
    const char* names[2] = {"P1060369.JPG", "P1060370.JPG"};
    for (int k = 0; k < 2; ++k) {
        const std::string jpg = testkit::TestData(std::string("huginsample-durlach/half/") + names[k]).string();
        const std::string ppm = dir.file(std::to_string(k) + ".ppm");
        ASSERT_EQ(testkit::Run("djpeg -scale 1/2 -pnm -outfile '" + ppm + "' '" + jpg + "'").status, 0);
        Image* image = testkit::ReadPnm(ppm);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetWidth(), 640);
        frames[k]->SetImage(image, false);
        ReleaseImage(image);
    }
    const double focal = 320 / std::tan(67.68 / 2 * kDeg);
    ASSERT_TRUE(StitchPanoramaInit(&pair.a, 0, 0, 0));
    PAIR_WALIGN_RR_PRMS2 rec{};
    rec.rcpF1 = rec.rcpF2 = static_cast<float>(1 / focal);
    rec.angB = static_cast<float>(2 * 33.84 * kDeg * (1 - 0.4));
    ASSERT_EQ(StitchPanorama(&pair.a, &pair.b, &rec, 1.0f, 1), kPanoramaOk);
    const TRANSFORM_RS& rb = *pair.b.GetImgInfo()->GetParams();
    // The author's own stitch puts them 41.0 degrees apart with 0.4 degrees
    // of pitch between them, with a lens distortion term this model lacks
    // (a few per cent of focal length, and the angle with it); the focal
    // length is the Exif one.
    EXPECT_NEAR(std::fabs(rb.pan) / kDeg, 41.0, 2.0);
    EXPECT_LT(std::fabs(rb.tilt) / kDeg, 1.5);
    EXPECT_NEAR(1 / rb.rcpFocal, focal, focal * 0.03);
    Marker *ua = nullptr, *ub = nullptr;
    ASSERT_TRUE(pair.a.GetAutoMarker(&pair.b, &ua, &ub));
    EXPECT_GE(Count(ua), 6);
    EXPECT_EQ(Count(ua), Count(ub));
}
