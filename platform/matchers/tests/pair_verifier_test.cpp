// A pair's check gives the same verdict whatever the thread that runs it did
// before: the k-d tree search (Nerrow's) builds its trees from OpenCV's
// random generator, one a thread, and a generator moved on by earlier
// builds had given other trees, other neighbours, and other matches from
// one run of the program to the next. Two neighbouring Durlach photographs,
// reduced to 640 x 480 as the matcher searches them.
#include "platform/matchers/pair_verifier.h"

#include "imaging/image.h"
#include "testkit/testkit.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The photograph's features as the matcher finds them: grey, reduced by 2
// by area, SIFT with the matcher's settings (3000 features, 3 levels an
// octave, contrast 0.04).
ImageFeatures Features(const std::string& jpeg, const std::string& pgm)
{
    ImageFeatures f;
    if (testkit::Run("djpeg -grayscale -pnm -outfile '" + pgm + "' '" + jpeg + "'").status != 0) return f;
    Image* image = testkit::ReadPnm(pgm);
    if (!image) return f;
    cv::Mat grey(image->GetHeight(), image->GetWidth(), CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<unsigned char>(y, x) =
                image->GetData()[static_cast<size_t>(y) * image->GetRowByte() + static_cast<size_t>(x) * image->GetChannels()];
    ReleaseImage(image);
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    cv::SIFT::create(3000, 3, 0.04)->detectAndCompute(reduced, cv::noArray(), f.keys, f.descriptors);
    f.width = grey.cols;
    f.height = grey.rows;
    f.matchedWidth = reduced.cols;
    f.matchedHeight = reduced.rows;
    f.scaleX = f.scaleY = 2;
    f.look = MakeLook(reduced);
    f.ok = true;
    return f;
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

}  // namespace
