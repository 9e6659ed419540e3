// The focal-length calibration from a finished stitch, behind the
// camera-information menu items: the 35-mm focal length of the first merged
// frame as the stitch solved it, refused with a message where the settings
// or the images do not allow it.
#include "app/camera/cam_info.h"
#include "app/camera/exif_summary.h"
#include "app/manager/stitch_settings.h"
#include "app/manager/super_manager.h"
#include "app/matching/auto_markers.h"
#include "app/stitch/stitch_pair.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/win/window/message_box.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// Runs its refusals in a fixed order, each showing a message and returning false before any output
// is written; only when all of them pass does it report the 35-mm focal length of the first merged
// frame, and that frame.
bool SuperManager::CalibrateFocalLength(float* focal35, ImageFrame** frame)
{
    // Without stitch settings the focal type reads as 0 and runtime distortion as off, so only the
    // later checks can refuse.
    const int type = m_stitchSettings ? m_stitchSettings->focalType : 0;
    const bool runtime = m_stitchSettings && m_stitchSettings->runtimeDistortion;
    // Shared by the type-1 refusal here and the type-2 refusal below, where merged pairs and
    // merged frames differ in number.
    const char* kDifferent = "Update focal length not allowed: its setting is \"Defferent Unknown\"!";
    if (type == 1) {
        AfxMessageBox(kDifferent);
        return false;
    }
    if (type == 4) {
        AfxMessageBox("Update focal length not allowed: already known in camInfo file!\nIf still want to update, go "
                      "to Settings and load the camInfo file again\nwith \"Ignore Focal Length to re-calibrate\" "
                      "checked.");
        return false;
    }
    // Runtime distortion needs a distortion record; PairToGlobal resets it when its last solve had
    // to run without distortion.
    if (runtime && !m_distortion) {
        AfxMessageBox("Save runtime distortion correction & focal length calibration not allowed:\ndistortion "
                      "correction not calibrated due to low-quality images or found markers.\nPlease use a better "
                      "image set to make camera info file.");
        return false;
    }
    if (!m_group) {
        AfxMessageBox("Update focal length not allowed: no image in Pellicot!");
        return false;
    }
    ExifSummary summary;
    const int n = FillExifSummary(m_chain, &summary);
    // The count FillExifSummary returns for the chain must reach 8 with runtime distortion and 5
    // without.
    const int minimum = runtime ? 8 : 5;
    if (n < minimum) {
        // The wording follows the case: with runtime distortion and 6 images it reads "too few
        // images (<8)!"; without a camera info record it uses the save wording, otherwise the
        // update wording.
        const char* format = runtime ? "Save runtime distortion correction & focal length calibration not allowed: "
                                       "too few images (<%d)!"
                             : !m_camInfo ? "Save focal length calibration not allowed: too few images (<%d)!"
                                          : "Update focal length not allowed: too few images (<%d)!";
        char text[256];
        std::snprintf(text, sizeof text, format, minimum);
        AfxMessageBox(text);
        return false;
    }
    const char* kUnfinished = "Update focal length not allowed: stitching unfinished!";
    // Fewer merged frames than summarised images means not every image is in the stitch yet.
    if (m_group->GetNumbMergedImages() < n) {
        AfxMessageBox(kUnfinished);
        return false;
    }
    const bool corrected = m_camInfo && (m_camInfo->hasDistortion || m_camInfo->hasColorRegistration);
    // With distortion or colour correction in the camera info, every image must share one zoom
    // equal to the one the record was calibrated at; both tests are exact float comparisons.
    if (type == 3 && corrected) {
        if (summary.minFocal != summary.maxFocal) {
            AfxMessageBox("Update focal length not allowed with available distortion/aberration correction:\nimage "
                          "set has different zooms!");
            return false;
        }
        if (m_camInfo->exifFocalLength != summary.maxFocal) {
            AfxMessageBox("Update focal length not allowed with available distortion/aberration correction:\nimage "
                          "set zoom is different from cal image!");
            return false;
        }
    }
    // For types 0 and 2, any Exif focal length in the set (largest above zero) refuses while a
    // camera info record is loaded.
    if ((type == 0 || type == 2) && m_camInfo && summary.maxFocal > 0.0f) {
        AfxMessageBox(!corrected ? "Update focal length not allowed: at least one image has Exif info\nbut current "
                                   "camInfo file does not. Please re-stitch without the camInfo\nfile, to create a "
                                   "new camInfo file."
                                 : "Update focal length not allowed: at least one image has Exif info,\nbut current "
                                   "camInfo file does not. Please create new camInfo file with\nOptarvo from an "
                                   "image with Exif info.");
        return false;
    }
    const int count = m_group->GetNumbOfImages();
    // At least one entry, so data() points at storage even for an empty group.
    std::vector<int> merged(static_cast<size_t>(count > 0 ? count : 1));
    int m = 0;
    int pairs = 0;
    m_group->GetMergedImages(merged.data(), m, pairs);
    // Type 2 requires a ring: as many merged pairs as merged frames.
    if (type == 2 && pairs != m) {
        AfxMessageBox(kDifferent);
        return false;
    }
    ImageFrame* first = m > 0 ? m_group->GetImageFrame(merged[0]) : nullptr;
    // A reopened project keeps stamps only: the image is loaded as the stitch
    // loads it, so that S is measured at the scale f was solved at.
    if (first && !first->GetImage()) LoadFrameImage(first, true);
    Image* image = first ? first->GetImage() : nullptr;
    IImgInfo* info = first ? first->GetImgInfo() : nullptr;
    // The shorter side in pixels, 0 without an image; that and a non-positive focal length both
    // end in the unfinished message after a log line.
    const float shorter = image ? static_cast<float>(std::min(image->GetWidth(), image->GetHeight())) : 0.0f;
    const float f = info ? info->GetFocal() : 0.0f;
    if (shorter <= 0.0f || f <= 0.0f) {
        Logger::log("ERROR SuperManager::CalibrateFocalLength: no image or focal length in the first merged frame", 1);
        AfxMessageBox(kUnfinished);
        return false;
    }
    // With f = 3000 and a 4000 x 2000 image: 24 * 3000 / 2000 = 36. The scale by 24 maps the
    // shorter side onto the 24-mm side of the 35-mm frame.
    if (focal35) *focal35 = 24.0f * f / shorter;
    if (frame) *frame = first;
    return true;
}

// Needs a camera info file name and record whose calMethod is not 0; the value comes from
// CalibrateFocalLength, with no frame asked for.
bool SuperManager::AddFocalLengthToCamInfo()
{
    if (!GetCamInfoFileName() || !m_camInfo) {
        AfxMessageBox("No Camera Info file selected to add focal length!");
        return false;
    }
    if (m_camInfo->calMethod == 0) {
        AfxMessageBox("Update focal length not allowed: Camera Info file is legacy!");
        return false;
    }
    float focal35 = 0.0f;
    if (!CalibrateFocalLength(&focal35, nullptr)) return false;
    // A record that already holds a focal length is only overwritten after the user answers Yes;
    // No leaves everything as it was.
    const bool overwrite = m_camInfo->GetFocalLength() != 0.0f;
    if (overwrite && AfxMessageBox("Overwrite existing focal length value?", MB_YESNO) != IDYES) return false;
    const float oldFocal = m_camInfo->focalLength;
    const uint8_t oldHas = m_camInfo->hasFocalLength;
    m_camInfo->SetFocalLength(focal35);
    if (!m_camInfo->Save()) {
        // The record in memory goes back to what its file still holds.
        m_camInfo->focalLength = oldFocal;
        m_camInfo->hasFocalLength = oldHas;
        Logger::log("ERROR SuperManager::AddFocalLengthToCamInfo: cannot write the camera info file", 1);
        AfxMessageBox("Update focal length: failed!");
        return false;
    }
    AfxMessageBox("Update focal length: to camera info file OK!");
    // Only a first-time add changes the stitch settings: the new value becomes their focal length,
    // with type 3 when the record has an Exif focal length and type 2 otherwise.
    if (overwrite) return true;
    m_stitchSettings->focalLength = focal35;
    m_stitchSettings->focalType = m_camInfo->exifFocalLength != 0.0f ? 3 : 2;
    return true;
}
