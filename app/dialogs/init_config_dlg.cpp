/*
 * Edits an AppConfig through a modal dialog. OnInitDialog copies the config into member values,
 * and DoDataExchange moves those values to and from the controls with range checks. OK validates
 * the input and writes back only the fields that changed, marking the config modified for each
 * one. "Set configuration from current settings" reloads the values from the SuperManager's live
 * state, and two helpers map between focal modes and a three-way index.
 */
#include "app/dialogs/init_config_dlg.h"

#include "app/manager/super_manager.h"
#include "app/camera/app_config.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/window/resources.h"

namespace {

// The same text shows an empty camera-info entry in the static control and, in ApplyToConfig, is
// turned back into a null file name.
constexpr const char* kNone = "None";

// Focal modes 3 and 4 (from Exif) have no index: the index stays as it was.
int FocalIndexOfMode(int mode, int current)
{
    // Maps mode 2 to index 0, mode 0 to 1 and mode 1 to 2.
    switch (mode) {
    case 2: return 0;
    case 0: return 1;
    case 1: return 2;
    default: return current;
    }
}

int FocalModeOfIndex(int index)
{
    // The inverse of FocalIndexOfMode; an index outside 0..2 gives mode 2. For example, index 1
    // gives mode 0, which maps back to index 1.
    static const int kModes[] = {2, 0, 1};
    return index >= 0 && index < 3 ? kModes[index] : 2;
}

}  // namespace

CInitConfigDlg::CInitConfigDlg(CWnd* parent) : CDialog(kTemplateId, parent) {}

BOOL CInitConfigDlg::OnInitDialog()
{
    // With no config, the members keep their defaults.
    if (m_config) {
        const char* file = m_config->GetCamInfoFile();
        m_camInfoFile = file ? file : kNone;
        m_focalIndex = FocalIndexOfMode(m_config->focalMode, m_focalIndex);
        m_focalLength = m_config->focalLength;
        m_autoBalance = m_config->autoBalance ? 1 : 0;
        m_blendWidth = m_config->blendWidth;
        m_blendMethod = m_config->blendMethod;
        m_screenSaverHint = m_config->screenSaverHint ? 1 : 0;
    }
    // The members are set first and the base call comes last, so any data exchange it performs
    // shows the config's values.
    return CDialog::OnInitDialog();
}

void CInitConfigDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // Each range check follows its exchange: the focal length must be 3 to 150 mm and the blend
    // width 2 to 50. A value out of range makes UpdateData(TRUE) fail.
    DDX_Text(dx, kCamInfoStatic, m_camInfoFile);
    DDX_Text(dx, kFocalEdit, m_focalLength);
    DDV_MinMaxFloat(dx, m_focalLength, 3.0f, 150.0f);
    DDX_Check(dx, kAutoBalanceCheck, m_autoBalance);
    DDX_Text(dx, kBlendWidthEdit, m_blendWidth);
    DDV_MinMaxInt(dx, m_blendWidth, 2, 50);
    DDX_Radio(dx, kElasticRadio, m_blendMethod);
    DDX_Check(dx, kScreenSaverCheck, m_screenSaverHint);
}

void CInitConfigDlg::OnEditKillFocus()
{
    // A refused value puts the focus back on its edit, which takes it from
    // the other edit: that second exchange would show the message again.
    if (m_exchanging) return;
    // The flag makes a nested kill-focus call return at once while an exchange is running.
    m_exchanging = true;
    UpdateData(TRUE);
    m_exchanging = false;
}

void CInitConfigDlg::OnFromCurrentSettings()
{
    SuperManager* manager = GetSuperManager();
    if (!manager) return;
    // The screen-saver tip has no live state: the box keeps what it shows.
    m_screenSaverHint = IsDlgButtonChecked(kScreenSaverCheck) ? 1 : 0;
    // A file name is shown only while the camera info flag is set; otherwise "None" is shown.
    const char* file = manager->GetCameraInfoFlag() ? manager->GetCamInfoFileName() : nullptr;
    m_camInfoFile = file ? file : kNone;
    const StitchSettings* stitch = manager->GetStitchSettings();
    // The stitch's focal length is used only when the index is 2 (mode 1); for any other index,
    // the manager's equivalent focal length replaces it.
    m_focalIndex = FocalIndexOfMode(stitch->focalType, m_focalIndex);
    m_focalLength = stitch->focalLength;
    if (m_focalIndex != 2) m_focalLength = manager->GetEquivalentFocalLength(true);
    const BlendSettings* blend = manager->GetBlendSettings();
    m_autoBalance = blend->autoBalance ? 1 : 0;
    m_blendWidth = blend->blendWidth;
    // Radio index 0 is Elastic and 1 is Fixed, in the order the template lists them.
    m_blendMethod = manager->IsElasticBlend() ? 0 : 1;
    // Pushes every member back into the controls at once.
    UpdateData(FALSE);
}

void CInitConfigDlg::OnOK()
{
    // A refused value keeps the dialog open and writes nothing to the config.
    if (!UpdateData(TRUE)) return;
    ApplyToConfig();
    EndDialog(IDOK);
}

void CInitConfigDlg::ApplyToConfig()
{
    if (!m_config) return;
    AppConfig& config = *m_config;
    // Each field is compared with the config before it is assigned, so SetModified is called only
    // for real changes.
    const uint8_t autoBalance = m_autoBalance ? 1 : 0;
    if (config.autoBalance != autoBalance) {
        config.autoBalance = autoBalance;
        config.SetModified();
    }
    // SetCamInfoFile's result decides whether the config is marked modified; "None" is passed as
    // null.
    if (config.SetCamInfoFile(m_camInfoFile == kNone ? nullptr : m_camInfoFile.c_str())) config.SetModified();
    // The focal length is compared exactly as a float, so any difference at all counts as a
    // change.
    if (config.focalLength != m_focalLength) {
        config.focalLength = m_focalLength;
        config.SetModified();
    }
    // The index is turned back into a focal mode before comparing, so modes 3 and 4 are replaced
    // only if the index was changed from what they left it at.
    const int mode = FocalModeOfIndex(m_focalIndex);
    if (config.focalMode != mode) {
        config.focalMode = mode;
        config.SetModified();
    }
    if (config.blendWidth != m_blendWidth) {
        config.blendWidth = m_blendWidth;
        config.SetModified();
    }
    if (config.blendMethod != m_blendMethod) {
        config.blendMethod = m_blendMethod;
        config.SetModified();
    }
    const uint8_t hint = m_screenSaverHint ? 1 : 0;
    if (config.screenSaverHint != hint) {
        config.screenSaverHint = hint;
        config.SetModified();
    }
}

const win::MessageMap* CInitConfigDlg::GetMessageMap() const
{
    // Both edits share one kill-focus handler, so leaving either one checks every field.
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(EN_KILLFOCUS, kFocalEdit, &CInitConfigDlg::OnEditKillFocus),
                                         win::on::Control(EN_KILLFOCUS, kBlendWidthEdit, &CInitConfigDlg::OnEditKillFocus),
                                         win::on::Control(BN_CLICKED, kFromCurrentButton, &CInitConfigDlg::OnFromCurrentSettings),
                                     });
    return &map;
}

void AddInitConfigDialogTemplate(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate dialog;
    dialog.id = CInitConfigDlg::kTemplateId;
    dialog.caption = "Initial Configuration";
    // Statics with id 0xFFFF are labels that the code never addresses.
    dialog.size = SIZE{360, 330};
    // The group frames come last: they are painted first, below the
    // controls they frame.
    dialog.controls = {
        ControlTemplate(CInitConfigDlg::kCamInfoStatic, ControlKind::Static, RECT{22, 28, 340, 46}, kNone),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{22, 84, 200, 100}, "Initial focal length if unknown"),
        ControlTemplate(CInitConfigDlg::kFocalEdit, ControlKind::Edit, RECT{206, 80, 270, 100}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{276, 84, 300, 100}, "mm"),
        ControlTemplate(CInitConfigDlg::kAutoBalanceCheck, ControlKind::CheckBox, RECT{22, 136, 220, 154},
                        "Auto-balance intensity", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{22, 162, 120, 178}, "Blend width"),
        ControlTemplate(CInitConfigDlg::kBlendWidthEdit, ControlKind::Edit, RECT{126, 158, 180, 178}, "", WS_GROUP),
        ControlTemplate(CInitConfigDlg::kElasticRadio, ControlKind::RadioButton, RECT{22, 184, 120, 202}, "Elastic",
                        WS_GROUP),
        ControlTemplate(CInitConfigDlg::kFixedRadio, ControlKind::RadioButton, RECT{130, 184, 230, 202}, "Fixed"),
        ControlTemplate(CInitConfigDlg::kScreenSaverCheck, ControlKind::CheckBox, RECT{22, 236, 220, 254},
                        "Screen saver tip", WS_GROUP),
        ControlTemplate(CInitConfigDlg::kFromCurrentButton, ControlKind::PushButton, RECT{10, 272, 250, 296},
                        "Set configuration from current settings", WS_GROUP),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{10, 300, 90, 324}, "OK", WS_GROUP),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{270, 300, 350, 324}, "Cancel"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{10, 8, 350, 56}, "Camera info file"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{10, 64, 350, 110}, "Stitch"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{10, 118, 350, 210}, "Blend"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{10, 218, 350, 260}, "Show tips"),
    };
    module.AddDialog(std::move(dialog));
}
