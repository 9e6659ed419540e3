/*
 * Lets the user pick the panorama file that an image came from, reads its panorama information,
 * and derives the image's angular width, vertical offset and whether it covers the full circle.
 * m_state controls OK: SetState records the state and, once the window exists, updates the status
 * text and enables OK only in kReady. OnCommand also refuses OK in any other state.
 * RunReconvertDialog builds the dialog with the image's size, runs it modally, and copies the
 * results out only when it ends with OK in kReady. RegisterReconvertDialog supplies the dialog
 * template and the strings that the dialog loads by id.
 */
#include "app/views/reconvert_dlg.h"

#include "core/logger.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/resources.h"
#include "platform/win/frames/win_app.h"
#include "worldmap/image_file.h"

#include <cmath>
#include <string>

namespace {

// Below this the panorama information cannot describe a panorama (a damaged
// file): nothing would be divided by it.
constexpr int kMinEquatorWidth = 4;

void ShowString(UINT id, UINT type = MB_OK, int* answer = nullptr)
{
    // The button the user pressed is stored only when the caller asked for it.
    const int result = AfxMessageBox(win::Resources::LoadString(id).c_str(), type);
    if (answer) *answer = result;
}

}  // namespace

BOOL CReconvertDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The state may have been set before the window existed, when SetState skipped the controls,
    // so it is applied to them again here.
    SetState(m_state);
    return TRUE;
}

void CReconvertDlg::SetState(int state)
{
    m_state = state;
    if (!GetSafeHwnd()) return;
    // Any other state leaves the text as it was.
    if (state == kMismatch) SetDlgItemText(static_cast<int>(kStateText), "This image do not match with selected panorama image.");
    else if (state == kReady) SetDlgItemText(static_cast<int>(kStateText), "You can click OK to start reconvert now.");
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(state == kReady);
}

BOOL CReconvertDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == kSelectButton && HIWORD(wParam) == BN_CLICKED) {
        SelectPanoramaFile();
        return TRUE;
    }
    // Refusing OK here keeps the dialog from closing with OK unless it is ready, whatever sent the
    // command.
    if (LOWORD(wParam) == IDOK && m_state != kReady) return TRUE;  // OK is not available yet
    return CDialog::OnCommand(wParam, lParam);
}

void CReconvertDlg::SelectPanoramaFile()
{
    CFileDialog dialog(TRUE, "jpg", nullptr, OFN_HIDEREADONLY,
                       "Panorama files (*.tif,*.jpg)|*.tif;*.jpg||", this);
    dialog.m_ofn.lpstrTitle = "Select parent panorama file";
    if (dialog.DoModal() != IDOK) return;
    UsePanoramaFile(dialog.GetPathName().c_str());
}

void CReconvertDlg::UsePanoramaFile(const char* path)
{
    int w = 0, h = 0, equatorWidth = 0, column = 0, row = 0, mapType = 0;
    // Answer 2 is success and 1 means the file has no panorama information. Anything else,
    // including -2 for a null path, means the file could not be opened.
    const int answer = path ? GetWMapInfo(path, w, h, equatorWidth, column, row, mapType) : -2;
    if (answer == 1) {
        SetState(kNothing);
        ShowString(kNoPanoramaInfo);
        return;
    }
    if (answer != 2) {
        SetState(kNothing);
        ShowString(kCannotOpen);
        return;
    }
    // For example, an equator width of 0 would divide by zero in the lines below.
    if (equatorWidth < kMinEquatorWidth || w < 1 || h < 1) {
        Logger::log("ERROR CReconvertDlg::UsePanoramaFile: %s holds an equator width of %d", 1, path, equatorWidth);
        SetState(kNothing);
        ShowString(kNoPanoramaInfo);
        return;
    }
    // For example, w 2000 and an equator width of 8000 give 2000 * 360 / 8000 = 90 degrees.
    const float angle = static_cast<float>(w) * 360.0f / static_cast<float>(equatorWidth);
    // The bracket stays in integers: the equator's row less the image's middle row.
    const int rowsAboveEquator = equatorWidth / 4 - (h / 2 + row);
    float offset = static_cast<float>(rowsAboveEquator) * 360.0f / static_cast<float>(equatorWidth);
    const int64_t imageWidth = m_imageWidth;
    const int64_t imageHeight = m_imageHeight;
    // The aspect ratios are compared by cross-multiplying in 64 bits, with no division. For
    // example, a 2000x1000 panorama and a 1000x500 image give 1000 * 1000 = 500 * 2000, which
    // match.
    if (static_cast<int64_t>(h) * imageWidth != imageHeight * static_cast<int64_t>(w)) {
        SetState(kMismatch);
        // Taller than half the circle: the image cannot be this panorama's.
        if (static_cast<float>(imageWidth) * 180.0f < static_cast<float>(imageHeight) * angle) {
            ShowString(kCroppedTooMuch);
            return;
        }
        int yes = IDNO;
        ShowString(kCroppedQuestion, MB_YESNO, &yes);
        // Declining leaves the state at kMismatch, so OK stays disabled.
        if (yes != IDYES) return;
    }
    // Tiny offsets snap to zero; for example, 0.005 becomes 0.
    if (std::fabs(offset) < 0.01f) offset = 0.0f;
    m_angularWidth = angle;
    m_offset = offset;
    // For example, an angle of 359.5 counts as the full circle even when w is below the equator
    // width.
    m_fullCircle = (w == equatorWidth || angle > 359.0f) ? 1 : 0;
    SetState(kReady);
}

bool RunReconvertDialog(int w, int h, float* angle, float* offset, bool* fullCircle)
{
    CReconvertDlg dialog(w, h, AfxGetMainWnd());
    // Cancel, or a dialog that is not ready, returns false and leaves every output untouched.
    if (dialog.DoModal() != IDOK || dialog.GetState() != CReconvertDlg::kReady) return false;
    if (angle) *angle = dialog.GetAngularWidth();
    if (offset) *offset = dialog.GetOffset();
    if (fullCircle) *fullCircle = dialog.GetFullCircle();
    return true;
}

void RegisterReconvertDialog()
{
    using win::ControlKind;
    using win::ControlTemplate;
    win::DialogTemplate dialog;
    dialog.id = CReconvertDlg::kTemplateId;
    dialog.caption = "Re-convert To Panorama Format";
    dialog.size = SIZE{340, 150};
    dialog.controls = {
        ControlTemplate(CReconvertDlg::kSelectButton, ControlKind::PushButton, RECT{10, 10, 330, 36},
                        "Select original panorama file...", WS_TABSTOP),
        ControlTemplate(CReconvertDlg::kStateText, ControlKind::Static, RECT{10, 50, 330, 90}, ""),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{80, 110, 160, 136}, "OK", WS_TABSTOP),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{180, 110, 260, 136}, "Cancel", WS_TABSTOP),
    };
    auto& resources = win::Resources::App();
    resources.AddDialog(std::move(dialog));
    resources.AddString(CReconvertDlg::kCroppedTooMuch,
                        "Cannot import panorama info: it seems that the current image has been cropped!");
    resources.AddString(CReconvertDlg::kCroppedQuestion,
                        "It seems that the current image has been cropped...\nDo you still want to import panorama info?");
    resources.AddString(CReconvertDlg::kNoPanoramaInfo, "Selected image file does not contain panorama info.");
    resources.AddString(CReconvertDlg::kCannotOpen, "Unable to open the file.");
}
