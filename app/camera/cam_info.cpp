/*
 * Keeps the camera-information record in memory. Setters copy texts and raise the matching
 * presence flags. Correction blocks are copied into and out of the fixed arrays. The record is
 * summarised for the stitch panel and classed by ComputeKind. A setter only marks presence, so
 * ComputeKind must run after a load to bring `kind` in line with the flags. CheckUpdateAllowed
 * compares the record's Exif identity and external-lens flag with a calibrating image; it shows
 * any refusal in a message box and answers false.
 */
#include "app/camera/cam_info.h"

#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/fl2_apperture.h"
#include "platform/win/window/message_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Null becomes the empty string, which the getters report back as null, so the field always holds
// an owned copy.
void Assign(std::string& field, const char* text) { field = text ? text : ""; }

// Length of the name part the stitch panel shows: the part before the first
// "." when it is 3 to 14 characters long, else the first word under the same
// rule, else the whole name; never more than 12 characters.
size_t SummaryNameLength(const std::string& name)
{
    // Examples: "lens50.cfg" has a 6-character stem and gives 6. "ab.cfg" has a 2-character stem
    // and no blank, so it falls back to the whole 6. A 16-character name with no dot or blank
    // falls through to 16 and is cut to 12.
    auto fits = [](size_t n) { return n >= 3 && n < 15; };
    size_t n = name.find('.');
    if (n == std::string::npos) n = name.size();
    if (!fits(n)) {
        n = name.find(' ');
        if (n == std::string::npos) n = name.size();
        if (!fits(n)) n = name.size();
    }
    return std::min<size_t>(n, 12);
}

// Shows the refusal and returns false, so each branch of CheckUpdateAllowed can return it
// directly.
bool Refuse(const std::string& message)
{
    AfxMessageBox(message.c_str(), MB_OK);
    return false;
}

// The texts come from files and Exif data: they are arguments, never formats.
std::string Format(const char* format, const char* a, const char* b)
{
    // The first call only measures: with a null buffer and size 0, snprintf returns the length it
    // would write, and a negative result gives an empty string. The second call gets size+1 so
    // that its terminating zero lands in the string's own terminator slot instead of cutting the
    // text.
    const int n = std::snprintf(nullptr, 0, format, a, b);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, a, b);
    return out;
}

// Uses the same two-pass measuring as the text overload, for the two floating values of the
// focal-length refusal.
std::string Format(const char* format, double a, double b)
{
    const int n = std::snprintf(nullptr, 0, format, a, b);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, a, b);
    return out;
}

}  // namespace

void CamInfo::Reset()
{
    *this = CamInfo();
    // The default-constructed record has 0 here, so the ratio has to be set after the assignment;
    // 0.75 is 3/4.
    exifWd2Ht = 0.75f;
}

void CamInfo::SetName(const char* text) { Assign(name, text); }
void CamInfo::SetComment(const char* text) { Assign(comment, text); }
void CamInfo::SetExifMake(const char* text) { Assign(exifMake, text); }
void CamInfo::SetExifModel(const char* text) { Assign(exifModel, text); }

void CamInfo::SetExternalLens(const char* text)
{
    Assign(externalLensName, text);
    // The flag is raised even for a null text, which leaves an external lens without a name.
    externalLens = 1;
}

void CamInfo::SetFocalLength(float mm)
{
    focalLength = mm;
    // ComputeKind and Save test the flag, not whether the value is nonzero.
    hasFocalLength = 1;
}

void CamInfo::SetCorrection(const DistortionRecord* correction, bool withDistortion, bool withColor)
{
    // A null block changes nothing. Each part is copied and flagged only when asked for, so a
    // block may update the distortion alone and leave the colour values and their flag as they
    // were.
    if (!correction) return;
    if (withDistortion) {
        distortion[0] = correction->a;
        distortion[1] = correction->b;
        distortion[2] = correction->c;
        distortion[3] = correction->d;
        hasDistortion = 1;
    }
    if (withColor) {
        std::copy(std::begin(correction->colourRegistration), std::end(correction->colourRegistration),
                  colorRegistration);
        hasColorRegistration = 1;
    }
}

float CamInfo::GetApertureAngle() const { return FL2Apperture::FL2ApperturePortrait_35mm(focalLength); }

bool CamInfo::GetCorrectionParams(DistortionRecord* out) const
{
    // A null `out` answers false without looking at the flags.
    if (!out) return false;
    if (hasDistortion) {
        out->a = distortion[0];
        out->b = distortion[1];
        out->c = distortion[2];
        out->d = distortion[3];
        out->exifFocalLength = exifFocalLength;
    }
    if (hasColorRegistration)
        std::copy(std::begin(colorRegistration), std::end(colorRegistration), out->colourRegistration);
    return hasDistortion || hasColorRegistration;
}

void CamInfo::GetSummaryText(char* dst, size_t size) const
{
    // A null or zero-sized buffer is left untouched, since it has no room even for the terminating
    // zero.
    if (!dst || size == 0) return;
    std::string text;
    if (!name.empty()) {
        text.assign(name, 0, SummaryNameLength(name));
        text += ":";
        if (!exifMake.empty()) text += "\n" + exifMake + "\n" + exifModel;
        if (externalLens) text += externalLensName;
        if (hasDistortion) text += "\nDistortion";
        if (hasColorRegistration) text += "\nAberration";
        text += "\n";
    }
    // Keeps size-1 bytes: with size 5 and the text "lens:\n", the buffer gets "lens" and a zero.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void CamInfo::ComputeKind()
{
    // Examples: calMethod 1 with an Exif make and a calibrated focal length gives 5, and the same
    // without a focal length gives 3. No make but a focal length gives 2, correction rows alone
    // give 1, and nothing gives 0.
    if (calMethod != 0 && !exifMake.empty())
        kind = hasFocalLength ? 5 : 3;
    else if (hasFocalLength)
        kind = 2;
    else
        kind = (hasDistortion || hasColorRegistration) ? 1 : 0;
}

bool CamInfo::CheckUpdateAllowed(const ExifInfo* exif, bool withExternalLens) const
{
    const char* imageMake = exif ? exif->GetMake() : nullptr;
    // An empty make from the image counts as none, so it matches a record without Exif instead of
    // failing the string comparison.
    if (imageMake && !*imageMake) imageMake = nullptr;
    if (exifMake.empty()) {
        if (imageMake)
            return Refuse("Cannot update camera info file: it does not contain exif info while the calibrating "
                          "image does!");
    } else {
        if (!imageMake)
            return Refuse("Cannot update camera info file: it contains exif info while the calibrating image does "
                          "not!");
        if (exifMake != imageMake)
            return Refuse(Format("Cannot update camera info file: its camera make (%s) \nis different from (%s) of "
                                 "the calibrating image!",
                                 exifMake.c_str(), imageMake));
        // `exif` is non-null here because imageMake came from it; a null model compares as "".
        const char* imageModel = exif->GetModel() ? exif->GetModel() : "";
        if (exifModel != imageModel)
            return Refuse(Format("Cannot update camera info file: its camera model (%s) \nis different from (%s) "
                                 "of the calibrating image!",
                                 exifModel.c_str(), imageModel));
        // The comparison is exact, so 24.0 against 24.000001 refuses.
        if (exif->m_focalLength != exifFocalLength)
            return Refuse(Format("Cannot update camera info file: its image focoal length (%f) \nis different "
                                 "from (%f) of the calibrating image!",
                                 static_cast<double>(exifFocalLength), static_cast<double>(exif->m_focalLength)));
    }
    // The lens check comes after the identity checks have passed or been skipped. Equal flags
    // allow the update; otherwise the message says which side used the lens.
    if ((externalLens != 0) == withExternalLens) return true;
    if (!withExternalLens)
        return Refuse("Cannot update camera info file: it used external lens \n but the calibrating image does "
                      "not!");
    return Refuse("Cannot update camera info file: it did not use external lens \n but the calibrating image does!");
}
