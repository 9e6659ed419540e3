/*
 * Shows a saved image file and a web address from the super manager's web-link line; the Upload
 * button opens the address's index page through the shell. RunFor checks for a file and a link
 * before running the dialog modally.
 */
#include "app/dialogs/web_print_upload_dlg.h"

#include "app/manager/super_manager.h"
#include "platform/win/services/shell.h"

#include <cstring>

CWebPrintUploadDlg::CWebPrintUploadDlg(const char* webAddress, const char* imageFile, CWnd* parent)
    : CDialog(kTemplateId, parent), m_webAddress(webAddress ? webAddress : ""), m_imageFile(imageFile ? imageFile : "")
{
    while (!m_webAddress.empty() && std::strchr("\r\n \t", m_webAddress.back())) m_webAddress.pop_back();
}

BOOL CWebPrintUploadDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(kImageStatic, m_imageFile.c_str());
    SetDlgItemText(kAddressStatic, m_webAddress.c_str());
    return TRUE;
}

void CWebPrintUploadDlg::OnUpload()
{
    const std::string page = m_webAddress + "/index.htm";
    ShellExecute(nullptr, "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CWebPrintUploadDlg::RunFor(const char* imageFile, CWnd* parent)
{
    if (!imageFile || !*imageFile) {
        AfxMessageBox("Please save panorama to a file first.");
        return;
    }
    SuperManager* manager = GetSuperManager();
    char line[256];
    // A line shorter than three characters has nothing past the three-character prefix, so no
    // dialog opens.
    if (!manager || !manager->FindWebLink(line, sizeof line) || std::strlen(line) < 3) return;
    CWebPrintUploadDlg dialog(line + 3, imageFile, parent);
    dialog.DoModal();
}

const win::MessageMap* CWebPrintUploadDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {win::on::Control(BN_CLICKED, kUploadButton, &CWebPrintUploadDlg::OnUpload)});
    return &map;
}
