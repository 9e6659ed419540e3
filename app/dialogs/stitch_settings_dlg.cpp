/*
 * Edits the stitch and blend settings of an image set, keeping them in members until the caller
 * writes them back with ApplyFocal and ApplyBlend. The constructor copies the current values,
 * loads the named camera-info record and checks it against the images' Exif summary
 * (CheckAgainstImages). It then lets ChooseFocalSource pick which focal modes are allowed
 * (SuggestFocalType), and notes in m_message whatever the user must change. While the dialog is
 * open, each check or radio handler reruns those steps, and UpdateRuntimeCheck and
 * UpdateCamInfoControls bring the controls in line with m_focalType, m_suggestion and the loaded
 * record. Focal type 4 exists only outside: it is held as 3 and given back as 4 when a camera-info
 * focal length is present.
 */
#include "app/dialogs/stitch_settings_dlg.h"

#include "app/manager/stitch_settings.h"
#include "app/camera/distortion_record.h"
#include "app/camera/exif_summary.h"
#include "app/dialogs/select_cam_info_dlg.h"
#include "app/dialogs/html_help.h"
#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/window/resources.h"
#include "platform/win/frames/win_app.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The ranges are enforced only when DoDataExchange reads the controls, that is on OK or an
// UpdateData(TRUE) call.
constexpr float kMinFocal = 10.0f;  // mm
constexpr float kMaxFocal = 100.0f;
constexpr int kMinBlendWidth = 1;  // percent
constexpr int kMaxBlendWidth = 50;

UINT FocalRadio(int type)
{
    // Focal types map to radios as 0 same unknown, 1 different unknown, 2 known; 3 and any other
    // value mean From Exif.
    switch (type) {
    case 0: return CStitchSettingsDlg::kSameUnknown;
    case 1: return CStitchSettingsDlg::kDifferentUnknown;
    case 2: return CStitchSettingsDlg::kKnown;
    default: return CStitchSettingsDlg::kFromExif;
    }
}

}  // namespace

CStitchSettingsDlg::CStitchSettingsDlg(bool useExif, const StitchSettings* stitch, const BlendSettings* blend,
                                       bool autoStitch, bool elastic, bool runtimeCorrection,
                                       const char* camInfoName, ExifSummary* summary, CWnd* parent)
    : CDialog(kTemplateId, parent), m_summary(summary)
{
    if (stitch) {
        m_focalLength = stitch->focalLength;
        // Type 4 is held as 3; GetFocalType turns it back into 4 while the loaded record has a
        // focal length.
        m_focalType = stitch->focalType == 4 ? 3 : stitch->focalType;
    } else {
        // Without stitch settings, the member defaults stay.
        Logger::log("ERROR CStitchSettingsDlg::CStitchSettingsDlg: no stitch settings", 1);
    }
    if (blend) {
        m_blendWidth = blend->blendWidth;
        m_autoBalance = blend->autoBalance ? 1 : 0;
    }
    // These are DDX_Radio indices: Auto 0 and Manual 1, Elastic 0 and Fixed 1, in template order.
    m_stitchMode = autoStitch ? 0 : 1;
    m_blendMode = elastic ? 0 : 1;
    m_useExif = useExif ? 1 : 0;
    m_runtimeCorrection = runtimeCorrection ? 1 : 0;
    // Use is set from the name alone, so it stays set even when the load below fails and no record
    // is held.
    m_useCamInfo = camInfoName ? 1 : 0;

    if (camInfoName) {
        auto record = std::make_unique<CamInfo>();
        if (record->LoadFile(camInfoName, nullptr)) {
            m_camInfoFocal = record->GetFocalLength();
            m_camInfo = std::move(record);
            m_camInfoName = camInfoName;
            // With texts, a record that does not fit the images adds a line to m_message and marks
            // the settings inconsistent.
            CheckAgainstImages(true);
        } else {
            Logger::log("ERROR CStitchSettingsDlg::CStitchSettingsDlg: cannot load camera info file %s", 1,
                        camInfoName);
        }
    }
    // Not forced, so a current type that is still allowed is kept.
    SuggestFocalType(false);
    // The closing prompt is added only when some check found the settings inconsistent.
    if (!m_consistent) m_message += "Please change Settings and click OK";
}

CStitchSettingsDlg::~CStitchSettingsDlg() = default;

int CStitchSettingsDlg::CheckAgainstImages(bool withTexts)
{
    // No record counts as fitting (1). A result of 0 drops the record but leaves Use as it is; a
    // negative result also clears Use.
    const int result = m_camInfo ? CheckCamInfoAgainstSet(m_camInfo.get(), m_summary, m_useExif != 0) : 1;
    if (result > 0) return result;
    m_camInfoName.clear();
    m_camInfo.reset();
    m_camInfoFocal = 0.0f;
    if (result < 0) m_useCamInfo = 0;
    // Only the constructor asks for text; the handlers pass false and just update the controls.
    if (withTexts) {
        m_message += result < 0 ? "cannot use any camInfo file with image exif.\n"
                                : "camInfo info is incompatible with image exif.\n";
        m_consistent = 0;
    }
    return result;
}

void CStitchSettingsDlg::SuggestFocalType(bool forced)
{
    // m_suggestion.enabled gets one flag for each of types 0 to 2, which UpdateCamInfoControls
    // uses to enable the radios.
    const int suggestion = ChooseFocalSource(m_camInfo.get(), m_summary, &m_suggestion, m_useExif != 0);
    // A current type 3 gives way too: the user cannot pick "From Exif info"
    // by hand, so a set that lost its Exif leaves it.
    const bool currentAllowed = m_focalType >= 0 && m_focalType <= 2 && m_suggestion.enabled[m_focalType];
    // A suggestion of 3 always wins. Otherwise, unless forced, an allowed current type stays:
    // current 0 with suggestion 1 stays 0, while current 2 with enabled[2] zero takes the
    // suggestion.
    if (forced || suggestion == 3 || !currentAllowed) m_focalType = suggestion;
}

int CStitchSettingsDlg::GetFocalType() const
{
    // Type 3 with a file focal length of 24 gives 4; type 3 without one gives 3.
    return m_focalType == 3 && m_camInfoFocal > 0.0f ? 4 : m_focalType;
}

bool CStitchSettingsDlg::ApplyFocal(StitchSettings* stitch) const
{
    if (!stitch) return false;
    bool changed = false;
    const int type = GetFocalType();
    if (type != stitch->focalType) {
        stitch->focalType = type;
        changed = true;
    }
    // The focal length is always written, but a change in it counts only for the types that use
    // it, 2 and 4.
    if ((type == 2 || type == 4) && stitch->focalLength != m_focalLength) changed = true;
    stitch->focalLength = m_focalLength;
    const uint8_t runtime = m_runtimeCorrection ? 1 : 0;
    if (stitch->runtimeDistortion != runtime) changed = true;
    stitch->runtimeDistortion = runtime;
    // True when the focal type, a used focal length or the runtime flag changed; blend settings
    // are never part of this.
    return changed;
}

void CStitchSettingsDlg::ApplyBlend(BlendSettings* blend) const
{
    if (!blend) return;
    blend->blendWidth = m_blendWidth;
    blend->autoBalance = m_autoBalance ? 1 : 0;
}

bool CStitchSettingsDlg::FillDistortionRecord(DistortionRecord* record) const
{
    // False when there is no record or no output record.
    return m_camInfo && record && m_camInfo->GetCorrectionParams(record);
}

void CStitchSettingsDlg::DropCamInfo()
{
    // With no file named there is nothing to drop, and the focal type is left alone.
    if (m_camInfoName.empty()) return;
    m_camInfoName.clear();
    m_camInfo.reset();
    m_camInfoFocal = 0.0f;
    // Forced, because the allowed types may change once the record is gone.
    SuggestFocalType(true);
}

BOOL CStitchSettingsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(kExifText, m_summary ? ExifSummaryText(m_summary).c_str() : "");
    if (CWnd* text = GetDlgItem(kExifText)) text->ShowWindow(SW_SHOW);
    UpdateCamInfoControls(m_useCamInfo != 0);
    // The uncheck flag is m_consistent, so when the constructor found the settings inconsistent, a
    // ticked runtime box stays ticked and enabled and no warning shows.
    UpdateRuntimeCheck(m_consistent != 0, true);
    return TRUE;
}

void CStitchSettingsDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, kUseExif, m_useExif);
    DDX_Check(dx, kUseCamInfo, m_useCamInfo);
    DDX_Check(dx, kRuntimeCorrection, m_runtimeCorrection);
    DDX_Text(dx, kFocalEdit, m_focalLength);
    // A failed range check makes UpdateData return false, and each handler that calls it stops
    // there.
    DDV_MinMaxFloat(dx, m_focalLength, kMinFocal, kMaxFocal);
    DDX_Radio(dx, kAuto, m_stitchMode);
    DDX_Check(dx, kAutoBalance, m_autoBalance);
    DDX_Text(dx, kBlendWidth, m_blendWidth);
    DDV_MinMaxInt(dx, m_blendWidth, kMinBlendWidth, kMaxBlendWidth);
    DDX_Radio(dx, kElastic, m_blendMode);
}

void CStitchSettingsDlg::EnableItem(UINT id, bool on)
{
    if (CWnd* item = GetDlgItem(id)) item->EnableWindow(on ? TRUE : FALSE);
}

void CStitchSettingsDlg::UpdateCamInfoControls(bool use)
{
    EnableItem(kSelect, use);
    if (CWnd* name = GetDlgItem(kCamInfoName)) {
        // The name shows only while Use is on and a file is loaded.
        const bool show = use && !m_camInfoName.empty();
        name->SetWindowText(show ? m_camInfoName.c_str() : "");
        name->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
    CheckFocalRadio();
    EnableItem(kKnown, m_suggestion.enabled[2] != 0);
    EnableItem(kSameUnknown, m_suggestion.enabled[0] != 0);
    EnableItem(kDifferentUnknown, m_suggestion.enabled[1] != 0);
    EnableItem(kFromExif, m_focalType == 3);
    // While a file is in use, the edit shows the file's focal length rather than the dialog's own;
    // with 24 from the file and 35 of its own, it reads " 24.0".
    const float shown = use && !m_camInfoName.empty() && m_camInfoFocal != 0.0f ? m_camInfoFocal : m_focalLength;
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f", static_cast<double>(shown));
    SetDlgItemText(kFocalEdit, text);
    // From Exif takes the length from the images, so the edit is disabled.
    EnableItem(kFocalEdit, m_focalType != 3);
    EnableItem(kBlendWidth, IsDlgButtonChecked(kFixed) != 0);
}

bool CStitchSettingsDlg::UpdateRuntimeCheck(bool uncheck, bool warn)
{
    // Before the window exists, the member stands in for the box.
    const bool checked = m_hWnd ? IsDlgButtonChecked(kRuntimeCorrection) != 0 : m_runtimeCorrection != 0;
    // Different unknown and Known both conflict with runtime correction.
    const bool conflictingType = m_focalType == 1 || m_focalType == 2;
    // An unticked box is enabled only when neither a camera-info file nor a conflicting type is in
    // use; true means no conflict.
    if (!checked) {
        EnableItem(kRuntimeCorrection, !m_useCamInfo && !conflictingType);
        return true;
    }
    if (!m_useCamInfo) {
        if (!conflictingType) {
            EnableItem(kRuntimeCorrection, true);
            return true;
        }
        // A ticked box that conflicts always returns false. With uncheck, the box and the member
        // are cleared and the box is disabled; without it, the box stays ticked and enabled.
        if (uncheck) {
            m_runtimeCorrection = 0;
            CheckDlgButton(kRuntimeCorrection, 0);
            EnableItem(kRuntimeCorrection, false);
            if (warn)
                AfxMessageBox(m_focalType == 2 ? "Warning: Runtime distortion correction is unchecked\nsince Focal "
                                                 "Length is (x) Known!"
                                               : "Warning: Runtime distortion correction is unchecked\nsince Focal "
                                                 "Length is (x) Different unknown!");
        } else {
            EnableItem(kRuntimeCorrection, true);
        }
        return false;
    }
    if (uncheck) {
        m_runtimeCorrection = 0;
        CheckDlgButton(kRuntimeCorrection, 0);
        EnableItem(kRuntimeCorrection, false);
        if (warn) AfxMessageBox("Warning: Runtime distortion correction is unchecked\nsince Use Cemera info file is checked!");
    } else {
        EnableItem(kRuntimeCorrection, true);
    }
    return false;
}

void CStitchSettingsDlg::OnUseExif()
{
    if (!UpdateData(TRUE)) return;
    if (!m_useExif) AfxMessageBox("Warning: Using Exif info is strongly recommended!");
    // The check may clear m_useCamInfo, so the box is rewritten from the member next.
    CheckAgainstImages(false);
    CheckDlgButton(kUseCamInfo, m_useCamInfo);
    SuggestFocalType(true);
    UpdateRuntimeCheck(true, false);
    UpdateCamInfoControls(m_useCamInfo != 0);
}

void CStitchSettingsDlg::OnUseCamInfo()
{
    // The edit may show the file's focal length; the dialog's own stays.
    const float focal = m_focalLength;
    // UpdateData also reads the edit, which may hold the file's focal length; the saved value is
    // put back after it.
    if (!UpdateData(TRUE)) return;
    m_focalLength = focal;
    if (!m_useCamInfo) {
        DropCamInfo();
        UpdateCamInfoControls(false);
    } else {
        UpdateCamInfoControls(true);
    }
    UpdateRuntimeCheck(true, false);
}

void CStitchSettingsDlg::OnSelect()
{
    CSelectCamInfoDlg select(this);
    if (select.DoModal() != IDOK) return;
    const std::string name = select.GetSelectedName();
    // Picking the same file with the same focal length, or nothing both before and after, changes
    // nothing.
    if (!m_camInfoName.empty() && m_camInfoName == name && select.GetFocalLength() == m_camInfoFocal) return;
    if (m_camInfoName.empty() && name.empty()) return;
    m_camInfoName.clear();
    m_camInfo.reset();
    m_camInfoFocal = 0.0f;
    // An empty name means the pick failed to load, so no record is taken and Use is cleared.
    CamInfo* record = name.empty() ? nullptr : select.TakeCamInfo();
    if (record) {
        m_camInfo.reset(record);
        m_camInfoName = name;
        m_camInfoFocal = m_camInfo->GetFocalLength();
        m_useCamInfo = 1;
    } else {
        m_useCamInfo = 0;
    }
    CheckDlgButton(kUseCamInfo, m_useCamInfo);
    CheckAgainstImages(false);
    // Set again because CheckAgainstImages may have cleared Use for a file that does not fit the
    // images.
    CheckDlgButton(kUseCamInfo, m_useCamInfo);
    SuggestFocalType(true);
    UpdateRuntimeCheck(true, false);
    UpdateCamInfoControls(m_useCamInfo != 0);
}

void CStitchSettingsDlg::CheckFocalRadio()
{
    // The focal radios each start their own group, so exactly one is checked here by hand rather
    // than by DDX.
    for (UINT id : {kKnown, kSameUnknown, kDifferentUnknown, kFromExif}) CheckDlgButton(id, 0);
    CheckDlgButton(FocalRadio(m_focalType), 1);
}

void CStitchSettingsDlg::OnKnown()
{
    m_focalType = 2;
    CheckFocalRadio();
    // Only Known uses the typed length, so only it enables the edit.
    EnableItem(kFocalEdit, true);
    UpdateRuntimeCheck(true, false);
}

void CStitchSettingsDlg::OnSameUnknown()
{
    m_focalType = 0;
    CheckFocalRadio();
    EnableItem(kFocalEdit, false);
    UpdateRuntimeCheck(true, false);
}

void CStitchSettingsDlg::OnDifferentUnknown()
{
    m_focalType = 1;
    CheckFocalRadio();
    EnableItem(kFocalEdit, false);
    UpdateRuntimeCheck(true, false);
}

void CStitchSettingsDlg::OnFromExif()
{
    // The type stays as it is: this radio is enabled only while the type is already 3, so the
    // click just restores the radios.
    CheckFocalRadio();
    UpdateRuntimeCheck(true, false);
}

void CStitchSettingsDlg::OnRuntimeCorrection()
{
    if (!UpdateData(TRUE)) return;
    // Only a warning; the new value is already in m_runtimeCorrection.
    if (m_runtimeCorrection)
        AfxMessageBox("Warning: Runtime Distortion Correction should be turned on only if\nthe images have "
                      "distortion. The better alternative is to use\na Camera Info that contains distortion "
                      "correction info!");
}

void CStitchSettingsDlg::OnFixed() { EnableItem(kBlendWidth, true); }

void CStitchSettingsDlg::OnElastic() { EnableItem(kBlendWidth, false); }

void CStitchSettingsDlg::OnFocalKillFocus()
{
    // Only the focal length is read here: the range is checked on OK, so
    // that leaving a half-typed value does not raise the range message.
    char text[64] = {};
    GetDlgItemText(kFocalEdit, text, sizeof text);
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The value is kept only when something was parsed: "28mm" gives 28, while "abc" keeps the old
    // length.
    if (end != text) m_focalLength = value;
}

void CStitchSettingsDlg::OnHelp()
{
    ShowHelpTopic("Trelmond.htm#Stitch_settings");
}

const win::MessageMap* CStitchSettingsDlg::GetMessageMap() const
{
    static const win::MessageMap map(
        CDialog::GetMessageMap(),
        {
            win::on::Control(BN_CLICKED, kUseExif, &CStitchSettingsDlg::OnUseExif),
            win::on::Control(BN_CLICKED, kUseCamInfo, &CStitchSettingsDlg::OnUseCamInfo),
            win::on::Control(BN_CLICKED, kSelect, &CStitchSettingsDlg::OnSelect),
            win::on::Control(BN_CLICKED, kKnown, &CStitchSettingsDlg::OnKnown),
            win::on::Control(BN_CLICKED, kSameUnknown, &CStitchSettingsDlg::OnSameUnknown),
            win::on::Control(BN_CLICKED, kDifferentUnknown, &CStitchSettingsDlg::OnDifferentUnknown),
            win::on::Control(BN_CLICKED, kFromExif, &CStitchSettingsDlg::OnFromExif),
            win::on::Control(BN_CLICKED, kRuntimeCorrection, &CStitchSettingsDlg::OnRuntimeCorrection),
            win::on::Control(BN_CLICKED, kFixed, &CStitchSettingsDlg::OnFixed),
            win::on::Control(BN_CLICKED, kElastic, &CStitchSettingsDlg::OnElastic),
            win::on::Control(EN_KILLFOCUS, kFocalEdit, &CStitchSettingsDlg::OnFocalKillFocus),
            win::on::Control(BN_CLICKED, kHelp, &CStitchSettingsDlg::OnHelp),
        });
    return &map;
}

void AddStitchSettingsDialog(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    using D = CStitchSettingsDlg;
    win::DialogTemplate dialog;
    dialog.id = D::kTemplateId;
    dialog.caption = "Stitch Settings";
    dialog.size = SIZE{440, 420};
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Auto and Elastic begin the groups that DDX_Radio reads as indices; Known, From Exif and the
    // focal edit each begin a group of their own.
    dialog.controls = {
        ControlTemplate(0, ControlKind::GroupBox, RECT{8, 4, 432, 84}, "Pellicot images Exif info"),
        ControlTemplate(D::kUseExif, ControlKind::CheckBox, RECT{16, 22, 70, 40}, "Use ", WS_GROUP),
        ControlTemplate(D::kExifText, ControlKind::Static, RECT{76, 22, 424, 78}, ""),
        ControlTemplate(0, ControlKind::GroupBox, RECT{8, 88, 432, 140}, "Camera info file"),
        ControlTemplate(D::kUseCamInfo, ControlKind::CheckBox, RECT{16, 106, 70, 124}, "Use", WS_GROUP),
        ControlTemplate(D::kSelect, ControlKind::PushButton, RECT{76, 104, 160, 128}, "Select ..."),
        ControlTemplate(D::kCamInfoName, ControlKind::Static, RECT{168, 108, 424, 126}, "none"),
        ControlTemplate(D::kRuntimeCorrection, ControlKind::CheckBox, RECT{16, 146, 300, 164},
                        "Runtime distortion correction", WS_GROUP),
        ControlTemplate(0, ControlKind::GroupBox, RECT{8, 170, 432, 250}, "Focal length"),
        ControlTemplate(D::kFromExif, ControlKind::RadioButton, RECT{16, 188, 200, 206}, "From Exif info", WS_GROUP),
        ControlTemplate(D::kKnown, ControlKind::RadioButton, RECT{16, 210, 90, 228}, "Known", WS_GROUP),
        ControlTemplate(D::kSameUnknown, ControlKind::RadioButton, RECT{200, 210, 320, 228}, "Same unknown"),
        ControlTemplate(D::kDifferentUnknown, ControlKind::RadioButton, RECT{200, 228, 340, 246},
                        "Different unknown"),
        ControlTemplate(D::kFocalEdit, ControlKind::Edit, RECT{96, 208, 150, 228}, "", WS_GROUP),
        ControlTemplate(0, ControlKind::Static, RECT{154, 210, 180, 228}, "mm"),
        ControlTemplate(0, ControlKind::GroupBox, RECT{8, 254, 432, 290}, "Stitch mode"),
        ControlTemplate(D::kAuto, ControlKind::RadioButton, RECT{16, 268, 100, 286}, "Auto", WS_GROUP),
        ControlTemplate(D::kManual, ControlKind::RadioButton, RECT{110, 268, 200, 286}, "Manual"),
        ControlTemplate(0, ControlKind::GroupBox, RECT{8, 294, 432, 376}, "Blend options"),
        ControlTemplate(D::kAutoBalance, ControlKind::CheckBox, RECT{16, 310, 220, 328}, "Auto-balance intensity",
                        WS_GROUP),
        ControlTemplate(D::kElastic, ControlKind::RadioButton, RECT{16, 332, 100, 350}, "Elastic", WS_GROUP),
        ControlTemplate(D::kFixed, ControlKind::RadioButton, RECT{110, 332, 200, 350}, "Fixed"),
        ControlTemplate(0, ControlKind::Static, RECT{210, 334, 290, 352}, "Blend width"),
        ControlTemplate(D::kBlendWidth, ControlKind::Edit, RECT{292, 332, 340, 352}, "", WS_GROUP),
        ControlTemplate(0, ControlKind::Static, RECT{344, 334, 360, 352}, "%"),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{200, 384, 270, 410}, "OK", WS_GROUP),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{276, 384, 346, 410}, "Cancel"),
        ControlTemplate(D::kHelp, ControlKind::PushButton, RECT{352, 384, 382, 410}, "?"),
    };
    module.AddDialog(std::move(dialog));
}
