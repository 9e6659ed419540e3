/*
 * Collects the settings for writing a rectangular panorama as a QuickTime movie and hands the save
 * to a handler or to the owning view. SetSource derives the source's angles, a field of view and a
 * viewer size, which OnInitDialog then shows, so it comes before the dialog opens. DoDataExchange
 * moves the fields in both directions and rejects a field of view outside 10 to 120. Save and OK
 * both go through SaveMovie, which reads the fields, gives the file name a .mov extension if it
 * has none, and calls m_saveHandler or else the view.
 */
#include "app/panorama/quicktime_save_dlg.h"

#include "app/panorama/rect_map_view.h"
#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/window/resources.h"
#include "platform/win/services/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The same bounds serve SetSource's clamp and the exchange's range check.
constexpr int kMinFieldOfView = 10;
constexpr int kMaxFieldOfView = 120;

// To tens, halves up.
uint32_t RoundToTens(uint32_t v) { return (v + 5) / 10 * 10; }

}  // namespace

CQuickTimeSaveDlg::CQuickTimeSaveDlg(CWnd* parent) : CDialog(kTemplateId, parent) {}

void CQuickTimeSaveDlg::SetOwner(CRectMapView* view, bool trueSize)
{
    m_owner = view;
    m_trueSize = trueSize ? 1 : 0;
}

void CQuickTimeSaveDlg::SetSource(int width, int height, int equatorWidth)
{
    // Width is kept at 1 or more, so the divisions by it below and in ZoomRatioText are defined.
    m_sourceWidth = std::max(width, 1);
    m_sourceHeight = height;
    if (equatorWidth <= 0 || height <= 0) {
        // No equator, no angles: the movie cannot be laid out.
        Logger::log("ERROR CQuickTimeSaveDlg::SetSource: %d x %d on an equator of %d", 1, width, height, equatorWidth);
        m_widthDegrees = m_heightDegrees = 0.0f;
        return;
    }
    // For example, a 3000-column source on a 6000-column equator spans 180 degrees. A height of
    // 750 then spans 750 * 180 / 3000 = 45 degrees, capped at 180.
    m_widthDegrees = static_cast<float>(m_sourceWidth) * 360.0f / static_cast<float>(equatorWidth);
    m_heightDegrees = std::min(static_cast<float>(height) * m_widthDegrees / static_cast<float>(m_sourceWidth), 180.0f);
    // Below 90, adding 3 and flooring to fives moves a remainder of 2 or more up. For example, 45
    // stays 45, 46 gives 45 and 47 gives 50.
    int fov = m_heightDegrees >= 90.0f ? 90 : (static_cast<int>(m_heightDegrees) + 3) / 5 * 5;
    // A strip under 2 degrees high would give 0: the viewer needs 10..120.
    fov = std::clamp(fov, kMinFieldOfView, kMaxFieldOfView);
    m_fieldOfView = static_cast<uint32_t>(fov);
    // The viewer width is the number of source columns that the field of view covers. For example,
    // 45 * 3000 / 180 = 750, giving a viewer of 750 by 560, since 750 * 3 / 4 = 562 in integers
    // and rounds to 560.
    const double viewer = static_cast<double>(fov) * m_sourceWidth / m_widthDegrees;
    const uint32_t width0 = viewer >= 800.0 ? 800u : static_cast<uint32_t>(viewer);
    m_viewerWidth = width0 < 200 ? 200 : width0 >= 800 ? 800 : RoundToTens(width0);
    m_viewerHeight = RoundToTens(m_viewerWidth * 3 / 4);
}

void CQuickTimeSaveDlg::GetViewerSize(uint32_t* width, uint32_t* height) const
{
    if (width) *width = m_viewerWidth;
    if (height) *height = m_viewerHeight;
}

void CQuickTimeSaveDlg::GetCodecQuality(int32_t* codec, int32_t* quality) const
{
    if (codec) *codec = m_codec;
    if (quality) *quality = m_quality;
}

char* CQuickTimeSaveDlg::CopyFileName() const
{
    // The caller owns the copy and frees it with delete[].
    char* copy = new char[m_fileName.size() + 1];
    std::memcpy(copy, m_fileName.c_str(), m_fileName.size() + 1);
    return copy;
}

std::string CQuickTimeSaveDlg::ZoomRatioText() const
{
    const double fov = std::max<uint32_t>(m_fieldOfView, 1);
    // Viewer pixels per degree over source pixels per degree. For example, 750 / 45 over 3000 /
    // 360 is 2.0, shown as " 2.0".
    const double ratio = (m_viewerWidth / fov) / (std::max(m_sourceWidth, 1) / 360.0);
    char text[32];
    std::snprintf(text, sizeof text, "%4.1f", ratio);
    return text;
}

BOOL CQuickTimeSaveDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    auto* codec = static_cast<CComboBox*>(GetDlgItem(kCodecCombo));
    auto* quality = static_cast<CComboBox*>(GetDlgItem(kQualityCombo));
    for (const char* item : {"Jpeg", "Tiff", "Cine"}) codec->AddString(item);
    for (const char* item : {"Lossless", "Max", "High", "Normal", "Low"}) quality->AddString(item);
    // The selections are set after the lists are filled, since an index can be selected only once
    // its item exists. Codec 0 to 2 and quality 0 to 4 follow the list order.
    codec->SetCurSel(m_codec);
    quality->SetCurSel(m_quality);
    char text[64];
    // For example, this reads "3000 (180)".
    std::snprintf(text, sizeof text, "%d (%d)", m_sourceWidth, static_cast<int>(m_widthDegrees));
    SetDlgItemText(kSourceWidthText, text);
    std::snprintf(text, sizeof text, "%d (%d)", m_sourceHeight, static_cast<int>(m_heightDegrees));
    SetDlgItemText(kSourceHeightText, text);
    ShowZoomRatio();
    // View movie stays off until a save has been tried.
    GetDlgItem(kViewMovieButton)->EnableWindow(FALSE);
    GetDlgItem(kSaveButton)->EnableWindow(SourceKnown() ? TRUE : FALSE);
    return TRUE;
}

void CQuickTimeSaveDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kFileNameEdit, m_fileName);
    DDX_Text(dx, kViewerHeightEdit, m_viewerHeight);
    DDX_Text(dx, kViewerWidthEdit, m_viewerWidth);
    DDX_Text(dx, kFieldOfViewEdit, m_fieldOfView);
    // On the reading pass a field of view outside 10 to 120 makes UpdateData(TRUE) fail.
    DDV_MinMaxUInt(dx, m_fieldOfView, kMinFieldOfView, kMaxFieldOfView);
    DDX_CBIndex(dx, kCodecCombo, m_codec);
    DDX_CBIndex(dx, kQualityCombo, m_quality);
}

void CQuickTimeSaveDlg::ShowZoomRatio() { SetDlgItemText(kZoomRatioText, ZoomRatioText().c_str()); }

void CQuickTimeSaveDlg::OnRefresh()
{
    // A refused value takes the focus back, which would refresh again.
    if (m_exchanging) return;
    m_exchanging = true;
    // The ratio is shown again only when the fields were read without refusal.
    if (UpdateData(TRUE)) ShowZoomRatio();
    m_exchanging = false;
}

// OK does what its label promises: the movie is written with the settings
// shown, and the dialog closes once it is (a failed save said why and
// leaves the settings to be changed).
void CQuickTimeSaveDlg::OnOK()
{
    if (SaveMovie()) EndDialog(IDOK);
}

void CQuickTimeSaveDlg::OnBrowse()
{
    // FALSE makes this a save dialog, with "mov" as the default extension and a prompt before an
    // existing file is overwritten.
    CFileDialog dialog(FALSE, "mov", m_fileName.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "QuickTime File (*.mov)|*.mov||", this);
    dialog.m_ofn.lpstrTitle = "Select QuickTime File Name";
    if (dialog.DoModal() != IDOK) return;
    m_fileName = dialog.GetPathName();
    // The edit is updated too, since UpdateData(TRUE) in SaveMovie reads the name back from it.
    SetDlgItemText(kFileNameEdit, m_fileName.c_str());
}

bool CQuickTimeSaveDlg::SaveMovie()
{
    if (!SourceKnown()) return false;
    // This fails when a field is refused, leaving the dialog open.
    if (!UpdateData(TRUE)) return false;
    // A name typed without an extension is written as a movie, as the browse
    // dialog would have named it.
    const std::string movie = win::WithDefaultExtension(m_fileName, "mov");
    if (movie != m_fileName) {
        m_fileName = movie;
        // The edit gets the extended name for the same reason the browse result is shown.
        SetDlgItemText(kFileNameEdit, m_fileName.c_str());
    }
    ShowZoomRatio();
    bool saved = false;
    // A set handler comes before the view; with neither, the save counts as failed.
    if (m_saveHandler)
        saved = m_saveHandler(this, m_trueSize != 0);
    else if (m_owner)
        saved = m_owner->SaveQuickTimeMovie(this, m_trueSize != 0);
    // View movie is enabled after the first attempt.
    GetDlgItem(kViewMovieButton)->EnableWindow(TRUE);
    return saved;
}

void CQuickTimeSaveDlg::OnSave()
{
    // The result is not used, so Save leaves the dialog open either way.
    SaveMovie();
}

void CQuickTimeSaveDlg::OnViewMovie()
{
    // The file opens with whatever program the shell associates with it.
    ShellExecute(m_hWnd, "open", m_fileName.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

const win::MessageMap* CQuickTimeSaveDlg::GetMessageMap() const
{
    // Leaving the width or field-of-view edit refreshes the ratio; the height does not enter into
    // it.
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, kBrowseButton, &CQuickTimeSaveDlg::OnBrowse),
                                         win::on::Control(BN_CLICKED, kSaveButton, &CQuickTimeSaveDlg::OnSave),
                                         win::on::Control(BN_CLICKED, kViewMovieButton, &CQuickTimeSaveDlg::OnViewMovie),
                                         win::on::Control(EN_KILLFOCUS, kViewerWidthEdit, &CQuickTimeSaveDlg::OnRefresh),
                                         win::on::Control(EN_KILLFOCUS, kFieldOfViewEdit, &CQuickTimeSaveDlg::OnRefresh),
                                     });
    return &map;
}

void RegisterQuickTimeSaveDialog()
{
    using win::ControlKind;
    using win::ControlTemplate;
    using D = CQuickTimeSaveDlg;
    win::DialogTemplate dialog;
    dialog.id = D::kTemplateId;
    dialog.caption = "Save QuickTime File";
    dialog.size = SIZE{380, 250};
    // The labels share id 0xFFFF. WS_GROUP starts a new group at each input control and at the row
    // of buttons.
    dialog.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 14, 90, 30}, "File name"),
        ControlTemplate(D::kFileNameEdit, ControlKind::Edit, RECT{94, 10, 330, 30}, "", WS_GROUP),
        ControlTemplate(D::kBrowseButton, ControlKind::PushButton, RECT{336, 10, 370, 30}, "..."),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 44, 160, 60}, "Field of view (degree)"),
        ControlTemplate(D::kFieldOfViewEdit, ControlKind::Edit, RECT{164, 40, 220, 60}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 72, 160, 88}, "VIewer width"),
        ControlTemplate(D::kViewerWidthEdit, ControlKind::Edit, RECT{164, 68, 220, 88}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 100, 160, 116}, "Viewer height"),
        ControlTemplate(D::kViewerHeightEdit, ControlKind::Edit, RECT{164, 96, 220, 116}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{230, 44, 300, 60}, "Codec type"),
        ControlTemplate(D::kCodecCombo, ControlKind::ComboDropList, RECT{304, 40, 370, 120}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{230, 72, 300, 88}, "Quality"),
        ControlTemplate(D::kQualityCombo, ControlKind::ComboDropList, RECT{304, 68, 370, 160}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 130, 120, 146}, "Source width"),
        ControlTemplate(D::kSourceWidthText, ControlKind::Static, RECT{124, 130, 220, 146}, ""),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 152, 120, 168}, "Source height"),
        ControlTemplate(D::kSourceHeightText, ControlKind::Static, RECT{124, 152, 220, 168}, ""),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{230, 130, 300, 146}, "Zoom ratio"),
        ControlTemplate(D::kZoomRatioText, ControlKind::Static, RECT{304, 130, 370, 146}, ""),
        ControlTemplate(D::kSaveButton, ControlKind::PushButton, RECT{10, 210, 90, 236}, "Save", WS_GROUP),
        ControlTemplate(D::kViewMovieButton, ControlKind::PushButton, RECT{100, 210, 190, 236}, "View movie"),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{200, 210, 280, 236}, "OK"),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{290, 210, 370, 236}, "Cancel"),
    };
    // The template is added to the application's resources under kTemplateId.
    win::Resources::App().AddDialog(std::move(dialog));
}
