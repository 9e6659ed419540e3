/*
 * A modeless dialog that lays out and publishes a tour. It holds a TourProject read from the
 * configuration file in the work folder and mirrors the project's settings in its controls. Each
 * change is written back to the project when an edit loses focus, when Enter is pressed in an
 * edit, or when a button is clicked. Open picks the work folder and creates the window, which runs
 * OnInitDialog; Close destroys the window and deletes the object. A scaled page preview is painted
 * in the dialog, the page's true size is dragged at the bottom-right corner, and Publish fills the
 * shared PublishSettings that Preview later serves.
 */
#include "tour/tessiv/tour_maker_dlg.h"

#include "core/logger.h"
#include "core/safe_save.h"
#include "platform/httpserver/folder_server.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/dialogs/choose_dialogs.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/services/file_system.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "tour/tessiv/file_utils.h"
#include "tour/tessiv/publish.h"
#include "tour/tessiv/tessiv_resources.h"
#include "tour/tessiv/tour_colors.h"
#include "tour/tessiv/tour_project.h"
#include "tour/tessiv/tour_sound.h"
#include "tour/tessiv/vista.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The order matches m_edits: OnInitDialog subclasses m_edits[i] onto kEditIds[i].
constexpr UINT kEditIds[7] = {PTourMakerDlg::kTitle,     PTourMakerDlg::kSpinSpeed, PTourMakerDlg::kPageWidth,
                              PTourMakerDlg::kPageHeight, PTourMakerDlg::kFieldOfView, PTourMakerDlg::kFolder,
                              PTourMakerDlg::kPageName};
// The index is the colour's slot in m_colors and m_colorButtons: 0 title, 1 control bar, 2 page
// background, as ApplyColor uses them.
constexpr UINT kColorIds[3] = {PTourMakerDlg::kTitleColor, PTourMakerDlg::kBarColor, PTourMakerDlg::kPageColor};
constexpr int kBandHeight = 20;       // control bar and title bands of the preview
// Fill of the preview's viewer box when the first vista has no thumbnail to show.
constexpr COLORREF kNoVistaViewer = 0x808000;

// `prefix` and a file name on one line of `box`'s width, in the font the
// box draws with: the whole name after `whole`, else as much of its end as
// fits after "~". A text wider than its box would wrap below the box's
// bottom and show only the tops of its letters.
std::string FittedName(CWnd* box, const std::string& prefix, const std::string& whole, const std::string& name)
{
    if (!box) return prefix + whole + name;
    RECT client{};
    box->GetClientRect(&client);
    CClientDC dc(box);
    const auto fits = [&](const std::string& text) { return dc.GetTextExtent(text).cx <= client.right - client.left; };
    if (fits(prefix + whole + name)) return prefix + whole + name;
    for (size_t cut = 1; cut < name.size(); ++cut) {
        const std::string text = prefix + "~" + name.substr(cut);
        if (fits(text)) return text;
    }
    return prefix + "~";
}

}  // namespace

// ---- Edit_Enter and CColorButton ----------------------------------------------------------------

void Edit_Enter::OnKeyDown(UINT ch, UINT repeat, UINT flags)
{
    // 13 is Enter. It goes to the owner's handler, and the edit's own key handling is skipped.
    if (ch == 13 && m_owner) {
        m_owner->OnEditEnter(GetDlgCtrlID(), WM_KEYDOWN, 13);
        return;
    }
    CEdit::OnKeyDown(ch, repeat, flags);
}

void CColorButton::SetColor(COLORREF color)
{
    m_color = color;
    // Before the button is subclassed it has no window; the colour is kept and shows at the first
    // draw.
    if (m_hWnd) Invalidate();
}

void CColorButton::DrawItem(LPDRAWITEMSTRUCT dis)
{
    if (!dis || !dis->hDC) return;
    CDC& dc = *dis->hDC;
    const RECT r = dis->rcItem;
    const bool pressed = (dis->itemState & ODS_SELECTED) != 0;
    const bool disabled = (dis->itemState & ODS_DISABLED) != 0;
    // The frame: light on the top-left, dark on the bottom-right (swapped
    // while pressed).
    const COLORREF light = pressed ? 0x404040 : 0xFFFFFF, dark = pressed ? 0xFFFFFF : 0x404040;
    dc.FillSolidRect(r.left, r.top, r.right - r.left, 1, light);
    dc.FillSolidRect(r.left, r.top, 1, r.bottom - r.top, light);
    dc.FillSolidRect(r.left, r.bottom - 1, r.right - r.left, 1, dark);
    dc.FillSolidRect(r.right - 1, r.top, 1, r.bottom - r.top, dark);
    // A disabled button shows the system face colour in place of its own colour.
    const COLORREF face = disabled ? GetSysColor(COLOR_BTNFACE) : m_color;
    dc.FillSolidRect(r.left + 2, r.top + 2, r.right - r.left - 4, r.bottom - r.top - 4, face);
    const std::string caption = GetWindowText();
    // An empty caption, or one that starts with '.', draws only the colour. Text takes
    // ContrastColor of the face so that it stays readable on any colour.
    if (!caption.empty() && caption[0] != '.') {
        RECT text = r;
        const COLORREF old = dc.SetTextColor(ContrastColor(face));
        const int oldMode = dc.SetBkMode(TRANSPARENT);
        dc.DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        dc.SetBkMode(oldMode);
        dc.SetTextColor(old);
    }
    // The keyboard's place, dots inside the frame that show on any colour
    // the button holds.
    if (dis->itemState & ODS_FOCUS) DrawTessivFocus(dc, RECT{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4}, face);
}

// ---- The dialog ---------------------------------------------------------------------------------

PTourMakerDlg::PTourMakerDlg() : CDialog(kTemplateId, nullptr) {}

PTourMakerDlg::~PTourMakerDlg()
{
    // A sound still playing from the Play button is stopped together with the dialog.
    if (m_playing) StopSound();
}

// m_workDir, set here, is where OnInitDialog reads the configuration during Create, so it must be
// set first. Returns true when the dialog ends up visible; ShowWindow reports the previous
// visibility, hence the second test.
bool PTourMakerDlg::Open(const char* programDir, CWnd* parent, UINT notifyMessage)
{
    m_parentWnd = parent;
    m_notifyMessage = notifyMessage;
    m_programDir = programDir ? programDir : "";
    m_workDir = m_programDir;
    if (!LogBase::canWriteFile(m_programDir.c_str())) {
        // The shared data folder, with the program's configuration copied
        // there once; any failure keeps the program folder.
        std::string quorvane, stitcher;
        // Both folders must be obtained. The copy is only tried when the file is missing, and
        // CopyFile with TRUE never overwrites.
        bool ok = LogBase::GetCommonAppDataDir("\\Quorvane", quorvane) &&
                  LogBase::GetCommonAppDataDir("\\Quorvane\\stitcher", stitcher);
        if (ok) {
            const std::string config = stitcher + "\\" + kConfigFile;
            if (!LogBase::IsFileExists(config.c_str()))
                ok = CopyFile((m_programDir + "\\" + kConfigFile).c_str(), config.c_str(), TRUE) != FALSE;
        }
        if (ok) m_workDir = stitcher;
    }
    // While this scope lives, Create loads the template and its resources from the Tessiv module.
    win::ModuleScope scope(TessivResources());
    if (!Create(kTemplateId, parent)) {
        Logger::log("ERROR PTourMakerDlg::Open: the dialog could not be made", 1);
        return false;
    }
    return ShowWindow(SW_SHOW) != FALSE || IsWindowVisible();
}

void PTourMakerDlg::AddVista(Image* thumbnail, const char* fileName, const TessivPanoramaValues& values)
{
    // Only panoramas, kind 2, are added; other kinds, and calls made before the project exists,
    // are ignored.
    if (values.kind != 2 || !m_project) return;
    const int id = m_project->AddVista(thumbnail, fileName, values.kind, values.fullWidth, values.fullHeight,
                                       values.equatorWidth, values.column, values.row);
    m_strip.SetTour(m_project.get());
    // The info is redrawn only when the new vista has become the active one; a negative id shows
    // nothing.
    if (id >= 0 && m_project->GetActiveVistaId() == id) ShowVistaInfo();
    RefreshButtons();
    Invalidate();
}

// The object deletes itself. PostNcDestroy is empty, so destroying the window alone frees nothing.
// No pointer to the dialog may be used after this call.
void PTourMakerDlg::Close()
{
    if (m_hWnd) DestroyWindow();
    delete this;
}

void PTourMakerDlg::PostNcDestroy() {}

void PTourMakerDlg::Notify(WPARAM what)
{
    // Posted, not sent, so the parent handles it after the current message, and nothing is posted
    // once the parent's window is gone. `what` is 1 for a vista load request and 2 for close or
    // done.
    if (m_parentWnd && m_parentWnd->GetSafeHwnd()) m_parentWnd->PostMessage(m_notifyMessage, what, 0);
}

void PTourMakerDlg::OnClose() { Notify(2); }
void PTourMakerDlg::OnDone() { Notify(2); }
void PTourMakerDlg::OnVistaLoad() { Notify(1); }

BOOL PTourMakerDlg::OnInitDialog()
{
    win::ModuleScope scope(TessivResources());
    SetIcon(LoadResourceIcon(128), TRUE);
    SetIcon(LoadResourceIcon(128), FALSE);
    // A fresh project is made at each initialisation and filled from the configuration file when
    // that file opens; otherwise it stays as constructed.
    m_project = std::make_unique<TourProject>(1);
    const std::string config = m_workDir + "\\" + kConfigFile;
    if (FILE* file = win::OpenFile(config, "rb")) {
        m_project->Load(file, false);
        std::fclose(file);
    }
    // The seven edits become Edit_Enter so that Enter in them reaches OnEditEnter.
    for (int i = 0; i < 7; ++i) {
        m_edits[i].SubclassDlgItem(kEditIds[i], this);
        m_edits[i].SetOwner(this);
    }
    m_loadButton.AutoLoad(kVistaLoad, this);
    m_loadButton.LoadBitmaps(295, 297, 298, 296);
    m_loadButton.SizeToContent();
    m_pageFileButton.AutoLoad(kPageFile, this);
    m_pageFileButton.LoadBitmaps(289, 290, 289, 290);
    m_pageFileButton.SizeToContent();
    m_publishButton.AutoLoad(kPublish, this);
    m_publishButton.LoadBitmaps(299, 301, 302, 300);
    m_publishButton.SizeToContent();
    m_progress.SubclassDlgItem(kProgress, this);
    m_progress.ShowWindow(SW_HIDE);

    // A temporary CComboBox is attached only for these calls and detached again, so the control is
    // not left bound to an object about to be destroyed. Entry 0 is the Flash viewer, project kind
    // 0; any other kind shows entry 1.
    CComboBox list;
    list.SubclassDlgItem(kViewerKind, this);
    list.ResetContent();
    list.AddString("Resizable - Flash");
    list.AddString("Framed - Java");
    list.SetCurSel(m_project->GetViewerKind() == 0 ? 0 : 1);
    list.UnsubclassWindow();

    // The strip takes the placeholder's place.
    if (CWnd* frame = GetDlgItem(kStrip)) {
        RECT r{};
        frame->GetWindowRect(&r);
        ScreenToClient(&r);
        frame->DestroyWindow();
        m_strip.Create(r, this, kStrip);
        // Where the placeholder stood in the keyboard's order: after the
        // vista's "Load...", before the viewer's width.
        m_strip.SetWindowPos(&m_loadButton, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_strip.SetTour(m_project.get());
        m_strip.ShowWindow(SW_SHOW);
    }
    for (int i = 0; i < 3; ++i) m_colorButtons[i].SubclassDlgItem(kColorIds[i], this);
    // The preview is drawn by the dialog inside the frame's rectangle; the
    // frame itself would paint over it.
    if (CWnd* frame = GetDlgItem(kPreviewFrame)) {
        // Kept in client coordinates for ComputePreview.
        frame->GetWindowRect(&m_previewFrame);
        ScreenToClient(&m_previewFrame);
        frame->ShowWindow(SW_HIDE);
    }

    // The controls are filled from the project before the base initialisation runs.
    LoadControls();
    CDialog::OnInitDialog();
    return TRUE;
}

// Page height, field of view and spin speed are validated here, so UpdateData(TRUE) fails on
// values outside 200..1200, 30..120 and -20..20. The page width has no validation and is clamped
// in OnWidthOrHeight. m_quality is the index of the checked radio counted from kHigh.
void PTourMakerDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kTitle, m_title);
    DDX_Text(dx, kPageName, m_pageName);
    DDX_Text(dx, kFolder, m_folder);
    DDX_Text(dx, kPageWidth, m_pageWidth);
    DDX_Text(dx, kPageHeight, m_pageHeight);
    DDV_MinMaxInt(dx, m_pageHeight, 200, 1200);
    DDX_Text(dx, kFieldOfView, m_fieldOfView);
    DDV_MinMaxInt(dx, m_fieldOfView, 30, 120);
    DDX_Text(dx, kSpinSpeed, m_spinSpeed);
    DDV_MinMaxInt(dx, m_spinSpeed, -20, 20);
    DDX_Check(dx, kNoColor, m_noColor);
    DDX_Radio(dx, kHigh, m_quality);
}

const win::MessageMap* PTourMakerDlg::GetMessageMap() const
{
    using D = PTourMakerDlg;
    // Built once and chained to the base dialog's map. The edits commit on losing focus, and the
    // same handlers run on Enter through RunEditHandler.
    static const win::MessageMap map(
        CDialog::GetMessageMap(),
        {
            win::on::Control(EN_KILLFOCUS, kPageWidth, &D::OnWidthOrHeight),
            win::on::Control(EN_KILLFOCUS, kPageHeight, &D::OnWidthOrHeight),
            win::on::Control(EN_KILLFOCUS, kFieldOfView, &D::OnFieldOfView),
            win::on::Control(EN_KILLFOCUS, kSpinSpeed, &D::OnSpinSpeed),
            win::on::Control(EN_KILLFOCUS, kTitle, &D::OnTitleEdit),
            win::on::Control(EN_KILLFOCUS, kFolder, &D::OnFolderEdit),
            win::on::Control(EN_KILLFOCUS, kPageName, &D::OnPageNameEdit),
            win::on::Control(BN_CLICKED, kShowTitle, &D::OnShowTitle),
            win::on::Control(BN_CLICKED, kNoColor, &D::OnNoColor),
            win::on::Control(BN_CLICKED, kHigh, &D::OnQuality),
            win::on::Control(BN_CLICKED, kMedium, &D::OnQuality),
            win::on::Control(BN_CLICKED, kLow, &D::OnQuality),
            win::on::Control(CBN_SELCHANGE, kViewerKind, &D::OnViewerKind),
            win::on::Control(BN_CLICKED, kVistaLoad, &D::OnVistaLoad),
            win::on::Control(BN_CLICKED, kSoundLoad, &D::OnSoundLoad),
            win::on::Control(BN_CLICKED, kSoundPlay, &D::OnSoundPlay),
            win::on::Control(BN_CLICKED, kSoundUse, &D::OnSoundUse),
            win::on::Control(BN_CLICKED, kPageFile, &D::OnPageFile),
            win::on::Control(BN_CLICKED, kPublish, &D::OnPublish),
            win::on::Control(BN_CLICKED, kPreview, &D::OnPreview),
            win::on::Control(BN_CLICKED, kSaveConfig, &D::OnSaveConfig),
            win::on::Control(BN_CLICKED, kDone, &D::OnDone),
            win::on::Control(BN_CLICKED, kTitleColor, &D::OnTitleColor),
            win::on::Control(BN_CLICKED, kBarColor, &D::OnBarColor),
            win::on::Control(BN_CLICKED, kPageColor, &D::OnPageColor),
            win::on::Control(BN_CLICKED, kTitleFont, &D::OnTitleFont),
            win::on::Message(BenchWnd::kNotify, &D::OnStripNotify),
        });
    return &map;
}

BOOL PTourMakerDlg::PreTranslateMessage(MSG* msg)
{
    // Enter in one of the Edit_Enter controls goes to the control, not to
    // the dialog's default button.
    if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        for (const Edit_Enter& edit : m_edits)
            if (edit.GetSafeHwnd() && msg->hwnd == edit.GetSafeHwnd()) return FALSE;
    return CDialog::PreTranslateMessage(msg);
}

int PTourMakerDlg::OnEditEnter(int controlId, int message, int key)
{
    // Only an Enter key-down for an id in the edits' range is handled; RunEditHandler ignores any
    // id it does not list.
    if (message == WM_KEYDOWN && key == 13 && controlId >= 1004 && controlId <= 1244) RunEditHandler(controlId);
    return 0;
}

// Returns true when `id` is one of the edits that has a handler.
bool PTourMakerDlg::RunEditHandler(int id)
{
    switch (id) {
    case kPageWidth:
    case kPageHeight: OnWidthOrHeight(); return true;
    case kFieldOfView: OnFieldOfView(); return true;
    case kSpinSpeed: OnSpinSpeed(); return true;
    case kTitle: OnTitleEdit(); return true;
    case kFolder: OnFolderEdit(); return true;
    case kPageName: OnPageNameEdit(); return true;
    default: return false;
    }
}

// ---- Loading and showing ----------------------------------------------------------------------

void PTourMakerDlg::LoadControls()
{
    // Copies the project into the members in one pass, writes them to the controls with
    // UpdateData(FALSE), then refreshes the derived texts and buttons.
    TourProject& p = *m_project;
    m_pageWidth = p.GetPageWidth();
    m_pageHeight = p.GetPageHeight();
    m_fieldOfView = p.GetFieldOfView();
    m_spinSpeed = p.GetSpinSpeed();
    const TextStyle& title = p.GetTitle();
    m_title = title.GetText() ? title.GetText() : "";
    // A title with no text is never shown: the project is corrected before the checkbox is set
    // from it.
    if (m_title.empty()) p.SetTitleShown(false);
    CheckDlgButton(kShowTitle, p.GetTitle().IsShown() ? BST_CHECKED : BST_UNCHECKED);
    m_colors[0] = title.GetTextColor();
    m_colors[1] = p.GetControlBarColor();
    m_colors[2] = p.GetPageBgColor();
    for (int i = 0; i < 3; ++i) m_colorButtons[i].SetColor(m_colors[i]);
    // m_noColor is the inverse of the project's flag, and the bar colour button is only enabled
    // while the bar is coloured.
    m_noColor = p.GetControlBarColored() ? 0 : 1;
    if (CWnd* bar = GetDlgItem(kBarColor)) bar->EnableWindow(!m_noColor);
    // Clamped so that an out-of-range configuration value still selects one of the three radios.
    m_quality = std::clamp(p.GetImageQuality(), 0, 2);
    m_pageName = p.GetPageName() ? p.GetPageName() : "";
    m_folder = p.GetFolder() ? p.GetFolder() : "";
    UpdateData(FALSE);
    ShowTurnTime();
    RefreshSound();
    ShowVistaInfo();
    RefreshButtons();
}

void PTourMakerDlg::ShowVistaInfo()
{
    // With no active vista, the labels keep their captions with empty values.
    Vista* vista = m_project ? m_project->GetActiveVista() : nullptr;
    if (!vista) {
        SetDlgItemText(kVistaFile, "File: ");
        SetDlgItemText(kVistaSize, "Size: ");
        SetDlgItemText(kInitialView, "(H,V) = (0.00, 0.00)");
        return;
    }
    SetDlgItemText(kVistaFile,
                   FittedName(GetDlgItem(kVistaFile), "File: ", " ", vista->GetFileName() ? vista->GetFileName() : "")
                       .c_str());
    char text[96];
    std::snprintf(text, sizeof text, "Size: %dx%d", vista->GetWidth(), vista->GetHeight());
    SetDlgItemText(kVistaSize, text);
    std::snprintf(text, sizeof text, "(H,V) = (%.2f, %.2f)", vista->GetInitialViewH(), vista->GetInitialViewV());
    SetDlgItemText(kInitialView, text);
}

void PTourMakerDlg::ShowTurnTime()
{
    const int speed = std::abs(m_spinSpeed);
    // 360 / |speed|, rounded: speed 7 gives 51 seconds and -20 gives 18. A speed of 0 shows 0
    // seconds.
    const int seconds = speed ? static_cast<int>(360.0 / speed + 0.5) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%d seconds", seconds);
    SetDlgItemText(kTurnTime, text);
}

void PTourMakerDlg::RefreshSound()
{
    const char* sound = m_project->GetBgSoundPath();
    CWnd* play = GetDlgItem(kSoundPlay);
    CWnd* use = GetDlgItem(kSoundUse);
    // Play and Use are only enabled when there is a sound; without one, Use is unchecked before it
    // is disabled.
    if (sound) {
        SetDlgItemText(kSoundName, FittedName(GetDlgItem(kSoundName), "", "", sound).c_str());
        if (play) play->EnableWindow(TRUE);
        if (use) use->EnableWindow(TRUE);
        CheckDlgButton(kSoundUse, m_project->GetUseSound() ? BST_CHECKED : BST_UNCHECKED);
    } else {
        SetDlgItemText(kSoundName, "none");
        if (play) play->EnableWindow(FALSE);
        CheckDlgButton(kSoundUse, BST_UNCHECKED);
        if (use) use->EnableWindow(FALSE);
    }
}

void PTourMakerDlg::RefreshButtons()
{
    // Publish needs a vista, Save needs unsaved changes, and Preview needs a publish that
    // succeeded during this dialog's lifetime.
    const bool vistas = m_project && m_project->GetVistaCount() > 0;
    if (CWnd* publish = GetDlgItem(kPublish)) publish->EnableWindow(vistas);
    if (CWnd* save = GetDlgItem(kSaveConfig)) save->EnableWindow(m_project && m_project->HasUnsavedChanges());
    if (CWnd* preview = GetDlgItem(kPreview)) preview->EnableWindow(m_published);
}

// ---- Edits ------------------------------------------------------------------------------------

void PTourMakerDlg::OnWidthOrHeight()
{
    // A validated field out of range makes UpdateData(TRUE) fail, and nothing changes. Unchanged
    // sizes return before anything is redrawn.
    if (!UpdateData(TRUE)) return;
    if (m_pageWidth == m_project->GetPageWidth() && m_pageHeight == m_project->GetPageHeight()) return;
    // No validation covers the width, so it is clamped here and written back: 1500 becomes 1200.
    m_pageWidth = std::clamp(m_pageWidth, 300, 1200);
    SetDlgItemInt(kPageWidth, static_cast<UINT>(m_pageWidth));
    m_project->SetPageSize(m_pageWidth, m_pageHeight);
    m_strip.Invalidate();
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::OnFieldOfView()
{
    if (!UpdateData(TRUE)) return;
    if (m_fieldOfView == m_project->GetFieldOfView()) return;
    m_project->SetFieldOfView(m_fieldOfView);
    m_strip.Invalidate();
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::OnSpinSpeed()
{
    if (!UpdateData(TRUE)) return;
    // A speed of 0 is turned into 1 and shown, so 0 is never stored.
    if (m_spinSpeed == 0) {
        m_spinSpeed = 1;
        SetDlgItemInt(kSpinSpeed, 1);
    }
    m_project->SetSpinSpeed(m_spinSpeed);
    ShowTurnTime();
    RefreshButtons();
}

void PTourMakerDlg::OnTitleEdit()
{
    if (!UpdateData(TRUE)) return;
    // An empty title is stored as null.
    m_project->SetTitleText(m_title.empty() ? nullptr : m_title.c_str());
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::OnFolderEdit()
{
    if (!UpdateData(TRUE)) return;
    m_project->SetFolder(m_folder.c_str());
    RefreshButtons();
}

void PTourMakerDlg::OnPageNameEdit()
{
    if (!UpdateData(TRUE)) return;
    // The name gets its page extension before it is stored.
    ShowPageFileName();
    m_project->SetPageName(m_pageName.c_str());
    RefreshButtons();
}

void PTourMakerDlg::OnShowTitle()
{
    m_project->SetTitleShown(IsDlgButtonChecked(kShowTitle) == BST_CHECKED);
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::OnNoColor()
{
    m_noColor = IsDlgButtonChecked(kNoColor) == BST_CHECKED ? 1 : 0;
    if (CWnd* bar = GetDlgItem(kBarColor)) bar->EnableWindow(!m_noColor);
    m_project->SetControlBarColored(!m_noColor);
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::OnQuality()
{
    // GetCheckedRadioButton returns the checked id, or 0 when none is checked, which max turns
    // into index 0. The subtraction relies on kHigh, kMedium and kLow being consecutive ids.
    m_quality = std::max(0, GetCheckedRadioButton(kHigh, kLow) - static_cast<int>(kHigh));
    m_project->SetImageQuality(m_quality);
    RefreshButtons();
}

void PTourMakerDlg::OnViewerKind()
{
    CComboBox list;
    list.SubclassDlgItem(kViewerKind, this);
    // Entry 0 is Flash, kind 0; any other selection, including no selection, is kind 1.
    const int kind = list.GetCurSel() == 0 ? 0 : 1;
    list.UnsubclassWindow();
    m_project->SetViewerKind(kind);
    RefreshButtons();
}

// ---- Colours, font, sound ---------------------------------------------------------------------

void PTourMakerDlg::ApplyColor(int which, COLORREF color)
{
    // A `which` outside 0..2 is ignored.
    if (which < 0 || which > 2) return;
    m_colors[which] = color;
    m_colorButtons[which].SetColor(color);
    if (which == 0) m_project->SetTitleColor(color);
    if (which == 1) m_project->SetControlBarColor(color);
    if (which == 2) m_project->SetPageBgColor(color);
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::ApplyFont(const char* face, int twentieths, int weight, bool italic)
{
    // Style bits are 1 for bold (weight 700 or more) and 2 for italic, so bold italic gives 3.
    m_project->SetTitleFont(face, twentieths, (weight >= 700 ? 1 : 0) + (italic ? 2 : 0));
    RefreshButtons();
    Invalidate();
}

void PTourMakerDlg::ChooseColor(int which)
{
    CColorDialog chooser(m_colors[which], CC_FULLOPEN | CC_RGBINIT, this);
    if (chooser.DoModal() == IDOK) ApplyColor(which, chooser.GetColor());
}

void PTourMakerDlg::OnTitleColor() { ChooseColor(0); }
void PTourMakerDlg::OnBarColor() { ChooseColor(1); }
void PTourMakerDlg::OnPageColor() { ChooseColor(2); }

void PTourMakerDlg::OnTitleFont()
{
    const TextStyle& title = m_project->GetTitle();
    ChosenFont font;
    font.faceName = title.GetFaceName() ? title.GetFaceName() : "";
    font.pointSize = title.GetSize() / 2;  // twentieths to tenths of a point
    font.weight = title.IsBold() ? 700 : 400;
    font.italic = title.IsItalic();
    CFontDialog chooser(&font, CF_EFFECTS | CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT, this);
    chooser.m_cf.rgbColors = title.GetTextColor();
    if (chooser.DoModal() != IDOK) return;
    // GetSize is in tenths of a point and is doubled back to twentieths: 120 becomes 240.
    ApplyFont(chooser.GetFaceName().c_str(), chooser.GetSize() * 2, chooser.GetWeight(), chooser.IsItalic() != FALSE);
}

void PTourMakerDlg::OnSoundLoad()
{
    const char* current = m_project->GetBgSoundPath();
    // The chooser opens on the current sound's path when there is one.
    CFileDialog chooser(TRUE, "wav", current, OFN_HIDEREADONLY,
                        "Sound File (*.mid,*.wav,*.mp3,*.rmi,*.wma)|*.mid;*.wav;*.mp3;*.rmi;*.wma||", this);
    chooser.m_ofn.lpstrTitle = "Select Sound File";
    if (chooser.DoModal() != IDOK) return;
    m_project->SetBgSound(chooser.GetPathName().c_str());
    // A newly chosen sound is switched on at once.
    m_project->SetUseSound(true);
    RefreshSound();
    RefreshButtons();
}

void PTourMakerDlg::OnSoundPlay()
{
    // The button toggles: a playing sound is stopped and the caption goes back to Play.
    if (m_playing) {
        StopSound();
        m_playing = false;
        SetDlgItemText(kSoundPlay, "Play");
        return;
    }
    const char* sound = m_project->GetBgSoundPath();
    if (!sound) return;
    const int result = PlaySoundFile(sound);
    if (result != 0) {
        // The preview's result codes as the user reads them.
        std::string text;
        if (result == kSoundNotFound) text = std::string("Cannot find sound file:\n") + sound;
        else if (result == kSoundUnknownKind) text = std::string("Unknown sound file type:\n") + sound;
        else if (result == kSoundSequencerMissing) text = "The MIDI sequencer is missing or busy.";
        else text = "Cannot play sound file:\n" + std::string(sound);
        AfxMessageBox(text.c_str(), MB_OK);
        return;
    }
    m_playing = true;
    SetDlgItemText(kSoundPlay, "Stop");
}

void PTourMakerDlg::OnSoundUse()
{
    m_project->SetUseSound(IsDlgButtonChecked(kSoundUse) == BST_CHECKED);
    RefreshButtons();
}

// ---- Configuration, page file, publish, preview -----------------------------------------------

void PTourMakerDlg::OnSaveConfig()
{
    const std::string path = m_workDir + "\\" + kConfigFile;
    // Written beside the old file and renamed over it once whole: a failed
    // write keeps the configuration that was there.
    SafeSave save(win::ResolvePath(path));
    // Each step runs only if the one before it succeeded.
    const bool saved = save.Begin() && m_project->Save(save.Stream(), false) && save.Commit();
    if (!saved) {
        // The unsaved state stays: the user may save again elsewhere.
        m_project->MarkChanged();
        AfxMessageBox(("Cannot save configuration file:\n" + path).c_str(), MB_OK);
    }
    RefreshButtons();
}

void PTourMakerDlg::OnPageFile()
{
    // The folder typed in the dialog is where the page goes: the chooser
    // starts there, not wherever the last file dialog was.
    if (!UpdateData(TRUE)) return;
    CFileDialog chooser(FALSE, "htm", m_pageName.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        "Html file (*.htm)|*.htm||", this);
    chooser.m_ofn.lpstrTitle = "Create web htm File";
    if (!m_folder.empty()) chooser.m_ofn.lpstrInitialDir = m_folder.c_str();
    // The pending publish is taken and cleared before the chooser opens, so a cancelled chooser
    // drops it and a later Page File click does not publish.
    const bool pending = m_publishPending;
    m_publishPending = false;
    if (chooser.DoModal() != IDOK) return;
    const std::string path = chooser.GetPathName();
    const size_t cut = path.find_last_of("\\/");
    m_pageName = cut == std::string::npos ? path : path.substr(cut + 1);
    // A path with no separator leaves the folder empty.
    m_folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    m_project->SetPageName(m_pageName.c_str());
    m_project->SetFolder(m_folder.c_str());
    // Every control is rewritten from the project, which now holds the chosen name and folder.
    LoadControls();
    // A publish that was waiting for the page file is posted again as a click, so it runs after
    // this handler returns.
    if (pending) PostMessage(WM_COMMAND, MAKEWPARAM(kPublish, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(kPublish)->GetSafeHwnd()));
}

// The page name typed is shown as the file it is published as (with the
// page's extension when it was typed without one); true when it changed.
bool PTourMakerDlg::ShowPageFileName()
{
    const std::string page = TourPageFileName(m_pageName);
    if (page == m_pageName) return false;
    m_pageName = page;
    SetDlgItemText(kPageName, m_pageName.c_str());
    return true;
}

void PTourMakerDlg::OnPublish()
{
    if (!UpdateData(TRUE)) return;
    // A page name that has just been given its extension is stored before publishing.
    if (ShowPageFileName()) m_project->SetPageName(m_pageName.c_str());
    m_publishPending = false;
    // Without a folder or page name, the page file chooser is posted first, and OnPageFile posts
    // the publish back once a file is chosen.
    if (m_folder.empty() || m_pageName.empty()) {
        m_publishPending = true;
        PostMessage(WM_COMMAND, MAKEWPARAM(kPageFile, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(kPageFile)->GetSafeHwnd()));
        return;
    }
    m_project->SetStripEnabled(m_project->GetStripEnabled());
    m_project->ComputeLayout();

    CComboBox list;
    list.SubclassDlgItem(kViewerKind, this);
    // The viewer is read from the combo box, not from the project.
    const bool flash = list.GetCurSel() == 0;
    list.UnsubclassWindow();

    PublishSettings& s = GetPublishSettings();
    // Reset to defaults before filling, so nothing from an earlier publish is kept; OnPreview
    // later reads this same object.
    s = PublishSettings();
    s.tourTitle = m_title;
    s.pageName = m_pageName;
    s.publishFolder = m_folder;
    s.pageWidth = m_pageWidth;
    s.pageHeight = m_pageHeight;
    s.fieldOfView = m_fieldOfView;
    s.spinSpeed = m_spinSpeed;
    s.quality = m_quality;
    s.skin = 0;
    s.programFolder = m_programDir;
    s.project = m_project.get();
    s.backgroundSound = m_project->HasBgSound();
    SetViewerFiles(s, flash);

    // The bar takes the button's place while the tour is written; the
    // keyboard comes back to the button afterwards (hidden, it loses it).
    CWnd* publishButton = GetDlgItem(kPublish);
    const bool keyboardOnPublish = publishButton && CWnd::GetFocus() == publishButton;
    if (publishButton) publishButton->ShowWindow(SW_HIDE);
    m_progress.SetRange32(0, 100);
    m_progress.SetPos(0);
    m_progress.ShowWindow(SW_SHOW);
    // RunPublish runs inside this handler, and the callback moves the bar to each position it
    // reports.
    const bool ok = RunPublish(s, [this](int position) { m_progress.SetPos(position); });
    if (ok) {
        // Once a publish succeeds, Preview and Done stay enabled, even if a later publish fails.
        m_published = true;
        if (CWnd* done = GetDlgItem(kDone)) done->EnableWindow(TRUE);
    }
    m_progress.ShowWindow(SW_HIDE);
    if (publishButton) publishButton->ShowWindow(SW_SHOW);
    RefreshButtons();
    if (keyboardOnPublish) GotoDlgCtrl(publishButton);
}

void PTourMakerDlg::OnPreview()
{
    if (!m_project || m_project->GetVistaCount() == 0) {
        AfxMessageBox("Please set panorama file name.", MB_OK);
        return;
    }
    const PublishSettings& s = GetPublishSettings();
    // The published folder is served while the dialog lives; a publish into
    // another folder moves the server there.
    std::error_code ec;
    // With an error code, weakly_canonical does not throw. The canonical form lets this folder be
    // compared with the running server's folder.
    const std::string folder = std::filesystem::weakly_canonical(win::ResolvePath(s.publishFolder), ec).string();
    // Only the tour's own files are served, not the rest of the folder.
    const std::vector<std::string> files = PublishedFiles(s);
    if (!m_previewServer) m_previewServer = std::make_unique<FolderServer>();
    // The running server is reused while its folder and file list are unchanged; otherwise Start
    // is called with both.
    if ((!m_previewServer->IsRunning() || m_previewServer->Folder() != folder || m_previewServer->Files() != files) &&
        !m_previewServer->Start(folder, files)) {
        AfxMessageBox(("Cannot serve the tour for Preview:\n" + s.publishFolder).c_str(), MB_OK);
        return;
    }
    // The URL path is the starter prefix followed by the page name, opened through the shell.
    const std::string page = m_previewServer->Url(s.starterPrefix + s.pageName);
    ShellExecute(GetSafeHwnd(), "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT PTourMakerDlg::OnStripNotify(WPARAM wParam, LPARAM lParam)
{
    // wParam 0 takes in pending edits with UpdateData(TRUE) and redraws the info. wParam 1 passes
    // in lParam two floats, the live horizontal and vertical view. wParam 2 redraws the info, and
    // any other value only refreshes the buttons.
    if (wParam == 0) {
        UpdateData(TRUE);
        ShowVistaInfo();
    } else if (wParam == 1 && lParam) {
        const float* hv = reinterpret_cast<const float*>(lParam);
        char text[64];
        std::snprintf(text, sizeof text, "(H,V) = (%.2f, %.2f)", hv[0], hv[1]);
        SetDlgItemText(kInitialView, text);
        Invalidate();
    } else if (wParam == 2) {
        ShowVistaInfo();
    }
    RefreshButtons();
    return 0;
}

// ---- Page preview ------------------------------------------------------------------------------

PTourMakerDlg::PreviewBoxes PTourMakerDlg::ComputePreview() const
{
    // Fits the page into m_previewFrame at its proportions, leaving room for the bands. Example: a
    // 300 x 250 frame with a title and an 800 x 600 page gives fh 210. A width of 300 would need a
    // height of 225, so the page becomes 280 x 210, placed 10 pixels in, with an outline of 280 x
    // 250.
    PreviewBoxes b;
    if (!m_project) return b;
    const RECT f = m_previewFrame;
    const bool title = m_project->IsTitleShown();
    const int bands = kBandHeight + (title ? kBandHeight : 0);
    const int fw = f.right - f.left, fh = f.bottom - f.top - bands;
    // At least 1, so the divisions below never divide by zero.
    const int pw = std::max(1, m_project->GetPageWidth()), ph = std::max(1, m_project->GetPageHeight());
    if (fw <= 0 || fh <= 0) return b;
    // The page scaled to fit with its proportions, centred where room is left.
    int w = fw, h = static_cast<int>(static_cast<int64_t>(fw) * ph / pw);
    if (h > fh) {
        h = fh;
        w = static_cast<int>(static_cast<int64_t>(fh) * pw / ph);
    }
    const int left = f.left + (fw - w) / 2;
    const int top = f.top + (fh - h) / 2;
    b.outline = RECT{left, top, left + w, top + h + bands};
    // Without a title the title box is empty and the viewer starts at the top.
    b.title = title ? RECT{left, top, left + w, top + kBandHeight} : RECT{left, top, left + w, top};
    b.viewer = RECT{left, b.title.bottom, left + w, b.title.bottom + h};
    b.controlBar = RECT{left, b.viewer.bottom, left + w, b.viewer.bottom + kBandHeight};
    return b;
}

void PTourMakerDlg::ComputeLayoutPreview(RECT boxes[kLayoutBoxCount])
{
    // Boxes left empty are skipped by DrawPreview.
    for (int k = 0; k < kLayoutBoxCount; ++k) boxes[k] = RECT{};
    const PreviewBoxes b = ComputePreview();
    const int w = b.viewer.right - b.viewer.left, h = b.viewer.bottom - b.viewer.top;
    const int pw = m_project ? m_project->GetPageWidth() : 0, ph = m_project ? m_project->GetPageHeight() : 0;
    if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0) return;
    RECT edges[kLayoutBoxCount];
    m_project->ComputeLayout(edges, true);
    // Page pixels to preview pixels, rounded to the nearest.
    auto x = [&](int v) { return b.viewer.left + static_cast<int>((static_cast<int64_t>(v) * w * 2 + pw) / (2 * pw)); };
    auto y = [&](int v) { return b.viewer.top + static_cast<int>((static_cast<int64_t>(v) * h * 2 + ph) / (2 * ph)); };
    // Only these four boxes are mapped; every other box stays empty.
    for (int k : {kTourMapBox, kStripBox, kTitleBox, kControlBox}) {
        const RECT& e = edges[k];
        if (e.right <= e.left || e.bottom <= e.top) continue;
        // Edges are clamped to the page before mapping, so a box that reaches past the page is cut
        // at its edge.
        const RECT r{x(std::clamp<int>(e.left, 0, pw)), y(std::clamp<int>(e.top, 0, ph)),
                     x(std::clamp<int>(e.right, 0, pw)), y(std::clamp<int>(e.bottom, 0, ph))};
        // At least two pixels each way so that a thin box still shows.
        if (r.right - r.left >= 2 && r.bottom - r.top >= 2) boxes[k] = r;
    }
}

// The page at its true size, with its bottom-right on the client's bottom-right; a page larger
// than the client gives a negative left or top.
RECT PTourMakerDlg::PageOutline() const
{
    RECT client{};
    GetClientRect(&client);
    return RECT{client.right - m_project->GetPageWidth(), client.bottom - m_project->GetPageHeight(), client.right,
                client.bottom};
}

void PTourMakerDlg::OnPaint()
{
    CPaintDC dc(this);
    if (m_project) DrawPreview(dc);
}

void PTourMakerDlg::DrawPreview(CDC& dc)
{
    const PreviewBoxes b = ComputePreview();
    // An empty outline, when the frame has no room, draws nothing.
    if (b.outline.right <= b.outline.left) return;
    const TourProject& p = *m_project;
    const COLORREF page = p.GetPageBgColor();
    const int oldMode = dc.SetBkMode(TRANSPARENT);
    if (b.title.bottom > b.title.top) {
        dc.FillSolidRect(b.title.left, b.title.top, b.title.right - b.title.left, b.title.bottom - b.title.top, page);
        const COLORREF old = dc.SetTextColor(p.GetTitle().GetTextColor());
        RECT t{b.title.left, b.title.top + 2, b.title.right, b.title.bottom};
        dc.DrawText(p.GetTitle().GetText() ? p.GetTitle().GetText() : "", &t, DT_CENTER | DT_SINGLELINE);
        dc.SetTextColor(old);
    }
    Vista* vista = p.GetVista(0);
    // The thumbnail is adopted and released when this function returns; only the first vista is
    // drawn.
    const RefPtr<Image> thumb = RefPtr<Image>::adopt(vista ? vista->GetShownThumbnail() : nullptr);
    if (thumb && vista->GetWidth() > 0 && vista->GetHeight() > 0) {
        float fovH = 0, fovV = 0;
        p.GetViewerFov(vista, fovH, fovV);
        const int tw = thumb->GetWidth(), th = thumb->GetHeight();
        // cx and cy are the initial view in thumbnail pixels, with 0.5 added so the truncations
        // below round.
        const double cx = (vista->GetInitialViewH() + 1) * 0.5 * tw + 0.5;
        const double cy = (vista->GetInitialViewV() + 1) * 0.5 * th + 0.5;
        // A vista without an equator width uses its own width.
        const int equator = vista->GetEquatorWidth() > 0 ? vista->GetEquatorWidth() : vista->GetWidth();
        // Half the viewer's field in thumbnail pixels. Example: width and equator 4000, thumbnail
        // 400, 90 degrees gives 400 * 90 * 4000 / (4000 * 720) = 50, so the region is 100 wide.
        const double hw = tw * static_cast<double>(fovH) * equator / (vista->GetWidth() * 720.0);
        const double hh = th * static_cast<double>(fovV) * equator / (vista->GetHeight() * 720.0);
        // Clamped inside the thumbnail, with at least one pixel each way.
        const int x0 = std::clamp(static_cast<int>(cx - hw), 0, tw - 1);
        const int y0 = std::clamp(static_cast<int>(cy - hh), 0, th - 1);
        const int x1 = std::clamp(static_cast<int>(cx + hw), x0 + 1, tw);
        const int y1 = std::clamp(static_cast<int>(cy + hh), y0 + 1, th);
        DrawTessivImage(dc, *thumb, b.viewer, x0, y0, x1 - x0, y1 - y0);
    } else {
        dc.FillSolidRect(b.viewer.left, b.viewer.top, b.viewer.right - b.viewer.left, b.viewer.bottom - b.viewer.top,
                         kNoVistaViewer);
        const COLORREF old = dc.SetTextColor(0xFFFFFF);
        RECT t = b.viewer;
        dc.DrawText("Viewer", &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        dc.SetTextColor(old);
    }
    // An uncoloured bar is drawn in the page colour.
    const COLORREF bar = p.GetControlBarColored() ? p.GetControlBarColor() : page;
    dc.FillSolidRect(b.controlBar.left, b.controlBar.top, b.controlBar.right - b.controlBar.left,
                     b.controlBar.bottom - b.controlBar.top, bar);
    {
        const COLORREF old = dc.SetTextColor(ContrastColor(bar));
        RECT t = b.controlBar;
        dc.DrawText("Control Bar", &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        dc.SetTextColor(old);
    }
    // With the null brush, the rectangles below are outlines only.
    dc.SelectStockObject(NULL_BRUSH);
    CPen line(PS_SOLID, 1, 0x000000);
    CPen* oldPen = dc.SelectObject(&line);
    // Where the page's parts will lie, each outlined in its own colour.
    RECT layout[kLayoutBoxCount];
    ComputeLayoutPreview(layout);
    for (int k = 0; k < kLayoutBoxCount; ++k) {
        if (layout[k].right <= layout[k].left) continue;
        // Each box gets its own pen. The black pen is selected again before the loop's pen is
        // destroyed, so a destroyed pen is never left selected.
        CPen pen(PS_SOLID, 1, kLayoutBoxColors[k]);
        dc.SelectObject(&pen);
        dc.Rectangle(layout[k]);
        dc.SelectObject(&line);
    }
    dc.Rectangle(b.viewer);
    dc.Rectangle(b.outline);
    // The original pen goes back before the local pens go out of scope.
    dc.SelectObject(oldPen);
    DrawPageOutline(dc);
    dc.SetBkMode(oldMode);
}

void PTourMakerDlg::DrawPageOutline(CDC& dc)
{
    // The page at its true size, anchored at the bottom-right corner: its
    // edges would run across the dialog's controls, so the outline shows
    // where it can be taken, its top edge at the right border and its left
    // edge at the bottom border, with the size beside the corner.
    RECT client{};
    GetClientRect(&client);
    const RECT outline = PageOutline();
    // A COLORREF holds blue in its high byte, so 0x0000FF is red.
    const COLORREF red = 0x0000FF;
    // Three-pixel marks cross the borders: one at the page's top edge on the right border and one
    // at its left edge on the bottom border. These are the handles OnLButtonDown looks for.
    dc.FillSolidRect(client.right - kDragBorder, outline.top - 1, kDragBorder, 3, red);
    dc.FillSolidRect(outline.left - 1, client.bottom - kDragBorder, 3, kDragBorder, red);
    char size[32];
    std::snprintf(size, sizeof size, "%d x %d", m_project->GetPageWidth(), m_project->GetPageHeight());
    RECT sizeText{client.right - 200, client.bottom - kDragBorder - 16, client.right - kDragBorder - 2,
                  client.bottom - 2};
    const COLORREF oldText = dc.SetTextColor(red);
    dc.DrawText(size, &sizeText, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    dc.SetTextColor(oldText);
}

void PTourMakerDlg::OnLButtonDown(UINT, CPoint point)
{
    if (!m_project) return;
    RECT client{};
    GetClientRect(&client);
    const RECT outline = PageOutline();
    // A press within kDragBorder of the right edge and 7 pixels of the page's top edge drags the
    // height. A press within kDragBorder of the bottom and 7 pixels of its left edge drags the
    // width. Anywhere else, no drag starts.
    if (client.right - point.x <= kDragBorder && std::abs(point.y - outline.top) <= 7) {
        m_dragging = true;
        m_dragHeight = true;
        m_dragLast = point.y;
    } else if (client.bottom - point.y <= kDragBorder && std::abs(point.x - outline.left) <= 7) {
        m_dragging = true;
        m_dragHeight = false;
        m_dragLast = point.x;
    }
    // Capture keeps the moves coming while the cursor is outside the dialog.
    if (m_dragging) SetCapture();
}

void PTourMakerDlg::OnMouseMove(UINT, CPoint point)
{
    if (!m_dragging) return;
    const int now = m_dragHeight ? point.y : point.x;
    const int d = m_dragLast - now;  // up or left grows the page
    if (d == 0) return;
    // m_dragLast follows each step, so the size tracks the mouse pixel for pixel: moving up 10
    // makes the height 10 larger, clamped to the same ranges as the edits.
    m_dragLast = now;
    if (m_dragHeight) {
        m_pageHeight = std::clamp(m_project->GetPageHeight() + d, 200, 1200);
        SetDlgItemInt(kPageHeight, static_cast<UINT>(m_pageHeight));
    } else {
        m_pageWidth = std::clamp(m_project->GetPageWidth() + d, 300, 1200);
        SetDlgItemInt(kPageWidth, static_cast<UINT>(m_pageWidth));
    }
    // The project follows each move, while the strip is redrawn only once, on release.
    m_project->SetPageSize(m_pageWidth, m_pageHeight);
    Invalidate();
}

void PTourMakerDlg::OnLButtonUp(UINT, CPoint)
{
    if (!m_dragging) return;
    m_dragging = false;
    // Capture is released only if this window still holds it.
    if (CWnd::GetCapture() == this) ReleaseCapture();
    RefreshButtons();
    Invalidate();
    m_strip.Invalidate();
}

// ---- Entry ------------------------------------------------------------------------------------------

ITessiv* CreateTessiv()
{
    try {
        // A failed allocation is logged and gives null instead of an exception; the dialog is
        // later freed through its Close.
        return new PTourMakerDlg();
    } catch (const std::bad_alloc&) {
        Logger::log("ERROR CreateTessiv: out of memory", 1);
        return nullptr;
    }
}
