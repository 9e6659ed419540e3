// The application object running a program: the command line, the main
// loop with a worker reporting back and the idle processing, the end of the
// loop when the main window goes, and printing a view into a PDF.
#include "platform/win/frames/doc_view.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/window_system.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr UINT kContinueStitching = WM_APP + 0x14C;  // 0x814C
constexpr UINT kDebugRequest = WM_APP + 0x14D;       // sent, answers a value

// What the main frame saw (the frame deletes itself when it goes).
std::vector<WPARAM> g_steps;
// Set by the idle processing once every step has arrived.
std::atomic<bool> g_idleAfterSteps{false};

class StitchFrame : public CFrameWnd {
public:
    LRESULT OnContinueStitching(WPARAM w, LPARAM)
    {
        g_steps.push_back(w);
        return 0;
    }
    LRESULT OnDebugRequest(WPARAM w, LPARAM l) { return static_cast<LRESULT>(w * 100 + l); }
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CFrameWnd::GetMessageMap(),
                                         {
                                             win::on::Message(kContinueStitching, &StitchFrame::OnContinueStitching),
                                             win::on::Message(kDebugRequest, &StitchFrame::OnDebugRequest),
                                         });
        return &map;
    }
};

struct Job {
    HWND frame;
    LRESULT answer = 0;
};

UINT StitchWorker(void* p)
{
    auto* job = static_cast<Job*>(p);
    for (int pair = 0; pair < 50; ++pair) ::PostMessage(job->frame, kContinueStitching, static_cast<WPARAM>(pair), 0);
    job->answer = ::SendMessage(job->frame, kDebugRequest, 6, 7);
    // The program goes idle once the steps are handled; then it is closed.
    for (int i = 0; i < 10000 && !g_idleAfterSteps; ++i) ::Sleep(1);
    ::PostMessage(job->frame, WM_CLOSE, 0, 0);
    return 0;
}

class LoopApp : public CWinApp {
public:
    LoopApp() : CWinApp("Fendrake") {}
    StitchFrame* frame = nullptr;
    Job job;
    CCommandLineInfo command;
    std::vector<size_t> stepsSeenAtIdle;
    bool exited = false;

    BOOL InitInstance() override
    {
        SetRegistryKey("Quorvane");
        LoadStdProfileSettings(10);
        ParseCommandLine(command);
        frame = new StitchFrame;
        if (!frame->Create(nullptr, "Fendrake", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200})) return FALSE;
        m_pMainWnd = frame;
        frame->ShowWindow(m_nCmdShow);
        job.frame = frame->m_hWnd;
        return AfxBeginThread(StitchWorker, &job) != nullptr;
    }
    BOOL OnIdle(LONG count) override
    {
        if (count == 0 && m_pMainWnd) {
            stepsSeenAtIdle.push_back(g_steps.size());
            if (g_steps.size() == 50) g_idleAfterSteps = true;
        }
        return CWinApp::OnIdle(count);
    }
    int ExitInstance() override
    {
        exited = true;
        return 7;
    }
};

class AppTest : public WinTest {};

TEST_F(AppTest, AProgramRunsItsLoopUntilTheMainWindowGoes)
{
    std::vector<std::string> args{"/opt/fendrake/Fendrake", "/photos/Pano 1.kzp", "-m", "p", "-Embedding"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    g_steps.clear();
    g_idleAfterSteps = false;
    LoopApp app;
    const int code = AfxWinMain(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(app.exited);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.m_pszExeName, "Fendrake");
    // '/' starts a path, never a switch; the first plain argument is the file.
    EXPECT_EQ(app.command.m_strFileName, "/photos/Pano 1.kzp");
    EXPECT_EQ(app.command.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_TRUE(app.command.m_bRunEmbedded);
    EXPECT_EQ(app.job.answer, 607);
    // Every post of the worker arrived, in order, before the close.
    ASSERT_EQ(g_steps.size(), 50u);
    for (size_t i = 0; i < g_steps.size(); ++i) EXPECT_EQ(g_steps[i], i);
    // Idle processing ran between messages, seeing the steps grow in order.
    ASSERT_FALSE(app.stepsSeenAtIdle.empty());
    EXPECT_TRUE(std::is_sorted(app.stepsSeenAtIdle.begin(), app.stepsSeenAtIdle.end()));
    EXPECT_EQ(app.stepsSeenAtIdle.back(), 50u);
    EXPECT_EQ(win::RunningWorkerCount(), 0);
}

TEST_F(AppTest, AProgramThatFailsToStartEndsWithItsExitCode)
{
    class Failing : public CWinApp {
    public:
        BOOL InitInstance() override { return FALSE; }
    } app;
    char name[] = "Vistrel";
    char* argv[] = {name};
    EXPECT_EQ(AfxWinMain(1, argv), 1);
}

// A view that prints one red box of 1 x 0.5 inches.
class BoxView : public CView {
public:
    void OnDraw(CDC* dc) override
    {
        const int dpi = dc->GetDeviceCaps(LOGPIXELSX);
        dc->FillSolidRect(0, 0, dpi, dpi / 2, RGB(255, 0, 0));
    }
};

TEST_F(AppTest, ThePrintCommandOfAViewWritesThePagesAsPdf)
{
    ASSERT_TRUE(testkit::RequireTool("pdfinfo"));
    CWinApp app("Fendrake");
    win::Resources::App().AddString(200, "\nBox\nBox");
    auto* docs = new CSingleDocTemplate(200, win::ClassOf<CDocument>(), win::ClassOf<CFrameWnd>(), win::ClassOf<BoxView>());
    app.AddDocTemplate(docs);
    CDocument* doc = docs->OpenDocumentFile(nullptr);
    ASSERT_NE(doc, nullptr);
    CView* view = doc->GetViews().front();
    const std::string pdf = Home().file("box.pdf");
    win::PrintAnswer answer;
    answer.ok = true;
    answer.outputPath = pdf;
    answer.dotsPerInch = 72;
    answer.paperSize = POINT{4000, 3000};
    answer.minMargins = RECT{500, 500, 500, 500};
    Prompter().ExpectPrint(answer);
    view->SendMessage(WM_COMMAND, ID_FILE_PRINT, 0);
    const auto info = testkit::Run("pdfinfo '" + pdf + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    // An unknown page count prints one page, the paper's size in points.
    EXPECT_EQ(testkit::PdfInfoField(info.output, "Pages"), "1") << info.output;
    EXPECT_EQ(testkit::PdfInfoField(info.output, "Page size"), "288 x 216 pts") << info.output;
    app.m_pMainWnd->DestroyWindow();
}

// A printer of the desktop standing in for the one chosen in the print
// dialog: it looks at the file it is sent, then says yes or no.
class RecordingJob : public win::PrintJob {
public:
    explicit RecordingJob(std::string refusal) : m_refusal(std::move(refusal)) {}
    bool Send(const std::string& pdfPath, std::string& reason) override
    {
        sent = pdfPath;
        pages = testkit::PdfInfoField(testkit::Run("pdfinfo '" + pdfPath + "' 2>&1").output, "Pages");
        reason = m_refusal;
        return m_refusal.empty();
    }
    std::string sent, pages;

private:
    std::string m_refusal;
};

TEST_F(AppTest, APrintThatFailsSaysWhyAndAFileForTheDesktopsPrinterGoesAway)
{
    ASSERT_TRUE(testkit::RequireTool("pdfinfo"));
    CWinApp app("Fendrake");
    win::Resources::App().AddString(200, "\nBox\nBox");
    auto* docs = new CSingleDocTemplate(200, win::ClassOf<CDocument>(), win::ClassOf<CFrameWnd>(), win::ClassOf<BoxView>());
    app.AddDocTemplate(docs);
    CDocument* doc = docs->OpenDocumentFile(nullptr);
    ASSERT_NE(doc, nullptr);
    CView* view = doc->GetViews().front();
    auto answerFor = [&](const std::string& path, std::shared_ptr<win::PrintJob> job) {
        win::PrintAnswer answer;
        answer.ok = true;
        answer.outputPath = path;
        answer.dotsPerInch = 72;
        answer.paperSize = POINT{4000, 3000};
        answer.job = std::move(job);
        return answer;
    };
    const std::string missing = Home().file("no such folder") + "/box.pdf";
    // A pipe named as the file is refused at once, never waited on.
    const std::string pipe = Home().file("pipe.pdf");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* what;
        win::PrintAnswer answer;
        std::string message;  // empty: printed
    };
    auto refusing = std::make_shared<RecordingJob>("The printer is out of paper.");
    auto taking = std::make_shared<RecordingJob>("");
    win::PrintAnswer outside = answerFor(Home().file("outside.pdf"), nullptr);
    outside.pageRanges = {{5, 6}};
    const Case cases[] = {
        {"a file that cannot be written", answerFor(missing, nullptr),
         "The document could not be printed.\n\nThe file " + missing + " cannot be written: No such file or directory."},
        {"a pipe named as the file", answerFor(pipe, nullptr),
         "The document could not be printed.\n\nThe file " + pipe + " cannot be written: not a regular file."},
        {"a printer that refuses", answerFor(Home().file("refused.pdf"), refusing),
         "The document could not be printed.\n\nThe printer is out of paper."},
        {"pages chosen that the document has not", outside,
         "The document could not be printed.\n\nNone of the pages chosen is in the document (pages 1 to 65535)."},
        {"a printer that takes it", answerFor(Home().file("taken.pdf"), taking), ""},
    };
    for (const Case& c : cases) {
        Prompter().ExpectPrint(c.answer);
        if (!c.message.empty()) Prompter().ExpectMessageBox(c.message, IDOK);
        view->SendMessage(WM_COMMAND, ID_FILE_PRINT, 0);
        EXPECT_TRUE(Prompter().Unused().empty()) << c.what;
    }
    // The file written for a printer reached it whole, and went afterwards.
    EXPECT_EQ(taking->sent, Home().file("taken.pdf"));
    EXPECT_EQ(taking->pages, "1");
    EXPECT_FALSE(std::filesystem::exists(Home().file("taken.pdf")));
    EXPECT_FALSE(std::filesystem::exists(Home().file("refused.pdf")));
    app.m_pMainWnd->DestroyWindow();
}

}  // namespace
