// The screen saver's two costs: the resampling of a picture once per load
// (a 12000 x 3000 panorama to a 1920 x 1080 screen at 70 % of its height)
// and the blit of one frame per tick (1920 columns of the 756-row display
// image). Each runs beside its floor: memcpy of the source bytes (every
// source row touched once) for the resampling, with the per-pixel reference
// of the same rule; memcpy of the blitted bytes for the tick.
#include "viewer/drowsel/drowsel_wnd.h"
#include "viewer/drowsel/picture_scale.h"

#include "imaging/image.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/gdi/gdi.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kSourceWidth = 12000, kSourceHeight = 3000;
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// Deleter for ImagePtr, so each image a benchmark makes is handed back through ReleaseImage when
// its pointer leaves scope, inside the timed loop.
struct ImageRelease {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageRelease>;

Image& Source()
{
    // Built on first call and never freed, so every benchmark shares one source and none of them
    // times its filling; seed 5 keeps the bytes the same from run to run.
    static Image* source = [] {
        auto* image = new Image(kSourceWidth, kSourceHeight, 3);
        std::mt19937 random(5);
        unsigned char* p = image->GetData();
        const size_t n = image->GetDataSize();
        // A ramp with 0..15 of noise added per byte, over all 12000 x 3000 x 3 = 108,000,000
        // bytes.
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((i * 7 + (random() & 15)) & 0xFF);
        return image;
    }();
    return *source;
}

drowsel::DisplayPlan Plan()
{
    return drowsel::PlanDisplay(kSourceWidth, kSourceHeight, true, kScreenWidth, kScreenHeight, 70);
}

void BM_ResampleMemcpyFloor(benchmark::State& state)
{
    const Image& source = Source();
    std::vector<unsigned char> copy(source.GetDataSize());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.GetData(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // Each iteration reads the whole source once, so the reported rate is iterations x 108,000,000
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(copy.size()));
}

void BM_ResampleFast(benchmark::State& state)
{
    const drowsel::DisplayPlan plan = Plan();
    for (auto _ : state) {
        // Allocating and releasing the output falls inside the timed loop, as it does per load.
        ImagePtr out(drowsel::ResampleBilinear(Source(), plan.displayWidth, plan.displayHeight));
        benchmark::DoNotOptimize(out.get());
    }
    // Records the planned display size beside the timing.
    state.counters["display_width"] = plan.displayWidth;
    state.counters["display_height"] = plan.displayHeight;
}

void BM_ResampleFastOneThread(benchmark::State& state)
{
    const drowsel::DisplayPlan plan = Plan();
    for (auto _ : state) {
        // The same call with a trailing 1, timed apart from the default call above.
        ImagePtr out(drowsel::ResampleBilinear(Source(), plan.displayWidth, plan.displayHeight, 1));
        benchmark::DoNotOptimize(out.get());
    }
}

void BM_ResampleReference(benchmark::State& state)
{
    const drowsel::DisplayPlan plan = Plan();
    for (auto _ : state) {
        ImagePtr out(drowsel::ResampleBilinearReference(Source(), plan.displayWidth, plan.displayHeight));
        benchmark::DoNotOptimize(out.get());
    }
}

// The window surface of a 1920 x 1080 screen (B, G, R, unused) and the
// display image the saver blits into it.
struct TickScene {
    // The surface is 1920 x 1080 x 4 zeroed bytes; info leaves room for a 256-entry palette, and
    // fields not set below stay zero.
    TickScene()
        : surface(static_cast<size_t>(kScreenWidth) * kScreenHeight * 4, 0),
          info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0)
    {
        const drowsel::DisplayPlan plan = Plan();
        picture.reset(drowsel::ResampleBilinear(Source(), plan.displayWidth, plan.displayHeight));
        offsetY = plan.offsetY;
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = picture->GetWidth();
        // A negative height makes the DIB top-down, so the picture's first row is the top line
        // blitted.
        header->biHeight = -picture->GetHeight();
        header->biPlanes = 1;
        // 24 bits per pixel matches the picture's three channels.
        header->biBitCount = 24;
        // The no-op deleter leaves ownership with surface; dc is declared after it, so it is
        // destroyed first and never outlives the pixels.
        dc.AttachPixels(std::shared_ptr<void>(surface.data(), [](void*) {}), surface.data(), kScreenWidth,
                        kScreenHeight, kScreenWidth * 4, 4);
    }
    std::vector<unsigned char> surface;
    std::vector<unsigned char> info;
    ImagePtr picture;
    int offsetY = 0;
    CDC dc;
};

void BM_TickBlit(benchmark::State& state)
{
    TickScene scene;
    const int height = scene.picture->GetHeight();
    int scroll = 0;
    for (auto _ : state) {
        // Copies 1920 columns starting at picture column scroll onto the screen at row offsetY,
        // every picture row in one call.
        SetDIBitsToDevice(&scene.dc, 0, scene.offsetY, kScreenWidth, static_cast<DWORD>(height), scroll, 0, 0,
                          static_cast<UINT>(height), scene.picture->GetData(),
                          reinterpret_cast<BITMAPINFO*>(scene.info.data()), DIB_RGB_COLORS);
        // Steps 7 columns per tick and wraps before the window can run past the picture's right
        // edge; this needs a picture wider than the screen, or the modulo divides by zero or less.
        scroll = (scroll + 7) % (scene.picture->GetWidth() - kScreenWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScreenWidth * 3 * height);
}

void BM_TickMemcpyFloor(benchmark::State& state)
{
    TickScene scene;
    const int height = scene.picture->GetHeight();
    const size_t bytes = static_cast<size_t>(kScreenWidth) * 3;
    std::vector<unsigned char> out(bytes * height);
    for (auto _ : state) {
        // Row by row because the picture's stride, GetRowByte, covers its full width; only the
        // first 1920 columns of each row are copied.
        for (int y = 0; y < height; ++y)
            std::memcpy(out.data() + bytes * y, scene.picture->GetData() + size_t(y) * scene.picture->GetRowByte(),
                        bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

}  // namespace

// Real time rather than CPU time, so a resample spread over threads is timed by the wall clock.
BENCHMARK(BM_ResampleMemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleFast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleFastOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TickMemcpyFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TickBlit)->Unit(benchmark::kMicrosecond)->UseRealTime();
