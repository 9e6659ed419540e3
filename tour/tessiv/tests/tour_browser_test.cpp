// Published tours in a browser. A tour of two vistas made from the shared
// equirectangulars (with a jump hot spot, a window-fixed shot spot with its
// picture under the tour map's corner, a tour map with a compass per vista,
// a title and two sounds) is published in one form, served on 127.0.0.1 by
// the folder server and opened in Chromium or Firefox at the size the
// starter page opens its window with. The viewer area at the start view
// must match what our own C++ view engine renders at the pan, tilt and
// field of view the parameter file gives (an oracle independent of the
// browser and of the runtime); a click on the jump hot spot must show the
// other vista, again matching the engine; a drag must turn the view and the
// tour map's scan beam with it; the shot spot's picture must lie inside the
// viewer and on top where it lies; the edge bands (Java form) must turn the
// way their tips say by what their parameters say; the wheel must zoom in
// to the parameters' narrowest field and no further; "Full screen" must
// give the viewer the screen; the pages must carry the tour's title; and
// the pages must log no script error and request nothing that is missing.
// One publish and one browser run serve all the checks of a form.
//
// The same tours opened from the disk, as their author first opens them
// (the tour page double-clicked), in Chromium and Firefox started plainly:
// no automation, which would relax the rules for pages opened as files
// (Firefox's remote agent lets such a page read its folder). The river must
// show at its start view on the screen, where the layout puts the viewer.
// A vista that is not a whole sphere keeps its view on its picture when
// dragged and zoomed past its edges. Without WebGL the tour shows its
// vistas flat and still goes from vista to vista.
#include "platform/httpserver/folder_server.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "platform/win/services/dynamic_library.h"
#include "testkit/testkit.h"
#include "tour/tessiv/hot_spot.h"
#include "tour/tessiv/publish.h"
#include "tour/tessiv/tests/prompts.h"
#include "tour/tessiv/tour_images.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/vista.h"
#include "viewer/engine/panorama_reader.h"
#include "worldmap/codec_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using ImagePtr = RefPtr<Image>;

const fs::path kTemplates = FENDRAKE_TOUR_TEMPLATES;  // the templates as they ship, with the runtime
constexpr int kSide = 2048;                           // the vistas' equator width
constexpr int kPageWidth = 640, kPageHeight = 480;    // the tour page's layout
constexpr int kLogoWidth = 120, kLogoHeight = 90;     // the shot spot's picture

// Block size and tolerance of the frame comparison (levels of 0..255). The
// browser draws the published picture (scaled to a multiple of 12 pixels,
// cut into tiles, JPEG-coded at medium quality) with the GPU's bilinear
// filter; the engine draws the source picture through its own faces. Those
// differences stay below 6 levels on 8 x 8 blocks, while a view turned by
// 2 degrees (about 20 pixels here) is more than twice that away.
constexpr int kBlock = 8;
constexpr double kTolerance = 6.0;

// The start view as the parameter file gives it.
struct View {
    double yaw = 0, pitch = 0, hfov = 0;
};

class TourInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(browsertest::RequireBrowser());
        ASSERT_TRUE(testkit::RequireTool("convert"));
        ASSERT_TRUE(testkit::RequireTool("ffmpeg"));
        ReleaseIOModule();
        SetDllDirectoryA(fs::path(FENDRAKE_JPEGKIT_LIBRARY).parent_path().c_str());
        fs::create_directories(m_dir.path() / "program");
        fs::create_directories(m_dir.path() / "pics");
        fs::copy(kTemplates, m_dir.path() / "program" / "WebLinksTm", fs::copy_options::recursive);
        m_river = Panorama("huginsample-equirect/rhein1_rodenkirchen.jpg", "river bank");
        m_lake = Panorama("pannellum/examplepano.jpg", "lake");
    }
    void TearDown() override
    {
        ReleaseIOModule();
        SetDllDirectoryA(nullptr);
    }

    // A whole-sphere vista from a shared equirectangular, scaled to 2048 x
    // 1024 and saved with its panorama descriptor; the picture is kept for
    // the oracle.
    ImagePtr Panorama(const std::string& shared, const std::string& name)
    {
        const std::string scaled = (m_dir.path() / "pics" / (name + " scaled.jpg")).string();
        const testkit::CommandResult r = testkit::Run("convert '" + testkit::TestData(shared).string() +
                                                      "' -resize 2048x1024! -quality 95 '" + scaled + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        Image* raw = nullptr;
        EXPECT_EQ(viewengine::LoadImageWMapBaseEx(scaled.c_str(), &raw, nullptr, true, false), viewengine::kReadPlain);
        ImagePtr picture = ImagePtr::adopt(raw);
        if (!picture) return picture;
        WMapRecord descriptor;
        descriptor.equatorWidth = kSide;
        descriptor.mapType = 2;
        descriptor.fullCircle = 1;
        const std::string path = (m_dir.path() / "pics" / (name + ".jpg")).string();
        EXPECT_EQ(SaveTourImage(picture.get(), path.c_str(), &descriptor, 0), 0);
        m_files.push_back(path);
        return picture;
    }

    // Makes the first vista one that is not a whole sphere: the Durlach
    // market square from 75 degrees up to 56 down across 180 degrees, its
    // edges marked (see browsertest::MakeMarkedPartialPanorama), saved with
    // its descriptor.
    void UsePartialRiver()
    {
        m_riverPlace = {kSide / 2, 745, kSide * 3 / 8, 86};
        const Placement& r = m_riverPlace;
        const std::string marked = (m_dir.path() / "pics" / "square marked.jpg").string();
        ASSERT_TRUE(browsertest::MakeMarkedPartialPanorama(kSide, r.width, r.height, r.column, r.row, marked));
        Image* raw = nullptr;
        ASSERT_EQ(viewengine::LoadImageWMapBaseEx(marked.c_str(), &raw, nullptr, true, false), viewengine::kReadPlain);
        ImagePtr picture = ImagePtr::adopt(raw);
        WMapRecord descriptor;
        descriptor.equatorWidth = kSide;
        descriptor.column = r.column;
        descriptor.row = r.row;
        descriptor.mapType = 2;
        const std::string path = (m_dir.path() / "pics" / "square.jpg").string();
        ASSERT_EQ(SaveTourImage(picture.get(), path.c_str(), &descriptor, 0), 0);
        m_files[0] = path;
    }

    std::string Tone(const std::string& name, int hertz)
    {
        const std::string path = (m_dir.path() / "pics" / name).string();
        const testkit::CommandResult r = testkit::Run("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=" +
                                                      std::to_string(hertz) + ":duration=0.5' '" + path + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        return path;
    }

    // The tour of both vistas, published in one form into "out".
    void Publish(bool flash, int spinSpeed = 0)
    {
        ASSERT_TRUE(m_river && m_lake);
        m_project = std::make_unique<TourProject>(10);
        TourProject& p = *m_project;
        RefPtr<Image> thumbnail = RefPtr<Image>::adopt(m_river->ZoomImage(0, 0, kSide, kSide / 2, 0.0625f, 0.0625f));
        const Placement& r = m_riverPlace;
        ASSERT_GE(p.AddVista(thumbnail.get(), m_files[0].c_str(), 2, r.width, r.height, kSide, r.column, r.row), 0);
        ASSERT_GE(p.AddVista(thumbnail.get(), m_files[1].c_str(), 2, kSide, kSide / 2, kSide, 0, 0), 0);
        Vista* river = p.GetVista(0);
        Vista* lake = p.GetVista(1);
        // A label longer than the bench's thumbnail is wide.
        river->SetLabel("River bank at Rodenkirchen");
        lake->SetLabel("Lake");
        river->SetInitialView(0.2f, -0.05f);
        lake->SetInitialView(-0.3f, 0.02f);
        p.SetPageSize(kPageWidth, kPageHeight);
        p.SetTitleText("River and lake");
        p.SetTitleShown(true);

        // On the river: a jump to the lake near the start view, with a text
        // on mouse-over, and a picture fixed to the window near its top-left
        // corner, where the tour map lies and where, centred on its point,
        // it would stick out of the viewer.
        HotSpot* jump = river->AddHotSpot();
        jump->SetPosition(0.6f, 0.48f);
        jump->SetValue(3);
        jump->SetFlags(HotSpot::kDynamic | HotSpot::kHasAction | HotSpot::kHasText | HotSpot::kTextOnMouseOver);
        jump->GetLabelStyle(true)->SetText("To the lake");
        jump->SetTargetVista(lake);
        jump->SetTargetVistaId(lake->GetId());
        HotSpot* logo = river->AddHotSpot();
        logo->SetPosition(0.05f, 0.12f);
        logo->SetFlags(HotSpot::kShowsImage);
        ImagePtr logoPicture = ImagePtr::adopt(testkit::MakePatternImage(kLogoWidth, kLogoHeight, 3));
        logo->SetImage(logoPicture.get());
        logo->SetImageFile((m_dir.path() / "pics" / "logo.jpg").c_str());

        // A tour map with a compass for each vista.
        const std::string planFile = (m_dir.path() / "pics" / "plan.jpg").string();
        ImagePtr plan = ImagePtr::adopt(testkit::MakePatternImage(200, 150, 3));
        ASSERT_EQ(SaveTourImage(plan.get(), planFile.c_str(), nullptr, 0), 0);
        TourMapSettings& tourMap = p.GetTourMap();
        TourMap* map = tourMap.GetMap(tourMap.AddMap());
        ASSERT_NE(map, nullptr);
        map->SetImage(plan.get());
        map->SetImageFile(planFile.c_str());
        map->AddCompass(river, 50.0f, 100.0f, 0.5f, 0.0f);
        map->AddCompass(lake, 150.0f, 40.0f, -1.0f, 0.0f);
        tourMap.SetShownFlag(true);
        tourMap.LinkVistasById(p.GetVistas());
        tourMap.UpdateVistaLinks(p.GetVistas());

        // The background sound and the lake's own.
        p.SetBgSound(Tone("wind.wav", 440).c_str());
        p.SetVistaSound(lake, Tone("water.wav", 660).c_str());
        for (int k = 0; k < p.GetSoundCount(); ++k) p.SetSoundValue(p.GetSound(k)->id, 0.5f);
        p.ComputeLayout();

        PublishSettings& s = GetPublishSettings();
        s = PublishSettings();
        s.tourTitle = "River and lake";
        s.pageName = "tour.htm";
        s.publishFolder = (m_dir.path() / "out").string();
        s.pageWidth = kPageWidth;
        s.pageHeight = kPageHeight;
        s.fieldOfView = p.GetFieldOfView();
        s.spinSpeed = spinSpeed;  // 0: the start view stays still until the test turns it
        s.quality = 1;
        s.programFolder = (m_dir.path() / "program").string();
        s.project = &p;
        s.backgroundSound = true;
        SetViewerFiles(s, flash);
        Prompts prompts;
        ASSERT_TRUE(RunPublish(s, nullptr));
        ASSERT_TRUE(m_server.Start(s.publishFolder, PublishedFiles(s)));
        m_flash = flash;
    }

    // The vista's start view from the published parameters.
    View StartView(int vista) const
    {
        View v;
        const fs::path data = m_dir.path() / "out" / "data_tour";
        if (m_flash) {
            auto xpath = [&](const std::string& what) {
                const testkit::CommandResult r =
                    testkit::Run("xmllint --xpath 'string(//pano[@id=" + std::to_string(vista) + "]/" + what + ")' '" +
                                 (data / "QuorvaneTour_flash_prms.dat").string() + "' 2>&1");
                EXPECT_EQ(r.status, 0) << r.output;
                return std::stod(r.output);
            };
            v.yaw = xpath("pan");
            v.pitch = xpath("tilt");
            v.hfov = xpath("fov");
        } else {
            const std::string text = testkit::ReadText(data / "QuorvaneTour_applet_prms");
            const size_t group = text.find("{pano" + std::to_string(vista) + "=\"\n");
            EXPECT_NE(group, std::string::npos) << text;
            const std::string rest = text.substr(group == std::string::npos ? 0 : group);
            std::smatch m;
            EXPECT_TRUE(std::regex_search(rest, m, std::regex(R"(\{pan=(-?\d+)\}\n\{tilt=(-?\d+)\}\n\{fov=([\d.]+)\})")))
                << rest;
            if (m.size() == 4) {
                v.yaw = std::stod(m[1]);
                v.pitch = std::stod(m[2]);
                v.hfov = std::stod(m[3]);
            }
        }
        return v;
    }

    // Compares a browser frame with the engine's view of `picture` at
    // `view`, and checks that the comparison would notice a view turned or
    // tilted by 2 degrees.
    void ExpectFrameMatches(const fs::path& frame, Image* picture, const View& view, const char* what)
    {
        SCOPED_TRACE(what);
        ImagePtr shown = ImagePtr::adopt(testkit::ReadPnm(frame.string()));
        ASSERT_TRUE(shown) << frame;
        const int w = shown->GetWidth(), h = shown->GetHeight();
        ImagePtr oracle = ImagePtr::adopt(browsertest::RenderEngineView(picture, view.yaw, view.pitch, view.hfov, w, h));
        ASSERT_TRUE(oracle);
        const double difference = browsertest::BlockDifference(*shown, *oracle, kBlock);
        ImagePtr turned =
            ImagePtr::adopt(browsertest::RenderEngineView(picture, view.yaw + 2, view.pitch, view.hfov, w, h));
        ImagePtr tilted =
            ImagePtr::adopt(browsertest::RenderEngineView(picture, view.yaw, view.pitch + 2, view.hfov, w, h));
        const double turnedDifference = browsertest::BlockDifference(*shown, *turned, kBlock);
        const double tiltedDifference = browsertest::BlockDifference(*shown, *tilted, kBlock);
        RecordProperty(std::string(what) + "_difference", std::to_string(difference));
        std::printf("%s: %s frame %dx%d, difference %.2f (turned 2 degrees %.2f, tilted %.2f)\n", what,
                    m_flash ? "Flash" : "Java", w, h, difference, turnedDifference, tiltedDifference);
        EXPECT_GE(difference, 0.0);
        EXPECT_LT(difference, kTolerance);
        EXPECT_GT(turnedDifference, 2 * kTolerance);
        EXPECT_GT(tiltedDifference, 2 * kTolerance);
    }

    // Runs the plan on the served tour in `browser`, in a window of the size
    // the starter page opens; the values it recorded, after checking that
    // every step ran and the pages logged no problem.
    // `options` go into the plan as they are (see drive_page.js).
    json Drive(const json& steps, const char* browser = browsertest::kChromium, const json& options = json::object())
    {
        json plan = {{"url", m_server.Url("tour.htm")},
                     {"browser", browser},
                     {"viewport", {kPageWidth + 6, kPageHeight + 6}},
                     {"steps", steps}};
        plan.update(options);
        const json result = browsertest::RunPlan(plan, m_dir.path());
        if (!result.contains("values")) {
            ADD_FAILURE() << result.dump(1);
            return json::object();
        }
        EXPECT_TRUE(result["failedStep"].is_null()) << result["failedStep"];
        EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump(1);
        return result["values"];
    }

    // A value of the vista's panorama group in the parameters: the applet
    // file's "{key=value}" or the tour document's element.
    double PanoValue(int vista, const std::string& key) const
    {
        const fs::path data = m_dir.path() / "out" / "data_tour";
        if (m_flash) {
            const testkit::CommandResult r =
                testkit::Run("xmllint --xpath 'string(//pano[@id=" + std::to_string(vista) + "]/" + key + ")' '" +
                             (data / "QuorvaneTour_flash_prms.dat").string() + "' 2>&1");
            EXPECT_EQ(r.status, 0) << r.output;
            return std::atof(r.output.c_str());
        }
        const std::string text = testkit::ReadText(data / "QuorvaneTour_applet_prms");
        const size_t group = text.find("{pano" + std::to_string(vista) + "=\"\n");
        std::smatch m;
        const std::string rest = text.substr(group == std::string::npos ? text.size() : group);
        EXPECT_TRUE(std::regex_search(rest, m, std::regex("\\{" + key + "=(-?[\\d.]+)\\}"))) << key << "\n" << rest;
        return m.size() == 2 ? std::stod(m[1]) : 0.0;
    }

    void WalkTheTour(const char* browser)
    {
        const fs::path frames = m_dir.path() / "frames";
        fs::create_directories(frames);
        const std::string view =
            "(() => { const t = QuorvaneTour, c = t.controller, canvas = document.querySelector('.qt-pano canvas');"
            " return {vista: t.vista, yaw: c.yaw(), pitch: c.pitch(), hfov: c.hfov(), vfov: c.vfov(),"
            " width: canvas.width, height: canvas.height, errors: t.errors, minHfov: c.limits.minHfov,"
            " beam: Number((document.querySelector('.qt-beam') || "
            "{getAttribute: () => NaN}).getAttribute('data-direction'))}; })()";
        // What lies on top at the middle of an element, and whether the
        // element lies inside the viewer.
        const std::string onTop =
            "const onTop = (e) => { if (!e) return null; const r = e.getBoundingClientRect(),"
            " v = document.querySelector('.qt-viewer').getBoundingClientRect(),"
            " top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            " return {onTop: top === e, top: top ? top.className || top.tagName : null, size: [r.width, r.height],"
            " inside: r.left >= v.left && r.top >= v.top && r.right <= v.right && r.bottom <= v.bottom}; };";
        const std::string page =
            "(() => { " + onTop +
            " const box = document.getElementById('tour'), q = (s) => document.querySelectorAll(s),"
            " all = (s) => Array.prototype.slice.call(q(s));"
            " const loaded = (list) => Array.prototype.every.call(list, (i) => i.complete && i.naturalWidth > 0);"
            " return {runtime: box.getAttribute('data-runtime'), vistas: Number(box.getAttribute('data-vistas')),"
            " title: (document.querySelector('.qt-title') || {}).textContent, thumbnails: q('.qt-thumb img').length,"
            " thumbnailsLoaded: loaded(q('.qt-thumb img')), compasses: q('.qt-compass').length,"
            " shotPictures: q('.qt-shot img').length, shotPicturesLoaded: loaded(q('.qt-shot img')),"
            " shotPicture: onTop(document.querySelector('.qt-shot img')),"
            " jumps: q('.qt-hs[data-jump=\"1\"]').length,"
            " jumpText: (document.querySelector('.qt-hs[data-jump=\"1\"] .qt-hs-text') || {}).textContent,"
            " sounds: all('audio').map((a) => a.getAttribute('src')),"
            " edgeTips: all('.qv-edge').map((e) => e.title), edgesOnTop: all('.qv-edge').map((e) => onTop(e).onTop),"
            " labels: all('.qt-thumb-label').map((e) => ({text: e.textContent, height: e.clientHeight,"
            " textHeight: e.scrollHeight, tip: e.title})),"
            " documentTitle: document.title, window: [innerWidth, innerHeight],"
            " content: [document.documentElement.scrollWidth, document.documentElement.scrollHeight]}; })()";
        const std::string fullScreen =
            "(() => { " + onTop +
            " const canvas = document.querySelector('.qt-pano canvas'),"
            " v = document.querySelector('.qt-viewer').getBoundingClientRect();"
            " return {element: document.fullscreenElement ? document.fullscreenElement.id : null,"
            " screen: [innerWidth, innerHeight], canvas: [canvas.width, canvas.height],"
            " viewer: [v.left, v.top, v.width, v.height], shotPicture: onTop(document.querySelector('.qt-shot img')),"
            " errors: QuorvaneTour.errors}; })()";
        const std::string settled = "window.QuorvaneTour && QuorvaneTour.ready && QuorvaneTour.detail";
        // Lets the view's animations end: Pannellum's eased moves last
        // their milliseconds, a drag coasts for a while.
        const json settle = {{"sleepFrames", 60}};
        json steps = json::array({
            {{"wait", settled}},
            {{"wait", "document.querySelectorAll('.qt-compass').length > 0"}},
            {{"eval", view}, {"as", "start"}},
            {{"frame", "QuorvaneTour.controller.snapshot()"}, {"file", (frames / "start.ppm").string()}},
            {{"eval", page}, {"as", "page"}},
            {{"click", ".qt-hs[data-jump=\"1\"]"}},
            {{"wait", "QuorvaneTour.vista === 1 && QuorvaneTour.detail"}},
            {{"eval", view}, {"as", "jumped"}},
            {{"frame", "QuorvaneTour.controller.snapshot()"}, {"file", (frames / "jumped.ppm").string()}},
            {{"sleepFrames", 5}},
            {{"eval", view}, {"as", "beforeDrag"}},
            {{"drag", ".qt-viewer"}, {"dx", -160}, {"dy", 0}},
            {{"sleepFrames", 90}},
            {{"eval", view}, {"as", "afterDrag"}},
        });
        if (!m_flash) {
            for (const char* band : {"Pan down 40%", "Pan left 40%"}) {
                steps.push_back({{"click", std::string(".qv-edge[title=\"") + band + "\"]"}});
                steps.push_back(settle);
                steps.push_back({{"eval", view}, {"as", band}});
            }
        }
        for (const json& step : json::array({
                 {{"wheel", ".qt-pano"}, {"dy", -240}, {"times", 40}},
                 settle,
                 {{"eval", view}, {"as", "zoomedIn"}},
                 {{"click", "button[data-action=\"Full screen\"]"}},
                 {{"wait", "document.fullscreenElement !== null"}},
                 settle,
                 // Back to the river, whose picture is fixed to the window,
                 // from the bench, which full screen keeps at its corner.
                 {{"click", ".qt-thumb[data-vista=\"0\"]"}},
                 {{"wait", "QuorvaneTour.vista === 0 && QuorvaneTour.detail"}},
                 settle,
                 {{"eval", fullScreen}, {"as", "fullScreen"}},
                 {{"goto", m_server.Url("StitcherStarterPage_" + std::string(m_flash ? "Flash" : "Java") +
                                        "_tour.htm")}},
                 {{"eval", "({heading: document.getElementById('tour-title').textContent, title: document.title})"},
                  {"as", "starter"}},
             }))
            steps.push_back(step);
        const json values = Drive(steps, browser);
        ASSERT_TRUE(values.contains("starter")) << values.dump(1);

        // The page: both vistas, the title, the bench, the map, the sounds.
        const json& p = values["page"];
        EXPECT_EQ(p["runtime"], m_flash ? "QuorvaneTour.swf" : "QuorvaneTour.jar");
        EXPECT_EQ(p["vistas"], 2);
        EXPECT_EQ(p["title"], "River and lake");
        EXPECT_EQ(p["thumbnails"], 2);
        EXPECT_EQ(p["thumbnailsLoaded"], true);
        EXPECT_EQ(p["compasses"], 2);
        EXPECT_EQ(p["shotPictures"], 1);
        EXPECT_EQ(p["shotPicturesLoaded"], true);
        EXPECT_EQ(p["jumps"], 1);
        EXPECT_EQ(p["jumpText"], "To the lake");
        const char* soundType = m_flash ? ".mp3" : ".wav";
        EXPECT_EQ(p["sounds"], json({std::string("./data_tour/wind") + soundType,
                                     std::string("./data_tour/water") + soundType}));
        // The window's title is the tour's, on both pages; the starter page
        // shows it as its heading.
        EXPECT_EQ(p["documentTitle"], "River and lake");
        EXPECT_EQ(values["starter"], json({{"heading", "River and lake"}, {"title", "River and lake"}}));
        // The page fits the window the starter page opens for it.
        EXPECT_LE(p["content"][0].get<int>(), p["window"][0].get<int>()) << p.dump();
        EXPECT_LE(p["content"][1].get<int>(), p["window"][1].get<int>()) << p.dump();
        // The bench's labels stay within their one line (the long one ends
        // in an ellipsis and says itself whole as its tip).
        ASSERT_EQ(p["labels"].size(), 2u) << p.dump();
        for (const json& label : p["labels"]) {
            EXPECT_EQ(label["height"], 19) << label.dump();
            EXPECT_LE(label["textHeight"].get<int>(), label["height"].get<int>()) << label.dump();
            EXPECT_EQ(label["tip"], label["text"]);
        }
        // The window-fixed picture lies inside the viewer at its size, and
        // its middle is the picture's, above the tour map there.
        EXPECT_EQ(p["shotPicture"]["size"], json({kLogoWidth, kLogoHeight})) << p.dump();
        EXPECT_EQ(p["shotPicture"]["inside"], true) << p["shotPicture"].dump();
        EXPECT_EQ(p["shotPicture"]["onTop"], true) << p["shotPicture"].dump();
        // Edge bands along the viewer's four sides, each on top of whatever
        // lies there (the Java form's; the Flash form has none).
        if (m_flash) {
            EXPECT_EQ(p["edgeTips"], json::array());
        } else {
            EXPECT_EQ(p["edgeTips"], json({"Pan left 40%", "Pan right 40%", "Pan down 40%", "Pan up 40%"}));
            EXPECT_EQ(p["edgesOnTop"], json({true, true, true, true}));
        }

        // The start view, drawn as the engine draws it.
        const json& start = values["start"];
        const View river = StartView(0);
        EXPECT_EQ(start["vista"], 0);
        EXPECT_NEAR(start["yaw"].get<double>(), river.yaw, 0.01);
        EXPECT_NEAR(start["pitch"].get<double>(), river.pitch, 0.01);
        EXPECT_NEAR(start["hfov"].get<double>(), river.hfov, 0.01);
        EXPECT_EQ(start["errors"], json::array());
        ExpectFrameMatches(m_dir.path() / "frames" / "start.ppm", m_river.get(), river, "river start view");

        // The jump shows the lake at its own start view.
        const json& jumped = values["jumped"];
        const View lake = StartView(1);
        EXPECT_EQ(jumped["vista"], 1);
        EXPECT_NEAR(jumped["yaw"].get<double>(), lake.yaw, 0.01);
        EXPECT_NEAR(jumped["pitch"].get<double>(), lake.pitch, 0.01);
        ExpectFrameMatches(m_dir.path() / "frames" / "jumped.ppm", m_lake.get(), lake, "lake after the jump");

        // A drag to the left turns the view to the right, and the scan
        // beam of the lake's compass turns by as much.
        const json& before = values["beforeDrag"];
        const json& after = values["afterDrag"];
        auto turn = [](double from, double to) { return std::remainder(to - from, 360.0); };
        const double turned = turn(before["yaw"].get<double>(), after["yaw"].get<double>());
        EXPECT_GT(turned, 5.0) << before.dump() << after.dump();
        EXPECT_NEAR(turn(before["beam"].get<double>(), after["beam"].get<double>()), turned, 0.5);
        EXPECT_NEAR(std::remainder(before["beam"].get<double>() - before["yaw"].get<double>(), 360.0),
                    -1.0 * 180 / 3.14159265358979323846, 0.5);  // the compass's a0 of -1 radian, view 0

        // "Pan down 40%" (TiltPc(20,30)) tilts the view down by a fifth of
        // the vertical field; "Pan left 40%" (PanPc(-30,30)) turns it left
        // by three tenths of the horizontal field.
        if (!m_flash) {
            const json& down = values["Pan down 40%"];
            const json& left = values["Pan left 40%"];
            EXPECT_NEAR(down["pitch"].get<double>() - after["pitch"].get<double>(),
                        -0.2 * after["vfov"].get<double>(), 0.05)
                << after.dump() << down.dump();
            EXPECT_NEAR(turn(down["yaw"].get<double>(), left["yaw"].get<double>()), -0.3 * down["hfov"].get<double>(),
                        0.05)
                << down.dump() << left.dump();
        }

        // The wheel zooms in to the narrowest field the parameters give,
        // and no further.
        const json& zoomed = values["zoomedIn"];
        EXPECT_NEAR(zoomed["minHfov"].get<double>(), PanoValue(1, "fovmin"), 1e-6);
        EXPECT_NEAR(zoomed["hfov"].get<double>(), PanoValue(1, "fovmin"), 0.01) << zoomed.dump();

        // Full screen gives the viewer the whole screen; the river's picture
        // stays inside it and on top.
        const json& full = values["fullScreen"];
        EXPECT_EQ(full["element"], "tour") << full.dump();
        EXPECT_EQ(full["canvas"], full["screen"]) << full.dump();
        EXPECT_EQ(full["viewer"], json({0, 0, full["screen"][0], full["screen"][1]})) << full.dump();
        EXPECT_GT(full["screen"][0].get<int>(), kPageWidth) << full.dump();
        EXPECT_EQ(full["shotPicture"]["inside"], true) << full.dump();
        EXPECT_EQ(full["shotPicture"]["onTop"], true) << full.dump();
        EXPECT_EQ(full["errors"], json::array());
    }

    // The published tour page opened from the disk in a plain `browser`:
    // the river at its start view, compared in the viewer's part right of
    // the vista strip and below the control bar and the title, where the
    // page lays nothing over the view (the tour map, the window-fixed
    // picture and the jump hot spot lie left of it).
    void ExpectFromTheDisk(const char* browser)
    {
        ASSERT_TRUE(testkit::RequireTool("import"));
        ASSERT_TRUE(m_project);
        const RECT page = m_project->GetLayoutBox(kPageBox), viewer = m_project->GetLayoutBox(kViewerBox);
        const RECT strip = m_project->GetLayoutBox(kStripBox), control = m_project->GetLayoutBox(kControlBox);
        const RECT title = m_project->GetLayoutBox(kTitleBox);
        // The page box lies 3 pixels in from the window's corner (the
        // parameters write it so), the viewer at its place in the page.
        const int x = page.left + 3 + viewer.left, y = page.top + 3 + viewer.top;
        browsertest::ScreenBox box{x - 4, y - 4, x + 4, y + 4, viewer.right, viewer.bottom};
        box.left = strip.left + strip.right + 8;
        box.top = std::max(control.top + control.bottom, title.top + title.bottom) + 8;
        box.right = viewer.right - 8;
        box.bottom = viewer.bottom - 8;
        ASSERT_GT(box.right - box.left, 100);
        ASSERT_GT(box.bottom - box.top, 100);
        const View river = StartView(0);
        browsertest::ExpectPlainBrowserShows(browser, "file://" + (m_dir.path() / "out" / "tour.htm").string(),
                                             m_river.get(), river.yaw, river.pitch, river.hfov, box, m_dir.path());
    }

    // Where the first vista's picture lies in its map of kSide pixels
    // round: all of it unless UsePartialRiver changed it.
    struct Placement {
        int width = kSide, height = kSide / 2, column = 0, row = 0;
    };

    testkit::TempDir m_dir;
    Placement m_riverPlace;
    std::vector<std::string> m_files;
    ImagePtr m_river, m_lake;
    std::unique_ptr<TourProject> m_project;
    FolderServer m_server;
    bool m_flash = false;
};

}  // namespace

TEST_F(TourInBrowser, FlashForm)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(true);
    WalkTheTour(browsertest::kChromium);
}

TEST_F(TourInBrowser, JavaForm)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(false);
    WalkTheTour(browsertest::kChromium);
}

TEST_F(TourInBrowser, FlashFormInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    Publish(true);
    WalkTheTour(browsertest::kFirefox);
}

TEST_F(TourInBrowser, JavaFormInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    Publish(false);
    WalkTheTour(browsertest::kFirefox);
}

TEST_F(TourInBrowser, FlashFormFromTheDiskInChromium)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(true);
    ExpectFromTheDisk(browsertest::kChromium);
}

TEST_F(TourInBrowser, JavaFormFromTheDiskInChromium)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(false);
    ExpectFromTheDisk(browsertest::kChromium);
}

TEST_F(TourInBrowser, FlashFormFromTheDiskInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    Publish(true);
    ExpectFromTheDisk(browsertest::kFirefox);
}

TEST_F(TourInBrowser, JavaFormFromTheDiskInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    Publish(false);
    ExpectFromTheDisk(browsertest::kFirefox);
}

// A tour published with a spin of 12 degrees a second turns to the right
// by itself, and the control bar's Spin button stops it.
TEST_F(TourInBrowser, SpinTurnsTheViewRightUntilStopped)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(false, 12);
    const std::string yaw = "QuorvaneTour.controller.yaw()";
    const json v = Drive(json::array({
        {{"wait", "window.QuorvaneTour && QuorvaneTour.ready && QuorvaneTour.detail"}},
        {{"eval", yaw}, {"as", "first"}},
        {{"sleepFrames", 40}},
        {{"eval", yaw}, {"as", "turned"}},
        {{"click", "button[data-action=\"Spin\"]"}},
        {{"sleepFrames", 2}},
        {{"eval", yaw}, {"as", "stopped"}},
        {{"sleepFrames", 40}},
        {{"eval", yaw}, {"as", "still"}},
    }));
    ASSERT_TRUE(v.contains("still")) << v.dump();
    EXPECT_GT(std::remainder(v["turned"].get<double>() - v["first"].get<double>(), 360.0), 0.5) << v.dump();
    EXPECT_NEAR(v["still"].get<double>(), v["stopped"].get<double>(), 0.01) << v.dump();
}

// A vista that is not a whole sphere, its view dragged far past the top
// and right, past the bottom and left, then zoomed out with the wheel as far
// as it goes and dragged past the top and past the right: at every stop the
// viewer's frame (as it draws it, under the page's overlays) shows none of
// its background (black), and its edge meets the picture's marked edge
// where the picture stops it (the tour's tilt limits lie within a degree of
// the picture's edges, its marks are two degrees wide). Each frame is taken
// once the view came to rest.
TEST_F(TourInBrowser, TiltKeepsToAPartialVista)
{
    SKIP_WITHOUT_TESTDATA();
    UsePartialRiver();
    Publish(false);
    const fs::path frames = m_dir.path() / "frames";
    fs::create_directories(frames);
    // True once the view stayed alike over ten frames in a row (Pannellum
    // moves a coasting view every frame); false after 1200 frames.
    const std::string rested =
        "new Promise((done) => { const c = QuorvaneTour.controller; let last = '', alike = 0, frames = 0;"
        " const look = () => { const v = [c.yaw(), c.pitch(), c.hfov()].join(' ');"
        " alike = v === last ? alike + 1 : 0; last = v;"
        " if (alike >= 10 || ++frames > 1200) done(alike >= 10); else requestAnimationFrame(look); };"
        " requestAnimationFrame(look); })";
    using browsertest::EdgeMark;
    struct Stop {
        const char* what;
        json moves;
        std::vector<EdgeMark> marks;
    };
    const json upRight = {{"drag", ".qt-viewer"}, {"dx", -200}, {"dy", 200}};
    const json downLeft = {{"drag", ".qt-viewer"}, {"dx", 200}, {"dy", -200}};
    const json up = {{"drag", ".qt-viewer"}, {"dx", 0}, {"dy", 200}};
    const json right = {{"drag", ".qt-viewer"}, {"dx", -200}, {"dy", 0}};
    const json out = {{"wheel", ".qt-pano"}, {"dy", 240}, {"times", 40}};
    const std::vector<Stop> stops = {
        {"dragged past the top and right", {upRight, upRight, upRight}, {EdgeMark::kTop, EdgeMark::kTopRight}},
        {"dragged past the bottom and left",
         {downLeft, downLeft, downLeft, downLeft},
         {EdgeMark::kBottom, EdgeMark::kBottomLeft}},
        {"zoomed out, dragged past the top", {out, up, up, up}, {EdgeMark::kTop}},
        {"zoomed out, dragged past the right", {right, right, right}, {EdgeMark::kTop, EdgeMark::kTopRight}},
    };
    json steps = json::array({{{"wait", "window.QuorvaneTour && QuorvaneTour.ready && QuorvaneTour.detail"}}});
    for (size_t i = 0; i < stops.size(); ++i) {
        for (const json& move : stops[i].moves) steps.push_back(move);
        steps.push_back({{"eval", rested}, {"as", "rested" + std::to_string(i)}});
        steps.push_back({{"frame", "QuorvaneTour.controller.snapshot()"},
                         {"file", (frames / ("stop" + std::to_string(i) + ".ppm")).string()}});
        steps.push_back({{"eval", "QuorvaneTour.controller.hfov()"}, {"as", "hfov" + std::to_string(i)}});
    }
    const json values = Drive(steps);
    ASSERT_TRUE(values.contains("hfov3")) << values.dump(1);
    for (size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE(stops[i].what);
        ImagePtr frame = ImagePtr::adopt(testkit::ReadPnm((frames / ("stop" + std::to_string(i) + ".ppm")).string()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(values["rested" + std::to_string(i)], true) << "the view never came to rest";
        std::printf("%s at %.1f degrees:", stops[i].what, values["hfov" + std::to_string(i)].get<double>());
        browsertest::ExpectKeepsToMarkedPanorama(*frame, 0, stops[i].marks);
    }
}

// In Chromium without WebGL (as on a machine without a graphics card) the
// tour shows each vista flat, its full-detail picture at the vista's field
// of view across the viewer, from the start view on, under the line that
// says why it does not turn; and the tour's ways from vista to vista still
// work: the jump hot spot on the river's picture, the control bar's
// Previous vista and the bench's thumbnails. The screenshots are taken with
// the page's parts over the viewer (the shot spot's picture, the tour map,
// the hot spots) hidden, and compared with the vista's picture scaled by
// ImageMagick.
TEST_F(TourInBrowser, JavaFormWithoutWebGLShowsVistasFlat)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(false);
    const fs::path frames = m_dir.path() / "frames";
    fs::create_directories(frames);
    const std::string facts = browsertest::FlatViewFacts(".qt-pano", "QuorvaneTour.controller");
    const std::string over = "document.querySelectorAll('.qt-overlay, .qt-map, .qt-title, .qt-controls, .qt-bench,"
                             " .qv-flat-spot').forEach((e) => { e.style.visibility = ";
    const json hide = {{"eval", over + "'hidden'; })"}, {"as", "hidden"}};
    const json show = {{"eval", over + "''; })"}, {"as", "shown"}};
    const json values = Drive(
        json::array({
            {{"wait", "window.QuorvaneTour && QuorvaneTour.ready && QuorvaneTour.detail"}},
            {{"eval", facts}, {"as", "river"}},
            hide,
            {{"screenshot", (frames / "river.ppm").string()}},
            show,
            {{"click", ".qt-hs[data-jump=\"1\"]"}},
            {{"wait", "QuorvaneTour.vista === 1 && QuorvaneTour.detail"}},
            {{"eval", facts}, {"as", "lake"}},
            hide,
            {{"screenshot", (frames / "lake.ppm").string()}},
            show,
            {{"click", "button[data-action=\"Previous vista\"]"}},
            {{"wait", "QuorvaneTour.vista === 0 && QuorvaneTour.detail"}},
            {{"eval", "QuorvaneTour.controller.flat"}, {"as", "backFlat"}},
            {{"click", ".qt-thumb[data-vista=\"1\"]"}},
            {{"wait", "QuorvaneTour.vista === 1 && QuorvaneTour.detail"}},
            {{"eval", "({flat: QuorvaneTour.controller.flat, errors: QuorvaneTour.errors,"
                      " notes: document.querySelectorAll('.qv-flat-note').length})"},
             {"as", "end"}},
        }),
        browsertest::kChromium, {{"webgl", false}});
    ASSERT_TRUE(values.contains("end")) << values.dump(1);
    const struct {
        const char* name;
        int vista;
        std::string picture;
    } vistas[] = {{"river", 0, (m_dir.path() / "pics" / "river bank scaled.jpg").string()},
                  {"lake", 1, (m_dir.path() / "pics" / "lake scaled.jpg").string()}};
    for (const auto& vista : vistas) {
        SCOPED_TRACE(vista.name);
        const json& f = values[vista.name];
        EXPECT_EQ(f["flat"], true);
        EXPECT_EQ(f["pannellum"], false);
        EXPECT_EQ(f["note"], "This browser has no WebGL: the panorama is shown flat; scroll to look around.");
        const View start = StartView(vista.vista);
        ASSERT_TRUE(f["box"].is_array() && f["picture"].is_array()) << f.dump();
        EXPECT_NEAR(f["hfov"].get<double>(), start.hfov, 0.01);
        const double width = f["box"][2].get<double>(), shown = f["picture"][0].get<double>();
        EXPECT_NEAR(shown, 360.0 * width / start.hfov, 1.0);
        // The start view (yaw from the picture's middle column, pitch up
        // from its middle row) in the box's middle, where the picture's
        // edges let it.
        const double height = f["box"][3].get<double>(), shownHeight = f["picture"][1].get<double>();
        const double column = shown / 2 + start.yaw * shown / 360 - width / 2;
        const double row = shownHeight / 2 - start.pitch * shown / 360 - height / 2;
        EXPECT_NEAR(f["at"][0].get<double>(), std::clamp(column, 0.0, shown - width), 1.0);
        EXPECT_NEAR(f["at"][1].get<double>(), std::clamp(row, 0.0, shownHeight - height), 1.0);
        browsertest::ExpectFlatViewShows(frames / (std::string(vista.name) + ".ppm"), f, vista.picture, m_dir.path());
    }
    EXPECT_EQ(values["backFlat"], true);
    EXPECT_EQ(values["end"]["flat"], true);
    EXPECT_EQ(values["end"]["notes"], 1);
    EXPECT_EQ(values["end"]["errors"], json::array());
}

// With JavaScript off the tour page opened from the disk is not blank: it
// says that its viewer needs JavaScript.
TEST_F(TourInBrowser, JavaFormWithoutScriptsSaysSo)
{
    SKIP_WITHOUT_TESTDATA();
    Publish(false);
    browsertest::PlainBrowserText(browsertest::kChromium, "file://" + (m_dir.path() / "out" / "tour.htm").string(),
                                  {"This tour's viewer needs JavaScript: turn JavaScript on in the browser"}, false,
                                  m_dir.path());
}
