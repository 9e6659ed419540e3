/*
 * Builds the plain-text Exif report and runs the single modeless dialog that shows it.
 * g_exifDialog is the one shared pointer. ShowExifInfoForImage creates the dialog on demand and
 * sets the pointer, and ShowReport writes a fresh report into the static control. OnCancel,
 * PostNcDestroy and CloseExifInfoDialog each clear the pointer before or as the window goes away.
 * PostNcDestroy deletes the object, so nothing may use a saved dialog pointer after DestroyWindow.
 */
#include "app/views/exif_info_dlg.h"

#include "core/logger.h"
#include "platform/imgcore/exif_info.h"
#include "platform/win/window/resources.h"
#include "platform/win/frames/win_app.h"
#include "projectgraph/framegrp/image_frame.h"

#include <cstdio>
#include <cstring>

namespace {

// The one open dialog, or null; it is set only after Create succeeds.
CExifInfoDlg* g_exifDialog = nullptr;

// snprintf truncates output longer than the 64-byte buffer instead of overflowing it.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatInt(const char* format, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Below one second the exposure reads as a fraction, 1/n with n truncated;
// from one second on as seconds (a fraction would read 1/1 or 1/0).
std::string FormatExposure(float seconds)
{
    // Example: 2.5 s gives "2.5 sec"; 0.004 s gives reciprocal 250 and "1/250 sec"; 0.003 s gives
    // 333.33, truncated to "1/333 sec".
    if (seconds >= 1.0f) return Format("%.1f sec", seconds);
    const double reciprocal = 1.0 / static_cast<double>(seconds);
    // A tiny positive time gives a reciprocal beyond int range; the clamp keeps the cast defined,
    // so 1e-12 s reads "1/2147483647 sec".
    return FormatInt("1/%d sec", reciprocal < 2147483647.0 ? static_cast<int>(reciprocal) : 2147483647);
}

}  // namespace

std::string BuildExifReport(const ExifInfo* info, const char* path)
{
    const std::string full = path ? path : "";
    // "C:\pics\a.jpg" gives folder "C:\pics" and file "a.jpg"; with no separator the whole path is
    // the file and the folder is empty.
    const size_t cut = full.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : full.substr(0, cut);
    const std::string file = cut == std::string::npos ? full : full.substr(cut + 1);

    std::string text = "File name:\t  " + file + "\nLocation: " + folder;
    // A missing record or make ends the report after the file name and location lines.
    if (!info || !info->GetMake()) return text + "\nImage has no Exif info!";
    text += "\nWidth:\t     " + FormatInt("%d pixels", info->m_width);
    text += "\nHeight:\t     " + FormatInt("%d pixels", info->m_height);
    text += std::string("\nCamera maker:  ") + info->GetMake();
    // The model may be null even when a make exists.
    text += std::string("\nCamera model:  ") + (info->GetModel() ? info->GetModel() : "");
    text += "\neFocal length: " + Format("%.1f", info->m_focalLength);
    text += "\nF-stop:        " + Format("F%.1f", info->m_fNumber);
    // The exposure line appears only for a positive time, so FormatExposure never sees zero or a
    // negative value.
    if (info->m_exposureTime > 0.0f) text += "\nExposure time: " + FormatExposure(info->m_exposureTime);
    text += "\nISO speed:     " + FormatInt("%d", info->m_isoSpeed);
    text += "\nExposure bias: " + FormatInt("%d step", info->m_exposureBias);
    text += "\nWhite balance: ";
    // 0 reads Auto, 1 reads Yes, and any other value reads No.
    text += info->m_whiteBalance == 0 ? "Auto" : info->m_whiteBalance == 1 ? "Yes" : "No";
    return text;
}

void CExifInfoDlg::ShowReport(const ExifInfo* info, const char* path)
{
    // Without a window the call does nothing, and the report is not kept for later.
    if (m_hWnd) SetDlgItemText(kReportText, BuildExifReport(info, path).c_str());
}

std::string CExifInfoDlg::GetReport() const
{
    // The report is read back from the control's text, since the dialog stores no copy.
    if (!m_hWnd) return {};
    return GetDlgItemText(kReportText);
}

void CExifInfoDlg::OnCancel()
{
    // Clears the global pointer first; passing true stops CloseExifInfoDialog from destroying the
    // window a second time.
    CloseExifInfoDialog(true);
    DestroyWindow();
}

void CExifInfoDlg::PostNcDestroy()
{
    // Also when the main window takes the dialog down with it.
    if (g_exifDialog == this) g_exifDialog = nullptr;
    // The modeless dialog owns itself: it is deleted here, once its window is gone.
    delete this;
}

CExifInfoDlg* GetExifInfoDialog()
{
    return g_exifDialog;
}

void ShowExifInfoForImage(const ExifInfo* info, const char* path, bool create)
{
    if (!g_exifDialog) {
        if (!create) return;
        auto* dialog = new CExifInfoDlg();
        if (!dialog->Create(CExifInfoDlg::kTemplateId, AfxGetMainWnd())) {
            Logger::log("ERROR ShowExifInfoForImage: the Exif dialog cannot be created", 1);
            return;  // PostNcDestroy deleted it
        }
        // The pointer is stored only after creation succeeds.
        g_exifDialog = dialog;
    }
    g_exifDialog->ShowReport(info, path);
    g_exifDialog->ShowWindow(SW_SHOW);
}

void ShowExifInfoDialog(ImageFrame* frame, bool create)
{
    if (!frame) return;
    // Returns early so the frame's Exif record is not fetched when no dialog would show it.
    if (!g_exifDialog && !create) return;
    ShowExifInfoForImage(frame->getExifInfo(true), frame->GetName(), create);
}

void CloseExifInfoDialog(bool closingItself)
{
    CExifInfoDlg* dialog = g_exifDialog;
    // Cleared before DestroyWindow, so PostNcDestroy finds it already null.
    g_exifDialog = nullptr;
    if (!closingItself && dialog && dialog->GetSafeHwnd()) dialog->DestroyWindow();
}

void AddExifInfoDialog(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    // Builds the template in code: a static report control filling most of the client area, and a
    // Close button with IDCANCEL, which routes to OnCancel.
    win::DialogTemplate dialog;
    dialog.id = CExifInfoDlg::kTemplateId;
    dialog.caption = "Image Exif Info";
    dialog.size = SIZE{320, 260};
    dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog.controls = {
        ControlTemplate(CExifInfoDlg::kReportText, ControlKind::Static, RECT{10, 10, 310, 210}, ""),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{120, 220, 200, 244}, "Close"),
    };
    module.AddDialog(std::move(dialog));
}
