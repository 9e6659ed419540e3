// The main frame: the workers' and the tour maker's messages, closing, the
// update-command-UI states, the outside programs, web and help commands,
// logging, placement helpers and the status bar as drawn.
#include "app/dialogs/html_help.h"
#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/publish/web_page_dlg.h"
#include "app/shell/img_browser.h"
#include "app/shell/pellicot.h"
#include "app/pairview/image_pair_view.h"
#include "app/pairview/overlap_pair_view.h"
#include "app/views/image_pair_doc.h"
#include "app/views/image_view.h"
#include "app/views/bright_contrast_dlg.h"
#include "worldmap/world_map.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/tessiv_double.h"
#include "imaging/image.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/services/shell.h"
#include "platform/win/tests/stand_in_opener.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/system.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "projectgraph/curvekit/marker.h"
#include "testkit/another_user.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

class MainFrameTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        TessivDouble::Record() = TessivRecord{};
        CMainFrame::SetTessivFactory(&TessivDouble::Create);
        ASSERT_TRUE(Start());
    }
    void TearDown() override
    {
        CMainFrame::SetTessivFactory(nullptr);
        AppTest::TearDown();
    }
    win::CommandState State(UINT id) { return win::QueryCommandState(&Main(), id); }
    void Command(UINT id) { Main().SendMessage(WM_COMMAND, id, 0); }
    std::string Pane59001() { return Main().GetStatusBar().GetPaneText(2); }
};

TEST_F(MainFrameTest, WorkerMessagesReachTheManager)
{
    Logger::setLogLevel(3);
    LogCapture log;
    Manager().SetWorkerActive(true);
    EXPECT_TRUE(Manager().IsBusy());
    Main().SendMessage(WM_CONTINUE_STITCHING, 0, 0);
    EXPECT_TRUE(log.contains("SuperManager::DoStitching()")) << log.text();
    EXPECT_FALSE(Manager().IsWorkerActive());
    Manager().SetWorkerActive(true);
    Main().SendMessage(WM_BLEND_FINISHED, 0, 0);
    EXPECT_TRUE(log.contains("SuperManager::FinishRemap()")) << log.text();
    EXPECT_FALSE(Manager().IsBusy());
    Logger::setLogLevel(1);
    EXPECT_EQ(Main().SendMessage(WM_DEBUG_REQUEST, 3, 0), 0);

    static const char text[] = "Loading #3 thumbnail /photos/a.jpg";
    Main().PostMessage(WM_STATUS_TEXT, reinterpret_cast<WPARAM>(text), 0);
    win::PumpUntil([] { return false; }, 0);
    EXPECT_EQ(Pane59001(), text);
    static const char empty[] = "";
    Main().SendMessage(WM_STATUS_TEXT, reinterpret_cast<WPARAM>(empty), 0);
    EXPECT_EQ(Pane59001(), "");
}

TEST_F(MainFrameTest, TheTourMakersMessages)
{
    ASSERT_NE(Main().GetTourMaker(true), nullptr);
    Main().SendMessage(WM_TOUR_MAKER, 1, 0);
    EXPECT_EQ(Manager().GetBrowserMode(), 2);
    ASSERT_NE(Manager().GetImageBrowser(), nullptr);
    EXPECT_TRUE(Manager().GetImageBrowser()->IsWindowVisible());
    EXPECT_EQ(Manager().GetImageBrowser()->GetImageType(), 1);
    Main().SendMessage(WM_TOUR_MAKER, 7, 0);  // ignored
    EXPECT_EQ(Manager().GetBrowserMode(), 2);
    EXPECT_NE(Main().GetTourMaker(false), nullptr);
    Main().SendMessage(WM_TOUR_MAKER, 2, 0);
    EXPECT_EQ(Manager().GetBrowserMode(), 0);
    EXPECT_FALSE(Manager().GetImageBrowser()->IsWindowVisible());
    EXPECT_EQ(Main().GetTourMaker(false), nullptr);
    EXPECT_EQ(TessivDouble::Record().closed, 1);
    // Without a tour maker, 2 only ends the picking.
    Main().SendMessage(WM_TOUR_MAKER, 1, 0);
    Main().SendMessage(WM_TOUR_MAKER, 2, 0);
    EXPECT_EQ(Manager().GetBrowserMode(), 0);
    EXPECT_EQ(TessivDouble::Record().closed, 1);
    EXPECT_EQ(TessivDouble::Record().opened, 1);
}

TEST_F(MainFrameTest, CancelAtCloseKeepsTheProgramAndTheTourMaker)
{
    ASSERT_NE(Main().GetTourMaker(true), nullptr);
    Manager().ModifyFlags(kFlagSaved, 0);
    Prompter().ExpectMessageBox("Do you want to save current project?", IDCANCEL);
    Main().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(Main().m_hWnd));
    EXPECT_NE(Main().GetTourMaker(false), nullptr);
    EXPECT_EQ(TessivDouble::Record().closed, 0);
    // A named project asks with its name; No closes without saving.
    Manager().SetProjectName("/photos/harbour.kzp");
    Manager().ModifyFlags(kFlagSaved, 0);
    Prompter().ExpectMessageBox("Do you want save change to current project file:\n   harbour.kzp", IDNO);
    const HWND main = Main().m_hWnd;
    Main().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(main));
    EXPECT_EQ(TessivDouble::Record().closed, 1);
    EXPECT_EQ(GetSuperManager(), nullptr);
    m_app->m_pMainWnd = nullptr;
}

UINT WaitForStop(void* p)
{
    auto* stop = static_cast<std::atomic<bool>*>(p);
    while (!*stop) ::Sleep(1);
    return 0;
}

TEST_F(MainFrameTest, ClosingWithAWorkerAsksAndJoinsIt)
{
    std::atomic<bool> stop{false};
    Manager().SetWorkerActive(true);
    ASSERT_NE(AfxBeginThread(WaitForStop, &stop), nullptr);
    Prompter().ExpectMessageBox("A stitching process is still running.\nStop it and exit?", IDNO);
    Main().SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(Main().m_hWnd));
    EXPECT_TRUE(Manager().IsWorkerActive());
    EXPECT_FALSE(Manager().IsStopRequested());
    // Yes stops it: the worker sees the request and is joined before the close.
    Prompter().ExpectMessageBox("A stitching process is still running.\nStop it and exit?", IDYES);
    std::thread release([&] {
        ::Sleep(20);
        stop = true;
    });
    const HWND main = Main().m_hWnd;
    Main().SendMessage(WM_CLOSE, 0, 0);
    release.join();
    EXPECT_FALSE(::IsWindow(main));
    EXPECT_EQ(win::RunningWorkerCount(), 0);
    m_app->m_pMainWnd = nullptr;
}

TEST_F(MainFrameTest, UpdateCommandStates)
{
    EXPECT_TRUE(State(32866).enabled);
    EXPECT_TRUE(State(32867).enabled);
    EXPECT_TRUE(State(32781).enabled);
    EXPECT_TRUE(State(32780).enabled);
    EXPECT_FALSE(State(32808).enabled);  // no panorama yet
    EXPECT_TRUE(State(33000).enabled);
    EXPECT_EQ(State(33000).check, 1);
    SetCurrentTool(33050, 33051);
    EXPECT_EQ(State(33000).check, 0);
    Command(33000);
    EXPECT_EQ(GetCurrentTool(), 33000);
    EXPECT_EQ(State(33000).check, 1);
    Manager().SetProjectName(nullptr);
    EXPECT_FALSE(State(32866).enabled);
    EXPECT_FALSE(State(32867).enabled);

    // The camera-information commands by record, image count, run-time
    // correction and merge state.
    struct Case {
        bool camInfo;
        bool runtime;
        int images;
        bool allMerged;
        bool save;      // 33179
        bool addFocal;  // 33171
    };
    const Case cases[] = {
        {false, false, 4, true, false, false}, {false, false, 5, true, true, false},
        {false, false, 5, false, false, false}, {false, true, 7, true, false, false},
        {false, true, 8, true, true, false},    {true, false, 4, true, false, false},
        {true, false, 5, true, false, true},    {true, false, 5, false, false, false},
        {true, true, 8, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.camInfo << c.runtime << " " << c.images << c.allMerged);
        Manager().CloseProject();
        ImageGroup* group = Manager().GetImageGroup(true);
        for (int i = 0; i < c.images; ++i) {
            auto* frame = new ImageFrame;
            if (c.allMerged || i > 0) frame->SetMerged();
            group->AppendImageFrame(frame);
        }
        Manager().SetCamInfo(c.camInfo ? std::make_unique<CamInfo>() : nullptr);
        Manager().GetStitchSettings()->runtimeDistortion = c.runtime ? 1 : 0;
        EXPECT_EQ(State(33179).enabled, c.save);
        EXPECT_EQ(State(33171).enabled, c.addFocal);
    }
}

TEST_F(MainFrameTest, OutsideProgramsAndWebPages)
{
    Prompter().ExpectMessageBox(std::string("Marrowick is not found. Please download from ") + MakerWebSite(), IDOK);
    Command(40016);
    Prompter().ExpectMessageBox("Cannot find Optarvo.exe: make sure proper installation!", IDOK);
    Command(33173);
    EXPECT_TRUE(win::ShellRequests().empty());
    // Present beside the program, they are opened.
    std::ofstream(ProgramDir() + "/Optarvo.exe") << "program";
    Command(33173);
    ASSERT_EQ(win::ShellRequests().size(), 1u);
    EXPECT_EQ(win::ShellRequests()[0].verb, "open");
    EXPECT_EQ(win::ShellRequests()[0].file, ProgramDir() + "\\Optarvo.exe");
    win::ClearShellRequests();

    const std::string site = MakerWebSite();
    struct Case {
        UINT command;
        std::string address;
    };
    const Case cases[] = {
        {32882, site + "/Downloads/Download.htm"},
        {32883, site + "/support/support.htm"},
        {32885, site},
        {32886, site + "/products/Product.htm"},
        {32884, site + "/products/Fendrake/Fendrake_tutorial.htm"},
    };
    for (const Case& c : cases) {
        win::ClearShellRequests();
        Command(c.command);
        ASSERT_EQ(win::ShellRequests().size(), 1u) << c.command;
        EXPECT_EQ(win::ShellRequests()[0].file, c.address);
        EXPECT_EQ(win::ShellRequests()[0].show, SW_SHOWNORMAL);
    }
}

// Help > Tutorial opens the tutorial page that lies beside the program
// folder, in its parent ("Skelwin/Skelwin.htm"), in the desktop's browser.
// What keeps it from the user is said as the help says it: a page that is
// not installed (nor a folder in its place) at once, without asking the
// desktop; no opener at all at once; an opener that fails when it ends,
// however late, while the program goes on; an opener that works says
// nothing.
TEST_F(MainFrameTest, TheTutorialOpensItsPageOrSaysWhyNot)
{
    namespace fs = std::filesystem;
    const std::string file = Home().file("Skelwin/Skelwin.htm");
    const std::string page = testkit::ReadText(file);
    ASSERT_FALSE(page.empty()) << "the fixture lays the tutorial beside the program folder";
    const std::string notInstalled = "Cannot open the tutorial:\n" + file + "\nIt is not installed.";
    fs::remove(file);
    Prompter().ExpectMessageBox(notInstalled, IDOK);
    Command(33159);
    fs::create_directories(file);
    Prompter().ExpectMessageBox(notInstalled, IDOK);
    Command(33159);
    EXPECT_TRUE(win::ShellRequests().empty()) << "a page that is not there went to the desktop";
    ASSERT_EQ(Prompter().MessageBoxes().size(), 2u);
    fs::remove(file);
    std::ofstream(file) << page;

    // On a desktop: a stand-in xdg-open is given the page and ends as the
    // case says.
    struct Case {
        const char* name;
        const char* end;   // how the stand-in ends; null: no opener on the path
        std::string told;  // the reason in the box; empty: no box
    } cases[] = {
        {"opener works", "exit 0", ""},
        {"opener fails", "exit 4", "xdg-open ended with exit status 4"},
        {"no opener", nullptr, "no xdg-open was found to open it"},
    };
    win::SetShellLaunching(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wintest::StandInOpener opener(Home().file(std::string("bin-") + c.name), c.end);
        if (!c.told.empty())
            Prompter().ExpectMessageBox("The tutorial page " + file + "\ncannot be shown: " + c.told + ".", IDOK);
        EXPECT_TRUE(opener.AskAndFollow([&] { Command(33159); }, Prompter(), !c.told.empty()));
        if (c.end) {
            EXPECT_EQ(opener.Given(), file);
        }
    }
    win::SetShellLaunching(false);
    EXPECT_TRUE(Prompter().Unused().empty()) << testing::PrintToString(Prompter().Unused());
}

// Every topic the program opens is a page of the help installed beside it
// (the program folder's "Fendrake.chm", as the build lays it out), at the
// part it names, and goes to the browser through the shell launcher: the
// Help menu, F1, the contexts of the message boxes and the dialogs' help
// buttons. A help file or page that is not installed is said; the help
// library is loaded once.
TEST_F(MainFrameTest, HelpOpensTheInstalledPagesInTheBrowser)
{
    namespace fs = std::filesystem;
    const fs::path built = fs::path(FENDRAKE_PROGRAM).parent_path() / "Fendrake.chm";
    ASSERT_TRUE(fs::is_directory(built)) << built;
    fs::remove_all(fs::path(ProgramDir()) / "Fendrake.chm");
    fs::copy(built, fs::path(ProgramDir()) / "Fendrake.chm", fs::copy_options::recursive);
    const std::string pages = ProgramDir() + "/Fendrake.chm/";
    struct Case {
        std::string what;
        std::function<void()> ask;
        std::string topic;  // page, then '#' and the part
    };
    auto command = [&](UINT id) { return [this, id] { Command(id); }; };
    auto context = [&](DWORD id) { return [this, id] { App().WinHelp(id, HELP_CONTEXT); }; };
    auto topic = [&](const char* t) { return [this, t] { App().ShowHelpTopic(t); }; };
    const Case cases[] = {
        {"Launch help manual", command(32778), "Introduction.htm"},
        {"Introduction", command(33121), "Introduction.htm"},
        {"Project", command(33118), "Trelmond.htm#1._Start"},
        {"Load", command(33114), "Trelmond.htm#2._Load"},
        {"Sort", command(33124), "Trelmond.htm#3._Sort"},
        {"Settings", command(33125), "Trelmond.htm#Stitch_settings"},
        {"Stitch", command(33115), "Trelmond.htm#4._Stitch"},
        {"Blend", command(33116), "Trelmond.htm#5._Blend"},
        {"Edit", command(33119), "Trelmond.htm#6._Edit"},
        {"Save", command(33120), "Trelmond.htm#7._Save"},
        {"Post", command(33117), "Trelmond.htm#8._Post"},
        {"Advanced Topics", command(33122), "Advanced.htm"},
        {"Advanced Topics again", command(33123), "Advanced.htm"},
        {"Express Stitch", command(33126), "Trelmond.htm#Three-button_Express_Stitch"},
        {"Create Virtual Tour", command(33156), "stitcher_vtour.htm"},
        {"Diagnostics and Feedback", command(33157), "stitcher_diag.htm#Diagnostics"},
        {"Make Custom Camera Info File", command(33108), "MakeCamInfoFile.htm"},
        {"F1", [] { win::user::PressKey(VK_F1); }, "index.htm"},
        {"the class library's help", command(ID_HELP), "index.htm"},
        {"context 1", context(0x30001), "Introduction.htm"},
        {"context 2", context(0x30002), "index.htm"},
        {"context 3", context(0x30003), "Trelmond.htm#Placing_marker_pairs"},
        {"context 4", context(0x30004), "Trelmond.htm#Troubleshoot_marker_stitching"},
        {"context 5", context(0x30005), "Advanced.htm#Topic_Reset_stitching"},
        {"the browser's help button", topic("Trelmond.htm#Load_Images"), "Trelmond.htm#Load_Images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        win::ClearShellRequests();
        c.ask();
        const auto requests = win::ShellRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].verb, "open");
        EXPECT_EQ(requests[0].file, "file://" + pages + c.topic);
        // The page is there, and holds the part the topic names.
        const size_t hash = c.topic.find('#');
        const std::string page = pages + c.topic.substr(0, hash);
        ASSERT_TRUE(fs::is_regular_file(page)) << page;
        if (hash != std::string::npos) {
            EXPECT_NE(testkit::ReadText(page).find("id=\"" + c.topic.substr(hash + 1) + "\""), std::string::npos)
                << page;
        }
    }
    EXPECT_EQ(HtmlHelpLoadAttempts(), 1);

    // Not installed: said, and nothing opened. Optarvo's help is the
    // calibration tool's, which is not part of the program.
    win::ClearShellRequests();
    Prompter().ExpectMessageBox("Cannot open the help file:\n" + ProgramDir() + "/Optarvo.chm\nIt is not installed.",
                                IDOK);
    Command(33175);
    fs::remove(pages + "Advanced.htm");
    Prompter().ExpectMessageBox("The page Advanced.htm is missing from the help file\n" + ProgramDir() +
                                    "/Fendrake.chm.",
                                IDOK);
    App().WinHelp(0x30005, HELP_CONTEXT);
    EXPECT_TRUE(win::ShellRequests().empty());
    EXPECT_EQ(HtmlHelpLoadAttempts(), 1);
}

TEST_F(MainFrameTest, TurnOnLoggingOpensTheLogFolderAndWritesTheBanner)
{
    const int level = Logger::getLogLevel();
    Prompter().ExpectMessageBoxPrefix("The stitching process will be saved in this log file:\n  ", IDOK);
    Command(33148);
    ASSERT_EQ(Prompter().MessageBoxes().size(), 1u);
    ASSERT_NE(Logger::getLogFileName(), nullptr);
    const std::string file = Logger::getLogFileName();
    const std::string folder = LogBase::getPath_log();
    EXPECT_EQ(folder.rfind(Home().file("appdata"), 0), 0u) << folder;
    EXPECT_NE(folder.find("Quorvane/log"), std::string::npos) << folder;
    EXPECT_EQ(file.rfind(folder, 0), 0u) << file;
    EXPECT_TRUE(std::filesystem::exists(file));
    const std::string text = Prompter().MessageBoxes()[0].text;
    EXPECT_EQ(text.rfind("The stitching process will be saved in this log file:\n  " + file + "\n", 0), 0u) << text;
    ASSERT_EQ(win::ShellRequests().size(), 1u);
    EXPECT_EQ(win::ShellRequests()[0].file, folder);
    EXPECT_EQ(Logger::getLogLevel(), 4);
    Logger::setLogOff();
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("Fendrake version "), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("1.8.0.0"), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("To report a problem"), std::string::npos) << content.str();
    Logger::setLogLevel(level);
}

// The log folder lies where others can write (an application-data folder
// shared by a team) and another user put something under the log's name:
// a link to a file of the user, a second name of such a file, a folder.
// The log is refused, and the box says which file and why, as the error
// line does: the user cannot read the log the refusal went to.
TEST_F(MainFrameTest, TurnOnLoggingRefusedNamesTheLogFileAndTheCause)
{
    const int level = Logger::getLogLevel();
    const std::string folder = LogBase::getPath_log();
    ASSERT_FALSE(folder.empty());
    const std::string log = folder + "/Fendrake.log", precious = Home().file("precious.txt");
    enum class Planted { LinkOfAnotherUser, SecondName, Folder };
    struct Case {
        Planted planted;
        const char* cause;
    } cases[] = {
        {Planted::LinkOfAnotherUser, "a link of another user in a folder others can write to"},
        {Planted::SecondName, "a file or folder of another user"},
        {Planted::Folder, "not a regular file"},
    };
    ASSERT_EQ(chmod(folder.c_str(), 02777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        { std::ofstream(precious) << "precious\n"; }
        if (c.planted == Planted::LinkOfAnotherUser) std::filesystem::create_symlink(precious, log);
        if (c.planted == Planted::SecondName) std::filesystem::create_hard_link(precious, log);
        if (c.planted == Planted::Folder) std::filesystem::create_directory(log);
        Prompter().ExpectMessageBox("Failed to create log file " + log + ":\n" + c.cause, IDOK);
        {
            std::optional<testkit::ActingAsAnotherUser> other;
            if (c.planted == Planted::LinkOfAnotherUser) other.emplace();
            Command(33148);
        }
        EXPECT_TRUE(Prompter().Unused().empty());
        EXPECT_FALSE(Logger::isLogOn());
        EXPECT_EQ(testkit::ReadText(precious), "precious\n");
        EXPECT_TRUE(win::ShellRequests().empty());
        std::filesystem::remove(log);
    }
    chmod(folder.c_str(), 0700);
    Logger::setLogLevel(level);
}

TEST_F(MainFrameTest, PlacementAndVersionHelpers)
{
    RECT free{};
    Main().GetFreeClientRect(&free);
    RECT client{};
    Main().GetClientRect(&client);
    EXPECT_EQ(free.top, client.top + 2 * GetSystemMetrics(SM_CYCAPTION) + 4);
    EXPECT_EQ(free.right, client.right - 4);
    EXPECT_GT(free.left, 4);  // the docked stitch bar is left free
    Main().MoveWindow(0, 0, 60, 50);
    Main().GetFreeClientRect(&free);
    EXPECT_EQ(free.right - free.left, 100);
    EXPECT_EQ(free.bottom - free.top, 100);

    std::string text;
    CMainFrame::MakeVersionText(text);
    EXPECT_EQ(text, "1.8.0.0");
    CMainFrame::MakeDumpName("Fendrake_st", text);
    EXPECT_EQ(text, "Fendrake_st_1.8.0.0_");
}

TEST_F(MainFrameTest, TheStatusBarAsDrawn)
{
    CStatusBar& bar = Main().GetStatusBar();
    ASSERT_EQ(bar.GetPaneCount(), 4);
    const int widths[] = {150, 200, 20};
    for (int i = 1; i <= 3; ++i) {
        UINT id = 0, style = 0;
        int width = 0;
        bar.GetPaneInfo(i, id, style, width);
        EXPECT_EQ(id, static_cast<UINT>(59000 + i - 1));
        EXPECT_EQ(width, widths[i - 1]);
    }
    Main().SetPaneText59001("Loading #12 thumbnail");
    win::PaintAll();
    Image* shot = win::CaptureWindow(bar.m_hWnd);
    ASSERT_NE(shot, nullptr);
    // Dark text pixels inside pane 59001 and none in the empty pane 59000.
    auto darkPixels = [&](const RECT& r) {
        int dark = 0;
        for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(shot->GetHeight(), static_cast<int>(r.bottom)); ++y)
            for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(shot->GetWidth(), static_cast<int>(r.right)); ++x) {
                const unsigned char* p = shot->GetData() + static_cast<size_t>(y) * shot->GetRowByte() + x * 3;
                if (p[0] < 80 && p[1] < 80 && p[2] < 80) ++dark;
            }
        return dark;
    };
    RECT pane1{}, pane2{}, pane3{};
    bar.GetItemRect(1, &pane1);
    bar.GetItemRect(2, &pane2);
    bar.GetItemRect(3, &pane3);
    EXPECT_NEAR(pane1.right - pane1.left, 150, 8);
    EXPECT_NEAR(pane2.right - pane2.left, 200, 8);
    EXPECT_NEAR(pane3.right - pane3.left, 20, 8);
    CRect inside1(pane1), inside2(pane2);
    inside1.DeflateRect(2, 2);
    inside2.DeflateRect(2, 2);
    EXPECT_GT(darkPixels(inside2), 20);
    EXPECT_EQ(darkPixels(inside1), 0);
    ReleaseImage(shot);
}

}  // namespace

namespace {

TEST_F(MainFrameTest, PageSetupIsKeptByTheManager)
{
    win::PageSetupAnswer answer;
    answer.ok = true;
    answer.paperSize = POINT{11690, 8270};
    answer.margins = RECT{500, 600, 700, 800};
    answer.minMargins = RECT{100, 100, 100, 100};
    Prompter().ExpectPageSetup(answer);
    EXPECT_EQ(Manager().GetPageSetup(), nullptr);
    Main().SendMessage(WM_COMMAND, 32775, 0);
    ASSERT_NE(Manager().GetPageSetup(), nullptr);
    EXPECT_EQ(Manager().GetPageSetup()->paperSize.x, 11690);
    EXPECT_EQ(Manager().GetPageSetup()->margins.bottom, 800);
    EXPECT_EQ(App().m_paperSize.x, 11690);
    // The next dialog starts from the stored margins; Cancel keeps them.
    win::PageSetupAnswer cancel;
    cancel.ok = false;
    Prompter().ExpectPageSetup(cancel);
    Main().SendMessage(WM_COMMAND, 32775, 0);
    EXPECT_EQ(Manager().GetPageSetup()->margins.left, 500);
}

TEST_F(MainFrameTest, PanoramaAndPairWindows)
{
    // No map: nothing to show, and the answer is true.
    EXPECT_TRUE(Main().ShowPanoramaWindow(nullptr));
    auto* map = new WorldMap(64, 3);
    map->SetName("/panoramas/bay.jpg");
    EXPECT_FALSE(Main().ShowPanoramaWindow(map, 5));  // just created
    EXPECT_EQ(map->GetRefCount(), 3);  // the caller, the document, its view
    EXPECT_TRUE(Main().ShowPanoramaWindow(map));  // activated
    EXPECT_EQ(App().GetPanoramaTemplate()->GetDocuments().size(), 1u);
    EXPECT_EQ(map->GetRefCount(), 3);
    EXPECT_TRUE(Manager().HasPanorama());
    EXPECT_TRUE(State(32808).enabled);
    CDocument* doc = App().GetPanoramaTemplate()->GetDocuments().front();
    EXPECT_EQ(doc->GetTitle(), "panorama [preview] (100%)");  // a preview until the map is final
    doc->OnCloseDocument();
    EXPECT_EQ(map->GetRefCount(), 1);
    map->Release();

    // Pair windows: the marker method opens the marker view.
    ImageGroup* group = Manager().GetImageGroup(true);
    auto* a = new ImageFrame;
    auto* b = new ImageFrame;
    group->AppendImageFrame(a);
    group->AppendImageFrame(b);
    for (ImageFrame* frame : {a, b}) {
        Image* image = new Image(64, 48, 3);
        frame->SetImage(image, false);
        ReleaseImage(image);
    }
    Manager().GetStitchSettings()->focalType = 1;
    Manager().OpenPairWindow(a, b, false, false);
    ASSERT_NE(Manager().GetPairWindow(), nullptr);
    EXPECT_NE(dynamic_cast<CImagePairView*>(Manager().GetPairWindow()), nullptr);
    EXPECT_NE(Manager().GetFlags() & kFlagMarkerMethod, 0u);
    EXPECT_NE(a->FindNeighbor(b), nullptr);
    // A known focal length without markers takes the overlap view.
    Manager().GetStitchSettings()->focalType = 2;
    Manager().SetPairMethod(false);
    ASSERT_NE(Manager().GetPairWindow(), nullptr);
    EXPECT_NE(dynamic_cast<COverlapPair*>(Manager().GetPairWindow()), nullptr);
    EXPECT_EQ(Manager().GetFlags() & kFlagMarkerMethod, 0u);
    auto* pair = dynamic_cast<CImagePairDoc*>(Manager().GetPairWindow()->GetDocument());
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->GetFrameA(), a);
    EXPECT_EQ(pair->GetFrameB(), b);
    // An overlay loop pair is shown swapped.
    Manager().OpenPairWindow(a, b, true, true);
    EXPECT_EQ(pair->GetFrameA(), b);
    EXPECT_EQ(App().GetOverlapTemplate()->GetDocuments().size(), 1u);
    Manager().ClosePairWindow(false);
    EXPECT_EQ(Manager().GetPairWindow(), nullptr);
    EXPECT_EQ(App().GetOverlapTemplate()->GetDocuments().size(), 0u);
}

TEST_F(MainFrameTest, AboutTutorialAndTheTray)
{
    Prompter().ExpectDialog(100, [](CDialog& d) {
        EXPECT_EQ(d.GetDlgItemText(0xFFFF), "Quorvane Fendrake");
        d.SendMessage(WM_COMMAND, MAKEWPARAM(1229, BN_CLICKED), reinterpret_cast<LPARAM>(d.GetDlgItem(1229)->m_hWnd));
        d.EndDialog(IDOK);
    });
    Main().SendMessage(WM_COMMAND, ID_APP_ABOUT, 0);
    ASSERT_EQ(win::ShellRequests().size(), 1u);
    EXPECT_EQ(win::ShellRequests()[0].file, MakerWebSite());
    Main().SendMessage(WM_COMMAND, 33159, 0);
    ASSERT_EQ(win::ShellRequests().size(), 2u);
    EXPECT_EQ(win::ShellRequests()[1].file, Home().path().string() + "\\Skelwin\\Skelwin.htm");

    // The tray only minimises when closed, and Show Pellicot brings it back.
    Pellicot* tray = Manager().GetImageTray();
    ASSERT_NE(tray, nullptr);
    tray->SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(tray->m_hWnd));
    EXPECT_TRUE(tray->IsIconic());
    Main().SendMessage(WM_COMMAND, 32780, 0);
    EXPECT_EQ(Manager().GetImageTray(), tray);
    EXPECT_FALSE(tray->IsIconic());
}

}  // namespace

namespace {

TEST_F(MainFrameTest, BrightnessDialogTogglesAndFollowsTheImageWindow)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(App().OpenDocumentFile(TestData("daeyun-image-stitching/hill_2.JPG").c_str()));
    CDocument* doc = App().GetImageTemplate()->GetDocuments().front();
    auto* view = dynamic_cast<CImageView*>(doc->GetViews().front());
    ASSERT_NE(view, nullptr);
    Main().SendMessage(WM_COMMAND, 32842, 0);
    ASSERT_TRUE(Manager().IsBrightnessDialogOpen());
    EXPECT_EQ(Manager().GetBrightnessDialog()->GetDataViewer(), static_cast<DataViewer*>(view));
    // The window going away releases the dialog's target.
    view->GetParentFrame()->SendMessage(WM_CLOSE, 0, 0);
    ASSERT_TRUE(Manager().IsBrightnessDialogOpen());
    EXPECT_EQ(Manager().GetBrightnessDialog()->GetDataViewer(), nullptr);
    Main().SendMessage(WM_COMMAND, 32842, 0);
    EXPECT_FALSE(Manager().IsBrightnessDialogOpen());
}

TEST_F(MainFrameTest, AClosedPanoramaCanBeOpenedAgain)
{
    auto* map = new WorldMap(64, 3);
    map->SetName("/panoramas/bay.jpg");
    EXPECT_FALSE(Manager().AddWorldMapWindow(map));  // its window was just made
    EXPECT_TRUE(Manager().HasWorldMapNamed("/panoramas/bay.jpg"));
    EXPECT_EQ(map->GetRefCount(), 4);  // the caller, the list, the document, its view
    App().GetPanoramaTemplate()->GetDocuments().front()->OnCloseDocument();
    EXPECT_FALSE(Manager().HasWorldMapNamed("/panoramas/bay.jpg"));
    EXPECT_EQ(map->GetRefCount(), 1);
    map->Release();
}

TEST_F(MainFrameTest, SaveCommandsAskForANameAndReportACancel)
{
    // Untitled: Save and Save As both ask; the user cancels both.
    Prompter().ExpectFileDialog("Save Project", win::FileDialogAnswer{});
    Prompter().ExpectFileDialog("Save Project", win::FileDialogAnswer{});
    Logger::setLogLevel(3);
    LogCapture log;
    Main().SendMessage(WM_COMMAND, 32866, 0);
    Main().SendMessage(WM_COMMAND, 32867, 0);
    Logger::setLogLevel(1);
    const std::string text = log.text();
    const size_t save = text.find("Enter CFendrakeApp::OnFileSave()");
    const size_t saveAs = text.find("Enter CFendrakeApp::OnFileSaveAs()");
    ASSERT_NE(save, std::string::npos) << text;
    ASSERT_NE(saveAs, std::string::npos) << text;
    EXPECT_NE(text.find(" CFendrakeApp::OnFileSave(): save failed!!!", save), std::string::npos);
    EXPECT_NE(text.find(" CFendrakeApp::OnFileSave(): save failed!!!", saveAs), std::string::npos);
    EXPECT_NE(text.find("Leave CFendrakeApp::OnFileSaveAs()"), std::string::npos);
    EXPECT_EQ(App().m_pRecentFileList->GetCount(), 0);

    // A chosen name is saved and remembered.
    const std::string path = Home().file("named.kzp");
    win::FileDialogAnswer chosen;
    chosen.ok = true;
    chosen.paths = {path};
    Prompter().ExpectFileDialog("Save Project", chosen);
    Main().SendMessage(WM_COMMAND, 32867, 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(App().m_pRecentFileList->GetCount(), 1);
    EXPECT_EQ((*App().m_pRecentFileList)[0], path);
}

// The pair window shows its frames as the stitch sees them: a photograph not
// loaded yet comes in reduced to the working size and lens-corrected when
// correction is on; a pair whose photograph cannot be read opens no window.
TEST_F(MainFrameTest, PairWindowLoadsItsFramesReducedAndCorrected)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string photo = TestData("huginsample-durlach/half/P1060369.JPG");  // 960 x 1280
    ImageGroup* group = Manager().GetImageGroup(true);
    auto* a = new ImageFrame;
    auto* b = new ImageFrame;
    group->AppendImageFrame(a);
    group->AppendImageFrame(b);
    a->SetName(photo.c_str());
    b->SetName(photo.c_str());
    Manager().GetStitchSettings()->focalType = 1;
    DistortionRecord* record = Manager().GetDistortionRecord(true);
    record->b = 0.01f;
    record->d = 0.99f;
    Manager().ModifyFlags(0, kFlagDistortionOn);
    Manager().OpenPairWindow(a, b, false, false);
    ASSERT_NE(Manager().GetPairWindow(), nullptr);
    for (ImageFrame* frame : {a, b}) {
        ASSERT_NE(frame->GetImage(), nullptr);
        EXPECT_LE(std::max(frame->GetImage()->GetWidth(), frame->GetImage()->GetHeight()), 700);
        EXPECT_TRUE(frame->IsBeamDown());
        EXPECT_TRUE(frame->IsDistortionCorrected());
    }
    Manager().ClosePairWindow(false);

    auto* missing = new ImageFrame;
    group->AppendImageFrame(missing);
    missing->SetName(Home().file("gone.jpg").c_str());
    LogCapture log;
    Manager().OpenPairWindow(a, missing, false, false);
    EXPECT_EQ(Manager().GetPairWindow(), nullptr);
    EXPECT_EQ(a->FindNeighbor(missing), nullptr);
    EXPECT_TRUE(log.contains("ERROR SuperManager::OpenPairWindow: cannot load " + Home().file("gone.jpg"))) << log.text();
}

// "Reset Stitching" from the Stitch menu drops every computed result, the
// matcher's markers too, after its notice.
// Two photographs stitched: their link holds a marker and is merged, and the
// group holds its panorama. The link, or null when the project could not be
// made.
Neighbor* StitchedPair(SuperManager& manager)
{
    for (const char* name : {"/p/a.jpg", "/p/b.jpg"}) manager.AddImageFrame(new Image(40, 30, 3), name, nullptr);
    ImageFrame* a = manager.FindImageFrame("/p/a.jpg");
    ImageFrame* b = manager.FindImageFrame("/p/b.jpg");
    if (!a || !b) return nullptr;
    Neighbor* link = a->AddNeighbor(b);
    b->AddNeighbor(a);
    auto* found = new Marker;
    found->AppendMarker(10.0f, 20.0f);
    link->SetMarkerFa(found);
    a->SetMerged(b);
    if (!manager.GetImageGroup(false)->GetRectWorldMap(64, nullptr, 0, 3)) return nullptr;
    manager.ModifyFlags(0, kFlagBlendStage);
    return link;
}

TEST_F(MainFrameTest, ResetStitchingFromTheMenu)
{
    Neighbor* link = StitchedPair(Manager());
    ASSERT_NE(link, nullptr);
    ImageGroup* group = Manager().GetImageGroup(false);
    const float turn[3] = {0.0f, 0.1f, 0.0f};
    Manager().AddLevelingRotation(turn);
    EXPECT_TRUE(State(32807).commandHandler);

    Prompter().ExpectMessageBox("This operation will remove all computed info!", IDOK);
    Main().PostMessage(WM_COMMAND, 32807, 0);
    win::PumpPendingMessages();
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_FALSE(group->HasRectWorldMap());
    EXPECT_FALSE(link->IsMerged());
    EXPECT_EQ(link->GetMarkerFa(), nullptr);
    EXPECT_EQ(Manager().GetFlags() & kFlagBlendStage, 0u);
    float pan = 1, tilt = 1, roll = 1;
    EXPECT_FALSE(Manager().GetLevelingAngles(&pan, &tilt, &roll));
}

// Showing the panorama window runs the messages waiting: Reset Stitching
// typed right after View > Show panorama window drops the panorama while its
// window is being shown, and the command then leaves the gone panorama alone
// (it went on to tell it its state, reading freed memory).
TEST_F(MainFrameTest, AResetTypedWhileThePanoramaWindowIsShownDropsThePanorama)
{
    ASSERT_NE(StitchedPair(Manager()), nullptr);
    ImageGroup* group = Manager().GetImageGroup(false);
    Prompter().ExpectMessageBox("This operation will remove all computed info!", IDOK);
    Main().PostMessage(WM_COMMAND, 32807, 0);
    Main().SendMessage(WM_COMMAND, 32808, 0);
    EXPECT_TRUE(Prompter().Unused().empty()) << "the reset did not run while the window was shown";
    EXPECT_FALSE(group->HasRectWorldMap());
    EXPECT_EQ(Manager().GetFlags() & kFlagBlendStage, 0u);
}

// The two web page commands: 33137 opens the web page dialog for a QuickTime
// movie the user picks; 33136 reaches the main frame and opens nothing.
TEST_F(MainFrameTest, WebPageCommandsFromTheMenu)
{
    bool stepped = false;
    Prompter().ExpectFileDialog("Browse QuickTime File", win::FileDialogAnswer{});
    Prompter().ExpectDialog(CWebPageDlg::kTemplateId, [&](CDialog& d) {
        stepped = true;
        EXPECT_EQ(d.GetDlgItemText(CWebPageDlg::kPanoramaEdit), "");
        EXPECT_FALSE(d.GetDlgItem(CWebPageDlg::kAppletRadio)->IsWindowEnabled());
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CWebPageDlg::kBrowsePanorama, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(CWebPageDlg::kBrowsePanorama)->m_hWnd));
        d.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(State(CMainFrame::kWebPageMovie).commandHandler);
    Main().PostMessage(WM_COMMAND, CMainFrame::kWebPageMovie, 0);
    win::PumpPendingMessages();
    EXPECT_TRUE(stepped);
    EXPECT_TRUE(Prompter().Unused().empty());

    EXPECT_TRUE(State(CMainFrame::kWebPagePanorama).commandHandler);
    Main().PostMessage(WM_COMMAND, CMainFrame::kWebPagePanorama, 0);
    win::PumpPendingMessages();
    EXPECT_EQ(Prompter().FileDialogs().size(), 1u);  // the one of the movie's dialog
}

}  // namespace
