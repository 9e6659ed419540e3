// The shell's side of the engine's windows: what the manager and the
// stitching engine ask of the windows (app/manager/engine_windows.h),
// answered with the main frame, its bars and the dialogs. The main frame
// owns one and installs it when it is made.
#pragma once

#include "app/manager/engine_windows.h"

// A forward declaration is enough because only a reference to the frame is stored.
class CMainFrame;

// This final class implements every request of EngineWindows; the .cpp answers each one with the
// frame, the MFC globals, the progress window or the stitch bar.
class ShellEngineWindows final : public EngineWindows {
public:
    // explicit keeps a CMainFrame from converting silently into this object. The frame must
    // outlive it, since only a reference is kept.
    explicit ShellEngineWindows(CMainFrame& frame) : m_frame(frame) {}

    void SetStatusText(const char* text) override;
    void SetMessageText(const char* text) override;
    // The result is false when the frame has no window yet or the post fails.
    bool PostToMainWindow(unsigned message) override;
    bool ShowPanoramaWindow(WorldMap* map) override;

    // The manager's windows.
    void SetMainWindowTitle(const char* title) override;
    void AddToRecentFiles(const char* path) override;
    void PumpMessages() override;
    bool HasPictureWindows() override;
    ITessiv* GetTourMaker() override;
    void ClosePhotographWindows(const char* path) override;
    Pellicot* ShowImageTray(Pellicot* tray, ImageChain* chain) override;
    bool AddTrayFrame(Pellicot* tray, ImageFrame* frame, const POINT* drop) override;
    void RemoveTrayFrame(Pellicot* tray, ImageFrame* frame) override;
    void RepaintImageTray(Pellicot* tray) override;
    void CloseImageTray(Pellicot* tray) override;
    // A null window asks for a new pair window. Otherwise the same window is returned, now showing
    // a and b.
    CView* ShowPairWindow(CView* window, ImageFrame* a, ImageFrame* b, bool markers) override;
    bool GetPairWindowFrames(CView* window, ImageFrame** a, ImageFrame** b) override;
    void ClosePairWindow(CView* window) override;
    void ReleaseBrightnessFrame(CBrightContrastDlg* dialog, ImageFrame* frame) override;
    void CloseBrightnessDialog(CBrightContrastDlg* dialog, bool alreadyGone) override;
    void CloseOverlapDialog(CDialog* dialog, bool alreadyGone) override;
    void CloseScreenSaverTip(CDialog* tip) override;
    void CloseImageBrowser(CImgBrowser* browser) override;

    bool OpenProgress(int position, int range, bool showCancel) override;
    void CloseProgress() override;
    bool StepProgress() override;
    void SetProgressText(const char* text) override;
    bool IsProgressCancelled() override;
    void CancelProgress() override;

    // The stitching engine's windows.
    void SetStitchRunning(bool running) override;
    // The result is false only when no stitch bar exists. Any button other than Blend means
    // Stitch.
    bool PressStitchBar(StitchBarButton button) override;
    void ShowOutputSize(bool limit) override;
    void ShowStitchSettingsText() override;
    bool GetTrayNames(Pellicot* tray) override;
    void SetTrayNames(Pellicot* tray, bool on) override;
    void CommitPairWindow(CView* window) override;
    void StitchPairInWindow(CView* window) override;
    void ToggleFrontViewCrop() override;
    bool CheckStitchSettings(bool afterOpen) override;
    // The result is an empty string when the user cancels.
    std::string AskFileName(const FileQuestion& question) override;
    void ShowHelpTopic(const char* topic) override;

private:
    // Every frame call goes through this reference. As a reference member it makes the class
    // non-assignable.
    CMainFrame& m_frame;
};
