// The panoramic web pages in a browser. The dialog's OK writes the Java
// viewer's page for a panorama made from a shared equirectangular into a
// new folder of its own, away from the panorama, with the support files and
// the browser runtime as the program folder ships them; the folder server
// serves that folder on 127.0.0.1 and Chromium or Firefox opens it. The page
// script must put the panorama in the applet block's place, at its size,
// showing what our own C++ view engine renders at the applet's view (an
// oracle independent of the browser); the edge band must set the view
// turning; the wheel must zoom in as far as the panorama's resolution goes
// and no further; and the page must log no script error and request
// nothing that is missing. The QuickTime page, written into that folder
// too, must link the movie so that its address fetches the movie over HTTP.
// The same page opened from the disk, as a person double-clicks it, in
// Chromium and Firefox started plainly (no automation, which would relax
// the rules for pages opened as files), must show the panorama on the
// screen as the engine renders it. On a panorama that is not a whole
// sphere, a visitor's mouse dragging the view past the picture's edges and
// zooming it out must never bring the page's background into view, and
// must take the view as far as the picture's edges. In Chromium without
// WebGL the page must show the panorama flat, as the picture scaled by
// ImageMagick, under one line saying why, and scroll it under the mouse.
#include "app/publish/web_page_dlg.h"

#include "platform/httpserver/folder_server.h"
#include "platform/utilkit/log_base.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "platform/win/tests/win_test_fixture.h"
#include "testkit/testkit.h"
#include "viewer/engine/panorama_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using ImagePtr = RefPtr<Image>;

// As for the tour pages: 8 x 8 blocks, 6 levels (see the tour's test); the
// page shows the panorama file itself, so only filtering and the engine's
// faces differ.
constexpr int kBlock = 8;
constexpr double kTolerance = 6.0;

class WebPageInBrowser : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        ASSERT_TRUE(browsertest::RequireBrowser());
        ASSERT_TRUE(testkit::RequireTool("convert"));
        // The program folder as the build makes it: the templates with the
        // runtime, the applet's placeholder files.
        const fs::path shipped = FENDRAKE_PROGRAM_FILES;
        fs::create_directories(m_dir.path() / "program");
        fs::copy(shipped / "WebLinks", m_dir.path() / "program" / "WebLinks", fs::copy_options::recursive);
        for (const char* name : {"wait.gif", "ptviewer.jar", "ptviewer.class"})
            fs::copy_file(shipped / name, m_dir.path() / "program" / name);
        LogBase::SetAppDir0Override((m_dir.path() / "program").string());
        fs::create_directories(m_dir.path() / "pano");
    }
    void TearDown() override
    {
        LogBase::SetAppDir0Override("");
        WinTest::TearDown();
    }

    testkit::TempDir m_dir;
};

// The panorama: a shared equirectangular at 4096 x 2048 with its
// descriptor, as the stitcher saves one, in "pano"; the picture for the
// oracle.
ImagePtr MakePanorama(const testkit::TempDir& dir)
{
    const std::string scaled = dir.file("lake.jpg");
    const testkit::CommandResult r = testkit::Run("convert '" + testkit::TestData("pannellum/examplepano.jpg").string() +
                                                  "' -resize 4096x2048! -quality 95 '" + scaled + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string panorama = (dir.path() / "pano" / "lake.jpg").string();
    EXPECT_TRUE(testkit::WriteBytes(panorama, testkit::WithJpegComment(testkit::ReadBytes(scaled),
                                                                       testkit::PanoramaDescriptor(4096, 0, 0, 0))));
    Image* raw = nullptr;
    EXPECT_EQ(viewengine::LoadImageWMapBaseEx(scaled.c_str(), &raw, nullptr, true, false), viewengine::kReadPlain);
    return ImagePtr::adopt(raw);
}

// The applet page of that panorama, as OK writes it into the new folder
// `folder`: `width` x `height` at 70 degrees, standing still.
std::string WriteAppletPage(const testkit::TempDir& dir, CWebPageDlg& applet, const char* folder = "site",
                            int width = 640, int height = 400)
{
    fs::create_directories(dir.path() / folder);
    applet.m_width = width;
    applet.m_height = height;
    applet.m_fov = 70.0f;
    applet.m_speed = 0;
    applet.m_title = "Lake shore";
    applet.m_htmlName = (dir.path() / folder / "lake.htm").string();
    return applet.MakeWebPage(true);
}

// Both pages in one browser session: the applet page (what it shows, how
// its band and the wheel act), then the QuickTime page written away from its
// movie (its heading, and the link's address as the browser resolves it
// fetches the movie's bytes from the server).
void ExpectPages(const testkit::TempDir& dir, const char* browser)
{
    SKIP_WITHOUT_TESTDATA();
    ImagePtr picture = MakePanorama(dir);
    ASSERT_TRUE(picture);
    const std::string panorama = (dir.path() / "pano" / "lake.jpg").string();
    CWebPageDlg applet(panorama.c_str());
    const std::string appletPage = WriteAppletPage(dir, applet);
    ASSERT_EQ(appletPage, applet.m_htmlName);

    const std::string movie = (dir.path() / "pano" / "hall tour.mov").string();
    testkit::Bytes bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(testkit::WriteBytes(movie, bytes));
    CWebPageDlg quickTime(movie.c_str());
    quickTime.m_htmlName = (dir.path() / "site" / "hall.htm").string();
    quickTime.m_title = "The hall";
    ASSERT_EQ(quickTime.MakeWebPage(true), quickTime.m_htmlName);

    // The folder served as Preview serves a page: the pages' own files only.
    std::vector<std::string> siteFiles = applet.PreviewFiles(appletPage);
    const std::vector<std::string> movieFiles = quickTime.PreviewFiles(quickTime.m_htmlName);
    siteFiles.insert(siteFiles.end(), movieFiles.begin(), movieFiles.end());
    FolderServer site;
    ASSERT_TRUE(site.Start((dir.path() / "site").string(), siteFiles));
    const std::string facts =
        "(() => { const p = QuorvanePanoramas[0], c = p.controller, box = p.box.getBoundingClientRect();"
        " return {applets: document.getElementsByTagName('applet').length, heading:"
        " document.getElementById('qp-title').textContent, width: box.width, height: box.height,"
        " canvas: [p.box.querySelector('canvas').width, p.box.querySelector('canvas').height],"
        " yaw: c.yaw(), pitch: c.pitch(), hfov: c.hfov(), edges: p.box.querySelectorAll('.qv-edge').length,"
        " errors: p.errors}; })()";
    const std::string frame = (dir.path() / "page.ppm").string();
    const json plan = {
        {"url", site.Url("lake.htm")},
        {"browser", browser},
        {"viewport", {900, 700}},
        {"steps",
         json::array({
             {{"wait", "window.QuorvanePanoramas && QuorvanePanoramas.length === 1 && QuorvanePanoramas[0].ready"}},
             {{"eval", facts}, {"as", "start"}},
             {{"frame", "QuorvanePanoramas[0].controller.snapshot()"}, {"file", frame}},
             {{"click", ".qv-edge >> nth=0"}},
             {{"sleepFrames", 30}},
             {{"eval", "QuorvanePanoramas[0].controller.yaw()"}, {"as", "turning"}},
             // Pressing the panorama stops the band's turning.
             {{"click", ".qp-panorama .pnlm-container"}},
             {{"wheel", ".qp-panorama .pnlm-container"}, {"dy", -240}, {"times", 30}},
             {{"sleepFrames", 60}},
             {{"eval", "QuorvanePanoramas[0].controller.hfov()"}, {"as", "zoomedIn"}},
             {{"goto", site.Url("hall.htm")}},
             {{"eval", "({heading: document.getElementById('qp-title').textContent,"
                       " link: document.getElementById('quicktime-movie').href})"},
              {"as", "quickTime"}},
         })},
    };
    const json result = browsertest::RunPlan(plan, dir.path());
    ASSERT_TRUE(result.contains("values")) << result.dump(1);
    EXPECT_TRUE(result["failedStep"].is_null()) << result["failedStep"];
    EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump(1);
    // A page that stopped early recorded fewer values; a missing one is a failure, not a crash.
    const json start = result["values"].value("start", json());
    ASSERT_TRUE(start.is_object()) << result.dump(1);
    EXPECT_EQ(start["applets"], 0);
    EXPECT_EQ(start["heading"], "Lake shore");
    EXPECT_EQ(start["width"], 640);
    EXPECT_EQ(start["height"], 400);
    EXPECT_EQ(start["canvas"], json({640, 400}));
    EXPECT_EQ(start["edges"], 4);
    EXPECT_EQ(start["errors"], json::array());
    EXPECT_NEAR(start["yaw"].get<double>(), 0.0, 0.01);
    EXPECT_NEAR(start["pitch"].get<double>(), 0.0, 0.01);
    EXPECT_NEAR(start["hfov"].get<double>(), 70.0, 0.01);

    ImagePtr shown = ImagePtr::adopt(testkit::ReadPnm(frame));
    ASSERT_TRUE(shown);
    ImagePtr oracle = ImagePtr::adopt(browsertest::RenderEngineView(picture.get(), 0, 0, 70, 640, 400));
    ImagePtr turned = ImagePtr::adopt(browsertest::RenderEngineView(picture.get(), 2, 0, 70, 640, 400));
    const double difference = browsertest::BlockDifference(*shown, *oracle, kBlock);
    const double turnedDifference = browsertest::BlockDifference(*shown, *turned, kBlock);
    std::printf("web page frame 640x400 in %s: difference %.2f (turned 2 degrees %.2f)\n", browser, difference,
                turnedDifference);
    EXPECT_GE(difference, 0.0);
    EXPECT_LT(difference, kTolerance);
    EXPECT_GT(turnedDifference, 2 * kTolerance);

    // The left band ("startAutoPan(-0.5,0,1)") turns the view to the left.
    const json turning = result["values"].value("turning", json());
    ASSERT_TRUE(turning.is_number()) << result.dump(1);
    EXPECT_LT(turning.get<double>(), -1.0);
    // The wheel zooms in until a picture pixel fills a screen pixel: 4096
    // pixels for 360 degrees across 640 pixels give 56.25 degrees.
    const json zoomed = result["values"].value("zoomedIn", json());
    ASSERT_TRUE(zoomed.is_number()) << result.dump(1);
    EXPECT_NEAR(zoomed.get<double>(), 360.0 * 640 / 4096, 0.01);

    // The QuickTime page: its title as its heading, and a link that the
    // server answers with the movie.
    const json page = result["values"].value("quickTime", json());
    ASSERT_TRUE(page.is_object()) << result.dump(1);
    EXPECT_EQ(page["heading"], "The hall");
    EXPECT_EQ(page["link"], site.Url("hall tour.mov"));
    const std::string fetched = browsertest::HttpGet(page["link"].get<std::string>());
    EXPECT_EQ(testkit::Bytes(fetched.begin(), fetched.end()), bytes);
}

}  // namespace

TEST_F(WebPageInBrowser, PagesInChromium) { ExpectPages(m_dir, browsertest::kChromium); }

TEST_F(WebPageInBrowser, PagesInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    ExpectPages(m_dir, browsertest::kFirefox);
}

// The page OK wrote, opened from the disk as a person double-clicks it, in
// a browser started plainly: the panorama shows on the screen at the
// applet's start view. The page lies at the screen's corner (kiosk mode),
// its panorama below the title heading, a little to the right of the body's
// margin.
void ExpectPageFromTheDisk(const testkit::TempDir& dir, const char* browser)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("import"));
    ImagePtr picture = MakePanorama(dir);
    ASSERT_TRUE(picture);
    CWebPageDlg applet((dir.path() / "pano" / "lake.jpg").c_str());
    const std::string page = WriteAppletPage(dir, applet);
    ASSERT_EQ(page, applet.m_htmlName);
    browsertest::ExpectPlainBrowserShows(browser, "file://" + page, picture.get(), 0, 0, 70,
                                         browsertest::ScreenBox{0, 0, 24, 160, 640, 400}, dir.path());
}

TEST_F(WebPageInBrowser, FromTheDiskInChromium) { ExpectPageFromTheDisk(m_dir, browsertest::kChromium); }

TEST_F(WebPageInBrowser, FromTheDiskInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    ExpectPageFromTheDisk(m_dir, browsertest::kFirefox);
}

namespace {

// The same pages from the disk when something about them is wrong, as a
// person meets it: each says what is wrong, in Chromium and Firefox started
// plainly, the page's text read as a person copies it.
//  - Without the panorama's copy "lake.jpg.js" the page names the missing
//    copy and why it needs it (the panorama itself is there).
//  - A panorama replaced by another of another size after publishing, or
//    re-cropped in its height or its width alone, is not shown from its
//    stale copy: the page says to publish again.
//  - With JavaScript off the applet page says that its viewer needs it
//    under its heading, and the QuickTime page has its heading and its link.
void ExpectPagesSayWhatIsWrong(const testkit::TempDir& dir, const char* browser)
{
    SKIP_WITHOUT_TESTDATA();
    ImagePtr picture = MakePanorama(dir);
    ASSERT_TRUE(picture);
    CWebPageDlg applet((dir.path() / "pano" / "lake.jpg").c_str());
    const std::string page = WriteAppletPage(dir, applet);
    ASSERT_EQ(page, applet.m_htmlName);
    const fs::path site = dir.path() / "site";
    ASSERT_TRUE(fs::exists(site / "lake.jpg.js"));

    {
        SCOPED_TRACE("the copy missing");
        fs::rename(site / "lake.jpg.js", dir.path() / "lake.jpg.js");
        json problems;
        const std::string text = browsertest::PlainBrowserText(
            browser, "file://" + page, {"Lake shore", "The copy \"lake.jpg.js\" of \"lake.jpg\" is missing"}, true,
            dir.path(), &problems);
        EXPECT_EQ(text.find("cannot be loaded"), std::string::npos) << text;
        EXPECT_NE(text.find("a page opened from the disk shows its files from these copies"), std::string::npos) << text;
        fs::rename(dir.path() / "lake.jpg.js", site / "lake.jpg.js");
    }
    // A panorama changed after publishing, on either side or both: the page
    // must not show its copy, the picture published. The screen is watched
    // for that picture at the applet's start view too, so that a page
    // showing it fails at once.
    const fs::path published = dir.path() / "published lake.jpg";
    fs::copy_file(site / "lake.jpg", published);
    const browsertest::PlainView stale{picture.get(), 0, 0, 70, {0, 0, 24, 160, 640, 400}};
    struct Change {
        const char* what;
        const char* convert;  // what the panorama went through
        const char* sizes;    // what the console says of it
    };
    const Change changes[] = {
        {"the panorama replaced by a smaller one", "-resize 2048x1024!", "is 2048 x 1024 pixels, its copy 4096 x 2048"},
        {"the panorama re-cropped in height only", "-crop 4096x1900+0+74 +repage",
         "is 4096 x 1900 pixels, its copy 4096 x 2048"},
        {"the panorama re-cropped in width only", "-crop 3800x2048+148+0 +repage",
         "is 3800 x 2048 pixels, its copy 4096 x 2048"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const testkit::CommandResult r = testkit::Run("convert '" + published.string() + "' " + change.convert + " '" +
                                                      (site / "lake.jpg").string() + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        json problems;
        browsertest::PlainBrowserText(browser, "file://" + page,
                                      {"\"lake.jpg\": the panorama changed after publishing: publish again."}, true,
                                      dir.path(), &problems, browsertest::kPlainStartMs, &stale);
        // The console says what differs.
        EXPECT_NE(problems.dump().find(change.sizes), std::string::npos) << problems.dump(1);
    }
    fs::copy_file(published, site / "lake.jpg", fs::copy_options::overwrite_existing);
    {
        SCOPED_TRACE("no scripts");
        browsertest::PlainBrowserText(browser, "file://" + page,
                                      {"Lake shore", "This panorama viewer needs JavaScript"}, false, dir.path());
        const std::string movie = (dir.path() / "pano" / "hall tour.mov").string();
        ASSERT_TRUE(testkit::WriteBytes(movie, testkit::Bytes(100, 7)));
        CWebPageDlg quickTime(movie.c_str());
        quickTime.m_htmlName = (site / "hall.htm").string();
        quickTime.m_title = "The hall";
        ASSERT_EQ(quickTime.MakeWebPage(true), quickTime.m_htmlName);
        browsertest::PlainBrowserText(browser, "file://" + quickTime.m_htmlName,
                                      {"The hall", "inside a page: open the movie with a QuickTime VR player"}, false,
                                      dir.path());
    }
}

}  // namespace

TEST_F(WebPageInBrowser, FromTheDiskSaysWhatIsWrongInChromium) { ExpectPagesSayWhatIsWrong(m_dir, browsertest::kChromium); }

TEST_F(WebPageInBrowser, FromTheDiskSaysWhatIsWrongInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    ExpectPagesSayWhatIsWrong(m_dir, browsertest::kFirefox);
}

namespace {

// The panorama the tilt test moves over (see MakeMarkedPartialPanorama):
// the Durlach market square from 75 degrees up to 56 down (131 degrees
// high) across 180 degrees, at 4096 pixels for the full circle, saved with
// its descriptor in "pano". `sphere`, for the oracle: the picture where the
// page's numbers place it in a whole sphere, white around it.
struct PartialPanorama {
    std::string file;
    ImagePtr sphere;
};

PartialPanorama MakePartialPanorama(const testkit::TempDir& dir)
{
    constexpr int kEquator = 4096, kWidth = 2048, kHeight = 1490, kColumn = 1536, kRow = 171;
    PartialPanorama p;
    const std::string marked = dir.file("durlach marked.jpg");
    EXPECT_TRUE(browsertest::MakeMarkedPartialPanorama(kEquator, kWidth, kHeight, kColumn, kRow, marked));
    p.file = (dir.path() / "pano" / "durlach.jpg").string();
    EXPECT_TRUE(testkit::WriteBytes(
        p.file,
        testkit::WithJpegComment(testkit::ReadBytes(marked), testkit::PanoramaDescriptor(kEquator, kColumn, kRow, 0))));
    AppletGeometry g;
    EXPECT_EQ(CWebPageDlg::ComputeAppletGeometry(kWidth, kHeight, kEquator, kRow, g), CWebPageDlg::kGeometryOk);
    // The page puts the picture's top row (pheight / 2 - y) rows above the
    // horizon, its first column at x.
    const long top = std::lround(kEquator / 4.0 - g.pheight / 2.0 + g.y);
    const std::string sphere = dir.file("durlach sphere.jpg");
    const testkit::CommandResult place =
        testkit::Run("convert -size 4096x2048 xc:white '" + marked + "' -geometry +" + std::to_string(g.x) + "+" +
                     std::to_string(top) + " -composite -quality 98 '" + sphere + "' 2>&1");
    EXPECT_EQ(place.status, 0) << place.output;
    Image* raw = nullptr;
    EXPECT_EQ(viewengine::LoadImageWMapBaseEx(sphere.c_str(), &raw, nullptr, true, false), viewengine::kReadPlain);
    p.sphere = ImagePtr::adopt(raw);
    return p;
}

// The page OK wrote for that panorama (480 x 480, at 50 degrees), opened as
// a visitor opens it in a browser started plainly, the view moved with the
// mouse as a visitor moves it: dragged far past the top and right, far past
// the bottom and left, zoomed out with the wheel as far as it goes and
// dragged past the top, then past the right side. At every stop no pixel of
// the page's background shows in the viewer, and the view has gone as far
// as the picture lets it: its edge shows the picture's edge mark where it
// meets it (the top and a side at once where the view's corner meets the
// side; zoomed out, the view's height is the picture's).
void ExpectTiltKeepsToThePicture(const testkit::TempDir& dir, const char* browser, bool served)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("import"));
    const PartialPanorama panorama = MakePartialPanorama(dir);
    ASSERT_TRUE(panorama.sphere);
    CWebPageDlg applet(panorama.file.c_str());
    fs::create_directories(dir.path() / "site");
    applet.m_width = 480;
    applet.m_height = 480;
    applet.m_fov = 50.0f;
    applet.m_speed = 0;
    applet.m_title = "Market square";
    applet.m_htmlName = (dir.path() / "site" / "square.htm").string();
    ASSERT_EQ(applet.MakeWebPage(true), applet.m_htmlName);
    FolderServer site;
    ASSERT_TRUE(site.Start((dir.path() / "site").string(), applet.PreviewFiles(applet.m_htmlName)));
    const std::string url = served ? site.Url("square.htm") : "file://" + applet.m_htmlName;

    using browsertest::PointerMove;
    const PointerMove shot{0, 0, 1, 0, true};
    struct Stop {
        const char* what;
        std::vector<PointerMove> moves;
        std::vector<browsertest::EdgeMark> marks;
    };
    using browsertest::EdgeMark;
    const std::vector<Stop> stops = {
        {"dragged past the top and right", {{-240, 240, 3}}, {EdgeMark::kTop, EdgeMark::kTopRight}},
        {"dragged past the bottom and left", {{240, -240, 4}}, {EdgeMark::kBottom, EdgeMark::kBottomLeft}},
        {"zoomed out, dragged past the top", {{0, 0, 1, 40}, {0, 240, 3}}, {EdgeMark::kTop, EdgeMark::kBottom}},
        {"zoomed out, dragged past the right",
         {{-240, 0, 3}},
         {EdgeMark::kTop, EdgeMark::kBottom, EdgeMark::kTopRight}},
    };
    std::vector<PointerMove> moves;
    for (const Stop& stop : stops) {
        moves.insert(moves.end(), stop.moves.begin(), stop.moves.end());
        moves.push_back(shot);
    }
    const std::vector<ImagePtr> shots = browsertest::PlainBrowserMoves(
        browser, url, browsertest::PlainView{panorama.sphere.get(), 0, 0, 50, {0, 0, 24, 160, 480, 480}}, moves,
        dir.path());
    ASSERT_EQ(shots.size(), stops.size());
    for (size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE(stops[i].what);
        std::printf("%s, %s:", browser, stops[i].what);
        browsertest::ExpectKeepsToMarkedPanorama(*shots[i], 255, stops[i].marks);
    }
}

}  // namespace

TEST_F(WebPageInBrowser, TiltKeepsToAPartialPanoramaInChromium)
{
    ExpectTiltKeepsToThePicture(m_dir, browsertest::kChromium, true);
}

TEST_F(WebPageInBrowser, TiltKeepsToAPartialPanoramaFromTheDiskInFirefox)
{
    ASSERT_TRUE(browsertest::RequireBrowser(browsertest::kFirefox));
    ExpectTiltKeepsToThePicture(m_dir, browsertest::kFirefox, false);
}

namespace {

// The page OK wrote, in Chromium on a machine without a graphics card: it
// offers no WebGL (started with --disable-webgl: the headless Chromium here
// has SwiftShader's otherwise), or offers it and then refuses it to
// Pannellum as it draws. Either way the page shows the panorama flat: the
// picture at the applet's scale of 70 degrees across, from the start view
// on, under a line that says why the view does not turn and how to look
// around (all of it, on two lines where the page is narrow), and a
// visitor's drag and wheel scroll it to other parts of the picture. With
// WebGL the same page shows Pannellum's view, which the drag turns.
struct WebGLCase {
    const char* what;
    bool webgl;              // the browser offers WebGL
    bool served;             // on 127.0.0.1, else from the disk
    const char* initScript;  // run in the page before its own scripts
    bool flat;               // the page must show the picture flat
    bool narrow;             // the page at the dialog's own size, 400 x 300, from the disk
};

// Refuses the kind of WebGL context Pannellum asks for, as a driver that
// fails to draw does: the page's own test for WebGL still finds it.
constexpr const char* kRefusePannellumsContext =
    "const get = HTMLCanvasElement.prototype.getContext;"
    "HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {"
    " return kind === 'experimental-webgl' ? null : get.call(this, kind, ...rest); };";

constexpr const char* kFlatNote = "This browser has no WebGL: the panorama is shown flat; scroll to look around.";

// True once the flat picture's scroll position stayed alike over ten frames
// in a row (a wheel may scroll smoothly); false after 1200 frames.
constexpr const char* kScrollRested =
    "new Promise((done) => { const box = document.querySelector('.qv-flat-scroll'); let last = '', alike = 0,"
    " frames = 0; const look = () => { const v = box.scrollLeft + ' ' + box.scrollTop;"
    " alike = v === last ? alike + 1 : 0; last = v;"
    " if (alike >= 10 || ++frames > 1200) done(alike >= 10); else requestAnimationFrame(look); };"
    " requestAnimationFrame(look); })";

// The page at `page` (served by `site` too) in the browser of case `c`.
void ExpectPageWithoutWebGL(const testkit::TempDir& dir, const std::string& page, const FolderServer& site,
                            const WebGLCase& c)
{
    SCOPED_TRACE(c.what);
    const std::string facts = browsertest::FlatViewFacts(".qp-panorama", "QuorvanePanoramas[0].controller");
    const std::string yaw = "QuorvanePanoramas[0].controller.yaw()";
    const fs::path startShot = dir.path() / "start.ppm", movedShot = dir.path() / "moved.ppm";
    json steps = json::array({
        {{"wait", "window.QuorvanePanoramas && QuorvanePanoramas.length === 1 && QuorvanePanoramas[0].ready"}},
        {{"eval", facts}, {"as", "start"}},
        {{"eval", "QuorvanePanoramas[0].errors"}, {"as", "errors"}},
    });
    if (c.flat) {
        for (const json& step : json::array({
                 {{"screenshot", startShot.string()}},
                 // The picture follows the mouse: 200 pixels to the left
                 // and 120 up show what lies right of and below the start.
                 {{"drag", ".qv-flat-scroll"}, {"dx", -200}, {"dy", -120}},
                 {{"eval", kScrollRested}, {"as", "draggedRested"}},
                 {{"eval", facts}, {"as", "dragged"}},
                 {{"screenshot", movedShot.string()}},
                 // The wheel scrolls it further down.
                 {{"wheel", ".qv-flat-scroll"}, {"dy", 100}, {"times", 2}},
                 {{"eval", kScrollRested}, {"as", "wheeledRested"}},
                 {{"eval", facts}, {"as", "wheeled"}},
                 // The right edge band turns the view right, as with WebGL.
                 {{"eval", yaw}, {"as", "beforeBand"}},
                 {{"click", ".qv-edge >> nth=1"}},
                 {{"sleepFrames", 30}},
                 {{"eval", yaw}, {"as", "afterBand"}},
             }))
            steps.push_back(step);
    } else {
        for (const json& step : json::array({
                 {{"eval", yaw}, {"as", "beforeDrag"}},
                 {{"drag", ".qp-panorama .pnlm-container"}, {"dx", -200}, {"dy", 0}},
                 {{"sleepFrames", 60}},
                 {{"eval", yaw}, {"as", "afterDrag"}},
             }))
            steps.push_back(step);
    }
    json plan = {
        {"url", c.served ? site.Url("lake.htm") : "file://" + page},
        {"webgl", c.webgl},
        {"viewport", {900, 700}},
        {"steps", steps},
    };
    if (c.initScript) plan["initScript"] = c.initScript;
    const json result = browsertest::RunPlan(plan, dir.path());
    ASSERT_TRUE(result.contains("values")) << result.dump(1);
    EXPECT_TRUE(result["failedStep"].is_null()) << result["failedStep"];
    EXPECT_EQ(result["problems"], json::array()) << result["problems"].dump(1);
    const json& v = result["values"];
    const json start = v.value("start", json());
    ASSERT_TRUE(start.is_object()) << result.dump(1);
    EXPECT_EQ(v["errors"], json::array());
    EXPECT_EQ(start["flat"], c.flat);
    EXPECT_EQ(start["pannellum"], !c.flat);
    if (!c.flat) {
        EXPECT_EQ(start["note"], "");
        ASSERT_TRUE(v.contains("afterDrag")) << result.dump(1);
        EXPECT_GT(v["afterDrag"].get<double>() - v["beforeDrag"].get<double>(), 5.0)
            << "the drag did not turn the view";
        return;
    }
    // All of it over the picture: one line of 16 pixels where the page is
    // wide enough, at most two where it is narrow.
    EXPECT_EQ(start["note"], kFlatNote);
    EXPECT_EQ(start["noteWhole"], true) << "the note is cut: " << start.dump();
    EXPECT_GT(start["noteHeight"].get<int>(), 8);
    EXPECT_LT(start["noteHeight"].get<int>(), c.narrow ? 40 : 24);
    // 70 degrees across the box: 360 degrees of the whole-sphere picture
    // are 360 / 70 box widths, its height half that; the start view at its
    // middle.
    const int boxWidth = start["box"][2].get<int>(), boxHeight = start["box"][3].get<int>();
    const int pictureWidth = start["picture"][0].get<int>(), pictureHeight = start["picture"][1].get<int>();
    EXPECT_NEAR(pictureWidth, 360.0 * boxWidth / 70, 1.0);
    EXPECT_NEAR(pictureHeight, pictureWidth / 2.0, 1.0);
    EXPECT_NEAR(start["at"][0].get<double>(), (pictureWidth - boxWidth) / 2.0, 1.0);
    EXPECT_NEAR(start["at"][1].get<double>(), (pictureHeight - boxHeight) / 2.0, 1.0);
    const std::string scaled = dir.file("lake.jpg");
    ImagePtr shownStart = browsertest::ExpectFlatViewShows(startShot, start, scaled, dir.path());

    const json dragged = v.value("dragged", json());
    ASSERT_TRUE(dragged.is_object()) << result.dump(1);
    EXPECT_EQ(v["draggedRested"], true);
    EXPECT_NEAR(dragged["at"][0].get<double>(), start["at"][0].get<double>() + 200, 1.0);
    EXPECT_NEAR(dragged["at"][1].get<double>(), start["at"][1].get<double>() + 120, 1.0);
    ImagePtr shownMoved = browsertest::ExpectFlatViewShows(movedShot, dragged, scaled, dir.path());
    if (shownStart && shownMoved) {
        // Other pixels of the picture than at the start.
        const double change = browsertest::BlockDifference(
            *shownMoved, *browsertest::ImagePart(*shownStart, 0, 0, boxWidth, boxHeight, true), 8);
        std::printf("%s: the drag changed the box by %.2f\n", c.what, change);
        EXPECT_GT(change, 12.0);
    }
    const json wheeled = v.value("wheeled", json());
    ASSERT_TRUE(wheeled.is_object()) << result.dump(1);
    EXPECT_EQ(v["wheeledRested"], true);
    EXPECT_EQ(wheeled["at"][0], dragged["at"][0]);
    EXPECT_GT(wheeled["at"][1].get<double>(), dragged["at"][1].get<double>() + 50);
    ASSERT_TRUE(v.contains("afterBand")) << result.dump(1);
    EXPECT_GT(v["afterBand"].get<double>() - v["beforeBand"].get<double>(), 1.0) << "the band did not turn the view";
}

}  // namespace

TEST_F(WebPageInBrowser, WithoutWebGLShowsThePanoramaFlatInChromium)
{
    SKIP_WITHOUT_TESTDATA();
    ImagePtr picture = MakePanorama(m_dir);
    ASSERT_TRUE(picture);
    CWebPageDlg applet((m_dir.path() / "pano" / "lake.jpg").c_str());
    const std::string page = WriteAppletPage(m_dir, applet);
    ASSERT_EQ(page, applet.m_htmlName);
    FolderServer site;
    ASSERT_TRUE(site.Start((m_dir.path() / "site").string(), applet.PreviewFiles(page)));
    CWebPageDlg defaultSize((m_dir.path() / "pano" / "lake.jpg").c_str());
    const std::string narrowPage =
        WriteAppletPage(m_dir, defaultSize, "narrow", defaultSize.m_width, defaultSize.m_height);
    ASSERT_EQ(narrowPage, defaultSize.m_htmlName);
    ASSERT_EQ(defaultSize.m_width, 400);
    ASSERT_EQ(defaultSize.m_height, 300);
    const WebGLCase cases[] = {
        {"with WebGL", true, true, nullptr, false, false},
        {"without WebGL", false, true, nullptr, true, false},
        {"without WebGL, from the disk", false, false, nullptr, true, false},
        {"WebGL refused to Pannellum", true, true, kRefusePannellumsContext, true, false},
        {"without WebGL, 400 x 300 from the disk", false, false, nullptr, true, true},
    };
    for (const WebGLCase& c : cases) ExpectPageWithoutWebGL(m_dir, c.narrow ? narrowPage : page, site, c);
}
