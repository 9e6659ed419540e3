// A published tour's page from load to its first drawn frame, in headless
// Chromium (Debian's, WebGL in software): one vista of the Durlach
// panorama's size (8432 x 4216, the shared equirectangular itself),
// published in each form by the tour publisher, served by our folder server
// on 127.0.0.1 and opened in a fresh browser per iteration. The page
// measures itself: the time is performance.now() at the first frame (from
// the start of the navigation); the counters give the time until the tiles'
// full detail is in the texture, the published picture's width and the
// bytes of the vista's pictures the page fetched (its preview and tiles).
// The browser's own start is not part of the time.
#include "platform/httpserver/folder_server.h"
#include "platform/win/services/dynamic_library.h"
#include "tour/tessiv/publish.h"
#include "tour/tessiv/tour_project.h"
#include "worldmap/codec_binding.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string TestData(const std::string& relative)
{
    const char* env = std::getenv("FENDRAKE_TESTDATA");
    return std::string(env && *env ? env : FENDRAKE_TESTDATA_DIR) + "/" + relative;
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// Both forms published once, each served from its own folder.
struct PublishedTours {
    fs::path dir;
    std::map<bool, std::unique_ptr<FolderServer>> servers;  // by Flash form
    std::map<bool, int> pictureWidth;
    bool ok = false;

    PublishedTours()
    {
        dir = fs::temp_directory_path() / "fendrake_bench_tour_page";
        fs::remove_all(dir);
        fs::create_directories(dir / "program");
        fs::copy(FENDRAKE_TOUR_TEMPLATES, dir / "program" / "WebLinksTm", fs::copy_options::recursive);
        SetDllDirectoryA(fs::path(FENDRAKE_JPEGKIT_LIBRARY).parent_path().c_str());
        const std::string durlach = TestData("huginsample-durlach/durlach_saumarkt_equirect.jpg");
        ok = fs::exists(durlach);
        for (bool flash : {true, false}) {
            if (!ok) break;
            TourProject project(1);
            RefPtr<Image> thumbnail = RefPtr<Image>::adopt(new Image(96, 48, 3));
            thumbnail->Fill(128);
            project.AddVista(thumbnail.get(), durlach.c_str(), 2, 8432, 4216, 8432, 0, 0);
            project.SetPageSize(640, 480);
            project.ComputeLayout();
            PublishSettings& s = GetPublishSettings();
            s = PublishSettings();
            s.pageName = "tour.htm";
            s.publishFolder = (dir / (flash ? "flash" : "java")).string();
            s.pageWidth = 640;
            s.pageHeight = 480;
            s.fieldOfView = project.GetFieldOfView();
            s.spinSpeed = 0;
            s.quality = 1;
            s.programFolder = (dir / "program").string();
            s.project = &project;
            SetViewerFiles(s, flash);
            ok = RunPublish(s, nullptr);
            auto server = std::make_unique<FolderServer>();
            ok = ok && server->Start(s.publishFolder, PublishedFiles(s));
            servers[flash] = std::move(server);
        }
        if (!ok) std::fprintf(stderr, "bench_tour_page: the tours could not be published and served\n");
    }
    ~PublishedTours()
    {
        servers.clear();
        fs::remove_all(dir);
    }
};

PublishedTours& Tours()
{
    static PublishedTours tours;
    return tours;
}

// One page load in a fresh Chromium: the page's own times, in milliseconds.
bool LoadOnce(const std::string& url, double& firstFrameMs, double& detailMs, int& pictureWidth, double& pictureBytes)
{
    const fs::path plan = Tours().dir / "plan.json";
    const fs::path result = Tours().dir / "result.json";
    nlohmann::json p = {
        {"url", url},
        {"viewport", {900, 700}},
        {"steps", nlohmann::json::array({
                      {{"wait", "window.QuorvaneTour && QuorvaneTour.ready && QuorvaneTour.detail"}, {"timeoutMs", 120000}},
                      {{"eval", "({first: QuorvaneTour.firstFrameMs, detail: QuorvaneTour.detailMs,"
                                " width: QuorvaneTour.model.vistas[0].width, bytes: performance.getEntriesByType("
                                "'resource').filter((e) => /_(d33|s\\d+)\\.jpg$/.test(e.name))"
                                ".reduce((sum, e) => sum + e.encodedBodySize, 0)})"},
                       {"as", "times"}},
                  })},
    };
    std::ofstream(plan) << p.dump();
    fs::remove(result);
    const std::string command = std::string("NODE_PATH='") + FENDRAKE_NODE_MODULES + "' '" + FENDRAKE_NODE_PROGRAM +
                                "' '" + FENDRAKE_BROWSER_DRIVER + "' '" + plan.string() + "' '" + result.string() +
                                "' > /dev/null 2>&1";
    if (RunCommand(command) != 0) return false;
    std::ifstream in(result);
    const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
    if (r.is_discarded() || !r["failedStep"].is_null() || !r["values"].contains("times")) return false;
    const nlohmann::json& t = r["values"]["times"];
    firstFrameMs = t["first"].get<double>();
    detailMs = t["detail"].get<double>();
    pictureWidth = t["width"].get<int>();
    pictureBytes = t["bytes"].get<double>();
    return true;
}

void BM_TourPageFirstFrame(benchmark::State& state)
{
    const bool flash = state.range(0) != 0;
    if (!Tours().ok) {
        state.SkipWithError("the tours could not be published and served");
        return;
    }
    const std::string url = Tours().servers[flash]->Url("tour.htm");
    double detailTotal = 0, bytes = 0;
    int width = 0;
    for (auto _ : state) {
        double first = 0, detail = 0;
        if (!LoadOnce(url, first, detail, width, bytes)) {
            state.SkipWithError("the page did not reach its first frame");
            return;
        }
        state.SetIterationTime(first / 1000.0);
        detailTotal += detail;
    }
    state.SetLabel(flash ? "Flash form" : "Java form");
    state.counters["detail_ms"] = benchmark::Counter(detailTotal / static_cast<double>(state.iterations()));
    state.counters["picture_px"] = width;
    state.counters["picture_kB"] = bytes / 1000.0;
}

BENCHMARK(BM_TourPageFirstFrame)->Arg(1)->Arg(0)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
