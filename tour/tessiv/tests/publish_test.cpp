// The tour publisher: name rules, template processing, and whole publishes
// for both viewers into a temporary folder with the shipped templates. The
// published tree is compared with a golden listing; xmllint checks the
// Flash parameter file, ImageMagick's identify decodes the thumbnails and
// the published pictures the parameters describe, and headless Chromium
// loads the starter pages and shows the globals they set.
#include "tour/tessiv/publish.h"

#include "platform/win/services/dynamic_library.h"
#include "core/logger.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "testkit/planted_pipe.h"
#include "testkit/testkit.h"
#include "tour/tessiv/file_utils.h"
#include "tour/tessiv/tests/prompts.h"
#include "tour/tessiv/tour_images.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/tour_sound.h"
#include "tour/tessiv/vista.h"
#include "worldmap/codec_binding.h"

#include <gtest/gtest.h>


#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ImagePtr = RefPtr<Image>;

// Creates any missing parent folders first, so a test can plant a file deep in a tree that does
// not exist yet, such as "pub/data_F/old.jpg". The stream is a temporary, so it is flushed and
// closed at the end of the statement, before any later read of the file.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // Binary mode keeps each "\n" exactly as written, so template output can be compared byte for
    // byte with the expected strings.
    std::ofstream(path, std::ios::binary) << text;
}

using testkit::ReadText;

// Runs a template through ProcessTemplate with one block per marker pair,
// each writing "<n>\n".
std::string Process(const std::string& input, std::vector<TemplateBlock> blocks)
{
    // Each call gets its own temporary folder. For example,
    // "a\n#tour_params\nold\n#tour_params_end\nb\n" with a block writing "P\n" comes back as
    // "a\nP\nb\n".
    testkit::TempDir dir;
    const fs::path in = dir.path() / "in.htm";
    const fs::path out = dir.path() / "out.htm";
    WriteText(in, input);
    FILE* i = std::fopen(in.c_str(), "r");
    FILE* o = std::fopen(out.c_str(), "w");
    // EXPECT rather than ASSERT, so the files are still closed and the partial output is still
    // returned for comparison.
    EXPECT_TRUE(ProcessTemplate(i, o, blocks));
    std::fclose(i);
    // The output must be closed before ReadText, or text still buffered in the FILE would be
    // missing from what is read back.
    std::fclose(o);
    return ReadText(out);
}

// The two counts are how many leading characters of a line are compared with the start and end
// markers. The text is copied into a std::string held by the lambda, so the writer stays valid
// after the caller's char pointer goes away.
TemplateBlock Block(const char* start, size_t startCompare, const char* end, size_t endCompare, const char* text)
{
    const std::string t = text;
    // fputs returns a non-negative value on success and EOF on error, so ">= 0" turns that into
    // the success flag a block writer must return.
    return {start, startCompare, end, endCompare, [t](FILE* out) { return std::fputs(t.c_str(), out) >= 0; }};
}

}  // namespace

// The data folder is "data_" plus the page name up to its first dot: "a.b.htm" gives "data_a".
// When nothing is left before the dot, or there is no dot at all, it falls back to "data_F" under
// Flash or "data_J" under Java.
TEST(PublishNames, DataFolderAndPublishedNames)
{
    struct Case {
        const char* page;
        bool flash;
        const char* folder;
    };
    const Case cases[] = {
        {"tour.htm", true, "data_tour"},   {"tour.htm", false, "data_tour"}, {"a.b.htm", true, "data_a"},
        {".htm", true, "data_F"},          {".htm", false, "data_J"},        {"tour", true, "data_F"},
        {"tour", false, "data_J"},         {"t.htm", false, "data_t"},
    };
    // Streaming the page name into the failure message shows which case broke.
    for (const Case& c : cases) EXPECT_EQ(DataFolderName(c.page, c.flash), c.folder) << c.page;

    // Only publishFolder and dataFolder are set. PublishedDataName keeps the last path component
    // under either separator and turns blanks into underscores. PublishedDataUrl prefixes "./",
    // the data folder and "/".
    PublishSettings s;
    s.publishFolder = "c:\\tours";
    s.dataFolder = "data_tour";
    EXPECT_EQ(PublishedDataName(s, "c:\\pics\\my hall 2.jpg"), "my_hall_2.jpg");
    EXPECT_EQ(PublishedDataName(s, "/pics/a b/c d.wav"), "c_d.wav");
    EXPECT_EQ(PublishedDataUrl(s, "c:\\pics\\my hall.jpg"), "./data_tour/my_hall.jpg");
}

// Files of one name from different folders get distinct names in the data
// folder, and every writer uses the chosen name.
TEST(PublishNames, CollidingNamesAreMadeUnique)
{
    TourProject project(4);
    // A small thumbnail is enough here, because only the names are checked.
    ImagePtr thumb = ImagePtr::adopt(new Image(32, 16, 3));
    // A negative result from AddVista marks a failure, so a failed vista stops the test before the
    // names are checked.
    ASSERT_GE(project.AddVista(thumb.get(), "/p/one/a b.jpg", 2, 800, 400, 800, 0, 0), 0);
    ASSERT_GE(project.AddVista(thumb.get(), "/p/two/a b.jpg", 2, 800, 400, 800, 0, 0), 0);
    project.SetBgSound("/s/one/a b.wav");
    project.SetVistaSound(project.GetVista(0), "/s/two/a b.wav");
    project.SetVistaSound(project.GetVista(1), "/s/three/A_B.mp3");

    PublishSettings s;
    s.project = &project;
    s.flashViewer = false;
    // The names are chosen in one pass over the project before they are queried. The second file
    // of the same cleaned name gets "_2" before its extension. Images and sounds with different
    // extensions do not collide, so "A_B.mp3" keeps its name under Java.
    ChooseDataNames(s);
    EXPECT_EQ(PublishedDataName(s, "/p/one/a b.jpg"), "a_b.jpg");
    EXPECT_EQ(PublishedDataName(s, "/p/two/a b.jpg"), "a_b_2.jpg");
    EXPECT_EQ(PublishedDataName(s, "/s/one/a b.wav"), "a_b.wav");
    EXPECT_EQ(PublishedDataName(s, "/s/two/a b.wav"), "a_b_2.wav");
    EXPECT_EQ(PublishedDataName(s, "/s/three/A_B.mp3"), "A_B.mp3");

    // Under Flash the WAV sounds become "a_b.mp3" and "a_b_2.mp3": the MP3
    // of that name (in any case) moves on to the next free number.
    s.flashViewer = true;
    // Running ChooseDataNames again after switching viewers gives a new choice. The WAV queries
    // still report ".wav" names, yet the MP3 is numbered 3, because "a_b.mp3" and "a_b_2.mp3"
    // count as taken regardless of case.
    ChooseDataNames(s);
    EXPECT_EQ(PublishedDataName(s, "/s/one/a b.wav"), "a_b.wav");
    EXPECT_EQ(PublishedDataName(s, "/s/two/a b.wav"), "a_b_2.wav");
    EXPECT_EQ(PublishedDataName(s, "/s/three/A_B.mp3"), "A_B_3.mp3");
}

// The cases refuse either separator, a drive colon, a bare "..", the empty name, and even ".."
// inside a name such as "a..b.htm".
TEST(PublishNames, PageNamesWithFoldersAreRefused)
{
    const struct {
        const char* name;
        bool safe;
    } cases[] = {{"tour.htm", true}, {"my tour.html", true}, {"x/y.htm", false}, {"..\\t.htm", false},
                 {"..", false},      {"c:t.htm", false},     {"", false},        {"a..b.htm", false}};
    for (const auto& c : cases) EXPECT_EQ(IsSafePageName(c.name), c.safe) << c.name;

    // Refused before anything is deleted: the previous tour's data folder
    // and a file beside the publish folder stay.
    testkit::TempDir dir;
    const fs::path publish = dir.path() / "pub";
    // A previous tour's data folder under the publish folder: a publish that went ahead would
    // clear or replace it.
    WriteText(publish / "data_F" / "old.jpg", "old");
    // This file sits one level above the publish folder, exactly where "../t.htm" and "..\t.htm"
    // would point.
    WriteText(dir.path() / "t.htm", "victim");
    TourProject project(1);
    for (const char* name : {"..\\t.htm", "../t.htm", "x/y.htm", ".."}) {
        PublishSettings s;
        s.project = &project;
        s.publishFolder = publish.string();
        s.pageName = name;
        s.programFolder = dir.path().string();
        // Chooses the Flash viewer's files, so the refusal is tested with a fully prepared record.
        SetViewerFiles(s, true);
        std::vector<int> progress;
        LogCapture log;
        // A fresh Prompts for each name. The one scripted message box is answered IDOK, and the
        // destructor at the end of each iteration fails the test if that box was never shown.
        Prompts prompts;
        prompts.get().ExpectMessageBox(std::string("The tour page name may not hold a folder:\n") + name, IDOK);
        // The progress callback must never fire: the name is refused before the first step, which
        // would report 10.
        EXPECT_FALSE(RunPublish(s, [&](int p) { progress.push_back(p); })) << name;
        EXPECT_TRUE(progress.empty()) << name;
        // Exactly one error is logged for each refused name, and it comes from RunPublish.
        EXPECT_EQ(log.errorCount(), 1) << name;
        EXPECT_TRUE(log.contains("ERROR RunPublish")) << name;
    }
    // These are checked after every refused name has run, so no attempt touched either file.
    EXPECT_EQ(ReadText(publish / "data_F" / "old.jpg"), "old");
    EXPECT_EQ(ReadText(dir.path() / "t.htm"), "victim");
}

TEST(PublishTemplates, MarkerRules)
{
    // Both compare lengths equal the full marker lengths, 12 for "#tour_params" and 16 for
    // "#tour_params_end". The end marker also begins with the start marker's 12 characters.
    const auto tour = [] { return Block("#tour_params", 12, "#tour_params_end", 16, "P\n"); };
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The cases show these rules. A marker counts only at the start of a line. The lines between
    // the markers are replaced by the writer's text. A start with no end drops the rest of the
    // file. Each block is used once, so a later start line is copied. An end line outside a block
    // is dropped without output.
    const Case cases[] = {
        {"no marker: copied whole", "a\nb\n#other\n", "a\nb\n#other\n"},
        {"block replaced", "a\n#tour_params\nold\n#tour_params_end\nb\n", "a\nP\nb\n"},
        {"start without end loses the rest", "a\n#tour_params\nb\nc\n", "a\nP\n"},
        {"second start copied", "#tour_params\n#tour_params_end\n#tour_params x\nz\n", "P\n#tour_params x\nz\n"},
        {"marker must begin the line", " #tour_params\na\n", " #tour_params\na\n"},
        {"an end line is never a start", "a\n#tour_params_end\nb\n", "a\nb\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Process(c.input, {tour()}), c.expected) << c.name;

    // The page-style markers are compared on 17 and 21 characters only.
    const std::string page = "<s>\n#tour_params\n#tour_params_end\n#page_style_paramX\nq\n#page_style_params_enX\n</s>\n";
    // Both blocks are handled in one pass, in the order their markers appear.
    EXPECT_EQ(Process(page, {tour(), Block("#page_style_params", 17, "#page_style_params_end", 21, "S\n")}),
              "<s>\nP\nS\n</s>\n");

    // A writer that fails stops the output there.
    testkit::TempDir dir;
    // "a\n" is copied before the start marker is reached. The failing writer then ends the run, so
    // nothing after it, not even "c\n", is written.
    WriteText(dir.path() / "in", "a\n#tour_params\nb\n#tour_params_end\nc\n");
    FILE* i = std::fopen((dir.path() / "in").c_str(), "r");
    FILE* o = std::fopen((dir.path() / "out").c_str(), "w");
    // A writer that ignores its FILE and reports failure.
    std::vector<TemplateBlock> failing = {{"#tour_params", 12, "#tour_params_end", 16, [](FILE*) { return false; }}};
    EXPECT_FALSE(ProcessTemplate(i, o, failing));
    std::fclose(i);
    std::fclose(o);
    EXPECT_EQ(ReadText(dir.path() / "out"), "a\n");
}

TEST(PublishTemplates, StarterParameters)
{
    PublishSettings s;
    s.pageName = "tour.htm";
    s.dataFolder = "data_tour";
    s.tourPageWidth = 640;
    s.tourPageHeight = 480;
    s.flashViewer = true;
    // Each page dimension grows by 6 in the starter parameters: 640 becomes 646 and 480 becomes
    // 486.
    EXPECT_EQ(StarterParams(s), "var g_tourPageName = \"tour.htm\";\nvar g_tourPageWd = 646;\nvar g_tourPageHt = 486;\n"
                                "var g_tourFileFolderName = \"data_tour\";\n");
    s.flashViewer = false;
    // The Java form adds one more line, naming the media folder.
    EXPECT_EQ(StarterParams(s), "var g_tourPageName = \"tour.htm\";\nvar g_tourPageWd = 646;\nvar g_tourPageHt = 486;\n"
                                "var g_tourFileFolderName = \"data_tour\";\n"
                                "var g_mediaFolderName = \"QuorvaneTour_media_porcelain\";\n");
}

TEST(PublishMediaRules, HotSpotZoomFitsTheViewer)
{
    struct Case {
        float zoom;
        int width, height, boxWidth, boxHeight;
        float expected;
    };
    // The zoomed box is compared with the viewer box. In the third case, width 100×3=300 fits
    // 1000, but height 200×3=600 is twice 300, so the zoom of 3 halves to 1.5.
    const Case cases[] = {
        {2.0f, 400, 100, 400, 400, 1.0f},   // twice the viewer width: half the zoom
        {1.0f, 100, 100, 400, 400, 1.0f},   // fits: unchanged
        {3.0f, 100, 200, 1000, 300, 1.5f},  // the height decides
        {1.0f, 0, 100, 400, 400, 1.0f},     // an empty box is left alone
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FitHotSpotZoom(c.zoom, c.width, c.height, c.boxWidth, c.boxHeight), c.expected);
    // Quality indices 0, 1 and 2 map to the rates 128, 80 and 40, the same rates the sound
    // conversion test expects in the converter's arguments.
    EXPECT_EQ(SoundBitRate(0), 128);
    EXPECT_EQ(SoundBitRate(1), 80);
    EXPECT_EQ(SoundBitRate(2), 40);
}

// ---- Whole publishes ------------------------------------------------------------------------------

namespace {

// The template folder comes from a build-time definition. Tests only read it; they change copies.
const fs::path kTemplates = FENDRAKE_TOUR_TEMPLATES;  // the shipped "WebLinksTm"

class WholePublish : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool stops the
        // test here rather than partway through.
        ASSERT_TRUE(testkit::RequireTool("identify"));
        ASSERT_TRUE(testkit::RequireTool("xmllint"));
        // Paired with the same call and SetDllDirectoryA(nullptr) in TearDown. Passing null
        // restores Windows' default DLL search order, so the changed search folder does not
        // outlive the test.
        ReleaseIOModule();
        SetDllDirectoryA(fs::path(FENDRAKE_JPEGKIT_LIBRARY).parent_path().c_str());
        // The program folder: a copy of the shipped templates that a test
        // may break.
        fs::create_directories(m_dir.path() / "program");
        // Tests delete template files from this copy to make steps fail; the shipped templates
        // stay whole.
        fs::copy(kTemplates, m_dir.path() / "program" / "WebLinksTm", fs::copy_options::recursive);

        // A panorama with its descriptor, a thumbnail and a sound.
        m_panorama = (m_dir.path() / "pics" / "great hall.jpg").string();
        fs::create_directories(m_dir.path() / "pics");
        ImagePtr picture = ImagePtr::adopt(new Image(800, 400, 3));
        // A gradient rather than a flat colour: red x/4 runs 0..199 and green y/2 runs 0..199, so
        // each tile holds distinct content.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 800; ++x) {
                // Rows are addressed through GetRowByte, not 3×800, because rows may be padded.
                uint8_t* p = picture->GetData() + static_cast<size_t>(y) * picture->GetRowByte() + 3 * x;
                p[0] = static_cast<uint8_t>(x / 4);
                p[1] = static_cast<uint8_t>(y / 2);
                p[2] = 128;
            }
        WMapRecord descriptor;
        // The descriptor's equatorWidth of 800 matches the picture width and the width given to
        // AddVista in Fill. mapType 2 matches AddVista's third argument.
        descriptor.equatorWidth = 800;
        descriptor.mapType = 2;
        // SaveTourImage reports success as 0.
        ASSERT_EQ(SaveTourImage(picture.get(), m_panorama.c_str(), &descriptor, 0), 0);
        m_thumbnail = ImagePtr::adopt(new Image(96, 48, 3));
        // The thumbnail size is what identify must report after publishing: "JPEG 96x48".
        m_thumbnail->Fill(90);
        m_sound = (m_dir.path() / "pics" / "wind.mp3").string();
        // Only a few bytes starting with an ID3 tag. The tests check that the sound arrives as
        // wind.mp3, not what it plays.
        WriteText(m_sound, "ID3 sound");
    }
    void TearDown() override
    {
        ReleaseIOModule();
        SetDllDirectoryA(nullptr);
    }

    // A filled record as the dialog's Publish fills it.
    PublishSettings Settings(TourProject& project, bool flash)
    {
        // Settings reads project.HasBgSound(), so Fill must run before Settings for the background
        // sound to be published.
        PublishSettings s;
        s.tourTitle = "Hall";
        // "tour.htm" gives the data folder "data_tour" that every listing expects.
        s.pageName = "tour.htm";
        s.publishFolder = (m_dir.path() / "out").string();
        s.pageWidth = 600;
        s.pageHeight = 400;
        s.fieldOfView = 60;
        s.spinSpeed = 6;
        s.quality = 1;
        s.programFolder = (m_dir.path() / "program").string();
        s.project = &project;
        s.backgroundSound = project.HasBgSound();
        SetViewerFiles(s, flash);
        return s;
    }

    void Fill(TourProject& project)
    {
        // The arguments match the descriptor saved in SetUp: map type 2 and an 800×400 picture.
        ASSERT_GE(project.AddVista(m_thumbnail.get(), m_panorama.c_str(), 2, 800, 400, 800, 0, 0), 0);
        project.SetBgSound(m_sound.c_str());
        // The layout is computed after the vista and the sound are added, so it reflects both.
        project.ComputeLayout();
    }

    std::vector<std::string> Listing() const
    {
        // Paths are relative to "out", and folders carry a trailing "/". They are sorted because
        // recursive_directory_iterator gives no fixed order.
        std::vector<std::string> names;
        const fs::path root = m_dir.path() / "out";
        for (const auto& e : fs::recursive_directory_iterator(root))
            names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    testkit::TempDir m_dir;
    std::string m_panorama;
    std::string m_sound;
    ImagePtr m_thumbnail;
};

}  // namespace

TEST_F(WholePublish, FlashTour)
{
    ASSERT_TRUE(testkit::RequireTool("chromium"));
    // A one-vista project with the background sound, published for the Flash viewer.
    TourProject project(1);
    Fill(project);
    PublishSettings s = Settings(project, true);
    std::vector<int> progress;
    {
        // No message box is scripted, so any message box during the publish fails the test. The
        // braces run the destructor's checks before the results are inspected.
        Prompts prompts;
        ASSERT_TRUE(RunPublish(s, [&](int p) { progress.push_back(p); }));
    }
    // The Flash run reports eight steps; 40 and 60 appear only in the Java run.
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30, 50, 70, 80, 90, 100}));
    // After a finished run no Flash tree is left behind.
    EXPECT_EQ(GetFlashTree(), nullptr);
    const std::vector<std::string> expected = {
        "ExpressInstall.swf",
        "QuorvaneTour.swf",
        "QuorvaneTour_Flash.js",
        "QuorvaneViewer.js",
        "StitcherStarterPage_Flash_tour.htm",
        "data_tour/",
        "data_tour/QuorvaneTour_flash_prms.dat",
        "data_tour/QuorvaneTour_flash_prms.dat.js",
        // The vista: its preview and its three tiles, each with the script
        // form the runtime reads in its place from the disk.
        "data_tour/great_hall_d33.jpg",
        "data_tour/great_hall_d33.jpg.js",
        "data_tour/great_hall_s0.jpg",
        "data_tour/great_hall_s0.jpg.js",
        "data_tour/great_hall_s1.jpg",
        "data_tour/great_hall_s1.jpg.js",
        "data_tour/great_hall_s2.jpg",
        "data_tour/great_hall_s2.jpg.js",
        "data_tour/great_hall_thumb.jpg",
        "data_tour/wind.mp3",
        "pannellum.css",
        "pannellum.js",
        "pannellum_COPYING.txt",
        "tour.htm",
    };
    EXPECT_EQ(Listing(), expected);

    const fs::path out = m_dir.path() / "out";
    // --noout only checks that the parameter file parses. 2>&1 puts xmllint's errors into the
    // failure message.
    const testkit::CommandResult xml = testkit::Run("xmllint --noout '" + (out / "data_tour" / "QuorvaneTour_flash_prms.dat").string() + "' 2>&1");
    EXPECT_EQ(xml.status, 0) << xml.output;
    const testkit::CommandResult thumb =
        testkit::Run("identify -format '%m %wx%h' '" + (out / "data_tour" / "great_hall_thumb.jpg").string() + "'");
    EXPECT_EQ(thumb.status, 0);
    EXPECT_EQ(thumb.output, "JPEG 96x48");

    const std::string starter =
        browsertest::ChromiumDom("file://" + (out / "StitcherStarterPage_Flash_tour.htm").string());
    EXPECT_NE(starter.find("data-page=\"tour.htm\""), std::string::npos) << starter;
    EXPECT_NE(starter.find("data-folder=\"data_tour\""), std::string::npos) << starter;
    EXPECT_EQ(starter.find("data-media="), std::string::npos) << starter;
    EXPECT_EQ(starter.find("#starter_params"), std::string::npos) << starter;
    // The tour page names its parameter file to the runtime (which shows the
    // tour when served: tour_browser_test.cpp) and loads the runtime's files.
    const std::string page = ReadText(out / "tour.htm");
    EXPECT_NE(page.find("var g_QuorvaneTourPrmFile = \"./data_tour/QuorvaneTour_flash_prms.dat\";\n"),
              std::string::npos)
        << page;
    // Every runtime file except the COPYING text must be named somewhere in the tour page.
    for (const std::string& file : BrowserRuntimeFiles()) {
        if (file.find("COPYING") == std::string::npos) {
            EXPECT_NE(page.find(file), std::string::npos) << file;
        }
    }
    // The runtime script is copied byte for byte from the templates.
    EXPECT_EQ(ReadText(out / "pannellum.js"), ReadText(kTemplates / "pannellum.js"));
}

TEST_F(WholePublish, JavaTour)
{
    ASSERT_TRUE(testkit::RequireTool("chromium"));
    TourProject project(1);
    Fill(project);
    PublishSettings s = Settings(project, false);
    // A file of the previous tour goes with the data folder.
    WriteText(m_dir.path() / "out" / "data_tour" / "stale.jpg", "old");
    std::vector<int> progress;
    {
        Prompts prompts;
        ASSERT_TRUE(RunPublish(s, [&](int p) { progress.push_back(p); }));
    }
    // The Java run reports ten steps, two more than the Flash run.
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    const std::vector<std::string> expected = {
        "ExpressInstall.swf",
        "QuorvaneTour.jar",
        "QuorvaneTour_Flash.js",
        "QuorvaneTour_media_porcelain/",
        "QuorvaneTour_media_porcelain/QuorvaneTour.js",
        "QuorvaneTour_media_porcelain/readme.txt",
        "QuorvaneTour_media_porcelain/skin.css",
        "QuorvaneViewer.js",
        "StitcherStarterPage_Java_tour.htm",
        "data_tour/",
        "data_tour/QuorvaneTour_applet_prms",
        "data_tour/QuorvaneTour_applet_prms.js",
        // The vista: its preview and its three tiles, with their script forms.
        "data_tour/great_hall_d33.jpg",
        "data_tour/great_hall_d33.jpg.js",
        "data_tour/great_hall_s0.jpg",
        "data_tour/great_hall_s0.jpg.js",
        "data_tour/great_hall_s1.jpg",
        "data_tour/great_hall_s1.jpg.js",
        "data_tour/great_hall_s2.jpg",
        "data_tour/great_hall_s2.jpg.js",
        "data_tour/great_hall_thumb.jpg",
        "data_tour/wind.mp3",
        "pannellum.css",
        "pannellum.js",
        "pannellum_COPYING.txt",
        "tour.htm",
    };
    EXPECT_EQ(Listing(), expected);
    const fs::path out = m_dir.path() / "out";
    // Common media win over the skin's file of the same name.
    EXPECT_EQ(ReadText(out / "QuorvaneTour_media_porcelain" / "readme.txt"),
              ReadText(kTemplates / "QuorvaneTour_media" / "common" / "readme.txt"));

    const std::string starter =
        browsertest::ChromiumDom("file://" + (out / "StitcherStarterPage_Java_tour.htm").string());
    EXPECT_NE(starter.find("data-media=\"QuorvaneTour_media_porcelain\""), std::string::npos) << starter;
    // The skin's style file and the media script follow the page values.
    const std::string text = ReadText(out / "tour.htm");
    EXPECT_NE(text.find("var g_appletPrmFile = \"QuorvaneTour_applet_prms\";\n"), std::string::npos) << text;
    // The skin's colour variable must be the last line of the parameter script, followed at once
    // by the media folder's script tag.
    EXPECT_NE(text.find("var g_skinLineColor = \"#8a8a8a\";\n</script>\n<script type=\"text/javascript\" "
                        "src=\"./QuorvaneTour_media_porcelain/QuorvaneTour.js\"></script>"),
              std::string::npos)
        << text;
}

// The publish settings' tour title is both pages' window title (the starter
// page shows it as its heading), as HTML text on its one line; without one
// the templates' "Virtual Tour" stays.
TEST_F(WholePublish, BothPagesCarryTheTourTitle)
{
    TourProject project(1);
    Fill(project);
    struct Case {
        const char* title;
        const char* written;
    };
    const Case cases[] = {
        {"Hall", "Hall"},
        {"Rock & \"Roll\" <b>\nnext", "Rock &amp; &quot;Roll&quot; &lt;b&gt; next"},
        {"", "Virtual Tour"},
    };
    for (bool flash : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(flash ? "Flash: " : "Java: ") + c.title);
            // Fresh settings for each case, so one case's title cannot leak into the next.
            PublishSettings s = Settings(project, flash);
            s.tourTitle = c.title;
            // The page steps are run one by one in publish order: data folder name, folders, tour
            // page, then starter page. They are not run through RunPublish.
            MakeDataFolderName(s);
            ASSERT_TRUE(CreateTourFolders(s));
            Prompts prompts;
            // No progress callback is passed to the page step.
            ASSERT_TRUE(WriteTourPage(s, nullptr));
            ASSERT_TRUE(WriteStarterPage(s));
            // The title sits on its own line between the tags.
            const std::string expected = std::string("<title>\n") + c.written + "\n</title>\n";
            const fs::path out = m_dir.path() / "out";
            for (const fs::path& page :
                 {out / "tour.htm", out / ((flash ? "StitcherStarterPage_Flash_" : "StitcherStarterPage_Java_") +
                                           std::string("tour.htm"))}) {
                const std::string text = ReadText(page);
                EXPECT_NE(text.find(expected), std::string::npos) << page << "\n" << text;
                // The template's title marker must be replaced, not left in the page.
                EXPECT_EQ(text.find("#tour_title"), std::string::npos) << page;
            }
        }
    }
}

namespace {

// A published tile or preview's size as ImageMagick reads the file.
std::pair<int, int> PictureSize(const fs::path& file)
{
    // 2>&1 sends identify's error text into the failure message. On failure, the size stays 0×0
    // and the test goes on.
    const testkit::CommandResult r = testkit::Run("identify -format '%w %h' '" + file.string() + "' 2>&1");
    int w = 0, h = 0;
    if (r.status != 0 || std::sscanf(r.output.c_str(), "%d %d", &w, &h) != 2) ADD_FAILURE() << file << ": " << r.output;
    return {w, h};
}

// One tile as listed in a parameter file, with its offset into the full picture.
struct PublishedTile {
    std::string file;  // as the parameters name it
    int x = 0, y = 0;
};

// Checks that the tiles named by the parameters, placed where they say,
// cover exactly the picture of width x height they describe.
void ExpectTilesCoverThePicture(const fs::path& data, int width, int height, const std::vector<PublishedTile>& tiles)
{
    // ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_FALSE(tiles.empty());
    // The area is summed in 64 bits, because the product of width and height can exceed an int for
    // large pictures.
    int64_t area = 0;
    int right = 0, bottom = 0;
    for (const PublishedTile& t : tiles) {
        SCOPED_TRACE(t.file);
        // Only the file name is looked up in the data folder, whatever path the parameters put
        // before it.
        const auto [w, h] = PictureSize(data / fs::path(t.file).filename());
        EXPECT_LE(t.x + w, width);
        EXPECT_LE(t.y + h, height);
        right = std::max(right, t.x + w);
        bottom = std::max(bottom, t.y + h);
        area += static_cast<int64_t>(w) * h;
    }
    // Together these require every tile to lie inside the picture, the tiles to reach its right
    // and bottom edges, and the tile areas to sum to width×height.
    EXPECT_EQ(right, width);
    EXPECT_EQ(bottom, height);
    EXPECT_EQ(area, static_cast<int64_t>(width) * height);
}

}  // namespace

// The parameters describe the pictures the publish wrote, also when the
// publish's field of view is not the one the project was saved with: the
// width limit of both comes from the publish settings.
TEST_F(WholePublish, ParameterFilesDescribeThePublishedPictures)
{
    const std::string wide = (m_dir.path() / "pics" / "wide.jpg").string();
    // A 2400×1200 pattern picture, large enough to be split into several tiles and cut down for
    // the Java viewer.
    ImagePtr picture = ImagePtr::adopt(testkit::MakePatternImage(2400, 1200, 3));
    WMapRecord descriptor;
    descriptor.equatorWidth = 2400;
    descriptor.mapType = 2;
    ASSERT_EQ(SaveTourImage(picture.get(), wide.c_str(), &descriptor, 2), 0);
    for (bool flash : {false, true}) {
        SCOPED_TRACE(flash ? "Flash" : "Java");
        TourProject project(1);
        ASSERT_GE(project.AddVista(m_thumbnail.get(), wide.c_str(), 2, 2400, 1200, 2400, 0, 0), 0);
        // With this page size, ComputeLayout yields a field of view of 60. The publish then asks
        // for 70, so a publish using the project's value would give a different width.
        project.SetPageSize(400, 300);
        project.ComputeLayout();
        ASSERT_EQ(project.GetFieldOfView(), 60);
        PublishSettings s = Settings(project, flash);
        s.pageWidth = 400;
        s.pageHeight = 300;
        s.fieldOfView = 70;
        {
            Prompts prompts;
            ASSERT_TRUE(RunPublish(s, nullptr));
        }
        const fs::path data = m_dir.path() / "out" / "data_tour";
        int width = 0, height = 0;
        std::vector<PublishedTile> tiles;
        if (!flash) {
            const std::string text = ReadText(data / "QuorvaneTour_applet_prms");
            std::smatch m;
            // The width and height must be on consecutive lines. Their numbers are the size the
            // tiles must cover.
            ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\{wdFile=(\d+)\}\n\{htFile=(\d+)\})"))) << text;
            width = std::stoi(m[1]);
            height = std::stoi(m[2]);
            // Each roi entry gives the tile's file in quotes after i and its x and y offsets.
            const std::regex roi(R"(\{roi\d+=i'([^']*)' x(\d+) y(\d+)\})");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), roi); it != std::sregex_iterator(); ++it)
                tiles.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3])});
        } else {
            const std::string doc = (data / "QuorvaneTour_flash_prms.dat").string();
            // The lambda strips trailing blanks and newlines from xmllint's output, so the answer
            // can be parsed as a number or used as a file name.
            auto xpath = [&](const std::string& query) {
                const testkit::CommandResult r = testkit::Run("xmllint --xpath '" + query + "' '" + doc + "' 2>&1");
                EXPECT_EQ(r.status, 0) << query << ": " << r.output;
                return r.output.substr(0, r.output.find_last_not_of(" \n") + 1);
            };
            width = std::stoi(xpath("string(//pano[@id=0]/wdFile)"));
            height = std::stoi(xpath("string(//pano[@id=0]/htFile)"));
            // Tiles are read by id from 0 to count−1, so the ids must run in that order without
            // gaps.
            const int count = std::stoi(xpath("count(//pano[@id=0]/roi_list/roi)"));
            for (int k = 0; k < count; ++k) {
                const std::string at = "//pano[@id=0]/roi_list/roi[@id=" + std::to_string(k) + "]";
                tiles.push_back({xpath("string(" + at + "/@file)"), std::stoi(xpath("string(" + at + "/@x)")),
                                 std::stoi(xpath("string(" + at + "/@y)"))});
            }
        }
        // 400 pixels for 70 degrees: 2057 pixels for the full circle, made
        // a multiple of 12 (Java); the Flash viewer's 1600 pixels leave
        // the picture as it is.
        EXPECT_EQ(width, flash ? 2400 : 2064);
        ExpectTilesCoverThePicture(data, width, height, tiles);
        const auto [pw, ph] = PictureSize(data / "wide_d33.jpg");
        // The d33 preview is a third of each side: 2400/3 = 800 and 2064/3 = 688. 2064 is 172×12,
        // the first multiple of 12 at or above 2057. A tolerance of 1 allows for rounding.
        EXPECT_NEAR(pw, width / 3.0, 1.0);
        EXPECT_NEAR(ph, height / 3.0, 1.0);
    }
}

// A step that fails ends the sequence with its one message; the run reports
// failure, so the dialog leaves Preview disabled.
TEST_F(WholePublish, FailedStepsEndTheSequence)
{
    struct Case {
        const char* name;
        bool flash;
        std::function<void(WholePublish&)> breakIt;
        std::string message;
        std::vector<int> progress;
    };
    // Each case removes one file from the program folder's templates.
    const fs::path root = m_dir.path() / "program" / "WebLinksTm";
    const Case cases[] = {
        {"missing tour template", true, [&](WholePublish&) { fs::remove(root / "StitcherFlashWrapper.htm"); },
         "Cannot open tour page template file!", {10, 20, 30, 100}},
        {"missing starter template", false,
         [&](WholePublish&) { fs::remove(root / "StitcherTemplateStarterPage_0.htm"); },
         "Cannot open starter page template file!", {10, 20, 30, 40, 50, 60, 70, 80, 100}},
        {"missing runtime", true, [&](WholePublish&) { fs::remove(root / "ExpressInstall.swf"); },
         "Cannot copy file:\n" + (m_dir.path() / "program").string() + "\\WebLinksTm\\ExpressInstall.swf",
         {10, 20, 30, 50, 70, 100}},
        {"missing skin style", false,
         [&](WholePublish&) { fs::remove(root / "QuorvaneTour_media" / "porcelain" / "porcelain.txt"); },
         "Cannot open file:\n" + (m_dir.path() / "program").string() +
             "\\WebLinksTm\\QuorvaneTour_media\\porcelain\\porcelain.txt",
         {10, 20, 30, 40, 50, 60, 70, 100}},
    };
    for (const Case& c : cases) {
        // The templates are copied back before every case, so each case breaks only its own file.
        fs::remove_all(root);
        fs::copy(kTemplates, root, fs::copy_options::recursive);
        c.breakIt(*this);
        TourProject project(1);
        Fill(project);
        PublishSettings s = Settings(project, c.flash);
        std::vector<int> progress;
        // The one scripted box must appear. Prompts' destructor at the end of the iteration fails
        // the test otherwise.
        Prompts prompts;
        prompts.get().ExpectMessageBox(c.message, IDOK);
        EXPECT_FALSE(RunPublish(s, [&](int p) { progress.push_back(p); })) << c.name;
        // Each run still reports 100 after the failing step, so progress ends immediately after
        // the step that failed.
        EXPECT_EQ(progress, c.progress) << c.name;
        // The Flash tree is released on failure too.
        EXPECT_EQ(GetFlashTree(), nullptr) << c.name;
    }
}

// A page name typed without an extension is published as a page: it gets
// ".htm", as the page chooser gives it, and the starter page opens the page
// by that name; a name with an extension keeps it.
TEST_F(WholePublish, APageNameTypedWithoutExtensionIsPublishedAsAnHtmPage)
{
    struct Case {
        std::string typed, folder, page;
    };
    const Case cases[] = {
        {"durlachtour", "out/plain", "durlachtour.htm"},
        {"durlachtour.htm", "out/htm", "durlachtour.htm"},
        {"durlachtour.html", "out/html", "durlachtour.html"},
        {"durlachtour.", "out/dot", "durlachtour.htm"},
        {"Durlach tour", "out/blank", "Durlach tour.htm"},
        {"durlachtour", "out/my.tours", "durlachtour.htm"},
    };
    for (const Case& c : cases) {
        TourProject project(1);
        Fill(project);
        PublishSettings s = Settings(project, true);
        s.pageName = c.typed;
        // Each case publishes into its own folder, so files from an earlier case cannot satisfy a
        // later check.
        s.publishFolder = (m_dir.path() / c.folder).string();
        {
            Prompts prompts;
            ASSERT_TRUE(RunPublish(s, nullptr)) << c.typed;
        }
        // RunPublish writes the completed name back into the settings record it was given.
        EXPECT_EQ(s.pageName, c.page) << c.typed;
        const fs::path out = m_dir.path() / c.folder;
        EXPECT_TRUE(fs::is_regular_file(out / c.page)) << c.typed;
        EXPECT_TRUE(fs::is_regular_file(out / ("StitcherStarterPage_Flash_" + c.page))) << c.typed;
        // When the name was completed, no file may exist under the typed name.
        if (c.typed != c.page) {
            EXPECT_FALSE(fs::exists(out / c.typed)) << c.typed;
            EXPECT_FALSE(fs::exists(out / ("StitcherStarterPage_Flash_" + c.typed))) << c.typed;
        }
        const std::string starter = ReadText(out / ("StitcherStarterPage_Flash_" + c.page));
        EXPECT_NE(starter.find("var g_tourPageName = \"" + c.page + "\";"), std::string::npos) << c.typed;
    }
    // An empty name is returned unchanged rather than becoming ".htm".
    EXPECT_EQ(TourPageFileName(""), "");
}

// A pipe named as the tour page or the starter page is refused at once with
// a message that names it and says why; nothing waits for a reader, and the
// publish reports failure.
TEST_F(WholePublish, APipeNamedAsAPageIsRefusedAtOnce)
{
    struct Case {
        const char* page;
        const char* message;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {"tour.htm", "Cannot create tour page file!", {10, 20, 30, 100}},
        {"StitcherStarterPage_Flash_tour.htm", "Cannot create starter page file!", {10, 20, 30, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // The out folder is rebuilt for each case, so the previous case's pipe is gone.
        fs::remove_all(m_dir.path() / "out");
        fs::create_directories(m_dir.path() / "out");
        const std::string page = (m_dir.path() / "out" / c.page).string();
        // A pipe planted at the page's path; writing a page into it would block until a reader
        // came.
        testkit::PlantedPipe pipe(page);
        ASSERT_TRUE(pipe.Made());
        TourProject project(1);
        Fill(project);
        PublishSettings s = Settings(project, true);
        std::vector<int> progress;
        {
            Prompts prompts;
            // The message is the step's usual text, then the path and the reason on its own line.
            prompts.get().ExpectMessageBox(std::string(c.message) + "\n" + page + ": not a regular file", IDOK);
            EXPECT_FALSE(RunPublish(s, [&](int p) { progress.push_back(p); }));
        }
        EXPECT_FALSE(pipe.Waited()) << "the page was written into the pipe once a reader came";
        // Both cases end after step 30, so the starter page is refused at the same stage as the
        // tour page.
        EXPECT_EQ(progress, c.progress);
    }
}

TEST_F(WholePublish, FailingConverterEndsTheMediaStep)
{
    const std::string wav = (m_dir.path() / "pics" / "wind.wav").string();
    WriteText(wav, "RIFF");
    // /bin/false exits with a failure status, so every conversion fails. The converter setting is
    // shared by all publishes and is reset after the run.
    SetSoundConverter("/bin/false");
    TourProject project(1);
    Fill(project);
    // Replaces the MP3 set by Fill with a WAV file, which the Flash viewer converts.
    project.SetBgSound(wav.c_str());
    PublishSettings s = Settings(project, true);
    std::vector<int> progress;
    {
        Prompts prompts;
        prompts.get().ExpectMessageBox("Cannot copy file:\n" + wav + "\nPlease reload in Sound tab page and publish again.",
                                  IDOK);
        EXPECT_FALSE(RunPublish(s, [&](int p) { progress.push_back(p); }));
    }
    SetSoundConverter(nullptr);
    // The run stops within the media step: 50 is the last step reported before the final 100.
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30, 50, 100}));
}

// The Flash viewer's WAV sounds are converted at the bit rate of the image
// quality; two sounds of one name from different folders both arrive.
TEST_F(WholePublish, SoundsConvertedAtTheQualityRate)
{
    const std::string script = m_dir.file("conv.sh");
    // The script adds one line of its arguments to args.txt per call. It writes "mp3 of " plus its
    // fourth argument, the input, to its fifth argument, the output. The call is therefore "-h -b
    // <rate> <input> <output>".
    WriteText(script, "#!/bin/sh\nprintf '%s ' \"$@\" >> '" + m_dir.file("args.txt") +
                          "'\necho >> '" + m_dir.file("args.txt") + "'\nprintf 'mp3 of %s' \"$4\" > \"$5\"\n");
    // Owner read, write and execute, so the script can be run as the converter.
    fs::permissions(script, fs::perms::owner_all);
    const std::string first = (m_dir.path() / "a" / "wind.wav").string();
    const std::string second = (m_dir.path() / "b" / "wind.wav").string();
    WriteText(first, "RIFF a");
    WriteText(second, "RIFF b");
    SetSoundConverter(script.c_str());
    for (int quality : {0, 1, 2}) {
        // args.txt is removed on each pass, so it holds only this quality's calls.
        fs::remove(m_dir.path() / "args.txt");
        TourProject project(1);
        ASSERT_GE(project.AddVista(m_thumbnail.get(), m_panorama.c_str(), 2, 800, 400, 800, 0, 0), 0);
        project.ComputeLayout();
        project.SetBgSound(first.c_str());
        // Two sounds of the same name from different folders: the background sound and the vista's
        // sound.
        project.SetVistaSound(project.GetVista(0), second.c_str());
        // The vista's sound has a length: the page names it.
        for (int k = 0; k < project.GetSoundCount(); ++k)
            if (project.GetSound(k)->path == second) project.SetSoundValue(project.GetSound(k)->id, 4.0f);
        PublishSettings s = Settings(project, true);
        s.quality = quality;
        Prompts prompts;
        ASSERT_TRUE(RunPublish(s, nullptr)) << quality;
        const fs::path data = m_dir.path() / "out" / "data_tour";
        // The first sound keeps "wind.mp3"; the second is numbered "wind_2.mp3". Each holds the
        // converted output of its own input.
        EXPECT_EQ(ReadText(data / "wind.mp3"), "mp3 of " + first) << quality;
        EXPECT_EQ(ReadText(data / "wind_2.mp3"), "mp3 of " + second) << quality;
        const std::string rate = std::to_string(SoundBitRate(quality));
        const std::string args = ReadText(m_dir.path() / "args.txt");
        // The trailing blank after each input path keeps one path from matching a longer one.
        EXPECT_NE(args.find("-h -b " + rate + " " + first + " "), std::string::npos) << args;
        EXPECT_NE(args.find("-h -b " + rate + " " + second + " "), std::string::npos) << args;
        // The tour document names the converted files as they were written.
        const std::string xml = ReadText(data / "QuorvaneTour_flash_prms.dat");
        EXPECT_NE(xml.find(">wind.mp3<"), std::string::npos) << xml;
        EXPECT_NE(xml.find(">wind_2.mp3<"), std::string::npos) << xml;
        // No source ".wav" name is left in the parameter file.
        EXPECT_EQ(xml.find(".wav"), std::string::npos) << xml;
    }
    // The shared converter setting is reset, so later tests use the default converter.
    SetSoundConverter(nullptr);
}
