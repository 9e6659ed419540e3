/*
 * Dialog sizes and the code behind the control's four small windows. ShowOver centres the modeless
 * splash over the control, and OnInitDialog puts bitmap 210 into the splash's picture control. The
 * help dialog closes by destroying its window, then deletes itself and clears the holder's
 * pointer. The about dialog's link button opens the site root and ends the dialog. The property
 * page ties its three edits to the control's properties through DDP_ and DDX_ exchange.
 */
#include "viewer/lumivex/lumivex_dialogs.h"

#include "core/logger.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/win_rect.h"

#include <algorithm>

#ifndef LUMIVEX_SITE_ROOT
#define LUMIVEX_SITE_ROOT "http://www.quorvane.com"
#endif

// Scales by the base units and rounds to nearest by adding half the divisor before dividing. For
// example, 250 x 62 gives (1500+2)/4 = 375 by (806+4)/8 = 101 pixels.
SIZE DialogUnitsToPixels(int cx, int cy)
{
    constexpr int kBaseX = 6, kBaseY = 13;
    return SIZE{(cx * kBaseX + 2) / 4, (cy * kBaseY + 4) / 8};
}

bool CLumivexSplashDlg::ShowOver(CWnd* control)
{
    // Create fails without a live control window, so a null control is refused before it is tried.
    if (!control || !Create(kTemplateId, control)) {
        Logger::log("ERROR CLumivexSplashDlg::ShowOver the splash cannot be made", 1);
        return false;
    }
    CRect area, self;
    control->GetWindowRect(&area);
    GetWindowRect(&self);
    // A splash wider or taller than the control is pinned to the control's left or top edge rather
    // than placed at a negative offset.
    const int x = std::max(0, (area.Width() - self.Width()) / 2);
    const int y = std::max(0, (area.Height() - self.Height()) / 2);
    SetWindowPos(nullptr, area.left + x, area.top + y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(SW_SHOW);
    return true;
}

BOOL CLumivexSplashDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The bitmap is only attached when both the picture control and the bitmap resource exist; the
    // dialog still shows without it.
    CWnd* picture = GetDlgItem(kPictureId);
    if (picture && m_picture.LoadBitmap(kBitmapId))
        picture->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture.GetSafeHandle()));
    return TRUE;
}

void CLumivexHelpDlg::OnCancel()
{
    // The dialog is modeless, so closing destroys the window instead of calling EndDialog;
    // PostNcDestroy then frees the object.
    DestroyWindow();
}

void CLumivexHelpDlg::OnOK()
{
    DestroyWindow();
}

void CLumivexHelpDlg::PostNcDestroy()
{
    // The holder is cleared only while it still points at this dialog, so a newer dialog stored
    // there is left alone. Nothing may touch this object after the delete.
    if (m_holder && *m_holder == this) *m_holder = nullptr;
    delete this;
}

const win::MessageMap* CLumivexAboutDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(), {
        win::on::Control(BN_CLICKED, kLinkButton, &CLumivexAboutDlg::OnLink),
    });
    return &map;
}

void CLumivexAboutDlg::OnLink()
{
    // Closes with IDOK whatever the shell call returns.
    ShellExecute(m_hWnd, "OPEN", LumivexSiteRoot(), nullptr, nullptr, SW_SHOWNORMAL);
    EndDialog(IDOK);
}

void CLumivexPropPage::DoDataExchange(CDataExchange* dx)
{
    // For each field, the DDP_ call comes before its DDX_ call so the value goes to the named
    // control property. DDP_PostProcessing must come after all of them.
    DDP_Text(dx, kFileNameEdit, fileName, "FileName");
    DDX_Text(dx, kFileNameEdit, fileName);
    DDP_Text(dx, kFovEdit, fieldOfView, "Field of View");
    DDX_Text(dx, kFovEdit, fieldOfView);
    DDP_Text(dx, kSpeedEdit, speed, "Speed");
    DDX_Text(dx, kSpeedEdit, speed);
    DDP_PostProcessing(dx);
}

const char* LumivexSiteRoot()
{
    return LUMIVEX_SITE_ROOT;
}
