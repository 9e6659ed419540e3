// The stitching manager: its flags at birth, the busy and stitch states, the
// marker rules per focal type, the web-link lookup, the tool state, the image
// browser's placement, the intake of new frames, and its own image chain
// when there are no windows.
#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "app/manager/image_loaders.h"
#include "app/manager/super_manager.h"
#include "app/manager/tool_state.h"
#include "app/shell/app_resources.h"
#include "app/shell/img_browser.h"
#include "app/shell/pellicot.h"
#include "app/tests/app_test_fixture.h"
#include "app/tests/tessiv_double.h"
#include "imaging/image.h"
#include "platform/win/window/system.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/testkit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Fixture for the stitching manager tests; each helper works on the manager made here or on the
// running application that AppTest starts.
class ManagerTest : public AppTest {
protected:
    // A manager of its own (no main frame), reached through the global.
    std::unique_ptr<SuperManager> MakeManager()
    {
        // The manager is built here without a main frame, so these tests see no windows unless
        // they call Start() instead.
        auto manager = std::make_unique<SuperManager>();
        // Code that reaches the manager through the global finds this one; tests that destroy it
        // early reset the global to null before the pointer goes away.
        SetSuperManager(manager.get());
        return manager;
    }
    void AddFrames(SuperManager& manager, int count)
    {
        // GetImageGroup(true) makes the group when there is none yet; GetImageGroup(false) returns
        // null in that case, as the tray test shows before its first frame.
        for (int i = 0; i < count; ++i) manager.GetImageGroup(true)->AppendImageFrame(new ImageFrame);
    }
    void WriteWebLinks(const std::string& text)
    {
        // The lookup reads its lines from a file named Rowmap.dll in this folder, so the folder
        // must exist before the stream opens the file.
        std::filesystem::create_directories(ProgramDir() + "/WebLinks");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any manager reads it.
        std::ofstream(ProgramDir() + "/WebLinks/Rowmap.dll") << text;
    }
};

TEST_F(ManagerTest, Base36Digits)
{
    struct Case {
        char c;
        int value;
    };
    // Digits and upper-case letters give 0 to 35; any other character takes the lower-case
    // formula, so 'a' (97) gives 97 - 87 = 10 and '#' (35) gives 35 - 87 = -52.
    const Case cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'Z', 35}, {'a', 10}, {'z', 35}, {'#', '#' - 87}};
    for (const Case& c : cases) EXPECT_EQ(Base36DigitValue(c.c), c.value) << c.c;
}

TEST_F(ManagerTest, FlagsAtBirthAndTheWebLinkLookup)
{
    // Each line holds a two-digit base-36 id, a space and a link; a line that starts with '#' is
    // skipped even when an id follows the '#'.
    WriteWebLinks("# links of this deployment\n"
                  "#01 http://comment.example/never\n"
                  "01 http://print.example/one\r\n"
                  "0Z http://print.example/thirty-five\n"
                  "10 http://print.example/thirty-six\n");
    struct Case {
        int id;
        uint32_t flags;
        const char* line;  // null: no line found
    };
    // Ids are written as two base-36 digits, so 35 is "0Z" and 36 is 1 * 36 + 0, which is "10"; no
    // line carries id 2.
    const Case cases[] = {
        {0, 0x204, nullptr},  // id 0 never reads the file
        {1, 0x604, "01 http://print.example/one\r\n"},
        {35, 0x604, "0Z http://print.example/thirty-five\n"},
        {36, 0x604, "10 http://print.example/thirty-six\n"},
        {2, 0x204, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SuperManager::SetWebLinkId(c.id);
        auto manager = MakeManager();
        EXPECT_EQ(manager->GetFlags(), c.flags);
        // The buffer starts with text so the check can see that a failed lookup empties it rather
        // than leaving it untouched.
        char line[256] = "left over";
        EXPECT_EQ(manager->FindWebLink(line, sizeof line), c.line != nullptr);
        // A found line comes back whole, with its own line ending, and that ending may be "\r\n".
        EXPECT_STREQ(line, c.line ? c.line : "");
        // The global is reset before this iteration's manager is destroyed, so it never points at
        // a freed manager.
        SetSuperManager(nullptr);
    }
    // Without the file there are no links whatever the id.
    std::filesystem::remove(ProgramDir() + "/WebLinks/Rowmap.dll");
    // Id 1 had a line while the file existed; with the file gone the flags fall back to the
    // no-link value.
    SuperManager::SetWebLinkId(1);
    auto manager = MakeManager();
    EXPECT_EQ(manager->GetFlags(), 0x204u);
}

// The trace of stitch-run steps keeps the latest steps only, oldest first,
// however long the program runs.
TEST_F(ManagerTest, StepTraceKeepsOnlyTheLatestSteps)
{
    auto manager = MakeManager();
    // Twenty-five more calls than the limit are recorded, so exactly the first 25 (steps 0 to 24)
    // should be dropped.
    const int total = static_cast<int>(SuperManager::kDeferredCallLimit) + 25;
    for (int i = 0; i < total; ++i) manager->RecordDeferredCall(("step " + std::to_string(i)).c_str(), nullptr, nullptr, i);
    const auto& calls = manager->GetDeferredCalls();
    ASSERT_EQ(calls.size(), SuperManager::kDeferredCallLimit);
    // With 25 dropped, the oldest step kept is step 25, and its recorded value is also 25.
    EXPECT_EQ(calls.front().name, "step 25");
    EXPECT_EQ(calls.front().value, 25);
    EXPECT_EQ(calls.back().name, "step " + std::to_string(total - 1));
    // Consecutive values show that no step inside the kept window was lost or reordered.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].value, calls[i - 1].value + 1);
}

TEST_F(ManagerTest, SettingsRecordsStartWithTheirDefaults)
{
    auto manager = MakeManager();
    const StitchSettings* s = manager->GetStitchSettings();
    EXPECT_EQ(s->values[0], 10.0f);
    EXPECT_EQ(s->values[2], 10.0f);
    // The four switches sum to zero, so each one starts at zero.
    EXPECT_EQ(s->firstFlag + s->runtimeDistortion + s->fewImages + s->solverOption, 0);
    EXPECT_EQ(s->focalLength, 35.0f);
    EXPECT_EQ(s->focalType, 3);  // no camera-information record: the focal length comes from Exif
    EXPECT_EQ(GetCurrentStitchSettings(), s);
    const BlendSettings* b = manager->GetBlendSettings();
    EXPECT_EQ(b->autoBalance, 1);
    EXPECT_EQ(b->blendWord, 0);
    EXPECT_EQ(b->blendWidth, 20);
    // The distortion record follows the same pattern as the image group: false only looks it up,
    // true creates it, and later lookups return the same record.
    EXPECT_EQ(manager->GetDistortionRecord(false), nullptr);
    DistortionRecord* record = manager->GetDistortionRecord(true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(manager->GetDistortionRecord(false), record);
    EXPECT_EQ(GetSamplingRateCallback(), 5.0f);
    EXPECT_TRUE(manager->IsPreviewStage());
    EXPECT_EQ(GetCurrentTool(), 33000);
    EXPECT_EQ(GetCurrentToolGroup(), 33000);
    // Destroying the manager clears the global tool and the global stitch settings pointer.
    manager.reset();
    EXPECT_EQ(GetCurrentTool(), 0);
    EXPECT_EQ(GetCurrentStitchSettings(), nullptr);
}

TEST_F(ManagerTest, BusyAndStitchStates)
{
    auto manager = MakeManager();
    EXPECT_FALSE(manager->IsBusy());
    manager->ModifyFlags(kFlagStopped, 0);  // the stitch bar shows a running stitch
    EXPECT_TRUE(manager->IsBusy());
    // Clearing the stopped flag while setting the pair-in-progress flag keeps the manager busy, so
    // either flag alone is enough.
    manager->ModifyFlags(0, kFlagStopped | kFlagPairInProgress);
    EXPECT_TRUE(manager->IsBusy());
    manager->ModifyFlags(kFlagPairInProgress, 0);
    EXPECT_FALSE(manager->IsBusy());
    manager->SetWorkerActive(true);  // an elastic blend or a matcher after Stop
    EXPECT_TRUE(manager->IsBusy());
    manager->SetWorkerActive(false);

    // Stitching needs at least two frames; one frame is not enough, either for the manager or for
    // the global precondition.
    EXPECT_FALSE(manager->CanStitch());
    AddFrames(*manager, 1);
    EXPECT_FALSE(manager->CanStitch());
    EXPECT_FALSE(StitchPrecondition());
    AddFrames(*manager, 1);
    EXPECT_TRUE(manager->CanStitch());
    EXPECT_TRUE(StitchPrecondition());
    // The loading flag blocks stitching even when two frames are present.
    manager->ModifyFlags(0, kFlagLoading);
    EXPECT_FALSE(manager->CanStitch());
}

TEST_F(ManagerTest, ProjectContent)
{
    auto manager = MakeManager();
    EXPECT_FALSE(manager->HasProjectContent());
    // A project named Untitled.kzp with no frames does not count as content.
    manager->SetProjectName("/photos/Untitled.kzp");
    EXPECT_FALSE(manager->HasProjectContent());
    manager->SetProjectName("C:\\photos\\trip.kzp");
    EXPECT_TRUE(manager->HasProjectContent());
    // GetProjectName(false) returns the bare file name, and a backslash also works as the
    // directory separator here.
    EXPECT_STREQ(manager->GetProjectName(false), "trip.kzp");
    manager->ModifyFlags(kFlagStopped, 0);
    EXPECT_FALSE(manager->HasProjectContent());  // never while busy
    manager->ModifyFlags(0, kFlagStopped);
    // Once a frame is added, even an Untitled project counts as content.
    manager->SetProjectName("/photos/Untitled.kzp");
    AddFrames(*manager, 1);
    EXPECT_TRUE(manager->HasProjectContent());
}

TEST_F(ManagerTest, ExpressModeOffClearsThePendingBlend)
{
    auto manager = MakeManager();
    // Turning express mode on a second time keeps the pending blend; only turning it off clears
    // it.
    manager->SetExpressMode(true);
    manager->SetExpressBlendPending(true);
    manager->SetExpressMode(true);
    EXPECT_TRUE(manager->IsExpressBlendPending());
    manager->SetExpressMode(false);
    EXPECT_FALSE(manager->IsExpressMode());
    EXPECT_FALSE(manager->IsExpressBlendPending());
}

TEST_F(ManagerTest, MarkerRulesPerFocalType)
{
    auto manager = MakeManager();
    AddFrames(*manager, 2);
    ImageGroup* group = manager->GetImageGroup(false);
    ImageFrame* a = group->GetImageFrame(0);
    ImageFrame* b = group->GetImageFrame(1);
    // A single link from a to b carries the markers that every case below sets and clears.
    Neighbor* link = a->AddNeighbor(b);
    ASSERT_NE(link, nullptr);
    struct Case {
        int focalType;
        int minPairs;
        bool needsMarkersBare;       // manual link without markers
        bool needsMarkersWithSet;    // manual link holding a marker set
        bool overlay;
        bool message;
    };
    // For each focal type: the minimum marker pairs, whether a bare manual link needs markers,
    // whether one with a set does, whether overlay is allowed, and whether refusing overlay shows
    // a message box.
    const Case cases[] = {
        {0, 3, true, true, false, true},   {1, 4, true, true, false, false}, {2, 2, false, true, true, false},
        {3, 4, true, true, false, false}, {4, 4, false, true, true, false},
    };
    const char* kNotAllowed =
        "Switch to Overlay method not allowed: \nBoth images are not stitched with focal length unknown";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focalType);
        manager->GetStitchSettings()->focalType = c.focalType;
        EXPECT_EQ(MinMarkerPairs(), c.minPairs);
        // Each case starts from a manual link with no marker set, so results from the previous
        // case cannot carry over.
        link->SetMarkers(nullptr);
        link->SetMarkerType(true);
        EXPECT_EQ(manager->PairNeedsMarkers(a, b), c.needsMarkersBare);
        link->AddMarker(10, 20);
        EXPECT_EQ(manager->PairNeedsMarkers(a, b), c.needsMarkersWithSet);
        link->SetMarkerType(false);  // automatic markers do not count
        EXPECT_EQ(manager->PairNeedsMarkers(a, b), c.needsMarkersBare);
        // Only focal type 0 reports the refusal in a message box; the other refusals (types 1 and
        // 3) stay silent.
        if (c.message) Prompter().ExpectMessageBox(kNotAllowed, IDOK);
        EXPECT_EQ(manager->CanUseOverlayMethod(a, b), c.overlay);
    }
    // Exactly one message box is shown over all five cases, the one for focal type 0.
    EXPECT_EQ(Prompter().MessageBoxes().size(), 1u);
}

TEST_F(ManagerTest, ToolStateCursorsAndReset)
{
    auto manager = MakeManager();
    RegisterAppResources();
    struct Case {
        int group, tool;
        int expectGroup, expectTool;
        UINT cursor;  // 0: none
    };
    // Each row gives the requested group and tool, the group and tool expected back, and the
    // cursor resource expected (0 means none); the two reset rows ask for a tool below the group,
    // such as 33000 under 33050.
    const Case cases[] = {
        {33000, 33000, 33000, 33000, 0},   {33000, 33001, 33000, 33001, 145}, {33050, 33051, 33050, 33051, 244},
        {33050, 33052, 33050, 33052, 244}, {33050, 33053, 33050, 33053, 245}, {33050, 33054, 33050, 33054, 166},
        {33050, 33060, 33050, 33060, 0},   {33090, 33095, 33090, 33095, 0},
        // A tool below its group resets to the general tool without a cursor.
        {33050, 33000, 33000, 33000, 0},   {33070, 33001, 33000, 33000, 0},
    };
    ToolState* state = GetToolState();
    ASSERT_NE(state, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.tool));
        state->SetTool(33050, 33053);  // a cursor to be replaced or cleared
        SetCurrentTool(c.group, c.tool);
        EXPECT_EQ(GetCurrentToolGroup(), c.expectGroup);
        EXPECT_EQ(GetCurrentTool(), c.expectTool);
        // Cursor 0 means the current cursor must be null, so the 33053 cursor set before each case
        // has to be cleared, not kept.
        EXPECT_EQ(GetCurrentToolCursor(), c.cursor ? LoadResourceCursor(c.cursor) : nullptr);
    }
    // Group 33070 keeps whatever cursor was there.
    state->SetTool(33050, 33054);
    // Setting a tool in group 33070 leaves the 166 cursor from 33054 in place.
    state->SetTool(33070, 33071);
    EXPECT_EQ(GetCurrentToolCursor(), LoadResourceCursor(166));
    // The view context chooses the group.
    state->SetContext(131);
    // Context 131 moves the tool into group 33070, and context 147 moves it into group 33050.
    state->SetToolByContext(33072);
    EXPECT_EQ(GetCurrentToolGroup(), 33070);
    state->SetContext(147);
    state->SetToolByContext(33051);
    EXPECT_EQ(GetCurrentToolGroup(), 33050);
    // An unknown context such as 7 ignores the request, so the tool stays 33051 from the step
    // before.
    state->SetContext(7);
    state->SetToolByContext(33099);
    EXPECT_EQ(GetCurrentTool(), 33051);
    // ResetCurrentTool puts 33001 in the general group 33000.
    ResetCurrentTool(33001);
    EXPECT_EQ(GetCurrentToolGroup(), 33000);
    EXPECT_EQ(GetCurrentTool(), 33001);
}

int32_t Pack(int low, int high)
{
    // The high edge goes in the upper 16 bits and the low edge in the lower 16; masking keeps a
    // negative low value such as -50 from filling the upper bits.
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF));
}

TEST_F(ManagerTest, BrowserPlacementFromThePackedProfileValues)
{
    const int W = 1280, H = 1024;
    struct Case {
        const char* what;
        int32_t h, v;
        RECT expected;
    };
    // Each rule traced: a width or height under 100 is raised to 100 (10..40 gives 10..110); a
    // size larger than the screen is cut to the screen; a negative left or top shifts the box to 0
    // and keeps its size (-50..350 gives 0..400); a box past the screen starts 100 pixels inside
    // it and keeps its size (W+10..W+310 gives W-100..W+200).
    const Case cases[] = {
        {"defaults", Pack(W - 500, W), Pack(0, 400), RECT{W - 500, 0, W, 400}},
        {"as stored", Pack(10, 610), Pack(20, 520), RECT{10, 20, 610, 520}},
        {"narrow and low raised to 100", Pack(10, 40), Pack(20, 30), RECT{10, 20, 110, 120}},
        {"inverted edges raised to 100", Pack(300, 100), Pack(300, 100), RECT{300, 300, 400, 400}},
        {"wider than the screen", Pack(0, W + 900), Pack(0, H + 700), RECT{0, 0, W, H}},
        {"negative left and top", Pack(-50, 350), Pack(-20, 180), RECT{0, 0, 400, 200}},
        {"beyond the screen", Pack(W + 10, W + 310), Pack(H + 10, H + 210), RECT{W - 100, H - 100, W + 200, H + 100}},
    };
    for (const Case& c : cases) {
        // The placement is computed from the two packed values and the screen size alone, with no
        // window involved.
        const RECT r = BrowserPlacement(c.h, c.v, W, H);
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.right, c.expected.right) << c.what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.what;
    }
}

TEST_F(ManagerTest, TheBrowserComesBackWhereItWasAndWithItsImageType)
{
    // The screen size is fixed so that the clamping in BrowserPlacement gives the same rectangles
    // on every machine.
    win::SetScreenSize(1280, 1024);
    ASSERT_TRUE(Start());
    // A stored placement and a state whose image-type byte is 1 (world maps).
    App().WriteProfileInt("ImgBrowser", "hPosition", Pack(100, 700));
    App().WriteProfileInt("ImgBrowser", "vPosition", Pack(50, 450));
    // Only the low byte of the state is the image type used here; the test sets it to 1.
    App().WriteProfileInt("ImgBrowser", "InitState", static_cast<int>((33u << 24) | 1u));
    Manager().ShowImageBrowser(0, true);
    CImgBrowser* browser = Manager().GetImageBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->IsWindowVisible());
    EXPECT_EQ(browser->GetWindowText(), "Image Browser");
    EXPECT_EQ(browser->GetImageType(), 0);  // JPEG files outside the tour maker's mode
    CRect first;
    browser->GetWindowRect(&first);
    EXPECT_EQ(first, CRect(100, 50, 700, 450));
    // The tour maker's mode shows world-map files.
    Manager().ShowImageBrowser(2, true);
    EXPECT_EQ(browser->GetImageType(), 1);
    Manager().ShowImageBrowser(2, false);
    EXPECT_EQ(Manager().GetBrowserMode(), 0);
    EXPECT_FALSE(browser->IsWindowVisible());
    // The new size of 500 by 300 at (200, 120) gives the rectangle 200, 120, 700, 420 expected
    // after the restart.
    browser->MoveWindow(200, 120, 500, 300);

    // The manager's end writes the packed form the next start reads back.
    Main().DestroyWindow();
    // Destroying the main frame ends the manager, and the end of the manager stores the browser's
    // packed placement in the profile.
    EXPECT_EQ(GetSuperManager(), nullptr);
    const auto h = static_cast<int32_t>(App().GetProfileInt("ImgBrowser", "hPosition", 0));
    const auto v = static_cast<int32_t>(App().GetProfileInt("ImgBrowser", "vPosition", 0));
    // The stored values are decoded with the same function that placed the browser, so writing and
    // reading agree on the format.
    EXPECT_EQ(CRect(BrowserPlacement(h, v, 1280, 1024)), CRect(200, 120, 700, 420));
    // The application is rebuilt from scratch, so the browser's position and image type can only
    // come from the profile.
    m_app.reset();
    ASSERT_TRUE(Start());
    Manager().ShowImageBrowser(2, true);
    ASSERT_NE(Manager().GetImageBrowser(), nullptr);
    CRect again;
    Manager().GetImageBrowser()->GetWindowRect(&again);
    EXPECT_EQ(again, CRect(200, 120, 700, 420));
    EXPECT_EQ(Manager().GetImageBrowser()->GetImageType(), 1);
}

TEST_F(ManagerTest, NewFramesGoThroughTheTray)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(Manager().GetImageTray(), nullptr);
    // Each call makes a new 40 by 30 image with 3 channels to use as a frame's stamp.
    auto stamp = [] { return new Image(40, 30, 3); };

    // Offered while busy: refused, and the stamp's reference is dropped.
    Image* refused = stamp();
    // The test's own reference keeps the stamp alive after the manager drops its reference on
    // refusing the frame.
    RefAdd(refused);
    Manager().ModifyFlags(kFlagStopped, 0);
    Manager().AddImageFrame(refused, "/photos/a.jpg", nullptr);
    // Only the test's reference is left; no image group was made for the refused frame.
    EXPECT_EQ(refused->m_refCount, 1);
    EXPECT_EQ(Manager().GetImageGroup(false), nullptr);
    ReleaseImage(refused);
    Manager().ModifyFlags(0, kFlagStopped);

    // A stamp the tray cannot show (no pixels): the tray refuses the frame,
    // which is deleted; the project still counts as changed.
    Manager().AddImageFrame(new Image(), "/photos/empty.jpg", nullptr);
    // The group is made even though the tray refused the frame, but it holds no images and the
    // recent-file list stays empty.
    ASSERT_NE(Manager().GetImageGroup(false), nullptr);
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 0);
    EXPECT_EQ(Manager().GetImageTray()->GetFrameCount(), 0);
    EXPECT_EQ(App().m_pRecentFileList->GetCount(), 0);
    // The saved flag is cleared: the refused frame still marks the project as changed.
    EXPECT_EQ(Manager().GetFlags() & kFlagSaved, 0u);
    // The saved flag is set again so the next add can be checked for clearing it.
    Manager().ModifyFlags(0, kFlagSaved);

    Manager().AddImageFrame(stamp(), "/photos/a.jpg", nullptr);
    ASSERT_NE(Manager().GetImageGroup(false), nullptr);
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 1);
    EXPECT_EQ(Manager().GetImageTray()->GetFrameCount(), 1);
    // A frame that is accepted clears both the saved and the overlap-marked flags.
    EXPECT_EQ(Manager().GetFlags() & (kFlagSaved | kFlagOverlapMarked), 0u);
    ASSERT_EQ(App().m_pRecentFileList->GetCount(), 1);
    EXPECT_EQ((*App().m_pRecentFileList)[0], "/photos/a.jpg");
    // The stamp can be found by the file name the frame was added under, and it keeps the stamp's
    // 40-pixel width.
    ASSERT_NE(Manager().GetFrameStamp("/photos/a.jpg"), nullptr);
    EXPECT_EQ(Manager().GetFrameStamp("/photos/a.jpg")->GetWidth(), 40);

    // Only the project's first image enters the recent-file list.
    Manager().AddImageFrame(stamp(), "/photos/b.jpg", nullptr);
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 2);
    EXPECT_EQ(App().m_pRecentFileList->GetCount(), 1);
    EXPECT_TRUE(Manager().HasImageFrame("/photos/b.jpg"));

    // Removing a frame is an unsaved change whatever keepFlags says.
    Manager().ModifyFlags(0, kFlagSaved | kFlagOverlapMarked);
    // With keepFlags true, removal still clears the saved flag, but the overlap-marked flag
    // survives.
    Manager().RemoveImageFrame(Manager().FindImageFrame("/photos/b.jpg"), true);
    EXPECT_EQ(Manager().GetFlags() & kFlagSaved, 0u);
    EXPECT_NE(Manager().GetFlags() & kFlagOverlapMarked, 0u);
    EXPECT_EQ(Manager().GetImageTray()->GetFrameCount(), 1);
    Manager().ModifyFlags(0, kFlagSaved);
    // With keepFlags false, both flags are cleared.
    Manager().RemoveImageFrame(Manager().FindImageFrame("/photos/a.jpg"), false);
    EXPECT_EQ(Manager().GetFlags() & (kFlagSaved | kFlagOverlapMarked), 0u);
    EXPECT_EQ(Manager().GetImageGroup(false)->GetNumbOfImages(), 0);
}

TEST_F(ManagerTest, InTheTourMakersModeStampsGoToTheTourMaker)
{
    SKIP_WITHOUT_TESTDATA();
    // The double's record is reset and its factory installed before Start(), so the tour maker
    // that the main frame opens is the double.
    TessivDouble::Record() = TessivRecord{};
    CMainFrame::SetTessivFactory(&TessivDouble::Create);
    ASSERT_TRUE(Start());
    ASSERT_NE(Main().GetTourMaker(true), nullptr);
    EXPECT_EQ(TessivDouble::Record().opened, 1);
    EXPECT_EQ(TessivDouble::Record().programDir, ProgramDir());
    EXPECT_EQ(TessivDouble::Record().parent, &Main());
    EXPECT_EQ(TessivDouble::Record().message, 2024u);
    // Browser mode 2 sends new stamps to the tour maker instead of the project's image group.
    Manager().SetBrowserMode(2);

    Image* thumbnail = new Image(64, 32, 3);
    RefAdd(thumbnail);
    Manager().AddImageFrame(thumbnail, "/panoramas/harbour.jpg", nullptr);
    ASSERT_EQ(TessivDouble::Record().vistas.size(), 1u);
    EXPECT_EQ(TessivDouble::Record().vistas[0].thumbnail, thumbnail);
    EXPECT_EQ(TessivDouble::Record().vistas[0].name, "/panoramas/harbour.jpg");
    // The double saw two references while it held the thumbnail; after the call only the test's
    // reference is left.
    EXPECT_EQ(TessivDouble::Record().vistas[0].references, 2);
    EXPECT_EQ(thumbnail->m_refCount, 1);  // the manager's reference is dropped
    ReleaseImage(thumbnail);

    // Without a stamp the thumbnail and the panorama values are loaded.
    const std::string photo = TestData("daeyun-image-stitching/pier_1.JPG");
    // With a null stamp the manager loads the photograph itself to make the thumbnail and the
    // panorama values.
    Manager().AddImageFrame(nullptr, photo.c_str(), nullptr);
    ASSERT_EQ(TessivDouble::Record().vistas.size(), 2u);
    const auto& loaded = TessivDouble::Record().vistas[1];
    ASSERT_NE(loaded.thumbnail, nullptr);
    EXPECT_EQ(loaded.references, 1);  // gone once the tour maker has seen it
    EXPECT_GT(loaded.width, 0);
    // The loaded thumbnail is at most 512 pixels on its longer side, while the values below keep
    // the photograph's full size.
    EXPECT_LE(std::max(loaded.width, loaded.height), 512);
    EXPECT_EQ(loaded.values.kind, 1);
    // The photograph's own size, as ImageMagick reads it.
    ASSERT_TRUE(testkit::RequireTool("identify"));
    // The command prints width and height separated by one space, the same form the expected
    // string is built in.
    const auto size = testkit::Run("identify -format '%w %h' '" + photo + "'");
    ASSERT_EQ(size.status, 0);
    EXPECT_EQ(std::to_string(loaded.values.fullWidth) + " " + std::to_string(loaded.values.fullHeight), size.output);
    // No image group is ever made in this mode, because every frame went to the tour maker.
    EXPECT_EQ(Manager().GetImageGroup(false), nullptr);
    Main().ReleaseTourMaker();
    EXPECT_EQ(TessivDouble::Record().closed, 1);
    // The factory is reset so that later tests do not build the double.
    CMainFrame::SetTessivFactory(nullptr);
}

// The manager alone, as the engine's own tests run it: no main frame, no
// windows. New frames go into the manager's own chain in the order they
// come (a stamp without pixels is refused, as the tray refuses it), a
// removed frame leaves it, and a project written and read back brings the
// chain back in the same order with its loop and its pair link.
TEST_F(ManagerTest, WithoutWindowsTheChainIsTheManagersOwn)
{
    SKIP_WITHOUT_TESTDATA();
    // No engine windows exist, so the manager keeps its own chain instead of using the tray.
    ASSERT_EQ(GetEngineWindows(), nullptr);
    auto manager = MakeManager();
    EXPECT_EQ(manager->GetChain(), nullptr);
    const std::vector<std::string> photos = {
        TestData("daeyun-image-stitching/hill_1.JPG"), TestData("daeyun-image-stitching/hill_2.JPG"),
        TestData("daeyun-image-stitching/hill_3.JPG"), TestData("daeyun-image-stitching/ledge_1.JPG")};
    for (const std::string& photo : photos) {
        Image* image = nullptr;
        ASSERT_EQ(LoadImage(photo.c_str(), &image), 1) << photo;
        // Each photo is loaded, turned into a stamp for the manager, and its own reference
        // released once the stamp exists.
        manager->AddImageFrame(MakeStampImage(image), photo.c_str(), nullptr);
        ReleaseImage(image);
    }
    // A stamp with no pixels is refused, so it never reaches the chain or the group.
    manager->AddImageFrame(new Image(), "/photos/empty.jpg", nullptr);
    auto chainNames = [&] {
        std::vector<std::string> names;
        ImageChain* chain = manager->GetChain();
        // A missing chain gives an empty list rather than a crash.
        for (int i = 0; chain && i < chain->GetCount(); ++i) names.push_back(chain->GetFrame(i)->GetName());
        return names;
    };
    ASSERT_NE(manager->GetChain(), nullptr);
    EXPECT_EQ(chainNames(), photos);
    EXPECT_EQ(manager->GetImageGroup(false)->GetNumbOfImages(), 4);
    // The refused stamp left no frame under its name.
    EXPECT_FALSE(manager->HasImageFrame("/photos/empty.jpg"));

    // Removing the second photo closes the gap; the others keep their order in both the chain and
    // the group.
    manager->RemoveImageFrame(manager->FindImageFrame(photos[1].c_str()), false);
    const std::vector<std::string> kept = {photos[0], photos[2], photos[3]};
    EXPECT_EQ(chainNames(), kept);
    EXPECT_EQ(manager->GetImageGroup(false)->GetNumbOfImages(), 3);

    // What the manager answers from its chain: the loop, the stitched pairs
    // and a pair's overlap.
    ImageChain* chain = manager->GetChain();
    EXPECT_FALSE(manager->GetTrayState());
    // The manager's tray state follows the chain's loop setting.
    chain->SetLoop(true);
    EXPECT_TRUE(manager->GetTrayState());
    chain->GetFrame(0)->AddNeighbor(chain->GetFrame(1));
    // A link plus a merge is what makes HasStitchedPairs report true.
    chain->GetFrame(0)->SetMerged(chain->GetFrame(1));
    EXPECT_TRUE(manager->HasStitchedPairs());
    float h = 0.0f, v = 0.0f;
    // The overlap is set for pair 1 and read back through the horizontal output; the vertical
    // value is not checked.
    manager->SetPairOverlap(1, 0.35f);
    manager->GetPairOverlap(1, &h, &v);
    EXPECT_FLOAT_EQ(h, 0.35f);

    std::filesystem::create_directories(Home().file("alone"));
    const std::string project = Home().file("alone/alone.kzp");
    manager->SetProjectName(project.c_str());
    // Saving and opening again replaces the chain, so the pointer taken earlier must not be used
    // after this.
    ASSERT_TRUE(manager->SaveProject(true));
    ASSERT_TRUE(manager->OpenProject(project.c_str()));
    ASSERT_NE(manager->GetChain(), nullptr);
    EXPECT_EQ(chainNames(), kept);
    EXPECT_TRUE(manager->GetTrayState());
    chain = manager->GetChain();
    // The link between the first two frames survives the round trip.
    EXPECT_NE(chain->GetFrame(0)->FindNeighbor(chain->GetFrame(1)), nullptr);

    // The chain goes with the project.
    manager->CloseProject();
    // Closing the project drops the chain along with it.
    EXPECT_EQ(manager->GetChain(), nullptr);
    // The global is reset before the local manager is destroyed at the end of the test.
    SetSuperManager(nullptr);
}

}  // namespace
