/*
 * Add is called once for each image of the set and accumulates counters: images seen, images
 * lacking make or model, the model ids, whether the focal length ever changed, and its range.
 * GetState then reduces those counters to a state number and keeps it in `state`.
 */
#include "app/camera/exif_summary.h"

#include "platform/imgcore/exif_info.h"

namespace {

bool HasText(const char* text) { return text && *text; }

}  // namespace

bool ExifSummary::Add(const ExifInfo* exif)
{
    ++imageCount;
    if (!exif || !HasText(exif->GetMake()) || !HasText(exif->GetModel())) {
        ++noExifCount;
        return false;
    }
    const std::string key = std::string(exif->GetMake()) + ":" + exif->GetModel();
    // Each new "make:model" key gets the next id (1, 2, ...), so one camera seen in every image
    // leaves modelCount at 1. A repeated key keeps its first id.
    if (modelIds.find(key) == modelIds.end()) modelIds[key] = ++modelCount;
    const float focal = exif->m_focalLength;
    // lastFocal starts below 0, so the first Exif image never counts as a change.
    if (sameFocal && lastFocal >= 0.0f && focal != lastFocal) sameFocal = 0;
    lastFocal = focal;
    if (minFocal >= focal) minFocal = focal;
    if (maxFocal < focal) maxFocal = focal;
    return true;
}

int ExifSummary::GetState()
{
    // The order decides ties: two models give 1 even when some images lack Exif, and sameFocal
    // matters only with exactly one model.
    if (modelCount == 0)
        state = 0;
    else if (modelCount >= 2)
        state = 1;
    else if (noExifCount > 0)
        state = sameFocal ? 3 : 2;
    else
        state = sameFocal ? 5 : 4;
    return state;
}
