// app/dialogs, the lowest of the window folders: the progress dialog (this
// file), the camera-information, settings and distortion dialogs, help
// topics and the web print and upload dialog. The shell, the views and the
// panorama windows open them; they stand on the engine.
//
// The one modeless progress dialog of long operations (stitch runs, express
// stitching, blending, the outside matcher). The engine reaches it through
// the progress functions of app/manager/progress.h, which the shell's engine
// windows hand to the five functions below; callers never hold the dialog.
//
// Threads: the dialog is made, stepped, labelled and deleted on the
// user-interface thread. Workers may call every function but Open and
// Close: their calls are sent to the user-interface thread, which looks the
// dialog up there, and the cancelled state lives outside the dialog, read
// atomically, so that a dialog closed and deleted meanwhile is never touched.
#pragma once

#include "platform/win/dialogs/dialog.h"

class CProgressCtrl;

class CProgressDlg : public CDialog {
public:
    static constexpr UINT kTemplateId = 297;
    static constexpr UINT kCancelId = 1310;
    static constexpr UINT kBarId = 1311;
    static constexpr UINT kTextId = 1312;

    CProgressDlg() : CDialog(kTemplateId) {}
    // False when Cancel had already been pressed in this dialog.
    bool Setup(int position, int range, bool showCancel);
    bool Step();
    void SetText(const char* text);
    CProgressCtrl* GetBar() const;

    const win::MessageMap* GetMessageMap() const override;

protected:
    // The Cancel button marks the run cancelled and cancels the question
    // the run waits on, if any; the owner closes.
    void OnCancel() override;
    // A dialog destroyed with its owner (the main frame at program end)
    // is forgotten and deleted, so that no later run finds it, cancelled.
    void PostNcDestroy() override;
    void OnCancelButton() { OnCancel(); }
    LRESULT OnWorkerStep(WPARAM, LPARAM);
    LRESULT OnWorkerText(WPARAM, LPARAM);
};

bool OpenProgressWindow(int position, int range, bool showCancel);
void CloseProgressWindow();
bool StepProgressWindow();
void SetProgressWindowText(const char* text);
bool IsProgressWindowCancelled();
// The open dialog (user-interface thread), or null.
CProgressDlg* GetProgressDialog();
// Marks an open dialog's run cancelled, as its Cancel button does.
void CancelProgressWindow();
