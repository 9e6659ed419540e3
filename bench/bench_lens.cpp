// Lens distortion correction of a 6000 x 4000 RGB photograph-sized image on
// one core, without and with colour registration, beside pixman's bilinear
// transform of the same pixels to the same size; the in-place reductions
// (codes 3 and 5) beside a memcpy of the source buffer. Prints the ratios
// after the runs.
#include "app/camera/image_downscale.h"
#include "app/camera/lens_correction.h"
#include "imaging/image.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const float kPlain[11] = {0.01f, -0.05f, 0.03f, 1.0f, 0, 0, 0, 0, 0, 0, 0};
const float kRegistered[11] = {0.01f, -0.05f, 0.03f, 1.0f, 0, 0.002f, -0.001f, 0, -0.002f, 0.001f, 0};

std::vector<unsigned char> RandomPixels(size_t bytes)
{
    std::vector<unsigned char> pixels(bytes);
    std::mt19937 random(1);
    for (unsigned char& v : pixels) v = static_cast<unsigned char>(random() | 1);
    return pixels;
}

// The library calls a benchmark function afresh for its warm-up, for each
// estimate of the iteration count and for each repetition. The image is
// therefore made once per record and kept across those calls: a new image
// in every call would put its first two corrections (reading a freshly
// copied photograph, then writing into a newly faulted buffer whose pages
// the host may have to supply again, 10 to 170 ms more) into every
// measured call, which is what BM_CorrectFresh measures. The library's own
// warm-up may stop after a single iteration, so the image is corrected
// twice when it is made: both buffers that the corrections then take turns
// in are faulted in before anything is timed.
Image& RepeatedImage(const float* rec)
{
    static std::map<const float*, RefPtr<Image>> images;
    RefPtr<Image>& image = images[rec];
    if (!image) {
        image = RefPtr<Image>::adopt(new Image(kWidth, kHeight, 3));
        const std::vector<unsigned char> pixels = RandomPixels(image->GetDataSize());
        std::memcpy(image->GetData(), pixels.data(), pixels.size());
        for (int i = 0; i < 2; ++i) CorrectLensDistortion(rec, image.get(), true, 1.0f);
    }
    return *image;
}

void BM_Correct(benchmark::State& state, const float* rec)
{
    Image* image = &RepeatedImage(rec);
    for (auto _ : state) {
        CorrectLensDistortion(rec, image, true, 1.0f);
        benchmark::DoNotOptimize(image->GetData());
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Each iteration corrects a fresh copy of the photograph, as the first
// correction of a newly loaded one: the new buffer's pages are faulted in
// (the copy itself is not timed).
void BM_CorrectFresh(benchmark::State& state, const float* rec)
{
    const std::vector<unsigned char> pixels = RandomPixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        state.PauseTiming();
        RefPtr<Image> image = RefPtr<Image>::adopt(new Image(kWidth, kHeight, 3));
        std::memcpy(image->GetData(), pixels.data(), pixels.size());
        state.ResumeTiming();
        CorrectLensDistortion(rec, image.get(), true, 1.0f);
        benchmark::DoNotOptimize(image->GetData());
        state.PauseTiming();
        image = RefPtr<Image>();
        state.ResumeTiming();
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}

// pixman's bilinear filter through a slight scale about the centre: the
// nearest fixed transform to a mild lens correction.
void BM_PixmanBilinear(benchmark::State& state)
{
    std::vector<uint32_t> source(static_cast<size_t>(kWidth) * kHeight), target(source.size());
    const std::vector<unsigned char> bytes = RandomPixels(source.size() * 4);
    std::memcpy(source.data(), bytes.data(), bytes.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, source.data(), kWidth * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);
    pixman_transform_t transform;
    const double scale = 1.02;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(1.0 / scale), pixman_double_to_fixed(1.0 / scale));
    pixman_transform_translate(&transform, nullptr, pixman_double_to_fixed(kWidth * (1 - 1 / scale) / 2),
                               pixman_double_to_fixed(kHeight * (1 - 1 / scale) / 2));
    pixman_image_set_transform(src, &transform);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(target.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Besides the timed reductions, each iteration also times a memcpy of the
// source buffer right after the reduction (outside the benchmark's timing):
// "x_memcpy" is reduction time / memcpy time taken side by side, which a
// loaded machine disturbs far less than two separate runs.
void BM_Reduce(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const DownscaleCode code = static_cast<DownscaleCode>(state.range(0));
    std::vector<unsigned char> source = RandomPixels(static_cast<size_t>(kWidth) * kHeight * 3);
    std::vector<unsigned char> copy(source.size());
    RefPtr<Image> image = RefPtr<Image>::adopt(new Image(kWidth, kHeight, 3));
    double reduceSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        image->SetSize(kWidth, kHeight);
        image->ComputeRowBytes();
        image->SetData(source.data(), false);
        image->SetDataOwner(false);  // borrowed: the reducer leaves it alone
        state.ResumeTiming();
        const auto t0 = Clock::now();
        DownscaleCode inOut = code;
        ReduceImageInPlace(image.get(), 1, &inOut);
        benchmark::DoNotOptimize(image->GetData());
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        reduceSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t3 - t2).count();
        state.ResumeTiming();
    }
    state.counters["x_memcpy"] = copySeconds > 0 ? reduceSeconds / copySeconds : 0;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<unsigned char> source = RandomPixels(static_cast<size_t>(kWidth) * kHeight * 3);
    std::vector<unsigned char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
}

// The repeated correction is timed after a warm-up on the kept image: its
// first two corrections write into fresh pages, the later ones into the
// buffer the correction before read from.
BENCHMARK_CAPTURE(BM_Correct, plain, kPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK_CAPTURE(BM_Correct, registration, kRegistered)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5);
BENCHMARK_CAPTURE(BM_CorrectFresh, plain, kPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixmanBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reduce)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time = [&](const char* name) {
        for (const auto& [key, value] : reporter.times)
            if (key.rfind(name, 0) == 0) return value;
        return 0.0;
    };
    const double pixman = time("BM_PixmanBilinear"), copy = time("BM_Memcpy");
    if (pixman > 0) {
        std::printf("\nthroughput against pixman bilinear (target >= 0.5x): plain %.2fx, with registration %.2fx, "
                    "plain on a fresh photograph %.2fx\n",
                    pixman / time("BM_Correct/plain"), pixman / time("BM_Correct/registration"), pixman / time("BM_CorrectFresh/plain"));
    }
    if (copy > 0) {
        std::printf("time against memcpy of the source: code 3 %.2fx (target <= 2x), code 5 %.2fx (target <= 4x)\n",
                    time("BM_Reduce/3") / copy, time("BM_Reduce/5") / copy);
    }
    benchmark::Shutdown();
    return 0;
}
