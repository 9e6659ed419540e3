/*
 * Turns the Exif summary of the tray's images into decisions for the stitch settings. Each
 * function reads the summary's state together with the image count and the useExif switch. Judging
 * by the texts shown, the states are: 0 no Exif, 1 several camera models, 2 some images without
 * Exif and different focal lengths, 3 some without Exif and one focal length, 4 different focal
 * lengths, 5 one focal length. CheckCamInfoAgainstSet and ChooseFocalSource also look at the
 * selected record's Exif identity, Exif focal length and calibration flag. The summary and the
 * record are only read.
 */
#include "app/camera/cam_info_checks.h"

#include "app/camera/cam_info.h"
#include "app/camera/exif_summary.h"
#include "core/logger.h"
#include "platform/win/window/message_box.h"

#include <cstdio>

namespace {

// The key "make:model" of the first camera identity the summary saw (id 1).
std::string FirstIdentity(const ExifSummary& summary)
{
    // Returns the first key whose id is 1, or an empty string when none has it, which then shows
    // as an empty camera model.
    for (const auto& [key, id] : summary.modelIds)
        if (id == 1) return key;
    return {};
}

std::string Format1(const char* format, float value)
{
    char text[64];
    // snprintf truncates rather than overrunning the 64-byte buffer.
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return text;
}

void Choose(FocalSourceChoice* out, int choice, uint8_t e0, uint8_t e1, uint8_t e2)
{
    out->choice = choice;
    out->enabled[0] = e0;
    out->enabled[1] = e1;
    out->enabled[2] = e2;
    // Counts the open choices; for example Choose(out, 1, 0, 1, 0) gives an enabledCount of 1.
    out->enabledCount = e0 + e1 + e2;
}

}  // namespace

std::string ExifSummaryText(const ExifSummary* summary)
{
    if (!summary) {
        Logger::log("ERROR ExifSummaryText: no summary", 1);
        return {};
    }
    // State 0 splits on the image count: an empty tray and a tray without any Exif get different
    // texts, and neither gets the camera-model line.
    if (summary->state == 0) {
        if (summary->imageCount < 1) return "No image in Pellicot!";
        return "No Exif info in all images: make sure proper selection of Camera Info file or focal length!";
    }
    std::string text = "Camera model: " + FirstIdentity(*summary) + "\n";
    switch (summary->state) {
    case 1: text += "Camera model# > 1?: please verify image set!"; break;
    case 2: text += "Some images have no Exif info (the rest have different focal lengths): will not use Exif info!"; break;
    case 3:
        text += "Some image(s) have no Exif info (the rest have same focal length=" + Format1("%.1f", summary->minFocal) +
                "): will not use Exif info!";
        break;
    case 4: {
        char range[80];
        std::snprintf(range, sizeof range, "%.1f-%.1f", static_cast<double>(summary->minFocal),
                      static_cast<double>(summary->maxFocal));
        text += std::string("Images have different focal lengths: ") + range;
        break;
    }
    case 5: text += "Images have same focal length: " + Format1("%.1f", summary->minFocal); break;
    // Any other state leaves only the camera-model line.
    default: break;
    }
    return text;
}

int CheckCamInfoAgainstSet(const CamInfo* info, const ExifSummary* summary, bool useExif)
{
    if (!summary) {
        Logger::log("ERROR CheckCamInfoAgainstSet: no Exif summary", 1);
        return 1;
    }
    // With no images, or with Exif switched off, the file is accepted without looking at it.
    if (summary->imageCount == 0 || !useExif) return 1;
    if (summary->state == 1) {
        AfxMessageBox("Cannot use any camInfo file!\nImages are from multiple camera models!");
        return -1;
    }
    if (summary->state == 2) {
        AfxMessageBox("Cannot use any camInfo file!\nImages have different focal lengths and some do not have exif!");
        return -1;
    }
    // States 1 and 2 have already returned -1. A record without an Exif make is never compared.
    if (summary->state == 0 || !info || info->exifMake.empty()) return 1;
    const std::string images = FirstIdentity(*summary);
    // Built as "make:model" to match the summary's key form; make "X" with an empty model gives
    // "X:".
    const std::string record = info->exifMake + ":" + info->exifModel;
    if (record == images) return 1;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Cannot use selected Camera Info file: due to its\nCamera Model (%s) mismatch with images (%s).\n"
                  "Please select a matching file",
                  record.c_str(), images.c_str());
    AfxMessageBox(text);
    return 0;
}

int ChooseFocalSource(const CamInfo* info, const ExifSummary* summary, FocalSourceChoice* out, bool useExif)
{
    // A null `out` still gets a full decision through the local copy, so the return value is
    // always set.
    FocalSourceChoice local;
    if (!out) out = &local;
    if (!summary) {
        Logger::log("ERROR ChooseFocalSource: no Exif summary", 1);
        Choose(out, 0, 1, 1, 1);
        return out->choice;
    }
    const int state = summary->state;
    // The first matching branch wins. Four images with useExif, state 4 and a record whose Exif
    // focal length is 0 give choice 1 with only choice 1 open. The same set with no record, or
    // with an Exif focal length of 24, gives choice 3 with nothing open. Exif off and a calibrated
    // record give choice 2 with only 2 open.
    if (summary->imageCount == 0)
        Choose(out, 3, 0, 0, 0);
    else if (useExif && state == 4 && info && info->exifFocalLength <= 0.0f)
        Choose(out, 1, 0, 1, 0);
    else if (useExif && (state == 4 || state == 5) && (!info || info->exifFocalLength > 0.0f))
        Choose(out, 3, 0, 0, 0);
    else if (useExif && (state == 1 || state == 2))
        Choose(out, 1, 0, 1, 0);
    else if (!info)
        Choose(out, 0, 1, 1, 1);
    else if (info->hasFocalLength)
        Choose(out, 2, 0, 0, 1);
    else
        Choose(out, 0, 1, 0, 0);
    return out->choice;
}

bool CanUseCamInfoForSet(const ExifSummary* summary, bool useExif)
{
    // A missing summary, an empty tray or Exif switched off never blocks the file.
    if (!summary || summary->imageCount == 0 || !useExif) return true;
    return summary->state != 1 && summary->state != 2;
}

bool HasExifFocalForSet(const ExifSummary* summary, bool useExif)
{
    // At least three images are needed, so a pair with one shared focal length gives false.
    return summary && useExif && summary->imageCount >= 3 && (summary->state == 4 || summary->state == 5);
}

bool PreferExifFocal(const CamInfo* info, const ExifSummary* summary, bool useExif)
{
    if (!summary) return false;
    // An empty tray answers true here, while HasExifFocalForSet answers false for it.
    if (summary->imageCount == 0) return true;
    if (!useExif || summary->state != 5) return false;
    if (!info) return true;
    // With state 5, a calibrated focal length in the record wins over the Exif one.
    return !info->hasFocalLength;
}
