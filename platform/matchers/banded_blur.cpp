#include "platform/matchers/banded_blur.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>

#include <dlfcn.h>

namespace {

using BlurFunction = void (*)(cv::InputArray, cv::OutputArray, cv::Size, double, double, int);

// cv::GaussianBlur(InputArray, OutputArray, Size, double, double, int) as
// the loader names it.
constexpr const char* kOpenCvBlurSymbol = "_ZN2cv12GaussianBlurERKNS_11_InputArrayERKNS_12_OutputArrayENS_5Size_IiEEddi";

// Bands of at least this many rows: a band filters the rows around it
// again (up to 13 above and below at SIFT's widest blur).
constexpr int kBandRows = 64;

std::atomic<int64_t> g_banded{0};

BlurFunction FindOpenCvBlur()
{
    // The next definition after this program's in the loader's order:
    // libopencv_imgproc's. Never this one, were the file ever linked after it.
    auto* found = reinterpret_cast<BlurFunction>(dlsym(RTLD_NEXT, kOpenCvBlurSymbol));
    return found == static_cast<BlurFunction>(&cv::GaussianBlur) ? nullptr : found;
}

bool Overlap(const cv::Mat& a, const cv::Mat& b)
{
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

}  // namespace

namespace bandedblur {

void OpenCvGaussianBlur(cv::InputArray src, cv::OutputArray dst, cv::Size ksize, double sigmaX, double sigmaY,
                        int borderType)
{
    static const BlurFunction blur = FindOpenCvBlur();
    if (!blur) CV_Error(cv::Error::StsNotImplemented, "OpenCV's GaussianBlur cannot be found");
    blur(src, dst, ksize, sigmaX, sigmaY, borderType);
}

int64_t BandedCount()
{
    return g_banded.load();
}

}  // namespace bandedblur

void cv::GaussianBlur(InputArray src, OutputArray dst, Size ksize, double sigmaX, double sigmaY, int borderType)
{
    const bool plain = src.isMat() && dst.isMat() && (borderType & BORDER_ISOLATED) == 0;
    const Mat in = plain ? src.getMat() : Mat();
    const int bands = std::min(2 * getNumThreads(), in.rows / kBandRows);
    if (!plain || in.dims != 2 || in.depth() != CV_32F || bands < 2) {
        bandedblur::OpenCvGaussianBlur(src, dst, ksize, sigmaX, sigmaY, borderType);
        return;
    }
    dst.create(in.size(), in.type());
    const Mat out = dst.getMat();
    if (Overlap(in, out)) {
        bandedblur::OpenCvGaussianBlur(in, out, ksize, sigmaX, sigmaY, borderType);
        return;
    }
    parallel_for_(Range(0, bands), [&](const Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int y0 = in.rows * b / bands, y1 = in.rows * (b + 1) / bands;
            const Mat bandIn = in.rowRange(y0, y1);
            Mat bandOut = out.rowRange(y0, y1);
            bandedblur::OpenCvGaussianBlur(bandIn, bandOut, ksize, sigmaX, sigmaY, borderType);
        }
    });
    ++g_banded;
}
