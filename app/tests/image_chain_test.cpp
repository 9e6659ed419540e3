// The image chain against frames of the real image graph, with poses written
// through the stitching core's info objects; pose arithmetic is checked
// against a plain loop written here.
#include "app/manager/image_chain.h"

#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "projectgraph/curvekit/pair_info.h"
#include "platform/panocore/pair_share_info.h"
#include "core/logger.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The pose values the tests read and write for each frame. scale is stored in the frame's rcpFocal
// field. pan and tilt are compared with multiples of 6.283185, so they are radians.
struct Pose {
    float scale, pan, tilt;
};

// Each test first builds frames with Make or Fresh. It then links them with MergeRun and poses
// them with SetPose or EvenPans, and only then calls the chain. The fixture keeps the frames
// alive, and the chain refers to them by raw pointer.
class ChainTest : public ::testing::Test {
protected:
    // Appends n new frames to the owned vector and to the chain in the same order, so F(i) is
    // chain index i until something reorders the chain. A second call appends after the frames
    // already there.
    void Make(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_frames.push_back(std::make_unique<ImageFrame>());
            m_chain.Append(m_frames.back().get());
        }
    }
    // A new chain of n new frames, for each case of a table.
    void Fresh(int n)
    {
        while (m_chain.m_count) m_chain.RemoveData(0);
        // Clears the loop and block bits, so a table case cannot inherit the previous case's loop
        // state.
        m_chain.flags = 0;
        m_chain.centerIndex = m_chain.pairCursor = 0;
        // Clears the closing-pair measurement, so a case that expects no closing pair cannot see a
        // stale loopPan.
        m_chain.loopPan = m_chain.loopTilt = m_chain.loopScale = 0.0f;
        // Runs only after every entry has been removed from the chain, so the chain never points
        // at a destroyed frame.
        m_frames.clear();
        Make(n);
    }
    // Indexes the fixture's own vector, not the chain. It matches chain order only while nothing
    // has moved, inserted or reversed frames.
    ImageFrame* F(int i) { return m_frames[i].get(); }
    // The live parameter block of the frame's image info. Writing through it changes the pose the
    // chain reads on its next call.
    TRANSFORM_RS* Rs(int i) { return F(i)->GetImgInfo()->GetParams(); }
    void SetPose(int i, Pose p)
    {
        Rs(i)->rcpFocal = p.scale;
        Rs(i)->pan = p.pan;
        Rs(i)->tilt = p.tilt;
    }
    Pose GetPose(int i) { return {Rs(i)->rcpFocal, Rs(i)->pan, Rs(i)->tilt}; }
    // Links i -> i+1 for i < upTo merged both ways, frames merged.
    void MergeRun(int upTo)
    {
        // AddNeighbor runs first so the link exists when SetMerged marks it. With upTo equal to n
        // - 1, every consecutive pair is merged, but no link from the last frame back to frame 0
        // is made.
        for (int i = 0; i < upTo; ++i) F(i)->AddNeighbor(F(i + 1));
        for (int i = 0; i < upTo; ++i) F(i)->SetMerged(F(i + 1));
    }
    // Pans spread evenly from 0 to `span` (no optical centre: frames carry no
    // image, so the span is the pan range).
    void EvenPans(float span)
    {
        const int n = static_cast<int>(m_frames.size());
        // Example: span 6.0 over four frames gives pans 0, 2, 4 and 6, all at scale 0.001 and tilt
        // 0. Every caller has at least two frames, so n - 1 is never zero.
        for (int i = 0; i < n; ++i) SetPose(i, {0.001f, span * i / (n - 1), 0.0f});
    }

    std::vector<std::unique_ptr<ImageFrame>> m_frames;  // destroyed after the chain is emptied
    // The tests read and write the chain's fields m_count, flags, centerIndex, pairCursor and
    // loopPan, loopTilt and loopScale directly.
    ImageChain m_chain;
};

TEST_F(ChainTest, NextStitchPairSingleFrameHasNothing)
{
    Make(1);
    ImageFrame *a = nullptr, *b = nullptr;
    // Starts as 7 so the check below proves the call wrote 0 rather than leaving the value alone.
    int index = 7;
    EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), kPairNothingLeft);
    EXPECT_EQ(index, 0);
}

TEST_F(ChainTest, NextStitchPairFirstUnmergedPairCreatesLinkAndCentre)
{
    Make(3);
    ImageFrame *a = nullptr, *b = nullptr;
    int index = -1;
    // With three fresh frames the first pair comes back to be stitched. The call itself creates
    // the 0-1 link in both directions and makes frame 0 the centre.
    EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), kPairToStitch);
    EXPECT_EQ(a, F(0));
    EXPECT_EQ(b, F(1));
    EXPECT_EQ(index, 0);
    EXPECT_NE(F(0)->FindNeighbor(F(1)), nullptr);
    EXPECT_NE(F(1)->FindNeighbor(F(0)), nullptr);
    EXPECT_TRUE(F(0)->IsCenterFrame());
}

TEST_F(ChainTest, NextStitchPairMergedSecondFrameKinds)
{
    // mergedPairs consecutive pairs from frame 0 are merged. kind and index are the expected
    // result and pair index.
    struct Case {
        int frames, mergedPairs;
        int kind, index;
    };
    // Pair 1 of 4 frames is not the last pair: 0x20; pair 2 of 4 is: 1.
    for (Case c : {Case{4, 1, kPairSecondMerged, 1}, Case{4, 2, kPairToStitch, 2}}) {
        Fresh(c.frames);
        MergeRun(c.mergedPairs);
        // The second frame of the first open pair is already merged (through
        // another pair).
        F(c.mergedPairs + 1)->SetMerged();
        // Frame mergedPairs + 1 is the second frame of the first unmerged pair. In case one that
        // pair is 1-2, which is not last. In case two it is 2-3, the last pair of four frames.
        ImageFrame *a = nullptr, *b = nullptr;
        int index = 0;
        EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), c.kind) << c.mergedPairs;
        EXPECT_EQ(index, c.index);
        // The chain's pairCursor is left at the same pair index that was returned.
        EXPECT_EQ(m_chain.pairCursor, c.index);
        EXPECT_EQ(a, F(c.mergedPairs));
        EXPECT_FALSE(F(0)->IsCenterFrame()) << "only the first pair makes a centre";
    }
}

// With the loop off, a span of 5.79 gives nothing while 5.8 asks the question. With the loop on,
// both 6.1 and 5.0 give the closing pair, so the span only decides the question.
TEST_F(ChainTest, NextStitchPairAllMergedBySpanAndLoop)
{
    struct Case {
        float span;
        bool loop;
        int kind;
    };
    for (Case c : {Case{5.79f, false, kPairNothingLeft}, Case{5.8f, false, kPairLoopClosingAsk},
                   Case{6.1f, true, kPairLoopClosing}, Case{5.0f, true, kPairLoopClosing}}) {
        Fresh(5);
        MergeRun(4);
        EvenPans(c.span);
        // The last frame's tilt and scale differ from the rest. This lets the checks below prove
        // that loopTilt and loopScale copy that frame's own values before stitching moves it.
        Rs(4)->tilt = 0.25f;
        Rs(4)->rcpFocal = 0.002f;
        // Sets kChainLoop directly instead of calling SetLoop, so no closing link exists
        // beforehand. The check at the link below then shows NextStitchPair created it, in the
        // asking case too.
        m_chain.flags = c.loop ? kChainLoop : 0;
        ImageFrame *a = nullptr, *b = nullptr;
        int index = 0;
        EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), c.kind) << c.span;
        // Five frames have consecutive pairs 0 to 3, so index 4 is the closing pair. It is
        // reported even when nothing is left.
        EXPECT_EQ(index, 4);
        if (c.kind == kPairNothingLeft) {
            // When nothing is left, no link between the two ends is created.
            EXPECT_EQ(F(0)->FindNeighbor(F(4)), nullptr);
            continue;
        }
        EXPECT_EQ(a, F(0));
        EXPECT_EQ(b, F(4));
        EXPECT_NE(F(0)->FindNeighbor(F(4)), nullptr);
        EXPECT_FLOAT_EQ(m_chain.loopPan, Rs(4)->pan);
        EXPECT_FLOAT_EQ(m_chain.loopTilt, 0.25f);
        EXPECT_FLOAT_EQ(m_chain.loopScale, 0.002f);
    }
}

TEST_F(ChainTest, NextStitchPairClosedLoopEndsEvenInLoop)
{
    Make(4);
    MergeRun(3);
    EvenPans(6.0f);
    // Closes the ring: the 3-0 link is merged as well, so even with the loop on there is no pair
    // left to stitch.
    F(3)->AddNeighbor(F(0));
    F(3)->SetMerged(F(0));
    m_chain.SetLoop(true);
    ImageFrame *a = nullptr, *b = nullptr;
    int index = 0;
    EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), kPairNothingLeft);
}

TEST_F(ChainTest, NextStitchPairBlockedLoopLinkSequence)
{
    Make(4);
    MergeRun(3);
    EvenPans(6.0f);
    F(0)->AddNeighbor(F(3));
    // Dereferences the reverse link directly. This relies on AddNeighbor from frame 0 having
    // created the 3-0 direction too.
    F(3)->FindNeighbor(F(0))->SetBlocked();
    m_chain.SetLoop(true);
    // First time: 0x4; second: 0x4|0x8; third: both cleared then 0x8 and 0x4 again.
    const uint32_t expected[] = {kChainLoopBlocked, kChainLoopBlocked | kChainLoopBlockedAgain,
                                 kChainLoopBlocked | kChainLoopBlockedAgain};
    // Every call still returns the blocked closing pair 0-3, while the two block flags step as the
    // table lists.
    for (uint32_t want : expected) {
        ImageFrame *a = nullptr, *b = nullptr;
        int index = 0;
        EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), kPairLoopClosing);
        EXPECT_EQ(m_chain.flags & (kChainLoopBlocked | kChainLoopBlockedAgain), want);
        EXPECT_EQ(a, F(0));
        EXPECT_EQ(b, F(3));
    }
    // A partial reset (full false) over the whole chain, with to = -1, clears both block flags.
    m_chain.ResetPairStates(false, false, 0, -1, false);
    EXPECT_EQ(m_chain.flags & (kChainLoopBlocked | kChainLoopBlockedAgain), 0u);
}

// ---- Span and pose spreading ---------------------------------------------------

// The obvious loop: pans past frame 0 rescaled about its pan, +2pi once a step
// of more than 4 radians has been seen, tilt corrected by the new offset.
std::vector<Pose> Spread(std::vector<Pose> poses, double k, double q, bool scaleToo)
{
    // Frame 0 is the pivot. Its pan and tilt never change, and only its scale may.
    const double p0 = poses[0].pan;
    bool wrapped = false;
    for (size_t i = 0; i < poses.size(); ++i) {
        if (i > 0) {
            // wrapped is never reset inside the loop, so one large step shifts every frame after
            // it.
            if (std::fabs(double(poses[i].pan) - double(poses[i - 1].pan)) > 4.0) wrapped = true;
            const double pan = (poses[i].pan + (wrapped ? 6.283185 : 0.0) - p0) * k + p0;
            poses[i].pan = static_cast<float>(pan);
            // Uses the already rescaled pan, so the tilt correction grows linearly with the
            // distance each frame is turned from frame 0.
            poses[i].tilt = static_cast<float>(poses[i].tilt - (pan - p0) * q);
        }
        if (scaleToo) poses[i].scale = static_cast<float>(poses[i].scale * k);
    }
    return poses;
}

TEST_F(ChainTest, ChainSpanWithPanWrapAndOpticalCentre)
{
    Make(4);
    MergeRun(3);
    // Pans 2.0, 3.0, -3.0 (wrapped), -2.0: 2 + 2pi - 2 + both half fields.
    const float pans[] = {2.0f, 3.0f, -3.0f, -2.0f};
    for (int i = 0; i < 4; ++i) SetPose(i, {0.002f, pans[i], 0.0f});
    for (int i : {0, 3}) {
        // Only frames 0 and 3 hold images. The end frames contribute half fields, and frames
        // without an image contribute none.
        Image* image = new Image(400, 10, 3);
        F(i)->SetImage(image, false);
        // Releases the test's own reference after handing the image to the frame.
        ReleaseImage(image);
    }
    // Half of the 400-pixel width times rcpFocal 0.002 is 0.4, and atan(0.4) is about 0.3805. The
    // expected span is -4 + 6.283185 + 0.761, about 3.044.
    const double h = std::atan(200.0 * 0.002);
    EXPECT_NEAR(m_chain.ChainSpan(), -2.0 - 2.0 + 6.283185 + 2 * h, 1e-5);
    // The run stops at the first unmerged link.
    F(1)->SetNotMerged(F(2));
    F(1)->SetMerged();
    EXPECT_NEAR(m_chain.ChainSpan(), 3.0 - 2.0 + std::atan(0.0) + h, 1e-5);
}

TEST_F(ChainTest, FitChainSpanAgainstReference)
{
    Make(5);
    MergeRun(4);
    const std::vector<Pose> start = {
        {0.001f, 2.5f, 0.1f}, {0.0011f, 3.5f, 0.0f}, {0.0012f, -2.0f, 0.2f}, {0.0013f, -0.5f, 0.0f}, {0.0014f, 0.0f, 0.0f}};
    for (int i = 0; i < 5; ++i) SetPose(i, start[i]);
    // Span 0 - 2.5 + 2pi = 3.783: below the target, nothing moves.
    EXPECT_FALSE(m_chain.FitChainSpan(true));
    // Compared exactly: a refused fit must leave every pan bit for bit as it was.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GetPose(i).pan, start[i].pan);

    for (bool scaleToo : {false, true}) {
        // Restores the start poses for each mode, because the previous pass moved them.
        for (int i = 0; i < 5; ++i) SetPose(i, {start[i].scale, start[i].pan, start[i].tilt});
        // 2.5 + 6.3 - 6.283185 = 2.516815. With the wrap after 3.5, the span is that pan - 2.5 +
        // 6.283185 = 6.3.
        Rs(4)->pan = 2.5f + 6.3f - 6.283185f;  // span 6.3
        std::vector<Pose> ref;
        for (int i = 0; i < 5; ++i) ref.push_back(GetPose(i));
        // The reference is built from the live poses and the chain's own span before the fit. k =
        // 6.220353 / 6.3 is about 0.98736, and q is 0, so tilts are not part of it.
        ref = Spread(ref, 6.220353 / m_chain.ChainSpan(), 0.0, scaleToo);
        EXPECT_NEAR(m_chain.ChainSpan(), 6.3, 1e-5);
        EXPECT_TRUE(m_chain.FitChainSpan(scaleToo));
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(GetPose(i).pan, ref[i].pan, 1e-5) << i;
            // The fit never changes tilts, in either mode.
            EXPECT_FLOAT_EQ(GetPose(i).tilt, start[i].tilt) << i;
            // Scales change only in the scaleToo pass, where each is multiplied by the same k as
            // the pans.
            EXPECT_NEAR(GetPose(i).scale, ref[i].scale, 1e-9) << i;
        }
        EXPECT_NEAR(m_chain.ChainSpan(), 6.220353, 1e-4);
    }
}

TEST_F(ChainTest, CloseLoopStretchesPansTiltsAndScales)
{
    Make(4);
    const std::vector<Pose> start = {{0.001f, 0.5f, 0.05f}, {0.001f, 2.0f, 0.0f}, {0.001f, 3.5f, 0.1f}, {0.001f, 5.0f, 0.0f}};
    for (int i = 0; i < 4; ++i) SetPose(i, start[i]);
    // The loop pair moved the last frame back; the turn measured is 6.0.
    m_chain.loopPan = 5.0f;
    m_chain.loopTilt = 0.2f;
    m_chain.loopScale = 0.0012f;
    SetPose(3, {0.0009f, -1.0f, 0.05f});
    // The turn the test expects CloseLoop to derive from loopPan and frame 3's moved pose.
    const double d = 6.0;
    std::vector<Pose> ref = start;
    // The reference puts frame 3 back at the stored loop values first, and then spreads all
    // frames.
    ref[3] = {0.0012f, 5.0f, 0.2f};
    // k = 2π / 6 is about 1.0472 and q = 0.15 / 2π is about 0.02387. Frame 3 moves to 0.5 + 4.5 ×
    // 1.0472 = 5.2124 with tilt 0.2 - 4.7124 × 0.02387 = 0.0875, and frame 1 to pan 2.0708 and
    // tilt -0.0375.
    ref = Spread(ref, 6.283185 / d, (0.2 - 0.05) / 6.283185, true);
    m_chain.CloseLoop();
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(GetPose(i).pan, ref[i].pan, 1e-5) << i;
        EXPECT_NEAR(GetPose(i).tilt, ref[i].tilt, 1e-5) << i;
        EXPECT_NEAR(GetPose(i).scale, ref[i].scale, 1e-8) << i;
    }
    EXPECT_NEAR(GetPose(1).pan - 0.5f, 1.5 * 6.283185 / 6.0, 1e-5);
}

TEST_F(ChainTest, CloseLoopRefusesTurnOutsideSaneBand)
{
    Make(3);
    for (int i = 0; i < 3; ++i) SetPose(i, {0.001f, 1.0f * i, 0.0f});
    // Collects log lines for the whole loop, so errorCount sums both refused calls.
    LogCapture log;
    // d = 2.0 + 2pi = 8.28 (beyond 1.25 turns) and d = 4.0 (below 0.8 turns).
    for (float loopPan : {4.0f, 6.0f}) {
        m_chain.loopPan = loopPan;
        // A loopScale of 0.5 would visibly change every scale if it were applied, which makes a
        // refusal easy to see.
        m_chain.loopScale = 0.5f;
        m_chain.CloseLoop();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(GetPose(i).pan, 1.0f * i);
            EXPECT_EQ(GetPose(i).scale, 0.001f);
        }
    }
    EXPECT_EQ(log.errorCount(), 2);
    EXPECT_TRUE(log.contains("ERROR ImageChain::CloseLoop"));
}

// ---- Rows and the ends of the chain ----------------------------------------------

// Frames of 400 x 300 pixels, 70 degrees across and 55.4 high, all pairs
// merged: the question and the closing pair by the frames' rows and by how
// far apart the chain's ends are placed.
TEST_F(ChainTest, RowsAndEndsDecideTheQuestionAndTheClosingPair)
{
    // The same constant converts both the case table's pans and its tilts.
    const double kDegree = 3.14159265358979323846 / 180.0;
    // Half of 400 pixels times this scale is tan 35°, so a frame spans 70 degrees across. Its
    // height is 2·atan(150 × tan 35° / 200), which is 2·atan(0.525), about 55.4 degrees.
    const float scale = static_cast<float>(std::tan(35 * kDegree) / 200);
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> poses;  // pan, tilt in degrees
        bool loop;
        bool images;  // the frames hold images (their fields are known)
        int kind;
    } cases[] = {
        // One row over 400 degrees of span, ends 30 degrees apart: asked.
        {"one row round", {{0, 0}, {82, 0}, {165, 0}, {247, 0}, {330, 0}}, false, true, kPairLoopClosingAsk},
        {"one row hand-held", {{0, 4}, {82, -9}, {165, 2}, {247, 12}, {330, 0}}, false, true, kPairLoopClosingAsk},
        // The same pans over two rows 35 degrees apart: no ring, no question.
        {"two rows", {{0, 0}, {82, 35}, {165, 0}, {247, 35}, {330, 0}}, false, true, kPairNothingLeft},
        {"a row and the zenith", {{0, 0}, {82, 0}, {165, 0}, {247, 0}, {330, -88}}, false, true, kPairNothingLeft},
        // The loop ticked: the closing pair when the ends can overlap.
        {"loop, ends 60 degrees apart", {{0, 0}, {75, 0}, {150, 0}, {225, 0}, {300, 0}}, true, true, kPairLoopClosing},
        {"loop, ends 90 degrees apart", {{0, 0}, {67, 0}, {135, 0}, {202, 0}, {270, 0}}, true, true, kPairNothingLeft},
        {"loop over two rows, ends side by side", {{0, 0}, {90, 35}, {180, 35}, {270, 35}, {20, 30}}, true, true,
         kPairLoopClosing},
        {"loop over two rows, ends apart", {{0, 30}, {90, 30}, {180, 0}, {270, 0}, {180, -30}}, true, true,
         kPairNothingLeft},
        // Without images the fields are unknown: the span rule alone.
        {"loop, ends apart, no images", {{0, 0}, {67, 0}, {135, 0}, {202, 0}, {270, 0}}, true, false, kPairLoopClosing},
        {"two rows, no images", {{0, 0}, {86, 35}, {172, 0}, {258, 35}, {345, 0}}, false, false, kPairLoopClosingAsk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh(5);
        MergeRun(4);
        for (int i = 0; i < 5; ++i) {
            // remainder maps each pan into -π..π, so 247° and 330° become -113° and -30°. The
            // chain must unwrap these itself.
            const double pan = std::remainder(c.poses[i].first * kDegree, 2 * 3.14159265358979323846);
            SetPose(i, {scale, static_cast<float>(pan), static_cast<float>(c.poses[i].second * kDegree)});
            if (!c.images) continue;
            Image* image = new Image(400, 300, 3);
            F(i)->SetImage(image, false);
            ReleaseImage(image);
        }
        if (c.loop) m_chain.SetLoop(true);
        ImageFrame *a = nullptr, *b = nullptr;
        int index = 0;
        EXPECT_EQ(m_chain.NextStitchPair(&a, &b, &index), c.kind);
        // Every case reports index 4, the closing pair of five frames, including those that return
        // nothing.
        EXPECT_EQ(index, 4);
        if (c.kind == kPairNothingLeft) continue;
        EXPECT_EQ(a, F(0));
        EXPECT_EQ(b, F(4));
    }
}

// Over several rows neither the squeeze of the span nor the spread of a
// closing turn moves a frame; the same poses in one row are moved.
TEST_F(ChainTest, SeveralRowsAreNeitherSqueezedNorSpread)
{
    // The same pans are used in both passes. In the two-row pass, odd frames get tilt 0.6.
    for (bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "two rows" : "one row");
        Fresh(4);
        MergeRun(3);
        // Span 6.3 radians: frames 0.4 radians across, pans 0 .. 5.9.
        const float scale = std::tan(0.2f) / 200;
        const float pans[] = {0.0f, 2.0f, 4.0f, 5.9f - 6.283185f};
        for (int i = 0; i < 4; ++i) {
            SetPose(i, {scale, pans[i], rows && i % 2 ? 0.6f : 0.0f});
            Image* image = new Image(400, 300, 3);
            F(i)->SetImage(image, false);
            ReleaseImage(image);
        }
        EXPECT_NEAR(m_chain.ChainSpan(), 6.3, 1e-4);
        EXPECT_EQ(m_chain.SpansRows(), rows);
        // FitChainSpan reports a change only for one row. The two checks after it show frame 2's
        // pan and scale stay bit-identical over rows.
        EXPECT_EQ(m_chain.FitChainSpan(true), !rows);
        EXPECT_EQ(GetPose(2).pan == pans[2], rows);
        EXPECT_EQ(GetPose(2).scale == scale, rows);

        // Restores the poses, because the fit above may have moved them.
        for (int i = 0; i < 4; ++i) SetPose(i, {scale, pans[i], rows && i % 2 ? 0.6f : 0.0f});
        // The closing pair measured a turn of 6.0 radians.
        m_chain.loopPan = pans[3];
        m_chain.loopTilt = 0.0f;
        m_chain.loopScale = scale;
        // Frame 3 moves 0.283185 past loopPan, which gives the turn of 6.0 that the comment above
        // states. Frames are stretched only in one row.
        Rs(3)->pan = pans[3] + 0.283185f;
        m_chain.CloseLoop();
        EXPECT_EQ(GetPose(1).pan == pans[1], rows);
        EXPECT_EQ(GetPose(3).pan == pans[3] + 0.283185f, rows);
    }
}

// ---- Reset, pairs, overlaps ----------------------------------------------------

TEST_F(ChainTest, ResetPairStatesTable)
{
    struct Case {
        bool full, dropMarkers;
        int from, to;
        bool dropFa;
    };
    // Fields are full, dropMarkers, from, to and dropFa. A to below from, as in -1 or 2..1, means
    // through the last frame, as the computation of last shows.
    for (Case c : {Case{true, true, 0, -1, true}, Case{true, false, 0, -1, false}, Case{false, true, 0, -1, false},
                   Case{true, true, 2, 2, true}, Case{false, false, 2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.full << c.dropMarkers << " " << c.from << ".." << c.to << c.dropFa);
        Fresh(4);
        MergeRun(3);
        // Both block bits and the loop bit are set. Every case must clear the block bits and keep
        // kChainLoop, even when full is false.
        m_chain.flags = kChainLoopBlocked | kChainLoopBlockedAgain | kChainLoop;
        for (int i = 0; i < 4; ++i) {
            Rs(i)->pan = 1.0f + i;
            if (!Rs(i)->colorTable) Rs(i)->colorTable = AllocColorTable();
            Image* image = new Image(8, 8, 3);
            F(i)->SetImage(image, false);
            ReleaseImage(image);
            // Beam-down is set so the checks can show that only a full reset in range clears it.
            F(i)->SetBeamDownState(true);
        }
        for (int i = 0; i < 3; ++i) {
            // Both directions of each consecutive link get identical state, so every check below
            // covers both directions.
            for (auto [x, y] : {std::pair{i, i + 1}, std::pair{i + 1, i}}) {
                Neighbor* link = F(x)->FindNeighbor(F(y));
                link->SetBlocked();
                link->SetDetoured();
                link->SetMarkers(new Marker());
                link->SetMarkerFa(new Marker());
                link->SetFakeMarkers(new Marker());
                link->SetMarkerType(false);
                link->SetAtuoStitchStatus(true);
                link->SetAtuoMarkerType(true);
                IPairInfo* info = GetPairInfoInterface();
                info->SetMarker(new Marker());
                link->SetPairInfo(info);
                PAIR_WALIGN_RR_PRMS2* pair = link->GetPairShareInfo()->GetPairParams();
                *pair = {{1, 2, 3, 4}, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
            }
        }
        m_chain.ResetPairStates(c.full, c.dropMarkers, c.from, c.to, c.dropFa);
        EXPECT_EQ(m_chain.flags, kChainLoop);
        // Example: from 2 with to 1 or -1 gives last = 3, so frames 2 and 3 are in range.
        const int last = c.to < c.from ? 3 : c.to;
        for (int i = 0; i < 4; ++i) {
            const bool inRange = i >= c.from && i <= last;
            // A full reset clears beam-down, the image, the pan and the colour table for frames in
            // range only. Frames outside the range, or in a partial reset, keep all of them.
            EXPECT_EQ(F(i)->IsBeamDown(), !(inRange && c.full)) << i;
            EXPECT_EQ(F(i)->GetImage() == nullptr, inRange && c.full) << i;
            EXPECT_EQ(Rs(i)->pan == 0.0f && Rs(i)->colorTable == nullptr, inRange && c.full) << i;
            if (inRange) {
                EXPECT_FALSE(F(i)->IsMerged()) << i;
            }
        }
        // A link is touched when either end frame is in the range.
        for (int i = 0; i < 3; ++i) {
            // Example: with range 2..2, links 1-2 and 2-3 are touched and 0-1 is not.
            const bool touched = (i >= c.from && i <= last) || (i + 1 >= c.from && i + 1 <= last);
            for (auto [x, y] : {std::pair{i, i + 1}, std::pair{i + 1, i}}) {
                Neighbor* link = F(x)->FindNeighbor(F(y));
                SCOPED_TRACE(testing::Message() << x << "->" << y);
                // Blocked and detoured are cleared on every touched link, even when full is false.
                EXPECT_EQ(link->IsBlocked(), !touched);
                EXPECT_EQ(link->IsDetoured(), !touched);
                const bool full = touched && c.full;
                EXPECT_EQ(link->m_fakeMarkers == nullptr, full);
                EXPECT_EQ(link->IsManualMarkerType(), full);
                EXPECT_EQ(link->IsAtuoStitchOk(), !full);
                EXPECT_EQ(link->IsAutoMarkerF(), !full);
                // The Fa marker goes only on a full reset that also asks for dropFa.
                EXPECT_EQ(link->GetMarkerFa() == nullptr, full && c.dropFa);
                // The main markers follow dropMarkers alone, on any touched link.
                EXPECT_EQ(link->m_markers == nullptr, touched && c.dropMarkers);
                EXPECT_EQ(link->GetPairInfo()->GetMarker(0) == nullptr, full);
                const PAIR_WALIGN_RR_PRMS2* pair = link->GetPairShareInfo()->GetPairParams();
                // A full reset zeroes the two reciprocal focal values but leaves the reserved
                // values and angA as written.
                EXPECT_EQ(pair->rcpF1, full ? 0.0f : 0.5f);
                EXPECT_EQ(pair->rcpF2, full ? 0.0f : 0.6f);
                EXPECT_EQ(pair->reserved[3], 4.0f);
                EXPECT_EQ(pair->angA, 0.7f);
            }
        }
        // The link from the frame just before the range into it is no longer merged, even though
        // only the range was reset.
        if (c.from >= 1) {
            EXPECT_FALSE(F(c.from - 1)->FindNeighbor(F(c.from))->IsMerged());
        }
    }
}

TEST_F(ChainTest, ResetPairStatesEmptyChainOnlyClearsBlockFlags)
{
    // All five low bits are set. The expected 0x13 is 0x1f with 0x4 and 0x8, the two block bits,
    // cleared. The member call and the free function are both run on the empty chain.
    m_chain.flags = 0x1f;
    m_chain.ResetPairStates(true, true, 0, -1, true);
    ResetPairStates(&m_chain, true, true, 0, -1, true);
    EXPECT_EQ(m_chain.flags, 0x13u);
}

TEST_F(ChainTest, GetPairLastOnlyInLoop)
{
    Make(3);
    ImageFrame *a = nullptr, *b = nullptr;
    // Outside a loop, indices -1, count - 1 and count are refused, and index 1 gives frames 1 and
    // 2.
    EXPECT_FALSE(m_chain.GetPair(-1, &a, &b));
    EXPECT_FALSE(m_chain.GetPair(2, &a, &b));
    EXPECT_FALSE(m_chain.GetPair(3, &a, &b));
    ASSERT_TRUE(m_chain.GetPair(1, &a, &b));
    EXPECT_EQ(a, F(1));
    EXPECT_EQ(b, F(2));
    m_chain.SetLoop(true);
    // In a loop, index count - 1 is the closing pair, returned with frame 0 first.
    ASSERT_TRUE(m_chain.GetPair(2, &a, &b));
    EXPECT_EQ(a, F(0));
    EXPECT_EQ(b, F(2));
}

TEST_F(ChainTest, CountMergedPairsStopsAndWraps)
{
    Make(4);
    MergeRun(1);
    F(2)->AddNeighbor(F(3));
    F(2)->SetMerged(F(3));
    // Counting starts at pair 0 and stops at the first unmerged pair, so the merged 2-3 pair is
    // not counted. pairCursor is left at that stop, index 1.
    EXPECT_EQ(m_chain.CountMergedPairs(), 1);
    EXPECT_EQ(m_chain.pairCursor, 1);
    F(1)->AddNeighbor(F(2));
    F(1)->SetMerged(F(2));
    EXPECT_EQ(m_chain.CountMergedPairs(), 3);
    F(3)->AddNeighbor(F(0));
    F(3)->SetMerged(F(0));
    // A merged 3-0 link counts as the fourth pair even though SetLoop was never called.
    EXPECT_EQ(m_chain.CountMergedPairs(), 4);
}

TEST_F(ChainTest, PairOverlapsAndDefaults)
{
    Make(3);
    const PAIR_ALIGN_INIT_SETTING* def = Neighbor::GetPairAlignInitSetting();
    float h = -1, v = -1;
    // With no link yet, the overlaps come from Neighbor's static pair-align defaults.
    m_chain.GetPairOverlap(0, &h, &v);
    EXPECT_EQ(h, def->overlapH);
    EXPECT_EQ(v, def->overlapV);
    m_chain.GetPairOverlap(2, &h, &v);  // no last pair outside a loop
    EXPECT_EQ(h, def->overlapH);
    // Setting an overlap creates the 1-2 link and writes the value to both of its directions.
    m_chain.SetPairOverlap(1, 0.25f);
    ASSERT_NE(F(1)->FindNeighbor(F(2)), nullptr);
    m_chain.GetPairOverlap(1, &h, &v);
    EXPECT_FLOAT_EQ(h, 0.25f);
    EXPECT_FLOAT_EQ(F(2)->FindNeighbor(F(1))->GetOverlapH(), 0.25f);
    // Creates the missing 0-1 link but no link between non-consecutive frames 0 and 2.
    m_chain.UpdateDefaultOverlaps();
    EXPECT_NE(F(0)->FindNeighbor(F(1)), nullptr);
    EXPECT_EQ(F(0)->FindNeighbor(F(2)), nullptr);
}

TEST_F(ChainTest, SetLoopCreatesAndSwitchesTheClosingLink)
{
    Make(4);
    m_chain.SetLoop(true);
    EXPECT_TRUE(m_chain.IsLoop());
    ASSERT_NE(F(0)->FindNeighbor(F(3)), nullptr);
    ASSERT_NE(F(3)->FindNeighbor(F(0)), nullptr);
    // Turning the loop off keeps both closing links but makes them inactive. Turning it on again
    // reactivates the same links.
    m_chain.SetLoop(false);
    EXPECT_FALSE(m_chain.IsLoop());
    EXPECT_FALSE(F(0)->FindNeighbor(F(3))->IsActive());
    EXPECT_FALSE(F(3)->FindNeighbor(F(0))->IsActive());
    m_chain.SetLoop(true);
    EXPECT_TRUE(F(0)->FindNeighbor(F(3))->IsActive());
    EXPECT_TRUE(F(3)->FindNeighbor(F(0))->IsActive());
}

TEST_F(ChainTest, CenterFrameAndFrameArray)
{
    Make(3);
    // Making a frame the centre also marks it merged. Moving the centre to 2 unmerges frame 1.
    m_chain.SetCenterFrame(1);
    EXPECT_TRUE(m_chain.HasCenterFrame());
    EXPECT_TRUE(F(1)->IsMerged());
    EXPECT_TRUE(F(1)->IsCenterFrame());
    m_chain.SetCenterFrame(2);
    EXPECT_FALSE(F(1)->IsMerged());
    EXPECT_EQ(m_chain.centerIndex, 2);
    // An index past the three frames leaves the chain without a centre.
    m_chain.SetCenterFrame(5);
    EXPECT_FALSE(m_chain.HasCenterFrame());
    uint32_t count = 0;
    bool loop = true;
    // The test takes ownership of the returned array, and unique_ptr<[]> frees it with delete[].
    // The loop flag passed in as true is overwritten with false.
    std::unique_ptr<ImageFrame*[]> frames(m_chain.GetFrameArray(&count, &loop));
    ASSERT_EQ(count, 3u);
    EXPECT_FALSE(loop);
    EXPECT_EQ(frames[2], F(2));
    m_chain.SetAutoStitchMode(false);
    // Turning auto stitch off sets kChainMarkerMode, and turning it on clears it.
    EXPECT_TRUE(m_chain.flags & kChainMarkerMode);
    m_chain.SetAutoStitchMode(true);
    EXPECT_FALSE(m_chain.flags & kChainMarkerMode);
}

// A stitched chain A..F (a closed loop: F-A merged too) changed as the tray
// changes it. A pair of frames that are no longer neighbours is reset; the
// placed run is the first frame and the merged pairs after it, and a merged
// pair of neighbours outside it keeps its markers but is stitched again,
// since its frames were placed through a pair that is gone.
TEST_F(ChainTest, ResetChangedPairsTable)
{
    // kStitched: the link stays merged and keeps its markers. kMarkers: it keeps its markers but
    // is no longer merged. kReset: both marker sets are gone.
    enum Kept { kStitched, kMarkers, kReset };
    struct Pair {
        char a, b;
        Kept kept;
    };
    struct Case {
        const char* change;
        std::function<void()> apply;
        const char* order;
        std::vector<Pair> pairs;
        const char* placed;  // frames that keep their placement
        // The number ResetChangedPairs is expected to return for the change.
        int dropped;
    };
    // Looks frames up by the first letter of their name, because moves, inserts and removals make
    // F(i) stop matching chain positions.
    auto index = [this](char name) {
        for (int i = 0; i < m_chain.m_count; ++i)
            if (m_chain.GetFrame(i)->GetName()[0] == name) return i;
        return -1;
    };
    auto move = [this, index](char name, int to) {
        // Each helper returns a deferred action, so the change runs only after the per-case setup
        // of the closed loop.
        return [this, index, name, to] { m_chain.MoveData(index(name), to); };
    };
    auto remove = [this, index](char name) {
        return [this, index, name] {
            ImageFrame* frame = m_chain.GetFrame(index(name));
            // The chain drops the frame first. Only then is the owned frame destroyed below.
            m_chain.RemoveData(index(name));
            for (auto& owned : m_frames)
                if (owned.get() == frame) owned.reset();  // its links go with it
        };
    };
    auto add = [this](int at) {
        return [this, at] {
            m_frames.push_back(std::make_unique<ImageFrame>());
            m_frames.back()->SetName("X");
            m_chain.Insert(m_frames.back().get(), static_cast<unsigned short>(at));
        };
    };
    // Example: with C moved to the end, A-B is still merged but B-D are new neighbours. The placed
    // run is therefore only A and B, while D-E and E-F keep markers to be stitched again.
    const Case cases[] = {
        {"C to the end", move('C', 5), "ABDEFC",
         {{'A', 'B', kStitched}, {'B', 'C', kReset}, {'C', 'D', kReset}, {'D', 'E', kMarkers}, {'E', 'F', kMarkers},
          {'F', 'A', kReset}},
         "AB", 5},
        {"D and E swapped", move('E', 3), "ABCEDF",
         {{'A', 'B', kStitched}, {'B', 'C', kStitched}, {'C', 'D', kReset}, {'D', 'E', kMarkers}, {'E', 'F', kReset},
          {'F', 'A', kMarkers}},
         "ABC", 4},
        {"X between C and D", add(3), "ABCXDEF",
         {{'A', 'B', kStitched}, {'B', 'C', kStitched}, {'C', 'D', kReset}, {'D', 'E', kMarkers}, {'E', 'F', kMarkers},
          {'F', 'A', kMarkers}},
         "ABC", 4},
        {"X after the last", add(6), "ABCDEFX",
         {{'A', 'B', kStitched}, {'E', 'F', kStitched}, {'F', 'A', kReset}}, "ABCDEF", 1},
        {"D taken out", remove('D'), "ABCEF",
         {{'A', 'B', kStitched}, {'B', 'C', kStitched}, {'E', 'F', kMarkers}, {'F', 'A', kMarkers}}, "ABC", 2},
        {"A taken out", remove('A'), "BCDEF",
         {{'B', 'C', kStitched}, {'C', 'D', kStitched}, {'E', 'F', kStitched}}, "BCDEF", 0},
        {"C turned", [this] { m_chain.ResetPairStates(true, true, 2, 2, true); }, "ABCDEF",
         {{'A', 'B', kStitched}, {'B', 'C', kReset}, {'C', 'D', kReset}, {'D', 'E', kMarkers}, {'E', 'F', kMarkers},
          {'F', 'A', kMarkers}},
         "AB", 3},
        {"order reversed", [this] { m_chain.ReverseOrder(); }, "FEDCBA",
         {{'A', 'B', kStitched}, {'C', 'D', kStitched}, {'E', 'F', kStitched}, {'F', 'A', kStitched}}, "ABCDEF", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Every case starts from a closed, fully merged ring of six frames, with the loop flag and
        // one block bit set.
        Fresh(6);
        MergeRun(5);
        F(0)->AddNeighbor(F(5));
        F(0)->SetMerged(F(5));
        m_chain.flags = kChainLoop | kChainLoopBlocked;
        for (int i = 0; i < 6; ++i) {
            F(i)->SetName(std::string(1, static_cast<char>('A' + i)).c_str());
            // rcpFocal is non-zero here, so a reset frame shows as a zeroed scale in the check of
            // placed frames.
            SetPose(i, {0.001f, 0.1f + 0.5f * i, 0.05f});
            // Markers go on every link that exists, in both directions, so a kReset pair is
            // recognised by their absence.
            for (int j = 0; j < 6; ++j)
                if (Neighbor* link = F(i)->FindNeighbor(F(j))) {
                    link->SetMarkers(new Marker());
                    link->SetMarkerFa(new Marker());
                }
        }
        c.apply();
        EXPECT_EQ(m_chain.ResetChangedPairs(), c.dropped);
        std::string order;
        for (int i = 0; i < m_chain.m_count; ++i) order += m_chain.GetFrame(i)->GetName();
        EXPECT_EQ(order, c.order);
        for (const Pair& p : c.pairs) {
            ImageFrame* a = m_chain.GetFrame(index(p.a));
            ImageFrame* b = m_chain.GetFrame(index(p.b));
            SCOPED_TRACE(testing::Message() << p.a << p.b);
            for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                Neighbor* link = from->FindNeighbor(to);
                ASSERT_NE(link, nullptr);
                EXPECT_EQ(link->IsMerged(), p.kept == kStitched);
                EXPECT_EQ(link->m_markers != nullptr, p.kept != kReset);
                EXPECT_EQ(link->GetMarkerFa() != nullptr, p.kept != kReset);
            }
        }
        for (int i = 0; i < m_chain.m_count; ++i) {
            ImageFrame* frame = m_chain.GetFrame(i);
            const bool placed = std::string(c.placed).find(frame->GetName()[0]) != std::string::npos;
            SCOPED_TRACE(frame->GetName());
            EXPECT_EQ(frame->IsMerged(), placed);
            EXPECT_EQ(frame->GetImgInfo()->GetParams()->rcpFocal != 0.0f, placed);
        }
        // A second look finds nothing more to drop.
        EXPECT_EQ(m_chain.ResetChangedPairs(), 0);
        // The block bit survives only when nothing was dropped and the change did not itself call
        // ResetPairStates, which clears block bits.
        EXPECT_EQ((m_chain.flags & kChainLoopBlocked) != 0, c.dropped == 0 && std::string(c.change) != "C turned");
    }
}

TEST_F(ChainTest, NeighboursAreConsecutiveOrTheEndsOfThreeOrMore)
{
    Make(4);
    struct Case {
        int i, j;
        bool neighbours;
    };
    // Consecutive indices in either order are neighbours, and so are the two ends of four frames.
    // A frame with itself, index -1, index 4 and non-adjacent indices are not.
    for (Case c : {Case{0, 1, true}, Case{2, 1, true}, Case{0, 3, true}, Case{3, 0, true}, Case{0, 2, false},
                   Case{1, 3, false}, Case{1, 1, false}, Case{-1, 0, false}, Case{3, 4, false}}) {
        EXPECT_EQ(m_chain.AreNeighbours(c.i, c.j), c.neighbours) << c.i << "," << c.j;
    }
    Fresh(2);
    // With only two frames, 1 and 0 are neighbours as consecutive frames.
    EXPECT_TRUE(m_chain.AreNeighbours(1, 0));
}

}  // namespace
