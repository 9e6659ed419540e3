#include "app/manager/frame_loading.h"

#include "app/manager/image_loaders.h"
#include "app/manager/photo_read_ahead.h"
#include "app/manager/super_manager.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/image_downscale.h"
#include "app/camera/lens_correction.h"
#include "core/file_records.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/imgcore/exif_info.h"
#include "projectgraph/framegrp/image_frame.h"

#include <string>

namespace {

constexpr int kWorkingSize = 700;

// Why the last load of this thread gave no frame image, beside a file that
// could not be read (t_loadFailure).
enum class LoadRefusal {
    None,
    NoMemory,       // the pixels or their reduction could not be allocated
    TooSmall,       // the working size's reduction leaves a side of no pixel
    NotStitchable,  // samples the working size cannot be made of (not 8-bit grey or colour)
};
thread_local LoadRefusal t_loadRefusal = LoadRefusal::None;
thread_local int t_refusedWidth = 0, t_refusedHeight = 0;  // the photograph's size, for TooSmall
thread_local std::string t_loadFailure;  // why the last load of this thread gave no image

}  // namespace

float FrameExifFocal(ImageFrame* frame)
{
    ExifInfo* exif = frame ? frame->getExifInfo(true) : nullptr;
    return exif && exif->m_hasExif && exif->m_focalLength > 0.0f ? exif->m_focalLength : 0.0f;
}

float CamInfoReferenceFocal(SuperManager* manager)
{
    CamInfo* info = manager ? manager->GetCamInfo() : nullptr;
    return info && info->exifFocalLength > 0.0f ? info->exifFocalLength : 0.0f;
}

float FrameFocalRatio(ImageFrame* frame)
{
    const float focal = FrameExifFocal(frame);
    SuperManager* manager = GetSuperManager();
    if (focal <= 0.0f || !manager) return 1.0f;
    float reference = 0.0f;
    if (manager->GetStitchSettings()->runtimeDistortion == 1) {
        const DistortionRecord* record = manager->GetDistortionRecord(false);
        reference = record ? record->exifFocalLength : 0.0f;
    } else {
        reference = CamInfoReferenceFocal(manager);
    }
    return reference > 0.0f ? focal / reference : 1.0f;
}

bool FramePixelFocal(ImageFrame* frame)
{
    const float focal = FrameExifFocal(frame);
    SuperManager* manager = GetSuperManager();
    if (focal <= 0.0f || !manager) return false;
    const DistortionRecord* record = manager->GetDistortionRecord(false);
    float value = focal;
    if (manager->GetStitchSettings()->runtimeDistortion == 0 && record) {
        const float reference = CamInfoReferenceFocal(manager);
        if (reference <= 0.0f) return false;
        value = GetUndistortScale(reinterpret_cast<const float*>(record), focal / reference) * reference;
    }
    frame->m_focalValue = value;
    return true;
}

bool LoadFrameImage(ImageFrame* frame, bool correct)
{
    if (!frame) return false;
    SuperManager* manager = GetSuperManager();
    DownscaleCode code = manager ? manager->GetReductionCode() : 0;
    // The reducer chooses a code when the manager has none yet: the manager
    // keeps it, so the matcher and the marker filter work at the scale the
    // frames were loaded at.
    auto keepCode = [&] {
        if (manager && code != manager->GetReductionCode()) manager->SetReductionCode(code);
    };
    t_loadRefusal = LoadRefusal::None;
    t_loadFailure.clear();
    // A reduction the image needs but that could not be made (its buffer,
    // a photograph a pixel or two wide) would leave a frame of the wrong
    // scale among the reduced ones.
    auto reduce = [&](Image* image) {
        const int width = image->GetWidth(), height = image->GetHeight();
        ReduceRefusal why = ReduceRefusal::None;
        const bool reduced = ReduceImageInPlace(image, kWorkingSize, &code, &why);
        keepCode();
        if (reduced || code < 2 || code > 5) return true;
        t_loadRefusal = why == ReduceRefusal::TooSmall       ? LoadRefusal::TooSmall
                        : why == ReduceRefusal::NotReducible ? LoadRefusal::NotStitchable
                                                             : LoadRefusal::NoMemory;
        t_refusedWidth = width;
        t_refusedHeight = height;
        return false;
    };
    if (Image* held = frame->GetImage()) {
        if (!frame->IsBeamDown()) {
            if (!reduce(held)) return false;
            frame->SetBeamDownState(true);
        }
        return true;
    }
    // A photograph the stitch's reading reduced already, by this code.
    Image* image = frame->GetName() && code >= 2 && code <= 5 ? readahead::Take(frame->GetName(), code) : nullptr;
    const bool reducedAhead = image != nullptr;
    if (reducedAhead) Logger::log("LoadFrameImage: %s read ahead and reduced", 3, frame->GetName());
    const int status = reducedAhead ? 1 : frame->GetName() ? LoadImage(frame->GetName(), &image, &t_loadFailure) : 0;
    if (status != 1 || !image) {
        if (image) ReleaseImage(image);
        if (status == IMGFILE_NO_IMAGE) t_loadRefusal = LoadRefusal::NoMemory;
        return false;
    }
    if (!reducedAhead && !reduce(image)) {
        ReleaseImage(image);
        return false;
    }
    frame->SetImage(image, true);
    frame->SetBeamDownState(true);
    const DistortionRecord* record = manager ? manager->GetDistortionRecord(false) : nullptr;
    const bool correctionOn = manager && (manager->GetFlags() & kFlagDistortionOn) != 0;
    if (correct && correctionOn && record) {
        CorrectLensDistortion(reinterpret_cast<const float*>(record), image, false, FrameFocalRatio(frame));
        frame->SetDistortionState(true);
    } else {
        frame->SetDistortionState(false);
    }
    ReleaseImage(image);
    return true;
}

void ReadFramesAhead(const std::vector<std::string>& paths)
{
    SuperManager* manager = GetSuperManager();
    const DownscaleCode code = manager ? manager->GetReductionCode() : 0;
    const bool reduced = code >= 2 && code <= 5;
    // The run's step after the matcher comes back to the photographs being
    // read since the step before it.
    if (readahead::Reads(paths, reduced ? code : 0)) return;
    readahead::Preparation preparation;
    if (reduced) {
        preparation.tag = code;
        preparation.step = [code](Image* image) {
            DownscaleCode used = code;
            return ReduceImageInPlace(image, kWorkingSize, &used);
        };
    }
    readahead::Start(paths, readahead::kDefaultBudgetBytes, std::move(preparation));
}

bool LastFrameLoadFailedForMemory()
{
    return t_loadRefusal == LoadRefusal::NoMemory;
}

std::string TooSmallToStitchText(const std::string& name, int width, int height)
{
    const std::string size =
        width > 0 && height > 0 ? " (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)" : "";
    return "The photograph " + name + " is too small to stitch" + size + ".";
}

std::string FrameLoadFailureText(ImageFrame* frame)
{
    const std::string name = frame && frame->GetName() ? frame->GetName() : "";
    switch (t_loadRefusal) {
    case LoadRefusal::NoMemory: return "There is not enough memory to load the photograph " + name + ".";
    case LoadRefusal::TooSmall: return TooSmallToStitchText(name, t_refusedWidth, t_refusedHeight);
    case LoadRefusal::NotStitchable:
        return "The photograph " + name + " could not be loaded: its pixels are not 8-bit grey or colour.";
    case LoadRefusal::None: break;
    }
    if (t_loadFailure.empty()) return "The photograph " + name + " could not be loaded.";
    return "The photograph " + name + " could not be loaded: " + t_loadFailure + ".";
}
