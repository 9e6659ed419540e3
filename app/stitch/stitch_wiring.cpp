/*
 * Wires the stitching services together: installs the pair alignment into the core, then gives the
 * stitch driver a table of three matching callbacks. The callbacks fill the automatic-marker
 * request and run it, always on consecutive pairs without the matcher's RANSAC.
 */
#include "app/stitch/stitch_wiring.h"

#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_panorama.h"
#include "app/matching/auto_markers.h"

namespace {

// A run of the application always searches consecutive pairs with Hollet and
// without the matcher's own RANSAC.
bool ChainNeedsMarkers(ImageChain* chain)
{
    return NeedAutoMarkers(chain, true);
}

int SearchChain(ImageChain* chain, uint8_t reductionCode, const DistortionRecord* correction)
{
    AutoMarkerRequest* request = GetAutoMarkerRequest();
    request->frames = chain;
    request->downscaleCode = reductionCode;
    request->correction = correction;
    request->sequential = 1;
    request->useMatcherRansac = 0;
    // Clears the result before the run, so nothing from an earlier search is read back.
    request->result = 0;
    return RunAutoMarkerRequest();
}

std::string DescribeSearchFailure(ImageChain* chain)
{
    return MatchFailureText(chain);
}

}  // namespace

void InstallStitchServices()
{
    InstallStitchPanorama();
    StitchMatching matching;
    matching.needAutoMarkers = &ChainNeedsMarkers;
    matching.run = &SearchChain;
    matching.describeFailure = &DescribeSearchFailure;
    SetStitchMatching(matching);
}
