/*
 * Carries out the engine's window requests for the shell by handing each one to the main frame it
 * was given, to the MFC application and main window, to the progress window's free functions, or
 * to the stitch bar that the super manager holds. Most methods first check that their target
 * exists: a null manager, bar, app or main window, or a window already destroyed (checked with
 * IsWindow). In those cases they do nothing and return false, null or an empty string. No state is
 * kept apart from the frame reference, so the methods may be called in any order once the frame
 * exists.
 */
#include "app/shell/shell_engine_windows.h"

#include "app/dialogs/progress_dlg.h"
#include "app/manager/super_manager.h"
#include "app/pairview/image_pair_view.h"
#include "app/pairview/overlap_pair_view.h"
#include "app/shell/fendrake_app.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/main_frame.h"
#include "app/shell/manager_window_ops.h"
#include "app/shell/pellicot.h"
#include "app/shell/stitch_bar.h"
#include "app/views/bright_contrast_dlg.h"
#include "app/views/image_doc.h"
#include "app/views/image_pair_doc.h"
#include "app/views/image_windows.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/frames/doc_view.h"
#include "platform/win/dialogs/file_dialog.h"
#include "platform/win/frames/win_app.h"

void ShellEngineWindows::SetStatusText(const char* text)
{
    // Status text goes to the frame's SetPaneText59000, and message text goes to the frame's own
    // message line below; the two are separate outputs.
    m_frame.SetPaneText59000(text);
}

void ShellEngineWindows::SetMessageText(const char* text)
{
    m_frame.SetMessageText(text);
}

bool ShellEngineWindows::PostToMainWindow(unsigned message)
{
    // The message is posted only when the frame already has a window handle. The result is false
    // before the frame is created or when posting fails, and true means only that the message was
    // queued, not that it was handled.
    return m_frame.GetSafeHwnd() && m_frame.PostMessage(message, 0, 0);
}

bool ShellEngineWindows::ShowPanoramaWindow(WorldMap* map)
{
    return m_frame.ShowPanoramaWindow(map);
}

// ---- The manager's windows --------------------------------------------------

void ShellEngineWindows::SetMainWindowTitle(const char* title)
{
    // This uses the application's main window, not m_frame; with no main window nothing happens.
    if (CWnd* main = AfxGetMainWnd()) main->SetWindowText(title);
}

void ShellEngineWindows::AddToRecentFiles(const char* path)
{
    if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(path);
}

void ShellEngineWindows::PumpMessages()
{
    PumpPendingMessages();
}

bool ShellEngineWindows::HasPictureWindows()
{
    CFendrakeApp* app = GetFendrakeApp();
    if (!app) return false;
    // Both the panorama template and the image template are checked, and a null template is
    // skipped. The result is true as soon as either template has an open document and false when
    // neither has one.
    for (CDocTemplate* t : {app->GetPanoramaTemplate(), app->GetImageTemplate()})
        if (t && !t->GetDocuments().empty()) return true;
    return false;
}

ITessiv* ShellEngineWindows::GetTourMaker()
{
    return m_frame.GetTourMaker(false);
}

void ShellEngineWindows::ClosePhotographWindows(const char* path)
{
    // Only the document that FindImageDoc returns for the path is closed; with none, nothing
    // happens.
    if (CImageDoc* doc = FindImageDoc(path)) doc->OnCloseDocument();
}

Pellicot* ShellEngineWindows::ShowImageTray(Pellicot* tray, ImageChain* chain)
{
    // A tray whose window still exists is reused: it is brought to the top, restored if minimised
    // and returned as is, and the chain is ignored. Otherwise a new tray frame is made for the
    // chain under the main frame, or null is returned when there is no chain either.
    if (tray && ::IsWindow(tray->m_hWnd)) {
        tray->BringWindowToTop();
        if (tray->IsIconic()) tray->ShowWindow(SW_RESTORE);
        return tray;
    }
    return chain ? m_frame.CreatePellicotFrame(&m_frame, *chain) : nullptr;
}

bool ShellEngineWindows::AddTrayFrame(Pellicot* tray, ImageFrame* frame, const POINT* drop)
{
    // The last argument is true exactly when no drop point is given.
    return tray->AddFrame(frame, drop, drop == nullptr);
}

void ShellEngineWindows::RemoveTrayFrame(Pellicot* tray, ImageFrame* frame)
{
    tray->RemoveFrame(frame);
}

void ShellEngineWindows::RepaintImageTray(Pellicot* tray)
{
    tray->RepaintAll();
}

void ShellEngineWindows::CloseImageTray(Pellicot* tray)
{
    if (::IsWindow(tray->m_hWnd)) tray->DestroyWindow();
}

CView* ShellEngineWindows::ShowPairWindow(CView* window, ImageFrame* a, ImageFrame* b, bool markers)
{
    // With no window, a new pair window is opened. Otherwise the given window is given the new
    // pair and returned unchanged.
    if (!window) return m_frame.OpenPairWindow(a, b, markers);
    m_frame.SetPairWindowPair(a, b, window, true);
    return window;
}

bool ShellEngineWindows::GetPairWindowFrames(CView* window, ImageFrame** a, ImageFrame** b)
{
    // The result is false when the view's document is not a CImagePairDoc; a and b are left
    // untouched in that case.
    auto* doc = dynamic_cast<CImagePairDoc*>(window->GetDocument());
    if (!doc) return false;
    *a = doc->GetFrameA();
    *b = doc->GetFrameB();
    return true;
}

void ShellEngineWindows::ClosePairWindow(CView* window)
{
    if (!::IsWindow(window->m_hWnd)) return;
    // Destroying the parent frame takes the view down with it. A view whose window is already gone
    // is ignored.
    if (CFrameWnd* frame = window->GetParentFrame()) frame->DestroyWindow();
}

void ShellEngineWindows::ReleaseBrightnessFrame(CBrightContrastDlg* dialog, ImageFrame* frame)
{
    // The dialog is released only when it currently shows this very frame; a dialog on another
    // frame is left alone.
    if (dialog->GetImageFrame() == frame) dialog->Release();
}

namespace {

// A modeless dialog the manager made: its window destroyed unless it is gone
// already, then the object deleted.
void DestroyModeless(CDialog* dialog, bool alreadyGone)
{
    // alreadyGone lets callers skip DestroyWindow for a window that has been destroyed already.
    // The object is deleted in both cases.
    if (!alreadyGone && ::IsWindow(dialog->m_hWnd)) dialog->DestroyWindow();
    delete dialog;
}

}  // namespace

void ShellEngineWindows::CloseBrightnessDialog(CBrightContrastDlg* dialog, bool alreadyGone)
{
    DestroyModeless(dialog, alreadyGone);
}

void ShellEngineWindows::CloseOverlapDialog(CDialog* dialog, bool alreadyGone)
{
    DestroyModeless(dialog, alreadyGone);
}

void ShellEngineWindows::CloseScreenSaverTip(CDialog* tip)
{
    // The note's Cancel keeps a ticked box, destroys the window and deletes
    // the note; one whose window is gone already is only deleted.
    if (::IsWindow(tip->m_hWnd))
        tip->SendMessage(WM_COMMAND, IDCANCEL, 0);
    else
        delete tip;
}

void ShellEngineWindows::CloseImageBrowser(CImgBrowser* browser)
{
    CloseImageBrowserWindow(*browser);
}

// ---- Progress ---------------------------------------------------------------

bool ShellEngineWindows::OpenProgress(int position, int range, bool showCancel)
{
    // The six progress methods below pass straight through to the progress window's free
    // functions.
    return OpenProgressWindow(position, range, showCancel);
}

void ShellEngineWindows::CloseProgress()
{
    CloseProgressWindow();
}

bool ShellEngineWindows::StepProgress()
{
    return StepProgressWindow();
}

void ShellEngineWindows::SetProgressText(const char* text)
{
    SetProgressWindowText(text);
}

bool ShellEngineWindows::IsProgressCancelled()
{
    return IsProgressWindowCancelled();
}

void ShellEngineWindows::CancelProgress()
{
    CancelProgressWindow();
}

// ---- The stitching engine's windows -----------------------------------------

namespace {

CStitchBar* StitchBar()
{
    // This is null when there is no super manager or when the manager has no stitch bar; every
    // caller below checks for null.
    SuperManager* manager = GetSuperManager();
    return manager ? manager->GetStitchBar() : nullptr;
}

}  // namespace

void ShellEngineWindows::SetStitchRunning(bool running)
{
    // The bar's SetStitchRunning takes the idle state, hence the negation. It toggles only on a
    // mismatch: for running true with an idle bar, idle false differs from m_idle 1, so OnStitch
    // tries to start a run.
    if (CStitchBar* bar = StitchBar()) bar->SetStitchRunning(!running);
}

bool ShellEngineWindows::PressStitchBar(StitchBarButton button)
{
    CStitchBar* bar = StitchBar();
    if (!bar) return false;
    // Any button other than Blend presses Stitch. The result is false only when there is no bar.
    if (button == StitchBarButton::Blend)
        bar->OnBlend();
    else
        bar->OnStitch();
    return true;
}

void ShellEngineWindows::ShowOutputSize(bool limit)
{
    CStitchBar* bar = StitchBar();
    if (!bar) return;
    // limit true shrinks the bar's ratio so that the width fits; false only refreshes the width
    // and height labels.
    if (limit)
        bar->LimitOutputSize();
    else
        bar->ShowOutputSize();
}

void ShellEngineWindows::ShowStitchSettingsText()
{
    if (CStitchBar* bar = StitchBar()) bar->UpdateSettingsText();
}

bool ShellEngineWindows::GetTrayNames(Pellicot* tray)
{
    // The result is false when the tray has no host.
    return tray->GetHost() && tray->GetHost()->GetShowNames();
}

void ShellEngineWindows::SetTrayNames(Pellicot* tray, bool on)
{
    if (ImageTrayHost* host = tray->GetHost()) host->SetShowNames(on);
}

void ShellEngineWindows::CommitPairWindow(CView* window)
{
    // A marker pair view and an overlap view call their own StitchThisPair; any other view is
    // ignored.
    if (auto* markers = dynamic_cast<CImagePairView*>(window))
        markers->StitchThisPair(true, false);
    else if (auto* overlap = dynamic_cast<COverlapPair*>(window))
        overlap->StitchThisPair(false);
}

void ShellEngineWindows::StitchPairInWindow(CView* window)
{
    // The pair is stitched through the view's command handler, sent synchronously, so this returns
    // after the view has handled kStitchThisPair.
    window->SendMessage(WM_COMMAND, CImagePairView::kStitchThisPair, 0);
}

void ShellEngineWindows::ToggleFrontViewCrop()
{
    if (SuperManager* manager = GetSuperManager()) manager->ToggleFrontViewCrop();
}

bool ShellEngineWindows::CheckStitchSettings(bool afterOpen)
{
    SuperManager* manager = GetSuperManager();
    // With no manager, the check counts as passed. afterOpen selects the post-open check;
    // otherwise the settings are shown and their result is returned.
    if (!manager) return true;
    return afterOpen ? manager->CheckStitchSettingsAfterOpen() : manager->ShowStitchSettings(true);
}

std::string ShellEngineWindows::AskFileName(const FileQuestion& question)
{
    // Read-only files are always hidden. The overwrite prompt and the must-exist check are added
    // only when the question asks for them.
    const DWORD flags = OFN_HIDEREADONLY | (question.askOverwrite ? OFN_OVERWRITEPROMPT : 0) |
                        (question.mustExist ? OFN_FILEMUSTEXIST : 0);
    // CFileDialog takes TRUE for an Open dialog and FALSE for a Save dialog.
    CFileDialog dialog(question.save ? FALSE : TRUE, question.extension, question.name, flags, question.filter,
                       AfxGetMainWnd());
    // Only the pointers are stored, so the title and folder strings must stay valid until DoModal
    // returns.
    dialog.m_ofn.lpstrTitle = question.title;
    dialog.m_ofn.lpstrInitialDir = question.folder;
    // Any result other than OK, such as a cancel, yields an empty string.
    if (dialog.DoModal() != IDOK) return {};
    return dialog.GetPathName();
}

void ShellEngineWindows::ShowHelpTopic(const char* topic)
{
    // Nothing happens when the application object is not a CFendrakeApp.
    if (auto* app = dynamic_cast<CFendrakeApp*>(AfxGetApp())) app->ShowHelpTopic(topic);
}

