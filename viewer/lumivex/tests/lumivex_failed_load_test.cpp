// A load that gives nothing: the control stays empty, draws and logs why,
// and does not load again when it is painted (each try may hold the window
// for as long as the download's limits allow), only when its FileName is set
// again; the container host shows the reason in its title, on a virtual
// display too.
#include "viewer/lumivex/tests/lumivex_ctrl_support.h"

#include "core/logger.h"
#include "platform/utilkit/child_process.h"
#include "testkit/hang_guard.h"
#include "testkit/local_http_server.h"
#include "viewer/lumivex/host/lumivex_host.h"
// Last: Xlib's macros must not reach the runtime's headers.
#include "platform/win/present_x11/tests/display_session.h"

namespace {

testhttp::Reply NotFound()
{
    testhttp::Reply r;
    r.status = 404;
    r.reason = "Not Found";
    r.headers = {"Content-Type: text/html"};
    r.body = "<html><body>Not found</body></html>";
    return r;
}

class LumivexFailedLoad : public LumivexCtrlTest {
protected:
    void TearDown() override
    {
        if (m_hostWnd) {
            if (auto* c = dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control())) c->worker->Stop();
            m_hostWnd.reset();
        }
        LumivexCtrlTest::TearDown();
    }
    std::unique_ptr<CLumivexHostWnd> m_hostWnd;
};

TEST_F(LumivexFailedLoad, PaintingDoesNotLoadAgainSettingTheFileNameDoes)
{
    const std::string pano = ctrltest::MakeJpeg(m_dir, "pano.jpg", 320, 200);
    const ctrltest::Bytes bytes = ctrltest::ReadBytes(pano);
    testhttp::LocalServer server([&](const testhttp::Request& request) {
        if (request.target != "/good.jpg") return NotFound();
        testhttp::Reply r;
        r.body.assign(bytes.begin(), bytes.end());
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::HangGuard guard("the loads of the control");
    LogCapture log;
    CLumivexCtrl& c = Show(server.Url("/missing.jpg"), 400, 300);
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_FALSE(c.loaded);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(c.loadFailure, "the server answered with error 404");
    EXPECT_TRUE(log.contains("ERROR CLumivexCtrl::LoadFile " + server.Url("/missing.jpg") + " not loaded (-3)"));

    // Two resizes and their paints.
    for (const int w : {500, 300}) {
        c.MoveWindow(0, 0, w, w * 2 / 3);
        c.Invalidate();
        win::PaintAll();
        win::PumpPendingMessages();
    }
    EXPECT_EQ(server.Requests().size(), 1u) << "a paint loaded the failed FileName again";
    EXPECT_FALSE(c.loaded);

    // Properties loaded again load at the next paint; setting the same
    // FileName is an explicit reload too; a new address loads.
    c.LoadProperties({{"_Version", "65536"}, {"FileName", server.Url("/missing.jpg")}});
    c.Invalidate();
    win::PaintAll();
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_EQ(server.Requests().size(), 2u);
    c.SetProperty("FileName", server.Url("/missing.jpg"));
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_FALSE(c.loaded);
    c.SetProperty("FileName", server.Url("/good.jpg"));
    ASSERT_TRUE(FinishLoad(c));
    EXPECT_EQ(server.Requests().size(), 4u);
    EXPECT_TRUE(c.loaded);
    EXPECT_TRUE(c.loadFailure.empty());
}

TEST_F(LumivexFailedLoad, TheHostTitleTellsWhyALoadGaveNothing)
{
    testhttp::LocalServer server([](const testhttp::Request&) { return NotFound(); });
    ASSERT_TRUE(server.Ok());
    const std::string text = m_dir.file("text.jpg");
    ctrltest::WriteBytes(text, ctrltest::Bytes{'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::string fileName;
        std::string reason;  // empty: loaded
    } cases[] = {
        {m_dir.file("missing.jpg"), "the file cannot be opened"},
        {text, "not a JPEG file"},
        {m_dir.file("pano.png"), "the name does not end in jpg"},
        {server.Url("/pano.jpg"), "the server answered with error 404"},
        {"http://127.0.0.1:1/pano.jpg", "the address cannot be read"},
        {ctrltest::MakeJpeg(m_dir, "shown.jpg", 320, 200), ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.fileName);
        LumivexHostOptions o;
        o.fileName = row.fileName;
        m_hostWnd = std::make_unique<CLumivexHostWnd>();
        ASSERT_TRUE(m_hostWnd->Open(o));
        win::PaintAll();
        ASSERT_TRUE(FinishLoad(*dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control())));
        const std::string title = "Lumivex - " + row.fileName;
        EXPECT_EQ(m_hostWnd->GetWindowText(), row.reason.empty() ? title : title + " - not loaded: " + row.reason);
        m_hostWnd.reset();
    }
}

// The program on a virtual display of the test's own: the test follows the
// titles of its windows as the display tells them, until the title says why
// the load gave nothing, or the program ends, or the hang guard ends the
// display (the test then fails, and the program's later tests still run).
TEST_F(LumivexFailedLoad, OnXvfbTheHostProgramShowsWhyInItsTitle)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    testhttp::LocalServer server([](const testhttp::Request&) { return NotFound(); });
    ASSERT_TRUE(server.Ok());
    displaytest::VirtualDisplay display;
    ASSERT_TRUE(display.Start(m_dir.file("display"), "1024x768x24")) << "Xvfb did not start";
    displaytest::TitleWatch titles(display.Name());
    ASSERT_TRUE(titles.Ok()) << "cannot watch " << display.Name();

    const std::string url = server.Url("/gone.jpg");
    const std::string env = utilkit::FindProgramOnPath("env");
    ASSERT_FALSE(env.empty());
    PROCESS_INFORMATION program{};
    ASSERT_TRUE(utilkit::StartChildProcess(
        env,
        {"env", "DISPLAY=" + display.Name(), "XDG_CONFIG_HOME=" + m_dir.file("config"),
         "XDG_DATA_HOME=" + m_dir.file("data"), LUMIVEX_HOST_PROGRAM, "-w", "400", "-h", "300", url},
        &program, true));
    // The title the window is made with names the file; the load's end
    // adds to it.
    const std::string named = "Lumivex - " + url;
    displaytest::TitleWatch::Outcome outcome;
    {
        testkit::HangGuard guard("lumivex-host telling its load in its title", std::chrono::seconds(150),
                                 [&] { display.Stop(); });
        outcome = titles.WaitFor(
            [&](const std::string& title) { return title.size() > named.size() && title.rfind(named, 0) == 0; },
            static_cast<pid_t>(program.dwProcessId));
    }
    DWORD code = STILL_ACTIVE;
    utilkit::ChildExitCode(program.hProcess, &code);
    std::string seen;
    for (const std::string& title : titles.Titles()) seen += "\n  " + title;
    EXPECT_TRUE(outcome == displaytest::TitleWatch::Outcome::kShown)
        << (outcome == displaytest::TitleWatch::Outcome::kProgramEnded
                ? "the program ended with status " + std::to_string(code)
                : std::string("the display went away"))
        << "; the titles seen:" << seen;
    if (outcome == displaytest::TitleWatch::Outcome::kShown) {
        EXPECT_EQ(titles.Titles().back(), named + " - not loaded: the server answered with error 404");
    }
    EXPECT_EQ(code, STILL_ACTIVE) << "the program ended";
    EXPECT_EQ(server.Requests().size(), 1u);
    utilkit::TerminateChild(program.hProcess, 0);
    utilkit::CloseChildHandle(program.hProcess);
    utilkit::CloseChildHandle(program.hThread);
}

}  // namespace
