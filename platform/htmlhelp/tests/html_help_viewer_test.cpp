// The help viewer's module: topic paths as the application builds them
// ("<program folder>\\Fendrake.chm::/Page.htm#part") lead to the page file
// in the help file's folder and to the address a browser opens, the part
// kept; a page that is there goes to the shell launcher (and, with
// launching on, to xdg-open exactly as that address); a help file or a page
// that is not installed is said in a message box and nothing is launched;
// a page the desktop cannot open (its opener fails, or there is none) is
// said with the page and the reason.
#include "platform/htmlhelp/html_help_viewer.h"

#include "platform/win/services/shell.h"
#include "platform/win/tests/stand_in_opener.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/wnd.h"
#include "testkit/testkit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class HtmlHelpViewerTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        m_help = Home().file("program") + "/Fendrake.chm";
        fs::create_directories(m_help);
        for (const char* page : {"index.htm", "Trelmond.htm"}) std::ofstream(m_help + "/" + page) << "<html></html>";
        win::ClearShellRequests();
    }
    void TearDown() override
    {
        win::SetShellLaunching(false);
        WinTest::TearDown();
    }
    std::string m_help;
};

TEST_F(HtmlHelpViewerTest, ATopicPathLeadsToItsPageAndItsAddress)
{
    struct Case {
        std::string path;
        std::string page, part, address;
    };
    const std::string folder = Home().file("program");
    const Case cases[] = {
        {folder + "\\Fendrake.chm::/Trelmond.htm#Troubleshoot_marker_stitching", "Trelmond.htm",
         "Troubleshoot_marker_stitching", "file://" + folder + "/Fendrake.chm/Trelmond.htm#Troubleshoot_marker_stitching"},
        {folder + "\\Fendrake.chm::/Trelmond.htm#1._Start", "Trelmond.htm", "1._Start",
         "file://" + folder + "/Fendrake.chm/Trelmond.htm#1._Start"},
        // No topic: the help file's start page.
        {folder + "\\Fendrake.chm::/", "index.htm", "", "file://" + folder + "/Fendrake.chm/index.htm"},
        {folder + "\\Fendrake.chm", "index.htm", "", "file://" + folder + "/Fendrake.chm/index.htm"},
        // Blanks and other bytes a URL cannot carry as they are.
        {"/opt/My Help\\X.chm::/A b.htm#c d", "A b.htm", "c d", "file:///opt/My%20Help/X.chm/A%20b.htm#c%20d"},
    };
    for (const Case& c : cases) {
        const htmlhelp::Topic topic = htmlhelp::ParseTopic(c.path);
        EXPECT_EQ(topic.page, c.page) << c.path;
        EXPECT_EQ(topic.part, c.part) << c.path;
        EXPECT_EQ(topic.address, c.address) << c.path;
        EXPECT_EQ(topic.pageFile, topic.helpFile + "/" + c.page) << c.path;
    }
    EXPECT_TRUE(htmlhelp::ParseTopic("").helpFile.empty());
    EXPECT_TRUE(htmlhelp::ParseTopic("::/Trelmond.htm").helpFile.empty());
}

TEST_F(HtmlHelpViewerTest, APageThatIsThereGoesToTheBrowserAndAMissingOneIsSaid)
{
    const std::string folder = Home().file("program");
    EXPECT_NE(HtmlHelpA(::GetDesktopWindow(), (folder + "\\Fendrake.chm::/Trelmond.htm#Placing_marker_pairs").c_str(),
                        HH_DISPLAY_TOPIC, 0),
              nullptr);
    auto requests = win::ShellRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].file, "file://" + m_help + "/Trelmond.htm#Placing_marker_pairs");
    EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);

    // Not installed: said, nothing launched.
    win::ClearShellRequests();
    Prompter().ExpectMessageBox("The page Advanced.htm is missing from the help file\n" + m_help + ".", IDOK);
    EXPECT_EQ(HtmlHelpA(nullptr, (folder + "\\Fendrake.chm::/Advanced.htm#Topic_Reset_stitching").c_str(),
                        HH_DISPLAY_TOPIC, 0),
              nullptr);
    Prompter().ExpectMessageBox("Cannot open the help file:\n" + folder + "/Optarvo.chm\nIt is not installed.", IDOK);
    EXPECT_EQ(HtmlHelpA(nullptr, (folder + "\\Optarvo.chm::/CamCal.htm").c_str(), HH_DISPLAY_TOPIC, 0), nullptr);
    EXPECT_TRUE(win::ShellRequests().empty());
    ASSERT_EQ(Prompter().MessageBoxes().size(), 2u);
    EXPECT_EQ(Prompter().MessageBoxes()[0].caption, "HTML Help");

    // Closing every help window has nothing to close.
    EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0), nullptr);
    EXPECT_TRUE(win::ShellRequests().empty());
}

TEST_F(HtmlHelpViewerTest, OnADesktopXdgOpenGetsTheAddressWithItsPart)
{
    // A stand-in xdg-open first on the path notes what it was given.
    const std::string bin = Home().file("bin");
    fs::create_directories(bin);
    const std::string noted = Home().file("opened.txt");
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << noted << ".part' && mv '" << noted << ".part' '" << noted
               << "'\n";
    }
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    win::SetShellLaunching(true);
    const HWND shown = HtmlHelpA(nullptr, (Home().file("program") + "\\Fendrake.chm::/Trelmond.htm#4._Stitch").c_str(),
                                 HH_DISPLAY_TOPIC, 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(shown, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(noted) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testkit::ReadText(noted), "file://" + m_help + "/Trelmond.htm#4._Stitch\n");
}

// The desktop's opener fails (xdg-open's 4: no program to show the page),
// is killed, or is not there: the box names the page and why; a working one
// shows it and says nothing. The opener is not waited for: HtmlHelpA
// returns while it still runs (each stand-in runs until the test lets it
// end), and its failure is said from the message loop when it ends.
TEST_F(HtmlHelpViewerTest, APageTheDesktopCannotOpenIsSaidWithTheReasonWhenItsOpenerEnds)
{
    struct Case {
        const char* name;
        const char* end;   // how the stand-in xdg-open ends once let go; null: none on the path
        std::string told;  // the reason in the box, empty: no box
    } cases[] = {
        {"opener works", "exit 0", ""},
        {"opener fails", "exit 4", "xdg-open ended with exit status 4"},
        {"opener killed", "kill -9 $$", "xdg-open ended with exit status 137"},
        {"no opener", nullptr, "no xdg-open was found to open it"},
    };
    const std::string topic = Home().file("program") + "\\Fendrake.chm::/Trelmond.htm#5._Blend";
    win::SetShellLaunching(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wintest::StandInOpener opener(Home().file(std::string("bin-") + c.name), c.end);
        const std::string box = "The help page " + m_help + "/Trelmond.htm\ncannot be shown: " + c.told + ".";
        if (!c.told.empty()) Prompter().ExpectMessageBox(box, IDOK);
        HWND shown = nullptr;
        EXPECT_TRUE(opener.AskAndFollow([&] { shown = HtmlHelpA(nullptr, topic.c_str(), HH_DISPLAY_TOPIC, 0); },
                                        Prompter(), !c.told.empty()));
        // Known before any opener runs, no opener is said at once.
        if (c.end) {
            EXPECT_NE(shown, nullptr) << "the page was not handed to the desktop";
        } else {
            EXPECT_EQ(shown, nullptr);
        }
    }
    EXPECT_TRUE(Prompter().Unused().empty());
}

}  // namespace
