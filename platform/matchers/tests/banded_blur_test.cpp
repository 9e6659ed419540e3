// The matchers' Gaussian blur: every call gives, bit for bit, what OpenCV's
// own blur gives on the same arguments, whether it blurs in bands (float
// images of many rows, views inside a larger image, every border) or hands
// the call on (8-bit images, a destination that is the source, isolated
// borders, few rows); and SIFT, calling from OpenCV's own library, gets the
// banded one.
#include "platform/matchers/banded_blur.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture with edges and texture (random noise alone blurs to flat).
cv::Mat Picture(int rows, int cols, int type, unsigned seed)
{
    cv::Mat noise(rows, cols, CV_MAKETYPE(CV_8U, CV_MAT_CN(type)));
    cv::RNG random(seed);
    random.fill(noise, cv::RNG::UNIFORM, 0, 256);
    for (int k = 0; k < 12; ++k) {
        const cv::Point a(random.uniform(0, cols), random.uniform(0, rows));
        const cv::Point b(random.uniform(0, cols), random.uniform(0, rows));
        cv::rectangle(noise, a, b, cv::Scalar::all(random.uniform(0, 256)), cv::FILLED);
    }
    cv::Mat picture;
    noise.convertTo(picture, type, CV_MAT_DEPTH(type) == CV_32F ? 1.0 / 255 : 1.0);
    return picture;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
    return true;
}

TEST(BandedBlur, GivesOpenCvsSamplesBitForBit)
{
    struct Case {
        const char* what;
        int rows, cols, type;
        cv::Size ksize;
        double sigma;
        int border;
        bool view;     // the source a view of rows inside a larger picture
        bool inPlace;  // the destination is the source
        bool banded;   // whether the blur goes in bands
    } cases[] = {
        {"SIFT's doubled 960 x 720 photograph, its first blur", 1440, 1920, CV_32F, {}, 1.249, cv::BORDER_DEFAULT,
         false, false, true},
        {"odd sizes at SIFT's widest blur", 723, 961, CV_32F, {}, 3.09, cv::BORDER_DEFAULT, false, false, true},
        {"two bands, just", 128, 50, CV_32F, {}, 1.6, cv::BORDER_DEFAULT, false, false, true},
        {"three channels, reflected border", 300, 200, CV_32FC3, {}, 2.0, cv::BORDER_REFLECT, false, false, true},
        {"replicated border", 400, 333, CV_32F, {}, 2.5, cv::BORDER_REPLICATE, false, false, true},
        {"constant border", 400, 333, CV_32F, {}, 2.5, cv::BORDER_CONSTANT, false, false, true},
        {"a view: the rows around it are its border", 800, 640, CV_32F, {}, 3.09, cv::BORDER_DEFAULT, true, false,
         true},
        {"a given kernel size", 500, 500, CV_32F, {7, 11}, 0, cv::BORDER_DEFAULT, false, false, true},
        {"8-bit: OpenCV's whole-picture path, handed on", 1440, 1920, CV_8U, {}, 1.6, cv::BORDER_DEFAULT, false,
         false, false},
        {"isolated border on a view, handed on", 800, 640, CV_32F, {}, 3.09, cv::BORDER_DEFAULT | cv::BORDER_ISOLATED,
         true, false, false},
        {"in place, handed on", 1440, 1920, CV_32F, {}, 1.249, cv::BORDER_DEFAULT, false, true, false},
        {"few rows, handed on", 127, 900, CV_32F, {}, 2.0, cv::BORDER_DEFAULT, false, false, false},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat whole = Picture(c.view ? c.rows + 100 : c.rows, c.cols, c.type, seed++);
        const cv::Mat source = c.view ? whole.rowRange(40, 40 + c.rows) : whole;
        cv::Mat expected;
        bandedblur::OpenCvGaussianBlur(source, expected, c.ksize, c.sigma, c.sigma, c.border);
        const int64_t before = bandedblur::BandedCount();
        cv::Mat got;
        if (c.inPlace) {
            got = source.clone();
            cv::GaussianBlur(got, got, c.ksize, c.sigma, c.sigma, c.border);
        } else {
            cv::GaussianBlur(source, got, c.ksize, c.sigma, c.sigma, c.border);
        }
        EXPECT_EQ(bandedblur::BandedCount() - before, c.banded ? 1 : 0);
        EXPECT_TRUE(SameBits(got, expected));
        // A blurred picture, not a copy or a blank.
        EXPECT_FALSE(SameBits(got, source));
        EXPECT_GT(cv::norm(got, cv::NORM_INF), 0.0);
    }
}

// SIFT's calls come from libopencv_features2d, through the loader: they
// reach the banded blur, or the matchers lose its speed without a sign.
TEST(BandedBlur, SiftsScaleSpaceIsBlurredInBands)
{
    const cv::Mat photo = Picture(360, 480, CV_8U, 7);
    const int64_t before = bandedblur::BandedCount();
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
    cv::SIFT::create(500)->detectAndCompute(photo, cv::noArray(), keys, descriptors);
    EXPECT_FALSE(keys.empty());
    // The doubled picture's first blur and the first octaves' five each.
    EXPECT_GE(bandedblur::BandedCount() - before, 6);
}

}  // namespace
