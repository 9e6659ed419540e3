// The turning camera's model: counting many pairs at once within a transfer
// error gives, pair for pair, what TransferError2 gives one at a time, on
// every processor (eight at a time with AVX-512), for pairs carried exactly,
// near the limit, far off, and rays the second camera cannot see; carrying
// a row of pixels at once lands each, to the bit, where Transfer does.
#include "platform/matchers/rotation_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

RotationModel Model(double panDeg, double tiltDeg, double focal)
{
    const double p = panDeg * M_PI / 180, t = tiltDeg * M_PI / 180;
    const cv::Matx33d pan(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
    const cv::Matx33d tilt(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t));
    RotationModel m;
    m.rotation = tilt * pan;
    m.focal = focal;
    m.centreA = {480, 360};
    m.centreB = {479.5, 360.25};
    return m;
}

// `count` pairs of the first image's pixels over a wide field, the second
// pixel where the model carries the first, moved by up to `spread` pixels;
// some pixels lie far outside the photograph, so that their rays turn
// behind the second camera.
RayPairs Pairs(const RotationModel& m, size_t count, double spread, std::mt19937& random)
{
    std::uniform_real_distribution<double> x(-3000, 3960), y(-2000, 2720), off(-spread, spread);
    RayPairs pairs;
    for (size_t k = 0; k < count; ++k) {
        const cv::Point2f a(static_cast<float>(x(random)), static_cast<float>(y(random)));
        cv::Point2f b;
        if (!m.Transfer(a, b)) b = a;
        b.x += static_cast<float>(off(random));
        b.y += static_cast<float>(off(random));
        pairs.Add(m.UnitRayA(a), b);
    }
    return pairs;
}

TEST(RotationModel, CountingManyPairsAgreesWithOneAtATime)
{
    struct Case {
        const char* what;
        double pan, tilt, focal, spread, limit2;
        size_t count;
    } cases[] = {
        {"a ring's neighbour, tolerance 6 px", 45, 0, 700, 12, 36, 300},
        {"tilted, a wide lens", 30, 25, 300, 8, 16, 301},
        {"turned far: many rays behind", 120, 10, 500, 5, 25, 77},
        {"carried to the bit, a tolerance of almost nothing", 10, -5, 900, 0, 1e-9, 19},
        {"fewer than eight", 5, 0, 600, 4, 9, 5},
        {"none", 5, 0, 600, 4, 9, 0},
    };
    std::mt19937 random(101);
    for (const Case& c : cases) {
        const RotationModel m = Model(c.pan, c.tilt, c.focal);
        const RayPairs pairs = Pairs(m, c.count, c.spread, random);
        std::vector<char> fast(c.count + 1, 7), single(c.count + 1, 7);
        const size_t counted = CountWithin(m, pairs, c.limit2, fast.data());
        const size_t one = CountWithin(m, pairs, c.limit2, single.data(), true);
        EXPECT_EQ(counted, one) << c.what;
        EXPECT_EQ(fast, single) << c.what;
        EXPECT_EQ(fast[c.count], 7) << c.what << ": written past the pairs";
        size_t within = 0, carried = 0;
        for (size_t k = 0; k < c.count; ++k) {
            const cv::Vec3d ray(pairs.x[k], pairs.y[k], pairs.z[k]);
            const double e = TransferError2(m, ray, {pairs.bx[k], pairs.by[k]});
            within += e < c.limit2;
            carried += e < 1e12;
            EXPECT_EQ(fast[k], e < c.limit2 ? 1 : 0) << c.what << ", pair " << k;
        }
        EXPECT_EQ(counted, within) << c.what;
        // The cases reach both sides of the limit and of the camera.
        if (c.count >= 77) {
            EXPECT_GT(within, 0u) << c.what;
            EXPECT_LT(within, carried) << c.what;
            EXPECT_LT(carried, c.count) << c.what;
        }
    }
}

TEST(RotationModel, CarryingARowLandsEachPixelWhereTransferDoes)
{
    struct Case {
        const char* what;
        double pan, tilt, focal;
        size_t count;
        bool scattered;     // pixels anywhere over a wide field, or a row from `first` on by `step`
        float first, step;  // (a row of a half-size copy: 1.5 and 2)
        float y;
    } cases[] = {
        {"a ring's neighbour, a row of a half-size copy", 45, 0, 700, 480, false, 1.5f, 2, 301.5f},
        {"tilted, a wide lens, scattered", 30, 25, 300, 4001, true, 0, 0, -150.25f},
        {"turned far: many rays behind", 120, 10, 500, 333, true, 0, 0, 700.0f},
        {"fewer than eight", 5, 0, 600, 5, false, 0.5f, 1, 10.5f},
        {"focal length 0: the centre's ray has no length", 20, 0, 0, 9, false, 476, 1, 360.0f},
    };
    std::mt19937 random(202);
    std::uniform_real_distribution<float> anywhere(-3000, 3960);
    for (const Case& c : cases) {
        const RotationModel m = Model(c.pan, c.tilt, c.focal);
        std::vector<float> xs(c.count);
        for (size_t k = 0; k < c.count; ++k)
            xs[k] = c.scattered ? anywhere(random) : c.first + c.step * static_cast<float>(k);
        constexpr float kUntouched = -12345.0f;
        std::vector<float> bx(c.count + 1, kUntouched), by(c.count + 1, kUntouched);
        std::vector<unsigned char> lands(c.count + 1, 7);
        TransferRow(m, xs.data(), c.y, c.count, bx.data(), by.data(), lands.data());
        size_t carried = 0;
        for (size_t k = 0; k < c.count; ++k) {
            cv::Point2f b;
            const bool expected = m.Transfer({xs[k], c.y}, b);
            ASSERT_EQ(lands[k], expected ? 1 : 0) << c.what << ", pixel " << k;
            carried += expected;
            if (expected) {
                EXPECT_EQ(std::bit_cast<uint32_t>(bx[k]), std::bit_cast<uint32_t>(b.x)) << c.what << ", pixel " << k;
                EXPECT_EQ(std::bit_cast<uint32_t>(by[k]), std::bit_cast<uint32_t>(b.y)) << c.what << ", pixel " << k;
            } else {
                EXPECT_EQ(bx[k], kUntouched) << c.what << ", pixel " << k;
                EXPECT_EQ(by[k], kUntouched) << c.what << ", pixel " << k;
            }
        }
        EXPECT_EQ(lands[c.count], 7) << c.what << ": written past the row";
        EXPECT_EQ(bx[c.count], kUntouched) << c.what << ": written past the row";
        if (c.scattered) {
            EXPECT_GT(carried, 0u) << c.what;
            EXPECT_LT(carried, c.count) << c.what;
        }
    }
}

}  // namespace
