// A match's second point placed to a fraction of a pixel: a textured image
// seen by a camera turned by a known model, the second image drawn here
// sample by sample through the model, and the true partner of a point known
// to the bit. The refinement finds it from a start up to a pixel off, with
// the photographs' exposure apart too; it leaves the start alone where the
// patch cannot tell (flat, an edge, the border) and says so where the start
// is another spot.
#include "platform/matchers/match_refiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 200;

// Texture of blobs a few pixels across: noise blurred by repeated 3 x 3
// means, stretched to the full grey range.
std::vector<double> Texture(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> level(0, 255);
    std::vector<double> v(static_cast<size_t>(kSize) * kSize);
    for (double& x : v) x = level(random);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> out(v.size());
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += v[static_cast<size_t>(std::clamp(y + dy, 0, kSize - 1)) * kSize +
                                 static_cast<size_t>(std::clamp(x + dx, 0, kSize - 1))];
                out[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] = sum / 9;
            }
        v.swap(out);
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    for (double& x : v) x = (x - *lo) / (*hi - *lo) * 255;
    return v;
}

// The continuous scene: the texture between its samples, bilinearly.
double Scene(const std::vector<double>& t, double x, double y)
{
    x = std::clamp(x, 0.0, kSize - 1.001), y = std::clamp(y, 0.0, kSize - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) { return t[static_cast<size_t>(yy) * kSize + static_cast<size_t>(xx)]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The samples as 8 bits, with `noise` grey levels of spread (a normal draw
// per sample) on top.
cv::Mat Quantised(const std::vector<double>& t, double gain, double offset, double noise = 0)
{
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0, noise > 0 ? noise : 1);
    cv::Mat m(kSize, kSize, CV_8UC1);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            m.at<unsigned char>(y, x) = cv::saturate_cast<unsigned char>(gain * t[static_cast<size_t>(y) * kSize + x] +
                                                                         offset + (noise > 0 ? grain(random) : 0));
    return m;
}

// The first camera turned by `panDeg` and rolled by `rollDeg`, focal 300
// pixels, both centres at the middle.
RotationModel Model(double panDeg, double rollDeg)
{
    const double p = panDeg * M_PI / 180, r = rollDeg * M_PI / 180;
    const cv::Matx33d pan(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
    const cv::Matx33d roll(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    RotationModel m;
    m.rotation = roll * pan;
    m.focal = 300;
    m.centreA = m.centreB = {kSize / 2.0, kSize / 2.0};
    return m;
}

// The second image: every pixel carried back through the model into the
// first camera's scene.
std::vector<double> Seen(const std::vector<double>& scene, const RotationModel& model)
{
    RotationModel back = model;
    back.rotation = model.rotation.t();
    std::vector<double> v(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            cv::Point2f a;
            EXPECT_TRUE(back.Transfer(cv::Point2f(static_cast<float>(x), static_cast<float>(y)), a));
            v[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] = Scene(scene, a.x, a.y);
        }
    return v;
}

std::string Name(Refinement r)
{
    return r == Refinement::kRefined ? "refined" : r == Refinement::kUnjudged ? "unjudged" : "misfit";
}

TEST(MatchRefiner, FindsTheTruePartnerOrSaysWhyNot)
{
    const std::vector<double> scene = Texture(7);
    // Flat: the texture faded to a few grey levels, as sky or a wall is; an
    // edge: a step of 130 levels with that faint texture on both sides.
    std::vector<double> flat(scene.size()), edge(scene.size());
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const size_t k = static_cast<size_t>(y) * kSize + static_cast<size_t>(x);
            flat[k] = 128 + 0.03 * (scene[k] - 128);
            edge[k] = (x < kSize / 2 + 3 ? 60 : 190) + 0.03 * (scene[k] - 128);
        }

    struct Case {
        const char* what;
        const std::vector<double>* first;
        double pan, roll;      // the second camera's turn
        double gain, offset;   // its exposure against the first
        cv::Point2f a;         // the first point
        cv::Point2f off;       // the start's distance from the true partner
        Refinement want;
        double noise = 0;      // grey levels of grain over the second image
    } cases[] = {
        {"a third of a pixel off", &scene, 4, 0, 1, 0, {90.3f, 95.6f}, {0.33f, -0.2f}, Refinement::kRefined},
        {"a pixel off, rolled 8 degrees", &scene, 5, 8, 1, 0, {80, 110}, {-0.7f, 0.7f}, Refinement::kRefined},
        {"exposures apart", &scene, 3, -2, 0.5, 90, {100.5f, 70.25f}, {0.5f, 0.4f}, Refinement::kRefined},
        {"the start is another spot", &scene, 4, 0, 1, 0, {90, 95}, {4, -3}, Refinement::kMisfit},
        // The patch fits where the partner is, yet two pixels from the start:
        // SIFT's two keys of one spot lie closer, so the start was another.
        {"the fit two pixels off", &scene, 4, 0, 1, 0, {90, 95}, {1.6f, 1.2f}, Refinement::kMisfit},
        // Grain as heavy as the texture itself: the fit lands near the
        // partner, but what it fits correlates too poorly to be believed.
        {"a patch that correlates poorly", &scene, 4, 0, 1, 0, {90.3f, 95.6f}, {0.3f, -0.2f}, Refinement::kMisfit, 45},
        {"a flat patch", &flat, 4, 0, 1, 0, {100, 100}, {0.4f, 0}, Refinement::kUnjudged},
        {"an edge only", &edge, 0, 0, 1, 0, {103, 100}, {0.3f, 0.3f}, Refinement::kUnjudged},
        {"at the border", &scene, 4, 0, 1, 0, {3, 100}, {0.3f, 0}, Refinement::kUnjudged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RotationModel model = Model(c.pan, c.roll);
        const cv::Mat greyA = Quantised(*c.first, 1, 0);
        const cv::Mat greyB = Quantised(Seen(*c.first, model), c.gain, c.offset, c.noise);
        cv::Point2f truth;
        ASSERT_TRUE(model.Transfer(c.a, truth));
        const cv::Point2f start = truth + c.off;
        cv::Point2f b = start;
        EXPECT_EQ(Name(RefineMatch(greyA, greyB, model, c.a, b)), Name(c.want));
        if (c.want == Refinement::kRefined) {
            // Eight-bit samples of a scene drawn twice through bilinear
            // steps: a few hundredths of a pixel is what they allow.
            EXPECT_LT(std::hypot(b.x - truth.x, b.y - truth.y), 0.05)
                << "refined to (" << b.x << ", " << b.y << "), the partner is at (" << truth.x << ", " << truth.y << ")";
        } else {
            EXPECT_EQ(b, start) << "a point the refinement did not place was moved";
        }
    }
}

}  // namespace
