// Rings of 8 views, 70 degrees across and 45 degrees apart at the horizon,
// rendered by our view engine from the Durlach equirectangular panorama and
// written as JPEG files, then through the headless application as a user
// runs them: the tray's loop ticked, Stitch, then Blend in process, as the
// buttons send them. The argument is the views' width (height 3/4 of it):
// 960, 1920 and 2880.
//
// Counters: stitch, blend and total seconds; the blend's CPU seconds, over
// its wall time (the cores it keeps busy) and over the CPU seconds of the
// thread that runs it (its parallelism, which the machine's load does not
// lower), the minor page faults of the stitch and of the blend, the blend's
// resident peak and the whole run's; the output's megapixels; the automatic crop and
// the background fill of the finished map, each timed once more on their
// own (the blend's seconds do not include that second crop); the views'
// worst pose error against the truth they were rendered with; a checksum
// of the blended map's samples. Beside it, on
// the same frames projected at the same canvas (the layers the blend
// merges, written as the elastic blend's chips outside the timing), Debian's
// enblend with wrap and the same levels, timed whole with its peak RSS; its
// seam optimiser is left out (the chips bring their seams, and on these
// views it runs for minutes: over 12 CPU minutes at 1920).
// RING_ENBLEND=0 leaves enblend out (on a loaded machine it takes longer
// than all the rest of a run).
// With RING_HUGIN=1 Debian's hugin-tools pipeline also runs on the same
// views at the same canvas (pto_gen with the views' field of view, cpfind
// --multirow, cpclean, autooptimiser -a -m, pano_modify to our canvas with
// the crop to the covered area, nona, enblend as the Durlach benchmark runs
// it: with --wrap it runs for over 13 CPU minutes on the 1920 ring), and
// "hugin / ours" is its wall time over our total. The program starts as the
// application does, with its heap in huge pages; Hugin's tools start as a
// user starts them.
#include "bench/app_bench_support.h"
#include "bench/ring_views.h"

#include "app/stitch/blend_driver.h"
#include "app/stitch/blend_rules.h"
#include "app/manager/image_chain.h"
#include "app/manager/super_manager.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "core/file_records.h"
#include "imaging/image.h"
#include "platform/mergekit/crop_region.h"
#include "platform/mergekit/enblend.h"
#include "platform/mergekit/fill_bg.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/make_vantor.h"
#include "platform/sceneio/kestova_file.h"
#include "platform/xformkit/camera_model.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "viewer/engine/panorama_reader.h"
#include "viewer/engine/view_faces.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace ringviews;

// CPU seconds of this process (all its threads) and of the calling thread
// alone, and the process's minor page faults so far.
struct Usage {
    double cpu = 0, threadCpu = 0;
    long minorFaults = 0;
    static double Seconds(const struct rusage& u)
    {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    static Usage Now()
    {
        struct rusage all {};
        struct rusage thread {};
        getrusage(RUSAGE_SELF, &all);
        getrusage(RUSAGE_THREAD, &thread);
        Usage out;
        out.cpu = Seconds(all);
        out.threadCpu = Seconds(thread);
        out.minorFaults = all.ru_minflt;
        return out;
    }
};

// With RING_PERF_CONTROL naming the control fifo of a `perf record -D -1
// --control fifo:CONTROL,ACK` (and RING_PERF_ACK its answer fifo), perf
// records the blend alone: "enable" before it, "disable" after; with
// RING_PERF_ALL=1 as well, the stitch and the blend.
void TellPerf(const char* command)
{
    const char* control = std::getenv("RING_PERF_CONTROL");
    const char* ack = std::getenv("RING_PERF_ACK");
    if (!control || !ack) return;
    if (FILE* f = std::fopen(control, "w")) {
        std::fputs(command, f);
        std::fputs("\n", f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(ack, "r")) {
        char answer[16];
        if (!std::fgets(answer, sizeof answer, f)) answer[0] = 0;
        std::fclose(f);
    }
}

// The finishing step's crop and fill, timed: the fill call of the blending
// driver, with one more crop of the same map before it.
double g_cropSeconds = 0, g_fillSeconds = 0;
bool TimedCropAndFill(WorldMap* map, const RECT* rect)
{
    const auto t0 = appbench::Clock::now();
    RECT crop{};
    CalcCropRegionWM(map, &crop, 30, 4);
    const auto t1 = appbench::Clock::now();
    const bool filled = FillWorldMapBg(map, rect);
    g_cropSeconds = appbench::Seconds(t0, t1);
    g_fillSeconds = appbench::Seconds(t1, appbench::Clock::now());
    return filled;
}

// A checksum of the blended map's samples (FNV-1a, 32 bits: exact in a
// counter) inside its map rectangle, so that runs can be compared byte for
// byte.
double MapChecksum(const WorldMap& map)
{
    uint32_t hash = 2166136261u;
    const RECT* rect = map.GetMapRect();
    const int channels = map.GetChannels();
    for (int y = rect->top; y <= rect->bottom; ++y)
        for (int x = rect->left; x <= rect->right; ++x) {
            const uint8_t* sample = map.GetDataPtr(x, y);
            for (int c = 0; c < channels; ++c) hash = (hash ^ (sample ? sample[c] : 0u)) * 16777619u;
        }
    return static_cast<double>(hash);
}

// The worst angle between a view's solved rotation relative to the first
// view and the truth it was rendered with (degrees).
double WorstPoseErrorDeg(ImageChain& chain)
{
    auto placement = [&](int k) {
        const TRANSFORM_RS* t = chain.GetFrame(k)->GetImgInfo()->GetParams();
        return xformkit::PlacementMatrix(t->pan, t->tilt, t->roll);
    };
    const xformkit::Mat3 first = xformkit::Transpose(placement(0));
    double worst = 0;
    for (int k = 1; k < chain.GetCount(); ++k) {
        const xformkit::Mat3 solved = xformkit::Multiply(first, placement(k));
        const xformkit::Mat3 truth = xformkit::PlacementMatrix(k * kStepDeg * kPi / 180, 0, 0);
        const xformkit::Vec3 d = xformkit::ToRotationVector(xformkit::Multiply(xformkit::Transpose(truth), solved));
        worst = std::max(worst, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * 180 / kPi);
    }
    return worst;
}

// The frames as the blend projects them, at the blended map's canvas, saved
// as the elastic blend's chips; enblend blends them with wrap, timed whole.
void EnblendSameLayers(benchmark::State& state, SuperManager& manager, const std::vector<std::string>& paths,
                       const std::string& work)
{
    ImageChain& chain = *manager.GetChain();
    WorldMap* blended = manager.GetImageGroup(false)->GetRectWorldMap(false);
    REGION2 region{};
    if (!blended || !blended->GetDataArea(&region) || chain.GetCount() != kViews) return;
    WorldMap canvas(blended->GetWidth(), &region, 0, 3);
    std::vector<std::unique_ptr<KestovaFile>> scenes;
    std::vector<TRANSFORM_RS> placements;
    placements.reserve(kViews);
    std::unique_ptr<IMakeVantor> maker(GetMakeVantorInterface());
    int side = 0, width0 = 0;
    for (int k = 0; k < kViews; ++k) {
        Image* raw = nullptr;
        viewengine::LoadImageWMapBaseEx(paths[static_cast<size_t>(k)].c_str(), &raw, nullptr, false, false);
        ImagePtr view(raw);
        ImageFrame* frame = chain.GetFrame(k);
        if (!view || !frame->GetImage()) return;
        // The placement is for the image as loaded: scaled to the full view.
        TRANSFORM_RS t = *frame->GetImgInfo()->GetParams();
        const float x = static_cast<float>(frame->GetImage()->GetWidth()) / static_cast<float>(view->GetWidth());
        t.rcpFocal *= x;
        t.centreX /= x;
        t.centreY /= x;
        placements.push_back(t);
        auto scene = std::make_unique<KestovaFile>();
        scene->SetNumChannel(3);
        scene->SetEquatorSampleNum(SceneSamples(blended->GetWidth()));
        maker->MakeScene(view.get(), scene.get(), &placements.back(), 0, true, 1);
        scenes.push_back(std::move(scene));
        side = std::min(view->GetWidth(), view->GetHeight());
        if (k == 0) width0 = view->GetWidth();
    }
    const int levels = BlendLevels(width0, manager.GetOutputScale(), 1.0f);
    const int bw = side * 20 / 100;  // the default blend width, 20 % of the smaller side, as the blend takes it
    std::vector<KestovaFile*> files;
    std::vector<TRANSFORM_RS*> placed;
    std::vector<uint8_t> codes(kViews, 0);
    for (int k = 0; k < kViews; ++k) {
        files.push_back(scenes[static_cast<size_t>(k)].get());
        placed.push_back(&placements[static_cast<size_t>(k)]);
    }
    std::string name = work + "/enblend_out";
    std::vector<std::string> chips;
    for (int k = 0; k < kViews; ++k)
        if (!Enblend::mapChipSaveOneImage(k, kViews, true, &canvas, files.data(), placed.data(), codes.data(), name,
                                          chips, bw, levels))
            return;
    scenes.clear();
    const RECT* block = canvas.GetMapRect();
    const std::string out = work + "/enblend.tif";
    std::string command = "/usr/bin/time -f '%e %U %S %M' -o '" + work + "/enblend.time' enblend -f " +
                          std::to_string(block->right - block->left + 1) + "x" +
                          std::to_string(block->bottom - block->top + 1) + " -o '" + out + "' -w --no-optimize -l " +
                          std::to_string(levels);
    for (const std::string& chip : chips) command += " '" + chip + "'";
    command += " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    double wall = 0, user = 0, sys = 0, rssKb = 0;
    if (FILE* f = std::fopen((work + "/enblend.time").c_str(), "r")) {
        if (std::fscanf(f, "%lf %lf %lf %lf", &wall, &user, &sys, &rssKb) != 4) wall = 0;
        std::fclose(f);
    }
    for (const std::string& chip : chips) std::remove(chip.c_str());
    std::remove(out.c_str());
    if (status != 0 || wall <= 0) {
        std::fprintf(stderr, "enblend failed or is missing (package enblend): %s\n", command.c_str());
        return;
    }
    state.counters["enblend s"] = wall;
    state.counters["enblend cpu s"] = user + sys;
    state.counters["enblend peak RSS MB"] = rssKb / 1024.0;
    state.counters["enblend / blend"] = wall / state.counters["blend s"].value;
}

// Debian's pipeline on the same views, at our canvas: the whole circle is
// the blended map's equator samples.
void HuginSameCanvas(benchmark::State& state, int samples, const std::vector<std::string>& paths,
                     const std::string& work)
{
    std::string gen = "pto_gen -f " + std::to_string(static_cast<int>(kFovDeg)) + " -o hugin.pto";
    for (const std::string& p : paths) gen += " '" + p + "'";
    const std::string canvas = std::to_string(samples) + "x" + std::to_string(samples / 2);
    if (!appbench::RunHuginScript(state, work,
                                  {gen, "cpfind --multirow -o hugin.pto hugin.pto", "cpclean -o hugin.pto hugin.pto",
                                   "autooptimiser -a -m -o aligned.pto hugin.pto",
                                   "pano_modify --canvas=" + canvas + " --crop=AUTO -o hugin.pto aligned.pto",
                                   "nona -m TIFF_m -o layer hugin.pto", "enblend -o hugin.tif layer*.tif"}))
        return;
    state.counters["hugin / ours"] = state.counters["hugin wall s"].value / state.counters["total s"].value;
}

void BM_RingThroughTheApplication(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const appbench::WorkFolder folder("fendrake_ring", HOLLET_PROGRAM);
    if (!folder.Made()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // RING_LOG=n copies the log lines up to level n, timed, to the standard error.
    appbench::CopyLogFromEnv("RING_LOG");
    // enblend and the hugin tools are OpenMP programs: on a machine loaded
    // by other work their spinning barriers stretch a run from seconds to
    // many minutes (enblend on the 1920 ring: over 16); passive waits keep
    // them to their work. A setting of the caller's own stays.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    std::vector<std::string> paths;
    std::string why;
    SetDllDirectoryA(std::filesystem::path(JPEGKIT_LIBRARY).parent_path().c_str());
    if (!RenderRing(width, folder.Path(), paths, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        appbench::HeadlessApp app(folder, JPEGKIT_LIBRARY);
        if (!appbench::StartedOrSkip(app, state)) return;
        SuperManager& manager = app.Manager();
        g_remapCalls.fillWorldMapBg = &TimedCropAndFill;
        appbench::ResetPeakRss();
        const Usage started = Usage::Now();
        if (std::getenv("RING_PERF_ALL")) TellPerf("enable");
        const auto t0 = appbench::Clock::now();
        for (const std::string& p : paths) manager.AddImageFrame(new Image(64, 48, 3), p.c_str(), nullptr);
        manager.GetStitchSettings()->focalType = 0;  // no Exif: the 35-mm default guess to start from
        manager.GetImageTray()->GetHost()->SetLoop(true);
        manager.GetStitchBar()->PostMessage(WM_COMMAND, CStitchBar::kStitch, 0);
        const bool stitched = appbench::PumpUntilIdle(manager, 1800000);
        const auto t1 = appbench::Clock::now();
        const Usage u0 = Usage::Now();
        const double runPeak = appbench::PeakRssSinceResetMb();
        appbench::ResetPeakRss();
        TellPerf("enable");
        manager.GetStitchBar()->PostMessage(WM_COMMAND, CStitchBar::kBlend, 0);
        const bool blended = appbench::PumpUntilIdle(manager, 1800000);
        const auto t2 = appbench::Clock::now();
        const Usage u1 = Usage::Now();
        TellPerf("disable");
        const double blendPeak = appbench::PeakRssSinceResetMb();
        ResetRemapCalls();
        if (!stitched || !blended || !(manager.GetFlags() & kFlagBlendStage)) {
            for (const std::string& q : app.Questions()) std::fprintf(stderr, "unscripted: %s\n", q.c_str());
            state.SkipWithError("the stitch or the blend did not finish");
            return;
        }
        WorldMap* map = manager.GetImageGroup(false)->GetRectWorldMap(false);
        const RECT* block = map->GetMapRect();
        const double blendWall = appbench::Seconds(t1, t2) - g_cropSeconds;
        state.counters["stitch s"] = appbench::Seconds(t0, t1);
        state.counters["blend s"] = blendWall;
        state.counters["total s"] = appbench::Seconds(t0, t2) - g_cropSeconds;
        // Cores busy: the blend's CPU seconds over its wall time, which a
        // loaded machine lowers; parallelism: its CPU seconds over those of
        // the thread that runs it (every phase's workers include that
        // thread), what the cores busy would be with a core for each worker.
        state.counters["blend cpu s"] = u1.cpu - u0.cpu;
        state.counters["blend cores busy"] = (u1.cpu - u0.cpu) / appbench::Seconds(t1, t2);
        state.counters["blend parallelism"] = (u1.cpu - u0.cpu) / std::max(1e-6, u1.threadCpu - u0.threadCpu);
        state.counters["stitch minor faults"] = static_cast<double>(u0.minorFaults - started.minorFaults);
        state.counters["blend minor faults"] = static_cast<double>(u1.minorFaults - u0.minorFaults);
        state.counters["blend peak RSS MB"] = blendPeak;
        state.counters["peak RSS MB"] = std::max(runPeak, blendPeak);
        state.counters["output MP"] =
            static_cast<double>(block->right - block->left + 1) * (block->bottom - block->top + 1) * 1e-6;
        state.counters["crop s"] = g_cropSeconds;
        state.counters["fill s"] = g_fillSeconds;
        state.counters["placed"] = manager.GetImageGroup(false)->GetNumbMergedImages();
        state.counters["map checksum"] = MapChecksum(*map);
        state.counters["worst pose deg"] = WorstPoseErrorDeg(*manager.GetChain());
        const char* enblend = std::getenv("RING_ENBLEND");
        if (!enblend || std::strcmp(enblend, "0") != 0) EnblendSameLayers(state, manager, paths, folder.Path());
        const char* hugin = std::getenv("RING_HUGIN");
        if (hugin && std::strcmp(hugin, "1") == 0) HuginSameCanvas(state, map->GetWidth(), paths, folder.Path());
    }
}
BENCHMARK(BM_RingThroughTheApplication)
    ->Arg(960)
    ->Arg(1920)
    ->Arg(2880)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return appbench::RunAsTheApplication(argc, argv); }
