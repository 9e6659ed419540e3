#include "platform/webviewer/tests/browser_test_support.h"

#include "platform/utilkit/http_client.h"
#include "testkit/testkit.h"
#include "viewer/engine/view_faces.h"
#include "viewer/engine/view_params.h"
#include "worldmap/world_map_base.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace browsertest {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

std::string HttpGet(const std::string& url)
{
    HttpStream stream;
    HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = 5000;
    if (!stream.Open(request) || stream.Status() != 200) return "(no answer)";
    std::string body;
    char buffer[4096];
    for (int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) body.append(buffer, static_cast<size_t>(n));
    return body;
}

::testing::AssertionResult RequireBrowser(const std::string& browser)
{
    const std::vector<std::string> tools = browser == kFirefox
                                               ? std::vector<std::string>{"node", "firefox-esr", "Xvfb", "openbox", "xdotool"}
                                               : std::vector<std::string>{"node", "chromium"};
    for (const std::string& tool : tools) {
        const ::testing::AssertionResult present = testkit::RequireTool(tool);
        if (!present) return present;
    }
    if (!std::filesystem::exists(std::filesystem::path(FENDRAKE_NODE_MODULES) / "playwright-core"))
        return ::testing::AssertionFailure() << "playwright-core is not in " << FENDRAKE_NODE_MODULES
                                             << " (the build runs npm ci there)";
    return ::testing::AssertionSuccess();
}

nlohmann::json RunPlan(const nlohmann::json& plan, const std::filesystem::path& folder)
{
    const std::filesystem::path planFile = folder / "plan.json";
    const std::filesystem::path resultFile = folder / "result.json";
    std::filesystem::remove(resultFile);
    std::ofstream(planFile) << plan.dump(1);
    // A generous guard only: the driver's own waits end long before.
    const testkit::CommandResult run = testkit::Run(
        std::string("NODE_PATH='") + FENDRAKE_NODE_MODULES + "' timeout 300 '" + FENDRAKE_NODE_PROGRAM + "' '" +
        FENDRAKE_BROWSER_DRIVER + "' '" + planFile.string() + "' '" + resultFile.string() + "' 2>&1");
    if (run.status != 0) {
        ADD_FAILURE() << "the browser driver failed (" << run.status << "):\n" << run.output;
        return nlohmann::json::object();
    }
    std::ifstream in(resultFile);
    nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
    if (result.is_discarded()) {
        ADD_FAILURE() << "the browser driver wrote no result:\n" << run.output;
        return nlohmann::json::object();
    }
    return result;
}

Image* RenderEngineView(Image* picture, double yaw, double pitch, double hfov, int width, int height)
{
    WorldMapBase* map = new WorldMapBase();
    if (!map->TransferFromImage(picture, picture->GetWidth(), 0, 0, 0)) {
        map->Release();
        ADD_FAILURE() << "the engine refused the picture as a map";
        return nullptr;
    }
    Image* view = new Image(width, height, 3);
    {
        CViewFaceList faces;
        if (!faces.Init(map, 1.0f, view)) {
            ADD_FAILURE() << "the engine cut no faces";
        } else {
            CViewParams params;
            params.yaw = static_cast<float>(yaw * kPi / 180);
            params.pitch = static_cast<float>(-pitch * kPi / 180);  // the engine's pitch grows downwards
            faces.Render(&params, static_cast<float>(hfov * kPi / 180), 0.0f, true, false, true);
        }
    }
    map->Release();
    return view;
}

double BlockDifference(const Image& rgb, const Image& bgr, int block)
{
    const int w = rgb.GetWidth(), h = rgb.GetHeight();
    if (w != bgr.GetWidth() || h != bgr.GetHeight() || block < 1 || rgb.GetChannels() != 3 || bgr.GetChannels() != 3)
        return -1.0;
    double total = 0.0;
    int64_t count = 0;
    for (int by = 0; by + block <= h; by += block) {
        for (int bx = 0; bx + block <= w; bx += block) {
            double sumA[3] = {0, 0, 0}, sumB[3] = {0, 0, 0};
            for (int y = by; y < by + block; ++y) {
                const uint8_t* a = rgb.GetData() + static_cast<size_t>(y) * rgb.GetRowByte() + 3 * bx;
                const uint8_t* b = bgr.GetData() + static_cast<size_t>(y) * bgr.GetRowByte() + 3 * bx;
                for (int x = 0; x < block; ++x, a += 3, b += 3)
                    for (int c = 0; c < 3; ++c) {
                        sumA[c] += a[c];
                        sumB[c] += b[2 - c];
                    }
            }
            for (int c = 0; c < 3; ++c) total += std::fabs(sumA[c] - sumB[c]) / (block * block);
            count += 3;
        }
    }
    return count ? total / static_cast<double>(count) : -1.0;
}

}  // namespace browsertest
