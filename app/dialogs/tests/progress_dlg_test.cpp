// The progress dialog: its bar, its Cancel, its text, and workers that step
// it while the user-interface thread closes and reopens it.
#include "app/dialogs/progress_dlg.h"
#include "app/shell/app_resources.h"
#include "app/tests/app_test_fixture.h"
#include "platform/win/controls/controls.h"
#include "platform/win/present_x11/x11_prompter.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/win_thread.h"

#include <atomic>

namespace {

class ProgressTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        RegisterAppResources();
    }
    void TearDown() override
    {
        CloseProgressWindow();
        AppTest::TearDown();
    }
    static int Position() { return GetProgressDialog()->GetBar()->GetPos(); }
};

TEST_F(ProgressTest, OpenSetsTheBarAndCancelStopsIt)
{
    EXPECT_TRUE(StepProgressWindow());  // no dialog: callers step freely
    EXPECT_FALSE(IsProgressWindowCancelled());
    ASSERT_TRUE(OpenProgressWindow(0, 9, true));
    CProgressDlg* dialog = GetProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsWindowVisible());
    int lower = -1, upper = -1;
    dialog->GetBar()->GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 10);
    EXPECT_EQ(Position(), 1);
    EXPECT_TRUE(dialog->GetDlgItem(CProgressDlg::kCancelId)->IsWindowVisible());
    EXPECT_TRUE(StepProgressWindow());
    EXPECT_EQ(Position(), 2);

    // The Cancel button only marks the run; the owner closes the dialog.
    dialog->SendMessage(WM_COMMAND, MAKEWPARAM(CProgressDlg::kCancelId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(dialog->GetDlgItem(CProgressDlg::kCancelId)->m_hWnd));
    EXPECT_EQ(GetProgressDialog(), dialog);
    EXPECT_TRUE(IsProgressWindowCancelled());
    EXPECT_FALSE(StepProgressWindow());
    EXPECT_FALSE(StepProgressWindow());
    EXPECT_EQ(Position(), 2);
    // A re-open keeps the cancelled state; it hides Cancel when asked.
    EXPECT_FALSE(OpenProgressWindow(3, 20, false));
    EXPECT_EQ(GetProgressDialog(), dialog);
    EXPECT_TRUE(IsProgressWindowCancelled());
    EXPECT_FALSE(dialog->GetDlgItem(CProgressDlg::kCancelId)->IsWindowVisible());
    EXPECT_FALSE(dialog->GetDlgItem(CProgressDlg::kCancelId)->IsWindowEnabled());
    EXPECT_EQ(Position(), 4);

    CloseProgressWindow();
    EXPECT_EQ(GetProgressDialog(), nullptr);
    EXPECT_FALSE(IsProgressWindowCancelled());
    EXPECT_TRUE(StepProgressWindow());
    ASSERT_TRUE(OpenProgressWindow(0, 1, true));
    EXPECT_FALSE(IsProgressWindowCancelled());
}

// At program end the main frame takes its windows down, the progress
// dialog with them: the next run starts with no dialog and not cancelled.
TEST_F(ProgressTest, ADialogTakenDownWithTheMainFrameIsForgotten)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(OpenProgressWindow(0, 9, true));
    CancelProgressWindow();
    ASSERT_TRUE(IsProgressWindowCancelled());
    Main().DestroyWindow();
    EXPECT_EQ(GetProgressDialog(), nullptr);
    EXPECT_FALSE(IsProgressWindowCancelled());
    EXPECT_TRUE(StepProgressWindow());
    ASSERT_TRUE(OpenProgressWindow(0, 9, true));
    ASSERT_NE(GetProgressDialog(), nullptr);
    EXPECT_TRUE(GetProgressDialog()->IsWindowVisible());
    EXPECT_EQ(Position(), 1);
}

// The questions a long operation asks while its progress window shows
// stand centred on the main window; the progress window stands below them,
// its Cancel in view, at every size of the main window.
TEST_F(ProgressTest, QuestionsLeaveTheProgressWindowsCancelInView)
{
    // The prompter of a display, which places its boxes; each box is looked
    // at once and answered.
    class Looking : public win::InteractivePrompter {
    public:
        CRect box;
        bool DriveModal(CDialog& dialog) override
        {
            dialog.GetWindowRect(&box);
            dialog.EndDialog(IDNO);
            return true;
        }
    } looking;
    ASSERT_TRUE(Start());
    const RECT sizes[] = {{0, 0, 1580, 980}, {100, 80, 900, 680}, {200, 150, 840, 630}, {0, 0, 520, 360}};
    for (const RECT& size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        Main().MoveWindow(&size);
        ASSERT_TRUE(OpenProgressWindow(0, 9, true));
        CRect cancel;
        GetProgressDialog()->GetDlgItem(CProgressDlg::kCancelId)->GetWindowRect(&cancel);
        win::SetPrompter(&looking);
        AfxMessageBox("It seems that the first and the last images have overlap\n(the panorama is a loop). Please "
                      "confirm.",
                      MB_YESNO);
        win::SetPrompter(&Prompter());
        CRect both;
        EXPECT_FALSE(both.IntersectRect(looking.box, cancel)) << "the question " << looking.box
                                                              << " covers Cancel " << cancel;
        CloseProgressWindow();
    }
}

TEST_F(ProgressTest, TextLine)
{
    SetProgressWindowText("nothing open");  // no dialog: nothing happens
    ASSERT_TRUE(OpenProgressWindow(0, 4, true));
    SetProgressWindowText("Matching pair 3 of 8");
    EXPECT_EQ(GetProgressDialog()->GetDlgItemText(CProgressDlg::kTextId), "Matching pair 3 of 8");
    // A pair's "&" is text, not the mark of a mnemonic.
    EXPECT_NE(GetProgressDialog()->GetDlgItem(CProgressDlg::kTextId)->GetStyle() & SS_NOPREFIX, 0u);
    SetProgressWindowText(nullptr);
    EXPECT_EQ(GetProgressDialog()->GetDlgItemText(CProgressDlg::kTextId), " ");
}

struct WorkerRun {
    std::atomic<bool> done{false};
    std::atomic<int> stepsFalse{0};
};

UINT ProgressWorker(void* p)
{
    auto* run = static_cast<WorkerRun*>(p);
    for (int i = 0; i < 10000; ++i) {
        if (!StepProgressWindow()) ++run->stepsFalse;
        SetProgressWindowText(i % 2 ? "odd step" : "even step");
        (void)IsProgressWindowCancelled();
    }
    run->done = true;
    return 0;
}

// Workers reach the dialog only through the user-interface thread; the
// dialog closed and deleted meanwhile is never touched (run under ASan and,
// by hand, TSan).
TEST_F(ProgressTest, AWorkerStepsWhileTheDialogClosesAndReopens)
{
    WorkerRun run;
    ASSERT_TRUE(OpenProgressWindow(0, 30000, true));
    ASSERT_NE(AfxBeginThread(ProgressWorker, &run), nullptr);
    // The worker's first step waits for this thread while the dialog is
    // open; on a busy machine it would otherwise start only after the first
    // close and run all its steps with no dialog to reach.
    ASSERT_TRUE(win::PumpUntil([] { return Position() > 1; }, 10000));
    int cycles = 0;
    int stepsSeen = 0;  // worker steps that reached an open dialog
    while (!run.done) {
        win::PumpUntil([&] { return run.done.load(); }, 0);
        stepsSeen += Position() - 1;
        CloseProgressWindow();
        win::PumpUntil([&] { return run.done.load(); }, 0);
        ASSERT_TRUE(OpenProgressWindow(0, 30000, true));
        if (++cycles % 50 == 0) CancelProgressWindow();
    }
    ASSERT_TRUE(win::JoinWorkerThreads(10000));
    EXPECT_GT(cycles, 0);
    // Cancelled runs said so to the worker; nothing else did.
    if (cycles < 50) {
        EXPECT_EQ(run.stepsFalse.load(), 0);
    }
    stepsSeen += Position() - 1;
    EXPECT_GT(stepsSeen, 0);
    EXPECT_LE(stepsSeen, 10000);
    std::printf("cycles %d, cancelled steps %d, steps shown %d\n", cycles, run.stepsFalse.load(), stepsSeen);
}

}  // namespace
