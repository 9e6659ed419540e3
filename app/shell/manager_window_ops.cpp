/*
 * Defines the SuperManager members that open, place and close the helper windows (the image
 * browser, the brightness/contrast dialog, the overlap dialog, the configuration dialog and the
 * screen-saver tip), plus global entry points that reach the manager through GetSuperManager and
 * do nothing without one. The browser's placement goes through the application profile:
 * SaveBrowserPlacement writes packed edges and the state when the browser closes or is destroyed,
 * and PlaceNewBrowser reads them back, with screen-based defaults, when a browser is made. The
 * manager keeps raw pointers to these windows and sets them only after creation succeeded.
 */
#include "app/shell/manager_window_ops.h"

#include "app/dialogs/init_config_dlg.h"
#include "app/manager/super_manager.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/fendrake_app.h"
#include "app/shell/img_browser.h"
#include "app/shell/main_frame.h"
#include "app/shell/pellicot.h"
#include "app/views/bright_contrast_dlg.h"
#include "app/views/image_view.h"
#include "core/logger.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/system.h"
#include "platform/win/frames/win_app.h"
#include "projectgraph/framegrp/image_group.h"

#include <memory>

namespace {

constexpr const char* kBrowserSection = "ImgBrowser";

// Browser edges packed as the profile keeps them: the first edge in the low
// 16 bits, the second in the high 16 bits, both signed (BrowserPlacement
// unpacks them).
int32_t PackEdges(int first, int second)
{
    // Each edge must fit in signed 16 bits, since higher bits are cut. Example: first -8, second
    // 1928 gives 0xFFF8 in the low half and 0x0788 in the high half, so 0x0788FFF8.
    return static_cast<int32_t>((static_cast<uint32_t>(second) << 16) | (static_cast<uint32_t>(first) & 0xFFFFu));
}

void SaveBrowserPlacement(CImgBrowser& browser)
{
    CWinApp* app = AfxGetApp();
    // Without an application object, or once the browser has no live window, nothing is written
    // and the last saved placement stays.
    if (!app || !::IsWindow(browser.m_hWnd)) return;
    RECT r{};
    browser.GetWindowRect(&r);
    // The packed form that PlaceNewBrowser reads back.
    app->WriteProfileInt(kBrowserSection, "hPosition", PackEdges(r.left, r.right));
    app->WriteProfileInt(kBrowserSection, "vPosition", PackEdges(r.top, r.bottom));
    // The state is kept whole, with the low byte that PlaceNewBrowser rewrites on the next
    // creation.
    app->WriteProfileInt(kBrowserSection, "InitState", static_cast<int>(browser.GetState()));
}

CMainFrame* MainFrame()
{
    // Null when there is no main window or it is not a CMainFrame; callers check it.
    return dynamic_cast<CMainFrame*>(AfxGetMainWnd());
}

}  // namespace

void CloseImageBrowserWindow(CImgBrowser& browser)
{
    // The placement is saved first, while GetWindowRect still has a window to read.
    SaveBrowserPlacement(browser);
    browser.DestroyWindow();
}

// ---- The image browser ------------------------------------------------------

void SuperManager::PlaceNewBrowser(int mode)
{
    CWinApp* app = AfxGetApp();
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // The default is a 500-pixel-wide strip at the right screen edge from 0 to 400; on a 1920-wide
    // screen h packs 1420 and 1920.
    int32_t h = PackEdges(screenWidth - 500, screenWidth);
    int32_t v = PackEdges(0, 400);
    uint32_t state = CImgBrowser::kDefaultState;
    if (app) {
        // GetProfileInt hands back the given default when no value is stored, so the defaults
        // above apply on a first run.
        h = static_cast<int32_t>(app->GetProfileInt(kBrowserSection, "hPosition", h));
        v = static_cast<int32_t>(app->GetProfileInt(kBrowserSection, "vPosition", v));
        state = app->GetProfileInt(kBrowserSection, "InitState", static_cast<int>(state));
    }
    const RECT rect = BrowserPlacement(h, v, screenWidth, screenHeight);
    // The low byte of the state is the image type. Mode 2 forces type 1; any other mode turns a
    // stored 1 into 0 and keeps other types. Example: stored 0x0301 becomes 0x0300 for mode 1 and
    // stays 0x0301 for mode 2.
    uint8_t type = static_cast<uint8_t>(state & 0xFF);
    if (mode == 2)
        type = 1;
    else if (type == 1)
        type = 0;
    state = (state & ~0xFFu) | type;
    auto* browser = new CImgBrowser;
    // On failure m_browser stays null, and ShowImageBrowser then returns without showing anything.
    if (!browser->Create(rect, state)) {
        Logger::log("ERROR SuperManager::ShowImageBrowser: the image browser cannot be created", 1);
        return;  // a frame that failed to create is gone already
    }
    m_browser = browser;
}

void SuperManager::ShowImageBrowser(int mode, bool show)
{
    if (!show) {
        // A hide only acts for the mode currently shown: hiding mode 1 while the browser serves
        // mode 2 does nothing. The window is hidden, not destroyed.
        if (m_browserMode == mode) {
            m_browserMode = 0;
            if (m_browser) m_browser->ShowWindow(SW_HIDE);
        }
        return;
    }
    m_browserMode = mode;
    if (!m_browser) {
        PlaceNewBrowser(mode);
    } else {
        // The same type mapping as PlaceNewBrowser: mode 2 gives type 1, every other mode 0.
        m_browser->SetImageType(mode == 2 ? 1 : 0);
        // Folders and files may have come and gone since it was read.
        m_browser->ShowDiskAsItIs(false);
    }
    if (!m_browser) return;
    // A minimised browser is restored rather than only shown.
    m_browser->ShowWindow(m_browser->IsIconic() ? SW_RESTORE : SW_SHOW);
    m_browser->SetActiveWindow();
}

void SuperManager::OnBrowserDestroyed()
{
    // The placement is saved before the pointer is dropped; the reset mode makes the next show
    // start from no mode.
    if (m_browser) SaveBrowserPlacement(*m_browser);
    m_browser = nullptr;
    m_browserMode = 0;
}

void SuperManager::NotifyBrowserOfDrop(POINT point)
{
    if (m_browser) m_browser->NotifyDrop(point);
}

// ---- The brightness dialog --------------------------------------------------

void SetBrightnessDialogTarget(DataViewer* viewer)
{
    if (SuperManager* manager = GetSuperManager()) manager->SetBrightnessDialogTarget(viewer);
}

void ClearBrightnessDialogTarget(DataViewer* viewer)
{
    if (SuperManager* manager = GetSuperManager()) manager->ClearBrightnessDialogTarget(viewer);
}

void SuperManager::ShowBrightnessDialog(int mode, ImageFrame* frame)
{
    // Mode 0 always closes. Any mode other than 1 toggles: an open dialog is closed, a missing one
    // created. Mode 1 creates or retargets and never closes.
    if (mode == 0) {
        CloseBrightnessDialog(false);
        return;
    }
    if (mode != 1 && m_brightnessDialog) {
        CloseBrightnessDialog(false);
        return;
    }
    if (!m_brightnessDialog) {
        auto dialog = std::make_unique<CBrightContrastDlg>();
        // The unique_ptr deletes a dialog whose Create failed; after success the manager keeps the
        // raw pointer.
        if (!dialog->Create(158, AfxGetMainWnd())) {
            Logger::log("ERROR SuperManager::ShowBrightnessDialog: dialog 158 cannot be created", 1);
            return;
        }
        m_brightnessDialog = dialog.release();
    }
    // An explicit frame wins; without one the viewer found by BrightnessTargetViewer is used, and
    // when neither exists the dialog keeps its former target.
    if (frame) {
        m_brightnessDialog->SetImageFrame(frame);
    } else if (DataViewer* viewer = BrightnessTargetViewer()) {
        m_brightnessDialog->SetDataViewer(viewer);
    }
    m_brightnessDialog->ShowWindow(SW_SHOW);
}

DataViewer* SuperManager::BrightnessTargetViewer() const
{
    // The active window's viewer, else the first image window's, else the
    // view of the project's panorama.
    CMainFrame* main = MainFrame();
    if (DataViewer* viewer = main ? main->GetActiveDataViewer() : nullptr) return viewer;
    if (CFendrakeApp* app = GetFendrakeApp()) {
        // The first CImageView of any document of the image template, in document and view order.
        for (CDocument* doc : app->GetImageTemplate()->GetDocuments())
            for (CView* view : doc->GetViews())
                if (auto* image = dynamic_cast<CImageView*>(view)) return image;
    }
    if (main && m_group && m_group->HasRectWorldMap())
        if (CRectMapView* view = main->FindRectMapView(m_group->GetRectWorldMap(false))) return view;
    return nullptr;
}

void SuperManager::SetBrightnessDialogTarget(DataViewer* viewer)
{
    if (m_brightnessDialog && viewer) m_brightnessDialog->SetDataViewer(viewer);
}

void SuperManager::ClearBrightnessDialogTarget(DataViewer* viewer)
{
    // Releases only when the dialog targets exactly this viewer, so closing one viewer leaves a
    // dialog aimed at another untouched.
    if (m_brightnessDialog && viewer && m_brightnessDialog->GetDataViewer() == viewer) m_brightnessDialog->Release();
}

// ---- The overlap dialog -----------------------------------------------------

bool SuperManager::ToggleOverlapDialog()
{
    // Acts as a toggle: closing returns false, and true means a dialog was just opened.
    if (m_overlapDialog) {
        CloseOverlapDialog(false);
        return false;
    }
    // Overlaps need a group with at least two images.
    if (!m_group || m_group->GetNumbOfImages() < 2) return false;
    CDialog* dialog = m_overlapHooks.create ? m_overlapHooks.create() : nullptr;
    if (!dialog) {
        Logger::log("ERROR SuperManager::ToggleOverlapDialog: the overlap dialog cannot be created", 1);
        return false;
    }
    m_overlapDialog = dialog;
    // Top at the middle of the tray frame, lifted so that the bottom stays
    // above the full-screen client height less a menu.
    RECT own{};
    dialog->GetWindowRect(&own);
    int top = own.top;
    if (m_tray && ::IsWindow(m_tray->m_hWnd)) {
        RECT tray{};
        m_tray->GetWindowRect(&tray);
        // Example: tray from 600 to 800 gives top 700; a 300-high dialog with a limit of 980
        // reaches 1000, so top drops to 680.
        top = (tray.top + tray.bottom) / 2;
    }
    const int height = own.bottom - own.top;
    const int limit = GetSystemMetrics(SM_CYFULLSCREEN) - GetSystemMetrics(SM_CYMENU);
    if (top + height > limit) top = limit - height;
    dialog->SetWindowPos(nullptr, own.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    // The flag is set only when the dialog has really opened.
    m_flags |= kFlagOverlapMarked;
    return true;
}

// ---- Settings dialogs -------------------------------------------------------

bool StitchPrecondition()
{
    SuperManager* manager = GetSuperManager();
    if (!manager || !manager->CanStitch()) return false;
    // The settings are checked against the images; the dialog runs when they
    // do not fit.
    if (!manager->ShowStitchSettings(false)) {
        AfxMessageBox("Cannot proceed stitching: please change Stitch Settings first!", MB_OK);
        return false;
    }
    return true;
}

void SuperManager::ShowConfigurationDialog()
{
    CInitConfigDlg dialog(AfxGetMainWnd());
    // The dialog works on the manager's configuration object; m_config keeps owning it.
    dialog.SetConfig(m_config.get());
    dialog.DoModal();
}

void SuperManager::CloseScreenSaverTip(bool destroy)
{
    if (!m_screenSaverTip) return;
    // With destroy false only the pointer is forgotten and the window is left alone.
    if (destroy && ::IsWindow(m_screenSaverTip->m_hWnd)) m_screenSaverTip->DestroyWindow();
    m_screenSaverTip = nullptr;
}
