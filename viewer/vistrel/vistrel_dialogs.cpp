/*
 * Gives the help and about dialogs their behaviour and maps web-link commands to pages: the
 * modeless help destroys itself on Cancel and clears its owner's pointer as it goes, and the about
 * box's link button opens the site root through the shell.
 */
#include "viewer/vistrel/vistrel_dialogs.h"

#include "platform/win/services/shell.h"
#include "viewer/vistrel/main_frame.h"

#ifndef VISTREL_SITE_ROOT
#define VISTREL_SITE_ROOT "http://www.quorvane.com"
#endif

void CVistrelHelpDlg::OnCancel()
{
    DestroyWindow();
}

void CVistrelHelpDlg::PostNcDestroy()
{
    // Cleared only while the frame still points at this dialog, so the frame can open a new help
    // dialog afterwards.
    if (m_owner && m_owner->helpDialog == this) m_owner->helpDialog = nullptr;
    delete this;
}

const win::MessageMap* CVistrelAboutDlg::GetMessageMap() const
{
    static const win::MessageMap map(CDialog::GetMessageMap(), {
        win::on::Control(BN_CLICKED, kLinkButton, &CVistrelAboutDlg::OnLink),
    });
    return &map;
}

void CVistrelAboutDlg::OnLink()
{
    ShellExecute(m_hWnd, "open", VistrelSiteRoot(), nullptr, nullptr, SW_SHOWNORMAL);
}

const char* VistrelSiteRoot()
{
    return VISTREL_SITE_ROOT;
}

std::string VistrelWebPage(UINT command)
{
    static const char* const pages[] = {"/WebLinks/help_FAQ.htm", "/Support/support.htm", "/news/news.htm",
                                        "/WebLinks/web_tutorial.htm", "/index.htm"};
    // Any other command gives an empty string; inside the range, 32793 minus 32791 picks the third
    // page.
    if (command < 32791 || command > 32795) return std::string();
    return std::string(VistrelSiteRoot()) + pages[command - 32791];
}
