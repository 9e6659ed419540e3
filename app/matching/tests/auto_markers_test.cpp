// The automatic control-point search against the stand-in matcher: which
// frames still need markers (open chains and loops, every form of "done"),
// the matcher's options the search chooses (closed chains, RANSAC distance,
// channel size, Hollet or Nerrow), the empty sets that mark searched pairs,
// failures that leave the request's result at 1, and the worker that ends
// with its posted message.
#include "app/manager/progress.h"
#include "app/matching/auto_markers.h"
#include "app/matching/tests/child_run_fixture.h"

#include "app/manager/image_chain.h"
#include "app/camera/exif_summary.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/wnd.h"
#include "testkit/log_lines.h"

#include <algorithm>
#include <atomic>

namespace {

using matching_test::ChildRunTest;
using matching_test::FaPoints;

// The kinds of link SetLink can build between two frames: none at all, a plain neighbour link, a
// link flagged merged, a link holding a one-point marker set, or a link holding an empty 'Fa' set.
enum class Link { None, Bare, Merged, Markers, EmptyFa };

// Adds one chain built from the base fixture's frames; TearDown clears the shared auto-marker
// request so that a test which filled it leaves nothing behind for the next one.
class AutoMarkerTest : public ChildRunTest {
protected:
    void TearDown() override
    {
        // Cleared before the base tear-down, which closes the progress dialog and restores the
        // program folder and timings.
        ClearAutoMarkerRequest();
        ChildRunTest::TearDown();
    }
    // A new chain of `count` new frames.
    void MakeChain(int count, bool loop)
    {
        // MakeFrames appends, so the list is emptied first; frames from an earlier chain stay
        // owned by the base fixture until the test ends.
        frames.clear();
        chain = std::make_unique<ImageChain>();
        MakeFrames(count);
        // Frames are appended in creation order, so index i in every case below is position i in
        // the chain.
        for (ImageFrame* f : frames) chain->Append(f);
        // With a loop, the last and first frames are also neighbours, which is what case 4 of
        // WhichFramesStillNeedMarkers turns on.
        chain->SetLoop(loop);
    }
    // Builds the link i <-> j and gives both directions the same kind, so a->b and b->a always
    // agree; Bare stops after AddNeighbor.
    void SetLink(int i, int j, Link kind)
    {
        ImageFrame* a = frames[static_cast<size_t>(i)];
        ImageFrame* b = frames[static_cast<size_t>(j)];
        // Returns before AddNeighbor, so None leaves the frames with no link at all.
        if (kind == Link::None) return;
        a->AddNeighbor(b);
        // Both records are dereferenced without a check, so this relies on AddNeighbor having made
        // the link in both directions.
        for (Neighbor* l : {a->FindNeighbor(b), b->FindNeighbor(a)}) {
            if (kind == Link::Merged) l->SetMerged();
            if (kind == Link::Markers) {
                // Each direction gets its own Marker with the single point (3, 4); release hands
                // ownership to the neighbour record.
                auto m = std::make_unique<Marker>();
                m->AppendMarker(3, 4);
                l->SetMarkers(m.release());
            }
            // A new, empty Marker as the 'Fa' set: the state a pair is left in once it has been
            // searched and nothing was found.
            if (kind == Link::EmptyFa) l->SetMarkerFa(new Marker);
        }
    }
    // The value after `option` on the child's command line, empty without it.
    std::string ChildOption(const std::string& option) const
    {
        // The argv file is rewritten by each child start, so this always reads the most recent
        // run.
        const std::vector<std::string> args = ChildArgs();
        const auto at = std::find(args.begin(), args.end(), option);
        // Three outcomes: "" when the option is absent, "(none)" when it is the last word, else
        // the next word; e.g. {"Hollet.exe", "--ransacdist", "8"} with "--ransacdist" gives "8".
        return at == args.end() ? std::string() : at + 1 == args.end() ? std::string("(none)") : *(at + 1);
    }
    // For flags whose presence is the point, such as --linearmatchlen.
    bool ChildHas(const std::string& option) const
    {
        const std::vector<std::string> args = ChildArgs();
        return std::find(args.begin(), args.end(), option) != args.end();
    }
    // Owns the chain only; the frames themselves belong to the base fixture.
    std::unique_ptr<ImageChain> chain;
};

TEST_F(AutoMarkerTest, WhichFramesStillNeedMarkers)
{
    // Links are given for pairs 0-1, 1-2 and 2-0; the open-chain cases never set 2-0.
    struct Case {
        bool loop;
        Link ab, bc, ca;
        bool done[3];
    } cases[] = {
        {false, Link::None, Link::None, Link::None, {false, false, false}},
        {false, Link::Bare, Link::Merged, Link::None, {false, false, true}},
        {false, Link::Markers, Link::EmptyFa, Link::None, {true, true, true}},
        {true, Link::Markers, Link::EmptyFa, Link::None, {false, true, false}},
        {true, Link::Merged, Link::EmptyFa, Link::Markers, {true, true, true}},
        {true, Link::Bare, Link::EmptyFa, Link::Markers, {false, false, true}},
    };
    // Traced: open, Bare then Merged gives only frame 2 done, since its one neighbour link is
    // merged while frame 1 still has the bare link to 0; in the loop with no 2-0 link, frames 0
    // and 2 are not done.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " kinds " << int(c.ab) << int(c.bc) << int(c.ca));
        MakeChain(3, c.loop);
        SetLink(0, 1, c.ab);
        SetLink(1, 2, c.bc);
        SetLink(2, 0, c.ca);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(HasMarkersToNeighbours(i, chain.get()), c.done[i]) << "frame " << i;
        // Counts frames not done; e.g. the loop case with no closing link has 2 missing, so a
        // search is expected.
        const int missing = static_cast<int>(std::count(std::begin(c.done), std::end(c.done), false));
        EXPECT_EQ(NeedAutoMarkers(chain.get(), true), missing >= 2);
    }
}

// Frames 1 to n-2 are linked with empty sets, leaving only the end pairs 0-1 and (n-2)-(n-1)
// unsearched; CollectSequentialFrames returns those four frames, and the search is closed only
// from 10 frames on.
TEST_F(AutoMarkerTest, LongOpenChainsAreSearchedClosed)
{
    for (int n : {9, 10}) {
        SCOPED_TRACE(n);
        MakeChain(n, false);
        // For n = 9 this links 1-2 through 6-7, since i + 2 < 9 stops at i = 6.
        for (int i = 1; i + 2 < n; ++i) SetLink(i, i + 1, Link::EmptyFa);
        std::vector<ImageFrame*> collected;
        // Starts true so that the n = 9 case shows the call writes false.
        bool closed = true;
        EXPECT_EQ(CollectSequentialFrames(chain.get(), collected, &closed), 4);
        EXPECT_EQ(collected, (std::vector<ImageFrame*>{frames[0], frames[1], frames[n - 2], frames[n - 1]}));
        EXPECT_EQ(closed, n >= 10);

        Script("finish\n");
        // Downscale code 1, no correction, sequential, no matcher RANSAC; 0 is the result of a run
        // that finished.
        EXPECT_EQ(FMatchAllImages(chain.get(), 1, nullptr, true, false), 0);
        // --linearmatchlen goes with a closed search, as the command-line cases show with
        // "--linearmatchlen -1".
        EXPECT_EQ(ChildHas("--linearmatchlen"), n >= 10);
        EXPECT_EQ(ChildOption("--shmsize"), std::to_string(GetShmSize(4, 200)));
        // RANSAC not requested, so the distance is 0.
        EXPECT_EQ(ChildOption("--ransacdist"), "0");
        // The matcher returned nothing: every consecutive pair is now marked
        // searched, the closing pair only when the search was closed.
        for (int i = 0; i + 1 < n; ++i) {
            // Covers the pairs that already had empty sets as well as the two end pairs the search
            // was run for.
            bool hasSet = false;
            EXPECT_TRUE(FaPoints(frames[i], frames[i + 1], &hasSet).empty());
            EXPECT_TRUE(hasSet) << i;
        }
        bool closing = false;
        // Only the closing direction last -> first is read; whether it exists depends on the
        // search being closed.
        FaPoints(frames[n - 1], frames[0], &closing);
        EXPECT_EQ(closing, n >= 10);
        EXPECT_FALSE(NeedAutoMarkers(chain.get(), true));
    }
}

// Four frames in an open chain; the child reports 0-1 with 5 points and 2-3 with none, then
// finishes.
TEST_F(AutoMarkerTest, SearchImportsBlocksAndMarksTheRest)
{
    MakeChain(4, false);
    Script("block 0 1 5\nblock 2 3 0\nfinish\n");
    testkit::CaptureLog();
    ASSERT_TRUE(OpenProgressDialog(0, 10, true));
    EXPECT_EQ(FMatchAllImages(chain.get(), 1, nullptr, true, false), 0);
    testkit::CapturedLog();
    // Sequential searches start Hollet.
    EXPECT_EQ(ChildArgs().at(0), "Hollet.exe");
    EXPECT_EQ(FaPoints(frames[0], frames[1]).size(), 5u);
    EXPECT_EQ(FaPoints(frames[1], frames[0]).size(), 5u);
    bool hasSet = false;
    EXPECT_TRUE(FaPoints(frames[1], frames[2], &hasSet).empty());
    EXPECT_TRUE(hasSet) << "an unsearched pair gets an empty set";
    EXPECT_FALSE(NeedAutoMarkers(chain.get(), true));
    // Nothing left to do: no program starts.
    std::filesystem::remove(Home().file("argv"));
    EXPECT_EQ(FMatchAllImages(chain.get(), 1, nullptr, true, false), 0);
    EXPECT_FALSE(std::filesystem::exists(Home().file("argv")));
    // The empty sets are only added where none was.
    EXPECT_EQ(AddEmptyMarkerSets(chain.get(), false), 0);
    EXPECT_EQ(FaPoints(frames[0], frames[1]).size(), 5u);
}

// Each case is one run that crashes, so the command line is recorded and the links stay unchanged
// for the next case.
TEST_F(AutoMarkerTest, MatcherRansacAndChannelSizeFollowTheRequest)
{
    MakeChain(4, false);
    struct Case {
        bool sequential, ransac;
        // Only null or non-null matters here, so the chain pointer serves as a non-null
        // correction.
        const void* correction;
        const char* program;
        const char* ransacOption;
        const char* ransacValue;
        int pairs;
    } cases[] = {
        {true, false, nullptr, "Hollet.exe", "--ransacdist", "0", 4},
        {true, true, nullptr, "Hollet.exe", "--ransacdist", "6", 4},
        {true, true, chain.get(), "Hollet.exe", "--ransacdist", "8", 4},
        {false, false, nullptr, "Nerrow.exe", "--ransac", "0", 6},
        {false, true, chain.get(), "Nerrow.exe", "--ransacdist", "8", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ransacValue);
        Script("crash\n");  // the links stay untouched, so every case searches again
        testkit::CaptureLog();
        // -2 is the result of a crashed child, as in EveryWayAChildCanEnd.
        EXPECT_EQ(FMatchAllImages(chain.get(), 1, c.correction, c.sequential, c.ransac), -2);
        testkit::CapturedLog();
        EXPECT_EQ(ChildArgs().at(0), c.program);
        EXPECT_EQ(ChildOption(c.ransacOption), c.ransacValue);
        // The size argument is 4 for sequential searches and 6 for all pairs of four frames.
        EXPECT_EQ(ChildOption("--shmsize"), std::to_string(GetShmSize(c.pairs, 200)));
        // m_count of 0: a crashed run made no links on any frame.
        for (ImageFrame* f : frames) EXPECT_EQ(f->GetNeighbor()->m_count, 0);
    }
    // All pairs: a finished search marks the frames matched.
    Script("block 0 3 2\nfinish\n");
    testkit::CaptureLog();
    EXPECT_EQ(FMatchAllImages(chain.get(), 1, nullptr, false, false), 0);
    testkit::CapturedLog();
    // Read in the direction 3 -> 0 to show the reverse link was filled as well.
    EXPECT_EQ(FaPoints(frames[3], frames[0]).size(), 2u);
    for (ImageFrame* f : frames) EXPECT_TRUE(f->IsFMatched());
    EXPECT_FALSE(NeedAutoMarkers(chain.get(), false));
    // After the reset the all-pairs check asks for a search again, even though the 2-point set on
    // 0-3 is still there.
    EXPECT_EQ(ResetFMatchState(chain.get()), 0);
    EXPECT_TRUE(NeedAutoMarkers(chain.get(), false));
}

// The main window's stand-in: records the worker's message.
class MainStandIn : public CWnd {
public:
    // Incremented by the window procedure on the pumping thread and read by the test's predicate.
    std::atomic<int> finishedMessages{0};
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Only the message the worker posts is counted; every other message goes to default
        // handling so that creation and DestroyWindow work.
        if (message == 0x814C) {
            ++finishedMessages;
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

struct WorkerStart {
    HWND window;
    // Starts at 99, so a worker that never wrote its result is told apart from the results 0 and
    // 1.
    std::atomic<UINT> returned{99};
};

UINT MatchingWorker(void* p)
{
    auto* start = static_cast<WorkerStart*>(p);
    // RunAutoMarkerRequest takes its input from the shared request record, so the test fills that
    // record before starting the thread.
    start->returned = static_cast<UINT>(RunAutoMarkerRequest());
    ::PostMessage(start->window, 0x814C, 0, 0);
    // Also returned as the thread's exit code.
    return start->returned;
}

TEST_F(AutoMarkerTest, WorkerRunsTheRequestAndPostsItsMessage)
{
    MakeChain(3, false);
    MainStandIn main;
    ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPED, RECT{0, 0, 100, 100}, nullptr, 0));
    struct Case {
        const char* script;
        int result;
        bool cancel;
    } cases[] = {{"text waiting\nsleep\n", 1, true}, {"crash\n", 1, false}, {"block 0 1 3\nfinish\n", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Script(c.script);
        // Cleared before filling so that nothing from the previous case carries over.
        ClearAutoMarkerRequest();
        AutoMarkerRequest* r = GetAutoMarkerRequest();
        r->frames = chain.get();
        r->downscaleCode = 1;
        r->sequential = 1;
        // Preset to 7 so that each expected result shows the run wrote it.
        r->result = 7;
        CloseProgressDialog();
        // Each case gets a new progress dialog for the cancel and the texts.
        ASSERT_TRUE(OpenProgressDialog(0, 20, true));
        main.finishedMessages = 0;
        // Lives on the stack until the join below, so the worker's pointer stays valid.
        WorkerStart start{main.m_hWnd};
        testkit::CaptureLog();
        ASSERT_NE(AfxBeginThread(MatchingWorker, &start), nullptr);
        win::PumpUntil(
            [&] {
                // Cancels only once the child has shown "waiting", so the child is already running
                // when the cancel comes.
                if (c.cancel && Windows().ShownProgressText() == "waiting") CancelProgress();
                return main.finishedMessages.load() > 0;
            },
            30000);
        // Joined before checking, so returned and r->result hold their final values.
        EXPECT_TRUE(win::JoinWorkerThreads(10000));
        testkit::CapturedLog();
        // Exactly one message per run, failed runs included.
        EXPECT_EQ(main.finishedMessages.load(), 1);
        EXPECT_EQ(r->result, c.result);
        EXPECT_EQ(static_cast<int>(start.returned.load()), c.result);
    }
    // The block from the last, successful case is still in place after all three runs.
    EXPECT_EQ(FaPoints(frames[0], frames[1]).size(), 3u);
    EXPECT_FALSE(NeedAutoMarkers(chain.get(), true));
    main.DestroyWindow();
}

TEST_F(AutoMarkerTest, ExifSummaryCountsEveryFrame)
{
    MakeChain(3, false);
    ExifSummary summary;
    // The frames have names only, so all three are counted as frames without EXIF data.
    EXPECT_EQ(FillExifSummary(chain.get(), &summary), 3);
    EXPECT_EQ(summary.imageCount, 3);
    EXPECT_EQ(summary.noExifCount, 3);
    EXPECT_EQ(summary.state, 0);
    EXPECT_EQ(CountExifFrames(chain.get()), 3);
}

// GetAutoMarkerRequest hands out one shared record, and clearing it zeroes every field, including
// frames, which this test never set.
TEST(AutoMarkerRequestRecord, ClearZeroesEveryField)
{
    AutoMarkerRequest* r = GetAutoMarkerRequest();
    EXPECT_EQ(r, GetAutoMarkerRequest());
    r->downscaleCode = 3;
    r->correction = r;
    r->sequential = 1;
    r->useMatcherRansac = 1;
    r->result = 1;
    ClearAutoMarkerRequest();
    EXPECT_EQ(r->frames, nullptr);
    EXPECT_EQ(r->downscaleCode, 0);
    EXPECT_EQ(r->correction, nullptr);
    EXPECT_EQ(r->sequential, 0);
    EXPECT_EQ(r->useMatcherRansac, 0);
    EXPECT_EQ(r->result, 0);
}

}  // namespace
