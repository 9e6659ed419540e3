// Every pair of neighbouring Durlach photographs in file order (P1060369-370,
// P1060370-371 ... P1060392-393), as a user who loads the 25 hand-held
// photographs in the order a file manager hands them over gets them: the
// headless application matches them with Hollet and stitches pair after pair
// until a pair fails. Each pair's markers are then measured against the pair
// transform of hugin-tools' all-pairs solution (pto_gen, cpfind --multirow,
// cpclean, autooptimiser -a -m), carried point by point with pano_trafo from
// one photograph through the panorama into the other.
//
// One command prints the table (run from the build folder):
//   bench/bench_durlach_pairs
// Columns: the matcher's pairs (the link's 'Fa' set), the markers the
// application's RANSAC filter keeps of them (as the pair stitching filters
// them before it aligns the pair), how many kept markers lie more than 3 px
// and more than 20 px from where hugin's solution carries them, the median
// distance of hugin's own control points of the pair from its solution (how
// well a rotation explains the hand-held pair at all), and what the run did
// with the pair. Distances are in pixels of the photographs as the
// application works on them (the markers' own coordinates; the files' pixels
// times the reduction scale printed above the table). The counters sum the
// table.
//
// hugin's solution is made once and kept in /tmp/fendrake_durlach_pairs_hugin
// (about two minutes); DURLACH_HUGIN_PTO names another aligned project of the
// 25 photographs. DURLACH_MATCHER names another matcher program to run in
// place of the build's Hollet (an earlier build, to compare with; its image
// codecs must lie beside it). DURLACH_LOG=n copies the log up to level n.
#include "bench/app_bench_support.h"

#include "app/camera/image_downscale.h"
#include "app/manager/image_chain.h"
#include "app/matching/pair_markers.h"
#include "app/matching/ransac_filter.h"
#include "imaging/image.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using appbench::Clock;
using appbench::Seconds;

constexpr int kFirstPhoto = 369, kLastPhoto = 393;
constexpr const char* kHuginCache = "/tmp/fendrake_durlach_pairs_hugin";

std::string PhotoPath(int photo)
{
    return std::string(FENDRAKE_TESTDATA_DIR) + "/huginsample-durlach/half/P1060" + std::to_string(photo) + ".JPG";
}

int PhotoNumber(const std::string& path)
{
    const std::string stem = std::filesystem::path(path).stem().string();
    return stem.size() >= 3 ? std::atoi(stem.c_str() + stem.size() - 3) : 0;
}

struct Point {
    double x = 0, y = 0;
};

struct MatchPoint {
    Point a, b;  // file pixels of the two photographs
};

// The aligned hugin project of the 25 photographs: named, kept from an
// earlier run, or made now.
std::string HuginProject(benchmark::State& state)
{
    if (const char* named = std::getenv("DURLACH_HUGIN_PTO"); named && *named) return named;
    const std::string aligned = std::string(kHuginCache) + "/aligned.pto";
    if (std::filesystem::exists(aligned)) return aligned;
    std::filesystem::create_directories(kHuginCache);
    std::string gen = "pto_gen -o hugin.pto";
    for (int p = kFirstPhoto; p <= kLastPhoto; ++p) gen += " '" + PhotoPath(p) + "'";
    if (!appbench::RunHuginScript(state, kHuginCache,
                                  {gen, "cpfind --multirow -o cp.pto hugin.pto", "cpclean -o clean.pto cp.pto",
                                   "autooptimiser -a -m -o aligned.pto clean.pto"}))
        return {};
    return aligned;
}

// Photo number -> image index of the project, and its control points by the
// photo numbers they join.
struct HuginProjectInfo {
    std::map<int, int> index;
    std::map<std::pair<int, int>, std::vector<MatchPoint>> points;
};

HuginProjectInfo ReadProject(const std::string& pto)
{
    HuginProjectInfo info;
    std::vector<int> photos;
    std::ifstream in(pto);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("i ", 0) == 0) {
            const size_t name = line.find(" n\"");
            const size_t close = name == std::string::npos ? name : line.find('"', name + 3);
            const int photo = close == std::string::npos ? 0 : PhotoNumber(line.substr(name + 3, close - name - 3));
            info.index[photo] = static_cast<int>(photos.size());
            photos.push_back(photo);
            continue;
        }
        if (line.rfind("c ", 0) != 0) continue;
        std::istringstream tokens(line.substr(2));
        std::string token;
        int n = -1, m = -1;
        MatchPoint p;
        while (tokens >> token) {
            if (token.size() < 2) continue;
            const double v = std::atof(token.c_str() + 1);
            switch (token[0]) {
            case 'n': n = static_cast<int>(v); break;
            case 'N': m = static_cast<int>(v); break;
            case 'x': p.a.x = v; break;
            case 'y': p.a.y = v; break;
            case 'X': p.b.x = v; break;
            case 'Y': p.b.y = v; break;
            default: break;
            }
        }
        if (n < 0 || m < 0 || n >= static_cast<int>(photos.size()) || m >= static_cast<int>(photos.size())) continue;
        if (photos[static_cast<size_t>(n)] < photos[static_cast<size_t>(m)]) {
            info.points[{photos[static_cast<size_t>(n)], photos[static_cast<size_t>(m)]}].push_back(p);
        } else {
            std::swap(p.a, p.b);
            info.points[{photos[static_cast<size_t>(m)], photos[static_cast<size_t>(n)]}].push_back(p);
        }
    }
    return info;
}

// pano_trafo over "image x y" lines: to the panorama, or back (-r).
std::vector<Point> PanoTrafo(const std::string& pto, const std::string& work, const std::string& lines, bool back)
{
    const std::string in = work + "/trafo_in.txt", out = work + "/trafo_out.txt";
    std::ofstream(in) << lines;
    const std::string command =
        std::string("pano_trafo ") + (back ? "-r " : "") + "'" + pto + "' < '" + in + "' > '" + out + "' 2>/dev/null";
    std::vector<Point> result;
    if (std::system(command.c_str()) != 0) return result;
    std::ifstream read(out);
    Point p;
    while (read >> p.x >> p.y) result.push_back(p);
    return result;
}

// Where hugin's solution carries each point of photograph `from` in
// photograph `to` (file pixels); empty when pano_trafo fails.
std::vector<Point> CarryPoints(const std::string& pto, const std::string& work, int from, int to,
                               const std::vector<Point>& points)
{
    std::ostringstream forward;
    for (const Point& p : points) forward << from << ' ' << p.x << ' ' << p.y << '\n';
    const std::vector<Point> pano = PanoTrafo(pto, work, forward.str(), false);
    if (pano.size() != points.size()) return {};
    std::ostringstream backward;
    for (const Point& p : pano) backward << to << ' ' << p.x << ' ' << p.y << '\n';
    const std::vector<Point> carried = PanoTrafo(pto, work, backward.str(), true);
    return carried.size() == points.size() ? carried : std::vector<Point>{};
}

std::vector<double> Distances(const std::string& pto, const std::string& work, int from, int to,
                              const std::vector<MatchPoint>& matches)
{
    std::vector<Point> a;
    for (const MatchPoint& m : matches) a.push_back(m.a);
    const std::vector<Point> carried = CarryPoints(pto, work, from, to, a);
    std::vector<double> d;
    for (size_t i = 0; i < carried.size(); ++i)
        d.push_back(std::hypot(carried[i].x - matches[i].b.x, carried[i].y - matches[i].b.y));
    return d;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<MatchPoint> MarkerPairs(const Marker* a, const Marker* b, double scale)
{
    std::vector<MatchPoint> out;
    const int n = a && b ? std::min(a->GetNumbOfMarker(), b->GetNumbOfMarker()) : 0;
    for (int i = 0; i < n; ++i)
        out.push_back({{a->GetMarker()[i].x * scale, a->GetMarker()[i].y * scale},
                       {b->GetMarker()[i].x * scale, b->GetMarker()[i].y * scale}});
    return out;
}

// The thresholds the pair stitching hands its filter for a pair, caught
// from the application's own choice.
float g_threshold1 = 0, g_threshold2 = 0;
int g_minCount = 0;
bool CatchThresholds(ImageFrame*, ImageFrame*, uint8_t, const float*, float t1, float t2, int minCount, float, float)
{
    g_threshold1 = t1;
    g_threshold2 = t2;
    g_minCount = minCount;
    return false;
}

// The markers the application's filter keeps of a pair's matcher pairs, in
// file pixels; the filter works in the loaded photographs' pixels (scale s).
std::vector<MatchPoint> KeptMarkers(ImageFrame* a, ImageFrame* b, uint8_t reduction, float s)
{
    Marker* rawA = nullptr;
    Marker* rawB = nullptr;
    if (!a->GetMarkerFa(b, &rawA, &rawB)) return {};
    const PruneAutoMarkersFn saved = g_pruneAutoMarkers;
    g_pruneAutoMarkers = &CatchThresholds;
    g_threshold1 = 0;
    FilterPairAutoMarkers(a, b, reduction, nullptr, 4, 1.0f, 1.0f, false);
    g_pruneAutoMarkers = saved;
    if (g_threshold1 <= 0) return {};  // too few to filter: the pair keeps none
    Marker inA, inB, outA, outB;
    for (const MatchPoint& m : MarkerPairs(rawA, rawB, 1.0)) {
        inA.AppendMarker(static_cast<float>(m.a.x * s), static_cast<float>(m.a.y * s));
        inB.AppendMarker(static_cast<float>(m.b.x * s), static_cast<float>(m.b.y * s));
    }
    RansacFilter filter;
    if (!filter.Filter(&inA, &inB, &outA, &outB, g_threshold1 * s, g_threshold2 * s, g_minCount)) return {};
    return MarkerPairs(&outA, &outB, 1.0 / s);
}

struct PairRow {
    int a = 0, b = 0;
    int raw = 0, kept = 0, wrong3 = 0, wrong20 = 0;
    double huginMedian = std::nan("");
    std::string result;
};

// The first line of a message box the run showed.
std::string ShortMessage(std::string text)
{
    // The headless run answers every message box and notes it as asked.
    const std::string asked = "unexpected message box \"";
    if (text.rfind(asked, 0) == 0) text = text.substr(asked.size());
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text.substr(0, text.find('\n'));
}

void PrintTable(const std::vector<PairRow>& rows, float s)
{
    std::printf("\nDurlach photographs in file order: markers against hugin's all-pairs solution\n");
    std::printf("(px of the photographs as loaded: file pixels x %.3f)\n", s);
    std::printf("%-9s %7s %5s %6s %7s %9s  %s\n", "pair", "matcher", "kept", ">3 px", ">20 px", "hugin cp", "result");
    for (const PairRow& r : rows) {
        char hugin[16] = "-";
        if (!std::isnan(r.huginMedian)) std::snprintf(hugin, sizeof hugin, "%.1f", r.huginMedian);
        std::printf("%d-%d %7d %5d %6d %7d %9s  %s\n", r.a, r.b, r.raw, r.kept, r.wrong3, r.wrong20, hugin,
                    r.result.c_str());
    }
    std::fflush(stdout);
}

std::vector<PairRow> g_rows;
float g_scale = 1.0f;

void BM_DurlachPairsInFileOrder(benchmark::State& state)
{
    const char* matcher = std::getenv("DURLACH_MATCHER");
    const appbench::WorkFolder folder("fendrake_durlach_pairs", matcher && *matcher ? matcher : HOLLET_PROGRAM);
    if (!folder.Made()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    if (std::system("command -v pano_trafo > /dev/null && command -v cpfind > /dev/null") != 0) {
        state.SkipWithError("pano_trafo and cpfind (Debian hugin-tools) are needed for the reference");
        return;
    }
    const std::string pto = HuginProject(state);
    if (pto.empty()) return;
    const HuginProjectInfo hugin = ReadProject(pto);
    Logger::setLogOff();
    if (const char* level = std::getenv("DURLACH_LOG")) {
        Logger::setLogLevel(std::atoi(level));
        Logger::setSink([](int, const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); });
    }

    for (auto _ : state) {
        appbench::HeadlessApp app(folder, JPEGKIT_LIBRARY);
        if (!appbench::StartedOrSkip(app, state)) return;
        SuperManager& manager = app.Manager();
        const auto t0 = Clock::now();
        for (int p = kFirstPhoto; p <= kLastPhoto; ++p)
            manager.AddImageFrame(new Image(64, 48, 3), PhotoPath(p).c_str(), nullptr);
        manager.GetStitchBar()->PostMessage(WM_COMMAND, CStitchBar::kStitch, 0);
        const bool finished = appbench::PumpUntilIdle(manager, 1800000);
        state.counters["stitch s"] = Seconds(t0, Clock::now());
        if (!finished) std::fprintf(stderr, "the run did not finish\n");

        ImageChain& chain = *manager.GetChain();
        const uint8_t reduction = manager.GetReductionCode();
        g_scale = GetDownscaleScale(static_cast<DownscaleCode>(reduction));
        const std::vector<std::string> questions = app.Questions();
        g_rows.clear();
        bool stopped = false;
        int stitched = 0, kept = 0, wrong3 = 0, wrong20 = 0;
        for (int k = 0; k + 1 < chain.GetCount(); ++k) {
            ImageFrame* a = chain.GetFrame(k);
            ImageFrame* b = chain.GetFrame(k + 1);
            PairRow row;
            row.a = PhotoNumber(a->GetName());
            row.b = PhotoNumber(b->GetName());
            Marker* rawA = nullptr;
            Marker* rawB = nullptr;
            if (a->GetMarkerFa(b, &rawA, &rawB)) row.raw = rawA->GetNumbOfMarker();
            const std::vector<MatchPoint> markers = KeptMarkers(a, b, reduction, g_scale);
            row.kept = static_cast<int>(markers.size());
            const auto ia = hugin.index.find(row.a), ib = hugin.index.find(row.b);
            if (ia != hugin.index.end() && ib != hugin.index.end()) {
                for (double d : Distances(pto, folder.Path(), ia->second, ib->second, markers)) {
                    row.wrong3 += d * g_scale > 3.0;
                    row.wrong20 += d * g_scale > 20.0;
                }
                const auto own = hugin.points.find({row.a, row.b});
                if (own != hugin.points.end())
                    row.huginMedian = Median(Distances(pto, folder.Path(), ia->second, ib->second, own->second)) * g_scale;
            }
            if (a->IsMergedPair(b)) {
                row.result = "stitched";
                ++stitched;
            } else if (!stopped) {
                // The run asks only where it stops: every message, in order.
                for (const std::string& q : questions)
                    row.result += (row.result.empty() ? "" : " / ") + ShortMessage(q);
                if (row.result.empty()) row.result = "not stitched, no message";
                stopped = true;
            } else {
                row.result = "not reached";
            }
            kept += row.kept;
            wrong3 += row.wrong3;
            wrong20 += row.wrong20;
            g_rows.push_back(row);
        }
        state.counters["pairs stitched"] = stitched;
        state.counters["markers kept"] = kept;
        state.counters["kept > 3 px"] = wrong3;
        state.counters["kept > 20 px"] = wrong20;
        for (const std::string& q : questions) std::fprintf(stderr, "message: %s\n", q.c_str());
    }
}
BENCHMARK(BM_DurlachPairsInFileOrder)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fflush(stdout);
    if (!g_rows.empty()) PrintTable(g_rows, g_scale);
    benchmark::Shutdown();
    return 0;
}
