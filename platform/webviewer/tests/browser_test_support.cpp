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

namespace {

// The part of a B, G, R frame from (x, y) on, `width` x `height`, with its
// channels in the order R, G, B when `swap` is set.
RefPtr<Image> Part(const Image& frame, int x, int y, int width, int height, bool swap)
{
    RefPtr<Image> part = RefPtr<Image>::adopt(new Image(width, height, 3));
    for (int row = 0; row < height; ++row) {
        const uint8_t* from = frame.GetData() + static_cast<size_t>(y + row) * frame.GetRowByte() + 3 * x;
        uint8_t* to = part->GetData() + static_cast<size_t>(row) * part->GetRowByte();
        for (int i = 0; i < width; ++i)
            for (int c = 0; c < 3; ++c) to[3 * i + c] = from[3 * i + (swap ? 2 - c : c)];
    }
    return part;
}

}  // namespace

void ExpectPlainBrowserShows(const std::string& browser, const std::string& url, Image* picture, double yaw,
                             double pitch, double hfov, const ScreenBox& viewer, const std::filesystem::path& folder,
                             int timeoutMs)
{
    // Block and tolerance of the tour and web page tests' frames; the
    // screen's colours are the page's (the window manager draws nothing over
    // a kiosk window).
    constexpr int kBlock = 8;
    constexpr double kTolerance = 6.0;
    SCOPED_TRACE(browser + " opening " + url);
    const bool whole = viewer.right <= viewer.left || viewer.bottom <= viewer.top;
    const int left = whole ? 0 : viewer.left, top = whole ? 0 : viewer.top;
    const int width = whole ? viewer.width : viewer.right - viewer.left;
    const int height = whole ? viewer.height : viewer.bottom - viewer.top;
    RefPtr<Image> oracle = RefPtr<Image>::adopt(RenderEngineView(picture, yaw, pitch, hfov, viewer.width, viewer.height));
    RefPtr<Image> turned =
        RefPtr<Image>::adopt(RenderEngineView(picture, yaw + 2, pitch, hfov, viewer.width, viewer.height));
    ASSERT_TRUE(oracle && turned);
    RefPtr<Image> expected = Part(*oracle, left, top, width, height, false);
    RefPtr<Image> turnedPart = Part(*turned, left, top, width, height, false);
    // The driver reads R, G, B.
    const std::filesystem::path referenceFile = folder / "expected.ppm", screenFile = folder / "screen.ppm";
    ASSERT_TRUE(testkit::WritePnm(*Part(*oracle, left, top, width, height, true), referenceFile.string()));
    const nlohmann::json plan = {
        {"url", url},
        {"browser", browser},
        {"plain", true},
        {"screen", {1024, 768}},
        {"timeoutMs", timeoutMs},
        {"shot", screenFile.string()},
        {"expect",
         {{"reference", referenceFile.string()},
          {"search", {viewer.x0 + left, viewer.y0 + top, viewer.x1 + left, viewer.y1 + top}},
          {"block", kBlock},
          {"tolerance", kTolerance}}},
    };
    const nlohmann::json result = RunPlan(plan, folder);
    ASSERT_TRUE(result.contains("values")) << result.dump(1);
    EXPECT_TRUE(result["failedStep"].is_null()) << result["failedStep"] << "\n" << result.value("output", "");
    EXPECT_EQ(result["problems"], nlohmann::json::array()) << result["problems"].dump(1);
    const nlohmann::json match = result["values"].value("match", nlohmann::json());
    ASSERT_TRUE(match.is_object()) << result.dump(1);
    // Judged again here on the last screenshot, at the place found.
    RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(screenFile.string()));
    ASSERT_TRUE(screen);
    const int x = match["x"].get<int>(), y = match["y"].get<int>();
    ASSERT_TRUE(x >= 0 && y >= 0 && x + width <= screen->GetWidth() && y + height <= screen->GetHeight())
        << match.dump();
    RefPtr<Image> shown = Part(*screen, x, y, width, height, false);
    const double difference = BlockDifference(*shown, *expected, kBlock);
    const double turnedDifference = BlockDifference(*shown, *turnedPart, kBlock);
    std::printf("%s, %s: the view at %d, %d, difference %.2f (turned 2 degrees %.2f)\n", browser.c_str(), url.c_str(),
                x - left, y - top, difference, turnedDifference);
    EXPECT_GE(difference, 0.0);
    EXPECT_LT(difference, kTolerance);
    EXPECT_GT(turnedDifference, 2 * kTolerance);
}

std::string PlainBrowserText(const std::string& browser, const std::string& url,
                             const std::vector<std::string>& words, bool scripts,
                             const std::filesystem::path& folder, nlohmann::json* problems, int timeoutMs)
{
    SCOPED_TRACE(browser + (scripts ? "" : " without scripts") + " opening " + url);
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xclip", "import"}) {
        const ::testing::AssertionResult present = testkit::RequireTool(tool);
        if (!present) {
            ADD_FAILURE() << present.message();
            return std::string();
        }
    }
    const nlohmann::json plan = {
        {"url", url},
        {"browser", browser},
        {"plain", true},
        {"scripts", scripts},
        {"screen", {1024, 768}},
        {"timeoutMs", timeoutMs},
        {"shot", (folder / "screen.ppm").string()},
        {"expect", {{"text", words}}},
    };
    const nlohmann::json result = RunPlan(plan, folder);
    if (problems) *problems = result.value("problems", nlohmann::json::array());
    const nlohmann::json text = result.contains("values") ? result["values"].value("text", nlohmann::json())
                                                           : nlohmann::json();
    EXPECT_TRUE(result.contains("values") && result["failedStep"].is_null())
        << result.value("failedStep", nlohmann::json()) << "\ncopied: " << text << "\n"
        << result.value("output", "");
    return text.is_string() ? text.get<std::string>() : std::string();
}

}  // namespace browsertest
