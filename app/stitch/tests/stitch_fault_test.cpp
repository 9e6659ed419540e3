// Faults inside a stitch, injected into the running application on a small
// rendered ring (fault_ring.h) with Stitch and Blend pressed as the stitch
// bar's buttons send them: a matching program that is missing, killed, out
// of memory, failing, stopped or silent (a stand-in of ours installed as
// Hollet in the program folder, stand_in_matcher.cpp), a blend that cannot
// write its temporary files or whose blender fails, and image and map
// allocations refused one by one. Each case checks what the user is told
// (through the prompter), the map and the placements after the fault, and
// that the shared-memory channels, the temporary folder and the processes
// this one started are as they were before.
#include "app/dialogs/progress_dlg.h"
#include "app/manager/progress.h"
#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_wiring.h"
#include "app/manager/super_manager.h"
#include "app/stitch/tests/fault_ring.h"
#include "app/matching/match_channel.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/stitch_bar.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/stitch_run_wait.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/utilkit/child_process.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/gdi/window_dc.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fault_ring;

const std::string kStopped = "\nStitching stopped; press Stitch to try again.";

// Records every message box and answers OK: for the cases that may or may
// not end with a message.
class RecordingPrompter : public win::ScriptedPrompter {
public:
    RecordingPrompter() : win::ScriptedPrompter([](const std::string&) {}) {}
    int MessageBox(const win::MessageBoxRequest& request) override
    {
        texts.push_back(request.text);
        return IDOK;
    }
    std::vector<std::string> texts;
};

// Puts `prompter` in place for a scope, then the one that was there.
class Answering {
public:
    Answering(win::Prompter& prompter, win::Prompter& back) : m_back(back) { win::SetPrompter(&prompter); }
    ~Answering() { win::SetPrompter(&m_back); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

private:
    win::Prompter& m_back;
};

class StitchFaultTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_temp = Home().file("tmp");
        m_photos = Home().file("photos");
        std::filesystem::create_directories(m_temp);
        std::filesystem::create_directories(m_photos);
        setenv("TMPDIR", m_temp.c_str(), 1);
        setenv("STAND_IN_DIR", Home().path().c_str(), 1);
        ASSERT_TRUE(Start());
        LogBase::SetAppDir0Override(ProgramDir());
        InstallStitchServices();
        ClearMatchingRequest();
        // Short polls; the hour-long limit stays unless a case shortens it.
        g_childWaitTiming = {10, 360000, 2000, 10000};
        AddRing(Manager(), m_photos);
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        CloseProgressDialog();
        SetImageAllocHook(nullptr);
        SetWorldMapAllocHook(nullptr);
        g_childWaitTiming = {};
        LogBase::SetAppDir0Override("");
        unsetenv("STAND_IN_MATCHER");
        unsetenv("STAND_IN_DIR");
        unsetenv("TMPDIR");
        AppTest::TearDown();
    }

    // The stand-in as `program` in the program folder, doing `script`.
    void Install(const std::string& program, const std::string& script)
    {
        std::filesystem::remove(ProgramDir() + "/" + program);
        std::filesystem::create_symlink(STAND_IN_MATCHER, ProgramDir() + "/" + program);
        setenv("STAND_IN_MATCHER", script.c_str(), 1);
    }
    void Uninstall(const std::string& program) { std::filesystem::remove(ProgramDir() + "/" + program); }
    std::string PidFile(const std::string& program) const { return Home().file(program + ".pid"); }
    // A matcher that works (the stand-in's exact marker pairs for the ring)
    // and the real blender as Swelder.
    void InstallWorkingHelpers()
    {
        Install("Hollet", "finish 0");
        std::filesystem::remove(ProgramDir() + "/Swelder");
        std::filesystem::create_symlink(SWELDER_PROGRAM, ProgramDir() + "/Swelder");
        Manager().GetStitchSettings()->focalType = 0;
    }

    CStitchBar& Bar() { return *Manager().GetStitchBar(); }
    WorldMap* Map() { return Manager().GetImageGroup(false)->GetRectWorldMap(false); }
    bool PumpUntilIdle(int limitMs = 120000) { return PumpUntilStitchIdle(Manager(), limitMs); }
    void Press(UINT button) { Bar().PostMessage(WM_COMMAND, button, 0); }
    // Blend pressed, in process or elastic, and waited for to its end.
    ::testing::AssertionResult BlendToTheEnd(bool elastic)
    {
        Manager().SetElasticBlend(elastic);
        Press(CStitchBar::kBlend);
        if (!PumpUntilIdle()) return ::testing::AssertionFailure() << "the blend did not end";
        win::JoinWorkerThreads(60000);
        win::PumpPendingMessages();
        if (Manager().IsPreviewStage()) return ::testing::AssertionFailure() << "the blend did not finish";
        return ::testing::AssertionSuccess();
    }

    std::vector<TRANSFORM_RS> Placements()
    {
        std::vector<TRANSFORM_RS> all;
        for (int k = 0; k < kViews; ++k) all.push_back(*Frame(Manager(), m_photos, k)->GetImgInfo()->GetParams());
        return all;
    }
    static bool Same(const std::vector<TRANSFORM_RS>& a, const std::vector<TRANSFORM_RS>& b)
    {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TRANSFORM_RS)) == 0;
    }
    int MergedLinks()
    {
        int merged = 0;
        for (int k = 0; k < kViews; ++k) {
            ImageFrame* a = Frame(Manager(), m_photos, k);
            ImageFrame* b = Frame(Manager(), m_photos, (k + 1) % kViews);
            Neighbor* link = a && b ? a->FindNeighbor(b) : nullptr;
            merged += link && link->IsMerged();
        }
        return merged;
    }

    // What must be as it was after a fault.
    struct Surroundings {
        std::set<std::string> channels, temporary;
        std::set<int> children;
    };
    Surroundings Now() { return {ShmChannels(getpid()), FilesBelow(m_temp), ChildrenOf(getpid())}; }
    void ExpectAsBefore(const Surroundings& before)
    {
        const Surroundings now = Now();
        EXPECT_EQ(now.channels, before.channels) << "shared-memory channels left in /dev/shm";
        EXPECT_EQ(now.temporary, before.temporary) << "files left in the temporary folder";
        EXPECT_EQ(now.children, before.children) << "processes left behind";
    }

    std::string m_temp, m_photos;
};

// ---- 1. A matcher that cannot start, dies or reports failure -----------------------------

TEST_F(StitchFaultTest, AMatcherThatFailsStopsTheStitchAndSaysWhichPairAndWhat)
{
    // Views 0 to 4 are stitched already; the loop's other pairs still need
    // control points. The matcher gets the frames lacking them, in chain
    // order (views 1, 5, 6, 7, 8 counted from 1) and matches (1, 5), (5, 6),
    // (6, 7), (7, 8) and the closing (8, 1).
    PlaceAndMerge(Manager(), m_photos, 5);
    const std::vector<TRANSFORM_RS> placed = Placements();
    const Picture preview = PictureOf(Map());
    ASSERT_FALSE(preview.samples.empty());

    struct Case {
        const char* what;
        const char* script;  // empty: no program at all
        int passLimit;       // polls of 20 ms before the wait gives up
        std::string message;
    };
    const std::string folder = ProgramDir();
    const Case cases[] = {
        {"missing", "", 360000,
         "The matching program Hollet could not be started: " + folder + "/Hollet was not found."},
        {"killed (kill -9)", "kill 2", 360000,
         "The matching program Hollet stopped unexpectedly while matching images 6 & 7 (signal 9, Killed)."},
        {"out of memory", "nomemory 1", 360000,
         "The matching program Hollet stopped unexpectedly while matching images 5 & 6 (signal 6, Aborted)."},
        {"exits with an error", "fail 0 4", 360000,
         "The matching program Hollet ended with error 4 while matching images 1 & 5.\nIt reported: ERROR cannot "
         "read image " + ViewName(m_photos, 4)},
        {"exits without finishing", "fail 4 0", 360000,
         "The matching program Hollet ended without finishing its work while matching images 8 & 1.\nIt reported: "
         "ERROR cannot read image " + ViewName(m_photos, 0)},
        {"stopped (SIGSTOP) until the time limit", "stop 3", 250,
         "The matching program Hollet did not finish within 5 seconds while matching images 7 & 8 (it was stopped "
         "and did not answer) and was ended."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.script)
            Install("Hollet", c.script);
        else
            Uninstall("Hollet");
        std::filesystem::remove(PidFile("Hollet"));
        g_childWaitTiming.pollMs = 20;
        g_childWaitTiming.passLimit = c.passLimit;
        const Surroundings before = Now();
        // Twice: the failed run is cleared, and Stitch runs the search
        // again (once for the time limit: it takes its whole time).
        const int presses = c.passLimit < 360000 ? 1 : 2;
        for (int press = 0; press < presses; ++press) {
            SCOPED_TRACE(press);
            Prompter().ExpectMessageBox(c.message + kStopped, IDOK);
            Press(CStitchBar::kStitch);
            ASSERT_TRUE(PumpUntilIdle());
            EXPECT_TRUE(Prompter().Unused().empty());
            EXPECT_TRUE(Bar().IsIdle());
            EXPECT_EQ(GetMatchingRequest()->result, 0);
            if (*c.script) {
                EXPECT_TRUE(PidFileProcessGone(PidFile("Hollet"))) << "the matcher still runs";
            }
            ExpectAsBefore(before);
            // The stitched part stays as it was, and so does its preview.
            EXPECT_TRUE(Same(Placements(), placed));
            EXPECT_EQ(MergedLinks(), 4);
            EXPECT_TRUE(PictureOf(Map()) == preview);
        }
    }
}

// ---- 2. A matcher that stops answering is shown, and Cancel ends it -----------------------

// The progress line counts the silence of a matcher that is alive but says
// nothing, quiet or stopped (SIGSTOP), and names the time limit; Cancel ends
// the wait and the matcher at once, never at the wait's next look at the
// channel. Each case runs twice: with short looks, to see the count go past
// a second, and with an hour between two looks, where Cancel is pressed once
// the wait has read the matcher's last text and shown its line: nothing but
// Cancel can wake that wait before the test's three-minute deadline.
TEST_F(StitchFaultTest, AWaitForASilentOrStoppedMatcherIsShownAndCancelEndsIt)
{
    PlaceAndMerge(Manager(), m_photos, 5);
    const Picture preview = PictureOf(Map());
    struct Case {
        const char* script;
        std::string shown;     // the start of the progress dialog's line, before the count
        std::string lastText;  // the matcher's last words
    };
    const Case cases[] = {
        {"stop 1", "The matching program Hollet is stopped: no news for ", "Matching images 1 & 2"},
        {"quiet 2", "Waiting for the matching program Hollet: no news for ", "Matching images 2 & 3"},
    };
    const std::string quietLine = cases[1].shown;
    // The wait logs every text it reads once it has shown it, and shows its
    // own line only after that: the log is how the test knows that the
    // matcher has said its last and no text is left to wake the wait. (A
    // matcher slow to start is silent too, before it has even written its
    // process id.)
    std::atomic<bool> lastTextRead = false;
    struct LogBack {
        int level = Logger::getLogLevel();
        ~LogBack()
        {
            Logger::setSink(nullptr);
            Logger::setLogLevel(level);
        }
    } logBack;
    Logger::setLogLevel(4);
    for (const Case& c : cases) {
        for (const bool hourLong : {false, true}) {
            SCOPED_TRACE(std::string(c.script) + (hourLong ? ", an hour between two looks" : ", short looks"));
            Install("Hollet", c.script);
            std::filesystem::remove(PidFile("Hollet"));
            lastTextRead = false;
            Logger::setSink([&lastTextRead, last = "  got msg=" + c.lastText](int, const std::string& logged) {
                if (logged == last) lastTextRead = true;
            });
            // Both keep the hour's limit; the long looks show the line from
            // the first look on.
            g_childWaitTiming = hourLong ? ChildWaitTiming{3600000, 1, 2000, 0} : ChildWaitTiming{50, 72000, 2000, 300};
            const Surroundings before = Now();
            Press(CStitchBar::kStitch);
            std::string line;
            const auto shown = [&](const std::string& start, int atLeast) {
                CProgressDlg* dialog = GetProgressDialog();
                line = dialog ? dialog->GetDlgItemText(CProgressDlg::kTextId) : "";
                return line.starts_with(start) && std::atoi(line.c_str() + start.size()) >= atLeast;
            };
            if (!hourLong) {
                // The last text read, then the count past a second.
                ASSERT_TRUE(win::PumpUntil([&] { return lastTextRead.load() && shown(c.shown, 1); }, 180000))
                    << line;
            } else {
                // The last text read, then the wait's line: the wait sleeps
                // its hour. (Its look may come before the matcher stops:
                // either line will do.)
                ASSERT_TRUE(win::PumpUntil(
                    [&] { return lastTextRead.load() && (shown(c.shown, 0) || shown(quietLine, 0)); }, 180000))
                    << line;
            }
            EXPECT_TRUE(line.ends_with(" s. Cancel ends it; it is ended after 60 minutes.")) << line;
            CProgressDlg* dialog = GetProgressDialog();
            ASSERT_NE(dialog, nullptr);
            dialog->SendMessage(WM_COMMAND, MAKEWPARAM(CProgressDlg::kCancelId, BN_CLICKED),
                                reinterpret_cast<LPARAM>(dialog->GetDlgItem(CProgressDlg::kCancelId)->m_hWnd));
            // The wait ends, and the matcher with it, without waiting for
            // anything the matcher would have to do or for the wait's next
            // look.
            if (!win::PumpUntil([&] { return PidFileProcessGone(PidFile("Hollet")); }, 180000)) {
                // A wait that Cancel did not wake is let go by the matcher's
                // end, so that the run ends.
                utilkit::TerminateAllChildren();
                ADD_FAILURE() << "Cancel did not end the wait";
            }
            // The user's Cancel needs no message; the run simply ends.
            ASSERT_TRUE(PumpUntilIdle(180000));
            EXPECT_EQ(GetMatchingRequest()->result, 0);
            ExpectAsBefore(before);
            EXPECT_TRUE(PictureOf(Map()) == preview);
        }
    }
}

// ---- 3. A failed blend leaves the preview, and Save saves that ---------------------------

TEST_F(StitchFaultTest, AFailedBlendLeavesThePreviewAndSaveSavesIt)
{
    ASSERT_TRUE(testkit::RequireTool("convert"));
    PlaceAndMerge(Manager(), m_photos, kViews + 1);
    Manager().GetBlendSettings()->autoBalance = 0;
    CRectMapView* view = Main().FindRectMapView(Map());
    ASSERT_NE(view, nullptr);
    const int mapWidth = Map()->GetMapRect()->right - Map()->GetMapRect()->left + 1;
    auto save = [&](const std::string& path) {
        const RECT all = {0, 0, mapWidth - 1, Map()->GetMapRect()->bottom - Map()->GetMapRect()->top};
        view->SetSelectionRect(&all);
        win::FileDialogAnswer answer;
        answer.ok = true;
        answer.paths = {path};
        Prompter().ExpectFileDialog("Save Panorama Image", answer);
        view->OnFileSaveRWMAs();
        return testkit::Run("convert '" + path + "' -depth 8 rgb:- 2> /dev/null").output;
    };
    const std::string before = save(Home().file("before.tif"));
    ASSERT_FALSE(before.empty());
    long bright = 0;
    for (unsigned char v : before) bright += v > 20;
    ASSERT_GT(bright, static_cast<long>(before.size() / 2)) << "the preview is mostly black";
    const Picture preview = PictureOf(Map());
    const std::vector<TRANSFORM_RS> placed = Placements();

    struct Case {
        const char* what;
        bool elastic;
        const char* swelder;  // the stand-in's script as Swelder; empty: none installed
        bool writableTemporary;
        std::string message;
    };
    const Case cases[] = {
        // (The in-process blend writes no temporary file: it is not stopped
        // by a temporary folder that takes none.)
        {"elastic, no temporary file", true, "", false,
         "Blending failed: cannot create a temporary file in /proc/self: No such file or directory."},
        {"elastic, no blender", true, "", true,
         "The blending program Swelder could not be started: " + ProgramDir() +
             "/Swelder was not found.\nThe panorama is shown as it was before the blend."},
        {"elastic, blender killed", true, "kill 0", true,
         "The blending program Swelder stopped unexpectedly while blending the images (signal 9, Killed).\nThe "
         "panorama is shown as it was before the blend."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manager().SetElasticBlend(c.elastic);
        if (*c.swelder)
            Install("Swelder", c.swelder);
        else
            Uninstall("Swelder");
        // A temporary folder nobody may write into, not even root.
        setenv("TMPDIR", c.writableTemporary ? m_temp.c_str() : "/proc/self", 1);
        const Surroundings around = Now();
        Prompter().ExpectMessageBox(c.message, IDOK);
        Press(CStitchBar::kBlend);
        ASSERT_TRUE(PumpUntilIdle());
        win::JoinWorkerThreads(60000);
        win::PumpPendingMessages();
        EXPECT_TRUE(Prompter().Unused().empty());
        setenv("TMPDIR", m_temp.c_str(), 1);
        EXPECT_TRUE(Manager().IsPreviewStage());
        EXPECT_TRUE(PictureOf(Map()) == preview) << "the map is not the preview any more";
        EXPECT_TRUE(Same(Placements(), placed));
        ExpectAsBefore(around);
        EXPECT_TRUE(save(Home().file("after" + std::to_string(n++) + ".tif")) == before)
            << "Save wrote something else than the preview";
    }
}

// ---- 4. Every refused image or map allocation stops the blend with a message --------------

// Refuses the n-th allocation of at least kLarge bytes that the image and
// map buffers ask for (counting from 1; 0 refuses none) and counts them all.
constexpr size_t kLarge = 64 * 1024;
std::atomic<int> g_refuse{0};
std::atomic<int> g_large{0};
bool CountOrRefuse(size_t bytes)
{
    if (bytes < kLarge) return true;
    return ++g_large != g_refuse.load();
}

TEST_F(StitchFaultTest, EveryRefusedImageOrMapAllocationStopsTheBlendWithAMessage)
{
    Manager().GetBlendSettings()->autoBalance = 0;
    RecordingPrompter recorder;
    const Answering answering(recorder, Prompter());
    // One blend from the preview: what the map is afterwards, what it says.
    auto blend = [&](int refuse, Picture& previewOut) {
        Manager().ModifyFlags(kFlagBlendStage, 0);
        PlaceAndMerge(Manager(), m_photos, kViews + 1);
        previewOut = PictureOf(Map());
        recorder.texts.clear();
        g_refuse = refuse;
        g_large = 0;
        SetImageAllocHook(&CountOrRefuse);
        SetWorldMapAllocHook(&CountOrRefuse);
        Press(CStitchBar::kBlend);
        const bool idle = PumpUntilIdle();
        SetImageAllocHook(nullptr);
        SetWorldMapAllocHook(nullptr);
        return idle;
    };
    Picture preview;
    const Surroundings before = Now();
    ASSERT_TRUE(blend(0, preview));
    ASSERT_TRUE(recorder.texts.empty()) << recorder.texts.front();
    const Picture blended = PictureOf(Map());
    const int allocations = g_large.load();
    std::printf("a blend of the ring asks for %d image or map buffers of %zu bytes or more\n", allocations, kLarge);
    ASSERT_GT(allocations, 1);
    ASSERT_FALSE(blended == preview);

    int stopped = 0;
    for (int refuse = 1; refuse <= allocations; ++refuse) {
        SCOPED_TRACE(refuse);
        ASSERT_TRUE(blend(refuse, preview));
        const Picture after = PictureOf(Map());
        if (recorder.texts.empty()) {
            // The refusal did not touch the panorama (a window's picture):
            // then the blend is whole.
            EXPECT_TRUE(after == blended) << "a blend that refused a buffer came out different, and nobody was told";
        } else {
            ++stopped;
            ASSERT_EQ(recorder.texts.size(), 1u);
            // What could not be made, and its size.
            EXPECT_TRUE(std::regex_match(recorder.texts[0],
                                         std::regex("There is not enough memory for .+ \\([0-9]+ x [0-9]+ pixels, "
                                                    "[0-9]+\\.[0-9] MB\\)\\.")))
                << recorder.texts[0];
            EXPECT_TRUE(Manager().IsPreviewStage());
            EXPECT_TRUE(after == preview) << "the map is not the preview after a stopped blend";
        }
        ExpectAsBefore(before);
    }
    std::printf("%d of them stop the blend with a message\n", stopped);
    EXPECT_GT(stopped, 0);
}

}  // namespace

namespace {

// Three views in an open chain: two pairs, their global alignments and
// previews, the same buffers as a whole ring asks for, fewer times.
TEST_F(StitchFaultTest, EveryRefusedImageOrMapAllocationStopsTheStitchWithAMessage)
{
    constexpr int kChain = 3;
    Install("Hollet", "finish 0");  // a matcher that works: exact marker pairs
    Manager().GetStitchSettings()->focalType = 0;
    RecordingPrompter recorder;
    const Answering answering(recorder, Prompter());
    auto stitch = [&](int refuse) {
        Manager().CloseProject();
        Manager().NewProject();
        AddRing(Manager(), m_photos, kChain);
        ClearMatchingRequest();
        recorder.texts.clear();
        g_refuse = refuse;
        g_large = 0;
        SetImageAllocHook(&CountOrRefuse);
        SetWorldMapAllocHook(&CountOrRefuse);
        Press(CStitchBar::kStitch);
        const bool idle = PumpUntilIdle();
        SetImageAllocHook(nullptr);
        SetWorldMapAllocHook(nullptr);
        return idle;
    };
    const Surroundings before = Now();
    ASSERT_TRUE(stitch(0));
    ASSERT_TRUE(recorder.texts.empty()) << recorder.texts.front();
    ASSERT_EQ(MergedLinks(), kChain - 1) << "the stand-in's exact markers stitch the whole chain";
    const int allocations = g_large.load();
    std::printf("a stitch of the chain asks for %d image or map buffers of %zu bytes or more\n", allocations, kLarge);
    int stopped = 0;
    for (int refuse = 1; refuse <= allocations; ++refuse) {
        SCOPED_TRACE(refuse);
        ASSERT_TRUE(stitch(refuse));
        EXPECT_TRUE(Bar().IsIdle());
        if (recorder.texts.empty()) {
            EXPECT_EQ(MergedLinks(), kChain - 1) << "a stitch that refused a buffer stopped short, and nobody was told";
        } else {
            ++stopped;
            std::printf("refusing buffer %d: %s\n", refuse, recorder.texts[0].c_str());
            ASSERT_EQ(recorder.texts.size(), 1u) << recorder.texts[1];
            EXPECT_TRUE(std::regex_match(recorder.texts[0],
                                         std::regex("There is not enough memory for .+ \\([0-9]+ x [0-9]+ pixels, "
                                                    "[0-9]+\\.[0-9] MB\\)\\.(\nStitching stopped; press Stitch "
                                                    "to try again\\.)?")))
                << recorder.texts[0];
        }
        ExpectAsBefore(before);
    }
    std::printf("%d of them stop the stitch with a message\n", stopped);
    EXPECT_GT(stopped, 0);
}

}  // namespace

// ---- 5. What a stitch and its blends leave in the temporary folder -------------------------

// Every temporary file a run makes (the blend's output name, the elastic
// blend's chips, the blender's own files) is removed when the run is done
// with it: a stitch through the matcher, a blend in process and an elastic
// blend through the real blender, each pressed twice, leave the temporary
// folder as they found it, beside a file of someone else's that stays.
TEST_F(StitchFaultTest, AStitchAndItsBlendsLeaveTheTemporaryFolderAsTheyFoundIt)
{
    InstallWorkingHelpers();
    testkit::WriteBytes(m_temp + "/someone_elses.tiff", testkit::Bytes{1, 2, 3});
    const Surroundings before = Now();
    ASSERT_EQ(before.temporary, std::set<std::string>{"someone_elses.tiff"});

    Press(CStitchBar::kStitch);
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_EQ(MergedLinks(), kViews) << "the ring was not stitched";
    ExpectAsBefore(before);
    for (bool elastic : {false, true}) {
        for (int press = 0; press < 2; ++press) {
            SCOPED_TRACE(std::string(elastic ? "elastic" : "in process") + " blend " + std::to_string(press));
            ASSERT_TRUE(BlendToTheEnd(elastic));
            ExpectAsBefore(before);
        }
    }
}

// ---- 6. The panorama window shows what Blend made --------------------------------------------

// The view's picture rendered from its map as the view renders it: the
// map's data area, column x0 on; the crop, when the view is cropped.
RefPtr<Image> RenderedAsShown(WorldMap* map, CRectMapView* view)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0, h = 0;
    map->GetDataArea(x0, y0, x1, y1, w, h);
    RefPtr<Image> whole = RefPtr<Image>::adopt(new Image(w, h, map->GetChannels()));
    map->ComputePanoImage(x0, x1 - 1, y0, y1 - 1, whole.get(), 0, 0);
    if (!(view->GetMode() & CRectMapView::cropped)) return whole;
    // Cropped, the window shows the selection where it lies and nothing
    // around it.
    const RECT* crop = view->GetSelectionRect();
    for (int y = 0; y < whole.get()->GetHeight(); ++y)
        for (int x = 0; x < whole.get()->GetWidth(); ++x)
            if (x < crop->left || x > crop->right || y < crop->top || y > crop->bottom)
                std::memset(whole.get()->GetData() + static_cast<size_t>(y) * whole.get()->GetRowByte() +
                                static_cast<size_t>(x) * map->GetChannels(),
                            0, map->GetChannels());
    return whole;
}

// The window's pixels (its client surface, B, G, R) where it shows the
// picture `expected` at zoom 1, compared with it: how many were compared
// and how many differ.
struct WindowComparison {
    long compared = 0, differing = 0;
};
WindowComparison CompareWindow(CRectMapView* view, const Image& expected)
{
    win::PaintAll();
    RefPtr<Image> surface = RefPtr<Image>::adopt(win::CaptureWindow(view->m_hWnd));
    WindowComparison c;
    if (!surface) return c;
    int ox = 0, oy = 0;
    view->GetOffset(ox, oy);
    const CPoint scroll = view->GetScrollPosition();
    for (int y = 0; y < surface.get()->GetHeight(); ++y)
        for (int x = 0; x < surface.get()->GetWidth(); ++x) {
            const int ix = x + scroll.x - ox, iy = y + scroll.y - oy;
            if (ix < 0 || iy < 0 || ix >= expected.GetWidth() || iy >= expected.GetHeight()) continue;
            const uint8_t* a = surface.get()->GetData() + static_cast<size_t>(y) * surface.get()->GetRowByte() + 3 * x;
            const uint8_t* b = expected.GetData() + static_cast<size_t>(iy) * expected.GetRowByte() + 3 * ix;
            ++c.compared;
            c.differing += std::memcmp(a, b, 3) != 0;
        }
    return c;
}

// After Stitch of the closed ring the window shows the preview; after Blend
// (in process, then elastic) its pixels are the blended map's, which differ
// from the preview's where the frames overlap and meet. Only the outline of
// the crop selection is drawn over them.
TEST_F(StitchFaultTest, AfterBlendThePanoramaWindowShowsTheBlendedMap)
{
    InstallWorkingHelpers();
    Press(CStitchBar::kStitch);
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_EQ(MergedLinks(), kViews);
    CRectMapView* view = Main().FindRectMapView(Map());
    ASSERT_NE(view, nullptr);
    float zoom = 0, zoomY = 0;
    view->GetCurrentZoom(zoom, zoomY);
    ASSERT_EQ(zoom, 1.0f);
    RefPtr<Image> preview = RenderedAsShown(Map(), view);
    const WindowComparison before = CompareWindow(view, *preview.get());
    ASSERT_GT(before.compared, 10000);
    EXPECT_EQ(before.differing, 0) << "the window does not show the preview";
    for (bool elastic : {false, true}) {
        SCOPED_TRACE(elastic ? "elastic" : "in process");
        ASSERT_TRUE(BlendToTheEnd(elastic));
        view = Main().FindRectMapView(Map());
        ASSERT_NE(view, nullptr);
        view->GetCurrentZoom(zoom, zoomY);
        ASSERT_EQ(zoom, 1.0f);
        const WindowComparison blended = CompareWindow(view, *RenderedAsShown(Map(), view).get());
        ASSERT_GT(blended.compared, 10000);
        EXPECT_LT(blended.differing, blended.compared / 100) << "the window does not show the blended map";
        const WindowComparison stale = CompareWindow(view, *preview.get());
        EXPECT_GT(stale.differing, stale.compared / 2) << "the window still shows the preview";
    }
}

// ---- 7. A photograph that cannot be read any more --------------------------------------------

// A photograph of the tray whose file was emptied or cut short after it was
// added stops the stitch at its pair with a message that names the file
// and says why, not with a request for markers.
TEST_F(StitchFaultTest, APhotographThatCannotBeReadStopsTheStitchSayingWhichAndWhy)
{
    InstallWorkingHelpers();
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"emptied", "", "the file is empty"},
        {"a text file now", "a shopping list\n", "not a JPEG, TIFF, BMP or GIF image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Manager().CloseProject();
        Manager().NewProject();
        AddRing(Manager(), m_photos);
        ClearMatchingRequest();
        // View 4 is read from its file when its pair is stitched.
        ImageFrame* damaged = Frame(Manager(), m_photos, 3);
        damaged->SetImage(nullptr, false);
        damaged->SetBeamDownState(false);
        testkit::WriteBytes(ViewName(m_photos, 3), testkit::Bytes(c.bytes.begin(), c.bytes.end()));
        Prompter().ExpectMessageBox("The photograph " + ViewName(m_photos, 3) + " could not be loaded: " + c.why +
                                        "." + kStopped,
                                    IDOK);
        Press(CStitchBar::kStitch);
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_TRUE(Prompter().Unused().empty());
        EXPECT_TRUE(Bar().IsIdle());
        EXPECT_EQ(MergedLinks(), 2) << "the pairs before the photograph stay stitched";
    }
}

// A photograph a pixel or two wide stops the stitch at its pair saying it
// is too small to stitch, not that memory ran out: reduced to the working
// size it would have no pixel across (1 x 960 by 2/3, the reduction it
// chooses itself), or it comes to less than two (1 x 240, not reduced;
// 2 x 960 halved, where the size of the file is not at hand).
TEST_F(StitchFaultTest, APhotographTooSmallToStitchStopsTheStitchSayingSo)
{
    InstallWorkingHelpers();
    const struct {
        int width, height;
        uint8_t reduction;  // the manager's, 0 when the photograph chooses it
        std::string size;   // as the message gives it
    } cases[] = {
        {1, 960, 0, " (1 x 960 pixels)"},
        {2, 960, 0, " (2 x 960 pixels)"},
        {1, 240, 0, " (1 x 240 pixels)"},
        {2, 960, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", reduction " << int(c.reduction));
        Manager().CloseProject();
        Manager().NewProject();
        AddRing(Manager(), m_photos);
        ClearMatchingRequest();
        // The second view is read from its file when the first pair is stitched.
        ImageFrame* tiny = Frame(Manager(), m_photos, 1);
        tiny->SetImage(nullptr, false);
        tiny->SetBeamDownState(false);
        RefPtr<Image> photo = RefPtr<Image>::adopt(new Image(c.width, c.height, 3));
        std::memset(photo.get()->GetData(), 90, static_cast<size_t>(photo.get()->GetRowByte()) * c.height);
        QUORVANE_FileInfo info;
        const std::string name = ViewName(m_photos, 1);
        info.path = name.c_str();
        ASSERT_EQ(SaveJpeg(photo.get(), nullptr, &info), 0);
        if (c.reduction != 0) Manager().SetReductionCode(c.reduction);
        Prompter().ExpectMessageBox("The photograph " + name + " is too small to stitch" + c.size + "." + kStopped,
                                    IDOK);
        Press(CStitchBar::kStitch);
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_TRUE(Prompter().Unused().empty());
        EXPECT_TRUE(Bar().IsIdle());
        EXPECT_EQ(MergedLinks(), 0);
    }
}
