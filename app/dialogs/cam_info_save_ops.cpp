// The manager's two other camera-information commands after a finished
// stitch: writing a new camera-information file from the stitch's focal
// length and correction ("Save to Camera Info File"), and opening the
// legacy camera wizard with them.
#include "app/manager/stitch_settings.h"
#include "app/manager/super_manager.h"
#include "app/camera/cam_info.h"
#include "app/camera/cam_info_file.h"
#include "app/dialogs/cam_info_wizard.h"
#include "app/camera/distortion_record.h"
#include "app/dialogs/save_cam_info_dlg.h"
#include "core/logger.h"
#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/frames/win_app.h"
#include "platform/win/window/wnd.h"
#include "projectgraph/framegrp/image_frame.h"

#include <string>

// Refuses while a camera-information file is already in use, then calibrates the focal length,
// proposes a file name in the common application-data folder, and writes only after the dialog is
// confirmed; returns whether the file was written.
bool SuperManager::SaveCamInfoFile()
{
    if (GetCamInfoFileName()) {
        AfxMessageBox("Cannot save: already using Camera Info file!");
        return false;
    }
    float focal35 = 0.0f;
    ImageFrame* frame = nullptr;
    // CalibrateFocalLength fills both the 35 mm focal length and the frame whose exif is read
    // below; on failure nothing is shown or written.
    if (!CalibrateFocalLength(&focal35, &frame)) return false;

    std::string folder;
    LogBase::GetCommonAppDataDir("\\Quorvane\\CameraInfo", folder);
    CSaveCamInfoDlg dialog(AfxGetMainWnd());
    dialog.SetFolder(folder);
    ExifInfo* exif = frame->getExifInfo(true);
    if (exif) {
        const char* make = exif->GetMake();
        const char* model = exif->GetModel();
        // A missing make or model leaves its side of the hyphen empty: a make alone gives "Make-".
        dialog.SetFileName(std::string(make ? make : "") + "-" + (model ? model : ""));
    }
    if (dialog.DoModal() != IDOK) return false;

    const std::string fileName = dialog.GetFileName();
    const std::string comment = dialog.GetComment() ? dialog.GetComment() : "";
    const bool externalLens = dialog.IsExternalLens();
    const std::string lens = externalLens && dialog.GetExternalLensName() ? dialog.GetExternalLensName() : "";
    // Asked only after the dialog is confirmed, so the entered name and comment are already taken;
    // declining returns false with nothing written.
    if (!exif && AfxMessageBox("No exif info in first image! Still save camera info file?", MB_YESNO) != IDYES)
        return false;
    const DistortionRecord* correction = m_distortion.get();
    // An empty comment or lens name is passed as null rather than as an empty string, and the
    // correction's flag is true only when the manager holds a distortion record.
    const bool saved = SaveCamInfo(fileName.c_str(), false, comment.empty() ? nullptr : comment.c_str(),
                                   externalLens && !lens.empty() ? lens.c_str() : nullptr, exif, correction,
                                   correction != nullptr, false, focal35, -1.0f);
    if (!saved) Logger::log("ERROR SuperManager::SaveCamInfoFile: cannot write the camera info file", 1);
    AfxMessageBox(saved ? "Save camera info file: OK!" : "Save camera info file: failed!");
    return saved;
}

CCamInfoWizard* SuperManager::ShowCamInfoWizard()
{
    const bool runtime = m_stitchSettings->runtimeDistortion != 0;
    // Each refusal shows its message resource and returns null without creating a window.
    if (runtime && GetCamInfoFileName()) {
        AfxMessageBox(40030);
        return nullptr;
    }
    if (m_stitchSettings->focalType == 1) {
        AfxMessageBox(40031);
        return nullptr;
    }
    const bool known = m_stitchSettings->focalType == 2;
    auto* wizard = new CCamInfoWizard;
    // Focal type 2 takes the stitch settings' stored focal length; any other type takes the
    // manager's equivalent focal length.
    wizard->SetFocalLength(known ? m_stitchSettings->focalLength : GetEquivalentFocalLength(false));
    // The wizard keeps its own copy: later changes of the manager's record
    // do not reach what it writes.
    wizard->SetCorrection(runtime ? m_distortion.get() : nullptr);
    wizard->SetFocalKnown(known);
    if (!wizard->Create(AfxGetMainWnd())) {
        Logger::log("ERROR SuperManager::ShowCamInfoWizard: cannot create the wizard window", 1);
        // Deleted here only when window creation fails; otherwise the shown wizard is returned to
        // the caller.
        delete wizard;
        return nullptr;
    }
    wizard->ShowWindow(SW_SHOW);
    return wizard;
}
