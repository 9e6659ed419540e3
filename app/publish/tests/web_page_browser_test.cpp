// The panoramic web page in a browser. The dialog writes the Java viewer's
// page for a panorama made from a shared equirectangular, with the support
// files and the browser runtime beside it as the program folder ships them;
// the folder server serves it on 127.0.0.1 and headless Chromium opens it.
// The page script must put the panorama in the applet block's place, at its
// size, showing what our own C++ view engine renders at the applet's view
// (an oracle independent of the browser); the edge band must set the view
// turning; and the page must log no script error and request nothing that
// is missing.
#include "app/publish/web_page_dlg.h"

#include "platform/httpserver/folder_server.h"
#include "platform/utilkit/log_base.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "platform/win/tests/win_test_fixture.h"
#include "testkit/testkit.h"
#include "viewer/engine/panorama_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace

TEST_F(WebPageInBrowser, AppletBlockShowsThePanoramaInItsPlace)
{
    SKIP_WITHOUT_TESTDATA();
    // The panorama: a shared equirectangular at 2048 x 1024 with its
    // descriptor, as the stitcher saves one.
    const std::string scaled = m_dir.file("lake.jpg");
    const testkit::CommandResult r = testkit::Run("convert '" + testkit::TestData("pannellum/examplepano.jpg").string() +
                                                  "' -resize 2048x1024! -quality 95 '" + scaled + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string panorama = (m_dir.path() / "pano" / "lake.jpg").string();
    ASSERT_TRUE(testkit::WriteBytes(panorama, testkit::WithJpegComment(testkit::ReadBytes(scaled),
                                                                       testkit::PanoramaDescriptor(2048, 0, 0, 0))));
    Image* raw = nullptr;
    ASSERT_EQ(viewengine::LoadImageWMapBaseEx(scaled.c_str(), &raw, nullptr, true, false), viewengine::kReadPlain);
    ImagePtr picture = ImagePtr::adopt(raw);

    CWebPageDlg dlg(panorama.c_str());
    dlg.m_width = 640;
    dlg.m_height = 400;
    dlg.m_fov = 70.0f;
    dlg.m_speed = 0;
    dlg.m_title = "Lake shore";
    ASSERT_EQ(dlg.MakeWebPage(true), (m_dir.path() / "pano" / "lake.htm").string());

    FolderServer server;
    ASSERT_TRUE(server.Start((m_dir.path() / "pano").string()));
    const std::string facts =
        "(() => { const p = QuorvanePanoramas[0], c = p.controller, box = p.box.getBoundingClientRect();"
        " return {applets: document.getElementsByTagName('applet').length, heading:"
        " document.getElementById('qp-title').textContent, width: box.width, height: box.height,"
        " canvas: [p.box.querySelector('canvas').width, p.box.querySelector('canvas').height],"
        " yaw: c.yaw(), pitch: c.pitch(), hfov: c.hfov(), edges: p.box.querySelectorAll('.qv-edge').length,"
        " errors: p.errors}; })()";
    const std::string frame = (m_dir.path() / "page.ppm").string();
    const json plan = {
        {"url", server.Url("lake.htm")},
        {"viewport", {900, 700}},
        {"steps",
         json::array({
             {{"wait", "window.QuorvanePanoramas && QuorvanePanoramas.length === 1 && QuorvanePanoramas[0].ready"}},
             {{"eval", facts}, {"as", "start"}},
             {{"frame", "QuorvanePanoramas[0].controller.snapshot()"}, {"file", frame}},
             {{"click", ".qv-edge >> nth=0"}},
             {{"sleepFrames", 30}},
             {{"eval", "QuorvanePanoramas[0].controller.yaw()"}, {"as", "turning"}},
         })},
    };
    const json result = browsertest::RunPlan(plan, m_dir.path());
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
    std::printf("web page frame 640x400: difference %.2f (turned 2 degrees %.2f)\n", difference, turnedDifference);
    EXPECT_GE(difference, 0.0);
    EXPECT_LT(difference, kTolerance);
    EXPECT_GT(turnedDifference, 2 * kTolerance);

    // The left band ("startAutoPan(-0.5,0,1)") turns the view to the left.
    const json turning = result["values"].value("turning", json());
    ASSERT_TRUE(turning.is_number()) << result.dump(1);
    EXPECT_LT(turning.get<double>(), -1.0);
}
