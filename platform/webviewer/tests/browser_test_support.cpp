/*
 * Helpers for the browser tests: they run a page in a fresh browser and judge what it shows
 * against the view engine's own rendering of the same view. ShowsPlainly builds a plan around
 * ScreenExpectation, which writes the engine frame as the driver's reference. RunPlan writes the
 * plan to the folder, runs the node driver under a time guard and reads back its result. The
 * screenshot the driver leaves is cut with ImagePart and compared by BlockDifference with the
 * engine frame and with a frame turned 2 degrees. Screenshots and ImageMagick output are R, G, B
 * while engine frames are B, G, R, and ImagePart's swap converts between them. Each call writes
 * fixed file names (plan.json, result.json, expected.ppm, screen.ppm) into the folder it is given,
 * so calls sharing a folder overwrite each other's files.
 */
#include "platform/webviewer/tests/browser_test_support.h"

#include "platform/utilkit/http_client.h"
#include "testkit/testkit.h"
#include "viewer/engine/view_faces.h"
#include "viewer/engine/view_params.h"
#include "worldmap/world_map_base.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace browsertest {

namespace {

// Converts the tests' degrees into the radians CViewParams and Render take.
constexpr double kPi = 3.14159265358979323846;

// Waits until no process names `text`: Chromium's crash handlers run in
// sessions of their own and end after the browser, writing into its
// profile until then. Those still running after half a minute are ended.
void AwaitProcessesNaming(const std::string& text)
{
    // The deadline for the processes to end by themselves; after it they are killed and get ten
    // more seconds to vanish.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The process list is queried again every 20 ms, and the loop ends as soon as no process names
    // `text`. ChromiumDom passes the temporary home's path, which its command puts in Chromium's
    // arguments.
    for (std::vector<int> left = testkit::ProcessesNaming(text); !left.empty(); left = testkit::ProcessesNaming(text)) {
        if (std::chrono::steady_clock::now() > end) {
            // SIGKILL cannot be caught, so handlers that ignore gentler signals end too; kill's
            // result is not checked, so a process that already exited does not matter.
            for (const int pid : left) ::kill(pid, SIGKILL);
            const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!testkit::ProcessesNaming(text).empty() && std::chrono::steady_clock::now() < killed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // A non-fatal expectation: the failure is recorded and the caller goes on.
            EXPECT_TRUE(testkit::ProcessesNaming(text).empty())
                << "processes of the browser's profile " << text << " did not end";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string ChromiumDom(const std::string& url)
{
    // The profile, and the folders Chromium keeps settings and caches in,
    // inside a folder of the call's own: its crash handlers keep their
    // reports under XDG_CONFIG_HOME whatever the profile, and would write
    // them into the calling test's folders after the test removed them.
    const testkit::TempDir home;
    const std::string h = home.path().string();
    // Every path and the URL are wrapped in single quotes for the shell. `timeout 120` bounds
    // Chromium to two minutes, and stderr is dropped so that r.output holds only the dumped
    // document.
    const testkit::CommandResult r =
        testkit::Run("HOME='" + h + "' XDG_CONFIG_HOME='" + h + "/config' XDG_CACHE_HOME='" + h +
                     "/cache' timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir='" + h +
                     "/profile' --dump-dom '" + url + "' 2>/dev/null");
    // A nonzero status fails the test (timeout's own status, 124, when time ran out), but whatever
    // was printed is still returned.
    EXPECT_EQ(r.status, 0) << r.output;
    // This must come before `home` leaves scope: TempDir's removal would otherwise race crash
    // handlers still writing into the folder.
    AwaitProcessesNaming(h);
    return r.output;
}

std::string HttpGet(const std::string& url)
{
    HttpStream stream;
    HttpRequest request;
    request.url = url;
    request.connectTimeoutMs = 5000;
    // A connection that cannot be opened and a status other than 200 give the same marker text.
    if (!stream.Open(request) || stream.Status() != 200) return "(no answer)";
    std::string body;
    char buffer[4096];
    // Reads 4096 bytes at a time until Read returns 0 or less; the body keeps whatever arrived
    // before that.
    for (int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) body.append(buffer, static_cast<size_t>(n));
    return body;
}

::testing::AssertionResult RequireBrowser(const std::string& browser)
{
    // Firefox runs on a private X display, so it needs the X server, window manager and window
    // tools; Chromium runs headless and needs only node and itself.
    const std::vector<std::string> tools = browser == kFirefox
                                               ? std::vector<std::string>{"node", "firefox-esr", "Xvfb", "openbox", "xprop", "xdotool"}
                                               : std::vector<std::string>{"node", "chromium"};
    for (const std::string& tool : tools) {
        // The first missing tool's failure is returned as it stands.
        const ::testing::AssertionResult present = testkit::RequireTool(tool);
        if (!present) return present;
    }
    // FENDRAKE_NODE_MODULES comes from the build; the driver finds playwright-core there through
    // NODE_PATH below.
    if (!std::filesystem::exists(std::filesystem::path(FENDRAKE_NODE_MODULES) / "playwright-core"))
        return ::testing::AssertionFailure() << "playwright-core is not in " << FENDRAKE_NODE_MODULES
                                             << " (the build runs npm ci there)";
    return ::testing::AssertionSuccess();
}

nlohmann::json RunPlan(const nlohmann::json& plan, const std::filesystem::path& folder)
{
    const std::filesystem::path planFile = folder / "plan.json";
    const std::filesystem::path resultFile = folder / "result.json";
    // Removing an old result first means a driver that exits with 0 but writes nothing fails the
    // parse below, instead of a stale result being read.
    std::filesystem::remove(resultFile);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the driver starts.
    std::ofstream(planFile) << plan.dump(1);
    // A guard only: the driver's own waits end before it. It allows two
    // minutes for the browser's start and each of them in full (see
    // drive_page.js for their defaults).
    int64_t guardMs = 120000 + plan.value("timeoutMs", 60000);
    for (const nlohmann::json& step : plan.value("steps", nlohmann::json::array()))
        guardMs += step.value("timeoutMs", 60000);
    guardMs +=
        static_cast<int64_t>(plan.value("moves", nlohmann::json::array()).size()) * plan.value("moveTimeoutMs", 120000);
    const testkit::CommandResult run =
        testkit::Run(std::string("NODE_PATH='") + FENDRAKE_NODE_MODULES + "' timeout " +
                     std::to_string(guardMs / 1000) + " '" + FENDRAKE_NODE_PROGRAM + "' '" + FENDRAKE_BROWSER_DRIVER +
                     "' '" + planFile.string() + "' '" + resultFile.string() + "' 2>&1");
    if (run.status != 0) {
        ADD_FAILURE() << "the browser driver failed (" << run.status << "):\n" << run.output;
        return nlohmann::json::object();
    }
    std::ifstream in(resultFile);
    // With exceptions off, a missing file or malformed JSON yields a discarded value instead of
    // throwing.
    nlohmann::json result = nlohmann::json::parse(in, nullptr, false);
    if (result.is_discarded()) {
        ADD_FAILURE() << "the browser driver wrote no result:\n" << run.output;
        return nlohmann::json::object();
    }
    return result;
}

// Returns a new Image for the caller to own (callers adopt it into a RefPtr), or null when the
// engine refuses the picture.
Image* RenderEngineView(Image* picture, double yaw, double pitch, double hfov, int width, int height)
{
    // The map is released by Release on both the refusal path and the normal path.
    WorldMapBase* map = new WorldMapBase();
    if (!map->TransferFromImage(picture, picture->GetWidth(), 0, 0, 0)) {
        map->Release();
        ADD_FAILURE() << "the engine refused the picture as a map";
        return nullptr;
    }
    Image* view = new Image(width, height, 3);
    {
        CViewFaceList faces;
        // When no faces are cut, the view is still returned unrendered, so the comparison fails
        // later instead of the test crashing.
        if (!faces.Init(map, 1.0f, view)) {
            ADD_FAILURE() << "the engine cut no faces";
        } else {
            CViewParams params;
            // Degrees to radians: a yaw of 90 becomes about 1.5708.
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
    // -1 marks unusable input; callers' EXPECT_GE(difference, 0.0) turns it into a failure.
    if (w != bgr.GetWidth() || h != bgr.GetHeight() || block < 1 || rgb.GetChannels() != 3 || bgr.GetChannels() != 3)
        return -1.0;
    double total = 0.0;
    int64_t count = 0;
    // Only whole blocks count: a frame 100 pixels wide with blocks of 8 uses 12 blocks (96
    // columns) and ignores the last 4.
    for (int by = 0; by + block <= h; by += block) {
        for (int bx = 0; bx + block <= w; bx += block) {
            double sumA[3] = {0, 0, 0}, sumB[3] = {0, 0, 0};
            for (int y = by; y < by + block; ++y) {
                const uint8_t* a = rgb.GetData() + static_cast<size_t>(y) * rgb.GetRowByte() + 3 * bx;
                const uint8_t* b = bgr.GetData() + static_cast<size_t>(y) * bgr.GetRowByte() + 3 * bx;
                for (int x = 0; x < block; ++x, a += 3, b += 3)
                    for (int c = 0; c < 3; ++c) {
                        sumA[c] += a[c];
                        // Reading bgr's channels in reverse keeps both sums in R, G, B order.
                        sumB[c] += b[2 - c];
                    }
            }
            // Each sum divided by the block's pixel count is a mean level. With blocks of 8, red
            // sums of 64 × 100 and 64 × 106 add 6.
            for (int c = 0; c < 3; ++c) total += std::fabs(sumA[c] - sumB[c]) / (block * block);
            // count counts block and channel pairs, so the result is the mean over every block and
            // channel.
            count += 3;
        }
    }
    // count stays 0 when the frame is smaller than one block, and that also gives -1.
    return count ? total / static_cast<double>(count) : -1.0;
}

// No bounds are checked: the box (x, y, width, height) must lie inside `frame`, which each caller
// tests before calling.
RefPtr<Image> ImagePart(const Image& frame, int x, int y, int width, int height, bool swap)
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

std::string FlatViewFacts(const std::string& container, const std::string& controller)
{
    // The selector is dumped as a JSON string literal, which escapes quotes and backslashes for
    // the script; the controller is inserted as raw script.
    return "(() => { const root = document.querySelector(" + nlohmann::json(container).dump() +
           "), c = " + controller +
           ", note = root.querySelector('.qv-flat-note'), box = root.querySelector('.qv-flat-scroll'),"
           " sheet = root.querySelector('.qv-flat-picture'), r = box ? box.getBoundingClientRect() : null;"
           " return {flat: !!c.flat, note: note ? note.textContent : '', noteHeight: note ? note.offsetHeight : 0,"
           " noteWhole: !!note && note.scrollWidth <= note.clientWidth && note.scrollHeight <= note.clientHeight,"
           " pannellum: !!root.querySelector('.pnlm-container'), hfov: c.hfov(),"
           " box: r ? [r.left + box.clientLeft, r.top + box.clientTop, box.clientWidth, box.clientHeight] : null,"
           " picture: sheet ? [sheet.offsetWidth, sheet.offsetHeight] : null,"
           " at: sheet ? [box.scrollLeft - sheet.offsetLeft, box.scrollTop - sheet.offsetTop] : null}; })()";
}

RefPtr<Image> ExpectFlatViewShows(const std::filesystem::path& screenshot, const nlohmann::json& facts,
                                  const std::string& picture, const std::filesystem::path& folder)
{
    constexpr int kBlock = 8;
    constexpr double kTolerance = 6.0;
    // A page showing no flat view gives no box, picture or at array, and is reported with its
    // facts.
    if (!facts.is_object() || !facts["box"].is_array() || !facts["picture"].is_array() || !facts["at"].is_array()) {
        ADD_FAILURE() << "no flat view: " << facts.dump();
        return RefPtr<Image>();
    }
    const int x = std::lround(facts["box"][0].get<double>()), y = std::lround(facts["box"][1].get<double>());
    const int w = facts["box"][2].get<int>(), h = facts["box"][3].get<int>();
    const int pw = facts["picture"][0].get<int>(), ph = facts["picture"][1].get<int>();
    const int left = std::lround(facts["at"][0].get<double>()), top = std::lround(facts["at"][1].get<double>());
    RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(screenshot.string()));
    // The box must span at least four blocks (32 pixels) each way, lie on the screenshot, and show
    // only the picture's scaled area.
    if (!screen || w < 4 * kBlock || h < 4 * kBlock || x < 0 || y < 0 || x + w > screen->GetWidth() ||
        y + h > screen->GetHeight() || left < 0 || top < 0 || left + w > pw || top + h > ph) {
        ADD_FAILURE() << "the box " << facts.dump() << " does not lie on the screenshot " << screenshot
                      << " over the picture";
        return RefPtr<Image>();
    }
    // The picture as shown, from ImageMagick, and the same picture 16
    // pixels further on, from where the view could have been scrolled to.
    const int moved = left + w + 16 <= pw ? left + 16 : left - 16;
    RefPtr<Image> references[2];
    for (int i = 0; i < 2; ++i) {
        const std::string file = (folder / ("flat reference " + std::to_string(i) + ".ppm")).string();
        const testkit::CommandResult r = testkit::Run(
            "convert '" + picture + "' -resize " + std::to_string(pw) + "x" + std::to_string(ph) + "! -crop " +
            std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(i ? moved : left) + "+" +
            std::to_string(top) + " +repage -depth 8 '" + file + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        RefPtr<Image> rgb = RefPtr<Image>::adopt(testkit::ReadPnm(file));
        if (!rgb || rgb->GetWidth() != w || rgb->GetHeight() != h) {
            ADD_FAILURE() << "no reference of " << picture;
            return RefPtr<Image>();
        }
        // Swapped to B, G, R, the order BlockDifference takes for its second frame.
        references[i] = ImagePart(*rgb, 0, 0, w, h, true);
    }
    // Not swapped: the screenshot is already R, G, B, as BlockDifference's first frame must be.
    RefPtr<Image> shown = ImagePart(*screen, x, y, w, h, false);
    const double difference = BlockDifference(*shown, *references[0], kBlock);
    const double movedDifference = BlockDifference(*shown, *references[1], kBlock);
    std::printf("flat view %dx%d of the picture at %dx%d from %d, %d: difference %.2f (moved 16 pixels %.2f)\n", w, h,
                pw, ph, left, top, difference, movedDifference);
    EXPECT_GE(difference, 0.0);
    EXPECT_LT(difference, kTolerance);
    // The moved picture must be more than 12 levels off, so a picture with too little detail to
    // tell places apart fails.
    EXPECT_GT(movedDifference, 2 * kTolerance);
    return shown;
}

namespace {

// Block and tolerance of the tour and web page tests' frames; the screen's
// colours are the page's (the window manager draws nothing over a kiosk
// window).
constexpr int kScreenBlock = 8;
constexpr double kScreenTolerance = 6.0;

// The part of `view`'s viewer that is looked for on the screen, in viewer
// pixels: left, top, width, height.
struct ViewPart {
    int left, top, width, height;
};
ViewPart PartOf(const ScreenBox& viewer)
{
    // An empty part (right ≤ left or bottom ≤ top), as with ScreenBox's default zeros, means the
    // whole viewer.
    const bool whole = viewer.right <= viewer.left || viewer.bottom <= viewer.top;
    if (whole) return {0, 0, viewer.width, viewer.height};
    return {viewer.left, viewer.top, viewer.right - viewer.left, viewer.bottom - viewer.top};
}

// The driver's expectation of `view` on the screen: the engine's frame of
// its part, written (R, G, B) to `reference`; the whole frame (B, G, R) to
// `frame` when it is given.
nlohmann::json ScreenExpectation(const PlainView& view, const std::filesystem::path& reference,
                                 RefPtr<Image>* frame = nullptr)
{
    const ViewPart part = PartOf(view.viewer);
    // The engine renders the full viewer size so that the part keeps its place inside the view.
    RefPtr<Image> oracle = RefPtr<Image>::adopt(
        RenderEngineView(view.picture, view.yaw, view.pitch, view.hfov, view.viewer.width, view.viewer.height));
    // Set before the null check, so a caller also sees null when rendering failed.
    if (frame) *frame = oracle;
    if (!oracle ||
        !testkit::WritePnm(*ImagePart(*oracle, part.left, part.top, part.width, part.height, true),
                           reference.string())) {
        ADD_FAILURE() << "no engine frame for the screen's reference " << reference;
        return nlohmann::json();
    }
    const ScreenBox& b = view.viewer;
    // The search box moves the range of the viewer's corner by the part's offset: with x0 100, x1
    // 120 and left 10, the part's corner is looked for from 110 to 130.
    return {{"reference", reference.string()},
            {"search", {b.x0 + part.left, b.y0 + part.top, b.x1 + part.left, b.y1 + part.top}},
            {"block", kScreenBlock},
            {"tolerance", kScreenTolerance}};
}

// Runs a plain plan that watches for `view` (see ExpectPlainBrowserShows)
// and judges the screen it ended on as ExpectPlainBrowserShows says: the
// plan's result, and the viewer's top-left corner on the last screenshot
// (-1, -1 when it was not found).
nlohmann::json ShowsPlainly(const std::string& browser, const std::string& url, const PlainView& view,
                            const nlohmann::json& moves, const std::filesystem::path& folder, int timeoutMs,
                            int moveTimeoutMs, int* cornerX, int* cornerY)
{
    *cornerX = *cornerY = -1;
    const ViewPart part = PartOf(view.viewer);
    const std::filesystem::path referenceFile = folder / "expected.ppm", screenFile = folder / "screen.ppm";
    RefPtr<Image> oracle;
    const nlohmann::json expect = ScreenExpectation(view, referenceFile, &oracle);
    if (expect.is_null()) return nlohmann::json::object();
    // The same view turned 2 degrees: the frame the shown view must be clearly farther from.
    RefPtr<Image> turned = RefPtr<Image>::adopt(
        RenderEngineView(view.picture, view.yaw + 2, view.pitch, view.hfov, view.viewer.width, view.viewer.height));
    if (!oracle || !turned) return nlohmann::json::object();
    // Left as B, G, R for BlockDifference's second frame; the screen part is its first.
    RefPtr<Image> expected = ImagePart(*oracle, part.left, part.top, part.width, part.height, false);
    RefPtr<Image> turnedPart = ImagePart(*turned, part.left, part.top, part.width, part.height, false);
    nlohmann::json plan = {
        {"url", url},
        {"browser", browser},
        {"plain", true},
        {"screen", {1024, 768}},
        {"timeoutMs", timeoutMs},
        {"shot", screenFile.string()},
        {"expect", expect},
    };
    // Moves are only added when there are some, with their own per-move time.
    if (!moves.empty()) {
        plan["moves"] = moves;
        plan["moveTimeoutMs"] = moveTimeoutMs;
    }
    const nlohmann::json result = RunPlan(plan, folder);
    if (!result.contains("values")) {
        ADD_FAILURE() << result.dump(1);
        return result;
    }
    // The driver reports console lines under "problems"; the page must have logged none.
    EXPECT_TRUE(result["failedStep"].is_null()) << result["failedStep"] << "\n" << result.value("output", "");
    EXPECT_EQ(result["problems"], nlohmann::json::array()) << result["problems"].dump(1);
    const nlohmann::json match = result["values"].value("match", nlohmann::json());
    if (!match.is_object() || !match.value("found", false)) {
        ADD_FAILURE() << "the view never showed: " << result.dump(1);
        return result;
    }
    // Judged again here on the screenshot that showed it, at the place found.
    RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(screenFile.string()));
    if (!screen) {
        ADD_FAILURE() << "no screenshot " << screenFile;
        return result;
    }
    // match holds the corner of the part found, not the viewer's corner.
    const int x = match["x"].get<int>(), y = match["y"].get<int>();
    if (!(x >= 0 && y >= 0 && x + part.width <= screen->GetWidth() && y + part.height <= screen->GetHeight())) {
        ADD_FAILURE() << match.dump();
        return result;
    }
    RefPtr<Image> shown = ImagePart(*screen, x, y, part.width, part.height, false);
    const double difference = BlockDifference(*shown, *expected, kScreenBlock);
    const double turnedDifference = BlockDifference(*shown, *turnedPart, kScreenBlock);
    std::printf("%s, %s: the view at %d, %d, difference %.2f (turned 2 degrees %.2f)\n", browser.c_str(), url.c_str(),
                x - part.left, y - part.top, difference, turnedDifference);
    EXPECT_GE(difference, 0.0);
    EXPECT_LT(difference, kScreenTolerance);
    EXPECT_GT(turnedDifference, 2 * kScreenTolerance);
    *cornerX = x - part.left;
    *cornerY = y - part.top;
    return result;
}

}  // namespace

void ExpectPlainBrowserShows(const std::string& browser, const std::string& url, Image* picture, double yaw,
                             double pitch, double hfov, const ScreenBox& viewer, const std::filesystem::path& folder,
                             int timeoutMs)
{
    SCOPED_TRACE(browser + " opening " + url);
    int x = -1, y = -1;
    // The corner is not needed here: ShowsPlainly has already judged the view.
    ShowsPlainly(browser, url, PlainView{picture, yaw, pitch, hfov, viewer}, nlohmann::json::array(), folder, timeoutMs,
                 0, &x, &y);
}

std::vector<RefPtr<Image>> PlainBrowserMoves(const std::string& browser, const std::string& url, const PlainView& start,
                                             const std::vector<PointerMove>& moves, const std::filesystem::path& folder,
                                             int timeoutMs, int moveTimeoutMs)
{
    SCOPED_TRACE(browser + " opening " + url + " and moving its view");
    std::vector<RefPtr<Image>> shots;
    // The tools the plain driver uses to start the browser, move its pointer and take screenshots.
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"}) {
        const ::testing::AssertionResult present = testkit::RequireTool(tool);
        if (!present) {
            ADD_FAILURE() << present.message();
            return shots;
        }
    }
    nlohmann::json steps = nlohmann::json::array();
    for (const PointerMove& m : moves) {
        // Shot files are named by their index among the steps: moves [drag, shot, drag, shot]
        // write shot1.ppm and shot3.ppm.
        if (m.shot) steps.push_back({{"shot", (folder / ("shot" + std::to_string(steps.size()) + ".ppm")).string()}});
        else if (m.wheel) steps.push_back({{"wheel", m.wheel}});
        else steps.push_back({{"drag", {m.dx, m.dy}}, {"times", m.times}});
    }
    int x = -1, y = -1;
    const nlohmann::json result = ShowsPlainly(browser, url, start, steps, folder, timeoutMs, moveTimeoutMs, &x, &y);
    // A corner below 0 means ShowsPlainly already recorded why; no shots are read.
    if (x < 0) return shots;
    const nlohmann::json files = result["values"].value("shots", nlohmann::json::array());
    for (const nlohmann::json& file : files) {
        RefPtr<Image> screen = RefPtr<Image>::adopt(testkit::ReadPnm(file.get<std::string>()));
        // Shots are cut at the full viewer size from the found corner, hence the need for a view
        // without an overlay.
        if (!screen || x + start.viewer.width > screen->GetWidth() || y + start.viewer.height > screen->GetHeight()) {
            ADD_FAILURE() << "no viewer area in " << file;
            // Stopping here leaves fewer shots, which the count check below reports.
            break;
        }
        shots.push_back(ImagePart(*screen, x, y, start.viewer.width, start.viewer.height, false));
    }
    // One screenshot is expected for each move marked `shot`.
    EXPECT_EQ(shots.size(), static_cast<size_t>(
                                std::count_if(moves.begin(), moves.end(), [](const PointerMove& m) { return m.shot; })))
        << result.dump(1);
    return shots;
}

std::string PlainBrowserText(const std::string& browser, const std::string& url, const std::vector<std::string>& words,
                             bool scripts, const std::filesystem::path& folder, nlohmann::json* problems, int timeoutMs,
                             const PlainView* otherwise)
{
    SCOPED_TRACE(browser + (scripts ? "" : " without scripts") + " opening " + url);
    for (const char* tool : {"Xvfb", "openbox", "xprop", "xdotool", "xclip", "import"}) {
        const ::testing::AssertionResult present = testkit::RequireTool(tool);
        if (!present) {
            ADD_FAILURE() << present.message();
            return std::string();
        }
    }
    nlohmann::json plan = {
        {"url", url},
        {"browser", browser},
        {"plain", true},
        {"scripts", scripts},
        {"screen", {1024, 768}},
        {"timeoutMs", timeoutMs},
        {"shot", (folder / "screen.ppm").string()},
        {"expect", {{"text", words}}},
    };
    if (otherwise) {
        // A null expectation means the engine frame could not be made, which is already recorded
        // as a failure.
        plan["expect"]["otherwise"] = ScreenExpectation(*otherwise, folder / "otherwise.ppm");
        if (plan["expect"]["otherwise"].is_null()) return std::string();
    }
    const nlohmann::json result = RunPlan(plan, folder);
    // Problems are handed back even when the run failed, as an empty array when there are none.
    if (problems) *problems = result.value("problems", nlohmann::json::array());
    const nlohmann::json text = result.contains("values") ? result["values"].value("text", nlohmann::json())
                                                           : nlohmann::json();
    // values present and no failed step means every word was found in time.
    EXPECT_TRUE(result.contains("values") && result["failedStep"].is_null())
        << result.value("failedStep", nlohmann::json()) << "\ncopied: " << text << "\n"
        << result.value("output", "");
    return text.is_string() ? text.get<std::string>() : std::string();
}

bool MakeMarkedPartialPanorama(int equator, int width, int height, int column, int row, const std::string& path)
{
    // The equator spans 360 degrees: with equator 3600, band is 20 pixels (2°) and side is 40
    // (4°).
    const int band = equator / 180, side = equator / 90;  // two and four degrees, in pixels
    // The last column and row, because -draw rectangles include both corners.
    const std::string w = std::to_string(width - 1), h = std::to_string(height - 1);
    const testkit::CommandResult r = testkit::Run(
        "convert '" + testkit::TestData("huginsample-durlach/durlach_saumarkt_equirect.jpg").string() + "' -resize " +
        std::to_string(equator) + "x" + std::to_string(equator / 2) + "! -crop " + std::to_string(width) + "x" +
        std::to_string(height) + "+" + std::to_string(column) + "+" + std::to_string(row) +
        " +repage -evaluate Min 86% -evaluate Max 15% -fill 'rgb(255,0,0)' -draw 'rectangle 0,0 " + w + "," +
        std::to_string(band - 1) + "' -fill 'rgb(0,0,255)' -draw 'rectangle 0," + std::to_string(height - band) + " " +
        w + "," + h + "' -fill 'rgb(0,255,0)' -draw 'rectangle 0,0 " + std::to_string(side - 1) + "," + h +
        "' -draw 'rectangle " + std::to_string(width - side) + ",0 " + w + "," + h + "' -quality 95 '" + path +
        "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
}

namespace {

// The share of the pixels of `rgb` in the box [x0, x1) x [y0, y1) whose
// `strong` channel is above 140 and whose others are below 100.
double MarkShare(const Image& rgb, int x0, int y0, int x1, int y1, int strong)
{
    // A pixel counts when its `strong` channel is above 140 and both others are below 100; the
    // count is divided by the box's area.
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* p = rgb.GetData() + static_cast<size_t>(y) * rgb.GetRowByte() + 3 * x0;
        for (int x = x0; x < x1; ++x, p += 3) {
            bool marked = p[strong] > 140;
            for (int c = 0; c < 3; ++c)
                if (c != strong) marked = marked && p[c] < 100;
            count += marked;
        }
    }
    return static_cast<double>(count) / ((x1 - x0) * (y1 - y0));
}

}  // namespace

void ExpectKeepsToMarkedPanorama(const Image& rgb, int background, const std::vector<EdgeMark>& marks)
{
    const int w = rgb.GetWidth(), h = rgb.GetHeight();
    // ASSERT returns from this function: the width must fit the 24-pixel middle boxes and the
    // height the 4-pixel corners.
    ASSERT_TRUE(w >= 24 && h >= 4 && rgb.GetChannels() == 3);
    int shown = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = rgb.GetData() + static_cast<size_t>(y) * rgb.GetRowByte();
        for (int x = 0; x < w; ++x, p += 3)
            shown += std::abs(p[0] - background) < 20 && std::abs(p[1] - background) < 20 &&
                     std::abs(p[2] - background) < 20;
    }
    std::printf(" %d background pixels;", shown);
    EXPECT_EQ(shown, 0) << "pixels of the background (" << background << ") in the view";
    for (EdgeMark mark : marks) {
        double share = 0;
        switch (mark) {
        // The middle 24 columns of the top two rows, tested for red (channel 0).
        case EdgeMark::kTop: share = MarkShare(rgb, w / 2 - 12, 0, w / 2 + 12, 2, 0); break;
        case EdgeMark::kBottom: share = MarkShare(rgb, w / 2 - 12, h - 2, w / 2 + 12, h, 2); break;
        // The 4 × 4 corner, tested for green (channel 1); bottom-left uses the same test in its
        // own corner.
        case EdgeMark::kTopRight: share = MarkShare(rgb, w - 4, 0, w, 4, 1); break;
        case EdgeMark::kBottomLeft: share = MarkShare(rgb, 0, h - 4, 4, h, 1); break;
        }
        // Top and bottom bands must be nine tenths marked and corners only half, as the corner
        // mark meets the view only partly.
        const bool top = mark == EdgeMark::kTop || mark == EdgeMark::kBottom;
        // Indexed by the enum's order, kTop through kBottomLeft.
        const char* names[] = {"top", "bottom", "top-right corner", "bottom-left corner"};
        std::printf(" %s mark %.2f", names[static_cast<int>(mark)], share);
        EXPECT_GE(share, top ? 0.9 : 0.5)
            << "the " << names[static_cast<int>(mark)] << " does not meet the picture's edge";
    }
    std::printf("\n");
}

}  // namespace browsertest
