// The matchers' brute-force descriptor search against a plain float search
// written here: each query visits the other image's rows in order, keeps
// the two nearest by float distance, and an equal distance never displaces
// a row seen earlier. Packing refuses descriptors the integer search could
// not reproduce exactly; the AVX2 dot products equal the portable ones, and
// every kernel this processor has finds the same neighbours.
#include "platform/matchers/descriptor_nearest.h"

#include "core/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Descriptors {
    int rows = 0, width = 0;
    std::vector<float> values;  // rows x width
    const float* Row(int r) const { return values.data() + static_cast<size_t>(r) * static_cast<size_t>(width); }
};

Descriptors Random(int rows, int width, int maxValue, std::mt19937& random)
{
    std::uniform_int_distribution<int> value(0, maxValue);
    Descriptors d{rows, width, {}};
    d.values.resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
    for (float& v : d.values) v = static_cast<float>(value(random));
    return d;
}

DescriptorCodes Packed(const Descriptors& d)
{
    DescriptorCodes codes;
    EXPECT_TRUE(codes.Pack(d.values.data(), d.rows, d.width, static_cast<size_t>(d.width)));
    return codes;
}

float PlainDistance(const float* a, const float* b, int width)
{
    float sum = 0;
    for (int k = 0; k < width; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

// The reference: every query against the other rows in order, strict
// comparisons; nothing at all when the other side has fewer than two rows.
Nearest PlainSearch(const Descriptors& query, const Descriptors& train)
{
    Nearest n;
    n.first.assign(static_cast<size_t>(query.rows), -1);
    n.second.assign(static_cast<size_t>(query.rows), -1);
    n.d1.assign(static_cast<size_t>(query.rows), 0.0f);
    n.d2.assign(static_cast<size_t>(query.rows), 0.0f);
    if (train.rows < 2) return n;
    for (int q = 0; q < query.rows; ++q) {
        float d1 = FLT_MAX, d2 = FLT_MAX;
        int i1 = -1, i2 = -1;
        for (int t = 0; t < train.rows; ++t) {
            const float d = PlainDistance(query.Row(q), train.Row(t), query.width);
            if (d < d1) {
                d2 = d1, i2 = i1, d1 = d, i1 = t;
            } else if (d < d2) {
                d2 = d, i2 = t;
            }
        }
        const size_t k = static_cast<size_t>(q);
        n.first[k] = i1, n.d1[k] = d1, n.second[k] = i2, n.d2[k] = d2;
    }
    return n;
}

// The kernels this processor can run, by name.
std::vector<std::pair<NearestKernel, std::string>> Kernels()
{
    std::vector<std::pair<NearestKernel, std::string>> out;
    for (const auto& [kernel, name] :
         {std::pair{NearestKernel::kPortable, "portable"}, std::pair{NearestKernel::kAvx2, "AVX2"},
          std::pair{NearestKernel::kAvx512Vnni, "AVX-512 VNNI"}})
        if (KernelAvailable(kernel)) out.emplace_back(kernel, name);
    return out;
}

void ExpectSame(const Nearest& want, const Nearest& got, const std::string& what)
{
    ASSERT_EQ(want.first.size(), got.first.size()) << what;
    for (size_t q = 0; q < want.first.size(); ++q) {
        EXPECT_EQ(want.first[q], got.first[q]) << what << ", query " << q;
        EXPECT_EQ(want.second[q], got.second[q]) << what << ", query " << q;
        EXPECT_EQ(want.d1[q], got.d1[q]) << what << ", query " << q;
        EXPECT_EQ(want.d2[q], got.d2[q]) << what << ", query " << q;
    }
}

TEST(DescriptorNearest, BothWaysMatchAPlainFloatSearch)
{
    struct Case {
        const char* what;
        int rowsA, rowsB, width, maxValue;
    } cases[] = {
        {"SIFT-like, rows not in blocks of four", 37, 23, 128, 255},
        {"more rows than a tile of the second image", 9, 1030, 128, 255},
        {"few values: many equal distances", 41, 53, 128, 2},
        {"narrow rows not in steps of sixteen", 13, 11, 20, 255},
        {"one row against many", 1, 7, 128, 255},
        {"many against one row", 6, 1, 128, 255},
        {"two rows each", 2, 2, 128, 255},
        {"an empty side", 0, 5, 128, 255},
        {"extreme values only", 8, 8, 128, 1},
        {"many tiles, many equal distances across them", 29, 2600, 128, 2},
    };
    std::mt19937 random(2026);
    for (const Case& c : cases) {
        Descriptors a = Random(c.rowsA, c.width, c.maxValue, random);
        Descriptors b = Random(c.rowsB, c.width, c.maxValue, random);
        if (c.maxValue == 1)
            for (float& v : a.values) v *= 255.0f;
        // Shared out over threads, the second image's tiles in runs whose
        // nearest are merged: the same neighbours, ties and all, in each
        // kernel.
        for (const auto& [kernel, name] : Kernels())
            for (int threads : {1, 2, 3, 8}) {
                Nearest ab, ba;
                NearestBothWays(Packed(a), Packed(b), ab, ba, threads, kernel);
                const std::string what =
                    std::string(c.what) + ", " + name + ", " + std::to_string(threads) + " threads";
                ExpectSame(PlainSearch(a, b), ab, what + ", a to b");
                ExpectSame(PlainSearch(b, a), ba, what + ", b to a");
            }
    }
}

// Far apart, two whole-number squared distances can round to one float
// distance. Then the row seen first stays the nearest, as the float search
// has it, although the later one is nearer by its integer square.
TEST(DescriptorNearest, EqualFloatDistancesKeepTheRowSeenFirst)
{
    int32_t square = 4'200'000;
    while (std::sqrt(static_cast<float>(square)) != std::sqrt(static_cast<float>(square + 1))) ++square;
    // Rows of 128 values whose squares sum to `target` (the query is zero).
    const auto rowWithSquare = [](int32_t target) {
        std::vector<float> row(128, 0.0f);
        for (float& v : row) {
            int x = std::min(255, static_cast<int>(std::sqrt(static_cast<double>(target))));
            while (x * x > target) --x;
            v = static_cast<float>(x);
            target -= x * x;
        }
        EXPECT_EQ(target, 0);
        return row;
    };
    Descriptors query{1, 128, std::vector<float>(128, 0.0f)};
    Descriptors train{3, 128, {}};
    for (int32_t s : {square + 1, square, square + 40'000}) {
        const std::vector<float> row = rowWithSquare(s);
        train.values.insert(train.values.end(), row.begin(), row.end());
    }
    for (const auto& [kernel, name] : Kernels()) {
        Nearest ab, ba;
        NearestBothWays(Packed(query), Packed(train), ab, ba, 1, kernel);
        EXPECT_EQ(ab.first[0], 0) << name;
        EXPECT_EQ(ab.second[0], 1) << name;
        EXPECT_EQ(ab.d1[0], ab.d2[0]) << name;
        ExpectSame(PlainSearch(query, train), ab, "far rows, " + name);
        // The other way: three queries against the one row.
        ExpectSame(PlainSearch(train, query), ba, "to one row, " + name);
    }
}

TEST(DescriptorNearest, PackTakesOnlyWholeNumbersUpTo255)
{
    struct Case {
        const char* what;
        float value;
        int width;
        bool packs;
    } cases[] = {
        {"zero", 0.0f, 128, true},
        {"255", 255.0f, 128, true},
        {"widest exact rows", 7.0f, 256, true},
        {"a fraction", 12.5f, 128, false},
        {"negative", -1.0f, 128, false},
        {"256", 256.0f, 128, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 128, false},
        {"infinite", std::numeric_limits<float>::infinity(), 128, false},
        {"rows too wide to stay exact", 7.0f, 257, false},
    };
    for (const Case& c : cases) {
        std::vector<float> values(static_cast<size_t>(3 * c.width), 3.0f);
        values[static_cast<size_t>(c.width + 5)] = c.value;
        DescriptorCodes codes;
        EXPECT_EQ(codes.Pack(values.data(), 3, c.width, static_cast<size_t>(c.width)), c.packs) << c.what;
        EXPECT_EQ(codes.Empty(), !c.packs) << c.what;
        if (c.packs) {
            EXPECT_EQ(codes.Rows(), 3) << c.what;
            EXPECT_EQ(codes.Distance(0, codes, 1), PlainDistance(values.data(), values.data() + c.width, c.width))
                << c.what;
        }
    }
}

TEST(DescriptorNearest, Avx2DotsEqualThePortableOnes)
{
    if (!cpu::HasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(7);
    for (int width : {16, 128, 256}) {
        Descriptors a = Random(DescriptorCodes::kRowBlock, width, 255, random);
        Descriptors b = Random(10, width, 255, random);
        for (int k = 0; k < width; ++k) a.values[static_cast<size_t>(k)] = b.values[static_cast<size_t>(k)] = 255.0f;
        const DescriptorCodes ca = Packed(a), cb = Packed(b);
        std::vector<int32_t> portable(static_cast<size_t>(DescriptorCodes::kRowBlock * 10), -1),
            vector(portable.size(), -2);
        DescriptorDots(ca.Row(0), cb.Row(0), 10, ca.PaddedWidth(), portable.data());
        DescriptorDotsAvx2(ca.Row(0), cb.Row(0), 10, ca.PaddedWidth(), vector.data());
        EXPECT_EQ(portable, vector) << "width " << width;
        EXPECT_EQ(portable[0], 255 * 255 * width);
    }
}

}  // namespace
