// The web page dialog's pages: template filling, the applet block's numbers,
// the support files it copies and deletes, and the refusals.
#include "app/publish/web_page_dlg.h"

#include "core/logger.h"
#include "core/private_temp_folder.h"
#include "platform/httpserver/folder_server.h"
#include "platform/webviewer/tests/browser_test_support.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/services/shell.h"
#include "platform/win/frames/user_actions.h"
#include "testkit/another_user.h"
#include "testkit/planted_pipe.h"
#include "testkit/testkit.h"
#include "platform/win/tests/win_test_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testkit::ReadText;

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

// A program folder with the shipped templates and stand-in support files,
// and a panorama folder beside it.
class WebPageTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        m_root = fs::temp_directory_path() / ("webpage_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "program");
        fs::create_directories(m_root / "pano");
        fs::copy(FENDRAKE_WEBLINKS_DIR, m_root / "program" / "WebLinks");
        for (const char* name : {"wait.gif", "ptviewer.jar", "ptviewer.class"})
            WriteText(m_root / "program" / name, std::string("shipped ") + name);
        WriteText(m_root / "pano" / "room.jpg", "the panorama's bytes");
        LogBase::SetAppDir0Override((m_root / "program").string());
    }
    void TearDown() override
    {
        LogBase::SetAppDir0Override("");
        fs::remove_all(m_root);
        WinTest::TearDown();
    }
    std::string Pano(const char* name) const { return (m_root / "pano" / name).string(); }
    // The dialog reads a descriptor with these values for any file.
    static void Describe(CWebPageDlg& dlg, int width, int height, int equatorWidth, int row)
    {
        dlg.SetMapInfoSource([=](const char*, int& w, int& h, int& eq, int& col, int& r, int& type) {
            w = width, h = height, eq = equatorWidth, col = 0, r = row, type = 0;
            return 2;
        });
    }
    fs::path m_root;
};

TEST(AppletGeometry, NumbersFromTheDescriptor)
{
    struct Case {
        const char* what;
        int width, height, equatorWidth, row;
        CWebPageDlg::GeometryResult result;
        int range, pheight, y, tiltTop, tiltBottom;
    };
    const Case cases[] = {
        {"full circle, symmetric", 4000, 1000, 4000, 500, CWebPageDlg::kGeometryOk, 360, 1000, 0, -45, 45},
        {"90 degrees is too small", 2000, 1000, 8000, 1500, CWebPageDlg::kTooSmall, 0, 0, 0, 0, 0},
        {"upper half only", 4000, 500, 4000, 0, CWebPageDlg::kGeometryOk, 360, 2000, 0, -90, -45},
        {"no equator", 4000, 1000, 0, 500, CWebPageDlg::kNotKestova, 0, 0, 0, 0, 0},
        {"equal tilts", 4000, 1, 4000, 0, CWebPageDlg::kNotKestova, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppletGeometry g;
        ASSERT_EQ(CWebPageDlg::ComputeAppletGeometry(c.width, c.height, c.equatorWidth, c.row, g), c.result);
        if (c.result != CWebPageDlg::kGeometryOk) continue;
        EXPECT_EQ(g.range, c.range);
        EXPECT_EQ(g.pheight, c.pheight);
        EXPECT_EQ(g.y, c.y);
        EXPECT_EQ(g.tiltTop, c.tiltTop);
        EXPECT_EQ(g.tiltBottom, c.tiltBottom);
    }
}

TEST(HtmlEscape, EntitiesForMarkup) { EXPECT_EQ(CWebPageDlg::HtmlEscape("A & B \"x\" <y>"), "A &amp; B &quot;x&quot; &lt;y&gt;"); }

TEST_F(WebPageTest, MarkersReplacedOnceAlternativesAndLongLinesKept)
{
    const std::string longLine = std::string(400, 'z') + "\n";
    WriteText(m_root / "program" / "WebLinks" / "WebPageSample.htm",
              "<p>\n#width_height first\n#width_htQT alternative\n#width_height again\n#FileName\n#FileQT\n"
              "#Unknown marker\n#Speed\n#Speed\n#ViewMode\n#My Web Page\n" +
                  longLine);
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    dlg.m_viewer = CWebPageDlg::kActiveX;
    dlg.m_width = 640, dlg.m_height = 480, dlg.m_speed = -7, dlg.m_viewMode = 1;
    dlg.m_title = "A & B \"x\"";
    std::string page = dlg.MakeWebPage(true);
    ASSERT_EQ(page, Pano("room.htm"));
    EXPECT_EQ(ReadText(page), "<p>\nwidth=\"640\" height=\"480\">\n#width_htQT alternative\n#width_height again\n"
                              "<PARAM NAME=\"FileName\" VALUE=\"" + Pano("room.jpg") + "\">\n#FileQT\n"
                              "#Unknown marker\n<PARAM NAME=\"Speed\" VALUE=\"-7\">\n#Speed\n"
                              "<PARAM NAME=\"ViewMode\" VALUE=\"1\">\nA &amp; B &quot;x&quot;\n" + longLine);
}

TEST_F(WebPageTest, AppletPageForAFullCircle)
{
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    std::string page = dlg.MakeWebPage(true);
    ASSERT_FALSE(page.empty());
    const std::string text = ReadText(page);
    for (const char* expected :
         {"<APPLET archive=ptviewer.jar code=ptviewer.class width=400 height=300>\n", "<PARAM name=pwidth value=4000>\n",
          "<PARAM name=pheight value=1000>\n", "<PARAM name=roi0 value=\"i'room.jpg' x0 y0\">\n",
          "<PARAM name=panmin value=-180>\n", "<PARAM name=panmax value=180>\n", "<PARAM name=tiltmin value=-45>\n",
          "<PARAM name=tiltmax value=45>\n", "<PARAM name=fov value=70>\n", "<PARAM name=auto value=0.500000>\n",
          "<PARAM NAME=\"shotspot1\" VALUE=\" x380 y0 a399 b299 u'ptviewer:startAutoPan(0.5,0,1)' \">\n",
          "<PARAM NAME=\"shotspot3\" VALUE=\" x0 y280 a399 b299 u'ptviewer:startAutoPan(0,-3,1)' \">\n",
          "</APPLET>\n", "<title>\nMy Web Page Panorama\n</title>"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("#viewer"), std::string::npos);
    EXPECT_EQ(ReadText(m_root / "pano" / "ptviewer.jar"), "shipped ptviewer.jar");
}

// A panorama the applet cannot show is refused with the reason, and no
// page is made (a page without its viewer showed a visitor its heading
// alone, and OK closed the dialog as if it had published): OK and Preview
// find nothing to close or open, and nothing is copied.
TEST_F(WebPageTest, UnusableDescriptorsWriteNoAppletBlock)
{
    struct Case {
        int width, height, equatorWidth, row;
        const char* message;
    };
    const Case cases[] = {
        {4000, 1000, 0, 500, "The image is not in kestova format. Please check!"},
        {4000, 1, 4000, 0, "The image is not in kestova format. Please check!"},
        {2000, 1000, 8000, 1500, "The kestova range is too small (<100 degree). Please use ActiveX or QuickTime plugin!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CWebPageDlg dlg(Pano("room.jpg").c_str());
        Describe(dlg, c.width, c.height, c.equatorWidth, c.row);
        Prompter().ExpectMessageBox(c.message, IDOK);
        EXPECT_EQ(dlg.MakeWebPage(true), "");
        EXPECT_FALSE(fs::exists(dlg.m_htmlName)) << "a page without its viewer was written";
        EXPECT_FALSE(fs::exists(m_root / "pano" / "ptviewer.jar"));
    }
    EXPECT_TRUE(Prompter().Unused().empty());
}

TEST_F(WebPageTest, AFileWithoutDescriptorIsRefused)
{
    WriteText(Pano("plain.jpg"), "not a picture");
    CWebPageDlg dlg(Pano("plain.jpg").c_str());
    Prompter().ExpectMessageBox("The image is not in kestova format. Please check!", IDOK);
    EXPECT_EQ(dlg.MakeWebPage(true), "");
    EXPECT_FALSE(fs::exists(dlg.m_htmlName)) << "a page without its viewer was written";
    EXPECT_TRUE(Prompter().Unused().empty());
}

TEST_F(WebPageTest, OnlyFilesThisDialogMadeAreDeleted)
{
    WriteText(m_root / "pano" / "ptviewer.jar", "user's own jar");
    WriteText(Pano("room.htm"), "user's page");
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    ASSERT_EQ(dlg.MakeWebPage(true), Pano("room.htm"));
    EXPECT_NE(ReadText(Pano("room.htm")).find("<APPLET"), std::string::npos);
    EXPECT_EQ(ReadText(m_root / "pano" / "ptviewer.jar"), "user's own jar");
    EXPECT_TRUE(fs::exists(m_root / "pano" / "wait.gif"));

    EXPECT_TRUE(fs::exists(Pano("room.jpg.js")));

    dlg.DeleteAppletFiles(false);
    EXPECT_EQ(ReadText(m_root / "pano" / "ptviewer.jar"), "user's own jar");
    EXPECT_FALSE(fs::exists(m_root / "pano" / "wait.gif"));
    EXPECT_FALSE(fs::exists(m_root / "pano" / "ptviewer.class"));
    EXPECT_FALSE(fs::exists(Pano("room.jpg.js")));
    EXPECT_EQ(ReadText(Pano("room.jpg")), "the panorama's bytes");
    EXPECT_TRUE(fs::exists(Pano("room.htm")));
}

// OK into a folder of its own writes the whole page there: the page, the
// applet's files, the browser runtime, a copy of the panorama and its
// script form, which holds the panorama's bytes (decoded by base64, an
// independent decoder); nothing is added beside the panorama.
TEST_F(WebPageTest, OkIntoAnotherFolderWritesTheWholePageThere)
{
    ASSERT_TRUE(testkit::RequireTool("base64"));
    fs::create_directories(m_root / "site");
    testkit::Bytes panorama;
    for (int i = 0; i < 70000; ++i) panorama.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    ASSERT_TRUE(testkit::WriteBytes(Pano("room.jpg"), panorama));
    const std::vector<std::string> before = testkit::FolderNames((m_root / "pano").string());
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    dlg.m_htmlName = (m_root / "site" / "lake.htm").string();
    LogCapture log;
    ASSERT_EQ(dlg.MakeWebPage(true), dlg.m_htmlName);
    EXPECT_EQ(log.errorCount(), 0) << log.text();
    EXPECT_EQ(testkit::FolderNames((m_root / "pano").string()), before);
    EXPECT_EQ(testkit::FolderNames((m_root / "site").string()),
              (std::vector<std::string>{"QuorvanePanoPage.js", "QuorvaneViewer.js", "lake.htm", "pannellum.css",
                                        "pannellum.js", "pannellum_COPYING.txt", "ptviewer.class", "ptviewer.jar",
                                        "room.jpg", "room.jpg.js", "wait.gif"}));
    EXPECT_EQ(testkit::ReadBytes((m_root / "site" / "room.jpg").string()), panorama);
    EXPECT_NE(ReadText(dlg.m_htmlName).find("<PARAM name=roi0 value=\"i'room.jpg' x0 y0\">\n"), std::string::npos);
    const std::string script = ReadText(m_root / "site" / "room.jpg.js");
    // The data, then the record of the file copied.
    const std::string head = "QuorvaneViewer.provide(\"data:image/jpeg;base64,", tail = "});\n";
    const size_t record =
        script.find("\", {\"file\": \"room.jpg\", \"size\": " + std::to_string(panorama.size()) + ", \"modified\": \"");
    ASSERT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
    ASSERT_NE(record, std::string::npos) << script.substr(script.size() - std::min<size_t>(script.size(), 120));
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
    WriteText(m_root / "encoded.txt", script.substr(head.size(), record - head.size()));
    const testkit::CommandResult decoded = testkit::Run("base64 -d '" + (m_root / "encoded.txt").string() + "' > '" +
                                                        (m_root / "decoded.bin").string() + "'");
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    EXPECT_EQ(testkit::ReadBytes((m_root / "decoded.bin").string()), panorama);
    EXPECT_EQ(dlg.GetPageFiles(),
              (std::vector<std::string>{"wait.gif", "ptviewer.jar", "ptviewer.class", "QuorvanePanoPage.js",
                                        "QuorvaneViewer.js", "pannellum.js", "pannellum.css", "pannellum_COPYING.txt",
                                        "room.jpg", "room.jpg.js"}));
}

// The applet's files and the browser runtime as the build ships them: every
// one is copied beside the panorama, byte for byte, and nothing is logged as
// an error.
TEST_F(WebPageTest, ShippedFilesAreCopiedBesideThePanorama)
{
    ASSERT_TRUE(testkit::RequireTool("identify"));
    const fs::path shipped = FENDRAKE_PROGRAM_FILES;
    std::vector<fs::path> sources;
    for (const char* name : {"wait.gif", "ptviewer.jar", "ptviewer.class"}) {
        ASSERT_TRUE(fs::exists(shipped / name)) << name << " is not shipped in " << shipped;
        fs::copy_file(shipped / name, m_root / "program" / name, fs::copy_options::overwrite_existing);
        sources.push_back(shipped / name);
    }
    for (const char* name :
         {"QuorvanePanoPage.js", "QuorvaneViewer.js", "pannellum.js", "pannellum.css", "pannellum_COPYING.txt"}) {
        ASSERT_TRUE(fs::exists(shipped / "WebLinks" / name)) << name;
        sources.push_back(shipped / "WebLinks" / name);
    }
    LogCapture log;
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    ASSERT_FALSE(dlg.MakeWebPage(true).empty());
    EXPECT_EQ(log.errorCount(), 0) << log.text();
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        EXPECT_EQ(testkit::ReadBytes((m_root / "pano" / source.filename()).string()),
                  testkit::ReadBytes(source.string()));
    }
    // The wait picture the page shows while the panorama loads is a picture.
    const testkit::CommandResult r = testkit::Run("identify -format '%m' '" + (shipped / "wait.gif").string() + "'");
    EXPECT_EQ(r.output, "GIF");
    // The page loads the runtime it was given.
    const std::string page = ReadText(Pano("room.htm"));
    for (const char* script : {"src=\"pannellum.js\"", "src=\"QuorvaneViewer.js\"", "src=\"QuorvanePanoPage.js\""})
        EXPECT_NE(page.find(script), std::string::npos) << script;
}

TEST_F(WebPageTest, QuickTimeMoviePage)
{
    WriteText(Pano("room.mov"), "movie of the room");
    CWebPageDlg dlg(Pano("room.mov").c_str());
    EXPECT_TRUE(dlg.CheckQuickTime());
    EXPECT_FALSE(dlg.m_panoramaMode);
    std::string page = dlg.MakeWebPage(true);
    ASSERT_EQ(page, Pano("room.htm"));
    EXPECT_EQ(dlg.m_viewer, CWebPageDlg::kQuickTime);
    const std::string text = ReadText(page);
    // The movie lies beside the page already: linked by its name.
    EXPECT_NE(text.find("SRC=\"room.mov\"\nwidth=\"400\" height=\"300\"\n"), std::string::npos) << text;
    EXPECT_EQ(dlg.GetPageFiles(), std::vector<std::string>{"room.mov"});
    EXPECT_EQ(text.find("#"), std::string::npos);
    // Browsers no longer play the embedded movie: the page says so and
    // offers a link to the movie itself.
    EXPECT_NE(text.find("<p id=\"quicktime-note\">"), std::string::npos) << text;
    EXPECT_NE(text.find("no longer play"), std::string::npos) << text;
    EXPECT_NE(text.find("<a id=\"quicktime-movie\""), std::string::npos) << text;
    // Heading and link are the page's own, for a browser that runs no script.
    EXPECT_NE(text.find("<h1 id=\"qp-title\">My Web Page Panorama</h1>"), std::string::npos) << text;
    EXPECT_NE(text.find("<a id=\"quicktime-movie\" href=\"room.mov\">open the movie</a>"), std::string::npos) << text;
}

// A page written into another folder gets a copy of the movie beside it,
// linked by a relative address; a different file of that name there stays.
TEST_F(WebPageTest, QuickTimePageElsewhereCopiesTheMovieBesideIt)
{
    fs::create_directories(m_root / "site");
    WriteText(Pano("walk & talk #1.mov"), "the walk");
    WriteText(m_root / "site" / "walk & talk #1.mov", "someone else's walk");
    const fs::path copy = m_root / "site" / "walk & talk #1_2.mov";
    CWebPageDlg dlg(Pano("walk & talk #1.mov").c_str());
    dlg.m_htmlName = (m_root / "site" / "walk.htm").string();
    ASSERT_EQ(dlg.MakeWebPage(true), dlg.m_htmlName);
    EXPECT_NE(ReadText(dlg.m_htmlName).find("SRC=\"walk%20%26%20talk%20%231_2.mov\"\n"), std::string::npos)
        << ReadText(dlg.m_htmlName);
    EXPECT_EQ(ReadText(copy), "the walk");
    EXPECT_EQ(dlg.GetPageFiles(), std::vector<std::string>{copy.filename().string()});
    // Writing the page again reuses the copy.
    ASSERT_EQ(dlg.MakeWebPage(true), dlg.m_htmlName);
    EXPECT_FALSE(fs::exists(m_root / "site" / "walk & talk #1_3.mov"));
    // Cancel takes back what the dialog copied, never the user's files.
    dlg.DeleteAppletFiles(false);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(ReadText(Pano("walk & talk #1.mov")), "the walk");
    EXPECT_EQ(ReadText(m_root / "site" / "walk & talk #1.mov"), "someone else's walk");
}

// A movie that is not there: the page still links it by its name, and the
// failed copy is said.
TEST_F(WebPageTest, QuickTimePageForAMissingMovieSaysSo)
{
    fs::create_directories(m_root / "site");
    CWebPageDlg dlg(Pano("gone.mov").c_str());
    dlg.m_htmlName = (m_root / "site" / "gone.htm").string();
    LogCapture log;
    Prompter().ExpectMessageBox("Cannot copy file:\nfrom:  " + Pano("gone.mov") + "\nto:  " +
                                    (m_root / "site" / "gone.mov").string(),
                                IDOK);
    ASSERT_EQ(dlg.MakeWebPage(true), dlg.m_htmlName);
    EXPECT_NE(ReadText(dlg.m_htmlName).find("SRC=\"gone.mov\"\n"), std::string::npos);
    EXPECT_EQ(log.errorCount(), 1) << log.text();
    EXPECT_TRUE(Prompter().Unused().empty());
}

// Preview writes the same page with the same files beside it, but into the
// program's own temporary folder: nothing lands beside the panorama.
TEST_F(WebPageTest, AppletPreviewGoesToTheProgramsOwnFolder)
{
    const std::vector<std::string> before = testkit::FolderNames((m_root / "pano").string());
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    const fs::path page = dlg.MakeWebPage(false);
    EXPECT_EQ(page, fs::path(PrivateTempFolder()) / "quorvaneWPS_applet.htm");
    EXPECT_EQ(testkit::FolderNames((m_root / "pano").string()), before);
    ASSERT_EQ(dlg.GetPageFiles().size(), 10u);
    for (const std::string& name : dlg.GetPageFiles()) EXPECT_TRUE(fs::exists(page.parent_path() / name)) << name;
    EXPECT_EQ(ReadText(page.parent_path() / "room.jpg"), "the panorama's bytes");
    dlg.DeleteAppletFiles(false);
    RemovePrivateTempFolder();
}

// The previews have fixed names; the shared temporary folder, which other
// users can write to, gets none of them: they go to the program's own
// folder inside it (owner-only), so that a link planted under a page's name
// in the shared folder is never written through.
TEST_F(WebPageTest, PreviewPagesAreNeverWrittenThroughAPlantedLink)
{
    const fs::path shared = m_root / "tmp";
    fs::create_directories(shared);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", shared.c_str(), 1);
    const std::string victim = (m_root / "victim.txt").string();
    WriteText(victim, "the user's own file");
    for (const char* name : {"quorvaneWPS_applet.htm", "quorvaneWPS_activeX.htm", "quorvaneWPS_QTVR.htm"})
        fs::create_symlink(victim, shared / name);
    // The QuickTime page's preview takes a copy of the movie beside it.
    WriteText(Pano("room.mov"), "a movie");

    struct Case {
        const char* panorama;
        int viewer;
        const char* page;
    };
    const Case cases[] = {
        {"room.jpg", CWebPageDlg::kApplet, "quorvaneWPS_applet.htm"},
        {"room.jpg", CWebPageDlg::kActiveX, "quorvaneWPS_activeX.htm"},
        {"room.mov", CWebPageDlg::kActiveX, "quorvaneWPS_QTVR.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        CWebPageDlg dlg(Pano(c.panorama).c_str());
        Describe(dlg, 4000, 1000, 4000, 500);
        dlg.m_viewer = c.viewer;
        const fs::path page = dlg.MakeWebPage(false);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.filename(), c.page);
        // In a folder of its own below the shared one, for this user only.
        EXPECT_EQ(page.parent_path().parent_path(), shared);
        struct stat info {};
        ASSERT_EQ(::stat(page.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_FALSE(fs::is_symlink(page));
        EXPECT_NE(ReadText(page), "");
    }
    EXPECT_EQ(ReadText(victim), "the user's own file");
    RemovePrivateTempFolder();
    if (savedTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", savedTmp.c_str(), 1);
}

TEST_F(WebPageTest, MissingTemplateAndUnwritablePageAreReported)
{
    {
        fs::remove(m_root / "program" / "WebLinks" / "WebPageSample.htm");
        CWebPageDlg dlg(Pano("room.jpg").c_str());
        dlg.m_viewer = CWebPageDlg::kActiveX;
        Prompter().ExpectMessageBox("Missing web page sample file.", IDOK);
        EXPECT_EQ(dlg.MakeWebPage(true), "");
    }
    {
        const std::string bad = (m_root / "missing" / "x.htm").string();
        WriteText(Pano("room.mov"), "movie");
        CWebPageDlg dlg(Pano("room.mov").c_str());
        dlg.m_htmlName = bad;
        Prompter().ExpectMessageBox("Can not create Web file " + bad + ": No such file or directory", IDOK);
        EXPECT_EQ(dlg.MakeWebPage(true), "");
    }
    EXPECT_TRUE(Prompter().Unused().empty());
}

// A pipe named as the page (a panorama's page, and the QuickTime movie's
// page of Tools > Create Web Page for a QuickTime Movie) is refused at once,
// with a message that names it and says why; nothing waits for a reader.
TEST_F(WebPageTest, APipeNamedAsThePageIsRefusedAtOnce)
{
    fs::create_directories(m_root / "site");
    WriteText(Pano("room.jpg"), "panorama");
    WriteText(Pano("walk.mov"), "the walk");
    struct Case {
        const char* source;
        const char* page;
    };
    for (const Case& c : {Case{"room.jpg", "room.htm"}, Case{"walk.mov", "walk.htm"}}) {
        SCOPED_TRACE(c.page);
        const std::string page = (m_root / "site" / c.page).string();
        testkit::PlantedPipe pipe(page);
        ASSERT_TRUE(pipe.Made());
        CWebPageDlg dlg(Pano(c.source).c_str());
        Describe(dlg, 4000, 1000, 4000, 500);
        dlg.m_htmlName = page;
        Prompter().ExpectMessageBox("Can not create Web file " + page + ": not a regular file", IDOK);
        EXPECT_EQ(dlg.MakeWebPage(true), "");
        EXPECT_FALSE(pipe.Waited()) << "the page was written into the pipe once a reader came";
        EXPECT_TRUE(Prompter().Unused().empty());
    }
}

// A team folder (group-writable, setgid) in which another member planted
// links to files of the user who publishes: under the page's name, to a
// file that is there, and under a support file's name, to one that is not
// yet. The page is refused with the cause, a page under another name is
// made, and neither file of the user is touched or made.
TEST_F(WebPageTest, APageIsNeverWrittenThroughAnotherMembersLinkInATeamFolder)
{
    const fs::path site = m_root / "site";
    fs::create_directories(site);
    ASSERT_EQ(chmod(site.c_str(), 02775), 0);
    const fs::path precious = m_root / "precious.txt", unmade = m_root / "unmade.txt";
    WriteText(precious, "precious\n");
    fs::create_symlink(precious, site / "lake.htm");
    fs::create_symlink(unmade, site / "wait.gif");
    {
        testkit::ActingAsAnotherUser other;
        CWebPageDlg dlg(Pano("room.jpg").c_str());
        Describe(dlg, 4000, 1000, 4000, 500);
        dlg.m_htmlName = (site / "lake.htm").string();
        Prompter().ExpectMessageBox("Can not create Web file " + dlg.m_htmlName +
                                        ": a link of another user in a folder others can write to",
                                    IDOK);
        EXPECT_EQ(dlg.MakeWebPage(true), "");
        EXPECT_TRUE(Prompter().Unused().empty());

        dlg.m_htmlName = (site / "pond.htm").string();
        EXPECT_EQ(dlg.MakeWebPage(true), dlg.m_htmlName);
    }
    EXPECT_EQ(ReadText(precious), "precious\n");
    EXPECT_FALSE(fs::exists(unmade));
    EXPECT_TRUE(fs::is_symlink(site / "lake.htm"));
    EXPECT_TRUE(fs::is_symlink(site / "wait.gif"));
    EXPECT_NE(ReadText(site / "pond.htm").find("room.jpg"), std::string::npos);
}

// The dialog as the user meets it: its template, the initial state of its
// controls, the viewer and spin buttons, the range check, Preview and OK.
class WebPageLiveTest : public WebPageTest {
protected:
    void SetUp() override
    {
        WebPageTest::SetUp();
        CWebPageDlg::RegisterTemplate();
    }
    static std::string Text(CDialog& d, UINT id) { return d.GetDlgItem(id)->GetWindowText(); }
    static bool Enabled(CDialog& d, UINT id) { return d.GetDlgItem(id)->IsWindowEnabled() != FALSE; }
    static bool Checked(CDialog& d, UINT id) { return d.IsDlgButtonChecked(id) == BST_CHECKED; }
    static void Click(CDialog& d, UINT id) { win::user::ClickControl(d.GetDlgItem(id)); }
    static void Type(CDialog& d, UINT id, const std::string& text)
    {
        win::user::TypeText(d.GetDlgItem(id)->m_hWnd, text);
    }
};

TEST_F(WebPageLiveTest, InitialStateButtonsRangeCheckPreviewAndOk)
{
    int previewPort = 0;
    auto owner = std::make_unique<CWebPageDlg>(Pano("room.jpg").c_str());
    CWebPageDlg& dlg = *owner;
    Describe(dlg, 4000, 1000, 4000, 500);
    win::ClearShellRequests();
    bool stepped = false;
    Prompter().ExpectDialog(CWebPageDlg::kTemplateId, [&](CDialog& d) {
        stepped = true;
        EXPECT_EQ(d.GetWindowText(), "Create Panoramic Web Page");
        EXPECT_EQ(Text(d, CWebPageDlg::kPanoramaEdit), Pano("room.jpg"));
        EXPECT_EQ(Text(d, CWebPageDlg::kHtmlEdit), Pano("room.htm"));
        EXPECT_EQ(Text(d, CWebPageDlg::kTitleEdit), "My Web Page Panorama");
        EXPECT_EQ(Text(d, CWebPageDlg::kWidthEdit), "400");
        EXPECT_EQ(Text(d, CWebPageDlg::kHeightEdit), "300");
        EXPECT_EQ(Text(d, CWebPageDlg::kFovEdit), "70");
        EXPECT_EQ(Text(d, CWebPageDlg::kSpeedEdit), "10");
        // The applet viewer: perspective only, both view-mode buttons off.
        EXPECT_TRUE(Checked(d, CWebPageDlg::kAutoSpinCheck));
        EXPECT_TRUE(Enabled(d, CWebPageDlg::kSpeedEdit));
        EXPECT_TRUE(Checked(d, CWebPageDlg::kAppletRadio));
        EXPECT_TRUE(Checked(d, CWebPageDlg::kPerspectiveRadio));
        EXPECT_FALSE(Enabled(d, CWebPageDlg::kWorldMapRadio));
        EXPECT_FALSE(Enabled(d, CWebPageDlg::kPerspectiveRadio));
        Click(d, CWebPageDlg::kActiveXRadio);
        EXPECT_TRUE(Enabled(d, CWebPageDlg::kWorldMapRadio));
        EXPECT_TRUE(Enabled(d, CWebPageDlg::kPerspectiveRadio));
        Click(d, CWebPageDlg::kAppletRadio);
        EXPECT_FALSE(Enabled(d, CWebPageDlg::kWorldMapRadio));
        Click(d, CWebPageDlg::kAutoSpinCheck);
        EXPECT_FALSE(Enabled(d, CWebPageDlg::kSpeedEdit));
        Click(d, CWebPageDlg::kAutoSpinCheck);
        EXPECT_TRUE(Enabled(d, CWebPageDlg::kSpeedEdit));

        // Out of range: the range message, the dialog stays, nothing written.
        Type(d, CWebPageDlg::kWidthEdit, "100");
        Click(d, IDOK);
        EXPECT_TRUE(d.IsWindowVisible());
        EXPECT_FALSE(fs::exists(Pano("room.htm")));

        Type(d, CWebPageDlg::kWidthEdit, "640");
        Type(d, CWebPageDlg::kTitleEdit, "Hall & Stairs");
        Click(d, CWebPageDlg::kPreviewButton);
        const auto shell = win::ShellRequests();
        ASSERT_EQ(shell.size(), 1u);
        EXPECT_EQ(shell[0].verb, "open");
        // The preview page lies in the program's own temporary folder,
        // nothing beside the panorama; that folder is served on 127.0.0.1
        // and the page's address opened.
        EXPECT_FALSE(fs::exists(Pano("quorvaneWPS_applet.htm")));
        EXPECT_FALSE(fs::exists(m_root / "pano" / "ptviewer.jar"));
        ASSERT_NE(dlg.GetPreviewServer(), nullptr);
        EXPECT_EQ(dlg.GetPreviewServer()->Folder(), fs::canonical(PrivateTempFolder()).string());
        const std::string preview = ReadText(fs::path(PrivateTempFolder()) / "quorvaneWPS_applet.htm");
        EXPECT_NE(preview.find("width=640 height=300>"), std::string::npos);
        previewPort = dlg.GetPreviewServer()->Port();
        EXPECT_EQ(shell[0].file, "http://127.0.0.1:" + std::to_string(previewPort) + "/quorvaneWPS_applet.htm");
        EXPECT_EQ(browsertest::HttpGet(shell[0].file), preview);
        // Only what the page uses: nothing else of the folder is served.
        WriteText(fs::path(PrivateTempFolder()) / "notes.txt", "private notes");
        const std::string base = "http://127.0.0.1:" + std::to_string(previewPort) + "/";
        EXPECT_EQ(browsertest::HttpGet(base + "notes.txt"), "(no answer)");
        EXPECT_EQ(browsertest::HttpGet(base + "ptviewer.jar"), "shipped ptviewer.jar");
        EXPECT_EQ(browsertest::HttpGet(base + "room.jpg"), "the panorama's bytes");
        Click(d, IDOK);
    });
    Prompter().ExpectMessageBox(win::IntegerRangeMessage(160, 1024), IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_TRUE(stepped);
    const std::string page = ReadText(Pano("room.htm"));
    EXPECT_NE(page.find("<APPLET archive=ptviewer.jar code=ptviewer.class width=640 height=300>\n"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<title>\nHall &amp; Stairs\n</title>"), std::string::npos) << page;
    EXPECT_EQ(ReadText(m_root / "pano" / "ptviewer.jar"), "shipped ptviewer.jar");
    // The preview's server ends with the dialog.
    ASSERT_GT(previewPort, 0);
    owner.reset();
    EXPECT_EQ(browsertest::HttpGet("http://127.0.0.1:" + std::to_string(previewPort) + "/quorvaneWPS_applet.htm"),
              "(no answer)");
    RemovePrivateTempFolder();
}

TEST_F(WebPageLiveTest, CancelRemovesOnlyWhatTheDialogCopied)
{
    WriteText(m_root / "pano" / "ptviewer.jar", "user's own jar");
    const std::vector<std::string> before = testkit::FolderNames((m_root / "pano").string());
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    const fs::path preview = PrivateTempFolder();
    Prompter().ExpectDialog(CWebPageDlg::kTemplateId, [&](CDialog& d) {
        Click(d, CWebPageDlg::kPreviewButton);
        EXPECT_TRUE(fs::exists(preview / "wait.gif"));
        EXPECT_TRUE(fs::exists(preview / "room.jpg.js"));
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(fs::exists(preview / "wait.gif"));
    EXPECT_FALSE(fs::exists(preview / "room.jpg"));
    EXPECT_FALSE(fs::exists(preview / "room.jpg.js"));
    EXPECT_EQ(testkit::FolderNames((m_root / "pano").string()), before);
    EXPECT_EQ(ReadText(m_root / "pano" / "ptviewer.jar"), "user's own jar");
    RemovePrivateTempFolder();
}

TEST_F(WebPageLiveTest, WithoutAPageNameOkAsksForOne)
{
    WriteText(Pano("walk.mov"), "the walk");
    CWebPageDlg dlg(nullptr);
    dlg.SetQuickTimeMode(false);
    Prompter().ExpectDialog(CWebPageDlg::kTemplateId, [&](CDialog& d) {
        EXPECT_EQ(Text(d, CWebPageDlg::kHtmlEdit), "");
        // Fixed to a movie: the browse button looks for ".mov" files.
        Click(d, CWebPageDlg::kBrowsePanorama);
        EXPECT_EQ(Text(d, CWebPageDlg::kPanoramaEdit), Pano("walk.mov"));
        EXPECT_FALSE(Enabled(d, CWebPageDlg::kAppletRadio));
        Click(d, IDOK);
        EXPECT_TRUE(d.IsWindowVisible());
        Click(d, CWebPageDlg::kBrowseHtml);
        EXPECT_EQ(Text(d, CWebPageDlg::kHtmlEdit), Pano("walk page.htm"));
        Click(d, IDOK);
    });
    Prompter().ExpectFileDialog("Browse QuickTime File", win::FileDialogAnswer{true, {Pano("walk.mov")}, 1});
    Prompter().ExpectMessageBox("Please select HTML file name.", IDOK);
    Prompter().ExpectFileDialog("Browsw htm File", win::FileDialogAnswer{true, {Pano("walk page.htm")}, 1});
    EXPECT_EQ(dlg.DoModal(), IDOK);
    const auto files = Prompter().FileDialogs();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filter, "QuickTime file (*.mov)|*.mov||");
    EXPECT_EQ(files[1].filter, "Html file (*.htm)|*.htm||");
    EXPECT_NE(ReadText(Pano("walk page.htm")).find("SRC=\"walk.mov\""), std::string::npos);
}

// A page name typed without an extension (in a folder whose name has a dot)
// is written as a page, and the box shows the name written.
TEST_F(WebPageLiveTest, APageNameTypedWithoutExtensionIsWrittenAsAnHtmPage)
{
    fs::create_directories(m_root / "my.site");
    CWebPageDlg dlg(Pano("room.jpg").c_str());
    Describe(dlg, 4000, 1000, 4000, 500);
    const std::string typed = (m_root / "my.site" / "durlachtour").string();
    Prompter().ExpectDialog(CWebPageDlg::kTemplateId, [&](CDialog& d) {
        Type(d, CWebPageDlg::kHtmlEdit, typed);
        Click(d, IDOK);
        EXPECT_EQ(Text(d, CWebPageDlg::kHtmlEdit), typed + ".htm");
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_htmlName, typed + ".htm");
    EXPECT_NE(ReadText(typed + ".htm").find("<APPLET archive=ptviewer.jar"), std::string::npos);
    EXPECT_FALSE(fs::exists(typed));
}

// The made pages as outside parsers read them: libxml2's HTML parser finds
// no error, and Chromium's document holds the applet's parameters and the
// title as text (no element made of it).
class WebPageOracleTest : public WebPageTest {
protected:
    // The applet's parameters as libxml2's HTML parser reads them: name and
    // value of each, in order ("name=value;").
    static std::string AppletParameters(const std::string& page)
    {
        const testkit::CommandResult count =
            testkit::Run("xmllint --html --xpath 'count(//applet/param)' '" + page + "' 2>/dev/null");
        EXPECT_EQ(count.status, 0) << count.output;
        std::string all;
        for (int k = 1, n = std::atoi(count.output.c_str()); k <= n && k <= 100; ++k) {
            const std::string at = "(//applet/param)[" + std::to_string(k) + "]";
            const testkit::CommandResult r = testkit::Run("xmllint --html --xpath 'concat(" + at + "/@name, \"=\", " +
                                                          at + "/@value)' '" + page + "' 2>/dev/null");
            all += r.output.substr(0, r.output.find_last_not_of('\n') + 1) + ";";
        }
        return all;
    }
    static void ExpectCleanHtml(const std::string& page)
    {
        const testkit::CommandResult r = testkit::Run("xmllint --html --noout '" + page + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "") << page;
    }
};

TEST_F(WebPageOracleTest, PagesParseAndLoadWithTheirValues)
{
    ASSERT_TRUE(testkit::RequireTool("xmllint"));
    ASSERT_TRUE(testkit::RequireTool("chromium"));
    const std::string hostile = "A & B \"x\" </title><b id=\"made\">bold</b>";
    {
        CWebPageDlg dlg(Pano("room.jpg").c_str());
        Describe(dlg, 4000, 1000, 4000, 500);
        dlg.m_title = hostile;
        dlg.m_speed = -4;
        const std::string page = dlg.MakeWebPage(true);
        ASSERT_FALSE(page.empty());
        ExpectCleanHtml(page);
        const std::string parameters = AppletParameters(page);
        for (const char* expected :
             {"pwidth=4000;", "pheight=1000;", "roi0=i'room.jpg' x0 y0;", "panmin=-180;", "panmax=180;",
              "tiltmin=-45;", "tiltmax=45;", "auto=-0.200000;",
              "shotspot3= x0 y280 a399 b299 u'ptviewer:startAutoPan(0,-3,1)' ;"})
            EXPECT_NE(parameters.find(expected), std::string::npos) << expected << "\n" << parameters;
        // In Chromium the page script has put the panorama in the applet
        // block's place; the title stayed text.
        const std::string dom = browsertest::ChromiumDom("file://" + page);
        EXPECT_NE(dom.find("<title>\nA &amp; B \"x\" &lt;/title&gt;&lt;b id=\"made\"&gt;bold&lt;/b&gt;\n</title>"),
                  std::string::npos)
            << dom;
        EXPECT_NE(dom.find("class=\"qp-panorama\""), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<applet"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<b id="), std::string::npos) << dom;
    }
    {
        CWebPageDlg dlg(Pano("hall.jpg").c_str());
        dlg.m_viewer = CWebPageDlg::kActiveX;
        dlg.m_viewMode = 0;
        dlg.m_speed = 7;
        const std::string page = dlg.MakeWebPage(true);
        ASSERT_FALSE(page.empty());
        ExpectCleanHtml(page);
        const std::string dom = browsertest::ChromiumDom("file://" + page);
        for (const std::string& expected :
             {std::string("<param name=\"FileName\" value=\"") + Pano("hall.jpg") + "\">",
              std::string("<param name=\"Speed\" value=\"7\">"), std::string("<param name=\"ViewMode\" value=\"0\">"),
              std::string("width=\"400\" height=\"300\"")})
            EXPECT_NE(dom.find(expected), std::string::npos) << expected << "\n" << dom;
    }
    {
        WriteText(Pano("walk & talk.mov"), "the walk");
        CWebPageDlg dlg(Pano("walk & talk.mov").c_str());
        dlg.m_width = 512;
        const std::string page = dlg.MakeWebPage(true);
        ASSERT_FALSE(page.empty());
        ExpectCleanHtml(page);
        const std::string dom = browsertest::ChromiumDom("file://" + page);
        // The movie's element stays text where scripts run: no fetch of a
        // movie the browser cannot play.
        EXPECT_NE(dom.find("SRC=\"walk%20%26%20talk.mov\""), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<embed"), std::string::npos) << dom;
        EXPECT_NE(dom.find("width=\"512\" height=\"300\""), std::string::npos) << dom;
        // Browsers no longer play the movie in the page: the page says so
        // and links to the movie.
        EXPECT_NE(dom.find("no longer play"), std::string::npos) << dom;
        EXPECT_NE(dom.find("id=\"quicktime-movie\" href=\"walk%20%26%20talk.mov\""), std::string::npos) << dom;
    }
}

}  // namespace
