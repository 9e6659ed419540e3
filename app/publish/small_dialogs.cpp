/*
 * Implements the Publish menu's two small dialogs and adds their templates to the program's
 * resources. The e-mail dialog takes a panorama path, shows it and a log folder through
 * DoDataExchange, and its Prepare button replaces the clipboard with a fixed instruction text. The
 * tips note grows its two text blocks in OnInitDialog to fit their wrapped text and moves the
 * controls below them down. Closing it by OK or Cancel records the check box, updates the
 * configuration when it is ticked, tells the manager and deletes the object.
 * RegisterPublishDialogs adds each template only when missing, so calling it before every use adds
 * nothing twice.
 */
#include "app/publish/small_dialogs.h"

#include "app/manager/super_manager.h"
#include "app/camera/app_config.h"
#include "app/publish/web_page_dlg.h"
#include "core/logger.h"
#include "platform/utilkit/log_base.h"
#include "platform/win/services/clipboard.h"
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/resources.h"

#include <cstdio>
#include <cstring>

namespace {
// Both shown paths are cut to their first 128 characters by substr; shorter ones are kept whole.
constexpr size_t kMaxPathText = 128;
}

CEmailPanoramaDlg::CEmailPanoramaDlg(const char* panoramaPath, CWnd* parent) : CDialog(kTemplateId, parent)
{
    // The location shown is the suite's log folder under the common
    // application-data folder; it is made when missing.
    std::string appData;
    if (LogBase::GetCommonAppDataDir("\\Quorvane", appData) && !appData.empty()) {
        // E.g. an application-data folder "D" gives the location "D/log"; a null panoramaPath
        // becomes an empty string.
        m_location = (appData + "/log").substr(0, kMaxPathText);
        m_panoramaPath = std::string(panoramaPath ? panoramaPath : "").substr(0, kMaxPathText);
    } else {
        Logger::log("ERROR cannot find common appData path????", 1);
        Logger::log("ERROR CEmailPanoramaDlg::CEmailPanoramaDlg: no common application-data folder", 1);
    }
}

const std::string& CEmailPanoramaDlg::InstructionText()
{
    // A function-local static built on the first call; every call returns the same string.
    static const std::string text =
        "             *** Instruction for viewing attached panorama(s) in this email ***\n"
        "\n"
        "1. Save attached file(s) to a folder in your computer\n"
        "\n"
        "2. To view the panoramas dynamically in Vistrel:\n"
        "   1) Launch Vistrel (the file should be attached, or already installed in your computer)\n"
        "   2) Load a saved panorama file to Vistrel\n"
        "   3) Drag to pan and zoom (click on main menu | Help for more detail)\n"
        "\n"
        "3. To set the panorama as a dynamic screen saver:\n"
        "   1) Install Quorvane Drowsel (if not already), which is one attached file:\n"
        "        - Copy Drowsel.scr to the OS system folder (e.g., C:\\WINDOWS\\system32)\n"
        "   2) Right-click on your computer screen background to popup the floating menu and select Properties to "
        "show the Display Properties window\n"
        "   3) Choose the Screen Save page\n"
        "   4) Choose Drowsel in the screen saver list if it is not already chosen\n"
        "   5) Click \"settings...\" in the Screen Saver page of Display Properties to bring up \"Quorvane Drowsel "
        "Configuration\"\n"
        "   6) Click browse... to load the saved panorama\n"
        "You can adjust the panorama image's displaying height on the screen and its moving speed. If you like it "
        "you can click \"Add to album\".  A Drowsel album is a text file that contains panorama image names. In the "
        "field of \"Panorama File / Album Name\", you can either choose a panorama image file or an album file. "
        "Using an album, Drowsel can show its contained panoramas one by one. The time period of each is set in the "
        "\"Time per image\" field.\n"
        "   7) Click \"Preview\" to view your spinning kestova as your screen saver\n"
        "\n"
        "Make your own panoramas and virtual tours with Quorvane's products: download them from "
        "http://www.quorvane.com\n";
    return text;
}

bool CEmailPanoramaDlg::PutInstructionsOnClipboard()
{
    const std::string& text = InstructionText();
    // OpenClipboard fails while another window holds the clipboard; the contents are then left
    // unchanged.
    if (!OpenClipboard(m_hWnd)) {
        Logger::log("ERROR CEmailPanoramaDlg::PutInstructionsOnClipboard: the clipboard is busy", 1);
        return false;
    }
    // Emptying frees the clipboard's earlier data and makes this window its owner, which
    // SetClipboardData needs.
    EmptyClipboard();
    // The block holds the text and its terminating NUL.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
    bool ok = false;
    if (block) {
        if (void* p = GlobalLock(block)) {
            std::memcpy(p, text.c_str(), text.size() + 1);
            GlobalUnlock(block);
            ok = SetClipboardData(CF_TEXT, block) != nullptr;
        }
        // Once SetClipboardData succeeds the clipboard owns the block; it is freed here only when
        // locking or handing it over failed.
        if (!ok) GlobalFree(block);
    }
    // Reached on every path after a successful open.
    CloseClipboard();
    return ok;
}

void CEmailPanoramaDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // Both strings go to static controls, so the dialog shows them.
    DDX_Text(dx, kPanoramaText, m_panoramaPath);
    DDX_Text(dx, kLocationText, m_location);
}

const win::MessageMap* CEmailPanoramaDlg::GetMessageMap() const
{
    // One entry: a click on Prepare calls OnPrepare, whose result is not used.
    static const win::MessageMap map(CDialog::GetMessageMap(),
                                     {
                                         win::on::Control(BN_CLICKED, kPrepareButton, &CEmailPanoramaDlg::OnPrepare),
                                     });
    return &map;
}

bool CScreenSaverTipsDlg::IsDontShowChecked() const
{
    // While the window exists the live check box is read; afterwards the value recorded at close
    // is returned.
    if (m_hWnd) return IsDlgButtonChecked(kDontShowCheck) == BST_CHECKED;
    return m_dontShow;
}

BOOL CScreenSaverTipsDlg::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    // shift is the total growth so far; controls are taken top to bottom, each moved down by the
    // growth of the tips above it.
    int shift = 0;
    for (UINT id : {kSetupTips, kPreviewTips, kDontShowCheck, static_cast<UINT>(IDOK)}) {
        CWnd* control = GetDlgItem(id);
        if (!control) continue;
        RECT place{};
        control->GetWindowRect(&place);
        ScreenToClient(&place);
        place.top += shift;
        place.bottom += shift;
        if (id == kSetupTips || id == kPreviewTips) {
            CClientDC dc(control);
            RECT need{0, 0, place.right - place.left, 0};
            // DT_CALCRECT with a fixed width and zero height measures the wrapped text without
            // drawing it, returning the needed height in need.bottom.
            dc.DrawText(control->GetWindowText(), &need, DT_CALCRECT | DT_WORDBREAK);
            const int grow = need.bottom - (place.bottom - place.top);
            // E.g. setup tips 70 high needing 100 grow by 30; the preview tips, check box and OK
            // move down 30, and the note grows 30 taller.
            if (grow > 0) {
                place.bottom += grow;
                shift += grow;
            }
        }
        control->MoveWindow(&place);
    }
    if (shift > 0) {
        RECT window{};
        GetWindowRect(&window);
        SetWindowPos(nullptr, 0, 0, window.right - window.left, window.bottom - window.top + shift,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return result;
}

void CScreenSaverTipsDlg::OnCancel()
{
    // The box is read before DestroyWindow, since afterwards only m_dontShow keeps the choice.
    m_dontShow = IsDontShowChecked();
    SuperManager* manager = GetSuperManager();
    if (m_dontShow && manager && manager->GetConfig()) {
        manager->GetConfig()->screenSaverHint = 0;
        // Marking the configuration modified is what lets the cleared hint be written back.
        manager->GetConfig()->SetModified();
    }
    if (manager) manager->CloseScreenSaverTip(false);
    if (m_hWnd) DestroyWindow();
    // delete this comes last; no member is touched after it, and OnOK ends here too.
    delete this;
}

void RegisterPublishDialogs()
{
    using win::ControlKind;
    using win::ControlTemplate;
    // The web page template is registered on each call; the two templates below are added only
    // when FindDialog does not find them.
    CWebPageDlg::RegisterTemplate();
    if (!win::Resources::App().FindDialog(CScreenSaverTipsDlg::kTemplateId)) {
        win::DialogTemplate dialog;
        dialog.id = CScreenSaverTipsDlg::kTemplateId;
        dialog.caption = "Set as Screen Saver: Tips";
        dialog.size = SIZE{420, 200};
        dialog.controls = {
            ControlTemplate(CScreenSaverTipsDlg::kSetupTips, ControlKind::Static, RECT{10, 10, 410, 80},
                            "In the Screen Saver page in the Display Property dialog window:  \n-- Choose Drowsel in "
                            "the \"Screen Saver...\" dropdown list if it is not\n   already chosen\n-- Click "
                            "\"Settings...\" button to change Drowsel's configuration "),
            ControlTemplate(CScreenSaverTipsDlg::kPreviewTips, ControlKind::Static, RECT{10, 84, 410, 120},
                            "-- Click \"Preview\" to view the spinning panorama as your screen saver\n-- Click \"OK\" "
                            "to accept the new screen saver setup"),
            ControlTemplate(CScreenSaverTipsDlg::kDontShowCheck, ControlKind::CheckBox, RECT{10, 130, 300, 150},
                            "Do not show this message any more.", WS_GROUP),
            ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{320, 164, 410, 190}, "OK"),
        };
        win::Resources::App().AddDialog(std::move(dialog));
    }
    if (!win::Resources::App().FindDialog(CEmailPanoramaDlg::kTemplateId)) {
        win::DialogTemplate dialog;
        dialog.id = CEmailPanoramaDlg::kTemplateId;
        dialog.caption = "E-mail Panorama";
        dialog.size = SIZE{460, 220};
        dialog.controls = {
            ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 10, 450, 26}, "1. Panorama image(s):"),
            ControlTemplate(CEmailPanoramaDlg::kPanoramaText, ControlKind::Static, RECT{20, 30, 450, 46}, ""),
            ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 56, 450, 72},
                            "2. Shared software (if the recipient does not have yet):"),
            ControlTemplate(CEmailPanoramaDlg::kLocationText, ControlKind::Static, RECT{20, 76, 450, 92}, ""),
            ControlTemplate(0xFFFF, ControlKind::Static, RECT{20, 96, 450, 112}, "Vistrel.exe"),
            ControlTemplate(0xFFFF, ControlKind::Static, RECT{10, 120, 450, 150},
                            "Ask the recipient to download the viewer suite from http://www.quorvane.com"),
            ControlTemplate(CEmailPanoramaDlg::kPrepareButton, ControlKind::PushButton, RECT{10, 180, 150, 206},
                            "Prepare E-mail", WS_GROUP),
            ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{360, 180, 450, 206}, "Done"),
        };
        win::Resources::App().AddDialog(std::move(dialog));
    }
}
