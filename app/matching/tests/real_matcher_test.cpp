// The real matcher programs on real photographs, through the shared channel
// as the search runs them: two views rendered from an equirectangular
// panorama with a known turn (their true homography is the oracle), the
// consecutive pairs of two hand-held series (the application's own RANSAC
// filter keeps them), the search over a chain of four horizon photographs,
// and Nerrow's all-pairs search; a Hollet whose memory runs out in one of its
// worker threads.
#include "app/manager/image_chain.h"
#include "app/dialogs/progress_dlg.h"
#include "app/matching/auto_markers.h"
#include "app/matching/match_channel.h"
#include "app/matching/pair_markers.h"
#include "app/matching/ransac_filter.h"
#include "imaging/image.h"
#include "platform/utilkit/log_base.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/log_lines.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Data(const std::string& name) { return testkit::TestData(name).string(); }

struct ImageDeleter {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

ImagePtr Load(const std::string& path)
{
    Image* image = nullptr;
    WorldMap* map = nullptr;
    const int status = LoadImageWMap(path.c_str(), &image, &map, true);
    if (map) map->Release();
    if (status != IMGFILE_PLAIN) {
        ReleaseImage(image);
        return nullptr;
    }
    return ImagePtr(image);
}

// A pinhole view of an equirectangular panorama: yaw turns to the right,
// y grows downwards, f in pixels, principal point in the middle.
struct View {
    double yawDeg;
    double f;
    int width, height;
    // The ray through pixel (x, y) in world coordinates (x right, y down, z ahead).
    void Ray(double x, double y, double* wx, double* wy, double* wz) const
    {
        const double cx = (x - width / 2.0) / f, cy = (y - height / 2.0) / f;
        const double a = yawDeg * M_PI / 180.0;
        *wx = std::cos(a) * cx + std::sin(a);
        *wy = cy;
        *wz = -std::sin(a) * cx + std::cos(a);
    }
    // Where a world ray lands; false behind the camera.
    bool Project(double wx, double wy, double wz, double* x, double* y) const
    {
        const double a = yawDeg * M_PI / 180.0;
        const double cx = std::cos(a) * wx - std::sin(a) * wz;
        const double cz = std::sin(a) * wx + std::cos(a) * wz;
        if (cz <= 1e-6) return false;
        *x = f * cx / cz + width / 2.0;
        *y = f * wy / cz + height / 2.0;
        return true;
    }
};

// Renders `view` from the panorama (3 channels, bilinear).
ImagePtr Render(const Image& pano, const View& view)
{
    ImagePtr out(new Image(view.width, view.height));
    const int pw = pano.GetWidth(), ph = pano.GetHeight(), c = pano.GetChannels();
    for (int y = 0; y < view.height; ++y) {
        unsigned char* row = out->GetData() + static_cast<size_t>(y) * out->GetRowByte();
        for (int x = 0; x < view.width; ++x) {
            double wx, wy, wz;
            view.Ray(x, y, &wx, &wy, &wz);
            const double lon = std::atan2(wx, wz), lat = std::atan2(wy, std::hypot(wx, wz));
            const double u = (lon / (2 * M_PI) + 0.5) * pw - 0.5, v = (lat / M_PI + 0.5) * ph - 0.5;
            const int u0 = static_cast<int>(std::floor(u)), v0 = std::clamp(static_cast<int>(std::floor(v)), 0, ph - 2);
            const double fu = u - u0, fv = std::clamp(v - v0, 0.0, 1.0);
            for (int ch = 0; ch < 3; ++ch) {
                const auto sample = [&](int uu, int vv) {
                    uu = ((uu % pw) + pw) % pw;
                    return static_cast<double>(pano.GetData()[static_cast<size_t>(vv) * pano.GetRowByte() + uu * c + ch]);
                };
                const double s = (1 - fv) * ((1 - fu) * sample(u0, v0) + fu * sample(u0 + 1, v0)) +
                                 fv * ((1 - fu) * sample(u0, v0 + 1) + fu * sample(u0 + 1, v0 + 1));
                row[x * 3 + ch] = static_cast<unsigned char>(std::lround(std::clamp(s, 0.0, 255.0)));
            }
        }
    }
    return out;
}


// Writes `view` as the JPEG file `file`, as the application saves one.
bool SaveView(Image& view, const std::string& file)
{
    QUORVANE_FileInfo info;
    info.path = file.c_str();
    return SaveJpeg(&view, nullptr, &info) == 0;
}

// How far each pair's second point lies from where the true turn carries
// its first from view `from` into view `to` (pixels), for the pairs whose
// first point `to` sees.
std::vector<double> OffTheTruth(const std::vector<std::pair<POINT2, POINT2>>& pairs, const View& from, const View& to)
{
    std::vector<double> off;
    for (const auto& [p, q] : pairs) {
        double wx, wy, wz, x1, y1;
        from.Ray(p.x, p.y, &wx, &wy, &wz);
        if (to.Project(wx, wy, wz, &x1, &y1)) off.push_back(std::hypot(x1 - q.x, y1 - q.y));
    }
    return off;
}

int Within(const std::vector<double>& off, double limit)
{
    return static_cast<int>(std::count_if(off.begin(), off.end(), [limit](double d) { return d <= limit; }));
}

// P1060381 and P1060382 of the Durlach set (1280 x 960, hand-held, pitched
// up about 40 degrees) overlap on one house with a row of like windows; the
// first photograph shows three of them, the second the last two. cpfind's
// control points of the pair (hugin-tools, recorded here in file pixels:
// clouds, the roof's top, the window both show) give the turn between them.
const double kHuginPoints[][4] = {
    {854.535, 166.070, 167.548, 113.837}, {927.072, 395.293, 70.161, 351.931}, {1047.585, 273.913, 251.250, 338.766},
    {1081.541, 215.557, 308.024, 318.227}, {1193.597, 150.899, 410.254, 341.605}, {1167.383, 475.687, 215.671, 554.356},
    {1210.939, 729.658, 80.814, 790.484},
};
// The field of view hugin fitted to the whole set, degrees across 1280 pixels.
constexpr double kHuginFieldOfView = 67.574;

// What Hollet gave the pair while it kept every match that passed the ratio
// test and the mutual check (file pixels, its order): the roof's top, and
// windows matched to the window one or two along.
const double kRatioTestOnly[][4] = {
    {997.889, 691.425, 350.190, 700.769},  {1146.640, 494.262, 186.526, 557.841}, {1177.629, 489.930, 213.224, 572.526},
    {1177.629, 489.930, 213.224, 572.526}, {1158.818, 502.323, 191.616, 571.403}, {1195.355, 478.295, 232.617, 570.451},
    {1039.908, 828.599, 241.216, 839.160}, {1121.800, 804.053, 227.725, 838.837}, {1117.216, 812.113, 219.128, 845.409},
    {1132.038, 774.315, 255.280, 813.412}, {1135.613, 816.314, 236.740, 855.262}, {390.722, 646.996, 628.078, 927.351},
    {1138.304, 761.803, 132.450, 799.600}, {1063.705, 855.327, 134.506, 873.253}, {984.873, 753.431, 879.528, 722.889},
    {672.307, 767.494, 843.221, 803.133},  {1068.983, 670.342, 821.408, 752.919},
};

// The camera's turn between the two photographs, fitted to cpfind's points
// as rays at hugin's field of view (Kabsch: the rotation from the SVD of the
// rays' cross-covariance); where it carries a point of the first.
struct HuginTurn {
    double focal = 640.0 / std::tan(kHuginFieldOfView * M_PI / 360.0);
    Eigen::Matrix3d rotation;
    Eigen::Vector3d Ray(double x, double y) const { return Eigen::Vector3d(x - 640.0, y - 480.0, focal).normalized(); }
    template <size_t N>
    explicit HuginTurn(const double (&points)[N][4])
    {
        Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
        for (const auto& p : points) covariance += Ray(p[2], p[3]) * Ray(p[0], p[1]).transpose();
        const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Eigen::Matrix3d proper = Eigen::Matrix3d::Identity();
        proper(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1.0 : 1.0;
        rotation = svd.matrixU() * proper * svd.matrixV().transpose();
    }
    // How far from where the turn carries (xa, ya) the point (xb, yb) lies.
    double Miss(double xa, double ya, double xb, double yb) const
    {
        const Eigen::Vector3d r = rotation * Ray(xa, ya);
        return std::hypot(640.0 + focal * r.x() / r.z() - xb, 480.0 + focal * r.y() / r.z() - yb);
    }
};

// The markers the pair stitching makes of a pair's matches (its RANSAC
// filter at the thresholds it picks for their count), file pixels.
std::vector<std::array<double, 4>> KeptByPairStitching(const std::vector<std::array<double, 4>>& matches)
{
    Marker a, b, outA, outB;
    for (const auto& m : matches) {
        a.AppendMarker(static_cast<float>(m[0]), static_cast<float>(m[1]));
        b.AppendMarker(static_cast<float>(m[2]), static_cast<float>(m[3]));
    }
    const int n = static_cast<int>(matches.size());
    const float threshold1 = n <= 10 ? 6.0f : n <= 25 ? 5.0f : n <= 40 ? 4.0f : 3.0f;
    RansacFilter filter;
    testkit::CaptureLog();
    const bool kept = n >= 4 && filter.Filter(&a, &b, &outA, &outB, threshold1, 7.0f, 4);
    testkit::CapturedLog();
    std::vector<std::array<double, 4>> out;
    for (int i = 0; kept && i < outA.GetNumbOfMarker(); ++i)
        out.push_back({outA.GetMarker()[i].x, outA.GetMarker()[i].y, outB.GetMarker()[i].x, outB.GetMarker()[i].y});
    return out;
}

class RealMatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The matchers lie beside this test program, as beside the application.
        ASSERT_TRUE(std::filesystem::exists(LogBase::GetAppDir0() + "/Hollet")) << "Hollet was not built";
        ASSERT_TRUE(std::filesystem::exists(LogBase::GetAppDir0() + "/Nerrow")) << "Nerrow was not built";
    }
    // A chain of frames for the files, each with its image loaded.
    void MakeChain(const std::vector<std::string>& files)
    {
        chain = std::make_unique<ImageChain>();
        for (const std::string& file : files) {
            auto frame = std::make_unique<ImageFrame>();
            frame->SetName(file.c_str());
            ImagePtr image = Load(file);
            ASSERT_NE(image, nullptr) << file;
            frame->SetImage(image.get(), false);
            chain->Append(frame.get());
            frames.push_back(frame.get());
            owned.push_back(std::move(frame));
        }
    }
    // Runs the search; its output is kept out of the test log.
    int Search(bool sequential)
    {
        testkit::CaptureLog();
        const int result = FMatchAllImages(chain.get(), 1, nullptr, sequential, false);
        lastOutput = testkit::CapturedLog();
        return result;
    }
    // The 'Fa' sets of (a, b) as pairs of points.
    static std::vector<std::pair<POINT2, POINT2>> Pairs(ImageFrame* a, ImageFrame* b)
    {
        std::vector<std::pair<POINT2, POINT2>> out;
        Marker* ma = nullptr;
        Marker* mb = nullptr;
        if (!a->GetMarkerFa(b, &ma, &mb) || !ma || !mb) return out;
        EXPECT_EQ(ma->GetNumbOfMarker(), mb->GetNumbOfMarker());
        for (int i = 0; i < std::min(ma->GetNumbOfMarker(), mb->GetNumbOfMarker()); ++i)
            out.push_back({{ma->GetMarker()[i].x, ma->GetMarker()[i].y}, {mb->GetMarker()[i].x, mb->GetMarker()[i].y}});
        return out;
    }
    // How many pairs of (a, b) the application's RANSAC filter keeps at 2 px,
    // each checked against the model it found.
    static int KeptByRansac(ImageFrame* a, ImageFrame* b)
    {
        Marker* ma = nullptr;
        Marker* mb = nullptr;
        if (!a->GetMarkerFa(b, &ma, &mb)) return 0;
        Marker outA, outB;
        RansacFilter filter;
        testkit::CaptureLog();
        const bool ok = filter.FilterAtThreshold(ma, mb, &outA, &outB, 2.0f, 6);
        testkit::CapturedLog();
        if (!ok) return 0;
        int kept = 0;
        for (int i = 0; i < outA.GetNumbOfMarker(); ++i) {
            double x1, y1;
            filter.Transfer(outA.GetMarker()[i].x, outA.GetMarker()[i].y, &x1, &y1);
            if (std::hypot(x1 - outB.GetMarker()[i].x, y1 - outB.GetMarker()[i].y) < 2.0) ++kept;
        }
        return kept;
    }

    std::unique_ptr<ImageChain> chain;
    std::vector<ImageFrame*> frames;
    std::vector<std::unique_ptr<ImageFrame>> owned;
    std::string lastOutput;
    testkit::TempDir dir;
};

TEST_F(RealMatcherTest, RenderedViewsMatchThroughTheirTrueHomography)
{
    SKIP_WITHOUT_TESTDATA();
    ImagePtr pano = Load(Data("pannellum/examplepano.jpg"));
    ASSERT_NE(pano, nullptr);
    const double f = 400.0 / std::tan(30.0 * M_PI / 180.0);  // 60 degrees across 800 pixels
    const View v0{0.0, f, 800, 600}, v1{35.0, f, 800, 600};
    std::vector<std::string> files;
    for (const View* v : {&v0, &v1}) {
        ImagePtr view = Render(*pano, *v);
        files.push_back(dir.file("view " + std::to_string(files.size()) + ".jpg"));
        ASSERT_TRUE(SaveView(*view, files.back()));
    }
    pano.reset();
    MakeChain(files);
    ASSERT_EQ(Search(true), 0) << lastOutput;

    const std::vector<std::pair<POINT2, POINT2>> pairs = Pairs(frames[0], frames[1]);
    ASSERT_GE(pairs.size(), 50u) << lastOutput;
    std::vector<double> off = OffTheTruth(pairs, v0, v1);
    const int close = Within(off, 1.5);
    EXPECT_GE(close * 10, static_cast<int>(pairs.size()) * 9) << close << " of " << pairs.size();
    // Each second point placed where its first point's patch fits: the
    // pairs lie a few hundredths of a pixel off the truth, where the
    // features' own positions lay a few tenths off.
    std::sort(off.begin(), off.end());
    const double median = off.empty() ? 99 : off[off.size() / 2];
    EXPECT_LT(median, 0.1) << "half the pairs lie further than this from the true homography";
    std::printf("rendered views: %d of %zu pairs within 1.5 px of the true homography, median %.3f px\n", close,
                pairs.size(), median);

    // The pair's preparation keeps only true correspondences.
    testkit::CaptureLog();
    const bool prepared = FilterPairAutoMarkers(frames[0], frames[1], 1, nullptr, 4, 1.0f, 1.0f, false);
    const std::string out = testkit::CapturedLog();
    ASSERT_TRUE(prepared) << out;
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    ASSERT_TRUE(frames[0]->GetAutoMarker(frames[1], &autoA, &autoB));
    ASSERT_GE(autoA->GetNumbOfMarker(), 4);
    for (int i = 0; i < autoA->GetNumbOfMarker(); ++i) {
        double wx, wy, wz, x1, y1;
        v0.Ray(autoA->GetMarker()[i].x, autoA->GetMarker()[i].y, &wx, &wy, &wz);
        ASSERT_TRUE(v1.Project(wx, wy, wz, &x1, &y1));
        EXPECT_LE(std::hypot(x1 - autoB->GetMarker()[i].x, y1 - autoB->GetMarker()[i].y), 2.0) << i;
    }
}

// Two neighbours of a hand-held ring over forest and water, the second shot
// darker (the light changed, or the camera metered the sky). SIFT's contrast
// threshold is absolute: at the usual one a view a stop darker kept 19 pairs
// and one two stops darker none, and the pair was refused as having no
// overlap. Each row: how much darker; the pair must be matched, almost every
// pair within 1.5 px of the true homography.
TEST_F(RealMatcherTest, ADarkerNeighbourIsStillMatched)
{
    SKIP_WITHOUT_TESTDATA();
    ImagePtr pano = Load(Data("pannellum/examplepano.jpg"));
    ASSERT_NE(pano, nullptr);
    const double f = 320.0 / std::tan(32.5 * M_PI / 180.0);  // 65 degrees across 640 pixels
    const View v0{135.0, f, 640, 480}, v1{180.0, f, 640, 480};
    struct Case {
        const char* what;
        double gain;  // of the second view
    } cases[] = {{"the same exposure", 1.0}, {"half a stop darker", 0.71}, {"a stop darker", 0.5},
                 {"two stops darker", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> files;
        for (const View* v : {&v0, &v1}) {
            ImagePtr view = Render(*pano, *v);
            if (v == &v1) {
                for (int y = 0; y < view->GetHeight(); ++y) {
                    unsigned char* row = view->GetData() + static_cast<size_t>(y) * view->GetRowByte();
                    for (int x = 0; x < 3 * view->GetWidth(); ++x)
                        row[x] = static_cast<unsigned char>(std::lround(row[x] * c.gain));
                }
            }
            files.push_back(dir.file(std::string(c.what) + " " + std::to_string(files.size()) + ".jpg"));
            ASSERT_TRUE(SaveView(*view, files.back()));
        }
        frames.clear();
        owned.clear();
        MakeChain(files);
        ASSERT_EQ(Search(true), 0) << lastOutput;
        const std::vector<std::pair<POINT2, POINT2>> pairs = Pairs(frames[0], frames[1]);
        const int close = Within(OffTheTruth(pairs, v0, v1), 1.5);
        std::printf("%s: %zu pairs, %d within 1.5 px of the true homography\n", c.what, pairs.size(), close);
        EXPECT_GE(pairs.size(), 20u) << "the pair was not matched";
        EXPECT_GE(close * 10, static_cast<int>(pairs.size()) * 9) << close << " of " << pairs.size();
    }
}

// A row of like windows: matches that the ratio test and the mutual check
// pass alone pair windows one or two along, a set that agrees with itself,
// and the pair stitching's filter keeps it. The matcher keeps only what one
// turn of the camera explains best, and the pair stitching keeps the true
// markers: none a window off (a window is about 110 pixels here), all
// within the hand-held pair's few pixels of cpfind's turn.
TEST_F(RealMatcherTest, ARowOfLikeWindowsGivesTheTrueMarkersNotOnesAWindowOff)
{
    const HuginTurn turn(kHuginPoints);
    for (const auto& p : kHuginPoints) ASSERT_LT(turn.Miss(p[0], p[1], p[2], p[3]), 12.0) << "the oracle itself";

    std::vector<std::array<double, 4>> before;
    for (const auto& m : kRatioTestOnly) before.push_back({m[0], m[1], m[2], m[3]});
    int offBefore = 0;
    const std::vector<std::array<double, 4>> keptBefore = KeptByPairStitching(before);
    for (const auto& m : keptBefore) offBefore += turn.Miss(m[0], m[1], m[2], m[3]) > 50.0;
    EXPECT_GE(offBefore, 3) << "of " << keptBefore.size() << ": the ratio test's set no longer shows the fault";

    MakeChain({Data("huginsample-durlach/half/P1060381.JPG"), Data("huginsample-durlach/half/P1060382.JPG")});
    ASSERT_EQ(Search(true), 0) << lastOutput;
    std::vector<std::array<double, 4>> found;
    for (const auto& [p, q] : Pairs(frames[0], frames[1])) found.push_back({p.x, p.y, q.x, q.y});
    const std::vector<std::array<double, 4>> kept = KeptByPairStitching(found);
    ASSERT_GE(kept.size(), 6u) << found.size() << " found";
    std::vector<double> misses;
    for (const auto& m : kept) misses.push_back(turn.Miss(m[0], m[1], m[2], m[3]));
    std::sort(misses.begin(), misses.end());
    EXPECT_LT(misses.back(), 25.0) << "a kept marker is off the turn";
    EXPECT_LT(misses[misses.size() / 2], 12.0);
    std::printf("windows pair: %zu found, %zu kept, median %.1f px and at most %.1f px from cpfind's turn "
                "(the ratio test alone: %d of %zu kept a window off)\n",
                found.size(), kept.size(), misses[misses.size() / 2], misses.back(), offBefore, keptBefore.size());
}

// A horizon photograph and a downward one that share cobblestones near the
// hand-held camera: two turns explain them almost alike (parallax), the
// better one clearly enough. The pair keeps its markers; it used to be
// refused as if a repeated pattern made it ambiguous, and the stitch stopped.
TEST_F(RealMatcherTest, ACloseSecondTurnOnNearGroundDoesNotRefuseThePair)
{
    SKIP_WITHOUT_TESTDATA();
    MakeChain({Data("huginsample-durlach/half/P1060373.JPG"), Data("huginsample-durlach/half/P1060390.JPG")});
    ASSERT_EQ(Search(true), 0) << lastOutput;
    std::vector<std::array<double, 4>> found;
    for (const auto& [p, q] : Pairs(frames[0], frames[1])) found.push_back({p.x, p.y, q.x, q.y});
    EXPECT_GE(KeptByPairStitching(found).size(), 4u) << found.size() << " found";
}

// cpfind's control points of P1060388 (pitched down onto the cobblestones)
// and P1060369 (the horizon photograph beside it), file pixels. The ground
// lies close to the hand-held camera: even these miss the turn fitted to
// them by up to 15 px.
const double kNearGroundPoints[][4] = {
    {100.086, 215.364, 639.529, 642.821},  {161.414, 223.968, 688.022, 652.933},  {269.569, 78.969, 781.914, 533.046},
    {276.213, 150.633, 779.846, 592.901},  {366.896, 204.042, 872.937, 644.364},  {389.740, 96.035, 904.209, 552.980},
    {426.535, 174.766, 934.702, 622.795},  {421.365, 208.724, 927.062, 654.284},  {579.298, 112.581, 1080.379, 565.959},
    {586.112, 123.546, 1088.469, 576.901}, {532.097, 250.974, 1042.627, 703.697}, {585.133, 293.440, 1112.669, 754.658},
    {684.043, 236.682, 1221.893, 700.521}, {628.075, 312.269, 1168.620, 780.437}, {652.695, 359.741, 1211.595, 839.242},
};

// From different seeds the matcher settles on the near-ground pair's turn at
// different focal lengths. Over the ground's parallax one far off the
// camera's (45 degrees across where the set's is 68) agrees a little better
// with the photographs but explains fewer matches, and some of those lie
// 25 px off cpfind's turn: the pair stitching could not place the pair, and
// the stitch stopped there. The markers come from one that explains more,
// all of them about as near cpfind's turn as cpfind's own points.
TEST_F(RealMatcherTest, ANearGroundPairKeepsTheTurnThatExplainsMoreMatches)
{
    SKIP_WITHOUT_TESTDATA();
    const HuginTurn turn(kNearGroundPoints);
    for (const auto& p : kNearGroundPoints) ASSERT_LT(turn.Miss(p[0], p[1], p[2], p[3]), 16.0) << "the oracle itself";

    MakeChain({Data("huginsample-durlach/half/P1060388.JPG"), Data("huginsample-durlach/half/P1060369.JPG")});
    ASSERT_EQ(Search(true), 0) << lastOutput;
    std::vector<double> misses;
    for (const auto& [p, q] : Pairs(frames[0], frames[1])) misses.push_back(turn.Miss(p.x, p.y, q.x, q.y));
    ASSERT_GE(misses.size(), 20u);
    std::sort(misses.begin(), misses.end());
    EXPECT_LT(misses.back(), 20.0) << "a marker is off the turn";
    EXPECT_LT(misses[misses.size() / 2], 10.0);
    std::printf("near-ground pair: %zu markers, median %.1f px and at most %.1f px from cpfind's turn\n", misses.size(),
                misses[misses.size() / 2], misses.back());
}

// A turn of few matches whose focal length strays from what the run's sure
// pairs agree on places no photograph. P1060376 and P1060377 of the
// Durlach set share a façade (a sure pair, at 497 px as matched); P1060388
// and P1060389 share nothing (cpfind finds no point on them), yet the first
// search of that pair keeps a look-alike turn of 10 matches at 343 px, half
// the run's focal length, on which the application placed P1060389; the
// search between P1060377 and P1060388 one of 7 matches at 1283 px. Both
// pairs are left without points, and the second look takes no turn: held
// to the run's focal length, it does not follow the look-alike its glance
// at P1060388 and P1060389 finds (8 matches at 268 px), whose views would
// give a turn of 16 matches at 640 px.
TEST_F(RealMatcherTest, ALookAlikeTurnAtAFocalLengthTheRunDoesNotSupportPlacesNoPhotograph)
{
    SKIP_WITHOUT_TESTDATA();
    std::vector<std::string> files;
    for (int n : {376, 377, 388, 389}) files.push_back(Data("huginsample-durlach/half/P1060" + std::to_string(n) + ".JPG"));
    MakeChain(files);
    ASSERT_EQ(Search(true), 0) << lastOutput;
    EXPECT_GE(KeptByRansac(frames[0], frames[1]), 20) << lastOutput;
    EXPECT_EQ(Pairs(frames[1], frames[2]).size(), 0u) << lastOutput;
    EXPECT_EQ(Pairs(frames[2], frames[3]).size(), 0u) << lastOutput;
}

TEST_F(RealMatcherTest, HandHeldSeriesGiveFilteredPairsForEveryNeighbour)
{
    SKIP_WITHOUT_TESTDATA();
    const std::vector<std::vector<std::string>> series = {
        {Data("skimage-tutorials-pano/JDW_9518.jpg"), Data("skimage-tutorials-pano/JDW_9519.jpg"),
         Data("skimage-tutorials-pano/JDW_9520.jpg")},
        {Data("daeyun-image-stitching/hill_1.JPG"), Data("daeyun-image-stitching/hill_2.JPG"),
         Data("daeyun-image-stitching/hill_3.JPG")},
    };
    for (const std::vector<std::string>& files : series) {
        SCOPED_TRACE(files[0]);
        frames.clear();
        MakeChain(files);
        ASSERT_EQ(Search(true), 0) << lastOutput;
        for (int i = 0; i + 1 < 3; ++i) {
            const int kept = KeptByRansac(frames[i], frames[i + 1]);
            EXPECT_GE(kept, 20) << "pair " << i;
            std::printf("%s pair %d: %d pairs kept by the RANSAC filter at 2 px\n", files[0].c_str(), i, kept);
        }
    }
}

TEST_F(RealMatcherTest, NerrowFindsEveryPairOfTheSeries)
{
    SKIP_WITHOUT_TESTDATA();
    MakeChain({Data("skimage-tutorials-pano/JDW_9518.jpg"), Data("skimage-tutorials-pano/JDW_9519.jpg"),
               Data("skimage-tutorials-pano/JDW_9520.jpg")});
    ASSERT_EQ(Search(false), 0) << lastOutput;
    // Every pair was searched and handed back; the outer two views barely
    // overlap, so only the neighbours must hold many filtered pairs.
    for (auto [i, j] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 2}}) {
        Marker* ma = nullptr;
        Marker* mb = nullptr;
        EXPECT_TRUE(frames[i]->GetMarkerFa(frames[j], &ma, &mb) && ma && mb) << i << " & " << j;
        if (j == i + 1) {
            EXPECT_GE(KeptByRansac(frames[i], frames[j]), 20) << i << " & " << j;
        }
    }
    for (ImageFrame* f : frames) EXPECT_TRUE(f->IsFMatched());
}

TEST_F(RealMatcherTest, SearchOverAHorizonChain)
{
    SKIP_WITHOUT_TESTDATA();
    std::vector<std::string> files;
    for (int k = 369; k <= 372; ++k) files.push_back(Data("huginsample-durlach/half/P1060" + std::to_string(k) + ".JPG"));
    MakeChain(files);
    ASSERT_TRUE(NeedAutoMarkers(chain.get(), true));
    ClearAutoMarkerRequest();
    AutoMarkerRequest* r = GetAutoMarkerRequest();
    r->frames = chain.get();
    r->downscaleCode = 1;
    r->sequential = 1;
    testkit::CaptureLog();
    EXPECT_EQ(RunAutoMarkerRequest(), 0);
    lastOutput = testkit::CapturedLog();
    EXPECT_EQ(r->result, 0) << lastOutput;
    for (int i = 0; i + 1 < 4; ++i) {
        EXPECT_GE(Pairs(frames[i], frames[i + 1]).size(), 20u) << "pair " << i;
        EXPECT_GE(Pairs(frames[i + 1], frames[i]).size(), 20u) << "pair " << i;
    }
    EXPECT_FALSE(NeedAutoMarkers(chain.get(), true));
    ClearAutoMarkerRequest();
}

TEST_F(RealMatcherTest, UnreadableImageGivesEmptyBlocksAndTheRunFinishes)
{
    SKIP_WITHOUT_TESTDATA();
    MakeChain({Data("skimage-tutorials-pano/JDW_9518.jpg"), Data("skimage-tutorials-pano/JDW_9519.jpg")});
    // A third frame whose file is not an image.
    const std::string bad = dir.file("not an image.jpg");
    std::ofstream(bad) << "no JPEG here";
    auto frame = std::make_unique<ImageFrame>();
    frame->SetName(bad.c_str());
    chain->Append(frame.get());
    frames.push_back(frame.get());
    owned.push_back(std::move(frame));

    ASSERT_EQ(Search(true), 0) << lastOutput;
    EXPECT_NE(lastOutput.find("  got msg=ERROR cannot read image " + bad + "\n"), std::string::npos) << lastOutput;
    EXPECT_GE(Pairs(frames[0], frames[1]).size(), 20u);
    Marker* ma = nullptr;
    Marker* mb = nullptr;
    ASSERT_TRUE(frames[1]->GetMarkerFa(frames[2], &ma, &mb));
    EXPECT_EQ(ma->GetNumbOfMarker(), 0);
    EXPECT_EQ(mb->GetNumbOfMarker(), 0);
}

TEST_F(RealMatcherTest, TextOutputWithoutAChannelAndBadOptions)
{
    SKIP_WITHOUT_TESTDATA();
    MakeChain({Data("daeyun-image-stitching/hill_1.JPG"), Data("daeyun-image-stitching/hill_2.JPG")});
    const std::string output = dir.file("hollet out.txt");
    testkit::CaptureLog();
    EXPECT_EQ(RunMatchExeWait(output, frames, 1, 3, false, true, true, false, 180.0f), 0);
    lastOutput = testkit::CapturedLog();
    EXPECT_GE(KeptByRansac(frames[0], frames[1]), 20) << lastOutput;
    // The file names the images in the matcher's order.
    std::vector<std::string> names;
    std::vector<MatchFilePoint> points;
    ASSERT_EQ(ReadMatchFile(output, false, names, points), 0);
    EXPECT_EQ(names, (std::vector<std::string>{frames[0]->GetName(), frames[1]->GetName()}));
    EXPECT_EQ(static_cast<int>(points.size()), static_cast<int>(Pairs(frames[0], frames[1]).size()));

    const std::string program = LogBase::GetAppDir0() + "\\Hollet.exe";
    // Bad options end the program with 2, a channel that is not there with 3.
    struct Case {
        const char* line;
        int code;
    } cases[] = {{"Hollet.exe --scaledown 0 -o x \"/a.jpg\" \"/b.jpg\"", 2},
                 {"Hollet.exe -o x \"/a.jpg\"", 2},
                 {"Hollet.exe --ransacdist far -o x \"/a.jpg\" \"/b.jpg\"", 2},
                 {"Hollet.exe --shmname NoSuchChannel --shmsize 4000 \"/a.jpg\" \"/b.jpg\"", 3}};
    for (const Case& c : cases) EXPECT_EQ(LogBase::ExecuteWait(program.c_str(), c.line, false), c.code) << c.line;
}

}  // namespace

namespace {

// How Hollet runs never changes what it finds. It bounds the memory its
// feature searches hold at once (with room for one only they run one after
// another, by default several side by side); it restarts itself to get huge
// pages for them (glibc's setting given beforehand: no restart, small
// pages); and it lets SIFT's own loops use the idle cores unless its address
// space is limited. Every way, the points written for six Durlach
// photographs (two rows, 1280 x 960, reduced by 2; each overlaps the next,
// P1060377 and P1060378 across the rows) are the same bytes.
TEST_F(RealMatcherTest, HowHolletRunsDoesNotChangeItsOutput)
{
    SKIP_WITHOUT_TESTDATA();
    std::string names;
    for (int n : {375, 376, 377, 378, 379, 380})
        names += " '" + Data("huginsample-durlach/half/P1060" + std::to_string(n) + ".JPG") + "'";
    const std::string command = std::string("'") + HOLLET_PROGRAM + "' --ptgui --linearmatch --scaledown 2 --ransacdist 0 ";
    struct Way {
        const char* name;
        std::string before, options;
    };
    std::vector<Way> ways = {
        {"one search at a time", "", "--memorymb 1"},
        {"default", "", ""},
        {"small pages", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0 ", ""},
    };
    // A sanitized Hollet's shadow memory needs more address space than any
    // limit.
    if (!HOLLET_SANITIZED) ways.push_back({"address space limited", "ulimit -v 4000000 && exec ", ""});
    std::string first;
    for (size_t k = 0; k < ways.size(); ++k) {
        const Way& w = ways[k];
        const std::string out = dir.file("points" + std::to_string(k) + ".txt");
        const auto run = testkit::Run("sh -c \"" + w.before + command + w.options + " -o '" + out + "'" + names + "\" 2>&1");
        ASSERT_EQ(run.status, 0) << w.name << ": " << run.output;
        const std::string text = testkit::ReadText(out);
        if (k == 0) {
            // Every consecutive pair has points of its own, so the comparison
            // covers the features of all six photographs.
            std::vector<std::string> imageNames;
            std::vector<MatchFilePoint> points;
            ASSERT_EQ(ReadMatchFile(out, false, imageNames, points), 0);
            EXPECT_EQ(imageNames.size(), 6u);
            std::vector<int> perPair(5, 0);
            for (const MatchFilePoint& p : points)
                if (p.n >= 0 && p.n < 5 && p.N == p.n + 1) ++perPair[static_cast<size_t>(p.n)];
            for (int n = 0; n < 5; ++n) EXPECT_GE(perPair[static_cast<size_t>(n)], 8) << "pair " << n;
            first = text;
        } else {
            EXPECT_EQ(text, first) << w.name;
        }
    }
}

}  // namespace

namespace {

// One worker's memory runs out while it looks for features (a Hollet whose
// first large allocation off its main thread fails): its other threads stop
// too, Hollet says what failed and exits, and the search ends at once with
// the application's message about it; no link gets markers. Hollet used to
// leave its threads waiting for the pairs of the image whose search failed,
// and the search waited for it up to its time limit (30 s here, an hour in
// the program).
TEST_F(RealMatcherTest, AWorkerWhoseMemoryRunsOutEndsTheMatcherWithItsMessage)
{
    SKIP_WITHOUT_TESTDATA();
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "on one core Hollet runs no worker thread";
    const std::string folder = dir.file("program");
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(FAILING_WORKER_HOLLET, folder + "/Hollet");
    struct Restore {
        ChildWaitTiming timing = g_childWaitTiming;
        ~Restore()
        {
            g_childWaitTiming = timing;
            LogBase::SetAppDir0Override("");
        }
    } restore;
    LogBase::SetAppDir0Override(folder);
    g_childWaitTiming.pollMs = 100;
    g_childWaitTiming.passLimit = 300;

    std::vector<std::string> files;
    for (int n : {375, 376, 377, 378, 379, 380})
        files.push_back(Data("huginsample-durlach/half/P1060" + std::to_string(n) + ".JPG"));
    MakeChain(files);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Search(true), kChildEndedEarly) << lastOutput;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const ChildRunReport& run = GetLastChildRun();
    EXPECT_EQ(run.signal, 0) << "Hollet crashed";
    EXPECT_EQ(run.exitStatus, 5);
    const std::string message = MatchFailureText(chain.get());
    EXPECT_TRUE(message.starts_with("The matching program Hollet ended with error 5 while ")) << message;
    const std::string reported = "\nIt reported: ERROR not enough memory while looking for features in ";
    const size_t at = message.find(reported);
    ASSERT_NE(at, std::string::npos) << message;
    const std::string file = message.substr(at + reported.size());
    EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        Marker* ma = nullptr;
        Marker* mb = nullptr;
        EXPECT_FALSE(frames[i]->GetMarkerFa(frames[i + 1], &ma, &mb)) << "pair " << i << " got markers";
    }
    std::printf("the search ended %.1f s after it began: %s\n", seconds, message.c_str());
}

}  // namespace
