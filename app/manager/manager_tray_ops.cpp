// The manager operations the image tray calls on pairs, and the trace of
// stitch-run steps.
#include "app/manager/super_manager.h"

#include "app/manager/engine_windows.h"
#include "app/manager/image_chain.h"
#include "platform/panocore/pair_share_info.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

namespace {

// The pair's shared information when both links exist, else null.
IPairShareInfo* PairShare(ImageFrame* a, ImageFrame* b)
{
    if (!a || !b) return nullptr;
    Neighbor* forward = a->FindNeighbor(b);
    if (!forward || !b->FindNeighbor(a)) return nullptr;
    return forward->GetPairShareInfo();
}

}  // namespace

void SuperManager::SetPairBlendMode(ImageFrame* a, ImageFrame* b, uint8_t mode)
{
    if (IPairShareInfo* share = PairShare(a, b)) share->SetSeamCode(mode);
}

void SuperManager::TrayOrderChanged(bool stitchDropped)
{
    if (!m_chain || (m_flags & kFlagLoading)) return;
    const bool dropped = m_chain->ResetChangedPairs() > 0 || stitchDropped;
    EngineWindows* windows = GetEngineWindows();
    ImageFrame* a = nullptr;
    ImageFrame* b = nullptr;
    if (m_pairWindow && windows && windows->GetPairWindowFrames(m_pairWindow, &a, &b) &&
        !m_chain->AreNeighbours(m_chain->GetIndex(a), m_chain->GetIndex(b)))
        ClosePairWindow(false);
    if (!dropped) return;
    if (m_tray && windows) windows->RepaintImageTray(m_tray);
    // A blended panorama stays until the next stitch replaces it: it may
    // still be saved.
    if (IsPreviewStage()) DropPanoramaMap();
}

bool SuperManager::GetPairBlendMode(ImageFrame* a, ImageFrame* b, int* mode) const
{
    IPairShareInfo* share = PairShare(a, b);
    if (!share || !mode) return false;
    *mode = share->GetSeamCode() & 0xFF;
    return true;
}

void SuperManager::RecordDeferredCall(const char* name, ImageFrame* a, ImageFrame* b, int value)
{
    // The oldest step makes room: every stitch step records, for as long as
    // the program runs.
    if (m_deferredCalls.size() >= kDeferredCallLimit)
        m_deferredCalls.erase(m_deferredCalls.begin(),
                              m_deferredCalls.begin() + static_cast<std::ptrdiff_t>(m_deferredCalls.size() - kDeferredCallLimit + 1));
    m_deferredCalls.push_back(DeferredCall{name ? name : "", a, b, value});
}


