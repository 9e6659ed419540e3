/*
 * Lists camera-info files and loads the one picked into a CamInfo record that the dialog owns.
 * FillList fills the list either with the legacy text files beside the program or with the user's
 * .camInfo files plus the share library's .camInfo_ files, depending on the legacy check. Each
 * selection reloads the record through LoadFile and shows the description it returns. The
 * ignore-focal check is cleared on every selection and on every switch of the legacy check, and is
 * enabled only for a non-legacy record with calMethod 1. After the dialog ends, the caller reads
 * the name, focal length or correction parameters, or takes the record with TakeCamInfo.
 */
#include "app/dialogs/select_cam_info_dlg.h"

#include "app/camera/cam_info_file.h"
#include "app/camera/share_library.h"
#include "app/dialogs/html_help.h"
#include "app/camera/program_folder.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/resources.h"
#include "platform/win/services/shell.h"
#include "platform/win/frames/win_app.h"

#include <cstdlib>

namespace {

// Adds the plain files of `pattern` to the list.
void AddFiles(CListBox& list, const std::string& pattern)
{
    // Only cFileName, the bare name without its folder, is added; OnSelChange passes that same
    // name to LoadFile.
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(pattern.c_str(), &data);
    // A pattern with no match, or a missing folder, adds nothing.
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // Folders whose names match the pattern are skipped.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) list.AddString(data.cFileName);
    } while (FindNextFile(find, &data));
    FindClose(find);
}

// Where shared camera files are to be sent: a deployment setting.
std::string ShareAddress()
{
    // An environment setting gives the address when it is set and not empty; otherwise the message
    // uses the fixed wording.
    const char* address = std::getenv("FENDRAKE_CAMINFO_SHARE");
    return address && *address ? address : "the address on the Fendrake web site";
}

}  // namespace

CSelectCamInfoDlg::CSelectCamInfoDlg(CWnd* parent) : CDialog(kTemplateId, parent) {}

BOOL CSelectCamInfoDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The box starts disabled; only a qualifying selection in OnSelChange enables it.
    if (CWnd* ignore = GetDlgItem(kIgnoreFocalCheck)) ignore->EnableWindow(FALSE);
    FillList();
    return TRUE;
}

void CSelectCamInfoDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, kLegacyCheck, m_legacy);
    DDX_Check(dx, kIgnoreFocalCheck, m_ignoreFocal);
}

void CSelectCamInfoDlg::FillList()
{
    auto* list = dynamic_cast<CListBox*>(GetDlgItem(kList));
    if (!list) return;
    list->ResetContent();
    // Both non-legacy searches add to one list, so files from the user's folder and from the share
    // library stand side by side, the latter ending in ".camInfo_".
    if (m_legacy) {
        AddFiles(*list, ProgramFolder() + "\\CameraInfo\\*.txt");
    } else {
        AddFiles(*list, CamInfoFolder() + "\\*.camInfo");
        AddFiles(*list, CamInfoShareLibFolder() + "\\*.camInfo_");
    }
    // With no file found, the description points to the help instead of asking for a choice.
    SetDlgItemText(kDescription, list->GetCount() > 0
                                     ? "Please Select from Camera Info list."
                                     : "Find no Camera Info file.\nSee Help | Calibrate Camera for more info");
}

void CSelectCamInfoDlg::ClearIgnoreFocal()
{
    m_ignoreFocal = 0;
    CheckDlgButton(kIgnoreFocalCheck, 0);
    if (CWnd* ignore = GetDlgItem(kIgnoreFocalCheck)) ignore->EnableWindow(FALSE);
}

void CSelectCamInfoDlg::OnSelChange()
{
    // Cleared first, so an ignore chosen for one file never carries over to the next.
    ClearIgnoreFocal();
    auto* list = dynamic_cast<CListBox*>(GetDlgItem(kList));
    const int index = list ? list->GetCurSel() : -1;
    if (index < 0) return;
    std::string name;
    list->GetText(index, name);
    // One record is made on the first selection and reused for every later one.
    if (!m_record) m_record = std::make_unique<CamInfo>();
    std::string description;
    // A failed load empties the selected name, so GetSelectedName is empty and the focal and
    // correction getters give 0 and false.
    m_loaded = m_record->LoadFile(name.c_str(), &description);
    if (!m_loaded) {
        m_selectedName.clear();
        SetDlgItemText(kDescription, "");
        return;
    }
    m_selectedName = name;
    SetDlgItemText(kDescription, description.c_str());
    // Only a record from the calibration tool has a focal length worth
    // re-calibrating; legacy files never qualify.
    if (!m_legacy && m_record->calMethod == 1)
        if (CWnd* ignore = GetDlgItem(kIgnoreFocalCheck)) ignore->EnableWindow(TRUE);
}

void CSelectCamInfoDlg::OnLegacyClicked()
{
    // Read straight from the box rather than through UpdateData, so only this flag changes.
    m_legacy = IsDlgButtonChecked(kLegacyCheck) ? 1 : 0;
    if (m_legacy)
        AfxMessageBox("Legacy Camera Info should only be used by old stitching projects.\nYou should create your own "
                      "camera info file via Edit | Calibrate Camera.\nSee Help | Calibrate Camera for more info.",
                      MB_OK);
    // The list is rebuilt, which drops the selection, and the ignore box goes back to unchecked
    // and disabled.
    FillList();
    ClearIgnoreFocal();
}

void CSelectCamInfoDlg::OnIgnoreFocalClicked()
{
    m_ignoreFocal = IsDlgButtonChecked(kIgnoreFocalCheck) ? 1 : 0;
    if (m_ignoreFocal)
        AfxMessageBox("Stitching will not use calibrated focol length info.\nCheck this if you think such info is "
                      "inaccurate and\nyou want to update from the current stitching.\nSee Help | Calibrate Camera "
                      "for more info.",
                      MB_OK);
}

void CSelectCamInfoDlg::OnUpdateFromWeb() { CamInfoLib::UpdateAppDirLib(true); }

void CSelectCamInfoDlg::OnShareMine()
{
    // The folder opens in the desktop's file browser (recorded when headless).
    const std::string folder = CamInfoFolder();
    // The "open" verb on a folder path shows that folder.
    ShellExecute(m_hWnd, "open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const std::string text = "Please e-mail the Camera Info files shown in the opened window to\n" + ShareAddress() +
                             "\nso that other users of the same camera can use them.";
    AfxMessageBox(text.c_str(), MB_OK);
}

void CSelectCamInfoDlg::OnHelp()
{
    ShowHelpTopic("MakeCamInfoFile.htm");
}

float CSelectCamInfoDlg::GetFocalLength() const
{
    // Unloaded, missing and ignored all give 0; IsFocalIgnored tells the last case apart.
    if (!m_loaded || !m_record || m_ignoreFocal) return 0.0f;
    return m_record->GetFocalLength();
}

bool CSelectCamInfoDlg::GetCorrectionParams(DistortionRecord* out) const
{
    // A null out returns false without asking the record.
    return m_loaded && m_record && out && m_record->GetCorrectionParams(out);
}

CamInfo* CSelectCamInfoDlg::TakeCamInfo()
{
    if (!m_loaded || !m_record) return nullptr;
    // The focal length is cleared in the record itself before the hand-over, so its new owner sees
    // none.
    if (m_ignoreFocal) {
        m_record->focalLength = 0.0f;
        m_record->hasFocalLength = 0;
    }
    // After this the dialog holds no record: a second call returns null and GetFocalLength returns
    // 0.
    m_loaded = false;
    return m_record.release();
}

const win::MessageMap* CSelectCamInfoDlg::GetMessageMap() const
{
    static const win::MessageMap map(
        CDialog::GetMessageMap(),
        {
            win::on::Control(LBN_SELCHANGE, kList, &CSelectCamInfoDlg::OnSelChange),
            win::on::Control(BN_CLICKED, kLegacyCheck, &CSelectCamInfoDlg::OnLegacyClicked),
            win::on::Control(BN_CLICKED, kIgnoreFocalCheck, &CSelectCamInfoDlg::OnIgnoreFocalClicked),
            win::on::Control(BN_CLICKED, kUpdateFromWeb, &CSelectCamInfoDlg::OnUpdateFromWeb),
            win::on::Control(BN_CLICKED, kShareMine, &CSelectCamInfoDlg::OnShareMine),
            win::on::Control(BN_CLICKED, kHelp, &CSelectCamInfoDlg::OnHelp),
        });
    return &map;
}

void AddSelectCamInfoDialog(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate dialog;
    dialog.id = CSelectCamInfoDlg::kTemplateId;
    dialog.caption = "Select Camera Info";
    dialog.size = SIZE{520, 330};
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The list and the description share the upper part; the checks and buttons stand below.
    dialog.controls = {
        ControlTemplate(CSelectCamInfoDlg::kList, ControlKind::ListBox, RECT{10, 10, 230, 250}, "",
                        WS_GROUP | WS_VSCROLL),
        ControlTemplate(CSelectCamInfoDlg::kDescription, ControlKind::Static, RECT{240, 10, 510, 250}, ""),
        ControlTemplate(CSelectCamInfoDlg::kLegacyCheck, ControlKind::CheckBox, RECT{10, 258, 230, 276},
                        "Load legacy Camera Info", WS_GROUP),
        ControlTemplate(CSelectCamInfoDlg::kIgnoreFocalCheck, ControlKind::CheckBox, RECT{240, 258, 510, 276},
                        "Ignore Focal Length to re-calibrate", WS_GROUP),
        ControlTemplate(CSelectCamInfoDlg::kUpdateFromWeb, ControlKind::PushButton, RECT{10, 290, 178, 316},
                        "Update Share Lib from Web", WS_GROUP),
        ControlTemplate(CSelectCamInfoDlg::kShareMine, ControlKind::PushButton, RECT{182, 290, 350, 316},
                        "Share my Camera Info Files"),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{356, 290, 414, 316}, "OK"),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{418, 290, 476, 316}, "Cancel"),
        ControlTemplate(CSelectCamInfoDlg::kHelp, ControlKind::PushButton, RECT{480, 290, 510, 316}, "?"),
    };
    module.AddDialog(std::move(dialog));
}
