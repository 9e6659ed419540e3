/*
 * Copies the matcher's automatic markers onto both links of an image pair, but only when each link
 * exists and neither already carries user-placed markers. The copies are released to the links
 * through SetMarkers.
 */
#include "app/manager/pair_link_markers.h"

#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <memory>

namespace {

// A null marker set counts as zero, so a link with no marker set does not block the copy.
int Count(const Marker* m)
{
    return m ? m->GetNumbOfMarker() : 0;
}

}  // namespace

bool CopyAutoMarkersToPair(ImageFrame* a, ImageFrame* b)
{
    if (!a || !b) return false;
    Neighbor* ab = a->FindNeighbor(b);
    Neighbor* ba = b->FindNeighbor(a);
    if (!ab || !ba) return false;
    // The user's markers on either link win over the automatic ones.
    if (Count(ab->GetMarkers(true)) > 0 || Count(ba->GetMarkers(true)) > 0) return false;
    Marker* autoA = nullptr;
    Marker* autoB = nullptr;
    if (!a->GetAutoMarker(b, &autoA, &autoB)) return false;
    // Both copies are built before either link is set, so an exception here leaves both links
    // unchanged.
    auto copyA = std::make_unique<Marker>();
    auto copyB = std::make_unique<Marker>();
    copyA->Append(autoA->GetMarker(), autoA->GetNumbOfMarker());
    copyB->Append(autoB->GetMarker(), autoB->GetNumbOfMarker());
    ab->SetMarkers(copyA.release());
    ba->SetMarkers(copyB.release());
    return true;
}
