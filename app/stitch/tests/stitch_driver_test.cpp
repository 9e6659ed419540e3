// The stitch driver on a live main frame: real pair workers reporting by
// 0x814C, a scripted stitching core, the global alignment and preview
// refresh recorded. Runs of several pairs, the loop question, failed and
// crashed pairs, Stop, the overlap window, the matching worker, and marker
// stitching with its messages.
#include "app/manager/image_chain.h"
#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_pair.h"
#include "app/manager/super_manager.h"
#include "app/pairview/image_pair_view.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/stitch_run_wait.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/panocore/panorama.h"
#include "platform/win/frames/user_actions.h"
#include "platform/win/services/drag_drop.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/present_x11/x11_prompter.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/wnd.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/hang_guard.h"
#include "testkit/log_lines.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The scripted stitching core: answers per call (0 when the script ends),
// a throw at one call, and b placed `step` degrees right of a on success.
struct Script {
    std::vector<int> answers;
    int throwAt = -1;
    double step = 30;
    int delayMs = 0;  // each pair's time
    std::atomic<int> calls{0};
    std::vector<int> directions;
};
Script* g_script = nullptr;

int ScriptedPanorama(IImageFrame* a, IImageFrame* b, PAIR_WALIGN_RR_PRMS2*, float, int direction)
{
    const int k = g_script->calls++;
    g_script->directions.push_back(direction);
    if (g_script->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_script->delayMs));
    if (k == g_script->throwAt) throw std::runtime_error("scripted crash");
    const int answer = k < static_cast<int>(g_script->answers.size()) ? g_script->answers[k] : 0;
    if (answer == 0 && direction != -1) {
        const TRANSFORM_RS* pa = a->GetImgInfo()->GetParams();
        TRANSFORM_RS* pb = b->GetImgInfo()->GetParams();
        pb->rcpFocal = 1 / 500.0f;
        pb->pan = static_cast<float>(pa->pan + g_script->step * kDeg);
    }
    return answer;
}

bool ScriptedInit(IImageFrame* frame, float, float, float)
{
    InitPanoramaPlacement(frame->GetImgInfo(), 0, 0, 0, 320, 240);
    frame->GetImgInfo()->GetParams()->rcpFocal = 1 / 500.0f;
    return true;
}

class DriverTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(Start());
        g_script = &m_script;
        m_oldPanorama = SetPanoramaFunction(&ScriptedPanorama);
        m_oldInit = SetPanoramaInitFunction(&ScriptedInit);
        SetStitchMatching(StitchMatching{});
        ClearMatchingRequest();
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(5000);
        SetPanoramaFunction(m_oldPanorama);
        SetPanoramaInitFunction(m_oldInit);
        SetStitchMatching(StitchMatching{});
        g_script = nullptr;
        AppTest::TearDown();
    }

    // n frames in the tray, each holding a 640 x 480 working image.
    void AddFrames(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::string name = "/p/" + std::to_string(i) + ".jpg";
            auto* stamp = new Image(64, 48, 3);
            std::memset(stamp->GetData(), 100, static_cast<size_t>(stamp->GetRowByte()) * 48);
            Manager().AddImageFrame(stamp, name.c_str(), nullptr);
            ImageFrame* frame = Manager().FindImageFrame(name.c_str());
            ASSERT_NE(frame, nullptr);
            // Each frame a photograph of its own: the pair stitching refuses
            // two frames of the same pixels.
            auto* image = new Image(640, 480, 3);
            std::memset(image->GetData(), 40 + 10 * i, static_cast<size_t>(image->GetRowByte()) * 480);
            frame->SetImage(image, false);
            ReleaseImage(image);
            frame->SetBeamDownState(true);
        }
        ASSERT_EQ(Chain().GetCount(), n);
    }
    ImageChain& Chain() { return *Manager().GetChain(); }
    CStitchBar& Bar() { return *Manager().GetStitchBar(); }

    // Runs the user-interface loop until the run is over (bar idle, no
    // worker, no pair outstanding) or `limitMs` passed.
    bool PumpUntilIdle(int limitMs = 10000)
    {
        if (!PumpUntilStitchIdle(Manager(), limitMs)) return false;
        PumpPendingMessages();
        return true;
    }

    // The recorded alignment and refresh calls, in order.
    std::vector<std::string> Calls(const char* prefix = nullptr) const
    {
        std::vector<std::string> out;
        for (const auto& c : GetSuperManager()->GetDeferredCalls())
            if (!prefix || c.name.rfind(prefix, 0) == 0) out.push_back(c.name);
        return out;
    }

    Script m_script;
    PanoramaFunction m_oldPanorama = nullptr;
    PanoramaInitFunction m_oldInit = nullptr;
};

}  // namespace

// Automatic runs: the recorded global alignments and preview refreshes.
TEST_F(DriverTest, AutomaticRunsRefreshAtTheRightPairs)
{
    AddFrames(8);
    Bar().OnStitch();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(m_script.calls.load(), 7);
    const std::vector<std::string> expected = {
        "PairToGlobal(1,0,0)", "LevelPanorama(1)", "PairToGlobal(2,0,0)", "LevelPanorama(1)",
        "PairToGlobal(3,0,0)", "LevelPanorama(1)", "PairToGlobal(4,0,0)", "PairToGlobal(5,0,0)",
        "PairToGlobal(6,0,0)", "LevelPanorama(1)", "PairToGlobal(7,0,0)", "LevelPanorama(1)",
    };
    std::vector<std::string> seen;
    for (const std::string& c : Calls())
        if (c.rfind("PairToGlobal", 0) == 0 || c.rfind("LevelPanorama", 0) == 0) seen.push_back(c);
    EXPECT_EQ(seen, expected);
    for (int i = 0; i + 1 < Chain().GetCount(); ++i) EXPECT_TRUE(Chain().GetFrame(i)->FindNeighbor(Chain().GetFrame(i + 1))->IsMerged());
    EXPECT_TRUE(Manager().GetFlags() & kFlagStopped);
    EXPECT_FALSE(Manager().GetFlags() & kFlagPairInProgress);
    EXPECT_EQ(m_script.directions.front(), 1);
    EXPECT_EQ(m_script.directions.back(), 0);
}

// Previews asked for faster than anyone can look are put off: after the
// first, one that comes within a quarter of a second of the last one drawn
// is only noted, and the run's last state is drawn when it ends. Pairs that
// take longer get every preview drawn. The leveling runs at the same pairs
// either way.
TEST_F(DriverTest, PreviewsComeNoFasterThanAPersonCanLook)
{
    // Quick pairs under a gap no pause of a loaded machine reaches: one
    // preview, at the end; pairs slower than the gap the program uses: one
    // after each of pairs 1, 2 and 3, and the end's.
    struct Case {
        int pairMs, gapMs, drawn;
    } cases[] = {{0, 60000, 1}, {SuperManager::kPreviewGapMs + 60, SuperManager::kPreviewGapMs, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairMs);
        if (&c != cases) {
            Manager().CloseProject();
            Manager().NewProject();
            m_script.calls = 0;
            m_script.directions.clear();
        }
        AddFrames(5);
        m_script.delayMs = c.pairMs;
        Manager().SetPreviewGapMs(c.gapMs);
        const size_t before = Manager().GetDeferredCalls().size();
        LogCapture log;
        Bar().OnStitch();
        ASSERT_TRUE(PumpUntilIdle(20000));
        EXPECT_EQ(m_script.calls.load(), 4);
        const std::string text = log.text();
        int drawn = 0;
        for (size_t at = text.find("Remap_WM: enter: isBlend=0"); at != std::string::npos;
             at = text.find("Remap_WM: enter: isBlend=0", at + 1))
            ++drawn;
        EXPECT_EQ(drawn, c.drawn) << text;
        // The last preview drawn comes after the last pair's alignment.
        EXPECT_GT(text.rfind("Remap_WM: enter: isBlend=0"), text.rfind("Stitching images   4 & 5")) << text;
        std::vector<std::string> levels;
        for (size_t i = before; i < Manager().GetDeferredCalls().size(); ++i)
            if (Manager().GetDeferredCalls()[i].name.rfind("LevelPanorama", 0) == 0)
                levels.push_back(Manager().GetDeferredCalls()[i].name);
        EXPECT_EQ(levels, std::vector<std::string>(4, "LevelPanorama(1)"));
    }
    m_script.delayMs = 0;
    Manager().SetPreviewGapMs(SuperManager::kPreviewGapMs);
}

// A person drops photographs on the tray and presses Stitch while they are
// still coming in (the windows stay alive between two photographs): the run
// waits for the last one and stitches them all. It used to start on the
// photographs there so far, and the rest of the drop was refused.
TEST_F(DriverTest, StitchPressedWhilePhotographsArriveStitchesThemAll)
{
    SKIP_WITHOUT_TESTDATA();
    std::vector<std::string> photos;
    for (const char* name : {"P1060369.JPG", "P1060370.JPG", "P1060371.JPG", "P1060372.JPG"})
        photos.push_back(TestData(std::string("huginsample-durlach/half/") + name));
    // The press comes after the drop and before its second photograph: the
    // tray takes its photographs one at a time and lets the messages between.
    HWND tray = Manager().GetImageTray()->GetHost()->m_hWnd;
    ASSERT_TRUE(::PostMessage(tray, WM_DROPFILES, reinterpret_cast<WPARAM>(win::MakeDrop(photos, POINT{20, 20})), 0));
    ASSERT_TRUE(Bar().PostMessage(WM_COMMAND, CStitchBar::kStitch, 0));
    ASSERT_TRUE(PumpUntilIdle(60000));
    EXPECT_EQ(Chain().GetCount(), 4);
    EXPECT_EQ(m_script.calls.load(), 3);
    for (int i = 0; i + 1 < Chain().GetCount(); ++i)
        EXPECT_TRUE(Chain().GetFrame(i)->FindNeighbor(Chain().GetFrame(i + 1))->IsMerged()) << i;
}

TEST_F(DriverTest, ChainOfOneFrameEndsAtOnce)
{
    AddFrames(1);
    Manager().ModifyFlags(kFlagStopped, 0);
    Manager().DoStitching();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(m_script.calls.load(), 0);
    EXPECT_EQ(Calls("PairToGlobal"), std::vector<std::string>{"PairToGlobal(1,0,0)"});
    EXPECT_EQ(Calls("LevelPanorama"), std::vector<std::string>{"LevelPanorama(1)"});
    EXPECT_TRUE(Manager().GetFlags() & kFlagStopped);
}

// A chain spanning a full turn: Yes closes the loop as the last pair, No
// aligns the open chain with a known focal length treated as unknown.
TEST_F(DriverTest, LoopQuestion)
{
    struct Case {
        int answer;
    } cases[] = {{IDYES}, {IDNO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        if (c.answer == IDNO) {
            // A fresh project for the second case.
            Manager().CloseProject();
            Manager().NewProject();
            m_script.calls = 0;
            m_script.directions.clear();
        }
        AddFrames(6);
        m_script.step = 62;
        Manager().GetStitchSettings()->focalType = 2;
        Prompter().ExpectMessageBox(
            "It seems that the first and the last images have overlap\n(the panorama is a loop). Please confirm.",
            c.answer);
        const size_t before = Manager().GetDeferredCalls().size();
        LogCapture log;
        Bar().OnStitch();
        ASSERT_TRUE(PumpUntilIdle());
        std::vector<std::string> calls;
        for (size_t i = before; i < Manager().GetDeferredCalls().size(); ++i)
            calls.push_back(Manager().GetDeferredCalls()[i].name);
        if (c.answer == IDYES) {
            EXPECT_EQ(m_script.calls.load(), 6);
            EXPECT_EQ(m_script.directions.back(), -1);
            EXPECT_TRUE(Manager().GetTrayState());
            EXPECT_TRUE(log.contains("Stitching images   6 & 1")) << log.text();
            // The leveling succeeds on the merged frames and redraws the preview.
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[calls.size() - 3], "PairToGlobal(7,0,0)");
            EXPECT_EQ(calls[calls.size() - 2], "LevelPanorama(1)");
            EXPECT_EQ(calls.back(), "RemapPanorama(0)");
        } else {
            EXPECT_EQ(m_script.calls.load(), 5);
            EXPECT_FALSE(Manager().GetTrayState());
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[calls.size() - 3], "PairToGlobal(6,0,0)");
            EXPECT_EQ(calls[calls.size() - 2], "LevelPanorama(1)");
            EXPECT_EQ(calls.back(), "RemapPanorama(0)");
            // The alignment ran with focal type 0; the settings keep 2.
            EXPECT_EQ(Manager().GetDeferredCalls()[before + calls.size() - 3].value, 0);
            EXPECT_EQ(Manager().GetStitchSettings()->focalType, 2);
        }
    }
}

// Cancel on the progress window while the run waits on the loop question
// answers it: the question ends at once as No, the ring is left open and the
// run ends, the bar idle and the progress window gone.
TEST_F(DriverTest, CancelOnTheProgressWindowAnswersTheLoopQuestion)
{
    // The question asked as on a display, where it waits for the user; the
    // user presses the progress window's Cancel.
    class CancellingUser : public win::InteractivePrompter {
    public:
        int steps = 0;
        bool DriveModal(CDialog&) override
        {
            if (++steps == 1) {
                CProgressDlg* progress = GetProgressDialog();
                EXPECT_NE(progress, nullptr) << "no progress window during the question";
                if (progress) win::user::ClickControl(progress->GetDlgItem(CProgressDlg::kCancelId));
                return true;
            }
            // Still up: the question's own loop ends it (as with nothing
            // planned for a dialog), not the Cancel under test.
            ADD_FAILURE() << "Cancel on the progress window left the loop question up";
            return false;
        }
    } user;
    AddFrames(6);
    m_script.step = 62;
    Manager().GetStitchSettings()->focalType = 2;
    win::SetPrompter(&user);
    bool idle = false;
    {
        testkit::HangGuard guard("the stitch run waiting on the loop question", std::chrono::seconds(60));
        Bar().OnStitch();
        idle = PumpUntilIdle();
    }
    win::SetPrompter(&Prompter());
    ASSERT_TRUE(idle);
    EXPECT_EQ(user.steps, 1);
    EXPECT_EQ(m_script.calls.load(), 5) << "the loop-closing pair was stitched";
    EXPECT_FALSE(Manager().GetTrayState());
    EXPECT_EQ(GetProgressDialog(), nullptr);
    EXPECT_NE(Manager().GetFlags() & kFlagStopped, 0u);
    EXPECT_FALSE(Manager().IsBusy());
}

// A failed pair falls back to marker stitching of that pair, unless the run
// was stopped; a crashed pair counts as failed and the run goes on.
TEST_F(DriverTest, FailedCrashedAndStoppedPairs)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        int throwAt;
        bool stop;
        int calls;
        bool handedOn;
    } cases[] = {
        {"third pair refused", {0, 0, 2}, -1, false, 3, true},
        {"second pair crashes", {}, 1, false, 2, true},
        {"Stop pressed, first pair fails", {2}, -1, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager().CloseProject();
        Manager().NewProject();
        m_script.answers = c.answers;
        m_script.throwAt = c.throwAt;
        m_script.calls = 0;
        m_script.directions.clear();
        AddFrames(5);
        // A known focal length: the failed pair's window opens on the overlap.
        Manager().GetStitchSettings()->focalType = 2;
        if (c.handedOn) Prompter().ExpectMessageBox("Please adjust image pair overlap", IDOK);
        Bar().OnStitch();
        if (c.stop) Bar().OnStitch();  // Stop: the worker still finishes its pair
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(m_script.calls.load(), c.calls);
        const int failed = c.calls - 1;
        Neighbor* link = Chain().GetFrame(failed)->FindNeighbor(Chain().GetFrame(failed + 1));
        EXPECT_FALSE(link->IsMerged());
        EXPECT_EQ(link->IsBlocked(), c.throwAt < 0);
        EXPECT_EQ(Manager().GetPairWindow() != nullptr, c.handedOn);
        EXPECT_TRUE(Manager().GetFlags() & kFlagStopped);
        Manager().ClosePairWindow(false);
    }
}

TEST_F(DriverTest, OpenOverlapWindowOnTheNextPairGetsTheCommand)
{
    AddFrames(3);
    // Known focal length, no markers: the pair window uses the overlap view.
    Manager().GetStitchSettings()->focalType = 2;
    Bar().OnStitch();
    // The first pair's worker runs; before its report is taken the user
    // opens the overlap window on the next pair.
    Manager().OpenPairWindow(Chain().GetFrame(2), Chain().GetFrame(1), false, false);
    ASSERT_NE(Manager().GetPairWindow(), nullptr);
    ASSERT_FALSE(Manager().GetFlags() & kFlagMarkerMethod);
    // The window takes the command: it commits its pair, which the manager
    // stitches, closes and the run goes on to its end.
    EXPECT_TRUE(PumpUntilIdle(10000));
    EXPECT_EQ(m_script.calls.load(), 2);
    EXPECT_EQ(Manager().GetPairWindow(), nullptr);
    EXPECT_TRUE(Chain().GetFrame(1)->FindNeighbor(Chain().GetFrame(2))->IsMerged());
    int received = 0;
    for (const auto& c : Manager().GetDeferredCalls()) {
        if (c.name != "StitchThisImagePair") continue;
        ++received;
        EXPECT_EQ(c.value, 32826);
        EXPECT_EQ(c.a, Chain().GetFrame(1));
        EXPECT_EQ(c.b, Chain().GetFrame(2));
    }
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(Bar().IsIdle());
}

// The matching worker: a failed search prints its line, clears the request
// and leaves the bar idle; Stop and Stitch while it runs start no second one.
namespace {
std::atomic<int> g_matchRuns{0};
std::atomic<bool> g_releaseMatch{false};
bool AlwaysNeedMarkers(ImageChain*)
{
    return true;
}
int FailingSearch(ImageChain*, uint8_t, const DistortionRecord*)
{
    ++g_matchRuns;
    while (!g_releaseMatch.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return -3;
}
}  // namespace

TEST_F(DriverTest, MatchingWorker)
{
    AddFrames(3);
    g_matchRuns = 0;
    g_releaseMatch = false;
    SetStitchMatching(StitchMatching{&AlwaysNeedMarkers, &FailingSearch});
    Bar().OnStitch();
    EXPECT_TRUE(Manager().IsWorkerActive());
    // Stop, then Stitch again while the search still runs: refused.
    Bar().OnStitch();
    EXPECT_TRUE(Bar().IsIdle());
    Bar().OnStitch();
    EXPECT_TRUE(Bar().IsIdle());
    EXPECT_FALSE(CStitchBar::CanStartStitch());
    EXPECT_FALSE(CStitchBar::CanChangeSettings());
    EXPECT_FALSE(CStitchBar::CanBlend());
    g_releaseMatch = true;
    testkit::CaptureLog();
    ASSERT_TRUE(PumpUntilIdle());
    const std::string out = testkit::CapturedLog();
    EXPECT_EQ(g_matchRuns.load(), 1);
    EXPECT_NE(out.find("SuperManager::DoStitching(): FMatchAllImages() failed or canceled\n"), std::string::npos) << out;
    EXPECT_EQ(GetMatchingRequest()->result, 0);
    EXPECT_EQ(m_script.calls.load(), 0);
    EXPECT_TRUE(Bar().IsIdle());
    EXPECT_TRUE(CStitchBar::CanStartStitch());
}

// Marker stitching: readiness by marker counts and changes, the messages,
// and the loop pair's alignment followed by the preview refresh.
TEST_F(DriverTest, MarkerStitchReadinessAndMessages)
{
    struct Case {
        const char* name;
        int focalType;
        int c1, c2;
        bool stitchedBefore, changed;
        const char* box;     // the first message, null for none
        const char* second;  // the pair window's message, null when stitched
    } cases[] = {
        {"first stitch, enough pairs", 0, 3, 3, false, false, nullptr, nullptr},
        {"marker change after a stitch", 0, 4, 4, true, true, nullptr, nullptr},
        {"unchanged markers", 0, 4, 4, true, false, nullptr,
         "Problem detected with marker locations. Please consult the manual for troubleshooting"},
        {"too few for type 0", 0, 2, 2, false, false, "Please add minimum 3 marker pairs (press F1 for help).",
         "Please add minimum 3 marker pairs (press F1 for help)"},
        {"too few for type 3", 3, 3, 3, false, false, "Please add minimum 4 marker pairs (press F1 for help).",
         "Please add minimum 4 marker pairs (press F1 for help)"},
        {"enough for type 2", 2, 2, 2, false, false, nullptr, nullptr},
        {"unpaired", 0, 3, 4, false, false,
         "Markers are NOT paired up! Please provide minimum 3 pairs (press F1 for help).",
         "Please adjust marker locations (press F1 for help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager().CloseProject();
        Manager().NewProject();
        Manager().SetAutomaticMode(false);
        Manager().GetStitchSettings()->focalType = c.focalType;
        AddFrames(2);
        ImageFrame* a = Chain().GetFrame(0);
        ImageFrame* b = Chain().GetFrame(1);
        a->AddNeighbor(b);
        auto set = [](int n) {
            auto* m = new Marker();
            for (int i = 0; i < n; ++i) m->AppendMarker(10.0f * i, 5.0f * i);
            return m;
        };
        a->FindNeighbor(b)->SetMarkers(set(c.c1));
        b->FindNeighbor(a)->SetMarkers(set(c.c2));
        if (c.stitchedBefore) a->FindNeighbor(b)->SetNot1stTimeStitching();
        a->FindNeighbor(b)->SetMakerState(c.changed);
        if (c.box) Prompter().ExpectMessageBox(c.box, IDOK);
        if (c.second) Prompter().ExpectMessageBox(c.second, IDOK);
        m_script.calls = 0;
        const size_t asked = Prompter().MessageBoxes().size();
        const bool stitched = Manager().MarkerStitch(false);
        // F1 in the boxes opens the help they point to: placing marker pairs
        // (context 3), troubleshooting marker stitching (context 4).
        const auto boxes = Prompter().MessageBoxes();
        ASSERT_EQ(boxes.size(), asked + (c.box ? 1 : 0) + (c.second ? 1 : 0));
        if (c.box) {
            EXPECT_EQ(boxes[asked].helpContext, 0x30003u);
        }
        if (c.second) {
            EXPECT_EQ(boxes.back().helpContext, 0x30004u);
        }
        EXPECT_EQ(stitched, c.second == nullptr);
        EXPECT_EQ(m_script.calls.load(), c.second == nullptr ? 1 : 0);
        EXPECT_EQ(a->FindNeighbor(b)->IsMerged(), c.second == nullptr);
        EXPECT_EQ(Manager().GetPairWindow() != nullptr, c.second != nullptr);
        if (c.second == nullptr) {
            EXPECT_FALSE(a->FindNeighbor(b)->IsMarkerChanged());
        }
        Manager().ClosePairWindow(false);
    }
}

// An automatic pair that fails hands the pair to the user: the marker window
// opens holding the markers the matcher found for it, in both links, to be
// corrected rather than placed anew.
TEST_F(DriverTest, FailedAutomaticPairOpensTheMarkerWindowWithTheFoundMarkers)
{
    AddFrames(2);
    ImageFrame* a = Chain().GetFrame(0);
    ImageFrame* b = Chain().GetFrame(1);
    Manager().GetStitchSettings()->focalType = 1;  // stitched by markers
    auto found = [](float dx) {
        auto* set = new Marker();
        for (int i = 0; i < 6; ++i) set->AppendMarker(100.0f + 70.0f * i + dx, 80.0f + 50.0f * i);
        return set;
    };
    a->SetAutoMarker(b, found(0.0f), found(-60.0f), true);
    m_script.answers = {2};
    Prompter().ExpectMessageBox("Please add minimum 4 marker pairs (press F1 for help)", IDOK);
    Bar().OnStitch();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(m_script.calls.load(), 1);
    EXPECT_TRUE(Prompter().Unused().empty());
    auto* view = dynamic_cast<CImagePairView*>(Manager().GetPairWindow());
    ASSERT_NE(view, nullptr) << "no marker window";
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    ASSERT_TRUE(a->GetAutoMarker(b, &autoA, &autoB));
    for (Neighbor* link : {view->GetLink1(), view->GetLink2()}) {
        ASSERT_NE(link, nullptr);
        const bool fromA = link == a->FindNeighbor(b);
        ASSERT_TRUE(fromA || link == b->FindNeighbor(a));
        const Marker* want = fromA ? autoA : autoB;
        const Marker* shown = link->GetMarkers(true);
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->GetNumbOfMarker(), want->GetNumbOfMarker());
        for (int i = 0; i < want->GetNumbOfMarker(); ++i) {
            EXPECT_EQ(shown->GetMarker()[i].x, want->GetMarker()[i].x) << i;
            EXPECT_EQ(shown->GetMarker()[i].y, want->GetMarker()[i].y) << i;
        }
    }
    Manager().ClosePairWindow(false);
}

// A pair whose points put the two photographs where they would not overlap
// has its points to mend, not markers missing: the one message names both
// photographs and says their positions do not fit, whether the points were
// found by the matcher or placed by the user; a pair refused because no
// turn bears its points out still asks for markers.
TEST_F(DriverTest, APairRefusedForItsPositionsSaysSoInsteadOfAskingForMarkers)
{
    const std::string positions = "The positions the points give images 1 (0.jpg) and 2 (1.jpg) do not fit:\nplaced "
                                  "there, the two photographs would not overlap.\n";
    enum class Points { kFound, kCorrelated, kUsers };
    struct Case {
        const char* name;
        Points points;
        int focalType;
        int answer;  // the stitching core's
        std::string box;
    } cases[] = {
        {"found markers", Points::kFound, 1, 4, positions + "Please adjust marker locations (press F1 for help)"},
        // A known focal length and no markers: the pair window shows the overlap.
        {"points of the correlation search", Points::kCorrelated, 2, 4,
         positions + "Please adjust image pair overlap"},
        {"the user's markers", Points::kUsers, 0, 4, positions + "Please adjust marker locations (press F1 for help)"},
        {"found markers no turn bears out", Points::kFound, 1, 2,
         "Please add minimum 4 marker pairs (press F1 for help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager().CloseProject();
        Manager().NewProject();
        const bool automatic = c.points != Points::kUsers;
        Manager().SetAutomaticMode(automatic);
        Manager().GetStitchSettings()->focalType = c.focalType;
        AddFrames(2);
        ImageFrame* a = Chain().GetFrame(0);
        ImageFrame* b = Chain().GetFrame(1);
        auto markers = [](float dx) {
            auto* set = new Marker();
            for (int i = 0; i < 6; ++i) set->AppendMarker(100.0f + 70.0f * i + dx, 80.0f + 50.0f * i);
            return set;
        };
        if (c.points == Points::kFound) {
            a->SetAutoMarker(b, markers(0.0f), markers(-60.0f), true);
        } else if (c.points == Points::kUsers) {
            a->AddNeighbor(b);
            a->FindNeighbor(b)->SetMarkers(markers(0.0f));
            b->FindNeighbor(a)->SetMarkers(markers(-60.0f));
        }
        m_script.answers = {c.answer};
        m_script.calls = 0;
        Prompter().ExpectMessageBox(c.box, IDOK);
        const size_t asked = Prompter().MessageBoxes().size();
        if (automatic) {
            Bar().OnStitch();
            ASSERT_TRUE(PumpUntilIdle());
        } else {
            EXPECT_FALSE(Manager().MarkerStitch(false));
        }
        EXPECT_EQ(m_script.calls.load(), 1);
        EXPECT_TRUE(Prompter().Unused().empty());
        const std::vector<win::MessageBoxRequest> boxes = Prompter().MessageBoxes();
        ASSERT_EQ(boxes.size(), asked + 1);
        EXPECT_EQ(boxes.back().helpContext, 0x30004u);
        EXPECT_FALSE(a->IsMergedPair(b));
        EXPECT_NE(Manager().GetPairWindow(), nullptr);
        EXPECT_TRUE(Bar().IsIdle());
        Manager().ClosePairWindow(false);
    }
}

// A pair the matcher found nothing for says so before the marker request;
// a pair with matches, or one never searched, gets the marker request alone.
TEST_F(DriverTest, AnAutomaticPairWithoutMatchesSaysNoOverlapWasFound)
{
    struct Case {
        const char* name;
        int found;  // the matcher's pairs, -1: no search
        bool told;
    } cases[] = {
        {"nothing found", 0, true},
        {"three found", 3, true},
        {"six found", 6, false},
        {"never searched", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manager().CloseProject();
        Manager().NewProject();
        AddFrames(2);
        ImageFrame* a = Chain().GetFrame(0);
        ImageFrame* b = Chain().GetFrame(1);
        a->AddNeighbor(b);
        if (c.found >= 0) {
            for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                auto* set = new Marker();
                for (int i = 0; i < c.found; ++i) set->AppendMarker(100.0f + 60.0f * i, 80.0f + 40.0f * i);
                from->FindNeighbor(to)->SetMarkerFa(set);
            }
        }
        Manager().GetStitchSettings()->focalType = 1;  // stitched by markers
        m_script.answers = {2};
        m_script.calls = 0;
        if (c.told)
            Prompter().ExpectMessageBox(
                "No overlap was found between images 1 (0.jpg) and 2 (1.jpg).\nPhotographs that share nothing cannot "
                "be joined: place each photograph in Pellicot\nbeside one it overlaps. If these two do overlap, mark "
                "points that both of them show (press F1 for help).",
                IDOK);
        Prompter().ExpectMessageBox("Please add minimum 4 marker pairs (press F1 for help)", IDOK);
        const size_t asked = Prompter().MessageBoxes().size();
        Bar().OnStitch();
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(m_script.calls.load(), 1);
        EXPECT_TRUE(Prompter().Unused().empty());
        // Each box that names help gives F1 its page: placing marker pairs
        // for the no-overlap box, the marker troubles for the request.
        const std::vector<win::MessageBoxRequest> boxes = Prompter().MessageBoxes();
        ASSERT_EQ(boxes.size(), asked + (c.told ? 2 : 1));
        if (c.told) {
            EXPECT_EQ(boxes[asked].helpContext, 0x30003u) << boxes[asked].text;
        }
        EXPECT_EQ(boxes.back().helpContext, 0x30004u) << boxes.back().text;
        EXPECT_NE(Manager().GetPairWindow(), nullptr);
        Manager().ClosePairWindow(false);
    }
}

// Two frames of one photograph (a file loaded twice, or a copy) are not a
// pair: the run stops at them and names both, nothing is handed to marker
// stitching, and the pairs before stay stitched.
TEST_F(DriverTest, TheSamePhotographTwiceIsRefusedByName)
{
    AddFrames(3);
    Image* copy = Chain().GetFrame(1)->GetImage()->Duplicate();
    Chain().GetFrame(2)->SetImage(copy, false);
    ReleaseImage(copy);
    Prompter().ExpectMessageBox("Images 2 (1.jpg) and 3 (2.jpg) are the same photograph.\nA panorama joins "
                                "photographs turned between shots: take one of them out of Pellicot.\nStitching "
                                "stopped; press Stitch to try again.",
                                IDOK);
    Bar().OnStitch();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_TRUE(Prompter().Unused().empty());
    EXPECT_EQ(m_script.calls.load(), 1);  // the first pair only
    EXPECT_TRUE(Chain().GetFrame(0)->IsMergedPair(Chain().GetFrame(1)));
    Neighbor* link = Chain().GetFrame(1)->FindNeighbor(Chain().GetFrame(2));
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->IsMerged());
    EXPECT_FALSE(link->IsBlocked());
    EXPECT_EQ(Manager().GetPairWindow(), nullptr);
    EXPECT_TRUE(Bar().IsIdle());
}

TEST_F(DriverTest, MarkerStitchClosesTheLoopAndRefreshes)
{
    Manager().SetAutomaticMode(false);
    AddFrames(4);
    // Pairs 0-1, 1-2, 2-3 already stitched, the loop switched on.
    for (int i = 0; i < 3; ++i) {
        ImageFrame* f = Chain().GetFrame(i);
        ImageFrame* g = Chain().GetFrame(i + 1);
        f->AddNeighbor(g);
        f->FindNeighbor(g)->SetMerged();
        g->FindNeighbor(f)->SetMerged();
        f->SetMerged();
        g->SetMerged();
    }
    Manager().GetImageTray()->GetHost()->SetLoop(true);
    ASSERT_TRUE(Manager().GetTrayState());
    ImageFrame* first = Chain().GetFrame(0);
    ImageFrame* last = Chain().GetFrame(3);
    first->AddNeighbor(last);
    auto set = [] {
        auto* m = new Marker();
        for (int i = 0; i < 5; ++i) m->AppendMarker(10.0f * i, 7.0f * i);
        return m;
    };
    first->FindNeighbor(last)->SetMarkers(set());
    last->FindNeighbor(first)->SetMarkers(set());
    const size_t before = Manager().GetDeferredCalls().size();
    ASSERT_TRUE(Manager().MarkerStitch(false));
    EXPECT_EQ(m_script.directions.back(), -1);
    std::vector<std::string> calls;
    for (size_t i = before; i < Manager().GetDeferredCalls().size(); ++i)
        calls.push_back(Manager().GetDeferredCalls()[i].name);
    const std::vector<std::string> expected = {"PairToGlobal(5,1,0)", "LevelPanorama(1)", "RemapPanorama(0)"};
    EXPECT_EQ(calls, expected);
}
