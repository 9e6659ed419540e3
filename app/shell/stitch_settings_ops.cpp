// The manager's side of the stitch settings: applying what the "Stitch
// Settings" dialog chose to the manager's records and camera-information
// state, the silent check before a stitch or after a project opened, and
// the counts the camera-information menu items depend on (the calibration
// they run is the engine's, app/stitch/focal_calibration.cpp).
#include "app/manager/image_chain.h"
#include "app/manager/stitch_settings.h"
#include "app/manager/super_manager.h"
#include "app/matching/auto_markers.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/exif_summary.h"
#include "app/dialogs/stitch_settings_dlg.h"
#include "app/shell/stitch_bar.h"
#include "core/logger.h"
#include "projectgraph/framegrp/image_group.h"

#include <cstring>

namespace {

bool SameName(const char* a, const char* b)
{
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

// Passes afterOpen as false, so a silent check (showDialog false) may adopt the dialog's suggested
// focal type without asking.
bool SuperManager::ShowStitchSettings(bool showDialog) { return RunStitchSettings(showDialog, false); }

bool SuperManager::CheckStitchSettingsAfterOpen()
{
    // A project without images has nothing to be checked against.
    bool fits = true;
    // RunStitchSettings is called only when there are images; the stitch bar's text is refreshed
    // either way.
    if (GetImageCount() > 0) fits = RunStitchSettings(false, true);
    if (m_stitchBar) m_stitchBar->UpdateSettingsText();
    return fits;
}

// Returns false when a settings record is missing. In silent mode it opens the dialog only if the
// settings are inconsistent or the user answers No to the EXIF prompt; otherwise it returns true.
// After the dialog, Cancel returns whether the settings are consistent. OK takes one of three
// paths: run-time correction, no camera-information file, or a new or changed file.
bool SuperManager::RunStitchSettings(bool showDialog, bool afterOpen)
{
    ExifSummary summary;
    FillExifSummary(m_chain, &summary);
    // With no chain this counts as zero merged pairs. That lets the silent check change the focal
    // type freely, and no stitching reset follows a change.
    const int mergedPairs = m_chain ? m_chain->CountMergedPairs() : 0;
    StitchSettings* stitch = m_stitchSettings.get();
    BlendSettings* blend = m_blendSettings.get();
    if (!stitch || !blend) {
        Logger::log("ERROR SuperManager::ShowStitchSettings: no settings records", 1);
        return false;
    }
    CStitchSettingsDlg dlg(m_useExif != 0, stitch, blend, m_automaticMode != 0, m_elasticBlend != 0,
                           stitch->runtimeDistortion != 0, GetCamInfoFileName(), &summary);
    auto updateBar = [this] {
        if (m_stitchBar) m_stitchBar->UpdateSettingsText();
    };

    if (!showDialog) {
        bool runDialog = false;
        // The checks are tried in order and only the first that applies acts. An inconsistency
        // always opens the dialog, even right after an open.
        if (!dlg.IsConsistent()) {
            AfxMessageBox(dlg.GetMessageText().c_str(), MB_OK);
            runDialog = true;
        } else if (dlg.GetFocalType() != stitch->focalType && mergedPairs == 0 && !afterOpen) {
            // Right after an open the focal type stays as the project stored
            // it (a re-save writes the same file); the check before the next
            // stitch adopts the suggestion.
            stitch->focalType = dlg.GetFocalType();
            updateBar();
            return true;
        } else if (mergedPairs == 0 && !m_pairWindow && m_useExif && summary.state == 0 && m_camInfo &&
                   m_camInfo->exifFocalLength > 0.0f) {
            if (AfxMessageBox("CameraInfo file has Exif info while images do not!\nPlease confirm they match?\n",
                              MB_YESNO) == IDYES)
                return true;
            // On No, the camera information is dropped from the dialog before it opens, so the
            // user chooses again without it.
            dlg.DropCamInfo();
            runDialog = true;
        }
        if (!runDialog) return true;
    }

    if (dlg.DoModal() != IDOK) return dlg.IsConsistent();

    m_useExif = dlg.IsUseExif() ? 1 : 0;
    // Only switching auto balance from on to off resets the colour tables; switching it on leaves
    // them.
    const bool oldAutoBalance = blend->autoBalance != 0;
    dlg.ApplyBlend(blend);
    if (oldAutoBalance && !blend->autoBalance) ResetAutoColorTables();
    m_automaticMode = dlg.IsAutoStitch() ? 1 : 0;
    m_elasticBlend = dlg.IsElastic() ? 1 : 0;
    bool changed = false;
    const float oldFocal = stitch->focalLength;

    if (dlg.IsRuntimeCorrection()) {
        // If run-time correction was already on, only a new focal type counts as a change.
        // Switching it on from off always counts, and it also turns any distortion correction off
        // and forgets the camera-information file.
        if (stitch->runtimeDistortion) {
            changed = dlg.GetFocalType() != stitch->focalType;
        } else {
            changed = true;
            if (m_flags & kFlagDistortionOn) {
                bool pairsReset = false;
                SetDistortionCorrection(false, &pairsReset);
            }
            SetCamInfoFileName(nullptr);
            SetCamInfo(nullptr);
        }
        if (changed) {
            dlg.ApplyFocal(stitch);
            m_distortion.reset();
        }
        // The run-time correction is applied when the next stitch loads the
        // images; the computed pairs stay.
        updateBar();
        return true;
    }

    const char* oldName = GetCamInfoFileName();
    // The file is used only when the dialog has a name and its use box is on.
    const bool use = dlg.GetCamInfoName() && dlg.IsUsingCamInfo();
    if (!use) {
        const bool focalChanged = dlg.ApplyFocal(stitch);
        bool pairsReset = false;
        // If switching correction off fails, changed stays false and the camera information,
        // distortion record and overlap dialog are left as they were.
        if (!SetDistortionCorrection(false, &pairsReset)) {
            changed = false;
        } else {
            // When switching correction off already reset the pairs, a focal change does not cause
            // a second reset below.
            changed = focalChanged && !pairsReset;
            if (m_overlapDialog) {
                // If the focal length is unchanged, only the overlap dialog's focal list is
                // refreshed. If it changed, the new setting is applied there.
                if (stitch->focalLength == oldFocal) {
                    if (m_overlapHooks.updateFocalCombo) m_overlapHooks.updateFocalCombo(m_overlapDialog);
                } else if (m_overlapHooks.applyFocalSetting) {
                    m_overlapHooks.applyFocalSetting(m_overlapDialog, 1);
                }
            }
            m_distortion.reset();
            SetCamInfoFileName(nullptr);
            SetCamInfo(nullptr);
        }
    } else if (!oldName || !SameName(oldName, dlg.GetCamInfoName()) || dlg.GetFocalType() != stitch->focalType) {
        changed = true;
        // Distortion correction is switched on only if the dialog could fill the record; an
        // unfilled record is dropped.
        const bool filled = dlg.FillDistortionRecord(GetDistortionRecord(true));
        bool pairsReset = false;
        SetDistortionCorrection(filled, &pairsReset);
        if (!filled) m_distortion.reset();
        dlg.ApplyFocal(stitch);
        if (m_overlapDialog && stitch->focalLength != oldFocal && m_overlapHooks.applyFocalSetting)
            m_overlapHooks.applyFocalSetting(m_overlapDialog, 1);
        const std::string name = dlg.GetCamInfoName();
        SetCamInfoFileName(name.c_str());
        SetCamInfo(std::unique_ptr<CamInfo>(dlg.TakeCamInfo()));
    }

    // Stitching is reset only when merged pairs exist that the change would invalidate.
    if (changed && mergedPairs > 0) ResetStitching(false);
    updateBar();
    return true;
}

bool SuperManager::AreAllImagesMerged()
{
    // With a group of zero images this returns true, because 0 >= 0.
    return m_group && m_group->GetNumbMergedImages() >= m_group->GetNumbOfImages();
}

int SuperManager::GetImageCount() { return m_group ? m_group->GetNumbOfImages() : 0; }
