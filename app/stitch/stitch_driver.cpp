#include "app/stitch/stitch_driver.h"

#include "app/manager/engine_windows.h"
#include "app/manager/frame_loading.h"
#include "app/manager/image_chain.h"
#include "app/manager/photo_read_ahead.h"
#include "app/manager/progress.h"
#include "app/stitch/stitch_pair.h"
#include "app/manager/super_manager.h"
#include "app/camera/distortion_record.h"
#include "app/camera/program_version.h"
#include "core/logger.h"
#include "platform/utilkit/crash_dump.h"
#include "platform/utilkit/stop_signals.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "worldmap/world_map.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr UINT kStitchThisPair = 32826;
constexpr UINT kLoopQuestion = 40019;  // "It seems that the first and the last images have overlap ..."
constexpr int kEventLoop = 10003;  // viewers of the panorama map: the loop option (0 off, 1 closed)
constexpr UINT kHelpPlacingMarkerPairs = 3;  // help context: "Trelmond.htm#Placing_marker_pairs"

StitchMatching g_matching;
MatchingRequest g_request;
// The automatic pair just handed to marker stitching was refused for where
// its points put the two photographs: the request that follows says so.
bool g_handedOnForPositions = false;

void SetPane59000(const char* text)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->SetStatusText(text);
}

// The bar back to idle; a run that ends is stopped even when the bar was
// idle already (a step started without the bar's button).
void BarIdle(SuperManager* manager)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->SetStitchRunning(false);
    manager->ModifyFlags(0, kFlagStopped);
}

void PostContinueStitching()
{
    if (EngineWindows* windows = GetEngineWindows()) windows->PostToMainWindow(WM_CONTINUE_STITCHING);
}

void NotifyLoop(SuperManager* manager, int value)
{
    ImageGroup* group = manager->GetImageGroup(false);
    if (WorldMap* map = group ? group->GetRectWorldMap(false) : nullptr) map->NotifyViewers(kEventLoop, value);
}

// The two frames the image-pair window shows; false when none is open.
bool PairWindowFrames(SuperManager* manager, ImageFrame** a, ImageFrame** b)
{
    *a = *b = nullptr;
    EngineWindows* windows = GetEngineWindows();
    CView* window = manager->GetPairWindow();
    return windows && window && windows->GetPairWindowFrames(window, a, b);
}

bool PairWindowShows(SuperManager* manager, ImageFrame* a, ImageFrame* b)
{
    ImageFrame* shownA = nullptr;
    ImageFrame* shownB = nullptr;
    if (!PairWindowFrames(manager, &shownA, &shownB)) return false;
    return (shownA == a && shownB == b) || (shownA == b && shownB == a);
}

void SendStitchThisPair(SuperManager* manager, ImageFrame* a, ImageFrame* b)
{
    EngineWindows* windows = GetEngineWindows();
    CView* window = manager->GetPairWindow();
    if (!windows || !window) return;
    manager->RecordDeferredCall("StitchThisImagePair", a, b, kStitchThisPair);
    windows->StitchPairInWindow(window);
}

// A ticked loop whose ends, as placed, cannot overlap has no pair to close
// it (the chain found none to ask for): the run ends without one and the
// tray's option goes off, so that the panorama is not blended as a ring.
void DropUnclosableLoop(SuperManager* manager, ImageChain* chain)
{
    const int n = chain->GetCount();
    if (!manager->GetTrayState() || n < 2 || chain->GetFrame(0)->IsMergedPair(chain->GetFrame(n - 1))) return;
    Logger::log("Stitching: the first and the last image do not overlap; the loop option is switched off", 2);
    manager->SetTrayLoop(false);
    NotifyLoop(manager, 0);
}

// Global alignment and the chain's span fit when the loop stays open, with
// a known focal length (type 2) treated as unknown (0) meanwhile.
void AlignOpenChain(SuperManager* manager, ImageChain* chain, int n)
{
    StitchSettings* settings = manager->GetStitchSettings();
    const int32_t type = settings->focalType;
    if (type == 2) settings->focalType = 0;
    manager->PairToGlobal(n, 0, false);
    chain->FitChainSpan(true);
    settings->focalType = type;
}

void ShowOutputSize(bool limit)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->ShowOutputSize(limit);
}

// The tray's loop button as the user presses it while no run goes: the
// loop goes off, or on when the user confirms that the ends overlap.
void ToggleTrayLoop(SuperManager* manager)
{
    ImageChain* chain = manager->GetChain();
    if (!chain || manager->IsBusy()) return;
    bool on = false;
    if (!chain->IsLoop() && chain->GetCount() >= 4) on = AfxMessageBox(kLoopQuestion, MB_YESNO) == IDYES;
    manager->SetTrayLoop(on);
}

// End of an automatic run (AutoStitch step 4).
bool EndRun(SuperManager* manager, StitchThreadBlock* block, bool stopped)
{
    if (stopped) manager->SetExpressMode(false);
    // The run's last state is shown: leveled and drawn now, or the preview
    // put off during the run drawn, while the blend's photographs are read.
    readahead::Stop();
    if (!stopped) manager->ReadBlendPhotosAhead();
    manager->PutOffQuickPreviews(false, block->previewCurrent);
    if (!block->previewCurrent) manager->LevelPanorama(true);
    SetPane59000("");
    CloseProgressDialog();
    BarIdle(manager);
    manager->ModifyFlags(kFlagPairInProgress, 0);
    if (manager->IsExpressMode() && block->pairKind == kPairNothingLeft) manager->FinishExpressStitch();
    Logger::log("AutoStitch: leave", 3);
    return true;
}

// A run that cannot go on: the pair worker's record is released, the
// dialog closed and the bar idle again, so that Stitch can be pressed once
// more; what was placed stays placed. `why` is shown unless it is empty
// (the user cancelled, or it was shown already) or the program is stopping.
void AbandonRun(SuperManager* manager, const std::string& why)
{
    GetStitchThreadBlock()->busy = 0;
    readahead::Stop();
    // A preview put off stays undrawn: it may be what failed.
    manager->PutOffQuickPreviews(false, false);
    manager->SetExpressMode(false);
    SetPane59000("");
    CloseProgressDialog();
    BarIdle(manager);
    manager->ModifyFlags(kFlagPairInProgress, 0);
    if (why.empty())
        Logger::log("SuperManager::DoStitching: run stopped", 3);
    else
        Logger::log("ERROR SuperManager::DoStitching: run stopped: %s", 1, why.c_str());
    if (!why.empty() && !utilkit::StopSignalReceived())
        AfxMessageBox((why + "\nStitching stopped; press Stitch to try again.").c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// An automatic pair that failed because the matcher found nothing it could
// trust between the two photographs: the user learns that first, before the
// marker request, and that markers join only photographs that overlap.
void TellNoOverlapFound(SuperManager* manager, ImageFrame* a, ImageFrame* b)
{
    Marker* found = nullptr;
    Marker* theirs = nullptr;
    if (!a || !b || !a->GetMarkerFa(b, &found, &theirs) || found->GetNumbOfMarker() >= kPairAutoMarkerMinimum) return;
    const std::string first = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), a);
    const std::string second = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), b);
    Logger::log("SuperManager::DoStitching: no overlap found between images %s and %s", 3, first.c_str(),
                second.c_str());
    if (utilkit::StopSignalReceived()) return;
    // F1 opens the help on placing marker pairs, which the box asks for.
    AfxMessageBox(("No overlap was found between images " + first + " and " + second +
                   ".\nPhotographs that share nothing cannot be joined: place each photograph in Pellicot\nbeside "
                   "one it overlaps. If these two do overlap, mark points that both of them show (press F1 for help).")
                      .c_str(),
                  MB_OK | MB_ICONINFORMATION, kHelpPlacingMarkerPairs);
}

// The marker-stitch messages of a pair that is not ready or failed. A pair
// whose points put the photographs where they would not overlap has its
// points to mend, not markers missing: the message says that, and asks for
// what the pair window holds to be adjusted.
void TellMarkerProblem(SuperManager* manager, ImageFrame* a, ImageFrame* b, bool loop, Neighbor* n1, int c1, int c2,
                       int m, bool afterFailure, bool positionsRefused = false)
{
    manager->OpenPairWindow(a, b, false, loop);
    char text[160];
    if (positionsRefused) {
        const std::string first = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), a);
        const std::string second = FrameLabel(manager->GetChain(), manager->GetImageGroup(false), b);
        Logger::log("SuperManager::DoStitching: the positions of images %s and %s do not fit", 3, first.c_str(),
                    second.c_str());
        const std::string told =
            "The positions the points give images " + first + " and " + second +
            " do not fit:\nplaced there, the two photographs would not overlap.\n" +
            ((manager->GetFlags() & kFlagMarkerMethod) ? "Please adjust marker locations (press F1 for help)"
                                                       : "Please adjust image pair overlap");
        AfxMessageBox(told.c_str(), MB_OK, 4);
        BarIdle(manager);
        return;
    }
    if (manager->GetFlags() & kFlagMarkerMethod) {
        if (c1 < m || c2 < m) {
            std::snprintf(text, sizeof text, "Please add minimum %d marker pairs (press F1 for help)", m);
        } else if (n1 && n1->Is1stTimeStitching()) {
            n1->SetNot1stTimeStitching();
            std::snprintf(text, sizeof text, "%s",
                          afterFailure ? "Please adjust marker locations or add more with large spread (press F1 for help)"
                                       : "Please adjust marker locations (press F1 for help)");
        } else {
            std::snprintf(text, sizeof text, "%s",
                          "Problem detected with marker locations. Please consult the manual for troubleshooting");
            if (EngineWindows* windows = GetEngineWindows())
                windows->ShowHelpTopic("Trelmond.htm#Troubleshoot_marker_stitching");
        }
    } else {
        std::snprintf(text, sizeof text, "%s", "Please adjust image pair overlap");
    }
    AfxMessageBox(text, MB_OK, 4);
    BarIdle(manager);
}

}  // namespace

void SetStitchMatching(const StitchMatching& matching)
{
    g_matching = matching;
}

MatchingRequest* GetMatchingRequest()
{
    return &g_request;
}

void ClearMatchingRequest()
{
    g_request = MatchingRequest{};
}

unsigned MatchingThreadProc(void*)
{
    int result = 0;
    if (g_matching.run) result = g_matching.run(g_request.chain, g_request.reductionCode, g_request.correction);
    g_request.result = result;
    PostContinueStitching();
    return static_cast<unsigned>(result);
}

int SuperManager::StartMatchingThread()
{
    g_request = MatchingRequest{};
    g_request.chain = m_chain;
    g_request.reductionCode = m_reductionCode;
    g_request.correction = (m_flags & kFlagDistortionOn) ? m_distortion.get() : nullptr;
    m_workerActive = true;
    if (!AfxBeginThread(&MatchingThreadProc, nullptr)) {
        Logger::log("ERROR SuperManager::StartMatchingThread: cannot start the matching worker", 1);
        g_request.result = -1;
        PostContinueStitching();
    }
    return 0;
}

void SuperManager::DoStitching()
{
    // The worker that posted the step has finished with the shared records.
    m_workerActive = false;
    // Only a preview of this step can end the run.
    m_remapFailed = false;
    Logger::log("SuperManager::DoStitching(): step", 3);
    CrashDump::MapSEtoCE();
    try {
        CrashDump::RunGuarded([this] {
            ModifyFlags(kFlagBlendStage, 0);
            m_pendingPairBlend = 1;
            StitchThreadBlock* block = GetStitchThreadBlock();
            if (block->busy == 0) {
                ModifyFlags(kFlagPairInProgress, 0);
                if (!m_chain) return;
                if (!m_chain->HasCenterFrame()) {
                    m_chain->SetCenterFrame(0);
                    if (!m_chain->HasCenterFrame()) return;
                }
                if (m_pairWindow) {
                    ImageFrame* a = nullptr;
                    ImageFrame* b = nullptr;
                    PairWindowFrames(this, &a, &b);
                    RecordDeferredCall((m_flags & kFlagMarkerMethod) ? "StitchThisPair(markers)" : "StitchThisPair(overlap)",
                                       a, b);
                    // The open pair window commits its pair before it closes.
                    if (EngineWindows* windows = GetEngineWindows()) windows->CommitPairWindow(m_pairWindow);
                    ClosePairWindow(false);
                }
                if (m_chain->GetCount() > 0) LoadFrameImage(m_chain->GetFrame(0), true);
                if (m_automaticMode) {
                    // The pair steps' photographs are read and reduced while
                    // the matcher searches them.
                    std::vector<std::string> photos;
                    for (int i = 1; i < m_chain->GetCount(); ++i) {
                        ImageFrame* frame = m_chain->GetFrame(i);
                        if (frame && !frame->GetImage() && frame->GetName()) photos.emplace_back(frame->GetName());
                    }
                    ReadFramesAhead(photos);
                    OpenProgressDialog(0, 0, true);
                    if (g_request.result != 0) {
                        Logger::log("SuperManager::DoStitching(): FMatchAllImages() failed or canceled", 3);
                        const std::string why =
                            g_matching.describeFailure ? g_matching.describeFailure(m_chain) : std::string();
                        ClearMatchingRequest();
                        AbandonRun(this, why);
                        return;
                    }
                    if (g_matching.needAutoMarkers && g_matching.needAutoMarkers(m_chain)) {
                        StartMatchingThread();
                        return;
                    }
                    AutoStitch();
                } else {
                    MarkerStitch(false);
                }
            } else if (block->result == 1) {
                AutoStitch();
            } else if (!PairFailureText().empty()) {
                // Nothing the user could mend with markers: the run stops.
                AbandonRun(this, PairFailureText());
            } else {
                block->busy = 0;
                const bool running = (m_flags & kFlagStopped) == 0;
                readahead::Stop();
                PutOffQuickPreviews(false);
                BarIdle(this);
                CloseProgressDialog();
                SetExpressMode(false);
                ModifyFlags(kFlagPairInProgress, 0);
                if (running) {
                    TellNoOverlapFound(this, block->frameA, block->frameB);
                    g_handedOnForPositions = PairRefusedForPositions();
                    MarkerStitch(false);
                } else {
                    SetPane59000("");
                }
            }
            ShowOutputSize(false);
        });
    } catch (const CrashDump& crash) {
        std::string name;
        MakeDumpName("Fendrake_st", name);
        CrashDump::GenerateDump(crash.Getpep(), name.c_str());
        // The step did not end its run: end it here, saying why.
        AbandonRun(this, crash.Getpep()->type == "std::bad_alloc"
                             ? std::string("There is not enough memory to go on stitching.")
                             : "Stitching failed: " + crash.Getpep()->message);
    }
}

bool AutoStitch()
{
    Logger::log("AutoStitch: enter", 3);
    SuperManager* manager = GetSuperManager();
    ImageChain* chain = manager ? manager->GetChain() : nullptr;
    if (!chain) return false;
    StitchThreadBlock* block = GetStitchThreadBlock();
    ImageFrame* a = block->frameA;
    ImageFrame* b = block->frameB;
    if (block->busy == 0) {
        chain->SetAutoStitchMode(true);
        manager->PutOffQuickPreviews(true);
        block->previewCurrent = 1;
        block->stitchedCount = 0;
        block->lastIndex = -1;
        block->frameCount = chain->GetCount();
        if (!manager->GetTrayState()) {
            NotifyLoop(manager, 0);
            block->pairTotal = block->frameCount - 1;
        } else {
            block->pairTotal = block->frameCount;
        }
        OpenProgressDialog(0, block->frameCount, true);
    }
    do {
        if (block->busy == 0) {
            if (manager->GetFlags() & kFlagStopped) return EndRun(manager, block, true);
            block->pairKind = chain->NextStitchPair(&a, &b, &block->pairIndex);
        }
        int kind = block->pairKind;
        if (kind == kPairLoopClosingAsk) {
            // Cancel on the progress window while the question is up
            // answers it No and stops the run.
            if (!manager->GetTrayState() && AfxMessageBox(kLoopQuestion, MB_YESNO) == IDYES && !IsProgressCancelled())
                manager->SetTrayLoop(true);
            if (manager->GetTrayState()) {
                kind = block->pairKind = kPairLoopClosing;
                block->pairTotal += 1;
            } else {
                AlignOpenChain(manager, chain, block->pairIndex + 1);
                manager->LevelPanorama(true);
                block->previewCurrent = 1;
                return EndRun(manager, block, IsProgressCancelled());
            }
        }
        if (kind == kPairToStitch || kind == kPairLoopClosing || kind == kPairSecondMerged) {
            if (block->busy == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "Stitching images %3d & %d", block->pairIndex + 1,
                              (block->pairIndex + 1) % (block->frameCount > 0 ? block->frameCount : 1) + 1);
                SetProgressText(text);
                Logger::log("%s", 4, text);
                if (manager->GetPairWindow() && !(manager->GetFlags() & kFlagMarkerMethod) && PairWindowShows(manager, a, b)) {
                    SendStitchThisPair(manager, a, b);
                    return true;
                }
                manager->ModifyFlags(0, kFlagPairInProgress);
                manager->SetWorkerActive(true);
                block->busy = 1;
                StitchTwoFrames(a, b, kind == kPairLoopClosing ? -1 : 1, true);
                return true;
            }
            block->busy = 0;
            block->stitchedCount += 1;
            block->lastIndex = block->pairIndex;
            if (kind == kPairToStitch) {
                block->previewCurrent = UpdatePanoramaAfterPair(block->pairIndex + 1, 0, false);
            } else if (kind == kPairSecondMerged) {
                block->previewCurrent = UpdatePanoramaAfterPair(block->pairIndex + 1, 0, true);
            } else {
                NotifyLoop(manager, 1);
                chain->CloseLoop();
                block->previewCurrent = UpdatePanoramaAfterPair(block->pairIndex + 2, 1, false);
                block->pairKind = kPairNothingLeft;
                ShowOutputSize(true);
                return EndRun(manager, block, false);
            }
            // A preview that could not be made (it said why) ends the run.
            if (manager->LastRemapFailed()) {
                AbandonRun(manager, "");
                return true;
            }
        } else {
            DropUnclosableLoop(manager, chain);
            if (block->stitchedCount == 0)
                block->previewCurrent = UpdatePanoramaAfterPair(block->pairIndex + 1, 1, false);
            ShowOutputSize(true);
            return EndRun(manager, block, false);
        }
        if (!StepProgressDialog()) BarIdle(manager);
    } while ((manager->GetFlags() & kFlagStopped) == 0);
    return EndRun(manager, block, true);
}

bool UpdatePanoramaAfterPair(int n, int mode, bool flag)
{
    if (n < 1) return true;
    SuperManager* manager = GetSuperManager();
    if (!manager) return false;
    manager->PairToGlobal(n, 0, flag);
    if (mode < 0) return false;
    if (mode == 1 || n < 3 || (n - 3) % 3 == 0) {
        manager->LevelPanorama(true);
        return true;
    }
    return false;
}

bool SuperManager::MarkerStitch(bool fromPairWindow)
{
    const bool handedOnForPositions = std::exchange(g_handedOnForPositions, false);
    if (!m_chain) return false;
    m_chain->SetAutoStitchMode(false);
    if (!GetTrayState()) NotifyLoop(this, 0);
    ImageFrame* a = nullptr;
    ImageFrame* b = nullptr;
    int i = 0;
    int kind = m_chain->NextStitchPair(&a, &b, &i);
    switch (kind) {
    case kPairNothingLeft:
        DropUnclosableLoop(this, m_chain);
        UpdatePanoramaAfterPair(i + 1, 1, false);
        SetPane59000("");
        BarIdle(this);
        ShowOutputSize(true);
        return true;
    case kPairLoopClosingAsk:
        ToggleTrayLoop(this);
        if (!GetTrayState()) {
            AlignOpenChain(this, m_chain, i + 1);
            LevelPanorama(true);
            BarIdle(this);
            return true;
        }
        kind = kPairLoopClosing;
        break;
    case kPairToStitch:
    case kPairLoopClosing:
    case kPairSecondMerged:
        break;
    default:
        BarIdle(this);
        return true;
    }
    const bool loop = kind == kPairLoopClosing;
    if (!fromPairWindow && m_pairWindow && !(m_flags & kFlagMarkerMethod) && PairWindowShows(this, a, b)) {
        SendStitchThisPair(this, a, b);
        return true;
    }
    Neighbor* n1 = a->FindNeighbor(b);
    Neighbor* n2 = b->FindNeighbor(a);
    const int m = MinMarkerPairs();
    int c1 = 0, c2 = 0;
    bool ready = false;
    if (n1 && n2 && n1->GetMarkers() && n2->GetMarkers()) {
        c1 = n1->GetMarkers()->GetNumbOfMarker();
        c2 = n2->GetMarkers()->GetNumbOfMarker();
        char text[160];
        if (c1 == c2 && c1 >= m) {
            ready = n1->Is1stTimeStitching() || n1->IsMarkerChanged() || n2->IsMarkerChanged();
        } else if (c1 == c2) {
            if (!handedOnForPositions) {
                std::snprintf(text, sizeof text, "Please add minimum %d marker pairs (press F1 for help).", m);
                AfxMessageBox(text, MB_OK, 3);
            }
        } else {
            std::snprintf(text, sizeof text,
                          "Markers are NOT paired up! Please provide minimum %d pairs (press F1 for help).", m);
            AfxMessageBox(text, MB_OKCANCEL, 3);
        }
    }
    if (!ready) {
        TellMarkerProblem(this, a, b, loop, n1, c1, c2, m, false, handedOnForPositions);
        return false;
    }
    n1->SetMakerState(false);
    n2->SetMakerState(false);
    if (!StitchTwoFrames(a, b, loop ? -1 : 1, false)) {
        if (!PairFailureText().empty()) {
            AbandonRun(this, PairFailureText());
            return false;
        }
        TellMarkerProblem(this, a, b, loop, n1, c1, c2, m, true, PairRefusedForPositions());
        return false;
    }
    if (kind == kPairToStitch) {
        UpdatePanoramaAfterPair(i + 1, 1, false);
    } else if (kind == kPairSecondMerged) {
        UpdatePanoramaAfterPair(i + 1, 1, true);
    } else {
        NotifyLoop(this, 1);
        m_chain->CloseLoop();
        PairToGlobal(i + 2, 1, false);
        // The preview shows the closed loop too, as after an automatic run.
        LevelPanorama(true);
    }
    BarIdle(this);
    return true;
}

void SuperManager::ResumeAutoStitch()
{
    if (!m_automaticMode) return;
    if (EngineWindows* windows = GetEngineWindows()) windows->SetStitchRunning(true);
}

